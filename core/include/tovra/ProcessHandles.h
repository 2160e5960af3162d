// What process control needs from the operating system beyond the process services: a handle that pins one
// process, so that checking it and signalling it refer to the same process even if its id is reused in
// between. One implementation per system (core/src/platform/<system>/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "tovra/FileDescriptor.h"
#include "tovra/Records.h"

namespace tovra::ProcessHandles {

class Handle {
  public:
    enum class OpenError { gone, unsupported, failed };

    // Pins the process `pid` as it is now.
    static Handle open(std::int32_t pid);

    std::int32_t pid() const { return pid_; }
    // Why open failed; nothing when the handle pins a process.
    std::optional<OpenError> error() const { return error_; }
    // Pins nothing because the system cannot pin processes; signals then go by id.
    bool isUnpinned() const { return error_ == OpenError::unsupported; }

    // False once the pinned process has ended (an unpinned handle cannot tell and says true).
    bool isAlive() const;
    // Sends `signal` to the pinned process (by id when unpinned): 0 when the kernel accepted it, else the
    // kernel's error (ESRCH once the pinned process has ended, EPERM when it may not be signalled).
    int signal(int signal) const;

  private:
    Handle(std::int32_t pid, FileDescriptor fd, std::optional<OpenError> error)
        : pid_(pid), fd_(std::move(fd)), error_(error) {}

    std::int32_t pid_ = 0;
    FileDescriptor fd_;
    std::optional<OpenError> error_;
};

// Sends `signal` to the process group `groupID`: 0 when the kernel accepted it, else the kernel's error.
int signalGroup(std::int32_t groupID, int signal);

// The handles a scan opened for the processes it listed, by the identity it read through each of them. A
// signal through one of these reaches exactly the scanned process or no one, even when its pid was reused
// within the clock tick its identity is measured in. Bounded, so a machine with very many listeners cannot
// use up the descriptors; an identity without a handle falls back to the check at signal time.
class HeldProcesses {
  public:
    static constexpr std::size_t limit = 512;

    // Keeps `handle` for `identity` while there is room; only a handle that pins a process is kept.
    void hold(const ProcessIdentity& identity, Handle handle);
    const Handle* find(const ProcessIdentity& identity) const;
    std::size_t size() const { return handles_.size(); }

    // For a list that is scanned again and again: keeps, for every identity both scans found, the handle the
    // earlier scan opened (it has pinned that process since it was first listed). Handles of processes that
    // left the list close with `earlier`.
    void carryOver(HeldProcesses&& earlier);

  private:
    std::unordered_map<ProcessIdentity, Handle> handles_;
};

}  // namespace tovra::ProcessHandles
