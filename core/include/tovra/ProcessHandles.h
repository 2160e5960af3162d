// What process control needs from the operating system beyond the process services: a handle that pins one
// process, so that checking it and signalling it refer to the same process even if its id is reused in
// between. One implementation per system (core/src/platform/<system>/).
#pragma once

#include <cstdint>
#include <optional>

#include "tovra/FileDescriptor.h"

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
    // Sends `signal` to the pinned process (by id when unpinned); true when the kernel accepted it.
    bool signal(int signal) const;

  private:
    Handle(std::int32_t pid, FileDescriptor fd, std::optional<OpenError> error)
        : pid_(pid), fd_(std::move(fd)), error_(error) {}

    std::int32_t pid_ = 0;
    FileDescriptor fd_;
    std::optional<OpenError> error_;
};

// Sends `signal` to the process group `groupID`; true when the kernel accepted it.
bool signalGroup(std::int32_t groupID, int signal);

}  // namespace tovra::ProcessHandles
