#include "tovra/ProcessControl.h"

#include <csignal>

#include "tovra/ProcessHandles.h"
#include "tovra/ProcessServices.h"

namespace tovra::ProcessControl {
namespace {

using ProcessHandles::Handle;

std::optional<ProcessServices::KernelProcess> checked(const ProcessIdentity& identity) {
    // Still that very process: same start to the microsecond, same executable name.
    auto live = ProcessServices::readProcess(identity.pid);
    if (!live || live->identity != identity) return std::nullopt;
    return live;
}

}  // namespace

Outcome terminate(const std::optional<ProcessIdentity>& identity, bool force) {
    if (!identity || identity->pid <= 0) return Outcome::processChanged;
    // Pin first, then check: if the check passes, the pinned process is the checked one, since a process
    // that took the id after pinning would have started later than the scanned one.
    const Handle handle = Handle::open(identity->pid);
    if (const auto error = handle.error(); error == Handle::OpenError::gone) return Outcome::processChanged;
    if (!checked(*identity)) return Outcome::processChanged;
    if (handle.error() == Handle::OpenError::failed) return Outcome::refused;
    return handle.signal(force ? SIGKILL : SIGTERM) ? Outcome::delivered : Outcome::refused;
}

Outcome terminateGroup(const std::optional<ProcessIdentity>& leader, const std::optional<ProcessIdentity>& member) {
    if (!leader || !member || leader->pid <= 0 || member->pid <= 0) return Outcome::processChanged;
    const Handle leaderHandle = Handle::open(leader->pid);
    const Handle memberHandle = Handle::open(member->pid);
    if (leaderHandle.error() == Handle::OpenError::gone || memberHandle.error() == Handle::OpenError::gone)
        return Outcome::processChanged;

    if (!checked(*leader)) return Outcome::processChanged;
    if (!checked(*member)) return Outcome::processChanged;
    // Read both again: the leader still leads its own group and the member is still in it.
    const auto leaderNow = checked(*leader);
    if (!leaderNow || leaderNow->groupID != leader->pid) return Outcome::processChanged;
    const auto memberNow = checked(*member);
    if (!memberNow || memberNow->groupID != leader->pid) return Outcome::processChanged;

    if (leaderHandle.error() == Handle::OpenError::failed || memberHandle.error() == Handle::OpenError::failed)
        return Outcome::refused;
    // The group id is the leader's pid. While the pinned leader lives, that number can name no one else's
    // group, so the group signal cannot reach strangers.
    if (!leaderHandle.isAlive() || !memberHandle.isAlive()) return Outcome::processChanged;
    return ProcessHandles::signalGroup(leader->pid, SIGTERM) ? Outcome::delivered : Outcome::refused;
}

}  // namespace tovra::ProcessControl
