// Watches a settings file that other programs rewrite. QSettings (like most writers) replaces the file
// instead of writing into it, so the watch on the file drops out on every write: the folder is watched too,
// and the file is added again whenever it is back. Bursts of change events are folded into one call.
#pragma once

#include <functional>

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace tovra {

class SuiteObserver : public QObject {
    Q_OBJECT

  public:
    static constexpr int debounceMilliseconds = 150;

    // `onChange` runs on the observer's thread, once per burst of changes to the file (or to its folder).
    SuiteObserver(QString filePath, QStringList keys, std::function<void()> onChange, QObject* parent = nullptr);

    const QStringList& keys() const { return keys_; }

  private:
    void rewatch();
    void changed();

    QString filePath_;
    QStringList keys_;
    std::function<void()> onChange_;
    QFileSystemWatcher watcher_;
    QTimer debounce_;
};

}  // namespace tovra
