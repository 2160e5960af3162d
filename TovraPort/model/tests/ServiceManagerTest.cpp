// The service manager's answers and stops, against a mock manager on private buses: one standing for the
// system bus, one for the user's session bus, each with units of its own.
#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

#include <memory>

#include "platform/ServiceManager.h"

namespace ProcessControl = tovra::ProcessControl;
using tovra::ServiceProcess;
using tovra::ServiceUnit;
namespace Manager = tovra::ServiceManager;

namespace {

// The restart flag starts as nullopt, so a value found there after applyRestarts can only have
// come from that call.
ServiceUnit systemUnit(const char* name) {
    return ServiceUnit{name, ServiceUnit::Manager::system, std::nullopt};
}

ServiceUnit userUnit(const char* name) {
    return ServiceUnit{name, ServiceUnit::Manager::user, std::nullopt};
}

// A private dbus-daemon with the mock manager on it; both end with the value.
class MockManagerBus {
  public:
    // Empty until start has read it from the daemon; startBuses then exports it for the code under
    // test.
    QString address;
    // Set by start and read back by stops, so the log file is the only record of what the mock was
    // asked.
    QString log;

    // Empty when it started; otherwise why not.
    QString start(const QString& parameters, const QString& logPath, bool system) {
        // --nofork keeps the daemon a direct child, so killing the QProcess ends the bus itself,
        // and --print-address=1 sends the address to standard output, where it is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000))
            return QStringLiteral("dbus-daemon could not start; scripts/setup installs it");
        // Waits for a whole line, at most 50 times 100 ms, so that half an address is never read.
        // A daemon that stays silent or exits leaves the line empty, which the check below
        // reports.
        for (int i = 0; i < 50 && !daemon_.canReadLine(); ++i) daemon_.waitForReadyRead(100);
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address.isEmpty()) return QStringLiteral("dbus-daemon printed no address");
        log = logPath;

        // Only the mock's copy of the environment gets the private address here. The mock is told
        // --system or --session to match the variable that was replaced, so it takes its name on
        // this bus and not on one of the machine's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            system ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS") : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        mock_.setProcessEnvironment(environment);
        // The mock's errors appear in the test's own error output, which helps when it starts but
        // never takes its name.
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                     system ? QStringLiteral("--system") : QStringLiteral("--session"), QStringLiteral("-l"), logPath,
                     QStringLiteral("--template"), QStringLiteral(TOVRA_SERVICE_MANAGER_MOCK), QStringLiteral("-p"),
                     parameters});
        if (!mock_.waitForStarted(5000))
            return QStringLiteral("python3-dbusmock could not start; scripts/setup installs it");

        // The name holds the address so that the two buses get separate connections, and so that
        // this one can be dropped by name afterwards.
        const QString connectionName = QStringLiteral("watch-") + address;
        bool registered = false;
        {
            // The inner block ends this handle before disconnectFromBus is called. QtDBus closes a
            // named connection only once no QDBusConnection object refers to it any more.
            QDBusConnection watch = QDBusConnection::connectToBus(address, connectionName);
            // A started process does not yet own its bus name, so this asks up to 100 times with
            // 100 ms between, about ten seconds. It gives up early when the mock has exited.
            for (int i = 0; i < 100 && !registered && mock_.state() == QProcess::Running; ++i) {
                registered = watch.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.systemd1"));
                if (!registered) QTest::qWait(100);
            }
        }
        QDBusConnection::disconnectFromBus(connectionName);
        return registered ? QString()
                          : QStringLiteral("the mock service manager did not take its name (python3-dbusmock)");
    }

    // The StopUnit calls the manager got, as "name mode".
    QStringList stops() const {
        // A log that can't be opened counts as no calls, so a caller may ask before the mock has
        // written anything.
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int at = line.indexOf(" StopUnit \"");
            // The offset 10 lands on the opening quote of the first argument, and all quotes are
            // then removed: a line ending in StopUnit "nginx.service" "replace" becomes
            // nginx.service replace.
            if (at >= 0) found << QString::fromUtf8(line.mid(at + 10)).remove(QLatin1Char('"'));
        }
        return found;
    }

    // Also cleans up after a start that failed halfway, since a process that never ran is skipped.
    // The mock goes before the daemon it is connected to, and each is waited for because a
    // QProcess must not be destroyed while its process runs.
    ~MockManagerBus() {
        for (QProcess* process : {&mock_, &daemon_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished();
        }
    }

  private:
    QProcess daemon_;
    QProcess mock_;
};

// Turns the callback of stop into a return value. processChanged doubles as the mark of a broken
// call, either an answer given before stop returned or none within ten seconds. The tests here
// expect delivered or refused, so both cases fail their comparison.
ProcessControl::Outcome stopAndWait(const ServiceUnit& unit) {
    QObject context;
    std::optional<ProcessControl::Outcome> outcome;
    Manager::stop(unit, &context, [&](ProcessControl::Outcome got) { outcome = got; });
    // The answer always comes through the event loop, never from inside the call.
    if (outcome) return ProcessControl::Outcome::processChanged;
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000)) return ProcessControl::Outcome::processChanged;
    return outcome.value_or(ProcessControl::Outcome::processChanged);
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and this order matters: the first needs
// an environment without buses, startBuses then sets up both, and the last two use them. session_
// is created only after the system bus has started, so a null session_ tells the later slots to
// skip.
class ServiceManagerTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // Both buses are declared after folder_ and so are destroyed before it: the processes have
    // ended by the time the folder with their logs is removed. As members they also stay up from
    // one slot to the next.
    std::unique_ptr<MockManagerBus> system_;
    std::unique_ptr<MockManagerBus> session_;

  private slots:
    // Before any bus exists: the environment of the tests has neither.
    void withoutABusNothingIsKnownAndNothingStops() {
        // With a real system bus the answers would come from the machine's own manager, and the
        // stop below would be sent to it.
        if (QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket"))) QSKIP("this machine runs a system bus");
        QCOMPARE(Manager::restartSetting(systemUnit("nginx.service")), std::nullopt);
        QCOMPARE(Manager::restartSetting(userUnit("vite.service")), std::nullopt);
        // Even without a bus the refusal has to arrive through the event loop, or stopAndWait
        // would return processChanged.
        QCOMPARE(stopAndWait(systemUnit("nginx.service")), ProcessControl::Outcome::refused);
    }

    void startBuses() {
        QVERIFY(folder_.isValid());
        system_ = std::make_unique<MockManagerBus>();
        // "units" gives each unit its Restart= value, and "refused" names those whose stop the
        // mock rejects. refused.service is in both, so it is a known unit that can't be stopped.
        const QString systemFailure =
            system_->start(QStringLiteral(R"({"units": {"postgresql.service": "on-failure", "nginx.service": "no",
                                         "refused.service": "always"}, "refused": ["refused.service"]})"),
                           folder_.filePath(QStringLiteral("system.log")), true);
        // A machine without dbus-daemon or python3-dbusmock skips instead of failing.
        if (!systemFailure.isEmpty()) QSKIP(qPrintable(systemFailure));
        session_ = std::make_unique<MockManagerBus>();
        const QString sessionFailure = session_->start(QStringLiteral(R"({"units": {"vite.service": "always"}})"),
                                                       folder_.filePath(QStringLiteral("session.log")), false);
        if (!sessionFailure.isEmpty()) QSKIP(qPrintable(sessionFailure));
        // Read by QtDBus when it first connects, which it has not done for either bus yet.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", system_->address.toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", session_->address.toUtf8());
    }

    void restartSettingsComeFromTheUnitsOwnManager() {
        if (!session_) QSKIP("no buses");
        struct Case {
            ServiceUnit unit;
            std::optional<std::string> setting;
        };
        // The same names are asked of both managers on purpose: nginx.service has a setting on the
        // system bus and none on the user's, and vite.service the other way round.
        const Case cases[] = {
            {systemUnit("postgresql.service"), "on-failure"},
            {systemUnit("nginx.service"), "no"},
            {userUnit("vite.service"), "always"},
            // Each manager knows only its own units: the user's unit is not asked of the system's manager.
            {systemUnit("vite.service"), std::nullopt},
            {userUnit("nginx.service"), std::nullopt},
            {systemUnit("missing.service"), std::nullopt},
            // A scope has no Restart=; it is not asked for.
            {systemUnit("docker-4f.scope"), std::nullopt},
        };
        for (const Case& c : cases) {
            QCOMPARE(Manager::restartSetting(c.unit), c.setting);
        }

        std::vector<ServiceProcess> services(4);
        services[0].unit = systemUnit("postgresql.service");
        services[1].unit = systemUnit("nginx.service");
        services[2].unit = userUnit("vite.service");
        services[3].unit = systemUnit("missing.service");
        // Fills in the units in place, here for both managers in one call: on-failure and always
        // become true, no becomes false, and a unit its manager doesn't know keeps nullopt.
        Manager::applyRestarts(services);
        QCOMPARE(services[0].unit->restarts, std::optional(true));
        QCOMPARE(services[1].unit->restarts, std::optional(false));
        QCOMPARE(services[2].unit->restarts, std::optional(true));
        QCOMPARE(services[3].unit->restarts, std::nullopt);
    }

    void stopGoesToTheUnitsManagerAndARefusalIsRefused() {
        if (!session_) QSKIP("no buses");
        QCOMPARE(stopAndWait(systemUnit("nginx.service")), ProcessControl::Outcome::delivered);
        QCOMPARE(stopAndWait(userUnit("vite.service")), ProcessControl::Outcome::delivered);
        QCOMPARE(stopAndWait(systemUnit("refused.service")), ProcessControl::Outcome::refused);
        // Scopes are not stopped from here, and a name the manager could not have given is never sent.
        QCOMPARE(stopAndWait(systemUnit("docker-4f.scope")), ProcessControl::Outcome::refused);
        QCOMPARE(stopAndWait(systemUnit("bad name.service")), ProcessControl::Outcome::refused);
        // The log is written by another process, so the comparison is retried. refused.service is
        // listed because its stop was sent and the manager turned it down; the scope and the bad
        // name got the same outcome without any call.
        QTRY_COMPARE(system_->stops(),
                     (QStringList{QStringLiteral("nginx.service replace"), QStringLiteral("refused.service replace")}));
        // A stop sent to the wrong manager would show up as an extra entry in one of the two
        // lists.
        QCOMPARE(session_->stops(), QStringList{QStringLiteral("vite.service replace")});
    }
};

// A QCoreApplication is enough: QtDBus and the waits need an event loop but no display.
QTEST_GUILESS_MAIN(ServiceManagerTest)
#include "ServiceManagerTest.moc"
