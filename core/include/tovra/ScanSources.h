// The three questions a scan asks the machine, each behind a seam of its own. The tool path answers them by
// running lsof and ps; the native path (Linux) reads the kernel directly. Both give the same records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovra/Records.h"
#include "tovra/Shell.h"

namespace tovra {

using WorkingDirectories = std::unordered_map<std::int32_t, std::string>;

struct ScanSources {
    // Processes holding listening TCP sockets: pid, processName, user and sockets filled, sorted by lowest port.
    std::function<std::vector<ServiceProcess>()> listening;
    // Every process of the machine, by pid.
    std::function<ProcessTable()> processTable;
    // The working directory of each of the given processes that reports one.
    std::function<WorkingDirectories(const std::vector<ServiceProcess>&)> workingDirectories;
    // The error (EMFILE, ENFILE or ENOMEM) that kept these sources from asking the machine everything they
    // needed since they were made, if any: their answers are then incomplete. Unset where a source cannot tell.
    std::function<std::optional<int>()> shortage;
};

namespace ToolSources {

inline constexpr double timeoutSeconds = 6.0;

// The first existing of the usual locations, never a PATH search.
std::string lsofPath();
std::string psPath();

std::vector<std::string> listingArguments();
std::vector<std::string> processTableArguments();
std::vector<std::string> workingDirectoryArguments(const std::string& pidList);

// lsof and ps through `run`; Shell::run unless a test gives its own.
ScanSources make(Runner run = Shell::run);

}  // namespace ToolSources

namespace NativeSources {
// True where the build has a native source for this system.
bool available();
ScanSources make();
}  // namespace NativeSources

// The sources a scan uses by default: native where available, else the tools.
ScanSources platformSources();

}  // namespace tovra
