// /proc/net/tcp and tcp6, the native scan's fallback for the socket table: every listener it reads has an
// inode, a port of 16 bits and an address written as lsof writes it ("*" for a wildcard, a dotted quad for
// IPv4 and IPv4-mapped IPv6, brackets around other IPv6), which the listing's address splitter takes back
// exactly; and the file reader, whose buffer boundaries fall anywhere, gives what the text parser gives.
#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "FuzzSupport.h"
#include "platform/linux/NativeSocketTable.h"
#include "platform/linux/ProcFiles.h"
#include "platform/linux/ProcText.h"
#include "tovra/ToolOutput.h"

using namespace tovra;

namespace {

void checkAddress(const std::string& address, int family) {
    FUZZ_CHECK(!address.empty());
    if (address == "*") return;
    unsigned char bytes[16];
    if (address.front() == '[') {
        FUZZ_CHECK(family == AF_INET6 && address.back() == ']');
        FUZZ_CHECK(inet_pton(AF_INET6, address.substr(1, address.size() - 2).c_str(), bytes) == 1);
    } else {
        FUZZ_CHECK(inet_pton(AF_INET, address.c_str(), bytes) == 1);
        FUZZ_CHECK(address != "0.0.0.0");
    }
}

void checkListener(const NativeSocketTable::Listener& listener, int family) {
    FUZZ_CHECK(listener.inode != 0);
    FUZZ_CHECK(listener.port >= 0 && listener.port <= 65535);
    checkAddress(listener.address, family);
    const auto split = ToolOutput::splitAddress(listener.address + ":" + std::to_string(listener.port));
    FUZZ_CHECK(split && split->first == listener.address && split->second == listener.port);
}

// The same text through the file reader: a memory file, read through its /proc/self/fd link.
void checkFileReader(std::string_view text, int family, const std::vector<NativeSocketTable::Listener>& expected) {
    ProcFiles::Fd file(::memfd_create("tcp", MFD_CLOEXEC));
    if (!file) return;
    for (std::size_t done = 0; done < text.size();) {
        const auto n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    const auto read = NativeSocketTable::fromProcNetFile(path.c_str(), family);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int family = data[0] % 2 == 0 ? AF_INET : AF_INET6;
    const auto text = fuzz::text(data + 1, size - 1);

    const auto listeners = NativeSocketTable::fromProcNet(text, family);
    std::size_t parsedLines = 0;
    for (auto line : fuzz::lines(text)) {
        if (auto parsed = ProcText::parseTcpLine(line, family)) {
            FUZZ_CHECK(parsedLines < listeners.size());
            const auto& listener = listeners[parsedLines++];
            FUZZ_CHECK(listener.inode == parsed->inode && listener.port == parsed->port &&
                       listener.address == parsed->address);
        }
    }
    FUZZ_CHECK(parsedLines == listeners.size());
    for (const auto& listener : listeners) checkListener(listener, family);

    // Whole lines of the kernel's length, repeated past the reader's 64 KiB buffer so its boundaries fall
    // inside lines at every offset.
    bool kernelShaped = !text.empty() && text.back() == '\n';
    for (auto line : fuzz::lines(text)) kernelShaped = kernelShaped && line.size() <= 256;
    if (kernelShaped) {
        std::string repeated;
        while (repeated.size() < 70000) repeated.append(text);
        auto expected = NativeSocketTable::fromProcNet(repeated, family);
        checkFileReader(repeated, family, expected);
    }

    // Any 16 address bytes, as lsof would write them.
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), data + 1, std::min<std::size_t>(size - 1, bytes.size()));
    const auto address = ProcText::lsofAddress(family, bytes);
    checkAddress(address, family);
    return 0;
}
