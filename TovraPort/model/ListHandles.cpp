#include "ListHandles.h"

#include <utility>

namespace tovra {

void ListHandles::deposit(ProcessHandles::HeldProcesses held) {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(held);
}

void ListHandles::publish() {
    std::optional<ProcessHandles::HeldProcesses> scanned;
    {
        const std::lock_guard lock(mutex_);
        scanned.swap(pending_);
    }
    // A list that did not come from a scan that holds handles (a test's own scan) keeps none.
    if (!scanned) scanned.emplace();
    scanned->carryOver(std::move(current_));
    current_ = std::move(*scanned);
}

}  // namespace tovra
