#include "ProbeSchedule.h"

#include <algorithm>
#include <set>

namespace tovra {

std::vector<ProbeCache::Key> ProbeSchedule::start(const std::vector<ProbeCache::Key>& missing,
                                                  std::int64_t nowMilliseconds) {
    std::vector<ProbeCache::Key> starting;
    std::size_t running = inFlight();
    // A listener never asked goes before those asked again after a miss: on a machine with hundreds of silent
    // ports, the server just started is not made to wait behind them.
    for (const bool firstAsk : {true, false}) {
        for (const ProbeCache::Key& key : missing) {
            if (running >= mostInFlight) return starting;
            const auto found = entries_.find(key);
            const bool asked = found != entries_.end() && found->second.misses > 0;
            if (asked == firstAsk) continue;
            Entry& entry = entries_[key];
            if (entry.inFlight || entry.nextAttempt > nowMilliseconds) continue;
            entry.inFlight = true;
            ++running;
            starting.push_back(key);
        }
    }
    return starting;
}

void ProbeSchedule::answered(const ProbeCache::Key& key) {
    entries_.erase(key);
}

void ProbeSchedule::missed(const ProbeCache::Key& key, std::int64_t nowMilliseconds) {
    Entry& entry = entries_[key];
    entry.inFlight = false;
    entry.misses = std::min(entry.misses + 1, 30);
    std::int64_t pause = firstPauseMilliseconds;
    for (int i = 1; i < entry.misses && pause < longestPauseMilliseconds; ++i) pause *= 2;
    entry.nextAttempt = nowMilliseconds + std::min(pause, longestPauseMilliseconds);
}

void ProbeSchedule::keepOnly(const std::vector<ProbeCache::Key>& present) {
    const std::set<ProbeCache::Key> kept(present.begin(), present.end());
    std::erase_if(entries_, [&](const auto& entry) { return !entry.second.inFlight && kept.count(entry.first) == 0; });
}

std::size_t ProbeSchedule::inFlight() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry.second.inFlight; }));
}

bool ProbeSchedule::isInFlight(const ProbeCache::Key& key) const {
    const auto found = entries_.find(key);
    return found != entries_.end() && found->second.inFlight;
}

std::int64_t ProbeSchedule::nextAttempt(const ProbeCache::Key& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? 0 : found->second.nextAttempt;
}

}  // namespace tovra
