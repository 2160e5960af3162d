#include "RefreshCycle.h"

#include <cerrno>

#include <QPromise>

namespace tovra {

RefreshCycle::RefreshCycle(ScanFunction scan, PublishFunction publish, int intervalMilliseconds, QObject* parent)
    : QObject(parent),
      scan_(std::move(scan)),
      publish_(std::move(publish)),
      intervalMilliseconds_(intervalMilliseconds) {
    if (!scan_) scan_ = [] { return ScanResult(); };
    if (!publish_) publish_ = [](ScanResult) {};
    pool_.setMaxThreadCount(1);
    connect(&watcher_, &QFutureWatcher<ScanResult>::finished, this, &RefreshCycle::finish);
}

RefreshCycle::~RefreshCycle() {
    // A scan still running finishes on its own thread; its result is dropped with the watcher.
    watcher_.disconnect(this);
    pool_.waitForDone();
}

void RefreshCycle::refresh() {
    if (isScanning_) return;  // dropped, not queued
    setScanning(true);
    // The worker gets only the scan function and hands back its result by value.
    auto promise = std::make_shared<QPromise<ScanResult>>();
    watcher_.setFuture(promise->future());
    promise->start();
    pool_.start([promise, scan = scan_] {
        ScanResult found;
        try {
            found = scan();
        } catch (...) {
            // A scan that breaks (out of memory) is a failed scan, not an empty machine, and never leaves
            // the window scanning.
            found = ScanResult{.failure = ScanFailure{ENOMEM}};
        }
        promise->addResult(std::move(found));
        promise->finish();
    });
}

void RefreshCycle::finish() {
    QFuture<ScanResult> future = watcher_.future();
    publish_(future.resultCount() > 0 ? future.takeResult() : ScanResult{.failure = ScanFailure{ENOMEM}});
    setScanning(false);
    emit scanFinished();
}

void RefreshCycle::reschedule(bool automatic) {
    const bool hadTimer = timer_ != nullptr;
    timer_.reset();
    if (automatic) {
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(intervalMilliseconds_);
        // The tick only queues the refresh; a tick that falls during a scan is dropped by refresh().
        connect(timer_.get(), &QTimer::timeout, this, [this] { refreshAfter(0); });
        timer_->start();
    }
    if (hadTimer || timer_) emit timerChanged();
}

void RefreshCycle::refreshAfter(int milliseconds) {
    if (milliseconds <= 0) {
        QMetaObject::invokeMethod(this, &RefreshCycle::refresh, Qt::QueuedConnection);
        return;
    }
    QTimer::singleShot(milliseconds, this, &RefreshCycle::refresh);
}

void RefreshCycle::setScanning(bool scanning) {
    if (scanning == isScanning_) return;
    isScanning_ = scanning;
    emit isScanningChanged();
}

}  // namespace tovra
