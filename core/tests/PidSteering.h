// Forks a child that gets a chosen pid, by setting the kernel's last-allocated pid just below it: the way a
// hostile process would line up a reused pid. Needs root in the initial pid namespace; other processes that
// fork at the same moment can take the pid first, so callers try again.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tovra/FileDescriptor.h"

namespace tovra::test {

inline bool canSteerPids() {
    return ::getuid() == 0 && ::access("/proc/sys/kernel/ns_last_pid", W_OK) == 0;
}

// A child that waits for signals, with exactly `wanted` as its pid; -1 when another process took it first.
inline pid_t forkWithPid(pid_t wanted) {
    FileDescriptor lastPid(::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC));
    if (!lastPid) return -1;
    const std::string below = std::to_string(wanted - 1);
    if (::write(lastPid.get(), below.data(), below.size()) != static_cast<ssize_t>(below.size())) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) ::pause();
    }
    if (child == wanted || child < 0) return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

}  // namespace tovra::test
