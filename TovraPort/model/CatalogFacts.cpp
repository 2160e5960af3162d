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

ServiceProcess withoutAge(ServiceProcess service) {
    service.uptimeSeconds.reset();
    if (service.supervisor) {
        service.supervisor->leader.uptimeSeconds.reset();
        for (SupervisedGroup::Member& member : service.supervisor->members) member.process.uptimeSeconds.reset();
    }
    return service;
}

CatalogFacts::Facts CatalogFacts::asked(const ServiceProcess& service) {
    return {PortCatalog::safety(service), PortCatalog::isDevelopment(service)};
}

std::size_t CatalogFacts::update(const std::vector<ServiceProcess>& services) {
    std::size_t asks = 0;
    std::unordered_map<std::int32_t, Entry> kept;
    kept.reserve(services.size());
    repeated_.clear();
    for (const ServiceProcess& service : services) {
        if (kept.count(service.pid)) {
            repeated_.insert(service.pid);
            continue;
        }
        ServiceProcess record = withoutAge(service);
        const auto before = entries_.find(service.pid);
        if (before != entries_.end() && before->second.record == record) {
            kept.emplace(service.pid, std::move(before->second));
            continue;
        }
        ++asks;
        const Facts facts = asked(service);
        kept.emplace(service.pid, Entry{std::move(record), facts, nextRevision()});
    }
    entries_ = std::move(kept);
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
