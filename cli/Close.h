// The entry of `tovra-close`: closes what listens on the given ports through the core's identity-checked
// control, waits until each port is free by scanning again, and says what still holds it and why.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tovra/ContainerEngine.h"
#include "tovra/ProcessHandles.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/Records.h"

namespace tovra::Close {

enum ExitStatus : int {
    allFree = 0,
    stillHeld = 1,         // a listed port is still held when the wait ends
    nothingListening = 2,  // nothing listened on a listed port (0 with --no-fail)
    usageError = 64,       // EX_USAGE
    scanFailed = 71,       // EX_OSERR: a scan ran out of descriptors or memory, so nothing was known for sure
    outputFailed = 74,     // EX_IOERR: the result could not be written
    refusedBySystem = 77,  // EX_NOPERM: the kernel refused a signal
};

const std::string& usage();

struct Options {
    std::vector<std::int64_t> ports;  // in the given order, each once
    bool dryRun = false;
    bool force = false;
    bool group = false;
    bool yes = false;
    bool json = false;
    bool quiet = false;
    bool noFail = false;
    std::chrono::milliseconds timeout{5000};
};
struct ShowUsage {};
struct ShowVersion {};
struct UsageError {
    std::string message;
};
using Request = std::variant<Options, ShowUsage, ShowVersion, UsageError>;

// The arguments without the program path. Options may come anywhere; "--" ends them.
Request parse(const std::vector<std::string>& arguments);
// "3000" or ":3000", 1 to 65535, decimal digits without a leading zero.
std::optional<std::int64_t> port(std::string_view text);

// One scan, with a handle on each listed process, and the listeners of users this one may not look into.
struct Scan {
    std::vector<ServiceProcess> services;
    std::vector<HiddenListener> hidden;
    ProcessHandles::HeldProcesses held;
    std::optional<int> failure;  // the errno of a scan that ran short of descriptors or memory
};

// What a run asks of the machine and the person at it; the defaults are the real ones.
struct Environment {
    std::string version;
    std::function<Scan()> scan;
    // The ports something listens on, whoever holds them: enough to tell whether a port is free. Nothing when
    // the scan failed, so that a failed scan never reads as a free port.
    std::function<std::optional<std::set<std::int64_t>>()> heldPorts;
    // Standard input and standard error are a terminal: a "take care" process may be asked about.
    std::function<bool()> canAsk;
    // Shows `question` and reads one answer line; true only for "y" or "yes".
    std::function<bool(const std::string& question)> ask;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::string home;
    // Stops a container through its engine; kills it when `force`.
    std::function<ContainerEngine::StopOutcome(const Container&, bool force)> stopContainer;
};
Environment realEnvironment(std::string version);

struct Output {
    std::string standardOutput;
    std::string standardError;
};

int run(const std::vector<std::string>& arguments, const Environment& environment, Output& output);
int run(const std::vector<std::string>& arguments, Output& output);

// Outside text made safe to print on a terminal: control, direction and zero-width characters written as
// visible escapes, invalid UTF-8 repaired.
std::string terminalSafe(std::string_view text);

}  // namespace tovra::Close
