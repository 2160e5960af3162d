// When each listener may be asked (again). A listener is asked once at a time, never twice at once; one
// that gave no usable answer waits before it is asked again, 5 s after the first miss and twice as long
// after each further one, up to 5 minutes, so a port that does not speak HTTP (a database, a socket that
// never accepts) is not sent a request on every rescan. A new process on the port is another listener and
// starts afresh. Only so many probes are in flight at once, so probes never eat the window's descriptors.
// A plain value, driven by the scanner model with the time of its own clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ProbeCache.h"

namespace tovra {

class ProbeSchedule {
  public:
    static constexpr std::int64_t firstPauseMilliseconds = 5'000;
    static constexpr std::int64_t longestPauseMilliseconds = 5 * 60'000;
    static constexpr std::size_t mostInFlight = 16;

    // Of `missing` (listeners without an answer, in the order they should be asked), those to start now:
    // not in flight, past their pause, and no more than the room left under mostInFlight. They count as in
    // flight from here on.
    std::vector<ProbeCache::Key> start(const std::vector<ProbeCache::Key>& missing, std::int64_t nowMilliseconds);

    // The probe of `key` ended: with an answer (the listener is not asked again while it lives), or
    // without one (asked again after its pause).
    void answered(const ProbeCache::Key& key);
    void missed(const ProbeCache::Key& key, std::int64_t nowMilliseconds);

    // Forgets the listeners that are gone, except probes still in flight, which are counted until they end.
    void keepOnly(const std::vector<ProbeCache::Key>& present);

    std::size_t inFlight() const;
    bool isInFlight(const ProbeCache::Key& key) const;
    // When `key` may be asked again; 0 when it may be asked now.
    std::int64_t nextAttempt(const ProbeCache::Key& key) const;

  private:
    struct Entry {
        bool inFlight = false;
        int misses = 0;
        std::int64_t nextAttempt = 0;
    };
    std::map<ProbeCache::Key, Entry> entries_;
};

}  // namespace tovra
