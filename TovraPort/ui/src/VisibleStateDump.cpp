#include "VisibleStateDump.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QVariant>

namespace tovra {

std::unique_ptr<VisibleStateDump> VisibleStateDump::fromEnvironment(QQuickWindow* window, QQuickItem* contentView) {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty() || !window || !contentView) return nullptr;
    return std::make_unique<VisibleStateDump>(window, contentView, path);
}

VisibleStateDump::VisibleStateDump(QQuickWindow* window, QQuickItem* contentView, QString path)
    : window_(window), contentView_(contentView), path_(std::move(path)) {
    // Frames come in bursts (animations): one look after the burst settles is enough.
    debounce_.setSingleShot(true);
    debounce_.setInterval(60);
    connect(&debounce_, &QTimer::timeout, this, &VisibleStateDump::write);
    // frameSwapped comes from the render thread; the look is taken on this one.
    connect(window, &QQuickWindow::frameSwapped, this, &VisibleStateDump::schedule, Qt::QueuedConnection);
    connect(window, &QWindow::activeChanged, this, &VisibleStateDump::schedule);
    connect(window, &QWindow::visibleChanged, this, &VisibleStateDump::schedule);
    schedule();
}

void VisibleStateDump::schedule() {
    if (!debounce_.isActive()) debounce_.start();
}

void VisibleStateDump::write() {
    if (!window_ || !contentView_) return;
    QVariant shown;
    if (!QMetaObject::invokeMethod(contentView_, "visibleState", Q_RETURN_ARG(QVariant, shown))) return;
    QJsonObject state = QJsonObject::fromVariantMap(shown.toMap());
    state.insert(QStringLiteral("window"), QJsonObject{
                                               {QStringLiteral("title"), window_->title()},
                                               {QStringLiteral("visible"), window_->isVisible()},
                                               {QStringLiteral("active"), window_->isActive()},
                                               {QStringLiteral("width"), window_->width()},
                                               {QStringLiteral("height"), window_->height()},
                                           });
    const QByteArray json = QJsonDocument(state).toJson(QJsonDocument::Indented);
    if (json == written_) return;
    // Readers never see half a file: it is replaced whole.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) return;
    written_ = json;
}

}  // namespace tovra
