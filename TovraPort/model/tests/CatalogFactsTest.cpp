// The catalog's facts kept per process: asked again only when a record changes other than in its age.
#include <QtTest>

#include "CatalogFacts.h"
#include "Fixtures.h"

using fixtures::Service;
using fixtures::vite;
using tovra::CatalogFacts;
using tovra::ServiceProcess;
using tovra::TerminationSafety;

class CatalogFactsTest : public QObject {
    Q_OBJECT

  private slots:
    void onlyChangedRecordsAreAskedAgain() {
        ServiceProcess web = vite(10).uptime(60);
        web.supervisor = tovra::SupervisedGroup{};
        web.supervisor->leader.uptimeSeconds = 61;
        web.supervisor->members.push_back({tovra::ProcessEntry{.pid = 9, .uptimeSeconds = 62}, 1});
        ServiceProcess database = Service(11, "postgres", {5432}).uptime(600);
        CatalogFacts facts;
        QCOMPARE(facts.update({web, database}), std::size_t(2));
        QCOMPARE(facts.of(web), (CatalogFacts::Facts{TerminationSafety::safe, true}));
        QCOMPARE(facts.of(database).safety, TerminationSafety::caution);
        const std::uint64_t webRevision = facts.revision(web);
        QVERIFY(webRevision != 0 && webRevision != facts.revision(database));

        // Older, with its supervisor: the same record as far as the catalog goes.
        QCOMPARE(facts.update({web, database}), std::size_t(0));
        *web.uptimeSeconds += 5;
        *web.supervisor->leader.uptimeSeconds += 5;
        *web.supervisor->members[0].process.uptimeSeconds += 5;
        QCOMPARE(facts.update({web, database}), std::size_t(0));
        QCOMPARE(facts.revision(web), webRevision);

        // Anything else that changes is asked again, under a new revision.
        web.processName = "sshd";
        QCOMPARE(facts.update({web, database}), std::size_t(1));
        QCOMPARE(facts.of(web), (CatalogFacts::Facts{TerminationSafety::risky, false}));
        QVERIFY(facts.revision(web) != webRevision);

        // A process that left and came back is new; two records under one pid are never mixed up.
        QCOMPARE(facts.update({database}), std::size_t(0));
        QCOMPARE(facts.revision(web), std::uint64_t(0));
        QCOMPARE(facts.update({web, database}), std::size_t(1));
        const ServiceProcess samePid = Service(11, "node", {3000}).command("node vite");
        facts.update({database, samePid});
        QCOMPARE(facts.revision(database), std::uint64_t(0));
        QCOMPARE(facts.of(samePid).safety, TerminationSafety::safe);
        QCOMPARE(facts.of(database).safety, TerminationSafety::caution);
    }
};

QTEST_GUILESS_MAIN(CatalogFactsTest)
#include "CatalogFactsTest.moc"
