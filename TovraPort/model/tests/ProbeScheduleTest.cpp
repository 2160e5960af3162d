// When a listener is asked again: once at a time, after a growing pause when it gave no answer, afresh when
// a new process holds the port, and never more than a handful at once.
#include <QtTest>

#include "ProbeSchedule.h"

using tovra::ProbeCache;
using tovra::ProbeSchedule;

namespace {

ProbeCache::Key key(std::int32_t pid, std::int64_t port, std::int64_t start = 1700000000) {
    ProbeCache::Key k;
    k.pid = pid;
    k.startSeconds = start;
    k.port = port;
    return k;
}

}  // namespace

class ProbeScheduleTest : public QObject {
    Q_OBJECT

  private slots:
    // 5 s after the first miss, then 10, 20, ... and never more than 5 minutes.
    void pausesGrowAfterEachMiss() {
        ProbeSchedule schedule;
        const auto silent = key(10, 5432);
        std::int64_t now = 0;
        const std::vector<std::int64_t> pauses{5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000, 300'000};
        for (const std::int64_t pause : pauses) {
            QCOMPARE(schedule.start({silent}, now).size(), std::size_t(1));
            QVERIFY(schedule.start({silent}, now).empty());  // in flight: not started twice
            schedule.missed(silent, now);
            QCOMPARE(schedule.nextAttempt(silent) - now, pause);
            QVERIFY(schedule.start({silent}, now + pause - 1).empty());
            now += pause;
        }
        // Many misses later the pause stays at its longest.
        for (int i = 0; i < 40; ++i) {
            schedule.start({silent}, now);
            schedule.missed(silent, now);
            now = schedule.nextAttempt(silent);
        }
        schedule.start({silent}, now);
        schedule.missed(silent, now);
        QCOMPARE(schedule.nextAttempt(silent) - now, ProbeSchedule::longestPauseMilliseconds);
    }

    // A listener that goes away is forgotten; the same port under a new process starts with no pause.
    void aNewProcessOnThePortStartsAfresh() {
        ProbeSchedule schedule;
        const auto old = key(20, 3000, 1700000000);
        const auto reused = key(20, 3000, 1700000420);
        schedule.start({old}, 0);
        schedule.missed(old, 0);
        QVERIFY(schedule.start({old}, 100).empty());
        QCOMPARE(schedule.start({reused}, 100).size(), std::size_t(1));

        schedule.keepOnly({reused});
        QCOMPARE(schedule.nextAttempt(old), std::int64_t(0));
        // In flight when its process went: counted until it ends.
        QCOMPARE(schedule.inFlight(), std::size_t(1));
        schedule.keepOnly({});
        QVERIFY(schedule.isInFlight(reused));
        schedule.answered(reused);
        QCOMPARE(schedule.inFlight(), std::size_t(0));
    }

    void noMoreThanTheBoundInFlight() {
        ProbeSchedule schedule;
        std::vector<ProbeCache::Key> many;
        for (int i = 0; i < 50; ++i) many.push_back(key(100 + i, 4000 + i));
        const auto first = schedule.start(many, 0);
        QCOMPARE(first.size(), ProbeSchedule::mostInFlight);
        QCOMPARE(first.front(), many.front());
        QVERIFY(schedule.start(many, 0).empty());
        schedule.missed(first[0], 0);
        schedule.answered(first[1]);
        many.erase(many.begin() + 1);  // answered: no longer missing
        const auto next = schedule.start(many, 0);
        QCOMPARE(next.size(), std::size_t(2));
        QCOMPARE(next[0], many[ProbeSchedule::mostInFlight - 1]);
    }

    void aListenerNeverAskedGoesBeforeRetries() {
        ProbeSchedule schedule;
        std::vector<ProbeCache::Key> silent;
        for (int i = 0; i < 40; ++i) silent.push_back(key(100 + i, 4000 + i));
        // Every slot's probe misses, round after round, until each silent port has missed once.
        std::int64_t now = 0;
        for (std::size_t asked = 0; asked < silent.size();) {
            for (const auto& started : schedule.start(silent, now)) {
                schedule.missed(started, now);
                ++asked;
            }
        }
        now += ProbeSchedule::firstPauseMilliseconds;
        // A new server listed last is asked at once, before the ports whose pause is over.
        const auto fresh = key(999, 5173);
        auto listed = silent;
        listed.push_back(fresh);
        const auto next = schedule.start(listed, now);
        QCOMPARE(next.size(), ProbeSchedule::mostInFlight);
        QCOMPARE(next.front(), fresh);
        QCOMPARE(next[1], silent.front());
    }
};

QTEST_GUILESS_MAIN(ProbeScheduleTest)
#include "ProbeScheduleTest.moc"
