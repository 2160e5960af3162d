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
#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"
#include "tovra/ScanSources.h"
#include "tovra/platform/ProcessTable.h"
#include "tovra/platform/SocketListing.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra {

namespace {

using ProcFiles::Fd;
using Shortage = ScanShortage;

// A read that failed for the machine's sake, not the process's, is kept in `shortage`; the caller cannot
// tell a process that has gone from one it could not open.
template <typename Value>
Value noting(Shortage& shortage, Value value) {
    if (!value) shortage.note(errno);
    return value;
}

// One process's read on a walk's thread; running out of memory there loses that process, so it is a shortage.
template <typename Read>
auto guarded(Shortage& shortage, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        shortage.note(ENOMEM);
        return std::nullopt;
    }
}

// Every process id of /proc; none at all means /proc could not be listed (it always holds this process).
std::vector<std::int32_t> processIDs(int proc, Shortage& shortage) {
    auto pids = ProcFiles::processIDs(proc);
    if (pids.empty()) shortage.note(errno);
    return pids;
}

// Room for /proc/<pid>/stat: 52 numbers and a name of at most 64 bytes.
constexpr std::size_t statLimit = 4096;
// The "Uid:" line comes within the first few hundred bytes of /proc/<pid>/status.
constexpr std::size_t statusLimit = 4096;

std::optional<Fd> openProcess(int proc, std::int32_t pid) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "%d", pid);
    Fd directory = ProcFiles::openDirectory(proc, name.data());
    if (!directory) return std::nullopt;
    return directory;
}

std::optional<ProcText::Stat> readStat(int process) {
    std::array<char, statLimit> buffer;
    const auto got = ProcFiles::readFileInto(process, "stat", buffer.data(), buffer.size());
    if (!got) return std::nullopt;
    return ProcText::parseStat({buffer.data(), *got});
}

std::optional<std::uint32_t> readEffectiveUserID(int process) {
    std::array<char, statusLimit> buffer;
    const auto got = ProcFiles::readFileInto(process, "status", buffer.data(), buffer.size());
    if (!got) return std::nullopt;
    return ProcText::effectiveUserID({buffer.data(), *got});
}

// The login name of a user id; empty when the password database has no entry, as lsof prints none.
std::string loginName(std::uint32_t uid, Shortage& shortage) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
    for (; size <= (1U << 20); size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* result = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE) continue;
        shortage.note(error);
        if (error != 0 || result == nullptr || result->pw_name == nullptr) return {};
        return result->pw_name;
    }
    return {};
}

// A process that holds at least one listening socket.
struct Owner {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::uint32_t> uid;
    std::vector<std::size_t> sockets;  // indices into the listener table
};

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
        // "socket:[18446744073709551615]" fits; a longer link is no socket.
        std::array<char, 40> link;
        const auto got = ::readlinkat(descriptors.get(), name, link.data(), link.size());
        if (got < 0) shortage.note(errno);
        if (got <= 0 || static_cast<std::size_t>(got) >= link.size()) return;
        const auto inode = ProcText::socketInode({link.data(), static_cast<std::size_t>(got)});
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
    std::map<std::uint32_t, std::string> logins;
    std::vector<ServiceProcess> services;
    for (auto& owner : found.results) {
        auto login = logins.end();
        if (owner.uid) {
            login = logins.find(*owner.uid);
            if (login == logins.end()) login = logins.emplace(*owner.uid, loginName(*owner.uid, *shortage)).first;
        }
        std::map<std::int64_t, std::set<std::string>> ports;
        for (auto index : owner.sockets) ports[listeners[index].port].insert(listeners[index].address);
        ServiceProcess service;
        service.pid = owner.pid;
        service.processName = std::move(owner.name);
        if (login != logins.end()) service.user = login->second;
        for (auto& [port, addresses] : ports) service.sockets.push_back({port, std::move(addresses), std::nullopt});
        services.push_back(std::move(service));
    }
    PortScanner::sortByLowestPort(services);
    return services;
}

std::optional<ProcessEntry> readEntry(int proc, std::int32_t pid, std::int64_t bootNanoseconds, long ticksPerSecond,
                                      ProcFiles::Reading<ProcessEntry>& reading, Shortage& shortage) {
    reading.claim(pid);
    auto process = noting(shortage, openProcess(proc, pid));
    if (!process) return std::nullopt;
    if (!reading.begin(ProcFiles::Read::stat)) return std::nullopt;
    const auto stat = noting(shortage, readStat(process->get()));
    if (!stat || !reading.begin(ProcFiles::Read::status)) return std::nullopt;
    const auto uid = noting(shortage, readEffectiveUserID(process->get()));
    if (!uid) return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.parentPID = stat->parentPID;
    entry.groupID = stat->groupID;
    entry.userID = *uid;
    entry.uptimeSeconds = ProcText::elapsedSeconds(bootNanoseconds, stat->startTicks, ticksPerSecond);
    // The command line waits for the process's memory lock: should that be held, the entry has none.
    reading.keep(entry);
    if (!reading.begin(ProcFiles::Read::commandLine)) return entry;
    // A process can end between these reads; its command line then reads as empty, as ps would show it.
    const auto cmdline = noting(shortage, ProcFiles::readFile(process->get(), "cmdline", ProcText::psCommandLineLimit));
    entry.commandLine = ProcText::psCommandLine(cmdline.value_or(std::string{}), stat->name, stat->state);
    return entry;
}

struct TableWalk {
    Fd proc;
    std::vector<std::int32_t> pids;
    std::int64_t bootNanoseconds = 0;
    long ticksPerSecond = 0;
    std::shared_ptr<Shortage> shortage;
};

ProcessTable processTable(const std::shared_ptr<Shortage>& shortage) {
    ProcessTable table;
    auto walk = std::make_shared<TableWalk>();
    walk->shortage = shortage;
    walk->proc = noting(*shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
    if (!walk->proc) return table;
    // One moment for the whole table, as ps takes one.
    timespec boot{};
    walk->ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || walk->ticksPerSecond <= 0) return table;
    walk->bootNanoseconds = static_cast<std::int64_t>(boot.tv_sec) * 1'000'000'000 + boot.tv_nsec;
    walk->pids = processIDs(walk->proc.get(), *shortage);

    auto found = ProcFiles::gather<ProcessEntry>(walk->pids.size(), ProcFiles::workerCount(), ProcFiles::heldAfter,
                                                 [walk](std::size_t index, ProcFiles::Reading<ProcessEntry>& reading) {
                                                     return guarded(*walk->shortage, [&] {
                                                         return readEntry(walk->proc.get(), walk->pids[index],
                                                                          walk->bootNanoseconds, walk->ticksPerSecond,
                                                                          reading, *walk->shortage);
                                                     });
                                                 });
    table.reserve(found.results.size());
    for (auto& entry : found.results) table.insert_or_assign(entry.pid, std::move(entry));
    return table;
}

// The kernel adds " (deleted)" to the name of a removed folder, which a folder may also be called: the link
// count of the folder itself says which.
WorkingDirectory workingDirectory(int process, const std::string& link) {
    static constexpr std::string_view suffix = " (deleted)";
    WorkingDirectory directory{ProcText::lsofEscaped(link), link};
    struct stat folder {};
    if (::fstatat(process, "cwd", &folder, 0) == 0 && folder.st_nlink == 0 && link.ends_with(suffix)) {
        directory.path.resize(link.size() - suffix.size());
        directory.deleted = true;
    }
    return directory;
}

using Directory = std::pair<std::int32_t, WorkingDirectory>;

std::optional<Directory> readDirectory(int proc, const ServiceProcess& service, ProcFiles::Reading<Directory>& reading,
                                       Shortage& shortage) {
    reading.claim(service.pid);
    if (!reading.begin(ProcFiles::Read::workingDirectory)) return std::nullopt;
    auto process = noting(shortage, openProcess(proc, service.pid));
    if (!process) return std::nullopt;
    auto directory = noting(shortage, ProcFiles::readLink(process->get(), "cwd"));
    if (!directory) return std::nullopt;  // another user's process, or one that has ended
    if (service.identity) {
        // The pid may have been handed to a new process since the listing: only the process the record
        // names may give it a directory. While our directory's process lives, the pid is still its own.
        const auto kernel = ProcessServices::readProcess(service.pid);
        if (!kernel || kernel->identity != *service.identity) return std::nullopt;
        if (::faccessat(process->get(), "stat", F_OK, 0) != 0) return std::nullopt;
    }
    return Directory{service.pid, workingDirectory(process->get(), *directory)};
}

struct DirectoryWalk {
    Fd proc;
    std::vector<ServiceProcess> services;
    std::shared_ptr<Shortage> shortage;
};

WorkingDirectories workingDirectories(const std::vector<ServiceProcess>& services,
                                      const std::shared_ptr<Shortage>& shortage) {
    WorkingDirectories directories;
    auto walk = std::make_shared<DirectoryWalk>();
    walk->shortage = shortage;
    walk->proc = noting(*shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
    if (!walk->proc) return directories;
    std::unordered_map<std::int32_t, bool> seen;
    for (const auto& service : services) {
        if (seen.emplace(service.pid, true).second) walk->services.push_back(service);
    }
    // Few processes, but each read may be held like any other: the same walk keeps a held one to itself.
    auto found = ProcFiles::gather<Directory>(walk->services.size(), ProcFiles::workerCount(), ProcFiles::heldAfter,
                                              [walk](std::size_t index, ProcFiles::Reading<Directory>& reading) {
                                                  return guarded(*walk->shortage, [&] {
                                                      return readDirectory(walk->proc.get(), walk->services[index],
                                                                           reading, *walk->shortage);
                                                  });
                                              });
    for (auto& [pid, directory] : found.results) directories.emplace(pid, std::move(directory));
    return directories;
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

// Failures inside a source are values, never exceptions out of it: an exhausted machine gives fewer records.
// Failures inside a source are values, never exceptions out of it. Running out of memory leaves the answer
// incomplete, which the shortage says.
template <typename Result, typename Function>
Result absorbing(Shortage& shortage, Function&& function) {
    try {
        return function();
    } catch (...) {
        shortage.note(ENOMEM);
        return Result{};
    }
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
    return absorbing<WorkingDirectories>(*shortage, [&] { return tovra::workingDirectories(services, shortage); });
}

}  // namespace tovra
