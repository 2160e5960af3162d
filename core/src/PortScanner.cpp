#include "tovra/PortScanner.h"

#include <algorithm>
#include <unordered_map>

#include "tovra/ProcessTree.h"
#include "tovra/ProjectLocator.h"

namespace tovra::PortScanner {

void sortByLowestPort(std::vector<ServiceProcess>& services) {
    auto lowest = [](const ServiceProcess& s) { return s.sockets.empty() ? std::int64_t{0} : s.sockets.front().port; };
    std::sort(services.begin(), services.end(), [&](const ServiceProcess& a, const ServiceProcess& b) {
        const auto pa = lowest(a);
        const auto pb = lowest(b);
        return pa != pb ? pa < pb : a.pid < b.pid;
    });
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
    std::unordered_map<std::string, std::optional<std::string>> roots;
    for (auto& service : services) {
        auto directory = directories.find(service.pid);
        if (directory == directories.end()) continue;
        service.workingDirectory = directory->second;
        auto cached = roots.find(directory->second);
        if (cached == roots.end()) {
            cached = roots
                         .emplace(directory->second,
                                  ProjectLocator::projectRoot(directory->second, home, ProcessServices::fileExists))
                         .first;
        }
        service.projectRoot = cached->second;
    }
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
    ProvenanceReader::annotate(services, provenance);
    return services;
}

}  // namespace tovra::PortScanner
