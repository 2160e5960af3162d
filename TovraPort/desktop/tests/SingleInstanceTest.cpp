#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <future>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "DescriptorLimit.h"
#include "SingleInstance.h"

namespace {

constexpr uid_t nobody = 65534;

QString python3() {
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                             : QStringLiteral("/usr/local/bin/python3");
}

// Another user on the machine who listens first at `path` and writes down every byte anyone sends it.
// `makeFolder`: it also creates the socket's folder, open to all, as it would to squat on a name.
const char* squatterScript = R"PY(
import os, socket, sys
path, make_folder = sys.argv[1], sys.argv[2] == "1"
if make_folder:
    os.mkdir(os.path.dirname(path))
    os.chmod(os.path.dirname(path), 0o777)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
os.chmod(path, 0o777)
s.listen(16)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(3)
    try:
        data = c.recv(65536)
    except OSError:
        data = b""
    print("heard", len(data), flush=True)
    c.close()
)PY";

class Squatter {
  public:
    Squatter(const QString& path, bool makeFolder) {
        process_.start(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                        QStringLiteral("--clear-groups"), python3(), QStringLiteral("-I"), QStringLiteral("-c"),
                        QLatin1String(squatterScript), path, makeFolder ? "1" : "0"});
        ready_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ready";
    }
    ~Squatter() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    // Every line it printed: "heard <bytes>" per connection.
    QStringList heard() {
        process_.waitForReadyRead(1000);
        QStringList lines;
        for (const QByteArray& line : process_.readAll().split('\n'))
            if (!line.isEmpty()) lines << QString::fromUtf8(line);
        return lines;
    }

  private:
    QProcess process_;
    bool ready_ = false;
};

// The tests that play two users need to be root to become the other one.
bool canPlayAnotherUser() {
    return ::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/bin/setpriv"));
}

// A folder every user may write into, as /tmp is.
QString sharedFolder(const QTemporaryDir& dir) {
    const QString shared = dir.filePath(QStringLiteral("shared"));
    QDir().mkdir(shared);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    return shared;
}

// Sets an environment variable for one test, or unsets it (a null value), and restores it afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const QString& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnvironment() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count - 3;  // ".", ".." and the listing's own descriptor
}

}  // namespace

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

    // The runtime folder is used only when it is the user's alone; otherwise the socket goes into a folder
    // of the user's own, never to a name another user could have made first.
    void theRuntimeFolderIsUsedOnlyWhenPrivate() {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache"));
        const QString fallback = cache + QStringLiteral("/tovra-port/tovra-port.sock");
        const QString own = dir.filePath(QStringLiteral("own"));
        const QString open = dir.filePath(QStringLiteral("open"));
        const QString linked = dir.filePath(QStringLiteral("linked"));
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        for (const QString& folder : {own, open, foreign}) QDir().mkdir(folder);
        ::chmod(QFile::encodeName(own).constData(), 0700);
        ::chmod(QFile::encodeName(open).constData(), 0755);
        ::chmod(QFile::encodeName(foreign).constData(), 0700);
        QVERIFY(QFile::link(own, linked));
        const bool asRoot = canPlayAnotherUser();
        if (asRoot) QCOMPARE(::chown(QFile::encodeName(foreign).constData(), nobody, nobody), 0);

        struct Case {
            const char* what;
            QString runtime;
            QString expected;
        };
        const std::vector<Case> cases{
            {"private runtime folder", own, own + QStringLiteral("/tovra-port.sock")},
            {"readable by others", open, fallback},
            {"shared, sticky", sharedFolder(dir), fallback},
            {"a link to a private folder", linked, fallback},
            {"another user's folder", foreign, asRoot ? fallback : QString()},
            {"relative", QStringLiteral("own"), fallback},
            {"unset", QString(), fallback},
        };
        const ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache);
        for (const Case& c : cases) {
            if (c.expected.isEmpty()) continue;
            const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
            QCOMPARE_EQ(SingleInstance::defaultSocketPath(), c.expected);
        }
        // The folder it made is the user's alone.
        QVERIFY(SingleInstance::isPrivateFolder(cache + QStringLiteral("/tovra-port")));

        // One of the user's own that is too open is closed up rather than trusted as it is.
        ::chmod(QFile::encodeName(cache + QStringLiteral("/tovra-port")).constData(), 0777);
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", QString());
        QCOMPARE_EQ(SingleInstance::defaultSocketPath(), fallback);
        QVERIFY(SingleInstance::isPrivateFolder(cache + QStringLiteral("/tovra-port")));
    }

    // Another user listens first where a careless launch would look: in a shared runtime folder, in the
    // fallback folder made first under a shared cache folder, or at the very path. None of them hears the
    // link, and the user's own window still opens and takes later launches.
    void anotherUserListeningFirstNeverHearsTheLink() {
        if (!canPlayAnotherUser()) QSKIP("needs root to play a second user (nobody) through setpriv");
        QTemporaryDir dir;
        const QString shared = sharedFolder(dir);
        const QString link = QStringLiteral("tovra-port://show?pid=4211");

        {  // XDG_RUNTIME_DIR points at a folder every user may write into.
            Squatter squatter(shared + QStringLiteral("/tovra-port.sock"), false);
            QVERIFY(squatter.ready());
            const ScopedEnvironment runtime("XDG_RUNTIME_DIR", shared);
            const ScopedEnvironment cacheHome("XDG_CACHE_HOME", dir.filePath(QStringLiteral("own-cache")));
            SingleInstance first;
            QVERIFY(first.socketPath() != shared + QStringLiteral("/tovra-port.sock"));
            QCOMPARE(first.start(link), SingleInstance::Role::primary);
            QSignalSpy spy(&first, &SingleInstance::activationRequested);
            auto later = std::async(std::launch::async, [&] { return SingleInstance().start(link); });
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
            QCOMPARE(later.get(), SingleInstance::Role::handedOver);
            QCOMPARE(squatter.heard(), QStringList());
        }
        {  // No runtime folder, and the cache folder is shared: the other user made the fallback first.
            const QString squatted = shared + QStringLiteral("/tovra-port/tovra-port.sock");
            Squatter squatter(squatted, true);
            QVERIFY(squatter.ready());
            const ScopedEnvironment runtime("XDG_RUNTIME_DIR", QString());
            const ScopedEnvironment cacheHome("XDG_CACHE_HOME", shared);
            QCOMPARE(SingleInstance::defaultSocketPath(), QString());
            QCOMPARE(SingleInstance().start(link), SingleInstance::Role::failed);
            QCOMPARE(squatter.heard(), QStringList());
        }
        {  // Handed the other user's socket itself: the launch asks the kernel who listens and says nothing.
            const QString squatted = shared + QStringLiteral("/squat.sock");
            Squatter squatter(squatted, false);
            QVERIFY(squatter.ready());
            QCOMPARE(SingleInstance(squatted).start(link), SingleInstance::Role::failed);
            const QStringList heard = squatter.heard();
            QCOMPARE(heard, QStringList{QStringLiteral("heard 0")});
        }
    }

    // Out of descriptors while accepting: the socket stays, and once descriptors are free a later launch
    // reaches the one window again.
    void runningOutOfDescriptorsKeepsTheSocket() {
        QTemporaryDir dir;
        const QString path = dir.filePath("tovra-port.sock");
        SingleInstance first(path);
        QCOMPARE(first.start(QString()), SingleInstance::Role::primary);
        QSignalSpy spy(&first, &SingleInstance::activationRequested);

        // Another process holds connections open and silent, more than this process has descriptors left.
        QProcess holder;
        holder.start(python3(), {QStringLiteral("-I"), QStringLiteral("-c"), QStringLiteral(R"PY(
import socket, sys, time
held = []
for _ in range(40):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
print("holding", flush=True)
time.sleep(60)
)PY"),
                                 path});
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 8);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("holding"));
        // Let the window meet the limit for a while, as it would under load.
        QTest::qWait(800);
        QVERIFY(QFileInfo(path).exists());
        holder.kill();
        holder.waitForFinished(5000);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

        const QString link = QStringLiteral("tovra-port://show?pid=77");
        auto later = std::async(std::launch::async, [&] { return SingleInstance(path).start(link); });
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QCOMPARE(later.get(), SingleInstance::Role::handedOver);
        QCOMPARE(spy.at(0).at(0).toString(), link);
    }

    // The window starts with the usual desktop soft limit and leaves with the hard one.
    void theDescriptorLimitIsRaisedToTheHardLimit() {
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (saved.rlim_max <= 64) QSKIP("the hard limit leaves nothing to raise");
        rlimit usual = saved;
        usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max - 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &usual), 0);
        QCOMPARE(tovra::DescriptorLimit::raiseToHardLimit(), saved.rlim_max);
        rlimit now{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
        QCOMPARE(now.rlim_cur, saved.rlim_max);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
