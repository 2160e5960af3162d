// Rescans on Linux. What costs a full scan its time is reading every descriptor link of every process, to
// find the few that point at a listening socket. A rescan instead remembers, for every process, its start (so
// a reused pid is a new process), how many descriptors it had and which of them pointed at a listener, and
// reads again:
// - the listening sockets (one sock_diag dump) and the list of processes;
// - the stat line and descriptor count of every process, which say whether it is the same process and whether
//   its descriptors can have changed;
// - the remembered descriptors of the known owners, one link each;
// - every descriptor of a process that is new, reused, or whose count moved;
// - and, for the table, the rows of the processes the records are made from.
// A listening socket that none of that explains (one opened before the last scan that listens only now, or one
// held only by processes that closed as many descriptors as they received) makes the same scan walk
// everything, as does a last full walk two minutes old. What stays unseen until then: a listener sent to a
// process that closed as many descriptors meanwhile, while the sender keeps its copy.
#include "tovra/platform/Rescans.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/linux/NativeSocketTable.h"
#include "platform/linux/ProcFiles.h"
#include "platform/linux/ProcText.h"
#include "platform/linux/ProcessReads.h"
#include "tovra/PortCatalog.h"
#include "tovra/ProcessTree.h"
#include "tovra/platform/ProcessTable.h"
#include "tovra/platform/SocketListing.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra::NativeSources {

namespace {

using namespace ProcessReads;
using Clock = std::chrono::steady_clock;
using InodeIndex = std::unordered_map<std::uint64_t, std::size_t>;

// A descriptor of a process that pointed at a listening socket.
struct Held {
    int descriptor = 0;
    std::uint64_t inode = 0;
};

// What a scan learned of one process.
struct Known {
    std::uint64_t startTicks = 0;
    std::optional<std::int64_t> descriptorCount;
    // Its descriptors were read to the end, so `listeners` is every listening socket it held.
    bool walked = false;
    std::vector<Held> listeners;
};

using KnownProcesses = std::unordered_map<std::int32_t, Known>;

// One process as this scan read it.
struct Seen {
    std::int32_t pid = 0;
    std::optional<ProcText::Stat> stat;  // none while its stat read is held
    Known known;
    bool walkedNow = false;
    std::optional<std::uint32_t> uid;
    // An owner's row of the process table, its uptime left for the table to give; read here, through the
    // same directory, as it is read for every table.
    std::optional<ProcessEntry> row;
};

std::optional<std::int64_t> descriptorCount(int directory, const char* path) {
    // The kernel gives a process's descriptor directory the number of open descriptors as its size.
    struct stat folder {};
    if (::fstatat(directory, path, &folder, 0) != 0) return std::nullopt;
    return static_cast<std::int64_t>(folder.st_size);
}

// Kernels before 6.2 give every descriptor directory the size 0: without the count, a rescan could not see a
// descriptor sent to a process, so every rescan there walks everything.
bool kernelCountsDescriptors() {
    static const bool counts = [] {
        // This process holds at least the directory it asks about.
        const Fd self = ProcFiles::openDirectory(AT_FDCWD, "/proc/self");
        const auto count = self ? descriptorCount(self.get(), "fd") : std::nullopt;
        return count && *count > 0;
    }();
    return counts;
}

// Whether every remembered descriptor still points at the same socket.
bool stillHolds(int process, const std::vector<Held>& listeners, Shortage& shortage) {
    for (const auto& held : listeners) {
        std::array<char, 24> name{};
        std::snprintf(name.data(), name.size(), "fd/%d", held.descriptor);
        if (socketInode(process, name.data(), shortage) != held.inode) return false;
    }
    return true;
}

bool ownsListener(const Known& known, const InodeIndex& listeners) {
    return std::any_of(known.listeners.begin(), known.listeners.end(),
                       [&](const Held& held) { return listeners.contains(held.inode); });
}

// What a walk's threads read, owned by the walk: a thread the kernel holds up may outlive the call.
struct DescriptorWalk {
    Fd proc;
    std::vector<std::int32_t> pids;
    InodeIndex listeners;
    std::shared_ptr<const KnownProcesses> previous;
    bool everything = false;
    std::shared_ptr<Shortage> shortage;
};

std::optional<Seen> readSeen(const DescriptorWalk& walk, std::int32_t pid, ProcFiles::Reading<Seen>& reading) {
    auto& shortage = *walk.shortage;
    reading.claim(pid);
    Seen seen;
    seen.pid = pid;
    // Most processes are the same as at the last scan, with as many descriptors, and hold no listener: two reads
    // by path tell. Should the pid pass to a new process between them, the next scan sees a new start.
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "%d/stat", pid);
    if (reading.begin(ProcFiles::Read::stat)) {
        seen.stat = noting(shortage, readStat(walk.proc.get(), path.data()));
        if (!seen.stat) return std::nullopt;  // it has ended
        seen.known.startTicks = seen.stat->startTicks;
    }
    reading.keep(seen);
    // Counted before the descriptors are read: one opened meanwhile shows as a change at the next scan.
    std::snprintf(path.data(), path.size(), "%d/fd", pid);
    seen.known.descriptorCount = descriptorCount(walk.proc.get(), path.data());
    if (!reading.begin(ProcFiles::Read::descriptors)) return seen;

    const Known* before = nullptr;
    if (!walk.everything && walk.previous && seen.stat) {
        const auto found = walk.previous->find(pid);
        if (found != walk.previous->end()) before = &found->second;
    }
    const bool unchanged = before && before->walked && before->startTicks == seen.known.startTicks &&
                           seen.known.descriptorCount && before->descriptorCount == seen.known.descriptorCount;
    if (unchanged && before->listeners.empty()) {
        seen.known.walked = true;
        return seen;
    }
    // Everything else is read through one directory, which stays bound to the process it was opened for.
    auto process = noting(shortage, openProcess(walk.proc.get(), pid));
    if (!process) return std::nullopt;
    if (unchanged && stillHolds(process->get(), before->listeners, shortage)) {
        seen.known.walked = true;
        seen.known.listeners = before->listeners;
    } else {
        Fd descriptors = noting(shortage, ProcFiles::openDirectory(process->get(), "fd"));
        if (!descriptors) return seen;  // another user's process, or one that has just ended
        seen.walkedNow = true;
        ProcFiles::forEachEntry(descriptors.get(), [&](const char* name, std::size_t length) {
            const auto inode = socketInode(descriptors.get(), name, shortage);
            if (!inode || !walk.listeners.contains(*inode)) return;
            int number = 0;
            if (std::from_chars(name, name + length, number).ec != std::errc{}) return;
            seen.known.listeners.push_back({number, *inode});
        });
        seen.known.walked = true;
    }
    if (!ownsListener(seen.known, walk.listeners)) return seen;

    // Read after the descriptors, through the same directory: if the process has gone, so has its claim.
    reading.keep(seen);
    if (!reading.begin(ProcFiles::Read::status)) return seen;
    seen.uid = noting(shortage, readEffectiveUserID(process->get()));
    if (!seen.uid) return std::nullopt;
    if (!seen.stat) return seen;
    auto& row = seen.row.emplace(entryOf(pid, *seen.stat, *seen.uid));
    // The command line waits for the process's memory lock: should that be held, the row has none.
    reading.keep(seen);
    if (!reading.begin(ProcFiles::Read::commandLine)) return seen;
    row.commandLine = psCommandLine(process->get(), *seen.stat, shortage);
    return seen;
}

ProcFiles::Gathered<Seen> walkAll(const std::shared_ptr<const DescriptorWalk>& walk) {
    // Most items of a rescan are a few quick reads, for which the threads' handing over of items would cost
    // more than the reads: one thread does them, while a full walk's items are long enough to share.
    const std::size_t workers = walk->everything ? ProcFiles::workerCount() : 1;
    return ProcFiles::gather<Seen>(
        walk->pids.size(), workers, ProcFiles::heldAfter, [walk](std::size_t index, ProcFiles::Reading<Seen>& reading) {
            return guarded(*walk->shortage, [&] { return readSeen(*walk, walk->pids[index], reading); });
        });
}

// The row of the table a process's stat line gives; its owner and command line are read only for the rows
// the records are made from.
struct Row {
    std::int32_t pid = 0;
    std::int32_t parentPID = 0;
    std::int32_t groupID = 0;
    std::uint64_t startTicks = 0;
};

}  // namespace

struct Rescans::Memory {
    std::chrono::milliseconds fullWalkEvery;
    mutable std::mutex mutex;                     // guards `last` for lastStep(); a scan's own steps run one at a time
    std::shared_ptr<const KnownProcesses> known;  // none: nothing learned, the next scan walks everything
    std::unordered_set<std::uint64_t> unowned;    // listeners the last full walk found no process of ours holding
    std::optional<Clock::time_point> lastFullWalk;
    Rescans::Step last;
};

namespace {

// One scan's state, shared by its sources.
struct Scan {
    std::shared_ptr<Rescans::Memory> memory;
    std::shared_ptr<Shortage> shortage = std::make_shared<Shortage>();
    bool listed = false;
    std::vector<Row> rows;
    std::vector<std::int32_t> owners;
    std::vector<ProcessEntry> ownerRows;
};

std::vector<ServiceProcess> listening(Scan& scan) {
    auto& memory = *scan.memory;
    auto& shortage = *scan.shortage;
    const auto listeners = NativeSocketTable::listeners(shortage);
    if (listeners.empty()) return {};

    auto walk = std::make_shared<DescriptorWalk>();
    walk->shortage = scan.shortage;
    walk->previous = memory.known;
    walk->listeners.reserve(listeners.size());
    for (std::size_t i = 0; i < listeners.size(); ++i) walk->listeners.emplace(listeners[i].inode, i);
    walk->proc = noting(shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
    if (!walk->proc) return {};
    walk->pids = processIDs(walk->proc.get(), shortage);

    const auto started = Clock::now();
    walk->everything = !kernelCountsDescriptors() || !memory.known || !memory.lastFullWalk ||
                       started - *memory.lastFullWalk >= memory.fullWalkEvery;
    auto found = walkAll(walk);

    std::unordered_set<std::uint64_t> claimed;
    auto claim = [&] {
        claimed.clear();
        for (const auto& seen : found.results) {
            for (const auto& held : seen.known.listeners) claimed.insert(held.inode);
        }
    };
    claim();
    if (!walk->everything) {
        auto unexplained = [&](const std::vector<NativeSocketTable::Listener>& table) {
            std::vector<std::uint64_t> inodes;
            for (const auto& listener : table) {
                if (!claimed.contains(listener.inode) && !memory.unowned.contains(listener.inode)) {
                    inodes.push_back(listener.inode);
                }
            }
            return inodes;
        };
        auto left = unexplained(listeners);
        if (!left.empty()) {
            // A listener whose process ended while the walk read the others is gone from a second dump too.
            const auto again = NativeSocketTable::listeners(shortage);
            std::unordered_set<std::uint64_t> present;
            for (const auto& listener : again) present.insert(listener.inode);
            if (!again.empty()) std::erase_if(left, [&](std::uint64_t inode) { return !present.contains(inode); });
        }
        if (!left.empty()) {
            auto everything = std::make_shared<DescriptorWalk>();
            everything->shortage = scan.shortage;
            everything->listeners = walk->listeners;
            everything->everything = true;
            everything->proc = noting(shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
            if (!everything->proc) return {};
            // Listed again: a process that started since the first listing may hold the socket.
            everything->pids = processIDs(everything->proc.get(), shortage);
            walk = std::move(everything);
            found = walkAll(walk);
            claim();
        }
    }

    Rescans::Step step;
    step.fullWalk = walk->everything;
    step.processes = walk->pids.size();
    if (shortage.error()) {
        memory.known.reset();
    } else {
        auto known = std::make_shared<KnownProcesses>();
        known->reserve(found.results.size());
        for (const auto& seen : found.results) {
            if (seen.stat) known->insert_or_assign(seen.pid, seen.known);
        }
        std::unordered_set<std::uint64_t> unowned;
        for (const auto& listener : listeners) {
            if (claimed.contains(listener.inode)) continue;
            if (walk->everything || memory.unowned.contains(listener.inode)) unowned.insert(listener.inode);
        }
        memory.known = std::move(known);
        memory.unowned = std::move(unowned);
        if (walk->everything) memory.lastFullWalk = started;
    }

    std::vector<Owner> owners;
    scan.rows.reserve(found.results.size());
    for (auto& seen : found.results) {
        if (seen.walkedNow) ++step.descriptorWalks;
        if (seen.stat) {
            scan.rows.push_back({seen.pid, seen.stat->parentPID, seen.stat->groupID, seen.stat->startTicks});
        }
        Owner owner;
        for (const auto& held : seen.known.listeners) {
            if (auto at = walk->listeners.find(held.inode); at != walk->listeners.end()) {
                owner.sockets.push_back(at->second);
            }
        }
        if (owner.sockets.empty()) continue;
        std::sort(owner.sockets.begin(), owner.sockets.end());
        owner.sockets.erase(std::unique(owner.sockets.begin(), owner.sockets.end()), owner.sockets.end());
        owner.pid = seen.pid;
        if (seen.stat) owner.name = ProcText::lsofEscaped(seen.stat->name);
        owner.uid = seen.uid;
        scan.owners.push_back(seen.pid);
        if (seen.row) scan.ownerRows.push_back(std::move(*seen.row));
        owners.push_back(std::move(owner));
    }
    scan.listed = true;
    {
        std::lock_guard lock(memory.mutex);
        memory.last = step;
    }
    return services(owners, listeners, shortage);
}

// The rows of `pids` read whole into `table`; a row that cannot be read leaves the table, as it would be
// missing from a table read whole.
void readRows(ProcessTable& table, std::vector<std::int32_t> pids, const TableClock& clock,
              const std::shared_ptr<Shortage>& shortage) {
    if (pids.empty()) return;
    Fd proc = noting(*shortage, ProcFiles::openDirectory(AT_FDCWD, "/proc"));
    if (!proc) return;
    for (const auto pid : pids) table.erase(pid);
    // Few rows: one thread, as for the walk above.
    auto found = readEntries(std::move(proc), std::move(pids), clock, 1, shortage);
    for (auto& entry : found.results) table.insert_or_assign(entry.pid, std::move(entry));
}

// The table as the records see it: every process with its parent, group and uptime, and whole (owner and
// command line too) for the listening processes, the leaders of their groups and the members of a group a
// runner leads. The ancestors that the records list are known by their pids alone.
ProcessTable processTable(Scan& scan) {
    if (!scan.listed) return NativeSources::processTable(scan.shortage);
    ProcessTable table;
    const auto clock = tableClock();
    if (!clock) return table;
    table.reserve(scan.rows.size());
    for (const auto& row : scan.rows) {
        ProcessEntry entry;
        entry.pid = row.pid;
        entry.parentPID = row.parentPID;
        entry.groupID = row.groupID;
        entry.uptimeSeconds = ProcText::elapsedSeconds(clock->bootNanoseconds, row.startTicks, clock->ticksPerSecond);
        table.insert_or_assign(row.pid, std::move(entry));
    }
    // An owner whose row could not be read whole has none, as in a table read whole.
    std::unordered_map<std::int32_t, ProcessEntry*> ownerRows;
    for (auto& row : scan.ownerRows) ownerRows.emplace(row.pid, &row);
    for (const auto pid : scan.owners) {
        const auto at = table.find(pid);
        if (at == table.end()) continue;
        const auto row = ownerRows.find(pid);
        if (row == ownerRows.end()) {
            table.erase(at);
            continue;
        }
        const auto uptime = at->second.uptimeSeconds;
        at->second = std::move(*row->second);
        at->second.uptimeSeconds = uptime;
    }

    std::unordered_set<std::int32_t> whole(scan.owners.begin(), scan.owners.end());
    std::vector<std::int32_t> wanted;
    auto want = [&](std::int32_t pid) {
        if (table.contains(pid) && whole.insert(pid).second) wanted.push_back(pid);
    };
    for (const auto pid : scan.owners) {
        if (const auto own = table.find(pid); own != table.end() && own->second.groupID != pid) {
            want(own->second.groupID);
        }
    }
    readRows(table, std::move(wanted), *clock, scan.shortage);

    wanted.clear();
    std::unordered_set<std::int32_t> runners;
    for (const auto pid : scan.owners) {
        const auto own = table.find(pid);
        if (own == table.end() || own->second.groupID == pid) continue;
        const auto leader = table.find(own->second.groupID);
        if (leader == table.end() || leader->second.groupID != leader->first) continue;
        if (PortCatalog::isRunner(leader->second.commandLine)) runners.insert(leader->first);
    }
    if (runners.empty()) return table;
    for (const auto& [pid, entry] : table) {
        if (runners.contains(entry.groupID)) want(pid);
    }
    readRows(table, std::move(wanted), *clock, scan.shortage);
    return table;
}

}  // namespace

Rescans::Rescans(std::chrono::milliseconds fullWalkEvery) : memory_(std::make_shared<Memory>()) {
    memory_->fullWalkEvery = fullWalkEvery;
}

Rescans::~Rescans() = default;

Rescans::Step Rescans::lastStep() const {
    std::lock_guard lock(memory_->mutex);
    return memory_->last;
}

ScanSources Rescans::next() {
    auto scan = std::make_shared<Scan>();
    scan->memory = memory_;
    ScanSources sources;
    sources.listening = [scan] {
        return absorbing<std::vector<ServiceProcess>>(*scan->shortage, [&] { return listening(*scan); });
    };
    sources.processTable = [scan] {
        return absorbing<ProcessTable>(*scan->shortage, [&] { return processTable(*scan); });
    };
    sources.workingDirectories = [scan](const std::vector<ServiceProcess>& services) {
        // Few quick reads each, as in the walk above: one thread.
        return absorbing<WorkingDirectories>(
            *scan->shortage, [&] { return ProcessReads::workingDirectories(services, scan->shortage, 1); });
    };
    sources.hiddenListeners = [](const std::vector<ServiceProcess>& services) {
        return NativeSources::hiddenListeners(services);
    };
    sources.heldProcesses = [] { return NativeSources::heldProcesses(); };
    sources.shortage = [scan] { return scan->shortage->error(); };
    return sources;
}

}  // namespace tovra::NativeSources
