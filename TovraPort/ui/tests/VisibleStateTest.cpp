// The test-only visible-state file of the real window: it lists what the list shows, each row once, and
// follows rows that go.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include "TestWorld.h"
#include "TovraFonts.h"
#include "TovraWindow.h"
#include "VisibleStateDump.h"

using tovra::ScannerModel;
using tovra::ServiceProcess;
using tovra::TestWorld;

namespace {

ServiceProcess service(std::int32_t pid) {
    ServiceProcess s;
    s.pid = pid;
    s.processName = "node";
    s.commandLine = "node server-" + std::to_string(pid) + ".js";
    s.sockets.push_back(tovra::ListeningSocket{40000 + pid, {"127.0.0.1"}, {}});
    s.uptimeSeconds = 100 + pid;  // sorted by uptime, the order of the pids turns round
    return s;
}

std::vector<ServiceProcess> services(const std::vector<std::int32_t>& pids) {
    std::vector<ServiceProcess> out;
    for (const std::int32_t pid : pids) out.push_back(service(pid));
    return out;
}

}  // namespace

class VisibleStateTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    std::unique_ptr<TestWorld> world_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<tovra::VisibleStateDump> dump_;
    QQuickWindow* window_ = nullptr;

    QString path() const { return folder_.filePath(QStringLiteral("state.json")); }

    QJsonObject state() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The pids of the rows in the file, in their order on screen.
    QList<int> rowPids() const {
        QList<int> pids;
        for (const QJsonValue& row : state().value(QStringLiteral("rows")).toArray())
            pids.append(row.toObject().value(QStringLiteral("pid")).toInt());
        return pids;
    }

    // The pids of the model's rows, in the order the list shows them.
    QList<int> modelPids() const {
        QList<int> pids;
        auto* rows = world_->model()->rows();
        for (int row = 0; row < rows->rowCount(); ++row)
            pids.append(rows->data(rows->index(row), tovra::ServiceListModel::PidRole).toInt());
        return pids;
    }

    void scan(const std::vector<std::int32_t>& pids) { scanList(services(pids)); }
    // A scan that reads `list`: one that was under way when the list changed may have read the old one, so
    // the refresh waits for it to end (a refresh asked for during a scan is dropped).
    void scanList(const std::vector<ServiceProcess>& list) {
        world_->setServices(list);
        QTRY_VERIFY_WITH_TIMEOUT(!world_->model()->isScanning(), 15000);
        const int before = world_->scanCount();
        world_->model()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(world_->scanCount() > before, 15000);
    }

  private slots:
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QCOMPARE(tovra::TovraFonts::registerAndReport(QStringLiteral(TOVRA_BUILD_ASSET_DIR)), QStringList());
        tovra::registerTestTypes();
    }

    void init() {
        world_ = std::make_unique<TestWorld>();
        world_->model()->setFilter(ScannerModel::Filter::All);
        world_->model()->setGroupByProject(false);
        world_->model()->setAutoRefresh(false);
        world_->setServices(services({1, 2, 3}));
        engine_ = std::make_unique<QQmlApplicationEngine>();
        tovra::TovraWindow::prepare(*engine_, QStringLiteral(TOVRA_BUILD_ASSET_DIR));
        engine_->setInitialProperties({
            {QStringLiteral("model"), QVariant::fromValue(world_->model())},
            {QStringLiteral("appearance"), QVariant::fromValue(world_->appearance())},
            {QStringLiteral("tooltips"), QVariant::fromValue(world_->tooltips())},
        });
        engine_->load(tovra::TovraWindow::mainUrl());
        QVERIFY(!engine_->rootObjects().isEmpty());
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
        QVERIFY(window_);
        window_->resize(1000, 760);
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        QFile::remove(path());
        dump_ = std::make_unique<tovra::VisibleStateDump>(
            window_, window_->findChild<QQuickItem*>(QStringLiteral("contentView")), path());
        QTRY_VERIFY_WITH_TIMEOUT(world_->scanCount() >= 1, 5000);
    }

    void cleanup() {
        dump_.reset();
        engine_.reset();
        world_.reset();
    }

    void everyRowOnceAndRemovedRowsGone() {
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{1, 2, 3}), 5000);
        // A rescan of the same processes and one that changes a row: still one entry per row.
        scan({1, 2, 3});
        scan({1, 2, 3, 4});
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{1, 2, 3, 4}), 5000);
        // Rows that move keep one entry each, in their new order.
        world_->model()->setSortOrder(ScannerModel::SortOrder::Uptime);
        QVERIFY(modelPids() != (QList<int>{1, 2, 3, 4}));
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), modelPids(), 5000);
        world_->model()->setSortOrder(ScannerModel::SortOrder::Port);
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{1, 2, 3, 4}), 5000);
        // A process that went: its row goes from the file as it goes from the screen.
        scan({1, 3, 4});
        QTRY_COMPARE_WITH_TIMEOUT(world_->model()->visibleCount(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{1, 3, 4}), 5000);
        scan({4});
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{4}), 5000);
        scan({5, 6});
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{5, 6}), 5000);
        // Nothing left: no rows, the empty state instead.
        scan({});
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), QList<int>(), 5000);
        QCOMPARE(state().value(QStringLiteral("emptyState")).toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Nothing listening"));
    }

    // An argument holding a right-to-left override must not turn the row's own words around: the row shows
    // the character as an escape, and nothing that changes direction reaches the screen.
    void overrideInAnArgumentShownEscaped() {
        std::vector<ServiceProcess> list = services({7});
        list[0].commandLine = "node \u202Eserver.js";
        scanList(list);
        QTRY_COMPARE_WITH_TIMEOUT(rowPids(), (QList<int>{7}), 5000);
        const QJsonObject row = state().value(QStringLiteral("rows")).toArray().first().toObject();
        const QString line = row.value(QStringLiteral("processLine")).toString();
        QVERIFY2(line.startsWith(QStringLiteral("node \\u202Eserver.js  \u00B7  PID 7  \u00B7  up ")),
                 qPrintable(line));
        QVERIFY2(!line.contains(QChar(0x202E)), qPrintable(line));
    }

    void rowsAcrossSectionsAndScrolling() {
        std::vector<std::int32_t> many;
        for (int pid = 1; pid <= 60; ++pid) many.push_back(pid);
        scan(many);
        // The file catches up with the longer list: the first rows of the model, more than the three before.
        const auto showsTop = [&] {
            const QList<int> shown = rowPids();
            return shown.size() > 3 && shown == modelPids().mid(0, shown.size());
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsTop(), 5000);
        const QList<int> top = rowPids();
        QVERIFY(top.size() < 60);  // only what fits the window
        // Scroll to the end and back: each row on screen once, in order, without what scrolled away.
        auto* list = window_->findChild<QQuickItem*>(QStringLiteral("serviceList"));
        QVERIFY(list);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY_WITH_TIMEOUT(!rowPids().isEmpty() && rowPids().last() == 60, 5000);
        QList<int> bottom = rowPids();
        QList<int> sorted = bottom;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        QCOMPARE(bottom, sorted);
        QVERIFY(!bottom.contains(1));
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        // Back at the top: the first rows of the model again. Compared by shape, not with the rows seen first,
        // which a slow machine may have taken while the list was still laying rows out.
        QTRY_VERIFY_WITH_TIMEOUT(showsTop() && !rowPids().contains(60), 5000);
    }
};

QTEST_MAIN(VisibleStateTest)
#include "VisibleStateTest.moc"
