#include "tovra/ProcessServices.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tovra/FileDescriptor.h"
#include "tovra/UntrustedText.h"

namespace tovra::ProcessServices {
namespace {

// Reads a small /proc file in one bounded read; nothing when it cannot be opened or read.
std::optional<std::string> readSmallFile(const char* path, std::size_t limit) {
    const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t total = 0;
    while (total < limit) {
        const ssize_t n = ::read(file.get(), bytes.data() + total, limit - total);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        total += static_cast<std::size_t>(n);
    }
    bytes.resize(total);
    return bytes;
}

std::optional<std::int64_t> field(std::string_view text, std::size_t index) {
    // Fields after the name, counted from 3 (the state), separated by single spaces.
    std::size_t number = 3;
    std::size_t i = 0;
    while (i < text.size() && number < index) {
        if (text[i] == ' ') ++number;
        ++i;
    }
    if (number != index) return std::nullopt;
    std::size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const auto digits = text.substr(i, end - i);
    if (digits.empty()) return std::nullopt;
    bool negative = false;
    std::size_t j = 0;
    if (digits[0] == '-') {
        negative = true;
        j = 1;
    }
    if (j == digits.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; j < digits.size(); ++j) {
        if (digits[j] < '0' || digits[j] > '9') return std::nullopt;
        if (value > (INT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + (digits[j] - '0');
    }
    return negative ? -value : value;
}

std::int64_t ticksPerSecond() {
    static const std::int64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<std::int64_t>(value) : 100;
    }();
    return ticks;
}

// The boot time on the wall clock, read once per process life: the kernel recomputes it from the current wall
// clock on every read, so it can move by a second when the clock is adjusted, and identities taken at
// different moments must still compare exactly.
std::optional<std::int64_t> bootTimeSeconds() {
    static const std::optional<std::int64_t> bootTime = []() -> std::optional<std::int64_t> {
        auto stat = readSmallFile("/proc/stat", 1 << 20);
        if (!stat) return std::nullopt;
        const auto at = stat->find("\nbtime ");
        if (at == std::string::npos) return std::nullopt;
        return std::strtoll(stat->c_str() + at + 7, nullptr, 10);
    }();
    return bootTime;
}

}  // namespace

Moment now() {
    timespec wall{};
    timespec boot{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return {static_cast<std::int64_t>(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000,
            static_cast<std::int64_t>(boot.tv_sec) * 1000000000 + boot.tv_nsec};
}

std::optional<KernelProcess> readProcess(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    auto stat = readSmallFile(path.c_str(), 4096);
    if (!stat) return std::nullopt;
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > stat->size()) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(*stat).substr(close + 2);
    const auto group = field(rest, 5);
    const auto startTicks = field(rest, 22);
    const auto bootTime = bootTimeSeconds();
    if (!group || !startTicks || *startTicks < 0 || !bootTime) return std::nullopt;

    const std::int64_t hz = ticksPerSecond();
    KernelProcess process;
    process.identity.pid = pid;
    process.identity.executableName = UntrustedText::validUTF8(std::string_view(*stat).substr(open + 1, close - open - 1));
    process.identity.startSeconds = *bootTime + *startTicks / hz;
    process.identity.startMicroseconds = (*startTicks % hz) * 1000000 / hz;
    process.groupID = static_cast<std::int32_t>(*group);
    process.bootStartNanoseconds = *startTicks / hz * 1000000000 + (*startTicks % hz) * 1000000000 / hz;
    return process;
}

std::optional<ProcessIdentity> identity(std::int32_t pid, const Moment& scanStarted) {
    auto process = readProcess(pid);
    if (!process || process->bootStartNanoseconds > scanStarted.bootNanoseconds) return std::nullopt;
    return process->identity;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace tovra::ProcessServices
