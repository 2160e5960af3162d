// One row per container: the merging rule on its own, then the window's model against a real engine of the
// test's own (its row, its project, the dialog's words and the close that stops the container).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ContainerRows.h"
#include "Fixtures.h"
#include "ScannerModel.h"
#include "ServiceTexts.h"
#include "tovra/FileDescriptor.h"
#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"

using fixtures::Service;
using tovra::ServiceProcess;

namespace {

const char* proxyArguments(const char* containerIP, int port) {
    static thread_local std::string text;
    text = "/usr/sbin/docker-proxy -proto tcp -host-ip 0.0.0.0 -host-port " + std::to_string(port) + " -container-ip " +
           containerIP + " -container-port 80";
    return text.c_str();
}

ServiceProcess proxy(std::int32_t pid, std::int64_t port, std::string address, std::optional<std::string> id,
                     const char* containerIP = "10.0.0.2") {
    ServiceProcess s = Service(pid, "docker-proxy", {port}).command(proxyArguments(containerIP, int(port))).value;
    s.sockets.front().addresses = {std::move(address)};
    if (id) s.container = tovra::Container{.id = *id, .name = "db-1", .image = "postgres:16", .engineSocket = "/s"};
    return s;
}

std::int64_t freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        tovra::FileDescriptor v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
        socklen_t length = sizeof a;
        ::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&a), &length);
        tovra::FileDescriptor v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int only = 1;
        ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_port = a.sin_port;
        if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) return ntohs(a.sin_port);
    }
    return 0;
}

QString run(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (status) *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

class ContainerRowsTest : public QObject {
    Q_OBJECT

  private slots:
    void proxiesOfOneContainerAreOneRow() {
        const std::string a(64, 'a'), b(64, 'b');
        const std::vector<ServiceProcess> scanned = {
            Service(5, "node", {3000}).value,
            proxy(10, 5432, "*", a),
            proxy(11, 5432, "[::1]", a),
            proxy(12, 8080, "*", b, "10.0.0.3"),
            proxy(13, 6543, "*", a),
            // Without the engine, the address the proxies forward to says which belong together.
            proxy(20, 7000, "*", std::nullopt, "10.0.0.9"),
            proxy(21, 7000, "[::]", std::nullopt, "10.0.0.9"),
            proxy(22, 7001, "*", std::nullopt, "10.0.0.8"),
        };
        const auto rows = tovra::ContainerRows::merged(scanned);
        QCOMPARE(rows.size(), std::size_t(5));
        QCOMPARE(rows[0], scanned[0]);
        QCOMPARE(rows[1].pid, 10);
        QCOMPARE(rows[1].sockets.size(), std::size_t(2));
        QCOMPARE(rows[1].sockets[0].port, 5432);
        QCOMPARE(rows[1].sockets[0].addresses, (std::set<std::string>{"*", "[::1]"}));
        QCOMPARE(rows[1].sockets[1].port, 6543);
        QCOMPARE(rows[2].pid, 12);
        QCOMPARE(rows[3].pid, 20);
        QCOMPARE(rows[3].sockets.size(), std::size_t(1));
        QCOMPARE(rows[3].sockets[0].addresses, (std::set<std::string>{"*", "[::]"}));
        QCOMPARE(rows[4].pid, 22);
    }

    void theDialogSaysWhatHappensToTheContainer() {
        auto service = proxy(10, 5432, "*", std::string(64, 'a'));
        QVERIFY(tovra::ServiceTexts::killMessage(service, "/home/me")
                    .contains("Stops container db-1 (image postgres:16)."));
        QVERIFY(!tovra::ServiceTexts::killMessage(service, "/home/me").contains("restart policy"));
        service.container->restartPolicy = "always";
        QVERIFY(tovra::ServiceTexts::killMessage(service, "/home/me")
                    .contains("Started by the container engine with restart policy \u201Calways\u201D, which may "
                              "start it again."));
        QCOMPARE(tovra::ServiceTexts::labelTooltip(service), QString());

        auto blind = proxy(11, 5432, "*", std::nullopt);
        blind.containerUnknownReason = "No access to the container engine at /var/run/docker.sock";
        QCOMPARE(tovra::ServiceTexts::displayName(blind), QStringLiteral("Container \u2192 10.0.0.2:80"));
        QCOMPARE(tovra::ServiceTexts::labelTooltip(blind),
                 QStringLiteral("No access to the container engine at /var/run/docker.sock, so no more is known than "
                                "where this container proxy forwards to."));
    }

    // Ending an engine's proxy would leave its container running and its port broken; without the engine
    // neither button sends anything, and the dialog says so.
    void aProxyWithoutItsEngineIsNeverSignalled() {
        QProcess sleeper;
        sleeper.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(120)")});
        QVERIFY(sleeper.waitForStarted());
        const auto pid = static_cast<std::int32_t>(sleeper.processId());
        ServiceProcess blind = proxy(pid, 45678, "*", std::nullopt);
        blind.identity = tovra::ProcessServices::identity(pid, tovra::ProcessServices::now());
        QVERIFY(blind.identity);
        blind.containerUnknownReason = "No container engine socket was found";

        QTemporaryDir config;
        tovra::ScannerModel::Environment env;
        env.settingsPath = config.filePath("tovra.ini");
        env.scan = [blind] { return tovra::ScanResult{.processes = {blind}}; };
        tovra::ScannerModel model(env);
        model.refresh();
        QTRY_COMPARE(model.serviceCount(), 1);
        for (const auto action :
             {tovra::ScannerModel::CloseAction::Terminate, tovra::ScannerModel::CloseAction::ForceQuit}) {
            QVERIFY(model.beginClose(pid));
            QVERIFY(model.killMessage().contains("cannot be stopped from here"));
            model.finishClose(action);
            QVERIFY(!model.hasPendingKill());
        }
        QVERIFY(!sleeper.waitForFinished(500));
        QCOMPARE(sleeper.state(), QProcess::Running);
        sleeper.kill();
        sleeper.waitForFinished();
    }

    void aRealContainerIsOneRowThatCloseStops() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString started = run(QStringLiteral(TOVRA_PRIVATE_DOCKERD), {"start", folder.path()});
        struct Stop {
            QString dir;
            ~Stop() { run(QStringLiteral(TOVRA_PRIVATE_DOCKERD), {"stop", dir}); }
        } stopEngine{folder.path()};
        const QStringList words = started.split(u' ');
        if (words.value(0) != "READY") QSKIP(qPrintable("no container engine can start here: " + started));
        const QString socket = words.value(1), network = words.value(2), image = words.value(3);
        const auto docker = [&](QStringList arguments, int* status = nullptr) {
            arguments.prepend("unix://" + socket);
            arguments.prepend("-H");
            return run(QStringLiteral("/usr/bin/docker"), arguments, status);
        };
        const QString project = folder.filePath("shop");
        QVERIFY(QDir().mkpath(project));
        const QString name = QStringLiteral("tovra-shop-%1").arg(::getpid());
        std::int64_t a = 0, b = 0;
        for (int attempt = 0; attempt < 5 && !a; ++attempt) {
            const auto p = freePort(), q = freePort();
            int status = -1;
            docker({"run",
                    "-d",
                    "--init",
                    "--name",
                    name,
                    "--network",
                    network,
                    "--restart",
                    "always",
                    "--label",
                    "com.docker.compose.project=shop",
                    "--label",
                    "com.docker.compose.project.working_dir=" + project,
                    "-p",
                    QString::number(p) + ":80",
                    "-p",
                    QString::number(q) + ":81",
                    image,
                    "/bin/busybox",
                    "sh",
                    "-c",
                    "/bin/busybox httpd -p 81 && exec /bin/busybox httpd -f -p 80"},
                   &status);
            if (status == 0) {
                a = p, b = q;
            } else {
                docker({"rm", "-f", name});
            }
        }
        QVERIFY2(a, "the container did not start");

        QTemporaryDir config;
        tovra::ScannerModel::Environment env;
        env.settingsPath = config.filePath("tovra.ini");
        env.home = folder.path().toStdString();
        const tovra::ContainerEngine::Environment engine{.dockerHost = ("unix://" + socket).toStdString()};
        env.scan = [engine] {
            auto sources = tovra::platformSources();
            sources.containers = [engine](const std::set<std::int64_t>& ports) {
                return tovra::ContainerEngine::lookup(ports, engine);
            };
            return tovra::PortScanner::scanAll({}, sources);
        };
        tovra::ScannerModel model(env);
        model.setFilter(tovra::ScannerModel::Filter::All);
        // The container's row, known by its name: once it stops, its ports are free for any other process
        // on the machine to take.
        const auto row = [&]() -> const ServiceProcess* {
            for (const auto& s : model.services()) {
                if (s.container && s.container->name == name.toStdString()) return &s;
            }
            return nullptr;
        };
        // The engine's proxies come up a moment after the container.
        for (int i = 0; i < 50; ++i) {
            model.refresh();
            QTRY_VERIFY(!model.isScanning());
            if (row() && row()->sockets.size() == 2) break;
            QTest::qWait(100);
        }
        QVERIFY(row());
        int rowsOfIt = 0;
        for (const auto& s : model.services()) rowsOfIt += s.container && s.container->name == name.toStdString();
        QCOMPARE(rowsOfIt, 1);
        const ServiceProcess container = *row();
        QCOMPARE(container.sockets.size(), std::size_t(2));
        QCOMPARE(container.sockets[0].port, std::min(a, b));
        QCOMPARE(container.sockets[0].addresses, std::set<std::string>{"*"});
        QCOMPARE(container.projectRoot, project.toStdString());
        QCOMPARE(tovra::ServiceTexts::displayName(container), image + " \u00B7 " + name);
        const int index = model.rows()->indexOfPid(container.pid);
        QVERIFY(index >= 0);
        const auto at = model.rows()->index(index);
        QCOMPARE(model.rows()->data(at, tovra::ServiceListModel::GroupKeyRole).toString(), project);
        QCOMPARE(model.rows()->data(at, tovra::ServiceListModel::PortsRole).toList().size(), 2);

        QVERIFY(model.beginClose(container.pid));
        QVERIFY(model.killMessage().contains("Stops container " + name + " (image " + image + ")."));
        QVERIFY(model.killMessage().contains(u"restart policy \u201Calways\u201D"));
        model.finishClose(tovra::ScannerModel::CloseAction::Terminate);
        QVERIFY(!model.hasPendingKill());
        // A polite stop through the engine: the container's process got SIGTERM, and the engine does not bring
        // back a container stopped by hand.
        QTRY_COMPARE_WITH_TIMEOUT(docker({"inspect", "-f", "{{.State.Running}} {{.State.ExitCode}}", name}),
                                  QStringLiteral("false 143"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isScanning() && !row(), 30000);
    }
};

QTEST_GUILESS_MAIN(ContainerRowsTest)
#include "ContainerRowsTest.moc"
