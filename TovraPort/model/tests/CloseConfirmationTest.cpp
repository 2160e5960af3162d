// The close confirmation against real child processes: what each button sends, and that the dialog keeps
// the process it was opened for.
#include <QtTest>

#include "CloseConfirmation.h"
#include "Fixtures.h"
#include "tovra/ProcessServices.h"

using fixtures::Service;
using fixtures::vite;
using tovra::CloseConfirmation;
using tovra::ServiceProcess;
using Action = CloseConfirmation::Action;
using Outcome = tovra::ProcessControl::Outcome;

namespace {

// A child that sleeps until it is signalled, with the identity a scan would have read for it.
struct Sleeper {
    QProcess process;
    ServiceProcess service;

    bool start() {
        // By absolute path: a python3 found on PATH may be a shim that execs in stages, so the name read for
        // the identity would change under the test.
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(120)")});
        if (!process.waitForStarted()) return false;
        const auto pid = static_cast<std::int32_t>(process.processId());
        service = Service(pid, "python3", {43210});
        service.identity = tovra::ProcessServices::identity(pid, tovra::ProcessServices::now());
        return service.identity.has_value();
    }
    ~Sleeper() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

}  // namespace

class CloseConfirmationTest : public QObject {
    Q_OBJECT

  private slots:
    void eachButtonSendsItsSignal_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("force");
        QTest::newRow("terminate") << int(Action::terminate) << true << false;
        QTest::newRow("force quit") << int(Action::forceQuit) << true << true;
        QTest::newRow("cancel") << int(Action::cancel) << false << false;
    }

    void eachButtonSendsItsSignal() {
        QFETCH(int, action);
        QFETCH(bool, sent);
        QFETCH(bool, force);
        Sleeper child;
        QVERIFY(child.start());
        CloseConfirmation dialog;
        dialog.begin(child.service);
        QVERIFY(dialog.isOpen());
        const auto attempt = dialog.finish(Action(action));
        QVERIFY(!dialog.isOpen());
        QCOMPARE(attempt.has_value(), sent);
        if (!sent) {
            QVERIFY(!child.process.waitForFinished(300));  // cancelled: the process keeps running
            return;
        }
        QCOMPARE(attempt->outcome, Outcome::delivered);
        QCOMPARE(attempt->force, force);
        QVERIFY(child.process.waitForFinished(5000));
        QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
    }

    void theCapturedProcessIsTheOneSignalled() {
        // The dialog was opened for a process that has since ended; its pid now means nothing or another
        // process, and nothing is sent to it.
        ServiceProcess gone;
        {
            Sleeper child;
            QVERIFY(child.start());
            gone = child.service;
        }
        CloseConfirmation dialog;
        dialog.begin(gone);
        QCOMPARE(dialog.title(), QStringLiteral("Close the process on port 43210?"));
        const auto attempt = dialog.finish(Action::terminate);
        QVERIFY(attempt);
        QCOMPARE(attempt->outcome, Outcome::processChanged);
        QVERIFY(!dialog.finish(Action::terminate));  // the dialog is closed: a second press sends nothing
    }

    void withoutAKnownLeaderThereIsNoGroupButton() {
        tovra::SupervisedGroup group;
        group.leader = tovra::ProcessEntry{100, 1, 100, 1000, 60, "npm run dev"};
        group.members.push_back({group.leader, 0});
        ServiceProcess led = vite(40);
        led.supervisor = group;
        led.supervisor->leaderIdentity = tovra::ProcessIdentity{100, 1700000000, 0, "npm"};
        ServiceProcess unled = vite(41, 5174);
        unled.supervisor = group;

        CloseConfirmation dialog;
        dialog.begin(led);
        QVERIFY(dialog.offersGroup());
        QVERIFY(dialog.message("/home/ann").contains(QStringLiteral("Started by npm run dev")));
        dialog.begin(unled);
        QVERIFY(!dialog.offersGroup());
        QVERIFY(!dialog.message("/home/ann").contains(QStringLiteral("Started by")));
        // Pressed anyway: nothing is sent, and the dialog ends.
        QVERIFY(!dialog.finish(Action::group));
        QVERIFY(!dialog.isOpen());
        QCOMPARE(dialog.title(), QStringLiteral("Close process"));
        QVERIFY(dialog.message("/home/ann").isEmpty());
    }
};

QTEST_GUILESS_MAIN(CloseConfirmationTest)
#include "CloseConfirmationTest.moc"
