// What the product knows about the programs that listen on a developer's machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tovra/Records.h"

namespace tovra {

enum class TerminationSafety { safe, caution, risky, unknown };

// The plain word scripts read in the report: "safe", "caution", "risky", "unknown".
std::string_view reportWord(TerminationSafety safety);

namespace PortCatalog {

struct Match {
    std::string label;
    TerminationSafety safety = TerminationSafety::unknown;

    bool operator==(const Match&) const = default;
};

const std::unordered_map<std::int64_t, Match>& knownPorts();
const std::vector<std::pair<std::string, Match>>& commandHints();
const std::unordered_map<std::string, Match>& processMatches();
const std::unordered_set<std::string>& systemProcesses();
const std::unordered_set<std::string>& protectedProcesses();
const std::unordered_set<std::string>& runners();
const std::unordered_set<std::string>& scriptInterpreters();
const std::unordered_set<std::int64_t>& nonHTTPPorts();

std::optional<Match> match(const ServiceProcess& service);
std::string label(const ServiceProcess& service);
bool isDevelopment(const ServiceProcess& service);
TerminationSafety safety(const ServiceProcess& service);

// The program a command-line token names, lower-cased: "/x/npm-cli.js" gives "npm".
std::string programName(std::string_view token);
bool isRunner(std::string_view commandLine);

}  // namespace PortCatalog
}  // namespace tovra

template <>
struct std::hash<tovra::PortCatalog::Match> {
    std::size_t operator()(const tovra::PortCatalog::Match& m) const noexcept;
};
