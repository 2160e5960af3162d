// The refresh cycle on a real event loop, with scans the test scripts and can hold.
#include <QtTest>

#include <atomic>

#include "Fixtures.h"
#include "RefreshCycle.h"

using fixtures::vite;
using tovra::RefreshCycle;
using tovra::ServiceProcess;

namespace {

// Scans that count themselves and can be held until the test lets them finish.
struct HeldScans {
    std::atomic<int> started{0};
    std::atomic<bool> held{false};
    std::atomic<int> sleepMilliseconds{0};
    QSemaphore gate;

    RefreshCycle::ScanFunction function() {
        return [this] {
            ++started;
            if (held) gate.acquire();
            if (sleepMilliseconds > 0) QThread::msleep(static_cast<unsigned long>(sleepMilliseconds.load()));
            return tovra::ScanResult{.processes = {vite(10)}};
        };
    }
    void release() {
        held = false;
        gate.release(1000);
    }
};

}  // namespace

class RefreshCycleTest : public QObject {
    Q_OBJECT

    HeldScans scans_;
    std::vector<std::vector<ServiceProcess>> published_;

    std::unique_ptr<RefreshCycle> cycle(int interval = 5000) {
        return std::make_unique<RefreshCycle>(
            scans_.function(), [this](tovra::ScanResult found) { published_.push_back(std::move(found.processes)); },
            interval);
    }

    static void scanOnce(RefreshCycle& cycle) {
        cycle.refresh();
        QTRY_VERIFY(!cycle.isScanning());
    }

  private slots:
    void init() {
        scans_.release();
        scans_.gate.acquire(scans_.gate.available());
        scans_.started = 0;
        scans_.sleepMilliseconds = 0;
        published_.clear();
    }
    void cleanup() { scans_.release(); }

    void nothingScansUntilAsked() {
        auto c = cycle();
        QTest::qWait(50);
        QVERIFY(!c->isScanning());
        QVERIFY(!c->isTimerScheduled());
        QCOMPARE(scans_.started.load(), 0);
    }

    void threeRefreshesStartOneScan() {
        auto c = cycle();
        scans_.held = true;
        QSignalSpy scanning(c.get(), &RefreshCycle::isScanningChanged);
        QSignalSpy finished(c.get(), &RefreshCycle::scanFinished);
        c->refresh();
        c->refresh();
        c->refresh();
        QVERIFY(c->isScanning());
        QTRY_COMPARE(scans_.started.load(), 1);
        QTest::qWait(100);
        c->refresh();
        QCOMPARE(scans_.started.load(), 1);
        scans_.release();
        QTRY_VERIFY(!c->isScanning());
        QCOMPARE(scans_.started.load(), 1);
        QCOMPARE(scanning.count(), 2);  // on, then off once published
        QCOMPARE(finished.count(), 1);
        QCOMPARE(published_.size(), std::size_t(1));
        QCOMPARE(published_[0].size(), std::size_t(1));
    }

    void resultIsPublishedBeforeScanningEnds() {
        // The owner stores the list while the cycle still says it scans, and hears scanFinished after.
        bool scanningInPublish = false;
        bool scanningInFinished = true;
        RefreshCycle* self = nullptr;
        RefreshCycle c(
            scans_.function(), [&](tovra::ScanResult) { scanningInPublish = self->isScanning(); }, 5000);
        self = &c;
        connect(&c, &RefreshCycle::scanFinished, this, [&] { scanningInFinished = c.isScanning(); });
        scanOnce(c);
        QVERIFY(scanningInPublish);
        QVERIFY(!scanningInFinished);
    }

    void tickDuringSlowScanIsDropped() {
        auto c = cycle(100);
        scans_.held = true;
        c->reschedule(true);
        QVERIFY(c->isTimerScheduled());
        QTRY_COMPARE(scans_.started.load(), 1);
        QTest::qWait(450);  // four more ticks fall during the held scan
        QCOMPARE(scans_.started.load(), 1);
        scans_.release();
        QTRY_VERIFY(scans_.started.load() >= 2);  // the ticks after it scan again
    }

    void offStopsTicksAndOnWaitsAFullPeriod() {
        auto c = cycle(400);
        QSignalSpy timer(c.get(), &RefreshCycle::timerChanged);
        c->reschedule(true);
        QTRY_COMPARE(scans_.started.load(), 1);
        QTRY_VERIFY(!c->isScanning());
        c->reschedule(false);
        QVERIFY(!c->isTimerScheduled());
        QTest::qWait(1000);
        QCOMPARE(scans_.started.load(), 1);
        c->reschedule(false);  // no timer before, none after: nothing changed
        QCOMPARE(timer.count(), 2);
        c->reschedule(true);
        QTest::qWait(250);
        QCOMPARE(scans_.started.load(), 1);  // the first automatic scan comes one full period later
        QTRY_COMPARE(scans_.started.load(), 2);
    }

    void refreshAfterWaitsItsTime() {
        auto c = cycle();
        QElapsedTimer clock;
        clock.start();
        c->refreshAfter(800);
        QTest::qWait(500);
        QCOMPARE(scans_.started.load(), 0);
        QTRY_COMPARE(scans_.started.load(), 1);
        QVERIFY(clock.elapsed() >= 790);
        QTRY_VERIFY(!c->isScanning());
        c->refreshAfter(0);
        QCOMPARE(scans_.started.load(), 1);  // queued, not run inside the call
        QTRY_COMPARE(scans_.started.load(), 2);
    }

    void mainThreadStaysResponsiveDuringLongScan() {
        auto c = cycle();
        scans_.sleepMilliseconds = 2500;
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        int ticks = 0;
        QTimer heartbeat;
        heartbeat.setInterval(20);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            if (c->isScanning()) ++ticks;
        });
        clock.start();
        heartbeat.start();
        c->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!c->isScanning(), 10000);
        heartbeat.stop();
        QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    }

    // A scan that breaks ends, and is a failed scan: not a machine where nothing listens.
    void scanThatThrowsStillEnds() {
        std::vector<tovra::ScanResult> published;
        RefreshCycle c([]() -> tovra::ScanResult { throw std::runtime_error("broken"); },
                       [&](tovra::ScanResult found) { published.push_back(std::move(found)); }, 5000);
        scanOnce(c);
        QCOMPARE(published.size(), std::size_t(1));
        QVERIFY(published[0].processes.empty());
        QVERIFY(published[0].failure.has_value());
    }

    void destroyedDuringAScanWaitsForIt() {
        // The worker finishes before the cycle goes; its result reaches nobody.
        scans_.sleepMilliseconds = 300;
        {
            auto c = cycle();
            c->refresh();
            QTRY_COMPARE(scans_.started.load(), 1);
        }
        QTest::qWait(50);
        QVERIFY(published_.empty());
    }
};

QTEST_GUILESS_MAIN(RefreshCycleTest)
#include "RefreshCycleTest.moc"
