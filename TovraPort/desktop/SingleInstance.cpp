#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace {

constexpr int connectTimeoutMs = 500;
constexpr int messageTimeoutMs = 2000;

// The peer must be this same user: the folder's permissions already say so, the kernel's word makes sure.
bool peerIsSameUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

}  // namespace

QString SingleInstance::defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // Qt creates and checks a user-only runtime folder when the session has none.
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return QDir(folder).filePath(QStringLiteral("tovra-port.sock"));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.setMaxPendingConnections(8);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    server_.close();
}

SingleInstance::Role SingleInstance::start(const QString& link) {
    // Two launches at the same moment: the one that loses the race to listen finds the winner on retry.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (handOver(link)) return Role::handedOver;
        if (listen()) return Role::primary;
    }
    return Role::failed;
}

bool SingleInstance::handOver(const QString& link) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    QByteArray message = link.toUtf8().left(maxMessageBytes - 1);
    message.replace('\n', ' ');
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(messageTimeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(messageTimeoutMs);
    return true;
}

bool SingleInstance::listen() {
    if (server_.listen(socketPath_)) return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
    // A socket file nobody answers on is left over from a crash: take its place.
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    if (probe.waitForConnected(connectTimeoutMs)) return false;
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            continue;
        }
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
}
