#include "CatalogFacts.h"

#include <atomic>

namespace tovra {
namespace {

// Revisions are unique across every CatalogFacts of the program, so two of them never name different records
// with the same number.
std::uint64_t nextRevision() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

void stripAge(ServiceProcess& service) {
    service.uptimeSeconds.reset();
    if (service.supervisor) {
        service.supervisor->leader.uptimeSeconds.reset();
        for (SupervisedGroup::Member& member : service.supervisor->members) member.process.uptimeSeconds.reset();
    }
}

ServiceProcess withoutAge(ServiceProcess service) {
    stripAge(service);
    return service;
}

CatalogFacts::Facts CatalogFacts::asked(const ServiceProcess& service) {
    return {PortCatalog::safety(service), PortCatalog::isDevelopment(service)};
}

std::size_t CatalogFacts::update(const std::vector<ServiceProcess>& services) {
    std::size_t asks = 0;
    ++generation_;
    repeated_.clear();
    for (const ServiceProcess& service : services) {
        auto [at, added] = entries_.try_emplace(service.pid);
        Entry& entry = at->second;
        if (!added && entry.generation == generation_) {
            repeated_.insert(service.pid);
            continue;
        }
        entry.generation = generation_;
        // Compared through a copy that keeps its buffers from one process to the next, so that a record that
        // did not change costs no allocation.
        scratch_ = service;
        stripAge(scratch_);
        if (!added && entry.record == scratch_) continue;
        ++asks;
        entry.record = scratch_;
        entry.facts = asked(service);
        entry.revision = nextRevision();
    }
    std::erase_if(entries_, [&](const auto& item) { return item.second.generation != generation_; });
    return asks;
}

CatalogFacts::Facts CatalogFacts::of(const ServiceProcess& service) const {
    const auto found = entries_.find(service.pid);
    if (found != entries_.end() && !repeated_.count(service.pid)) return found->second.facts;
    return asked(service);
}

std::uint64_t CatalogFacts::revision(const ServiceProcess& service) const {
    const auto found = entries_.find(service.pid);
    return found != entries_.end() && !repeated_.count(service.pid) ? found->second.revision : 0;
}

}  // namespace tovra
