#include "SuiteObserver.h"

#include <QDir>
#include <QFileInfo>

namespace tovra {

SuiteObserver::SuiteObserver(QString filePath, QStringList keys, std::function<void()> onChange, QObject* parent)
    : QObject(parent), filePath_(std::move(filePath)), keys_(std::move(keys)), onChange_(std::move(onChange)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMilliseconds);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (onChange_) onChange_();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &SuiteObserver::changed);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &SuiteObserver::changed);
    rewatch();
}

// Watches the file when it exists and the nearest existing folder above it, so that a file or a settings
// folder created later is noticed too.
void SuiteObserver::rewatch() {
    QStringList wanted;
    if (QFileInfo::exists(filePath_)) wanted << filePath_;
    QDir folder = QFileInfo(filePath_).absoluteDir();
    while (!folder.exists() && !folder.isRoot()) {
        if (!folder.cdUp()) break;
    }
    if (folder.exists()) wanted << folder.absolutePath();

    const QStringList watched = watcher_.files() + watcher_.directories();
    for (const QString& path : watched)
        if (!wanted.contains(path)) watcher_.removePath(path);
    for (const QString& path : wanted)
        if (!watched.contains(path)) watcher_.addPath(path);
}

void SuiteObserver::changed() {
    // A replaced file is a new file: drop the watch on the old one and take the new one in.
    if (watcher_.files().contains(filePath_)) watcher_.removePath(filePath_);
    rewatch();
    debounce_.start();
}

}  // namespace tovra
