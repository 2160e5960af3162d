#include "platform/linux/ProcessReads.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"

namespace tovra::ProcessReads {

namespace {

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

std::optional<ProcessEntry> readEntry(int proc, std::int32_t pid, const TableClock& clock,
                                      ProcFiles::Reading<ProcessEntry>& reading, Shortage& shortage) {
    reading.claim(pid);
    auto process = noting(shortage, openProcess(proc, pid));
    if (!process) return std::nullopt;
    if (!reading.begin(ProcFiles::Read::stat)) return std::nullopt;
    const auto stat = noting(shortage, readStat(process->get()));
    if (!stat || !reading.begin(ProcFiles::Read::status)) return std::nullopt;
    const auto uid = noting(shortage, readEffectiveUserID(process->get()));
    if (!uid) return std::nullopt;
    ProcessEntry entry = entryOf(pid, *stat, *uid);
    entry.uptimeSeconds = ProcText::elapsedSeconds(clock.bootNanoseconds, stat->startTicks, clock.ticksPerSecond);
    // The command line waits for the process's memory lock: should that be held, the entry has none.
    reading.keep(entry);
    if (!reading.begin(ProcFiles::Read::commandLine)) return entry;
    entry.commandLine = psCommandLine(process->get(), *stat, shortage);
    return entry;
}

// What a walk's threads read, owned by the walk: a thread the kernel holds up may outlive the call.
struct TableWalk {
    Fd proc;
    std::vector<std::int32_t> pids;
    TableClock clock;
    std::shared_ptr<Shortage> shortage;
};

struct DirectoryWalk {
    Fd proc;
    std::vector<ServiceProcess> services;
    std::shared_ptr<Shortage> shortage;
};

}  // namespace

// Every process id of /proc; none at all means /proc could not be listed (it always holds this process).
std::vector<std::int32_t> processIDs(int proc, Shortage& shortage) {
    auto pids = ProcFiles::processIDs(proc);
    if (pids.empty()) shortage.note(errno);
    return pids;
}

std::optional<Fd> openProcess(int proc, std::int32_t pid) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "%d", pid);
    Fd directory = ProcFiles::openDirectory(proc, name.data());
    if (!directory) return std::nullopt;
    return directory;
}

std::optional<ProcText::Stat> readStat(int directory, const char* path) {
    // The kernel writes the stat line whole into the first read that has room for it.
    Fd file(::openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    std::array<char, statLimit> buffer;
    ssize_t got = 0;
    do {
        got = ::read(file.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    return ProcText::parseStat({buffer.data(), static_cast<std::size_t>(got)});
}

std::optional<std::uint64_t> socketInode(int directory, const char* name, Shortage& shortage) {
    // "socket:[18446744073709551615]" fits; a longer link is no socket.
    std::array<char, 40> link;
    const auto got = ::readlinkat(directory, name, link.data(), link.size());
    if (got < 0) shortage.note(errno);
    if (got <= 0 || static_cast<std::size_t>(got) >= link.size()) return std::nullopt;
    return ProcText::socketInode({link.data(), static_cast<std::size_t>(got)});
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

std::optional<TableClock> tableClock() {
    TableClock clock;
    timespec boot{};
    clock.ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock.ticksPerSecond <= 0) return std::nullopt;
    clock.bootNanoseconds = static_cast<std::int64_t>(boot.tv_sec) * 1'000'000'000 + boot.tv_nsec;
    return clock;
}

ProcessEntry entryOf(std::int32_t pid, const ProcText::Stat& stat, std::uint32_t uid) {
    ProcessEntry entry;
    entry.pid = pid;
    entry.parentPID = stat.parentPID;
    entry.groupID = stat.groupID;
    entry.userID = uid;
    return entry;
}

std::string psCommandLine(int process, const ProcText::Stat& stat, Shortage& shortage) {
    // A process can end between these reads; its command line then reads as empty, as ps would show it.
    const auto cmdline = noting(shortage, ProcFiles::readFile(process, "cmdline", ProcText::psCommandLineLimit));
    return ProcText::psCommandLine(cmdline.value_or(std::string{}), stat.name, stat.state);
}

ProcFiles::Gathered<ProcessEntry> readEntries(Fd proc, std::vector<std::int32_t> pids, const TableClock& clock,
                                              std::size_t workers, const std::shared_ptr<Shortage>& shortage) {
    auto walk = std::make_shared<TableWalk>();
    walk->proc = std::move(proc);
    walk->pids = std::move(pids);
    walk->clock = clock;
    walk->shortage = shortage;
    return ProcFiles::gather<ProcessEntry>(walk->pids.size(), workers, ProcFiles::heldAfter,
                                           [walk](std::size_t index, ProcFiles::Reading<ProcessEntry>& reading) {
                                               return guarded(*walk->shortage, [&] {
                                                   return readEntry(walk->proc.get(), walk->pids[index], walk->clock,
                                                                    reading, *walk->shortage);
                                               });
                                           });
}

std::vector<ServiceProcess> services(std::vector<Owner>& owners,
                                     const std::vector<NativeSocketTable::Listener>& listeners, Shortage& shortage) {
    std::map<std::uint32_t, std::string> logins;
    std::vector<ServiceProcess> services;
    for (auto& owner : owners) {
        auto login = logins.end();
        if (owner.uid) {
            login = logins.find(*owner.uid);
            if (login == logins.end()) login = logins.emplace(*owner.uid, loginName(*owner.uid, shortage)).first;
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

WorkingDirectories workingDirectories(const std::vector<ServiceProcess>& services,
                                      const std::shared_ptr<Shortage>& shortage, std::size_t workers) {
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
    auto found = ProcFiles::gather<Directory>(walk->services.size(), workers, ProcFiles::heldAfter,
                                              [walk](std::size_t index, ProcFiles::Reading<Directory>& reading) {
                                                  return guarded(*walk->shortage, [&] {
                                                      return readDirectory(walk->proc.get(), walk->services[index],
                                                                           reading, *walk->shortage);
                                                  });
                                              });
    for (auto& [pid, directory] : found.results) directories.emplace(pid, std::move(directory));
    return directories;
}

}  // namespace tovra::ProcessReads
