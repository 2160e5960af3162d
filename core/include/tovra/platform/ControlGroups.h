// Each system implements this: the control groups a process is in, where the service manager's units show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovra::ProcessServices {

// The text of the control groups of `pid` (Linux: /proc/<pid>/cgroup); nothing when it cannot be read or the
// system has none.
std::optional<std::string> controlGroups(std::int32_t pid);

}  // namespace tovra::ProcessServices
