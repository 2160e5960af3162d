#include "tovra/platform/ControlGroups.h"

#include <fcntl.h>

#include "platform/linux/ProcFiles.h"

namespace tovra::ProcessServices {

std::optional<std::string> controlGroups(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // One line per hierarchy, each path at most a few hundred bytes on any real machine.
    constexpr std::size_t limit = 64 * 1024;
    const std::string path = "/proc/" + std::to_string(pid) + "/cgroup";
    return ProcFiles::readFile(AT_FDCWD, path.c_str(), limit);
}

}  // namespace tovra::ProcessServices
