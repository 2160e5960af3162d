// How the native scan writes what a process says about itself (its name, command line and working directory)
// the way lsof and ps print them: valid UTF-8 without control characters, so a name can never add a line to
// a listing, and the readers of the tools' text take every written value back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "FuzzSupport.h"
#include "platform/linux/ProcText.h"
#include "tovra/ProcessTree.h"
#include "tovra/ToolOutput.h"

using namespace tovra;

namespace {

void checkPrintable(std::string_view text) {
    const auto scalars = fuzz::strictScalars(text);
    FUZZ_CHECK(scalars.has_value());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
    for (char32_t c : *scalars) FUZZ_CHECK(c >= 0xA0 || c < 0x80);  // no C1 controls
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto name = input.ConsumeRandomLengthString(256);
    const char state = input.ConsumeBool() ? 'Z' : 'S';
    const auto raw = input.ConsumeRemainingBytesAsString();

    // A name or a folder as lsof prints it, read back through the listing and the working-directory query.
    const auto lsofName = ProcText::lsofEscaped(raw);
    checkPrintable(lsofName);
    if (raw.empty()) FUZZ_CHECK(lsofName.empty());
    const auto records = ToolOutput::parse("p77\nc" + lsofName + "\nL" + lsofName + "\nf3\nn*:80\n");
    FUZZ_CHECK(records.size() == 1 && records[0].processName == lsofName && records[0].user == lsofName);
    if (!lsofName.empty()) {
        const auto directories = ToolOutput::parseWorkingDirectories("p77\nfcwd\nn" + lsofName + "\n");
        FUZZ_CHECK(directories.size() == 1 && directories.at(77).text == lsofName);
        // The folder's own bytes come back, except where lsof writes a control character as "^" and a
        // letter, which a name may also hold as it stands.
        const bool caretControls = std::any_of(raw.begin(), raw.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 && std::string_view("\b\t\n\f\r").find(c) == std::string_view::npos;
        });
        if (!caretControls) FUZZ_CHECK(directories.at(77).path == raw);
    }

    // A command line as ps prints it, read back through the process table.
    const auto psText = ProcText::psEscaped(raw);
    checkPrintable(psText);
    FUZZ_CHECK(psText.size() <= raw.size());
    const auto command = ProcText::psCommandLine(raw, name, state);
    checkPrintable(command);
    FUZZ_CHECK(command.size() <= std::max(raw.size(), ProcText::psCommandLineLimit) + name.size() + 16);
    if (!command.empty()) FUZZ_CHECK(command.front() != ' ' && command.back() != ' ');
    if (raw.empty()) {
        FUZZ_CHECK(command.substr(0, 1) == "[");
        FUZZ_CHECK((state == 'Z') == (command.size() >= 10 && command.substr(command.size() - 10) == " <defunct>"));
    }
    const auto table = ProcessTree::parse("4242 1 4242 1000 01:02 " + command + "\n");
    FUZZ_CHECK(table.size() == 1 && table.at(4242).commandLine == command && table.at(4242).uptimeSeconds == 62);
    return 0;
}
