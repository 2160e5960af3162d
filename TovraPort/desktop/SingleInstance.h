// One window per user: the first launch listens on a user-only local socket, later launches hand it their
// link (or just ask it to come forward) and exit.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // The socket lives in $XDG_RUNTIME_DIR (a folder only the user can enter), never in the abstract namespace.
    static QString defaultSocketPath();

    // A message is one line of at most this many bytes: a link or nothing.
    static constexpr qint64 maxMessageBytes = 4096;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { primary, handedOver, failed };

    // Hands `link` to a running instance when there is one (handedOver), otherwise starts listening
    // (primary). failed: neither worked; the caller runs on as a lone instance.
    Role start(const QString& link);

    const QString& socketPath() const { return socketPath_; }

  signals:
    // Another launch asked for the window; `link` is what it was opened with (empty for none). The text is
    // outside input: whoever handles it validates it before acting.
    void activationRequested(const QString& link);

  private:
    bool handOver(const QString& link) const;
    bool listen();
    void acceptConnections();

    QString socketPath_;
    QLocalServer server_;
};
