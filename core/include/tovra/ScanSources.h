// The three questions a scan asks the machine, each behind a seam of its own. The tool path answers them by
// running lsof and ps on any system; the native path asks the system itself through the headers in
// tovra/platform/. Both give the same records.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovra/ContainerEngine.h"
#include "tovra/Records.h"
#include "tovra/Shell.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra {

struct ScanSources {
    // Processes holding listening TCP sockets: pid, processName, user and sockets filled, sorted by lowest port.
    std::function<std::vector<ServiceProcess>()> listening;
    // Every process of the machine, by pid.
    std::function<ProcessTable()> processTable;
    // The working directory of each of the given processes that reports one.
    std::function<WorkingDirectories(const std::vector<ServiceProcess>&)> workingDirectories;
    // The container engines' running containers, asked only when an engine's port proxy listens on one of
    // `ports`. Left empty, a scan does not ask.
    std::function<ContainerEngine::Lookup(const std::set<std::int64_t>& ports)> containers;
    // Listening sockets of owners the listing could not look at, leaving out those the listed processes hold.
    // Unset where a source cannot tell (the tools see only what the user may look at).
    std::function<std::vector<HiddenListener>(const std::vector<ServiceProcess>&)> hiddenListeners;
    // Processes a read of which is held in the kernel now, ascending. Unset where a source cannot tell.
    std::function<std::vector<std::int32_t>()> heldProcesses;
    // The error (EMFILE, ENFILE or ENOMEM) that kept these sources from asking the machine everything they
    // needed since they were made, if any: their answers are then incomplete. Unset where a source cannot tell.
    std::function<std::optional<int>()> shortage;
};

namespace ToolSources {

inline constexpr double timeoutSeconds = 6.0;

// The first existing of the usual locations, never a PATH search.
std::string lsofPath();
std::string psPath();

// The records' pids in decimal, comma-separated, in list order: the -p argument of the working directories.
std::string pidList(const std::vector<ServiceProcess>& services);

std::vector<std::string> listingArguments();
std::vector<std::string> processTableArguments();
std::vector<std::string> workingDirectoryArguments(const std::string& pidList);

// lsof and ps through `run`; Shell::run unless a test gives its own.
ScanSources make(Runner run = Shell::run);

}  // namespace ToolSources

namespace NativeSources {
// This system's own answers (tovra/platform/SocketListing.h, ProcessTable.h, WorkingDirectories.h).
ScanSources make();
class Rescans;  // tovra/platform/Rescans.h
}  // namespace NativeSources

// The sources a scan uses by default: the system's own. The tools stay a tested path for systems whose
// native answers run through them, never a fallback the build chooses silently.
ScanSources platformSources();
// The same for the next of a series of rescans, which read again only what can have changed.
ScanSources platformSources(NativeSources::Rescans& rescans);

}  // namespace tovra
