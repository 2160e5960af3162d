#include "tovra/platform/ProcessIdentity.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/ProcFiles.h"
#include "platform/linux/ProcText.h"
#include "tovra/UntrustedText.h"

namespace tovra::ProcessServices {
namespace {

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
        auto stat = ProcFiles::readFile(AT_FDCWD, "/proc/stat", 1 << 20);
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
    const auto text = ProcFiles::readFile(AT_FDCWD, path.c_str(), 4096);
    if (!text) return std::nullopt;
    const auto stat = ProcText::parseStat(*text);
    const auto bootTime = bootTimeSeconds();
    if (!stat || !bootTime) return std::nullopt;
    const auto startTicks = static_cast<std::int64_t>(stat->startTicks);
    if (startTicks < 0) return std::nullopt;

    const std::int64_t hz = ticksPerSecond();
    KernelProcess process;
    process.identity.pid = pid;
    process.identity.executableName = UntrustedText::validUTF8(stat->name);
    process.identity.startSeconds = *bootTime + startTicks / hz;
    process.identity.startMicroseconds = (startTicks % hz) * 1000000 / hz;
    process.groupID = stat->groupID;
    process.bootStartNanoseconds = startTicks / hz * 1000000000 + (startTicks % hz) * 1000000000 / hz;
    return process;
}

std::optional<ProcessIdentity> identity(std::int32_t pid, const Moment& scanStarted) {
    auto process = readProcess(pid);
    if (!process || process->bootStartNanoseconds > scanStarted.bootNanoseconds) return std::nullopt;
    return process->identity;
}

}  // namespace tovra::ProcessServices
