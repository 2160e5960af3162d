// The reads of one process that the scan's walks share: its /proc directory, its stat line and owner, the
// row of the process table it gives, and the records of the processes found holding listeners.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/NativeSocketTable.h"
#include "platform/linux/ProcFiles.h"
#include "platform/linux/ProcText.h"
#include "tovra/Records.h"
#include "tovra/ScanShortage.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra::ProcessReads {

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

// Room for /proc/<pid>/stat: 52 numbers and a name of at most 64 bytes.
inline constexpr std::size_t statLimit = 4096;
// The "Uid:" line comes within the first few hundred bytes of /proc/<pid>/status.
inline constexpr std::size_t statusLimit = 4096;

// Every process id of /proc; none at all means /proc could not be listed (it always holds this process).
std::vector<std::int32_t> processIDs(int proc, Shortage& shortage);

// The /proc directory of `pid`, below an open /proc.
std::optional<Fd> openProcess(int proc, std::int32_t pid);
// The stat line of a process's directory, or of "<pid>/stat" below /proc.
std::optional<ProcText::Stat> readStat(int directory, const char* path = "stat");
std::optional<std::uint32_t> readEffectiveUserID(int process);
// The socket a descriptor link below `directory` ("fd/3", or "3" below a descriptor directory) points at;
// nothing for any other link. A failed read is noted in `shortage`.
std::optional<std::uint64_t> socketInode(int directory, const char* name, Shortage& shortage);

// The login name of a user id; empty when the password database has no entry, as lsof prints none.
std::string loginName(std::uint32_t uid, Shortage& shortage);

// One moment for a whole table, as ps takes one: the boot clock then, and the kernel's tick.
struct TableClock {
    std::int64_t bootNanoseconds = 0;
    long ticksPerSecond = 0;
};
std::optional<TableClock> tableClock();

// A row of the process table from what was read of the process, without its uptime and command line.
ProcessEntry entryOf(std::int32_t pid, const ProcText::Stat& stat, std::uint32_t uid);
// The command line of a process as ps prints it; empty when the process has ended meanwhile.
std::string psCommandLine(int process, const ProcText::Stat& stat, Shortage& shortage);

// The rows of the process table of `pids`, as ps prints them, read below the open /proc `proc` on up to
// `workers` threads; a row that cannot be read is left out.
ProcFiles::Gathered<ProcessEntry> readEntries(Fd proc, std::vector<std::int32_t> pids, const TableClock& clock,
                                              std::size_t workers, const std::shared_ptr<Shortage>& shortage);

// A process that holds at least one listening socket.
struct Owner {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::uint32_t> uid;
    std::vector<std::size_t> sockets;  // indices into the listener table
};

// The records of `owners`, their sockets taken from `listeners`, sorted by lowest port.
std::vector<ServiceProcess> services(std::vector<Owner>& owners,
                                     const std::vector<NativeSocketTable::Listener>& listeners, Shortage& shortage);

// The working directories of `services` (each pid once), read on up to `workers` threads.
WorkingDirectories workingDirectories(const std::vector<ServiceProcess>& services,
                                      const std::shared_ptr<Shortage>& shortage, std::size_t workers);

}  // namespace tovra::ProcessReads
