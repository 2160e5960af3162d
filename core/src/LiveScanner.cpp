#include "tovra/LiveScanner.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tovra/ProcessServices.h"

namespace tovra {

LiveScanner::LiveScanner(Rescans rescans)
    : LiveScanner([] { return platformSources(); },
                  [](std::int32_t pid) -> std::optional<ProcessIdentity> {
                      auto process = ProcessServices::readProcess(pid);
                      if (!process) return std::nullopt;
                      return process->identity;
                  }) {
    if (rescans == Rescans::everything) return;
    rescans_ = std::make_shared<NativeSources::Rescans>();
    sources_ = [memory = rescans_] { return platformSources(*memory); };
}

std::optional<NativeSources::Rescans::Step> LiveScanner::lastStep() const {
    if (!rescans_) return std::nullopt;
    return rescans_->lastStep();
}

LiveScanner::LiveScanner(SourcesFunction sources, IdentityFunction identity)
    : sources_(std::move(sources)), identity_(std::move(identity)) {}

std::vector<ServiceProcess> LiveScanner::scan(const std::vector<ProvenanceReader::Record>& provenance) {
    return scanAll(provenance).processes;
}

ScanResult LiveScanner::scanAll(const std::vector<ProvenanceReader::Record>& provenance) {
    ProcessHandles::HeldProcesses unused;
    return scanAll(provenance, unused);
}

std::vector<ServiceProcess> LiveScanner::scan(const std::vector<ProvenanceReader::Record>& provenance,
                                              ProcessHandles::HeldProcesses& held) {
    return scanAll(provenance, held).processes;
}

ScanResult LiveScanner::scanAll(const std::vector<ProvenanceReader::Record>& provenance,
                                ProcessHandles::HeldProcesses& held) {
    std::lock_guard lock(mutex_);
    auto result = PortScanner::scanAll(provenance, sources_(), held);
    if (result.failure) return result;
    ScanResult completed;
    completed.hidden = result.hidden;
    completed.held = result.held;
    last_ = keepingHeldFacts(last_, std::move(result), identity_);
    completed.processes = last_;
    return completed;
}

std::vector<ServiceProcess> LiveScanner::keepingHeldFacts(const std::vector<ServiceProcess>& previous,
                                                          ScanResult result, const IdentityFunction& identity) {
    auto services = std::move(result.processes);
    if (result.held.empty() || previous.empty()) return services;
    const std::unordered_set<std::int32_t> held(result.held.begin(), result.held.end());
    std::unordered_map<std::int32_t, const ServiceProcess*> before;
    for (const auto& service : previous) {
        if (held.count(service.pid) != 0 && service.identity) before.emplace(service.pid, &service);
    }
    if (before.empty()) return services;

    std::unordered_set<std::int32_t> listed;
    for (auto& service : services) {
        listed.insert(service.pid);
        const auto found = before.find(service.pid);
        if (found == before.end() || service.identity != found->second->identity) continue;
        const auto& last = *found->second;
        if (service.commandLine.empty()) service.commandLine = last.commandLine;
        if (service.user.empty()) service.user = last.user;
        if (!service.workingDirectory) {
            service.workingDirectory = last.workingDirectory;
            service.projectRoot = last.projectRoot;
        }
    }
    bool added = false;
    for (const auto& [pid, last] : before) {
        if (listed.count(pid) != 0) continue;
        if (identity && identity(pid) == last->identity) {
            services.push_back(*last);
            added = true;
        }
    }
    if (added) PortScanner::sortByLowestPort(services);
    return services;
}

}  // namespace tovra
