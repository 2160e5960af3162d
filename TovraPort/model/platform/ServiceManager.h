// What the service manager says about a unit and does with it. Each system implements this (Linux: systemd
// over D-Bus, the system bus for system units and the session bus for a user's own). Where no manager
// answers, nothing is known and nothing is stopped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "tovra/ProcessControl.h"
#include "tovra/Records.h"

namespace tovra::ServiceManager {

// The unit's Restart= setting ("no", "on-failure", "always", ...); nothing when no manager answers or the unit
// is not a service. Blocks for at most a second; never on the main thread.
std::optional<std::string> restartSetting(const ServiceUnit& unit);

// Fills `restarts` of each service unit among `services`, asking once per unit.
void applyRestarts(std::vector<ServiceProcess>& services);

using StopDone = std::function<void(ProcessControl::Outcome)>;

// Asks the manager to stop the unit, allowing it to ask the user for authorization first (system units go
// through polkit). `done` runs on `context`'s thread with `delivered` once the manager took the stop job,
// `refused` when it refused or could not be reached. Returns at once.
void stop(const ServiceUnit& unit, QObject* context, StopDone done);

}  // namespace tovra::ServiceManager
