// What the window shows instead of an empty list: the rules in their order, with their texts.
#include <QtTest>

#include "EmptyState.h"

using tovra::ViewFocus;
namespace Empty = tovra::EmptyState;
using Kind = Empty::Kind;

Q_DECLARE_METATYPE(Empty::Facts)
Q_DECLARE_METATYPE(Empty::Kind)

namespace {

Empty::Facts facts(int visible, int focused) {
    Empty::Facts f;
    f.visibleCount = visible;
    f.focusedCount = focused;
    f.hasLastScan = true;
    return f;
}

template <typename Change>
Empty::Facts with(Empty::Facts f, Change change) {
    change(f);
    return f;
}

}  // namespace

class EmptyStateTest : public QObject {
    Q_OBJECT

  private slots:
    void ruleOrder_data() {
        QTest::addColumn<Empty::Facts>("facts");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("action");
        // Two processes were scanned, neither a development server, both in /srv/db.
        const Empty::Facts scanned = facts(0, 2);
        QTest::newRow("rows: no empty state") << facts(1, 2) << Kind::none << ""
                                              << "" << false;
        QTest::newRow("first scan still running, whatever else holds") << with(facts(0, 0),
                                                                               [](Empty::Facts& f) {
                                                                                   f.hasLastScan = false;
                                                                                   f.isScanning = true;
                                                                                   f.focus = ViewFocus::process(77);
                                                                                   f.search = QStringLiteral("zzz");
                                                                               })
                                                                       << Kind::scanning << "Scanning ports\u2026"
                                                                       << "" << false;
        QTest::newRow("a later scan running keeps the state it had")
            << with(facts(0, 0),
                    [](Empty::Facts& f) {
                        f.isScanning = true;
                        f.focus = ViewFocus::process(77);
                    })
            << Kind::focusEmpty << "Nothing listening under PID 77"
            << "Neither this process nor anything it started has open TCP ports." << true;
        QTest::newRow("empty focus before the search")
            << with(facts(0, 0),
                    [](Empty::Facts& f) {
                        f.focus = ViewFocus::process(77);
                        f.search = QStringLiteral("zzz");
                    })
            << Kind::focusEmpty << "Nothing listening under PID 77"
            << "Neither this process nor anything it started has open TCP ports." << true;
        QTest::newRow("empty folder focus")
            << with(facts(0, 0), [](Empty::Facts& f) { f.focus = ViewFocus::folder("/work/app"); }) << Kind::focusEmpty
            << "Nothing listening in app"
            << "No process in this folder has open TCP ports." << true;
        QTest::newRow("empty focus on the root folder")
            << with(facts(0, 0), [](Empty::Facts& f) { f.focus = ViewFocus::folder("/"); }) << Kind::focusEmpty
            << "Nothing listening in /"
            << "No process in this folder has open TCP ports." << true;
        QTest::newRow("search before the filter, as typed")
            << with(scanned, [](Empty::Facts& f) { f.search = QStringLiteral("  No Such "); }) << Kind::noMatch
            << "No results for \u201C  No Such \u201D"
            << "Search by port, process or project." << false;
        QTest::newRow("search with the filter on all") << with(scanned,
                                                               [](Empty::Facts& f) {
                                                                   f.search = QStringLiteral("zzz");
                                                                   f.developmentOnly = false;
                                                               })
                                                       << Kind::noMatch << "No results for \u201Czzz\u201D"
                                                       << "Search by port, process or project." << false;
        QTest::newRow("focus that matches, all hidden by the filter")
            << with(scanned, [](Empty::Facts& f) { f.focus = ViewFocus::folder("/srv/db"); }) << Kind::onlyHidden
            << "No development servers"
            << "2 other processes are listening: system services and apps." << true;
        QTest::newRow("nothing listening at all") << facts(0, 0) << Kind::nothingListening << "Nothing listening"
                                                  << "No process has open TCP ports." << false;
        QTest::newRow("filter on all, nothing there")
            << with(facts(0, 0), [](Empty::Facts& f) { f.developmentOnly = false; }) << Kind::nothingListening
            << "Nothing listening"
            << "No process has open TCP ports." << false;
    }

    void ruleOrder() {
        QFETCH(Empty::Facts, facts);
        QFETCH(Kind, kind);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, action);
        const Empty::Shown shown = Empty::shown(facts);
        QCOMPARE(Empty::kind(facts), kind);
        QCOMPARE(shown.kind, kind);
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.detail, detail);
        QCOMPARE(shown.hasAction, action);
    }
};

QTEST_GUILESS_MAIN(EmptyStateTest)
#include "EmptyStateTest.moc"
