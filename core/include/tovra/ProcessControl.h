// Sends termination signals, never to a bare process id: the target's identity is read again from the
// kernel through a process file descriptor, and the signal goes through that same descriptor.
#pragma once

#include <optional>

#include "tovra/ProcessHandles.h"
#include "tovra/Records.h"

namespace tovra::ProcessControl {

enum class Outcome {
    delivered,       // the identity checks passed and the kernel accepted the signal
    refused,         // the checks passed but the kernel rejected the signal (no permission)
    processChanged,  // no identity, the process is gone or is another one now, or the group changed shape;
                     // nothing was signalled
};

// SIGKILL when `force`, SIGTERM otherwise.
Outcome terminate(const std::optional<ProcessIdentity>& identity, bool force);
// The same through the handle the scan that found the process holds for it, where it holds one.
Outcome terminate(const std::optional<ProcessIdentity>& identity, bool force,
                  const ProcessHandles::HeldProcesses& held);

// SIGTERM to the whole process group of the supervising runner `leader`, after checking both the leader and
// the member the user chose, and that both are still in the leader's group.
Outcome terminateGroup(const std::optional<ProcessIdentity>& leader, const std::optional<ProcessIdentity>& member);
Outcome terminateGroup(const std::optional<ProcessIdentity>& leader, const std::optional<ProcessIdentity>& member,
                       const ProcessHandles::HeldProcesses& held);

}  // namespace tovra::ProcessControl
