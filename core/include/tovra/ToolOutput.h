// Readers of what lsof and ps print for the tool path: text in, records out, no process started, so each
// is tested and fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovra/Records.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra::ToolOutput {

// The listing of `lsof -FpcLn` as records with pid, processName, user and sockets, sorted by lowest port.
std::vector<ServiceProcess> parse(std::string_view listing);

// "address:port" split at its last colon; nothing when there is no colon or the port is not a number.
std::optional<std::pair<std::string, std::int64_t>> splitAddress(std::string_view value);

// ps's elapsed time, [[dd-]hh:]mm:ss, in seconds; nothing when it does not read (or would overflow).
std::optional<std::int64_t> seconds(std::string_view etime);

// `lsof -a -d cwd -Fn -p …` as working directories by pid; the first "n" of a process wins. Each path is the
// name with lsof's escapes read back; whether the folder is gone takes a look at the disk (ToolSources).
WorkingDirectories parseWorkingDirectories(std::string_view text);

// A name as lsof prints it, back to its bytes. lsof writes the control characters without a backslash
// escape as "^" and a letter, which a name may also hold as it stands: those are read as they stand.
std::string lsofUnescaped(std::string_view text);

// Reads a decimal integer with an optional leading sign, the whole text or nothing.
std::optional<std::int64_t> decimal(std::string_view text, std::int64_t min, std::int64_t max);

}  // namespace tovra::ToolOutput
