// The window's own tooltip: one bubble for the whole window that any control asks for by text. It waits
// 0.26 s of hovering before the first tooltip, switches at once while one shows, and only the control that
// asked last may close it.
//
// The window registers the type for QML (TovraWindow::registerModelTypes in TovraWindow.cpp) and hands each
// window its instance; this header registers nothing.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUuid>

namespace tovra {

class TooltipCenter : public QObject {
    Q_OBJECT
    // The text on screen; empty means no tooltip (a request with an empty text is ignored, so an empty
    // tooltip can never be on screen).
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY textChanged)
    // The frame of the control the tooltip belongs to, in the window's tooltip coordinate space.
    Q_PROPERTY(QRectF anchor READ anchor NOTIFY anchorChanged)

  public:
    // The name of the coordinate space every anchor is measured in.
    static constexpr const char* coordinateSpace = "tovra-port.window";
    // Hover time before the first tooltip shows.
    static constexpr int delayMilliseconds = 260;
    // From this many characters on a tooltip wraps within wrapWidth points.
    static constexpr int wrapFromCharacters = 47;
    static constexpr double wrapWidth = 290.0;

    explicit TooltipCenter(QObject* parent = nullptr);

    QString text() const { return text_; }
    bool showing() const { return !text_.isEmpty(); }
    QRectF anchor() const { return anchor_; }

    void request(const QString& text, const QRectF& anchor, const QUuid& owner);
    void dismiss(const QUuid& owner);
    // The pointer left `owner`'s control: its tooltip goes on the next turn of the event loop, unless the
    // same control asks again first (the pointer came back within the same move). A neighbour entered in
    // that move has taken the tooltip by then, so the leave cannot hide it. The wait is kept here, not by
    // the control: the control may be gone before that turn (a row of a list that changed at once).
    void dismissSoon(const QUuid& owner);

    // For QML: each control makes one owner id when it is first shown and keeps it while it exists.
    Q_INVOKABLE QString newOwnerId() const;
    Q_INVOKABLE void request(const QString& text, const QRectF& anchor, const QString& owner);
    Q_INVOKABLE void dismiss(const QString& owner);
    Q_INVOKABLE void dismissSoon(const QString& owner);

    // Whether a tooltip text wraps (47 characters or more) instead of staying on one line.
    Q_INVOKABLE static bool wraps(const QString& text);
    // Top-left corner of a bubble of `bubble` size for `anchor`, inside a layer of `layer` size: centred
    // above the control, below it when there is no room above, 8 points from every edge where it fits.
    Q_INVOKABLE static QPointF bubblePosition(const QRectF& anchor, const QSizeF& bubble, const QSizeF& layer);

  signals:
    void textChanged();
    void anchorChanged();

  private:
    void show(const QString& text, const QRectF& anchor);
    void setText(const QString& text);
    void setAnchor(const QRectF& anchor);

    QString text_;
    QRectF anchor_;
    QUuid owner_;          // null when nobody owns the tooltip
    QSet<QUuid> leaving_;  // owners whose controls the pointer left, until the next turn
    QUuid pendingOwner_;
    QString pendingText_;
    QRectF pendingAnchor_;
    QTimer pending_;
};

}  // namespace tovra
