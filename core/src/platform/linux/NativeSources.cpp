// The scan's three questions answered from the kernel: listening sockets from sock_diag, their owners, the
// process table and working directories from /proc. Everything a process tells about itself is read through
// one descriptor of its /proc directory, which stays bound to that process: when it ends and its pid is
// reused, the reads fail instead of describing the newcomer.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>

#include "platform/linux/NativeSocketTable.h"
#include "platform/linux/ProcFiles.h"
#include "platform/linux/ProcText.h"
#include "platform/linux/ProcessReads.h"
#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"
#include "tovra/ScanSources.h"
#include "tovra/platform/ProcessTable.h"
#include "tovra/platform/SocketListing.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra {

namespace {

using namespace ProcessReads;
using InodeIndex = std::unordered_map<std::uint64_t, std::size_t>;

std::optional<Owner> readOwner(int proc, std::int32_t pid, const InodeIndex& listeners,
                               ProcFiles::Reading<Owner>& reading, Shortage& shortage) {
    reading.claim(pid);
    if (!reading.begin(ProcFiles::Read::descriptors)) return std::nullopt;
    auto process = noting(shortage, openProcess(proc, pid));
    if (!process) return std::nullopt;
    Fd descriptors = noting(shortage, ProcFiles::openDirectory(process->get(), "fd"));
    if (!descriptors) return std::nullopt;  // another user's process, or one that has just ended

    Owner owner;
    ProcFiles::forEachEntry(descriptors.get(), [&](const char* name, std::size_t) {
        const auto inode = socketInode(descriptors.get(), name, shortage);
        if (!inode) return;
        if (auto found = listeners.find(*inode); found != listeners.end()) owner.sockets.push_back(found->second);
    });
    if (owner.sockets.empty()) return std::nullopt;

    // Read after the walk, through the same directory: if the process has gone, so has its claim on the sockets.
    std::sort(owner.sockets.begin(), owner.sockets.end());
    owner.sockets.erase(std::unique(owner.sockets.begin(), owner.sockets.end()), owner.sockets.end());
    owner.pid = pid;
    // What follows waits on other locks of the process; should one be held, the record keeps what was read.
    reading.keep(owner);
    if (reading.begin(ProcFiles::Read::stat)) {
        const auto stat = noting(shortage, readStat(process->get()));
        if (!stat) return std::nullopt;
        owner.name = ProcText::lsofEscaped(stat->name);
        reading.keep(owner);
    }
    if (reading.begin(ProcFiles::Read::status)) {
        const auto uid = noting(shortage, readEffectiveUserID(process->get()));
        if (!uid) return std::nullopt;
        owner.uid = *uid;
    }
    return owner;
}

// What a walk's threads read, owned by the walk: a thread the kernel holds up may outlive the call.
struct OwnerWalk {
    Fd proc;
    std::vector<std::int32_t> pids;
    InodeIndex listeners;
    std::shared_ptr<Shortage> shortage;
};

std::vector<ServiceProcess> listening(const std::shared_ptr<Shortage>& shortage) {
    const auto listeners = NativeSocketTable::listeners(*shortage);
    if (listeners.empty()) return {};
    auto walk = std::make_shared<OwnerWalk>();
    walk->shortage = shortage;
    walk->listeners.reserve(listeners.size());
    for (std::size_t i = 0; i < listeners.size(); ++i) walk->listeners.emplace(listeners[i].inode, i);
    walk->proc = noting(*shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
    if (!walk->proc) return {};
    walk->pids = processIDs(walk->proc.get(), *shortage);

    auto found = ProcFiles::gather<Owner>(walk->pids.size(), ProcFiles::workerCount(), ProcFiles::heldAfter,
                                          [walk](std::size_t index, ProcFiles::Reading<Owner>& reading) {
                                              return guarded(*walk->shortage, [&] {
                                                  return readOwner(walk->proc.get(), walk->pids[index], walk->listeners,
                                                                   reading, *walk->shortage);
                                              });
                                          });
    return ProcessReads::services(found.results, listeners, *shortage);
}

ProcessTable processTable(const std::shared_ptr<Shortage>& shortage) {
    ProcessTable table;
    Fd proc = noting(*shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
    if (!proc) return table;
    // One moment for the whole table, as ps takes one.
    const auto clock = tableClock();
    if (!clock) return table;
    auto pids = processIDs(proc.get(), *shortage);
    auto found = readEntries(std::move(proc), std::move(pids), *clock, ProcFiles::workerCount(), shortage);
    table.reserve(found.results.size());
    for (auto& entry : found.results) table.insert_or_assign(entry.pid, std::move(entry));
    return table;
}

// Whether this process may look into every other process's descriptors, whoever runs it.
bool mayReadEveryProcess() {
    constexpr unsigned traceCapability = 19;  // CAP_SYS_PTRACE
    std::array<char, statusLimit> buffer;
    const auto got = ProcFiles::readFileInto(AT_FDCWD, "/proc/self/status", buffer.data(), buffer.size());
    if (!got) return false;
    const auto capabilities = ProcText::effectiveCapabilities({buffer.data(), *got});
    return capabilities && (*capabilities >> traceCapability & 1U) != 0;
}

// A socket is hidden when its owner is a user whose processes we may not look into; a socket of our own user
// that no listed process holds has only just been opened or closed, and the next scan will tell.
std::vector<HiddenListener> unseenListeners(const std::vector<ServiceProcess>& services) {
    if (mayReadEveryProcess()) return {};
    const auto self = static_cast<std::uint32_t>(::geteuid());
    std::map<std::uint32_t, std::string> logins;
    Shortage unused;
    std::vector<HiddenListener> candidates;
    for (auto& listener : NativeSocketTable::listeners()) {
        if (listener.userID == self) continue;
        auto login = logins.find(listener.userID);
        if (login == logins.end()) login = logins.emplace(listener.userID, loginName(listener.userID, unused)).first;
        candidates.push_back({listener.port, {std::move(listener.address)}, listener.userID, login->second, {}});
    }
    return PortScanner::hiddenListeners(candidates, services);
}

}  // namespace

// The walks above, as this system's answers to tovra/platform/ (qualified: the names are the same).
std::vector<ServiceProcess> NativeSources::listening(const std::shared_ptr<ScanShortage>& shortage) {
    return absorbing<std::vector<ServiceProcess>>(*shortage, [&] { return tovra::listening(shortage); });
}

ProcessTable NativeSources::processTable(const std::shared_ptr<ScanShortage>& shortage) {
    return absorbing<ProcessTable>(*shortage, [&] { return tovra::processTable(shortage); });
}

std::vector<HiddenListener> NativeSources::hiddenListeners(const std::vector<ServiceProcess>& services) {
    Shortage unused;
    return absorbing<std::vector<HiddenListener>>(unused, [&] { return unseenListeners(services); });
}

std::vector<std::int32_t> NativeSources::heldProcesses() {
    Shortage unused;
    return absorbing<std::vector<std::int32_t>>(unused, ProcFiles::Readers::heldProcesses);
}

WorkingDirectories NativeSources::workingDirectories(const std::vector<ServiceProcess>& services,
                                                     const std::shared_ptr<ScanShortage>& shortage) {
    return absorbing<WorkingDirectories>(
        *shortage, [&] { return ProcessReads::workingDirectories(services, shortage, ProcFiles::workerCount()); });
}

}  // namespace tovra
