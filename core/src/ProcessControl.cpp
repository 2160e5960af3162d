#include "tovra/ProcessControl.h"

#include <cerrno>
#include <csignal>

#include "tovra/ProcessServices.h"

namespace tovra::ProcessControl {
namespace {

using ProcessHandles::Handle;
using ProcessHandles::HeldProcesses;

std::optional<ProcessServices::KernelProcess> checked(const ProcessIdentity& identity) {
    // Still that very process: same start to the microsecond, same executable name.
    auto live = ProcessServices::readProcess(identity.pid);
    if (!live || live->identity != identity) return std::nullopt;
    return live;
}

// A signal the kernel could not deliver because its target has ended reached no one: the process changed.
Outcome outcomeOf(int signalError) {
    if (signalError == 0) return Outcome::delivered;
    return signalError == ESRCH ? Outcome::processChanged : Outcome::refused;
}

// The scan's handle on `identity` when it holds one, else one opened now. Pinning now, then checking, is as
// good as the clock tick identities are measured in: a process that took the id within the tick the scanned
// one started would pass the check. The scan's handle has pinned the scanned process itself.
struct Pinned {
    std::optional<Handle> opened;
    const Handle* handle = nullptr;
};

Pinned pin(const ProcessIdentity& identity, const HeldProcesses* held) {
    Pinned pinned;
    if (held) pinned.handle = held->find(identity);
    if (!pinned.handle) {
        pinned.opened = Handle::open(identity.pid);
        pinned.handle = &*pinned.opened;
    }
    return pinned;
}

bool isGone(const Handle& handle) {
    return handle.error() == Handle::OpenError::gone || !handle.isAlive();
}

Outcome terminate(const std::optional<ProcessIdentity>& identity, bool force, const HeldProcesses* held) {
    if (!identity || identity->pid <= 0) return Outcome::processChanged;
    const Pinned pinned = pin(*identity, held);
    if (isGone(*pinned.handle)) return Outcome::processChanged;
    if (!checked(*identity)) return Outcome::processChanged;
    if (pinned.handle->error() == Handle::OpenError::failed) return Outcome::refused;
    return outcomeOf(pinned.handle->signal(force ? SIGKILL : SIGTERM));
}

Outcome terminateGroup(const std::optional<ProcessIdentity>& leader, const std::optional<ProcessIdentity>& member,
                       const HeldProcesses* held) {
    if (!leader || !member || leader->pid <= 0 || member->pid <= 0) return Outcome::processChanged;
    const Pinned leaderHandle = pin(*leader, held);
    const Pinned memberHandle = pin(*member, held);
    if (isGone(*leaderHandle.handle) || isGone(*memberHandle.handle)) return Outcome::processChanged;

    if (!checked(*leader)) return Outcome::processChanged;
    if (!checked(*member)) return Outcome::processChanged;
    // Read both again: the leader still leads its own group and the member is still in it.
    const auto leaderNow = checked(*leader);
    if (!leaderNow || leaderNow->groupID != leader->pid) return Outcome::processChanged;
    const auto memberNow = checked(*member);
    if (!memberNow || memberNow->groupID != leader->pid) return Outcome::processChanged;

    if (leaderHandle.handle->error() == Handle::OpenError::failed ||
        memberHandle.handle->error() == Handle::OpenError::failed)
        return Outcome::refused;
    // The group id is the leader's pid. While the pinned leader lives, that number can name no one else's
    // group, so the group signal cannot reach strangers.
    if (!leaderHandle.handle->isAlive() || !memberHandle.handle->isAlive()) return Outcome::processChanged;
    return outcomeOf(ProcessHandles::signalGroup(leader->pid, SIGTERM));
}

}  // namespace

Outcome terminate(const std::optional<ProcessIdentity>& identity, bool force) {
    return terminate(identity, force, nullptr);
}

Outcome terminate(const std::optional<ProcessIdentity>& identity, bool force, const HeldProcesses& held) {
    return terminate(identity, force, &held);
}

Outcome terminateGroup(const std::optional<ProcessIdentity>& leader, const std::optional<ProcessIdentity>& member) {
    return terminateGroup(leader, member, nullptr);
}

Outcome terminateGroup(const std::optional<ProcessIdentity>& leader, const std::optional<ProcessIdentity>& member,
                       const HeldProcesses& held) {
    return terminateGroup(leader, member, &held);
}

}  // namespace tovra::ProcessControl
