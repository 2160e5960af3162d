#include "TooltipCenter.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace tovra {

TooltipCenter::TooltipCenter(QObject* parent) : QObject(parent) {
    pending_.setSingleShot(true);
    pending_.setTimerType(Qt::PreciseTimer);  // QTimer runs on the monotonic clock
    pending_.setInterval(delayMilliseconds);
    connect(&pending_, &QTimer::timeout, this, [this] {
        // A request that was overtaken by another control, or whose owner was cleared, shows nothing.
        if (pendingOwner_.isNull() || owner_ != pendingOwner_) return;
        show(pendingText_, pendingAnchor_);
    });
}

void TooltipCenter::request(const QString& text, const QRectF& anchor, const QUuid& owner) {
    if (text.isEmpty()) return;
    leaving_.remove(owner);
    pending_.stop();
    owner_ = owner;
    if (showing()) {
        show(text, anchor);
        return;
    }
    pendingOwner_ = owner;
    pendingText_ = text;
    pendingAnchor_ = anchor;
    pending_.start();
}

void TooltipCenter::dismiss(const QUuid& owner) {
    if (owner_.isNull() || owner_ != owner) return;
    pending_.stop();
    pendingOwner_ = QUuid();
    owner_ = QUuid();
    setText(QString());
}

void TooltipCenter::dismissSoon(const QUuid& owner) {
    if (owner.isNull()) return;
    leaving_.insert(owner);
    QMetaObject::invokeMethod(
        this,
        [this, owner] {
            if (leaving_.remove(owner)) dismiss(owner);
        },
        Qt::QueuedConnection);
}

QString TooltipCenter::newOwnerId() const {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void TooltipCenter::request(const QString& text, const QRectF& anchor, const QString& owner) {
    const QUuid id(owner);
    if (id.isNull()) return;
    request(text, anchor, id);
}

void TooltipCenter::dismiss(const QString& owner) {
    const QUuid id(owner);
    if (id.isNull()) return;
    dismiss(id);
}

void TooltipCenter::dismissSoon(const QString& owner) {
    dismissSoon(QUuid(owner));
}

bool TooltipCenter::wraps(const QString& text) {
    // Characters as the reader sees them: an emoji or an accented letter counts once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1 && count < wrapFromCharacters) ++count;
    return count >= wrapFromCharacters;
}

QPointF TooltipCenter::bubblePosition(const QRectF& anchor, const QSizeF& bubble, const QSizeF& layer) {
    constexpr double margin = 8.0;
    constexpr double gap = 6.0;
    const double w = bubble.width();
    const double h = bubble.height();
    double x = anchor.center().x() - w / 2.0;
    if (x < margin) x = margin;
    double y = anchor.top() - h - gap;
    if (y < margin) y = anchor.bottom() + gap;
    x = std::min(x, std::max(layer.width() - w - margin, margin));
    y = std::min(y, std::max(layer.height() - h - margin, margin));
    return {x, y};
}

void TooltipCenter::show(const QString& text, const QRectF& anchor) {
    setAnchor(anchor);
    setText(text);
}

void TooltipCenter::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

void TooltipCenter::setAnchor(const QRectF& anchor) {
    if (anchor_ == anchor) return;
    anchor_ = anchor;
    emit anchorChanged();
}

}  // namespace tovra
