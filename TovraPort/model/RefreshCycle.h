// When the window looks at the machine again: on demand, on the rescan timer while automatic rescans are
// on, and a moment after a close. The scan runs on a worker thread of its own, one at a time; a refresh
// asked for while one runs is dropped, not queued. The result comes back on the thread that owns the cycle.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include "tovra/PortScanner.h"
#include "tovra/Records.h"

namespace tovra {

class RefreshCycle : public QObject {
    Q_OBJECT

  public:
    // One scan. Runs on the worker thread and must not touch anything the owner's thread uses.
    using ScanFunction = std::function<ScanResult()>;
    // Takes a finished scan's result on the owner's thread, while isScanning() is still true.
    using PublishFunction = std::function<void(ScanResult)>;

    RefreshCycle(ScanFunction scan, PublishFunction publish, int intervalMilliseconds, QObject* parent = nullptr);
    ~RefreshCycle() override;

    bool isScanning() const { return isScanning_; }
    bool isTimerScheduled() const { return timer_ != nullptr; }

    // Starts a scan unless one is running; returns at once.
    void refresh();
    // Replaces the rescan timer: a new one whose first tick comes one full period from now, or none.
    void reschedule(bool automatic);
    // A refresh `milliseconds` from now (0: as soon as the event loop runs).
    void refreshAfter(int milliseconds);

  signals:
    void isScanningChanged();
    void timerChanged();
    // After a result was published and isScanning went back to false.
    void scanFinished();

  private:
    void setScanning(bool scanning);
    void finish();

    ScanFunction scan_;
    PublishFunction publish_;
    int intervalMilliseconds_;
    bool isScanning_ = false;
    std::unique_ptr<QTimer> timer_;
    QFutureWatcher<ScanResult> watcher_;
    // Last member: destroyed first, so a scan still running finishes before anything it could reach goes.
    QThreadPool pool_;
};

}  // namespace tovra
