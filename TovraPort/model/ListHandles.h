// The process handles behind the list the window shows: each scan opens one on every process it lists, and
// the list keeps, for as long as a process stays in it, the handle first opened on it. A close signals
// through that handle, so it reaches the very process the user saw or no one, even when its pid was reused
// within the clock tick identities are measured in. A process that leaves the list closes its handle.
#pragma once

#include <mutex>
#include <optional>

#include "tovra/ProcessHandles.h"

namespace tovra {

class ListHandles {
  public:
    // On the scan's worker thread: the handles of the scan that just finished.
    void deposit(ProcessHandles::HeldProcesses held);
    // On the owner's thread, when that scan's list is published: its handles become the list's, keeping the
    // earlier handle of every process that is still listed.
    void publish();
    // The handles of the published list.
    const ProcessHandles::HeldProcesses& current() const { return current_; }

  private:
    std::mutex mutex_;
    std::optional<ProcessHandles::HeldProcesses> pending_;
    ProcessHandles::HeldProcesses current_;
};

}  // namespace tovra
