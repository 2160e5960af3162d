#include "tovra/PortScanner.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "tovra/Forwarders.h"
#include "tovra/ProcessTree.h"
#include "tovra/ProjectLocator.h"
#include "tovra/ServiceUnits.h"
#include "tovra/platform/ControlGroups.h"

namespace tovra::PortScanner {

void sortByLowestPort(std::vector<ServiceProcess>& services) {
    auto lowest = [](const ServiceProcess& s) { return s.sockets.empty() ? std::int64_t{0} : s.sockets.front().port; };
    std::sort(services.begin(), services.end(), [&](const ServiceProcess& a, const ServiceProcess& b) {
        const auto pa = lowest(a);
        const auto pb = lowest(b);
        return pa != pb ? pa < pb : a.pid < b.pid;
    });
}

namespace {

// The identity of `pid`; with `held`, read through a handle opened first and kept when the process was still
// the pinned one after the read (a pid reused meanwhile would have shown the newcomer's identity).
std::optional<ProcessIdentity> pinnedIdentity(std::int32_t pid, const ProcessServices::Moment& scanStarted,
                                              ProcessHandles::HeldProcesses* held) {
    if (!held) return ProcessServices::identity(pid, scanStarted);
    auto handle = ProcessHandles::Handle::open(pid);
    auto identity = ProcessServices::identity(pid, scanStarted);
    if (identity && handle.isAlive()) held->hold(*identity, std::move(handle));
    return identity;
}

}  // namespace

void applyIdentities(std::vector<ServiceProcess>& services, const ProcessServices::Moment& scanStarted,
                     ProcessHandles::HeldProcesses* held) {
    for (auto& service : services) service.identity = pinnedIdentity(service.pid, scanStarted, held);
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
                      const ProcessServices::Moment& scanStarted, ProcessHandles::HeldProcesses* held) {
    for (auto& service : services) {
        if (!service.identity) continue;
        auto group = ProcessTree::supervisedGroup(service.pid, table);
        if (group) group->leaderIdentity = pinnedIdentity(group->leader.pid, scanStarted, held);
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

void applyContainers(std::vector<ServiceProcess>& services, const ContainerEngine::Lookup& lookup) {
    for (auto& service : services) {
        if (!Forwarders::isEngineProxy(service.processName)) continue;
        // The proxy runs wherever the engine does; the folder that matters is the compose project's.
        service.projectRoot.reset();
        if (auto index = ContainerEngine::containerOf(service, lookup.containers)) {
            const auto& container = lookup.containers[*index].container;
            service.container = container;
            service.projectRoot = container.composeWorkingDirectory;
        } else {
            service.containerUnknownReason = lookup.unavailable.value_or("No running container publishes this port");
        }
    }
}

namespace {

std::vector<ServiceProcess> scanHolding(const std::vector<ProvenanceReader::Record>& provenance,
                                        const ScanSources& sources, ProcessHandles::HeldProcesses* held) {
    const auto scanStarted = ProcessServices::now();
    auto services = sources.listening();
    if (services.empty()) return services;

    applyIdentities(services, scanStarted, held);
    const auto table = sources.processTable();
    applyProcessInfo(table, services);
    applySupervisors(table, services, scanStarted, held);
    applyWorkingDirectories(services, sources.workingDirectories(services), ProcessServices::homeFolder());
    if (sources.containers) {
        std::set<std::int64_t> proxiedPorts;
        for (const auto& service : services) {
            if (!Forwarders::isEngineProxy(service.processName)) continue;
            for (const auto& socket : service.sockets) proxiedPorts.insert(socket.port);
        }
        if (!proxiedPorts.empty()) applyContainers(services, sources.containers(proxiedPorts));
    }
    applyServiceUnits(services, ProcessServices::controlGroups);
    ProvenanceReader::annotate(services, provenance);
    return services;
}

}  // namespace

std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources) {
    return scanHolding(provenance, sources, nullptr);
}

std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources,
                                 ProcessHandles::HeldProcesses& held) {
    return scanHolding(provenance, sources, &held);
}

ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance) {
    return scanAll(provenance, platformSources());
}

namespace {

// What the sources add to a scan's processes; a scan whose sources ran short is a failed scan, whole.
ScanResult completed(std::vector<ServiceProcess> processes, const ScanSources& sources) {
    ScanResult result;
    result.processes = std::move(processes);
    if (sources.hiddenListeners) result.hidden = sources.hiddenListeners(result.processes);
    if (sources.heldProcesses) result.held = sources.heldProcesses();
    if (const auto error = sources.shortage ? sources.shortage() : std::nullopt) {
        result = ScanResult{};
        result.failure = ScanFailure{*error};
    }
    return result;
}

}  // namespace

ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources) {
    return completed(scan(provenance, sources), sources);
}

ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources,
                   ProcessHandles::HeldProcesses& held) {
    return completed(scan(provenance, sources, held), sources);
}

}  // namespace tovra::PortScanner
