// The working-directory query `lsof -a -d cwd -Fn -p …`: the first "n" of each process wins, and a directory,
// when there is one, is a text: an empty "n" is no directory (absent), never a present empty one.
#include <map>

#include "FuzzSupport.h"
#include "tovra/ToolOutput.h"

using namespace tovra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    const auto directories = ToolOutput::parseWorkingDirectories(text);

    std::map<std::int32_t, std::string> expected;
    std::optional<std::int32_t> current;
    for (auto line : fuzz::lines(text)) {
        if (line[0] == 'p') {
            const auto pid = fuzz::decimalModel(line.substr(1), std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max());
            current = pid ? std::optional<std::int32_t>(static_cast<std::int32_t>(*pid)) : std::nullopt;
        } else if (line[0] == 'n' && current && line.size() > 1) {
            expected.try_emplace(*current, line.substr(1));
        }
    }

    for (const auto& [pid, directory] : directories) {
        FUZZ_CHECK(!directory.text.empty() && !directory.path.empty());
        FUZZ_CHECK(directory.text.find('\n') == std::string::npos);
        FUZZ_CHECK(!directory.deleted);
    }
    FUZZ_CHECK(directories.size() == expected.size());
    for (const auto& [pid, directory] : expected) {
        const auto found = directories.find(pid);
        FUZZ_CHECK(found != directories.end() && found->second.text == directory);
    }
    return 0;
}
