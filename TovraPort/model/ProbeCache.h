// The HTTP answers found so far, one per listener. A listener is one process on one port, and the process is
// the one its identity names: a pid the kernel hands to a new server is another listener, so an answer of
// the old server is never shown for the new one and the new one is asked. A plain value; the scanner model
// keeps one and replaces it on every change.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "tovra/PortCatalog.h"
#include "tovra/Records.h"

namespace tovra {

class ProbeCache {
  public:
    struct Key {
        std::int32_t pid = 0;
        // The process's start; absent when the scan could not read the identity, and then pid and port alone
        // tell listeners apart.
        std::optional<std::int64_t> startSeconds;
        std::int64_t startMicroseconds = 0;
        std::int64_t port = 0;

        static Key of(const ServiceProcess& service, const ListeningSocket& socket);
        // True when `service` is the process this key names.
        bool names(const ServiceProcess& service) const;
        auto operator<=>(const Key&) const = default;
    };

    // The listeners of `scanned` that should be asked and have no answer yet: every port of a process the
    // catalog does not rate careful, except the ports known not to speak HTTP.
    std::vector<Key> missing(const std::vector<ServiceProcess>& scanned) const;
    // The same in two steps, for a list whose ratings are known: the listeners of `scanned` that should be
    // asked at all, given each process's rating, then those of them that have no answer yet.
    static std::vector<Key> askable(const std::vector<ServiceProcess>& scanned,
                                    const std::function<TerminationSafety(const ServiceProcess&)>& safety);
    std::vector<Key> unanswered(const std::vector<Key>& askable) const;

    // Drops the answers of listeners that are not in `scanned`; true when something was dropped.
    bool keepOnly(const std::vector<ServiceProcess>& scanned);
    // Gives every socket of `services` its listener's answer, or none.
    void attach(std::vector<ServiceProcess>& services) const;

    void store(const Key& key, const HTTPProbe& answer) { answers_[key] = answer; }
    const HTTPProbe* find(const Key& key) const;
    bool contains(const Key& key) const { return answers_.count(key) > 0; }
    std::size_t size() const { return answers_.size(); }
    bool empty() const { return answers_.empty(); }

    bool operator==(const ProbeCache&) const = default;

  private:
    std::map<Key, HTTPProbe> answers_;
};

}  // namespace tovra
