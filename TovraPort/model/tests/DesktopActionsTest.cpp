// The desktop actions against the real desktop services of this system: the clipboard of a real
// application, the handlers the desktop hands addresses to, and a file manager on a private session bus.
#include <QtTest>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QGuiApplication>

#include "platform/DesktopActions.h"

namespace Desktop = tovra::DesktopActions;

namespace {

// Stands where the user's browser or folder opener would: records what the desktop was asked to open.
class Opener : public QObject {
    Q_OBJECT

  public:
    std::vector<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// The file manager's D-Bus interface, recording the folders it is asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    std::vector<QStringList> shown;

  public slots:
    Q_SCRIPTABLE void ShowFolders(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId)
        shown.push_back(uris);
    }
};

}  // namespace

class DesktopActionsTest : public QObject {
    Q_OBJECT

    Opener opener_;
    QProcess bus_;

  private slots:
    void initTestCase() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opener_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
    }
    void init() { opener_.opened.clear(); }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (bus_.state() != QProcess::NotRunning) {
            bus_.kill();
            bus_.waitForFinished();
        }
    }

    void addressesGoToTheDesktopsHandler() {
        Desktop::openUrl(QUrl(QStringLiteral("http://localhost:3000")));
        QCOMPARE(opener_.opened, (std::vector<QUrl>{QUrl(QStringLiteral("http://localhost:3000"))}));
    }

    void textLandsOnTheClipboard() {
        Desktop::setClipboardText(QStringLiteral("Vite\nPorts: 5173"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Vite\nPorts: 5173"));
    }

    // Runs before the bus exists: the test's environment has no session bus.
    void withoutASessionBusTheFolderIsOpened() {
        Desktop::FolderRevealer revealer;
        revealer.reveal(QStringLiteral("/work/my app"));
        QCOMPARE(opener_.opened, (std::vector<QUrl>{QUrl::fromLocalFile(QStringLiteral("/work/my app"))}));
    }

    void theFileManagerShowsTheFolderAndWithoutItTheFolderIsOpened() {
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000)) QSKIP("dbus-daemon could not start; scripts/setup installs it");
        QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 5000);
        const QString address = QString::fromUtf8(bus_.readLine()).trimmed();
        QVERIFY2(!address.isEmpty(), "dbus-daemon printed no address");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        FileManager manager;
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("file-manager"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportScriptableSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        Desktop::FolderRevealer revealer;
        revealer.reveal(QStringLiteral("/work/my app"));
        QTRY_COMPARE(manager.shown.size(), std::size_t(1));
        QCOMPARE(manager.shown[0], QStringList{QStringLiteral("file:///work/my%20app")});
        QTest::qWait(100);
        QVERIFY(opener_.opened.empty());

        // The bus is there, the file manager is not: the call fails and the folder is opened instead.
        QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
        revealer.reveal(QStringLiteral("/srv/www"));
        QTRY_COMPARE(opener_.opened, (std::vector<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/www"))}));
        QCOMPARE(manager.shown.size(), std::size_t(1));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }
};

QTEST_MAIN(DesktopActionsTest)
#include "DesktopActionsTest.moc"
