// One window per user: the first launch listens on a user-only local socket, later launches hand it their
// link (or just ask it to come forward) and exit.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>

#include "tovra/FileDescriptor.h"

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // Where the socket lives: $XDG_RUNTIME_DIR when that folder is the user's alone, otherwise a folder of
    // the user's own under the cache folder, created 0700 and checked. Empty when neither can be had (the
    // launch then runs as a window of its own). Never a name another user could take first.
    static QString defaultSocketPath();

    // A folder another user cannot enter or replace: a real folder (no link), owned by this user, with
    // no access for group or others.
    static bool isPrivateFolder(const QString& folder);

    // A message is one line of at most this many bytes: a link or nothing.
    static constexpr qint64 maxMessageBytes = 4096;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { primary, handedOver, failed };

    // Hands `link` to a running instance of this same user when there is one (handedOver), otherwise
    // starts listening (primary). failed: neither worked, or whoever listens is another user; the caller
    // runs on as a lone instance.
    Role start(const QString& link);

    const QString& socketPath() const { return socketPath_; }

  signals:
    // Another launch asked for the window; `link` is what it was opened with (empty for none). The text is
    // outside input: whoever handles it validates it before acting.
    void activationRequested(const QString& link);

  private:
    enum class HandOver { delivered, nobodyListens, foreignListener };
    HandOver handOver(const QString& link) const;
    bool listen();
    bool bindAndListen();
    void acceptConnections();
    void serve(int fd);

    QString socketPath_;
    tovra::FileDescriptor listener_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Out of descriptors while accepting: the socket stays, accepting pauses for a moment.
    QTimer acceptPause_;
};
