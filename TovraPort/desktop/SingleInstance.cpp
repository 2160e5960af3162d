#include "SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <QDir>
#include <QFile>
#include <QLocalSocket>

namespace {

constexpr int connectTimeoutMs = 500;
constexpr int messageTimeoutMs = 2000;
constexpr int acceptPauseMs = 200;
constexpr int listenBacklog = 64;
constexpr const char* socketName = "tovra-port.sock";

std::optional<uid_t> peerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

// The kernel's word on who is at the other end, whatever the socket file's folder allows.
bool peerIsSameUser(int fd) {
    return peerUid(fd) == ::getuid();
}

std::optional<sockaddr_un> socketAddress(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (encoded.isEmpty() || encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
    return address;
}

// The user's own fallback folder: made 0700 when missing, and trusted only after it is checked, because
// it may have been there before (made by someone else, or with wider access).
QString ownFallbackFolder() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
    if (!QDir::isAbsolutePath(cache) || !QDir().mkpath(cache)) return QString();
    const QString folder = QDir(cache).filePath(QStringLiteral("tovra-port"));
    const QByteArray encoded = QFile::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return QString();
    // A folder of this user's that is merely too open (an old umask, a copied home) is closed up; one that
    // belongs to anyone else is never used.
    struct stat status {};
    if (::lstat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
        (status.st_mode & 077) != 0)
        ::chmod(encoded.constData(), 0700);
    return SingleInstance::isPrivateFolder(folder) ? folder : QString();
}

}  // namespace

bool SingleInstance::isPrivateFolder(const QString& folder) {
    if (!QDir::isAbsolutePath(folder)) return false;
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

QString SingleInstance::defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!isPrivateFolder(folder)) folder = ownFallbackFolder();
    if (folder.isEmpty()) return QString();
    return QDir(folder).filePath(QLatin1String(socketName));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    acceptPause_.setSingleShot(true);
    acceptPause_.setInterval(acceptPauseMs);
    connect(&acceptPause_, &QTimer::timeout, this, [this] {
        if (notifier_) notifier_->setEnabled(true);
        acceptConnections();
    });
}

SingleInstance::~SingleInstance() {
    if (!listener_) return;
    notifier_.reset();
    listener_.reset();
    QFile::remove(socketPath_);
}

SingleInstance::Role SingleInstance::start(const QString& link) {
    if (socketPath_.isEmpty() || !socketAddress(socketPath_)) return Role::failed;
    // Two launches at the same moment: the one that loses the race to listen finds the winner on retry.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (handOver(link)) {
            case HandOver::delivered:
                return Role::handedOver;
            case HandOver::foreignListener:
                return Role::failed;
            case HandOver::nobodyListens:
                break;
        }
        if (listen()) return Role::primary;
    }
    return Role::failed;
}

SingleInstance::HandOver SingleInstance::handOver(const QString& link) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(connectTimeoutMs)) return HandOver::nobodyListens;
    // Whoever listens there must be this same user before it hears a word of the link.
    if (!peerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
        socket.abort();
        return HandOver::foreignListener;
    }
    QByteArray message = link.toUtf8().left(maxMessageBytes - 1);
    message.replace('\n', ' ');
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(messageTimeoutMs)) return HandOver::nobodyListens;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(messageTimeoutMs);
    return HandOver::delivered;
}

bool SingleInstance::listen() {
    if (bindAndListen()) return true;
    if (errno != EADDRINUSE) return false;
    // A socket file nobody answers on is left over from a crash: take its place. Only a socket is ever
    // removed, never a file or folder someone put at that name.
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    if (probe.waitForConnected(connectTimeoutMs)) return false;
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(socketPath_);
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        return false;
    ::unlink(encoded.constData());
    return bindAndListen();
}

bool SingleInstance::bindAndListen() {
    const auto address = socketAddress(socketPath_);
    if (!address) {
        errno = ENAMETOOLONG;
        return false;
    }
    tovra::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
    // The socket file is the user's alone, as its folder is, before anyone can connect.
    const QByteArray encoded = QFile::encodeName(socketPath_);
    if (::chmod(encoded.constData(), 0600) != 0 || ::listen(fd.get(), listenBacklog) != 0) {
        ::unlink(encoded.constData());
        errno = EACCES;
        return false;
    }
    listener_ = std::move(fd);
    notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    while (listener_) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            serve(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The waiting peers stay queued in the kernel; the socket and its file stay where they are, so
            // later launches still reach this window once descriptors are free again.
            notifier_->setEnabled(false);
            acceptPause_.start();
        }
        return;
    }
}

void SingleInstance::serve(int fd) {
    if (!peerIsSameUser(fd)) {
        ::close(fd);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        socket->deleteLater();
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that says nothing, or too much, is dropped without a word.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
    timer->start(messageTimeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= maxMessageBytes) socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(maxMessageBytes);
        socket->disconnectFromServer();
        if (!line.endsWith('\n')) return;
        emit activationRequested(QString::fromUtf8(line.chopped(1)));
    });
}
