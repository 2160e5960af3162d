#include "tovra/ProcessHandles.h"

namespace tovra::ProcessHandles {

void HeldProcesses::hold(const ProcessIdentity& identity, Handle handle) {
    if (handle.error() || handles_.size() >= limit) return;
    handles_.insert_or_assign(identity, std::move(handle));
}

const Handle* HeldProcesses::find(const ProcessIdentity& identity) const {
    const auto found = handles_.find(identity);
    return found == handles_.end() ? nullptr : &found->second;
}

void HeldProcesses::carryOver(HeldProcesses&& earlier) {
    for (auto& [identity, handle] : handles_) {
        auto older = earlier.handles_.find(identity);
        if (older != earlier.handles_.end() && older->second.isAlive()) handle = std::move(older->second);
    }
    earlier.handles_.clear();
}

}  // namespace tovra::ProcessHandles
