// Process handles on Linux are pidfds: a descriptor that refers to one process for as long as it is open,
// whatever happens to the number. Checking the process's identity after opening it, then signalling
// through the descriptor, means a reused pid is never the one signalled.
#include "tovra/ProcessHandles.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tovra::ProcessHandles {
namespace {

#ifndef SYS_pidfd_open
constexpr long SYS_pidfd_open = 434;
#endif
#ifndef SYS_pidfd_send_signal
constexpr long SYS_pidfd_send_signal = 424;
#endif

}  // namespace

Handle Handle::open(std::int32_t pid) {
    if (pid <= 0) return Handle(pid, FileDescriptor(), OpenError::gone);
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (fd >= 0) return Handle(pid, FileDescriptor(static_cast<int>(fd)), std::nullopt);
    switch (errno) {
        case ESRCH:
        case EINVAL:  // not a process (e.g. a thread id)
            return Handle(pid, FileDescriptor(), OpenError::gone);
        case ENOSYS:  // kernels before 5.3: the id is all there is
            return Handle(pid, FileDescriptor(), OpenError::unsupported);
        default:
            return Handle(pid, FileDescriptor(), OpenError::failed);
    }
}

bool Handle::isAlive() const {
    if (isUnpinned()) return true;
    if (!fd_) return false;
    // A pidfd turns readable when its process has ended.
    pollfd entry{fd_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

int Handle::signal(int signal) const {
    if (isUnpinned()) return ::kill(pid_, signal) == 0 ? 0 : errno;
    if (!fd_) return ESRCH;
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), signal, nullptr, 0U) == 0 ? 0 : errno;
}

int signalGroup(std::int32_t groupID, int signal) {
    if (groupID <= 0) return ESRCH;  // 0 and negative ids mean "my group" and "everyone" to the kernel
    return ::killpg(groupID, signal) == 0 ? 0 : errno;
}

}  // namespace tovra::ProcessHandles
