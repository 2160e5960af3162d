// The HTTP probe against real servers on loopback, started by the test on free ports.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QtTest>

#include <QDir>

#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>

#include "Fixtures.h"
#include "LowDescriptorLimit.h"
#include "PortProbe.h"

using tovra::HTTPProbe;
namespace Probe = tovra::PortProbe;

Q_DECLARE_METATYPE(std::optional<HTTPProbe>)

namespace {

// Whether the peer of `socket` (a loopback connection) is a socket of this very process: other programs on
// the machine (a running TovraPort probes every port it finds) may connect too, and are not counted.
bool fromThisProcess(const QTcpSocket& socket) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return true;
    const QString local = QStringLiteral(":%1").arg(socket.peerPort(), 4, 16, QLatin1Char('0')).toUpper();
    const QString remote = QStringLiteral(":%1").arg(socket.localPort(), 4, 16, QLatin1Char('0')).toUpper();
    QString inode;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.size() > 9 && fields[1].endsWith(local) && fields[2].endsWith(remote)) inode = fields[9];
    }
    if (inode.isEmpty()) return false;
    const QByteArray wanted = "socket:[" + inode.toLatin1() + "]";
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64] = {};
        const auto got = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        if (got > 0 && QByteArray(target, got) == wanted) return true;
    }
    return false;
}

// A tiny HTTP server on 127.0.0.1: reads each request head, records it, and lets the test answer.
class LoopbackServer : public QObject {
  public:
    using Answer = std::function<void(QTcpSocket*, const QByteArray& requestHead)>;

    explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
        QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                if (fromThisProcess(*socket)) ++connections;
                auto head = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    if (head->endsWith("\r\n\r\n")) return;  // already answered
                    *head += socket->readAll();
                    const qsizetype end = head->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    head->truncate(end + 4);
                    requests.push_back(*head);
                    answer_(socket, *head);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Connections the server still holds open.
    int open() const { return static_cast<int>(server_.findChildren<QTcpSocket*>().size()); }
    std::int64_t port() const { return server_.serverPort(); }
    std::vector<QByteArray> requests;
    int connections = 0;  // from this process's own probes

  private:
    QTcpServer server_;
    Answer answer_;
};

void respond(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers, const QByteArray& body) {
    socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// The expected answer; nullptr stands for an absent text.
std::optional<HTTPProbe> answer(std::int64_t status, const char* title, const char* server) {
    HTTPProbe probe;
    probe.statusCode = status;
    if (title) probe.title = title;
    if (server) probe.server = server;
    return probe;
}

struct Result {
    bool done = false;
    std::optional<HTTPProbe> answer;
    qint64 elapsed = 0;
};

Result probe(std::int64_t port, QObject* context = nullptr) {
    QObject local;
    auto result = std::make_shared<Result>();
    QElapsedTimer clock;
    clock.start();
    Probe::probe(port, context ? context : &local, [result, clock](std::optional<HTTPProbe> answer) {
        result->done = true;
        result->answer = std::move(answer);
        result->elapsed = clock.elapsed();
    });
    QDeadlineTimer deadline(10000);
    while (!result->done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return *result;
}

std::int64_t closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const std::int64_t port = server.serverPort();
    server.close();
    return port;
}

}  // namespace

class PortProbeTest : public QObject {
    Q_OBJECT

  private slots:
    void answers_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<HTTPProbe>>("expected");
        QTest::newRow("ok with title and server")
            << QByteArray("200 OK") << QByteArray("Server: nginx/1.25\r\n")
            << QByteArray("<html><head><title>Shop</title></head></html>") << answer(200, "Shop", "nginx/1.25");
        QTest::newRow("not found, no title")
            << QByteArray("404 Not Found") << QByteArray() << QByteArray("Not Found") << answer(404, nullptr, nullptr);
        QTest::newRow("server error still answers")
            << QByteArray("500 Internal Server Error") << QByteArray() << QByteArray("<title>Oops</title>")
            << answer(500, "Oops", nullptr);
        QTest::newRow("unauthorized, no credentials tried")
            << QByteArray("401 Unauthorized") << QByteArray("WWW-Authenticate: Basic realm=\"x\"\r\n")
            << QByteArray("<title>Login</title>") << answer(401, "Login", nullptr);
        QTest::newRow("capital tags and spaces")
            << QByteArray("200 OK") << QByteArray() << QByteArray("<TITLE>  Dashboard \n\t</TITLE>")
            << answer(200, "Dashboard", nullptr);
        QTest::newRow("empty title") << QByteArray("200 OK") << QByteArray() << QByteArray("<title></title>")
                                     << answer(200, nullptr, nullptr);
        QTest::newRow("blank title") << QByteArray("200 OK") << QByteArray() << QByteArray("<title> \r\n </title>")
                                     << answer(200, nullptr, nullptr);
        QTest::newRow("entities stay") << QByteArray("200 OK") << QByteArray()
                                       << QByteArray("<title>Tom &amp; Jerry</title>")
                                       << answer(200, "Tom &amp; Jerry", nullptr);
        QTest::newRow("attributes on the tag")
            << QByteArray("200 OK") << QByteArray() << QByteArray("<title lang=\"en\">Docs</title>")
            << answer(200, "Docs", nullptr);
        QTest::newRow("server header in lower case") << QByteArray("200 OK") << QByteArray("server: uvicorn\r\n")
                                                     << QByteArray() << answer(200, nullptr, "uvicorn");
        QTest::newRow("invalid UTF-8, one mark per bad sequence")
            << QByteArray("200 OK") << QByteArray() << QByteArray("<title>caf\xE9 \xF0\x9F</title>")
            << answer(200, "caf\uFFFD \uFFFD", nullptr);
        QTest::newRow("title beyond the first 64 KiB")
            << QByteArray("200 OK") << QByteArray() << QByteArray(65536, ' ') + "<title>Late</title>"
            << answer(200, nullptr, nullptr);
        QTest::newRow("title cut by the limit")
            << QByteArray("200 OK") << QByteArray() << QByteArray(65530, ' ') + "<title>Late</title>"
            << answer(200, nullptr, nullptr);
        QTest::newRow("title just inside the limit")
            << QByteArray("200 OK") << QByteArray() << QByteArray(65500, ' ') + "<title>Early</title>"
            << answer(200, "Early", nullptr);
    }

    void answers() {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<HTTPProbe>, expected);
        LoopbackServer server([&](QTcpSocket* socket, const QByteArray&) { respond(socket, status, headers, body); });
        const Result result = probe(server.port());
        QVERIFY(result.done);
        QCOMPARE(result.answer, expected);
        // One plain GET of "/" naming itself, carrying nothing the application did not set.
        QCOMPARE(server.requests.size(), std::size_t(1));
        QCOMPARE(server.connections, 1);
        const QByteArray& head = server.requests[0];
        QVERIFY2(head.startsWith("GET / HTTP/1.1\r\n"), head.constData());
        QVERIFY(head.contains("\r\nUser-Agent: TovraPort\r\n"));
        QVERIFY(!head.toLower().contains("\r\ncookie:"));
        QVERIFY(!head.toLower().contains("\r\nauthorization:"));
    }

    // Bodies framed in each of the ways servers send them: in chunks, up to the close, after an interim answer.
    void bodiesInEveryFraming_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<HTTPProbe>>("expected");
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nServer: dev\r\n\r\n"
                                        "7\r\n<title>\r\nb;ext=1\r\nChunky Page\r\n8\r\n</title>\r\n0\r\n\r\n")
                                 << answer(200, "Chunky Page", "dev");
        QTest::newRow("to the close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n<title>Old</title>")
                                      << answer(200, "Old", nullptr);
        QTest::newRow("after 100 Continue")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
            << answer(201, nullptr, nullptr);
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<title>Half")
                                   << std::optional<HTTPProbe>();
    }

    void bodiesInEveryFraming() {
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<HTTPProbe>, expected);
        LoopbackServer server([&](QTcpSocket* socket, const QByteArray&) {
            socket->write(reply);
            socket->disconnectFromHost();
        });
        QCOMPARE(probe(server.port()).answer, expected);
        QCOMPARE(server.connections, 1);
    }

    void redirectsAreFollowed() {
        LoopbackServer target([](QTcpSocket* socket, const QByteArray&) {
            respond(socket, "200 OK", "Server: final\r\n", "<title>Final</title>");
        });
        const QByteArray location = "http://127.0.0.1:" + QByteArray::number(target.port()) + "/login";
        LoopbackServer first([&](QTcpSocket* socket, const QByteArray&) {
            respond(socket, "302 Found", "Location: " + location + "\r\nSet-Cookie: session=1\r\n",
                    "<title>Moved</title>");
        });
        const Result result = probe(first.port());
        QCOMPARE(result.answer, answer(200, "Final", "final"));
        QCOMPARE(target.requests.size(), std::size_t(1));
        QVERIFY(target.requests[0].startsWith("GET /login "));
        QVERIFY(!target.requests[0].toLower().contains("cookie"));  // the cookie was not kept
    }

    void noAnswer_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n");
        QTest::newRow("closed at once") << QByteArray();
        QTest::newRow("broken status line") << QByteArray("HTTP/1.1 abc\r\n\r\n");
    }

    void noAnswer() {
        QFETCH(QByteArray, reply);
        LoopbackServer server([&](QTcpSocket* socket, const QByteArray&) {
            socket->write(reply);
            socket->disconnectFromHost();
        });
        QVERIFY(!probe(server.port()).answer);
        // One connection per probe: a port that does not speak HTTP is not asked again and again.
        QTest::qWait(200);
        QCOMPARE(server.connections, 1);
    }

    void refusedPort() { QVERIFY(!probe(closedPort()).answer); }

    // With every descriptor taken the connection fails inside probe() itself; the answer still comes from
    // the event loop, never from within the call, so a caller starting probes in a loop is not re-entered
    // once for every port it asks.
    void noDescriptorLeftAnswersLater() {
        LoopbackServer server([](QTcpSocket* socket, const QByteArray&) { respond(socket, "200 OK", "", ""); });
        QObject context;
        auto result = std::make_shared<Result>();
        // A low limit, then every descriptor under it taken.
        tovra::test::LowDescriptorLimit limit(8);
        QVERIFY(limit.lowered());
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        QCOMPARE(errno, EMFILE);
        const auto release = [&] {
            for (const int fd : filler) ::close(fd);
            filler.clear();
            limit.restore();
        };
        const auto restore = qScopeGuard(release);
        bool inside = true;
        bool answeredInside = false;
        Probe::probe(server.port(), &context, [&, result](std::optional<HTTPProbe> answer) {
            answeredInside = inside;
            result->done = true;
            result->answer = std::move(answer);
        });
        inside = false;
        QDeadlineTimer deadline(5000);
        while (!result->done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        release();
        QVERIFY(!answeredInside);
        QVERIFY(result->done);
        QVERIFY(!result->answer);
        QCOMPARE(server.connections, 0);
    }

    void invalidPorts() {
        QVERIFY(!probe(-1).answer);
        QVERIFY(!probe(65536).answer);
        QVERIFY(!probe(std::numeric_limits<std::int64_t>::max()).answer);
    }

    // A port that never answers: the probe ends at its deadline, and so does its connection.
    void silentPortIsCutAtTwoSeconds() {
        LoopbackServer server([](QTcpSocket*, const QByteArray&) {});  // never answers
        const Result result = probe(server.port());
        QVERIFY(!result.answer);
        QVERIFY2(result.elapsed >= 1990 && result.elapsed < 4000, qPrintable(QString::number(result.elapsed)));
        QCOMPARE(server.connections, 1);
        // The server sees the close within moments of the deadline, not a minute later.
        QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, 5000);
    }

    void tricklingPortIsCutAtTwoSecondsToo() {
        // Headers, then one byte every 300 ms: never idle for 2 s, but the whole exchange is bounded.
        std::vector<std::unique_ptr<QTimer>> timers;
        LoopbackServer server([&](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            auto timer = std::make_unique<QTimer>();
            QPointer<QTcpSocket> guarded(socket);
            QObject::connect(timer.get(), &QTimer::timeout, [guarded] {
                if (guarded) guarded->write("x");
            });
            timer->start(300);
            timers.push_back(std::move(timer));
        });
        const Result result = probe(server.port());
        QVERIFY(!result.answer);
        QVERIFY2(result.elapsed >= 1990 && result.elapsed < 4000, qPrintable(QString::number(result.elapsed)));
    }

    void hugeBodyIsNotReadBeyondTheLimit() {
        // The server streams a 1 GiB body as fast as the client takes it and counts what it got rid of.
        constexpr qint64 bodySize = qint64(1) << 30;
        qint64 sent = 0;
        bool closed = false;
        const QByteArray chunk(64 * 1024, 'a');
        LoopbackServer server([&](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 200 OK\r\nServer: big\r\nContent-Length: " + QByteArray::number(bodySize) +
                          "\r\n\r\n<title>Big</title>");
            const auto refill = [socket, &chunk] {
                while (socket->bytesToWrite() < 2 * chunk.size()) socket->write(chunk);
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [&sent, refill](qint64 n) {
                sent += n;
                refill();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [&closed] { closed = true; });
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [&closed] { closed = true; });
            refill();
        });
        const Result result = probe(server.port());
        QCOMPARE(result.answer, answer(200, "Big", "big"));
        QTRY_VERIFY(closed);  // the probe stopped the transfer instead of draining the body
        // What the server could hand over is the limit plus what the kernel buffers on both ends hold,
        // nowhere near the body.
        QVERIFY2(sent < 48 * 1024 * 1024, qPrintable(QString::number(sent)));
        QVERIFY(result.elapsed < 2000);
    }

    void abandonedWithItsContext() {
        LoopbackServer server([](QTcpSocket*, const QByteArray&) {});
        bool called = false;
        {
            QObject context;
            Probe::probe(server.port(), &context, [&](std::optional<HTTPProbe>) { called = true; });
            QTRY_COMPARE(server.requests.size(), std::size_t(1));
        }
        QTest::qWait(2500);
        QVERIFY(!called);
    }

    void systemProxyIsNeverUsed() {
        // An application that turned system proxies on, with a proxy that leads nowhere.
        qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(closedPort()));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        LoopbackServer server([](QTcpSocket* socket, const QByteArray&) { respond(socket, "204 No Content", {}, {}); });
        const Result result = probe(server.port());
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        qunsetenv("http_proxy");
        QCOMPARE(result.answer, answer(204, nullptr, nullptr));
    }

    void htmlTitle_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<std::optional<std::string>>("expected");
        QTest::newRow("plain") << QByteArray("<title>A</title>") << std::optional<std::string>("A");
        QTest::newRow("no title") << QByteArray("<h1>x</h1>") << std::optional<std::string>();
        QTest::newRow("no >") << QByteArray("<title") << std::optional<std::string>();
        QTest::newRow("no closing tag") << QByteArray("<title>A") << std::optional<std::string>();
        QTest::newRow("first <title wins") << QByteArray("<script>'<title>'</script><title>B</title>")
                                           << std::optional<std::string>("'</script><title>B");
        QTest::newRow("longer tag name matches") << QByteArray("<titles>C</title>") << std::optional<std::string>("C");
        QTest::newRow("markup stays") << QByteArray("<title><b>D</b></title>")
                                      << std::optional<std::string>("<b>D</b>");
        QTest::newRow("mixed case close") << QByteArray("<TiTlE>E</tItLe>") << std::optional<std::string>("E");
    }

    void htmlTitle() {
        QFETCH(QByteArray, html);
        QFETCH(std::optional<std::string>, expected);
        QCOMPARE(Probe::htmlTitle(html.toStdString()), expected);
    }
};

QTEST_GUILESS_MAIN(PortProbeTest)
#include "PortProbeTest.moc"
