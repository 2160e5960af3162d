#include "DesktopActions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QGuiApplication>

#include "SessionBus.h"

namespace tovra::DesktopActions {
namespace {
constexpr int fileManagerTimeoutMilliseconds = 2000;
}

void openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void setClipboardText(const QString& text) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::clipboard()->setText(text);
}

// The desktop's file manager shows the folder (org.freedesktop.FileManager1); without one, the folder is
// opened as a URL, which the desktop hands to whatever opens folders. The object parents the calls still
// waiting for an answer, so they end with it.
struct FolderRevealer::Impl : QObject {};

FolderRevealer::FolderRevealer() : impl_(std::make_unique<Impl>()) {}
FolderRevealer::~FolderRevealer() = default;

void FolderRevealer::reveal(const QString& path) {
    const QUrl folder = QUrl::fromLocalFile(path);
    if (!SessionBus::isAvailable() || !QDBusConnection::sessionBus().isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    call << QStringList{folder.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, fileManagerTimeoutMilliseconds), impl_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, impl_.get(), [watcher, folder] {
        watcher->deleteLater();
        if (watcher->isError()) QDesktopServices::openUrl(folder);
    });
}

}  // namespace tovra::DesktopActions
