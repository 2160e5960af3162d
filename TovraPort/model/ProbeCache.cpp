#include "ProbeCache.h"

#include <set>

#include "tovra/PortCatalog.h"

namespace tovra {

ProbeCache::Key ProbeCache::Key::of(const ServiceProcess& service, const ListeningSocket& socket) {
    Key key;
    key.pid = service.pid;
    if (service.identity) {
        key.startSeconds = service.identity->startSeconds;
        key.startMicroseconds = service.identity->startMicroseconds;
    }
    key.port = socket.port;
    return key;
}

bool ProbeCache::Key::names(const ServiceProcess& service) const {
    if (service.pid != pid) return false;
    if (!service.identity) return !startSeconds;
    return startSeconds == service.identity->startSeconds && startMicroseconds == service.identity->startMicroseconds;
}

std::vector<ProbeCache::Key> ProbeCache::missing(const std::vector<ServiceProcess>& scanned) const {
    return unanswered(askable(scanned, [](const ServiceProcess& service) { return PortCatalog::safety(service); }));
}

std::vector<ProbeCache::Key> ProbeCache::askable(
    const std::vector<ServiceProcess>& scanned, const std::function<TerminationSafety(const ServiceProcess&)>& safety) {
    const auto& nonHTTP = PortCatalog::nonHTTPPorts();
    std::vector<Key> wanted;
    for (const ServiceProcess& service : scanned) {
        const TerminationSafety rating = safety(service);
        // Careful processes (databases, system services) are not sent requests they did not ask for.
        if (rating == TerminationSafety::caution || rating == TerminationSafety::risky) continue;
        for (const ListeningSocket& socket : service.sockets) {
            if (nonHTTP.count(socket.port)) continue;
            wanted.push_back(Key::of(service, socket));
        }
    }
    return wanted;
}

std::vector<ProbeCache::Key> ProbeCache::unanswered(const std::vector<Key>& askable) const {
    std::vector<Key> wanted;
    for (const Key& key : askable)
        if (!contains(key)) wanted.push_back(key);
    return wanted;
}

bool ProbeCache::keepOnly(const std::vector<ServiceProcess>& scanned) {
    std::set<Key> present;
    for (const ServiceProcess& service : scanned)
        for (const ListeningSocket& socket : service.sockets) present.insert(Key::of(service, socket));
    const std::size_t before = answers_.size();
    std::erase_if(answers_, [&](const auto& entry) { return present.count(entry.first) == 0; });
    return answers_.size() != before;
}

void ProbeCache::attach(std::vector<ServiceProcess>& services) const {
    for (ServiceProcess& service : services) {
        for (ListeningSocket& socket : service.sockets) {
            const HTTPProbe* answer = find(Key::of(service, socket));
            socket.probe = answer ? std::optional<HTTPProbe>(*answer) : std::nullopt;
        }
    }
}

const HTTPProbe* ProbeCache::find(const Key& key) const {
    const auto found = answers_.find(key);
    return found == answers_.end() ? nullptr : &found->second;
}

}  // namespace tovra
