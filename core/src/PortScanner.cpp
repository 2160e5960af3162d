#include "tovra/PortScanner.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_map>

#include "tovra/ProcessTree.h"
#include "tovra/ProjectLocator.h"
#include "tovra/ServiceUnits.h"
#include "tovra/platform/ControlGroups.h"

namespace tovra::PortScanner {
namespace {

// Calls `visit` with every non-empty line of `text`, split at line feeds.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) visit(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::int32_t> processID(std::string_view text) {
    auto value = decimal(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

}  // namespace

std::optional<std::int64_t> decimal(std::string_view text, std::int64_t min, std::int64_t max) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the sign so the most negative value reads without overflow.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::pair<std::string, std::int64_t>> splitAddress(std::string_view value) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = decimal(value.substr(colon + 1), std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
    if (!port) return std::nullopt;
    return std::pair{std::string(value.substr(0, colon)), *port};
}

void sortByLowestPort(std::vector<ServiceProcess>& services) {
    auto lowest = [](const ServiceProcess& s) { return s.sockets.empty() ? std::int64_t{0} : s.sockets.front().port; };
    std::sort(services.begin(), services.end(), [&](const ServiceProcess& a, const ServiceProcess& b) {
        const auto pa = lowest(a);
        const auto pb = lowest(b);
        return pa != pb ? pa < pb : a.pid < b.pid;
    });
}

std::vector<ServiceProcess> parse(std::string_view listing) {
    std::unordered_map<std::int32_t, ServiceProcess> records;
    std::unordered_map<std::int32_t, std::map<std::int64_t, std::set<std::string>>> ports;
    std::optional<std::int32_t> current;

    forEachLine(listing, [&](std::string_view line) {
        const char tag = line.front();
        const auto value = line.substr(1);
        switch (tag) {
            case 'p':
                current = processID(value);
                if (current && !records.contains(*current)) records.emplace(*current, ServiceProcess{.pid = *current});
                break;
            case 'c':
                if (current) records[*current].processName = std::string(value);
                break;
            case 'L':
                if (current) records[*current].user = std::string(value);
                break;
            case 'n':
                if (!current) break;
                if (auto address = splitAddress(value)) ports[*current][address->second].insert(address->first);
                break;
            default:
                break;
        }
    });

    std::vector<ServiceProcess> result;
    result.reserve(ports.size());
    for (auto& [pid, byPort] : ports) {
        ServiceProcess record = std::move(records[pid]);
        record.sockets.clear();
        for (auto& [port, addresses] : byPort) record.sockets.push_back({port, std::move(addresses), std::nullopt});
        result.push_back(std::move(record));
    }
    sortByLowestPort(result);
    return result;
}

std::optional<std::int64_t> seconds(std::string_view etime) {
    std::int64_t days = 0;
    std::string_view rest = etime;
    if (const auto dash = etime.find('-'); dash != std::string_view::npos) {
        days = decimal(etime.substr(0, dash), std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max())
                   .value_or(0);
        rest = etime.substr(dash + 1);
    }
    std::int64_t total = 0;
    bool anyPiece = false;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(':', start);
        if (end == std::string_view::npos) end = rest.size();
        const auto piece = rest.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        anyPiece = true;
        auto value = decimal(piece, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        if (!value) return std::nullopt;
        if (__builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, *value, &total)) {
            return std::nullopt;
        }
    }
    if (!anyPiece) return std::nullopt;
    std::int64_t result = 0;
    if (__builtin_mul_overflow(days, 86400, &result) || __builtin_add_overflow(result, total, &result)) {
        return std::nullopt;
    }
    return result;
}

WorkingDirectories parseWorkingDirectories(std::string_view text) {
    WorkingDirectories directories;
    std::optional<std::int32_t> current;
    forEachLine(text, [&](std::string_view line) {
        if (line.front() == 'p') {
            current = processID(line.substr(1));
        } else if (line.front() == 'n' && current && line.size() > 1) {
            // An empty name is lsof having none to give, not a folder; a later name may still come.
            const auto name = line.substr(1);
            directories.try_emplace(*current, WorkingDirectory{std::string(name), lsofUnescaped(name)});
        }
    });
    return directories;
}

std::string lsofUnescaped(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    const auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes += text[at];
            continue;
        }
        const char next = text[at + 1];
        static constexpr std::string_view letters = "btnfr\\";
        static constexpr std::string_view controls = "\b\t\n\f\r\\";
        if (const auto letter = letters.find(next); letter != std::string_view::npos) {
            bytes += controls[letter];
            ++at;
        } else if (next == 'x' && at + 3 < text.size() && hexDigit(text[at + 2]) >= 0 && hexDigit(text[at + 3]) >= 0) {
            bytes += static_cast<char>(hexDigit(text[at + 2]) * 16 + hexDigit(text[at + 3]));
            at += 3;
        } else {
            bytes += text[at];
        }
    }
    return bytes;
}

std::string pidList(const std::vector<ServiceProcess>& services) {
    std::string list;
    for (const auto& service : services) {
        if (!list.empty()) list += ',';
        list += std::to_string(service.pid);
    }
    return list;
}

void applyIdentities(std::vector<ServiceProcess>& services, const ProcessServices::Moment& scanStarted) {
    for (auto& service : services) service.identity = ProcessServices::identity(service.pid, scanStarted);
}

void applyProcessInfo(const ProcessTable& table, std::vector<ServiceProcess>& services) {
    for (auto& service : services) {
        auto entry = table.find(service.pid);
        if (entry == table.end()) continue;
        service.uptimeSeconds = entry->second.uptimeSeconds;
        service.commandLine = entry->second.commandLine;
        service.ancestorPIDs = ProcessTree::ancestors(service.pid, table);
    }
}

void applySupervisors(const ProcessTable& table, std::vector<ServiceProcess>& services,
                      const ProcessServices::Moment& scanStarted) {
    for (auto& service : services) {
        if (!service.identity) continue;
        auto group = ProcessTree::supervisedGroup(service.pid, table);
        if (group) group->leaderIdentity = ProcessServices::identity(group->leader.pid, scanStarted);
        service.supervisor = std::move(group);
    }
}

void applyWorkingDirectories(std::vector<ServiceProcess>& services, const WorkingDirectories& directories,
                             const std::string& home) {
    // The kernel reports working directories as real paths. A home given through a symbolic link, or written
    // with "." or a doubled "/", is the same folder in other words: only its real path compares with theirs.
    const std::string realHome =
        ProcessServices::realPath(home).value_or(std::filesystem::path(home).lexically_normal().string());
    std::map<std::pair<std::string, bool>, std::optional<std::string>> roots;
    for (auto& service : services) {
        auto found = directories.find(service.pid);
        if (found == directories.end()) continue;
        const WorkingDirectory& directory = found->second;
        service.workingDirectory = directory.text;
        const auto key = std::pair(directory.path, directory.deleted);
        auto cached = roots.find(key);
        if (cached == roots.end()) {
            const auto folder = directory.deleted ? ProjectLocator::Folder::deleted : ProjectLocator::Folder::present;
            auto root = ProjectLocator::projectRoot(directory.path, realHome, ProcessServices::fileExists, folder);
            // The root is the working directory or a folder above it: shown the way the directory is shown.
            if (root) root = ProjectLocator::leadingComponents(directory.text, ProjectLocator::componentCount(*root));
            cached = roots.emplace(key, std::move(root)).first;
        }
        service.projectRoot = cached->second;
    }
}

void applyServiceUnits(std::vector<ServiceProcess>& services,
                       const std::function<std::optional<std::string>(std::int32_t)>& controlGroups) {
    for (auto& service : services) {
        if (!service.identity) continue;
        const auto text = controlGroups(service.pid);
        if (!text) continue;
        // Read first, then make sure the pid still names the scanned process: otherwise the groups may be a
        // newcomer's.
        const auto kernel = ProcessServices::readProcess(service.pid);
        if (!kernel || kernel->identity != *service.identity) continue;
        service.unit = ServiceUnits::fromControlGroups(*text);
    }
}

std::vector<HiddenListener> hiddenListeners(const std::vector<HiddenListener>& candidates,
                                            const std::vector<ServiceProcess>& services) {
    std::set<std::pair<std::int64_t, std::string>> held;
    for (const auto& service : services) {
        for (const auto& socket : service.sockets) {
            for (const auto& address : socket.addresses) held.emplace(socket.port, address);
        }
    }
    std::map<std::pair<std::int64_t, std::uint32_t>, HiddenListener> merged;
    for (const auto& candidate : candidates) {
        for (const auto& address : candidate.addresses) {
            if (held.contains({candidate.port, address})) continue;
            auto [entry, added] = merged.try_emplace({candidate.port, candidate.userID}, candidate);
            if (added) entry->second.addresses.clear();
            entry->second.addresses.insert(address);
        }
    }
    std::vector<HiddenListener> hidden;
    hidden.reserve(merged.size());
    for (auto& [key, listener] : merged) hidden.push_back(std::move(listener));
    return hidden;
}

std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance) {
    return scan(provenance, platformSources());
}

std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources) {
    const auto scanStarted = ProcessServices::now();
    auto services = sources.listening();
    if (services.empty()) return services;

    applyIdentities(services, scanStarted);
    const auto table = sources.processTable();
    applyProcessInfo(table, services);
    applySupervisors(table, services, scanStarted);
    applyWorkingDirectories(services, sources.workingDirectories(services), ProcessServices::homeFolder());
    applyServiceUnits(services, ProcessServices::controlGroups);
    ProvenanceReader::annotate(services, provenance);
    return services;
}

ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance) {
    return scanAll(provenance, platformSources());
}

ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources) {
    ScanResult result;
    result.processes = scan(provenance, sources);
    if (sources.hiddenListeners) result.hidden = sources.hiddenListeners(result.processes);
    if (const auto error = sources.shortage ? sources.shortage() : std::nullopt) {
        result.processes.clear();
        result.hidden.clear();
        result.failure = ScanFailure{*error};
    }
    return result;
}

}  // namespace tovra::PortScanner
