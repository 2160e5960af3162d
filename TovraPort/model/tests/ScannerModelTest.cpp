// The scanner model as the views see it, driven by scripted scans and probes on a real event loop: the
// units it fronts, wired together.
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <deque>
#include <mutex>

#include <QAbstractItemModelTester>
#include "Fixtures.h"
#include "LowDescriptorLimit.h"

#include "ProjectGroup.h"
#include "ScannerModel.h"
#include "tovra/ServiceValues.h"

using fixtures::Service;
using fixtures::vite;
using tovra::HiddenListener;
using tovra::HTTPProbe;
using tovra::ScannerModel;
using tovra::ScanResult;
using tovra::ServiceProcess;
using Cue = tovra::Feedback::Cue;

namespace {

// Scans that return what the test queued, optionally held until the test lets them finish.
struct ScriptedScans {
    std::mutex mutex;
    std::deque<ScanResult> queued;
    ScanResult last;
    std::atomic<int> started{0};
    std::atomic<bool> held{false};
    QSemaphore gate;
    std::atomic<int> sleepMilliseconds{0};
    std::optional<tovra::ScanFailure> failure;  // set: every scan fails so until it is cleared

    void queue(std::vector<ServiceProcess> processes) { queue(ScanResult{.processes = std::move(processes)}); }
    void queue(ScanResult result) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(result));
    }
    ScannerModel::ScanFunction function() {
        return [this] {
            ++started;
            if (held) gate.acquire();
            if (sleepMilliseconds > 0) QThread::msleep(static_cast<unsigned long>(sleepMilliseconds.load()));
            std::lock_guard lock(mutex);
            if (failure) return tovra::ScanResult{.failure = failure};
            if (!queued.empty()) {
                last = queued.front();
                queued.pop_front();
            }
            return last;
        };
    }
    void release() {
        held = false;
        gate.release(1000);
    }
};

// Probes answered by the test: every request is recorded; answers come from a table, later and queued.
struct ScriptedProbes {
    struct Request {
        std::int64_t port;
        tovra::PortProbe::Done done;
        QPointer<QObject> context;
    };
    std::vector<Request> requests;
    std::map<std::int64_t, HTTPProbe> answers;
    bool answerAtOnce = true;

    ScannerModel::ProbeFunction function() {
        return [this](std::int64_t port, QObject* context, tovra::PortProbe::Done done) {
            requests.push_back({port, done, context});
            if (!answerAtOnce) return;
            std::optional<HTTPProbe> answer;
            if (auto found = answers.find(port); found != answers.end()) answer = found->second;
            QMetaObject::invokeMethod(
                context, [done, answer] { done(answer); }, Qt::QueuedConnection);
        };
    }
    int count(std::int64_t port) const {
        return static_cast<int>(
            std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.port == port; }));
    }
};

// A process with the identity the scan read for it.
ServiceProcess started(ServiceProcess service, std::int64_t startSeconds) {
    service.identity = tovra::ProcessIdentity{service.pid, startSeconds, 0, service.processName};
    return service;
}

struct Desktop {
    std::vector<QUrl> opened;
    std::vector<QString> clipboard;
    std::vector<QString> revealed;
    std::vector<Cue> played;
};

}  // namespace

class ScannerModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir config_;
    ScriptedScans scans_;
    ScriptedProbes probes_;
    Desktop desktop_;
    std::int64_t clockMilliseconds_ = 0;

    ScannerModel::Environment environment() {
        ScannerModel::Environment env;
        env.scan = scans_.function();
        env.probe = probes_.function();
        env.openUrl = [this](const QUrl& url) { desktop_.opened.push_back(url); };
        env.setClipboardText = [this](const QString& text) { desktop_.clipboard.push_back(text); };
        env.revealFolder = [this](const QString& path) { desktop_.revealed.push_back(path); };
        env.play = [this](Cue cue) { desktop_.played.push_back(cue); };
        env.settingsPath = config_.filePath(QStringLiteral("tovra/local.tovra.port.ini"));
        env.home = "/home/ann";
        env.monotonicMilliseconds = [this] { return clockMilliseconds_; };
        return env;
    }

    static tovra::ProbeCache::Key keyOf(const ServiceProcess& service) {
        return tovra::ProbeCache::Key::of(service, service.sockets.front());
    }

    // A refresh that runs to its end.
    static void scanOnce(ScannerModel& model) {
        model.refresh();
        QTRY_VERIFY(!model.isScanning());
    }

  private slots:
    void init() {
        QFile::remove(config_.filePath(QStringLiteral("tovra/local.tovra.port.ini")));
        scans_.release();
        scans_.gate.acquire(scans_.gate.available());
        scans_.started = 0;
        scans_.sleepMilliseconds = 0;
        {
            std::lock_guard lock(scans_.mutex);
            scans_.queued.clear();
            scans_.last = ScanResult();
        }
        probes_ = ScriptedProbes();
        desktop_ = Desktop();
    }

    void cleanup() { scans_.release(); }

    void initialState() {
        ScannerModel model(environment());
        QCOMPARE(model.filter(), ScannerModel::Filter::Development);
        QCOMPARE(model.sortOrder(), ScannerModel::SortOrder::Port);
        QVERIFY(model.search().isEmpty());
        QVERIFY(model.autoRefresh());
        QVERIFY(!model.focus());
        QVERIFY(!model.isScanning());
        QVERIFY(!model.hasLastScan());
        QVERIFY(!model.toast());
        QCOMPARE(model.toastSerial(), 0);
        QVERIFY(model.soundEnabled());
        QVERIFY(model.groupByProject());
        QVERIFY(!model.isTimerScheduled());
        QCOMPARE(scans_.started.load(), 0);  // nothing scans until the window asks
        QCOMPARE(ScannerModel::defaultEnvironment().rescanIntervalMilliseconds, 5000);
    }

    void threeRefreshesStartOneScan() {
        ScannerModel model(environment());
        scans_.held = true;
        scans_.queue({vite(10)});
        QSignalSpy scanning(&model, &ScannerModel::isScanningChanged);
        model.refresh();
        model.refresh();
        model.refresh();
        QVERIFY(model.isScanning());
        QTRY_COMPARE(scans_.started.load(), 1);
        QTest::qWait(100);
        model.refresh();
        QVERIFY(model.isScanning());
        QCOMPARE(scans_.started.load(), 1);
        scans_.release();
        QTRY_VERIFY(!model.isScanning());
        QCOMPARE(scans_.started.load(), 1);
        QCOMPARE(scanning.count(), 2);  // on, then off once published
        QVERIFY(model.hasLastScan());
        QCOMPARE(model.serviceCount(), 1);
    }

    void theTimerFollowsAutoRefresh() {
        auto env = environment();
        env.rescanIntervalMilliseconds = 200;
        ScannerModel model(std::move(env));
        QSignalSpy timer(&model, &ScannerModel::timerChanged);
        model.rescheduleTimer();
        QVERIFY(model.isTimerScheduled());
        QTRY_COMPARE(scans_.started.load(), 1);
        QTRY_VERIFY(!model.isScanning());
        model.setAutoRefresh(false);
        model.rescheduleTimer();
        QVERIFY(!model.isTimerScheduled());
        QCOMPARE(timer.count(), 2);
        QTest::qWait(500);
        QCOMPARE(scans_.started.load(), 1);
    }

    void probeAnswersSurviveRescansAndGoWithTheirKey() {
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        probes_.answers[3000] = HTTPProbe{200, "Shop", "vite"};
        const ServiceProcess web = Service(10, "node", {3000}).command("node vite");
        const ServiceProcess silent = Service(11, "node", {3001});
        scans_.queue({web, silent});
        scanOnce(model);
        QCOMPARE(probes_.count(3000), 1);
        QCOMPARE(probes_.count(3001), 1);
        QTRY_COMPARE(model.probes().size(), std::size_t(1));
        QVERIFY(model.probes().contains(keyOf(web)));
        QTRY_VERIFY(model.services()[0].sockets[0].probe.has_value());

        // The next scan attaches the cached answer; the port that never answered waits its pause first.
        QSignalSpy servicesChanged(&model, &ScannerModel::servicesChanged);
        scans_.queue({web, silent});
        scanOnce(model);
        QCOMPARE(servicesChanged.count(), 0);  // same processes, same answers: nothing to redraw
        QCOMPARE(model.services()[0].sockets[0].probe, std::optional<HTTPProbe>(HTTPProbe{200, "Shop", "vite"}));
        QCOMPARE(probes_.count(3000), 1);
        QCOMPARE(probes_.count(3001), 1);
        // Asked again 5 s after its miss, then 10 s after the next one.
        for (const auto& [advance, asked] : std::vector<std::pair<int, int>>{{5000, 2}, {5000, 2}, {5000, 3}}) {
            clockMilliseconds_ += advance;
            scans_.queue({web, silent});
            scanOnce(model);
            QTRY_COMPARE(probes_.count(3001), asked);
        }
        QCOMPARE(probes_.count(3000), 1);

        // The process goes: its answer goes with it; when the same pid and port come back they are asked anew.
        scans_.queue({silent});
        scanOnce(model);
        QVERIFY(model.probes().empty());
        scans_.queue({web, silent});
        scanOnce(model);
        QCOMPARE(probes_.count(3000), 2);
        QTRY_VERIFY(model.services()[0].sockets[0].probe.has_value());
    }

    // A probe still running is not started again by the next scan, and no more than a handful run at once;
    // the others start as slots come free, without waiting for a scan.
    void probesInFlightAreBoundedAndNeverDoubled() {
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        probes_.answerAtOnce = false;
        std::vector<ServiceProcess> many;
        for (int i = 0; i < 40; ++i) many.push_back(Service(100 + i, "node", {4000 + i}));
        scans_.queue(many);
        scanOnce(model);
        const auto bound = tovra::ProbeSchedule::mostInFlight;
        QCOMPARE(probes_.requests.size(), bound);
        scans_.queue(many);
        scanOnce(model);
        QCOMPARE(probes_.requests.size(), bound);
        for (std::size_t i = 0; i < bound; ++i) QCOMPARE(probes_.count(4000 + static_cast<int>(i)), 1);

        probes_.requests[0].done(std::nullopt);
        QCOMPARE(probes_.requests.size(), bound + 1);
        QCOMPARE(probes_.requests.back().port, std::int64_t(4000 + bound));
    }

    // A scan that could not look at everything leaves the list as it was and says so until one succeeds.
    void aFailedScanKeepsTheListAndSaysSo() {
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        const std::vector<ServiceProcess> listed{vite(60, 5173), Service(61, "node", {3000})};
        scans_.queue(listed);
        scanOnce(model);
        QCOMPARE(model.services().size(), std::size_t(2));
        QVERIFY(!model.scanFailed());

        QSignalSpy failed(&model, &ScannerModel::scanFailedChanged);
        QSignalSpy servicesChanged(&model, &ScannerModel::servicesChanged);
        scans_.failure = tovra::ScanFailure{EMFILE};
        scanOnce(model);
        QVERIFY(model.scanFailed());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(servicesChanged.count(), 0);
        QCOMPARE(model.services().size(), std::size_t(2));
        QCOMPARE(model.visibleCount(), 2);
        QVERIFY(!model.scanFailedText().isEmpty());

        scans_.failure.reset();
        scans_.queue({vite(60, 5173)});
        scanOnce(model);
        QVERIFY(!model.scanFailed());
        QCOMPARE(model.services().size(), std::size_t(1));
    }

    // The same with the real scan of this machine, starved of descriptors by a limit the test sets.
    void aRealScanOutOfDescriptorsKeepsTheList() {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        auto env = environment();
        env.scan = [] { return tovra::PortScanner::scanAll({}); };
        ScannerModel model(std::move(env));
        model.setFilter(ScannerModel::Filter::All);
        const auto ownRow = [&] {
            return std::any_of(model.services().begin(), model.services().end(),
                               [](const ServiceProcess& s) { return s.pid == QCoreApplication::applicationPid(); });
        };
        model.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isScanning(), 60000);
        QVERIFY(!model.scanFailed());
        QVERIFY(ownRow());

        tovra::test::LowDescriptorLimit limit(1);  // the listing of /proc, no process
        QVERIFY(limit.lowered());
        model.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isScanning(), 60000);
        QVERIFY(limit.restore());
        QVERIFY(model.scanFailed());
        QVERIFY(ownRow());
    }

    void lateProbeAnswerLandsInTheCacheOnly() {
        ScannerModel model(environment());
        probes_.answerAtOnce = false;
        const ServiceProcess web = vite(30, 5173);
        scans_.queue({web});
        scanOnce(model);
        QCOMPARE(probes_.requests.size(), std::size_t(1));
        scans_.queue({vite(31, 5174)});
        scanOnce(model);
        probes_.requests[0].done(HTTPProbe{200, std::nullopt, std::nullopt});
        QVERIFY(model.probes().contains(keyOf(web)));
        QCOMPARE(model.services().size(), std::size_t(1));
        QVERIFY(!model.services()[0].sockets[0].probe);
        scans_.queue({vite(31, 5174)});
        scanOnce(model);
        QVERIFY(!model.probes().contains(keyOf(web)));
    }

    void hiddenListenersAreRowsOfTheirOwn() {
        // Listeners whose processes the scan may not see: rows without a pid or a Close, under All only,
        // probed like any other port and keeping the answer while the same user listens there.
        using Rows = tovra::ServiceListModel;
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        probes_.answers[5173] = HTTPProbe{200, "Other shop", "vite"};
        const ServiceProcess web = Service(10, "node", {3000}).command("node vite");
        const ScanResult scan{.processes = {web},
                              .hidden = {HiddenListener{5173, {"127.0.0.1"}, 1001, "bea", std::nullopt},
                                         HiddenListener{8081, {"0.0.0.0", "::"}, 4242, "", std::nullopt}}};
        scans_.queue(scan);
        scanOnce(model);
        const auto rows = model.rows();
        const auto rowOfPort = [&](qint64 port) {
            for (int row = 0; row < rows->rowCount(); ++row) {
                const QModelIndex at = rows->index(row);
                if (rows->data(at, Rows::ProcessHiddenRole).toBool() && rows->data(at, Rows::ChipPortRole) == port)
                    return at;
            }
            return QModelIndex();
        };
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(rows->indexOfPid(10), 0);
        QVERIFY(!rows->data(rows->index(0), Rows::ProcessHiddenRole).toBool());

        struct Expected {
            qint64 port;
            QString line;
            QString tooltip;
        };
        for (const Expected& e : {
                 Expected{5173, QStringLiteral("bea  \u00B7  127.0.0.1"),
                          QStringLiteral("Another user's process: only bea or root can close it")},
                 Expected{8081, QStringLiteral("uid 4242  \u00B7  0.0.0.0, ::"),
                          QStringLiteral("Another user's process: only uid 4242 or root can close it")},
             }) {
            const QModelIndex at = rowOfPort(e.port);
            QVERIFY2(at.isValid(), qPrintable(QString::number(e.port)));
            QVERIFY(!rows->data(at, Rows::PidRole).isValid());
            QCOMPARE(rows->data(at, Rows::LabelRole).toString(), QStringLiteral("process hidden"));
            QCOMPARE(rows->data(at, Rows::ProcessLineRole).toString(), e.line);
            QCOMPARE(rows->data(at, Rows::LabelTooltipRole).toString(), e.tooltip);
            QCOMPARE(rows->data(at, Rows::KillTooltipRole).toString(), e.tooltip);
        }
        QCOMPARE(rows->data(rowOfPort(8081), Rows::ExposedRole).toBool(), true);

        // Probed like any other port; the answer shows on the row and stays through a rescan.
        QCOMPARE(probes_.count(5173), 1);
        QCOMPARE(probes_.count(8081), 1);
        QTRY_COMPARE(rows->data(rowOfPort(5173), Rows::ProbeStatusRole).toLongLong(), 200);
        QCOMPARE(rows->data(rowOfPort(5173), Rows::ProbeTitleRole).toString(), QStringLiteral("Other shop"));
        QCOMPARE(rows->data(rowOfPort(5173), Rows::HasPrimarySocketRole).toBool(), true);
        scans_.queue(scan);
        scanOnce(model);
        QCOMPARE(probes_.count(5173), 1);
        QCOMPARE(rows->data(rowOfPort(5173), Rows::ProbeStatusRole).toLongLong(), 200);
        // Another user on the same port is another listener: asked anew.
        ScanResult otherUser = scan;
        otherUser.hidden[0].userID = 1002;
        otherUser.hidden[0].user = "cai";
        scans_.queue(otherUser);
        scanOnce(model);
        QCOMPARE(probes_.count(5173), 2);

        // Never a development server, never inside a focus; the search finds them by owner and by port.
        model.setFilter(ScannerModel::Filter::Development);
        QVERIFY(!rowOfPort(5173).isValid());
        QVERIFY(!rowOfPort(8081).isValid());
        QCOMPARE(model.hiddenCount(), model.focusedCount() - rows->rowCount());
        QVERIFY(model.hiddenCount() >= 2);
        model.setFilter(ScannerModel::Filter::All);
        model.setSearch(QStringLiteral("cai"));
        QCOMPARE(rows->rowCount(), 1);
        QVERIFY(rowOfPort(5173).isValid());
        model.setSearch(QStringLiteral("8081"));
        QCOMPARE(rows->rowCount(), 1);
        QVERIFY(rowOfPort(8081).isValid());
        model.setSearch(QString());
        model.setFocus(tovra::ViewFocus::process(10));
        QCOMPARE(rows->rowCount(), 1);
        QCOMPARE(rows->indexOfPid(10), 0);
    }

    void aNewServerUnderAReusedPidIsAskedAnew() {
        // The server on pid 50 port 3000 answered; before the next scan it ended and the kernel gave pid 50 to a
        // new server that listens on 3000 too. The new one must not show the old title, and must be asked.
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        const ServiceProcess old = started(Service(50, "node", {3000}).command("node old.js"), 1700000000);
        const ServiceProcess reused = started(Service(50, "node", {3000}).command("node new.js"), 1700000420);
        probes_.answers[3000] = HTTPProbe{200, "Old shop", "vite"};
        scans_.queue({old});
        scanOnce(model);
        QTRY_VERIFY(model.services()[0].sockets[0].probe.has_value());

        probes_.answers[3000] = HTTPProbe{200, "New shop", "vite"};
        scans_.queue({reused});
        scanOnce(model);
        QCOMPARE(probes_.count(3000), 2);
        QTRY_COMPARE(model.services()[0].sockets[0].probe,
                     std::optional<HTTPProbe>(HTTPProbe{200, "New shop", "vite"}));
        QCOMPARE(model.probes().size(), std::size_t(1));
        QVERIFY(!model.probes().contains(keyOf(old)));

        // An answer the old server gives late lands in the cache only, never on the new server's row.
        probes_.answerAtOnce = false;
        scans_.queue({old});
        scanOnce(model);
        QCOMPARE(probes_.requests.size(), std::size_t(3));
        scans_.queue({reused});
        scanOnce(model);
        probes_.requests[2].done(HTTPProbe{500, "Old shop", "vite"});
        QVERIFY(!model.services()[0].sockets[0].probe);
    }

    void listModelSignalsOnlyWhatChanged() {
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        std::vector<ServiceProcess> many;
        for (int i = 0; i < 500; ++i) {
            ServiceProcess s = Service(1000 + i, "svc", {10000 + i}).command("svc --n " + std::to_string(i));
            if (i % 3 == 0) s.projectRoot = "/work/p" + std::to_string(i % 7);
            many.push_back(s);
        }
        auto* rows = model.rows();
        QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        const auto clear = [&] {
            for (QSignalSpy* spy : {&inserted, &removed, &moved, &changed, &reset}) spy->clear();
        };

        scans_.queue(many);
        scanOnce(model);
        QCOMPARE(rows->rowCount(), 500);
        QCOMPARE(reset.count(), 0);
        QVERIFY(inserted.count() >= 1);
        clear();

        scans_.queue(many);  // nothing changed
        scanOnce(model);
        QCOMPARE(inserted.count() + removed.count() + moved.count() + changed.count() + reset.count(), 0);

        many[250].commandLine = "svc --changed";  // one process changed
        scans_.queue(many);
        scanOnce(model);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inserted.count() + removed.count() + moved.count() + reset.count(), 0);
        const QModelIndex at = changed.at(0).at(0).toModelIndex();
        QCOMPARE(rows->data(at, tovra::ServiceListModel::PidRole).toInt(), 1250);
        const auto roles = changed.at(0).at(2).value<QList<int>>();
        QVERIFY(roles.contains(tovra::ServiceListModel::CommandLineRole));
        QVERIFY(!roles.contains(tovra::ServiceListModel::LabelRole));
        clear();

        auto fewer = many;
        fewer.erase(fewer.begin() + 100);
        ServiceProcess newcomer = Service(9999, "svc", {10400}).command("svc --new");
        fewer.push_back(newcomer);
        scans_.queue(fewer);
        scanOnce(model);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);

        // Every row stays consistent with the visible list after the diff.
        const auto visible = model.rows()->services();
        for (int row = 0; row < rows->rowCount(); ++row)
            QCOMPARE(rows->data(rows->index(row), tovra::ServiceListModel::PidRole).toInt(), visible[row].pid);
    }

    // A rescan that finds the machine as it was leaves the rows alone; one that finds every process a little
    // older touches only the rows whose shown age changed, in their age roles; neither asks a known port again.
    void aRescanOfAnUnchangedMachineLeavesTheRowsAlone() {
        using Roles = tovra::ServiceListModel::Role;
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        std::vector<ServiceProcess> machine;
        for (int i = 0; i < 40; ++i) {
            // Seconds-old servers show every tick in their age; two-hour-old ones only when the minute turns,
            // and the one at 7198 s becomes forgotten.
            const std::int64_t uptime = i < 10 ? 20 + i : i == 10 ? 7198 : 7200 + 11 * i;
            Service service = vite(3000 + i, 4000 + i).uptime(uptime);
            if (i % 4) service.project("/work/app" + std::to_string(i % 4));
            machine.push_back(started(service, 1766000000 + i));
            if (i % 2) probes_.answers[4000 + i] = HTTPProbe{200, "App " + std::to_string(i), "vite"};
        }
        scans_.queue(machine);
        scanOnce(model);
        QTRY_COMPARE(model.probes().size(), std::size_t(20));
        QTRY_COMPARE(static_cast<int>(probes_.requests.size()), 40);
        auto* rows = model.rows();
        QCOMPARE(rows->rowCount(), 40);

        std::vector<QPersistentModelIndex> held;
        for (int row = 0; row < rows->rowCount(); ++row) held.emplace_back(rows->index(row));
        const auto stillTheSameRows = [&] {
            for (std::size_t row = 0; row < held.size(); ++row) {
                if (!held[row].isValid() || held[row].row() != static_cast<int>(row)) return false;
                if (held[row].data(Roles::PidRole).toInt() != rows->services()[row].pid) return false;
            }
            return true;
        };
        QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        QSignalSpy layout(rows, &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy sections(rows, &tovra::ServiceListModel::layoutInfoChanged);
        QSignalSpy services(&model, &ScannerModel::servicesChanged);
        QSignalSpy counts(&model, &ScannerModel::visibleListChanged);
        QSignalSpy empty(&model, &ScannerModel::emptyStateChanged);
        const std::vector<QSignalSpy*> structure{&inserted, &removed, &moved, &reset, &layout, &sections};
        const auto clear = [&] {
            for (QSignalSpy* spy : structure) spy->clear();
            for (QSignalSpy* spy : {&changed, &services, &counts, &empty}) spy->clear();
        };
        const auto structureChanges = [&] {
            int total = 0;
            for (QSignalSpy* spy : structure) total += static_cast<int>(spy->count());
            return total;
        };

        // The same scan again: nothing to tell anyone.
        scans_.queue(machine);
        scanOnce(model);
        QCOMPARE(structureChanges() + changed.count() + services.count() + counts.count() + empty.count(), 0);
        QVERIFY(stillTheSameRows());

        // Five seconds later.
        std::set<int> ageShown;
        for (ServiceProcess& service : machine) {
            const auto before = tovra::ServiceValues::uptimeText(service);
            *service.uptimeSeconds += 5;
            if (tovra::ServiceValues::uptimeText(service) != before) ageShown.insert(service.pid);
        }
        QVERIFY(ageShown.size() > 10 && ageShown.size() < 40);
        clear();
        scans_.queue(machine);
        scanOnce(model);
        QCOMPARE(structureChanges(), 0);
        QVERIFY(stillTheSameRows());
        const std::set<int> ageRoles{Roles::ProcessLineRole, Roles::UptimeTextRole, Roles::ShowsForgottenRole,
                                     Roles::ForgottenTooltipRole};
        std::set<int> touched;
        for (const QList<QVariant>& signal : changed) {
            const QModelIndex first = signal.at(0).toModelIndex();
            QCOMPARE(signal.at(1).toModelIndex(), first);
            const int pid = first.data(Roles::PidRole).toInt();
            QVERIFY2(touched.insert(pid).second, "a row changed twice");
            for (const int role : signal.at(2).value<QList<int>>())
                QVERIFY2(ageRoles.count(role), qPrintable(QString::number(pid)));
        }
        QCOMPARE(touched, ageShown);
        const QModelIndex nowForgotten = rows->index(rows->indexOfPid(3010));
        QVERIFY(nowForgotten.data(Roles::ShowsForgottenRole).toBool());
        QCOMPARE(counts.count(), 1);  // one more forgotten server
        QCOMPARE(model.forgottenCount(), qint64(30));
        QCOMPARE(static_cast<int>(probes_.requests.size()), 40);

        // One server changes its command line and another starts in a project: only their rows, and in the
        // project's other rows only the section's counts.
        clear();
        machine[5].commandLine += " --host";
        ServiceProcess newcomer = started(vite(3100, 4100).project("/work/app1").uptime(1), 1766000100);
        machine.push_back(newcomer);
        scans_.queue(machine);
        scanOnce(model);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count() + moved.count() + reset.count() + layout.count(), 0);
        std::map<int, QList<int>> rolesOf;
        for (const QList<QVariant>& signal : changed)
            rolesOf[signal.at(0).toModelIndex().data(Roles::PidRole).toInt()] = signal.at(2).value<QList<int>>();
        QVERIFY(rolesOf.count(3005));
        QVERIFY(rolesOf[3005].contains(Roles::CommandLineRole));
        QVERIFY(!rolesOf[3005].contains(Roles::GroupTitleRole));
        for (const auto& [pid, roles] : rolesOf) {
            if (pid == 3005) continue;
            QVERIFY2(machine[static_cast<std::size_t>(pid - 3000)].projectRoot == "/work/app1",
                     qPrintable(QString::number(pid)));
            for (const int role : roles)
                QVERIFY2(role == Roles::GroupProcessCountRole || role == Roles::GroupPortCountRole,
                         qPrintable(QString::number(pid)));
        }
        QCOMPARE(rows->data(rows->index(rows->indexOfPid(3100)), Roles::GroupProcessCountRole).toLongLong(),
                 qint64(11));
        QTRY_COMPARE(static_cast<int>(probes_.requests.size()), 41);  // the newcomer's port, nothing else
        QCOMPARE(probes_.count(4100), 1);
    }

    void listModelStaysConsistentThroughRandomChanges() {
        // Qt's own model checker watches every signal while rescans add, drop, reorder and change processes.
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        QAbstractItemModelTester tester(model.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QRandomGenerator random(20261218);
        for (int round = 0; round < 40; ++round) {
            std::vector<ServiceProcess> scan;
            for (int pid = 1; pid <= 60; ++pid) {
                if (random.bounded(4) == 0) continue;  // this process is not there this time
                ServiceProcess s = Service(pid, "svc", {static_cast<std::int64_t>(random.bounded(1, 200))})
                                       .command("svc " + std::to_string(random.bounded(3)));
                if (random.bounded(3) == 0) s.projectRoot = "/p/" + std::to_string(random.bounded(4));
                s.uptimeSeconds = random.bounded(10000);
                scan.push_back(s);
            }
            scans_.queue(scan);
            scanOnce(model);
            if (round % 5 == 0)
                model.setSortOrder(round % 10 ? ScannerModel::SortOrder::Port : ScannerModel::SortOrder::Uptime);
            if (round % 7 == 0) model.setGroupByProject(!model.groupByProject());
            const auto expected = model.rows()->services();
            QCOMPARE(model.rows()->rowCount(), static_cast<int>(expected.size()));
            for (int row = 0; row < model.rows()->rowCount(); ++row) {
                const QModelIndex at = model.rows()->index(row);
                QCOMPARE(model.rows()->data(at, tovra::ServiceListModel::PidRole).toInt(), expected[row].pid);
                QCOMPARE(model.rows()->data(at, tovra::ServiceListModel::CommandLineRole).toString(),
                         QString::fromStdString(expected[row].commandLine));
            }
            // The rows are the visible list, in section order.
            std::vector<std::int32_t> visible;
            for (const auto& group : model.groupByProject()
                                         ? tovra::ProjectGroup::grouping(model.visibleServices())
                                         : std::vector<tovra::ProjectGroup>{{std::nullopt, model.visibleServices(), 0}})
                for (const auto& s : group.services) visible.push_back(s.pid);
            std::vector<std::int32_t> shown;
            for (const auto& s : expected) shown.push_back(s.pid);
            QCOMPARE(shown, visible);
        }
    }

    // Rows kept from one update to the next show exactly what rows built from scratch show: through ageing,
    // probe answers, changed records, moves between projects, hidden listeners and grouping switched.
    void listModelKeptRowsEqualFreshOnes() {
        QRandomGenerator random(20261219);
        tovra::ServiceListModel kept;
        tovra::CatalogFacts facts;
        std::vector<ServiceProcess> machine;
        for (int pid = 1; pid <= 30; ++pid)
            machine.push_back(
                vite(pid, 3000 + pid).uptime(random.bounded(8000)).command("node vite " + std::to_string(pid)));
        bool grouped = true;
        for (int round = 0; round < 60; ++round) {
            for (ServiceProcess& service : machine) {
                *service.uptimeSeconds += 5;
                switch (random.bounded(12)) {
                    case 0:
                        service.projectRoot = "/work/p" + std::to_string(random.bounded(3));
                        break;
                    case 1:
                        service.projectRoot.reset();
                        break;
                    case 2:
                        service.sockets[0].probe = HTTPProbe{200, "Title " + std::to_string(round), "vite"};
                        break;
                    case 3:
                        service.commandLine = random.bounded(2) ? "python3 -m http.server" : "node vite";
                        break;
                    case 4:
                        service.uptimeSeconds = random.bounded(2) ? std::optional<std::int64_t>() : 7195;
                        break;
                    default:
                        break;
                }
            }
            std::vector<HiddenListener> hidden;
            for (int i = 0; i < random.bounded(3); ++i)
                hidden.push_back(HiddenListener{8000 + i, {"*"}, 1001, "bob", {}});
            if (round % 9 == 0) grouped = !grouped;
            const std::string home = round < 40 ? "/work" : "/home/ann";
            std::vector<ServiceProcess> visible;
            for (const ServiceProcess& service : machine)
                if (random.bounded(8)) visible.push_back(service);

            facts.update(visible);
            kept.update(visible, hidden, grouped, home, facts);
            tovra::ServiceListModel fresh;
            fresh.update(visible, hidden, grouped, home);
            QCOMPARE(kept.rowCount(), fresh.rowCount());
            for (int row = 0; row < fresh.rowCount(); ++row) {
                for (int role = tovra::ServiceListModel::PidRole; role <= tovra::ServiceListModel::ProcessHiddenRole;
                     ++role) {
                    QVERIFY2(kept.data(kept.index(row), role) == fresh.data(fresh.index(row), role),
                             qPrintable(QStringLiteral("round %1 row %2 role %3").arg(round).arg(row).arg(role)));
                }
            }
        }
    }

    void listModelFollowsSortAndGrouping() {
        ScannerModel model(environment());
        model.setFilter(ScannerModel::Filter::All);
        scans_.queue({
            Service(1, "a", {8080}).project("/w/b").uptime(10),
            Service(2, "b", {3000}).uptime(50),
            Service(3, "c", {5173}).project("/w/a").uptime(30),
        });
        scanOnce(model);
        auto* rows = model.rows();
        const auto order = [&] {
            std::vector<int> pids;
            for (int r = 0; r < rows->rowCount(); ++r)
                pids.push_back(rows->data(rows->index(r), tovra::ServiceListModel::PidRole).toInt());
            return pids;
        };
        // Grouped: projects in order of first appearance in the sorted list, then the rootless group.
        QCOMPARE(order(), (std::vector<int>{3, 1, 2}));
        QCOMPARE(rows->data(rows->index(0), tovra::ServiceListModel::GroupTitleRole).toString(), QStringLiteral("a"));
        QCOMPARE(rows->data(rows->index(2), tovra::ServiceListModel::GroupTitleRole).toString(),
                 QStringLiteral("No project"));
        QCOMPARE(rows->data(rows->index(0), tovra::ServiceListModel::ShowsSectionHeaderRole).toBool(), true);
        QCOMPARE(rows->data(rows->index(2), tovra::ServiceListModel::ChipPaletteIndexRole).toInt(), -1);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        model.setGroupByProject(false);
        QCOMPARE(order(), (std::vector<int>{2, 3, 1}));
        model.setSortOrder(ScannerModel::SortOrder::Uptime);
        QCOMPARE(order(), (std::vector<int>{2, 3, 1}));
        model.setSortOrder(ScannerModel::SortOrder::Port);
        model.setSearch(QStringLiteral("8080"));
        QCOMPARE(order(), (std::vector<int>{1}));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.visibleCount(), 1);
        QCOMPARE(model.hiddenCount(), 2);
    }

    void equalWritesNotifyNobody() {
        ScannerModel model(environment());
        struct Case {
            const char* name;
            std::function<void()> same;
            std::function<void()> other;
            QMetaMethod signal;
        };
        const auto signalOf = [&](auto pointer) { return QMetaMethod::fromSignal(pointer); };
        const std::vector<Case> cases{
            {"filter", [&] { model.setFilter(ScannerModel::Filter::Development); },
             [&] { model.setFilter(ScannerModel::Filter::All); }, signalOf(&ScannerModel::filterChanged)},
            {"sortOrder", [&] { model.setSortOrder(ScannerModel::SortOrder::Port); },
             [&] { model.setSortOrder(ScannerModel::SortOrder::Uptime); }, signalOf(&ScannerModel::sortOrderChanged)},
            {"search", [&] { model.setSearch(QString()); }, [&] { model.setSearch(QStringLiteral("x")); },
             signalOf(&ScannerModel::searchChanged)},
            {"autoRefresh", [&] { model.setAutoRefresh(true); }, [&] { model.setAutoRefresh(false); },
             signalOf(&ScannerModel::autoRefreshChanged)},
            {"focus", [&] { model.setFocus(std::nullopt); }, [&] { model.setFocus(tovra::ViewFocus::process(5)); },
             signalOf(&ScannerModel::focusChanged)},
        };
        for (const Case& c : cases) {
            QSignalSpy spy(&model, c.signal);
            c.same();
            QVERIFY2(spy.isEmpty(), c.name);
            c.other();
            QVERIFY2(spy.count() == 1, c.name);
            c.other();
            QVERIFY2(spy.count() == 1, c.name);
        }
        // Equal focus values compare by case and payload.
        QSignalSpy focus(&model, &ScannerModel::focusChanged);
        model.setFocus(tovra::ViewFocus::process(5));
        QCOMPARE(focus.count(), 0);
        model.setFocus(tovra::ViewFocus::folder("/x"));
        QCOMPARE(focus.count(), 1);
    }

    void copyingTwiceCountsTwoToasts() {
        ScannerModel model(environment());
        scans_.queue({Service(4211, "node", {5173, 24678})
                          .command("node /work/app/node_modules/.bin/vite")
                          .cwd("/work/app")
                          .project("/work/app")});
        scanOnce(model);
        QSignalSpy serial(&model, &ScannerModel::toastSerialChanged);
        model.copyDetails(4211);
        model.copyDetails(model.services()[0]);
        QCOMPARE(desktop_.clipboard.size(), std::size_t(2));
        QCOMPARE(desktop_.clipboard.back().split(u'\n').first(), QStringLiteral("Vite"));
        QCOMPARE(desktop_.clipboard.back().split(u'\n').size(), 7);
        QCOMPARE(model.toastKind(), ScannerModel::ToastKind::Copied);
        QCOMPARE(model.toastText(), QStringLiteral("Copied"));
        QCOMPARE(model.toastSerial(), 2);
        QCOMPARE(serial.count(), 2);
        QCOMPARE(desktop_.played, (std::vector<Cue>{Cue::copied, Cue::copied}));

        model.dismissToast(1);  // an older toast's timer: leaves the current one
        QVERIFY(model.toast());
        model.dismissToast(2);
        QVERIFY(!model.toast());
        QCOMPARE(model.toastSerial(), 2);  // clearing does not count
    }

    void openingAPort() {
        ScannerModel model(environment());
        model.open(3000);
        QCOMPARE(desktop_.opened.size(), std::size_t(1));
        QCOMPARE(desktop_.opened[0].toString(), QStringLiteral("http://localhost:3000"));
        QCOMPARE(model.toastText(), QStringLiteral("Opened localhost:3000"));
        QCOMPARE(model.toastPort(), 3000);
        QCOMPARE(desktop_.played, (std::vector<Cue>{Cue::opened}));

        model.setSoundEnabled(false);
        model.open(70000);  // not a valid address: nothing at all
        model.open(-1);
        QCOMPARE(desktop_.opened.size(), std::size_t(1));
        QCOMPARE(model.toastSerial(), 1);
        model.open(8080);
        QCOMPARE(desktop_.played.size(), std::size_t(1));  // sounds off
        QCOMPARE(model.toastSerial(), 2);
    }

    void revealAndPrimaryPort() {
        ScannerModel model(environment());
        scans_.queue({Service(5, "node", {5432, 3000}).cwd("/work/x"), Service(6, "x", {5432})});
        scanOnce(model);
        model.openPrimary(5);
        QCOMPARE(desktop_.opened.back().toString(), QStringLiteral("http://localhost:3000"));
        model.openPrimary(6);  // only a non-HTTP port: nothing
        QCOMPARE(desktop_.opened.size(), std::size_t(1));
        model.revealFolder(5);
        model.revealFolder(6);
        QCOMPARE(desktop_.revealed, (std::vector<QString>{QStringLiteral("/work/x")}));
        QCOMPARE(desktop_.played.back(), Cue::revealed);
    }

    void persistenceOfTheTwoSwitches() {
        {
            ScannerModel model(environment());
            QVERIFY(model.soundEnabled());
            QVERIFY(model.groupByProject());
            model.setSoundEnabled(false);
            model.setGroupByProject(false);
        }
        {
            ScannerModel model(environment());
            QVERIFY(!model.soundEnabled());
            QVERIFY(!model.groupByProject());
        }
        // A value that is not a boolean reads as true.
        QFile file(config_.filePath(QStringLiteral("tovra/local.tovra.port.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nsoundEnabled=yes\ngroupByProject=False\n");
        file.close();
        ScannerModel model(environment());
        QVERIFY(model.soundEnabled());
        QVERIFY(model.groupByProject());
    }

    void reportingOutcomes() {
        ScannerModel model(environment());
        // A refused close with sounds on: the alert and an immediate rescan.
        model.report(tovra::ProcessControl::Outcome::refused, false);
        QCOMPARE(desktop_.played, (std::vector<Cue>{Cue::failed}));
        QTRY_COMPARE_WITH_TIMEOUT(scans_.started.load(), 1, 500);
        QTRY_VERIFY(!model.isScanning());

        // A delivered forced close with sounds off: no sound, a rescan 0.8 s later.
        model.setSoundEnabled(false);
        QElapsedTimer clock;
        clock.start();
        model.report(tovra::ProcessControl::Outcome::delivered, true);
        QTest::qWait(500);
        QCOMPARE(scans_.started.load(), 1);
        QTRY_COMPARE(scans_.started.load(), 2);
        QVERIFY(clock.elapsed() >= 790);
        QCOMPARE(desktop_.played.size(), std::size_t(1));

        model.setSoundEnabled(true);
        QTRY_VERIFY(!model.isScanning());
        model.report(tovra::ProcessControl::Outcome::delivered, false);
        model.report(tovra::ProcessControl::Outcome::processChanged, false);
        QCOMPARE(desktop_.played, (std::vector<Cue>{Cue::failed, Cue::closed, Cue::failed}));
    }

    void linksSetTheFocusAndClearTheSearch() {
        ScannerModel model(environment());
        model.setSearch(QStringLiteral("vite"));
        QVERIFY(!model.openLink(QStringLiteral("tovra-port://show?pid=1")));
        QCOMPARE(model.search(), QStringLiteral("vite"));
        QVERIFY(!model.hasFocus());
        QVERIFY(model.openLink(QStringLiteral("tovra-port://show?cwd=/home/ann/code/shop")));
        QVERIFY(model.search().isEmpty());
        QCOMPARE(model.focusKind(), ScannerModel::FocusKind::Folder);
        QCOMPARE(model.focusPath(), QStringLiteral("/home/ann/code/shop"));
        QCOMPARE(model.focusPathText(), QStringLiteral("~/code/shop"));
        QCOMPARE(model.focusDescription(), QStringLiteral("Only processes in shop"));
        QVERIFY(model.openLink(QUrl(QStringLiteral("tovra-port://show?pid=4211"))));
        QCOMPARE(model.focusDescription(), QStringLiteral("Only PID 4211 and the processes it started"));
        model.clearFocus();
        QVERIFY(!model.hasFocus());
    }

    void emptyStates() {
        ScannerModel model(environment());
        scans_.held = true;
        model.refresh();
        QCOMPARE(model.emptyKind(), ScannerModel::EmptyKind::Scanning);
        scans_.release();
        QTRY_VERIFY(!model.isScanning());
        QCOMPARE(model.emptyKind(), ScannerModel::EmptyKind::NothingListening);
        QCOMPARE(model.emptyTitle(), QStringLiteral("Nothing listening"));

        scans_.queue({Service(1, "a", {1}), Service(2, "b", {2}), Service(3, "c", {3})});
        scanOnce(model);
        QCOMPARE(model.emptyKind(), ScannerModel::EmptyKind::OnlyHidden);
        QCOMPARE(model.emptyDetail(), QStringLiteral("3 other processes are listening: system services and apps."));
        QVERIFY(model.emptyHasAction());
        QCOMPARE(model.hiddenCount(), 3);

        model.setSearch(QStringLiteral("zzz"));  // the search rule comes before the hidden rule
        QCOMPARE(model.emptyTitle(), QStringLiteral("No results for \u201Czzz\u201D"));
        model.setSearch(QString());

        model.setFocus(tovra::ViewFocus::process(77));
        QCOMPARE(model.emptyKind(), ScannerModel::EmptyKind::FocusEmpty);
        QCOMPARE(model.emptyTitle(), QStringLiteral("Nothing listening under PID 77"));
        model.setFocus(tovra::ViewFocus::folder("/"));
        QCOMPARE(model.emptyTitle(), QStringLiteral("Nothing listening in /"));

        // A later scan that takes its time keeps the state it had.
        scans_.held = true;
        model.refresh();
        QCOMPARE(model.emptyKind(), ScannerModel::EmptyKind::FocusEmpty);
        scans_.release();
        QTRY_VERIFY(!model.isScanning());

        QSignalSpy emptyState(&model, &ScannerModel::emptyStateChanged);
        model.clearFocus();
        model.showAll();
        QCOMPARE(model.filter(), ScannerModel::Filter::All);
        QCOMPARE(model.emptyKind(), ScannerModel::EmptyKind::None);
        QVERIFY(model.emptyTitle().isEmpty());
        QCOMPARE(emptyState.count(), 2);  // the focus went, then the rows came
    }

    void closeConfirmation() {
        ScannerModel model(environment());
        scans_.queue({Service(40, "node", {3000, 3001})});
        scanOnce(model);
        QVERIFY(!model.beginClose(41));
        QVERIFY(model.beginClose(40));
        QCOMPARE(model.killTitle(), QStringLiteral("Close the process on ports 3000, 3001?"));
        QVERIFY(!model.pendingKillHasGroup());
        // A rescan while the dialog shows does not change what it says.
        scans_.queue({Service(40, "node", {3000})});
        scanOnce(model);
        QCOMPARE(model.killTitle(), QStringLiteral("Close the process on ports 3000, 3001?"));

        const int before = scans_.started;
        model.finishClose(ScannerModel::CloseAction::Cancel);
        QVERIFY(!model.hasPendingKill());
        QTest::qWait(50);
        QCOMPARE(scans_.started.load(), before);
        QVERIFY(desktop_.played.empty());

        // No identity was captured: nothing is sent, the failure cue plays and the list is rescanned.
        QVERIFY(model.beginClose(40));
        model.finishClose(ScannerModel::CloseAction::ForceQuit);
        QVERIFY(!model.hasPendingKill());
        QCOMPARE(desktop_.played, (std::vector<Cue>{Cue::failed}));
        QTRY_COMPARE(scans_.started.load(), before + 1);
    }

    void stoppingTheUnit() {
        auto env = environment();
        std::vector<tovra::ServiceUnit> asked;
        auto answer = tovra::ProcessControl::Outcome::refused;
        env.stopUnit = [&](const tovra::ServiceUnit& unit, QObject* context,
                           std::function<void(tovra::ProcessControl::Outcome)> done) {
            asked.push_back(unit);
            QMetaObject::invokeMethod(
                context, [done, answer] { done(answer); }, Qt::QueuedConnection);
        };
        ScannerModel model(std::move(env));
        ServiceProcess postgres = Service(50, "postgres", {5432});
        postgres.unit = tovra::ServiceUnit{"postgresql.service", tovra::ServiceUnit::Manager::system, true};
        ServiceProcess inScope = Service(51, "node", {3000});
        inScope.unit = tovra::ServiceUnit{"run-r1.scope", tovra::ServiceUnit::Manager::user, std::nullopt};
        scans_.queue({postgres, inScope});
        scanOnce(model);
        const int before = scans_.started;

        // A scope is not offered, and asking anyway sends nothing.
        QVERIFY(model.beginClose(51));
        QVERIFY(!model.pendingKillHasUnit());
        model.finishClose(ScannerModel::CloseAction::StopUnit);
        QVERIFY(!model.hasPendingKill());
        QTest::qWait(50);
        QVERIFY(asked.empty());
        QCOMPARE(scans_.started.load(), before);

        // The manager refuses (polkit said no): reported like a refused close, with the failure cue and a rescan.
        QVERIFY(model.beginClose(50));
        QVERIFY(model.pendingKillHasUnit());
        model.finishClose(ScannerModel::CloseAction::StopUnit);
        QVERIFY(!model.hasPendingKill());
        QCOMPARE(asked, (std::vector<tovra::ServiceUnit>{*postgres.unit}));
        QTRY_COMPARE(desktop_.played, (std::vector<Cue>{Cue::failed}));
        QTRY_COMPARE(scans_.started.load(), before + 1);
        QTRY_VERIFY(!model.isScanning());

        // Taken: the close cue, and the rescan a moment later.
        answer = tovra::ProcessControl::Outcome::delivered;
        QVERIFY(model.beginClose(50));
        model.finishClose(ScannerModel::CloseAction::StopUnit);
        QTRY_COMPARE(desktop_.played.size(), std::size_t(2));
        QVERIFY(desktop_.played.back() != Cue::failed);
        QTRY_COMPARE(scans_.started.load(), before + 2);
    }

    void aClosedProcessStillListedIsLookedForAgain() {
        // A server that takes a moment to shut down is still listed 0.8 s after its close: the model looks
        // again, later each time, until it is gone, also with automatic rescans off.
        auto env = environment();
        env.stopUnit = [](const tovra::ServiceUnit&, QObject* context,
                          std::function<void(tovra::ProcessControl::Outcome)> done) {
            QMetaObject::invokeMethod(
                context, [done] { done(tovra::ProcessControl::Outcome::delivered); }, Qt::QueuedConnection);
        };
        ScannerModel model(std::move(env));
        model.setAutoRefresh(false);
        ServiceProcess slow = started(Service(50, "postgres", {5432}), 1000);
        slow.unit = tovra::ServiceUnit{"postgresql.service", tovra::ServiceUnit::Manager::system, true};
        const ServiceProcess other = started(Service(60, "node", {3000}), 1000);
        scans_.queue({slow, other});
        scanOnce(model);
        const int before = scans_.started;

        scans_.queue({slow, other});  // 0.8 s after the close: still shutting down
        scans_.queue({other});        // 1.6 s later: gone
        QVERIFY(model.beginClose(50));
        model.finishClose(ScannerModel::CloseAction::StopUnit);
        QTRY_COMPARE_WITH_TIMEOUT(scans_.started.load(), before + 2, 5000);
        QTRY_VERIFY(!model.isScanning());
        QVERIFY(std::none_of(model.services().begin(), model.services().end(),
                             [](const ServiceProcess& s) { return s.pid == 50; }));
        QTest::qWait(3500);
        QCOMPARE(scans_.started.load(), before + 2);  // gone: nothing more to look for

        // One that stays is looked for twice more (1.6 s, then 3.2 s later), then left to the timer.
        scans_.queue({slow, other});
        scanOnce(model);
        const int again = scans_.started;
        QVERIFY(model.beginClose(50));
        model.finishClose(ScannerModel::CloseAction::StopUnit);
        QTRY_COMPARE_WITH_TIMEOUT(scans_.started.load(), again + 3, 8000);
        QTest::qWait(3000);
        QCOMPARE(scans_.started.load(), again + 3);
    }

    void realScanFindsARealServerAndProbesIt() {
        // The default scan and probe, against a real development server this test starts.
        QTemporaryDir folder;
        QProcess server;
        server.setWorkingDirectory(folder.path());
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                      QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
        const QString banner = QString::fromUtf8(server.readLine());
        const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("port (\\d+)")).match(banner);
        QVERIFY2(port.hasMatch(), qPrintable(banner));

        auto env = ScannerModel::defaultEnvironment();
        const auto mine = environment();
        env.openUrl = mine.openUrl;
        env.setClipboardText = mine.setClipboardText;
        env.revealFolder = mine.revealFolder;
        env.play = mine.play;
        env.settingsPath = mine.settingsPath;
        // Only this test's server is asked for real: the machine's other listeners, perhaps hundreds, would
        // queue before it within the bound on probes in flight. They answer nothing, from the event loop.
        const std::int64_t ours = port.captured(1).toLongLong();
        env.probe = [ours, real = env.probe](std::int64_t asked, QObject* context, tovra::PortProbe::Done done) {
            if (asked == ours) return real(asked, context, std::move(done));
            QTimer::singleShot(0, context, [done = std::move(done)] { done(std::nullopt); });
        };
        ScannerModel model(std::move(env));
        const auto pid = static_cast<std::int32_t>(server.processId());
        const auto found = [&]() -> const ServiceProcess* {
            for (const ServiceProcess& s : model.services())
                if (s.pid == pid) return &s;
            return nullptr;
        };
        scanOnce(model);
        QVERIFY(found());
        QCOMPARE(found()->sockets.front().port, port.captured(1).toLongLong());
        QCOMPARE(QString::fromStdString(found()->workingDirectory.value_or("")), QDir(folder.path()).canonicalPath());
        QTRY_VERIFY_WITH_TIMEOUT(found() && found()->sockets.front().probe.has_value(), 5000);
        QCOMPARE(found()->sockets.front().probe->statusCode, 200);
        QCOMPARE(found()->sockets.front().probe->title, std::optional<std::string>("Directory listing for /"));

        // The visible row shows it, with the answer.
        const int row = model.rows()->indexOfPid(pid);
        QVERIFY(row >= 0);
        const QString context =
            model.rows()->data(model.rows()->index(row), tovra::ServiceListModel::ContextLineRole).toString();
        QVERIFY2(context.contains(QStringLiteral("HTTP 200")), qPrintable(context));
        server.kill();
        server.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(ScannerModelTest)
#include "ScannerModelTest.moc"
