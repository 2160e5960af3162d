// Which service manager's unit a process runs in, read from the control groups the manager put it in.
#pragma once

#include <optional>
#include <string_view>

#include "tovra/Records.h"

namespace tovra::ServiceUnits {

// The unit named by the text of /proc/<pid>/cgroup: the named "systemd" hierarchy of a hybrid layout first,
// then the unified "0::" line. Nothing for a process outside any unit, in a login session, in a desktop
// application's scope or in the manager's own scope.
std::optional<ServiceUnit> fromControlGroups(std::string_view text);

// The unit of one control-group path such as "/system.slice/nginx.service". Groups a unit makes inside itself
// belong to that unit; below a user's manager ("user@1000.service") the units are that user's.
std::optional<ServiceUnit> fromPath(std::string_view path);

// A name the service manager could have given: its characters, its length and a unit suffix.
bool isValidName(std::string_view name);

// Services are what a manager starts again and stops as a whole; scopes only group what others started.
bool isService(const ServiceUnit& unit);

// Whether a unit's Restart= setting starts it again after its main process ends: every value but "no" does
// for some way of ending (SIGKILL counts as a failure, SIGTERM as a clean exit).
bool restartsFor(std::string_view restartSetting);

}  // namespace tovra::ServiceUnits
