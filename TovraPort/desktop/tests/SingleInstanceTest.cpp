#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "SingleInstance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void laterLaunchesHandTheirLinkToTheFirst() {
        QTemporaryDir dir;
        const QString path = dir.filePath("tovra-port.sock");
        SingleInstance first(path);
        QCOMPARE(first.start(QString()), SingleInstance::Role::primary);

        // The socket is the user's alone.
        struct stat status {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &status), 0);
        QCOMPARE(status.st_mode & 077, 0u);

        QSignalSpy spy(&first, &SingleInstance::activationRequested);
        const QString link = QStringLiteral("tovra-port://show?cwd=/home/me/app%20one");
        // The second launch blocks while it hands over, as a real second process would; the first keeps
        // serving on this thread's event loop.
        auto second = std::async(std::launch::async, [&] {
            SingleInstance later(path);
            return later.start(link);
        });
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(second.get(), SingleInstance::Role::handedOver);
        QCOMPARE(spy.at(0).at(0).toString(), link);

        auto plain = std::async(std::launch::async, [&] { return SingleInstance(path).start(QString()); });
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        QCOMPARE(plain.get(), SingleInstance::Role::handedOver);
        QCOMPARE(spy.at(1).at(0).toString(), QString());
    }

    void aLeftoverSocketFileIsTakenOver() {
        QTemporaryDir dir;
        const QString path = dir.filePath("tovra-port.sock");
        // A crashed instance leaves its socket file behind with nobody listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));

        SingleInstance instance(path);
        QCOMPARE(instance.start(QString()), SingleInstance::Role::primary);
    }

    void peersThatSayTooMuchOrNothingAreDropped() {
        QTemporaryDir dir;
        const QString path = dir.filePath("tovra-port.sock");
        SingleInstance first(path);
        QCOMPARE(first.start(QString()), SingleInstance::Role::primary);
        QSignalSpy spy(&first, &SingleInstance::activationRequested);

        QLocalSocket flood;
        flood.connectToServer(path);
        QVERIFY(flood.waitForConnected(1000));
        flood.write(QByteArray(SingleInstance::maxMessageBytes * 4, 'x'));
        flood.flush();
        QLocalSocket silent;
        silent.connectToServer(path);
        QVERIFY(silent.waitForConnected(1000));
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(spy.count(), 0);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
