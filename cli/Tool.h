// The entry of `tovra-port`: checks the arguments, then prints the usage, the version or one scan as JSON.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ScanReport.h"
#include "tovra/PortScanner.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/Records.h"

namespace tovra::Tool {

enum ExitStatus : int {
    success = 0,
    usageError = 64,      // EX_USAGE
    encodingFailed = 70,  // EX_SOFTWARE
    scanFailed = 71,      // EX_OSERR: the machine ran out of descriptors or memory, so no full answer
    outputFailed = 74,    // EX_IOERR: the result could not be written
};

// Six lines, no line feed at the end.
const std::string& usage();
// Exactly the accepted arguments; anything else, compared whole and case-sensitively, is refused.
const std::set<std::string, std::less<>>& known();

// What one run writes: each stream receives its text in one piece, or nothing when it is empty.
struct Output {
    std::string standardOutput;
    std::string standardError;
};

// What the report path asks of the machine; the defaults are the real ones.
struct Environment {
    std::string version;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::vector<ProvenanceReader::Record>()> readProvenance;
    std::function<ScanResult(const std::vector<ProvenanceReader::Record>&)> scan;
};
Environment realEnvironment(std::string version);

// One run over the arguments (without the program path). Returns the exit status; fills `output`.
int run(const std::vector<std::string>& arguments, const Environment& environment, Output& output);
// The same with the real machine and the resolved version.
int run(const std::vector<std::string>& arguments, Output& output);

// Turns an encoded report into the output and exit status of the report path.
int finishReport(const ScanReport::Encoded& encoded, Output& output);

// Writes all of `bytes` to `fd` in one write loop (partial writes and interrupts continue it). Returns the
// errno of the failure, or 0.
int writeAll(int fd, std::string_view bytes);

}  // namespace tovra::Tool
