// What the window says in its close confirmation, its project sections, its empty states and its focus bar,
// as the model builds it: the cases the other model tests leave open.
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

#include "Fixtures.h"
#include "ProjectGroup.h"
#include "ScannerModel.h"
#include "ServiceListModel.h"
#include "ServiceTexts.h"

using fixtures::Service;
using fixtures::vite;
using tovra::ProcessEntry;
using tovra::ProcessIdentity;
using tovra::ProjectGroup;
using tovra::Provenance;
using tovra::ScannerModel;
using tovra::ServiceProcess;
using tovra::SupervisedGroup;
using tovra::ViewFocus;
namespace Texts = tovra::ServiceTexts;

Q_DECLARE_METATYPE(tovra::ServiceProcess)

namespace {

const std::string home = "/home/ann";

QString repeated(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A supervised group led by `leader`, with `members` members of depth 0, 1, 1, ...
SupervisedGroup group(const std::string& leader, int members, bool leaderKnown) {
    SupervisedGroup g;
    g.leader = ProcessEntry{100, 1, 100, 1000, 60, leader};
    for (int i = 0; i < members; ++i) {
        ProcessEntry entry =
            i == 0 ? g.leader : ProcessEntry{100 + i, 100, 100, 1000, 60, "worker " + std::to_string(i)};
        g.members.push_back({entry, i == 0 ? 0 : 1});
    }
    if (leaderKnown) g.leaderIdentity = ProcessIdentity{100, 1700000000, 0, "npm"};
    return g;
}

// Scans the model runs, answered from a list the test sets; the first can be held until released.
struct Scans {
    std::mutex mutex;
    std::vector<ServiceProcess> next;
    QSemaphore gate;
    std::atomic<bool> held{false};

    ScannerModel::ScanFunction function() {
        return [this] {
            if (held) gate.acquire();
            std::lock_guard lock(mutex);
            return next;
        };
    }
    void set(std::vector<ServiceProcess> services) {
        std::lock_guard lock(mutex);
        next = std::move(services);
    }
    void release() {
        held = false;
        gate.release(100);
    }
};

}  // namespace

class WindowStatesTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    std::shared_ptr<Scans> scans_;

    std::unique_ptr<ScannerModel> model() {
        ScannerModel::Environment env;
        env.scan = scans_->function();
        env.settingsPath = folder_.filePath(QStringLiteral("own.ini"));
        env.home = home;
        return std::make_unique<ScannerModel>(std::move(env));
    }

    static void scanOnce(ScannerModel& model) {
        model.refresh();
        QTRY_VERIFY(!model.isScanning());
    }

  private slots:
    void init() { scans_ = std::make_shared<Scans>(); }
    void cleanup() { scans_->release(); }

    // MARK: the confirmation

    void titleListsPortsInSocketOrder() {
        QCOMPARE(Texts::killTitle(Service(7, "node", {8080, 3000, 24678}).value),
                 QStringLiteral("Close the process on ports 8080, 3000, 24678?"));
    }

    void summaryLine_data() {
        QTest::addColumn<ServiceProcess>("service");
        QTest::addColumn<QString>("summary");
        QTest::newRow("catalog label, no folder, no uptime") << ServiceProcess(vite(4211)) << "Vite  \u00B7  PID 4211";
        QTest::newRow("folder under home, uptime") << ServiceProcess(vite(4211).cwd("/home/ann/code/shop").uptime(125))
                                                   << "Vite  \u00B7  PID 4211  \u00B7  ~/code/shop  \u00B7  up 2m 5s";
        QTest::newRow("unknown process: its name") << ServiceProcess(Service(9, "sidecar", {41234}).cwd("/opt/sidecar"))
                                                   << "sidecar  \u00B7  PID 9  \u00B7  /opt/sidecar";
    }

    void summaryLine() {
        QFETCH(ServiceProcess, service);
        QFETCH(QString, summary);
        QCOMPARE(Texts::killMessage(service, home).split(QStringLiteral("\n\n")).first(), summary);
    }

    void systemAndProtectedNamesAreRiskyWhateverThePort() {
        const QString risky = Texts::explanation(tovra::TerminationSafety::risky);
        // On Vite's port, which the catalog rates safe for anything else.
        for (const char* name : {"sshd", "Code", "launchd"}) {
            const ServiceProcess s = Service(50, name, {5173});
            QCOMPARE(Texts::killMessage(s, home).split(QStringLiteral("\n\n")).at(1), risky);
        }
    }

    void provenanceParagraphWithoutProject() {
        ServiceProcess s = vite(4211);
        s.provenance = Provenance{"claude", "s1", std::nullopt, false};
        const QStringList paragraphs = Texts::killMessage(s, home).split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[2], QStringLiteral("Launched by claude."));
    }

    void supervisorParagraphsCutTheLeaderAt57Characters_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("whole");
        QTest::newRow("56 characters: whole") << 56 << true;
        QTest::newRow("57 characters: 27 + … + 27") << 57 << false;
    }

    void supervisorParagraphsCutTheLeaderAt57Characters() {
        QFETCH(int, length);
        QFETCH(bool, whole);
        // "npm run dev -- " followed by letters up to the length.
        QString leader = QStringLiteral("npm run dev -- ");
        for (char c = 'a'; leader.size() < length; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) leader += QChar(c);
        ServiceProcess s = vite(4211);
        s.supervisor = group(leader.toStdString(), 2, true);
        const QStringList paragraphs = Texts::killMessage(s, home).split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 4);
        const QString shown = whole ? leader : leader.left(27) + QStringLiteral("\u2026") + leader.right(27);
        QCOMPARE(paragraphs[2],
                 QStringLiteral("Started by %1, which may start it again if only this process closes.").arg(shown));
        // The tree's first line is the leader, shortened the same way.
        QCOMPARE(paragraphs[3].split(u'\n').first(), shown + QStringLiteral("  \u00B7  PID 100"));
    }

    void treeMoreLine_data() {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("last");
        QTest::newRow("8 members: no more line") << 8 << 8 << "\u2514 worker 7  \u00B7  PID 107";
        QTest::newRow("9 members: +1 more") << 9 << 9 << "+1 more";
        QTest::newRow("10 members: +2 more") << 10 << 9 << "+2 more";
        QTest::newRow("30 members: +22 more") << 30 << 9 << "+22 more";
    }

    void treeMoreLine() {
        QFETCH(int, members);
        QFETCH(int, lines);
        QFETCH(QString, last);
        const QStringList shown = Texts::tree(group("npm run dev", members, true)).split(u'\n');
        QCOMPARE(shown.size(), lines);
        QCOMPARE(shown.last(), last);
    }

    void abbreviatedCountsGraphemeClusters() {
        // A family emoji is seven code points and one user-perceived character.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QCOMPARE(Texts::abbreviated(repeated(family, 56)), repeated(family, 56));
        const QString cut = Texts::abbreviated(repeated(family, 20) + repeated(QStringLiteral("x"), 37));
        QCOMPARE(cut, repeated(family, 20) + repeated(QStringLiteral("x"), 7) + QStringLiteral("\u2026") +
                          repeated(QStringLiteral("x"), 27));
        // Flags: two regional indicators each, never split into halves.
        const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
        const QString flags = Texts::abbreviated(repeated(flag, 57));
        QCOMPARE(flags, repeated(flag, 27) + QStringLiteral("\u2026") + repeated(flag, 27));
        QCOMPARE(Texts::abbreviated(QString()), QString());
    }

    void confirmationWithoutKnownLeaderHasNoGroupButton() {
        auto m = model();
        ServiceProcess led = vite(40);
        led.supervisor = group("npm run dev", 3, true);
        ServiceProcess unled = vite(41, 5174);
        unled.supervisor = group("npm run dev", 3, false);
        scans_->set({led, unled});
        scanOnce(*m);
        QVERIFY(m->beginClose(40));
        QVERIFY(m->pendingKillHasGroup());
        QVERIFY(m->killMessage().contains(QStringLiteral("Started by npm run dev")));
        m->finishClose(ScannerModel::CloseAction::Cancel);
        QVERIFY(m->beginClose(41));
        QVERIFY(!m->pendingKillHasGroup());
        QVERIFY(!m->killMessage().contains(QStringLiteral("Started by")));
        // The group close of a process without a known leader sends nothing, and says so by a rescan only.
        m->finishClose(ScannerModel::CloseAction::Group);
        QVERIFY(!m->hasPendingKill());
        QCOMPARE(m->killTitle(), QStringLiteral("Close process"));
    }

    // MARK: project sections

    void twoProjectsWithDifferentPreferencesKeepTheirOwnColours() {
        // Two roots with different preferred indices, in either order.
        ProjectGroup a{std::string("/p/a"), {}, 0};
        ProjectGroup b{std::string("/p/b"), {}, 0};
        for (int i = 0; a.preferredPaletteIndex() == b.preferredPaletteIndex(); ++i)
            b.root = "/p/b" + std::to_string(i);
        for (const bool swapped : {false, true}) {
            std::vector<ProjectGroup> groups = swapped ? std::vector{b, a} : std::vector{a, b};
            ProjectGroup::assignColours(groups);
            for (const ProjectGroup& g : groups) QCOMPARE(g.paletteIndex, g.preferredPaletteIndex());
        }
    }

    void fnv1aOfTheRootBytes() {
        // 64-bit FNV-1a of "a" is 0xaf63dc4c8601ec8c; of "/home/ann/code/shop" computed the same way, byte by byte
        // over UTF-8 (so "é" counts as two bytes).
        const ProjectGroup a{std::string("a"), {}, 0};
        QCOMPARE(a.preferredPaletteIndex(), int(0xaf63dc4c8601ec8cULL % 5));
        std::uint64_t hash = 14695981039346656037ULL;
        for (const unsigned char byte : std::string("/home/ann/caf\u00e9")) {
            hash ^= byte;
            hash *= 1099511628211ULL;
        }
        const ProjectGroup cafe{std::string("/home/ann/caf\u00e9"), {}, 0};
        QCOMPARE(cafe.preferredPaletteIndex(), int(hash % 5));
    }

    void headersCountTheirOwnSection() {
        tovra::ServiceListModel rows;
        rows.update(
            {Service(1, "node", {3000, 3001}).project("/home/ann/shop"), Service(2, "node", {4000}).project("/work/x"),
             Service(3, "node", {5000, 5001, 5002}).project("/home/ann/shop"), Service(4, "node", {6000}),
             Service(5, "node", {7000}).project("/home/annabel/y"), Service(6, "node", {8000}).project("/home/ann")},
            true, home);
        QCOMPARE(rows.groupCount(), 5);
        const QVariantMap shop = rows.groupInfo(QStringLiteral("/home/ann/shop"));
        QCOMPARE(shop.value(QStringLiteral("title")).toString(), QStringLiteral("shop"));
        QCOMPARE(shop.value(QStringLiteral("path")).toString(), QStringLiteral("~/shop"));
        QCOMPARE(shop.value(QStringLiteral("processCount")).toLongLong(), 2);
        QCOMPARE(shop.value(QStringLiteral("portCount")).toLongLong(), 5);
        // Beside home, a name that merely starts like it is shown whole; home itself is "~".
        QCOMPARE(rows.groupInfo(QStringLiteral("/home/annabel/y")).value(QStringLiteral("path")).toString(),
                 QStringLiteral("/home/annabel/y"));
        QCOMPARE(rows.groupInfo(QStringLiteral("/home/ann")).value(QStringLiteral("path")).toString(),
                 QStringLiteral("~"));
        const QVariantMap loose = rows.groupInfo(QString());
        QVERIFY(!loose.value(QStringLiteral("hasRoot")).toBool());
        QCOMPARE(loose.value(QStringLiteral("title")).toString(), QStringLiteral("No project"));
        QCOMPARE(loose.value(QStringLiteral("processCount")).toLongLong(), 1);
        QCOMPARE(loose.value(QStringLiteral("portCount")).toLongLong(), 1);
        // The rows of no project come last, the projects in the order of their first row.
        QStringList keys;
        for (int i = 0; i < rows.rowCount(); ++i)
            keys << rows.data(rows.index(i), tovra::ServiceListModel::GroupKeyRole).toString();
        QCOMPARE(keys,
                 (QStringList{"/home/ann/shop", "/home/ann/shop", "/work/x", "/home/annabel/y", "/home/ann", ""}));
    }

    // MARK: empty states, in their rule order

    void scanningComesFirstAndOnlyBeforeTheFirstScan() {
        auto m = model();
        scans_->held = true;
        m->refresh();
        m->setFocus(ViewFocus::process(77));
        m->setSearch(QStringLiteral("zzz"));
        QCOMPARE(m->emptyKind(), ScannerModel::EmptyKind::Scanning);
        scans_->release();
        QTRY_VERIFY(!m->isScanning());
        QCOMPARE(m->emptyKind(), ScannerModel::EmptyKind::FocusEmpty);
        // A later scan that takes its time keeps the state it had.
        scans_->held = true;
        m->refresh();
        QVERIFY(m->isScanning());
        QCOMPARE(m->emptyKind(), ScannerModel::EmptyKind::FocusEmpty);
        scans_->release();
        QTRY_VERIFY(!m->isScanning());
    }

    void emptyKindRuleOrder_data() {
        QTest::addColumn<QString>("focus");  // "", "pid:<n>" or a folder
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("development");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("action");
        const int focusEmpty = int(ScannerModel::EmptyKind::FocusEmpty);
        const int noMatch = int(ScannerModel::EmptyKind::NoMatch);
        const int onlyHidden = int(ScannerModel::EmptyKind::OnlyHidden);
        // The scan: two non-development processes in /srv/db and nothing else.
        QTest::newRow("empty focus before the search")
            << "pid:77"
            << "zzz" << true << focusEmpty << "Nothing listening under PID 77"
            << "Neither this process nor anything it started has open TCP ports." << true;
        QTest::newRow("empty folder focus") << "/work/app"
                                            << "" << true << focusEmpty << "Nothing listening in app"
                                            << "No process in this folder has open TCP ports." << true;
        QTest::newRow("search before the filter, as typed")
            << ""
            << "  No Such " << true << noMatch << "No results for \u201C  No Such \u201D"
            << "Search by port, process or project." << false;
        QTest::newRow("search with the filter on all") << ""
                                                       << "zzz" << false << noMatch << "No results for \u201Czzz\u201D"
                                                       << "Search by port, process or project." << false;
        QTest::newRow("focus that matches, all hidden by the filter")
            << "/srv/db"
            << "" << true << onlyHidden << "No development servers"
            << "2 other processes are listening: system services and apps." << true;
    }

    void emptyKindRuleOrder() {
        QFETCH(QString, focus);
        QFETCH(QString, search);
        QFETCH(bool, development);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, action);
        auto m = model();
        scans_->set(
            {Service(10, "sshd", {22}).cwd("/srv/db"), Service(11, "postgres-helper", {40001}).cwd("/srv/db/x")});
        scanOnce(*m);
        m->setFilter(development ? ScannerModel::Filter::Development : ScannerModel::Filter::All);
        if (focus.startsWith(QLatin1String("pid:")))
            m->setFocus(ViewFocus::process(focus.mid(4).toInt()));
        else if (!focus.isEmpty())
            m->setFocus(ViewFocus::folder(focus.toStdString()));
        m->setSearch(search);
        QCOMPARE(int(m->emptyKind()), kind);
        QCOMPARE(m->emptyTitle(), title);
        QCOMPARE(m->emptyDetail(), detail);
        QCOMPARE(m->emptyHasAction(), action);
    }

    // MARK: the focus bar

    void focusBarTexts_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("path");
        QTest::newRow("the root folder") << "/"
                                         << "Only processes in /"
                                         << "/";
        QTest::newRow("home itself") << "/home/ann"
                                     << "Only processes in ann"
                                     << "~";
        QTest::newRow("under home") << "/home/ann/code/shop"
                                    << "Only processes in shop"
                                    << "~/code/shop";
        QTest::newRow("beside home, same start") << "/home/annabel/site"
                                                 << "Only processes in site"
                                                 << "/home/annabel/site";
        QTest::newRow("elsewhere") << "/srv/www"
                                   << "Only processes in www"
                                   << "/srv/www";
    }

    void focusBarTexts() {
        QFETCH(QString, folder);
        QFETCH(QString, description);
        QFETCH(QString, path);
        auto m = model();
        m->setFocus(ViewFocus::folder(folder.toStdString()));
        QCOMPARE(m->focusKind(), ScannerModel::FocusKind::Folder);
        QCOMPARE(m->focusDescription(), description);
        QCOMPARE(m->focusPathText(), path);
    }
};

QTEST_GUILESS_MAIN(WindowStatesTest)
#include "WindowStatesTest.moc"
