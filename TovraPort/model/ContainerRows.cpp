#include "ContainerRows.h"

#include <algorithm>
#include <map>

#include "tovra/Forwarders.h"

namespace tovra::ContainerRows {

std::optional<std::string> containerKey(const ServiceProcess& service) {
    if (!Forwarders::isEngineProxy(service.processName)) return std::nullopt;
    if (service.container) return service.container->engineSocket + " " + service.container->id;
    const auto forward = Forwarders::forwardOf(service);
    if (!forward || forward->kind != Forwarders::Kind::containerProxy) return std::nullopt;
    return "address " + forward->target.substr(0, forward->target.rfind(':'));
}

std::vector<ServiceProcess> merged(std::vector<ServiceProcess> services) {
    std::vector<ServiceProcess> result;
    result.reserve(services.size());
    std::map<std::string, std::size_t> rowOf;
    for (auto& service : services) {
        const auto key = containerKey(service);
        if (!key) {
            result.push_back(std::move(service));
            continue;
        }
        const auto [at, first] = rowOf.try_emplace(*key, result.size());
        if (first) {
            result.push_back(std::move(service));
            continue;
        }
        auto& sockets = result[at->second].sockets;
        for (auto& socket : service.sockets) {
            auto same = std::find_if(sockets.begin(), sockets.end(),
                                     [&](const ListeningSocket& s) { return s.port == socket.port; });
            if (same == sockets.end()) {
                sockets.push_back(std::move(socket));
            } else {
                same->addresses.insert(socket.addresses.begin(), socket.addresses.end());
            }
        }
        std::sort(sockets.begin(), sockets.end(),
                  [](const ListeningSocket& a, const ListeningSocket& b) { return a.port < b.port; });
    }
    return result;
}

}  // namespace tovra::ContainerRows
