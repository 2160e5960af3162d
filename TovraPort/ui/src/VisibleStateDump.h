// For end-to-end tests of the real executable: when TOVRA_PORT_TEST_STATE_FILE names a file, the window
// writes what it shows there as JSON whenever that changes (after each drawn frame and each change of the
// window's activation), replacing the file whole. It writes what is on screen and nothing else: texts of
// the visible rows, headers, focus bar, empty state and confirmation, and where the controls a user would
// press are. Without the variable nothing of this exists.
#pragma once

#include <memory>

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QQuickItem;
class QQuickWindow;

namespace tovra {

class VisibleStateDump : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* variable = "TOVRA_PORT_TEST_STATE_FILE";

    // A dump into the file the variable names, or nothing when it is unset.
    static std::unique_ptr<VisibleStateDump> fromEnvironment(QQuickWindow* window, QQuickItem* contentView);

    VisibleStateDump(QQuickWindow* window, QQuickItem* contentView, QString path);

    // What the window's content view shows now, as written to the file (without the window's own facts).
    static QJsonObject shown(const QQuickItem* contentView);

  private:
    void schedule();
    void write();

    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> contentView_;
    QString path_;
    QTimer debounce_;
    QByteArray written_;
};

}  // namespace tovra
