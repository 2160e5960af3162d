// Each system implements this: which processes hold listening TCP sockets, read from the system itself
// rather than through lsof. Gives the same records as the tool path (lsof's conventions for names,
// addresses and logins).
#pragma once

#include <memory>
#include <vector>

#include "tovra/Records.h"
#include "tovra/ScanShortage.h"

namespace tovra::NativeSources {

// Processes holding listening TCP sockets: pid, processName, user and sockets filled, sorted by lowest port.
// Never throws. What the machine ran short of while answering goes into `shortage` (the walk's threads keep
// it, as they may outlive the call); the records are then incomplete.
std::vector<ServiceProcess> listening(const std::shared_ptr<ScanShortage>& shortage);

// Listening sockets whose owners are users this process may not look into, leaving out those `services`
// hold: port, address and the owner's user id and login, which the system tells anyone. Never throws.
std::vector<HiddenListener> hiddenListeners(const std::vector<ServiceProcess>& services);

}  // namespace tovra::NativeSources
