#include "PortProbe.h"

#include <cctype>
#include <memory>

#include <QNetworkProxy>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "tovra/UntrustedText.h"

namespace tovra::PortProbe {
namespace {

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::size_t findCaseless(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t at = from; at + needle.size() <= haystack.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && lower(haystack[at + i]) == needle[i]) ++i;
        if (i == needle.size()) return at;
    }
    return std::string_view::npos;
}

constexpr int mostRedirects = 16;
// A response head longer than this is no web server's.
constexpr qsizetype headLimit = 64 * 1024;

bool isRedirect(std::int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One probe: one request over one connection of its own, on the context's thread. No retry, no pool, no
// connection kept for later: when the probe ends (answer, failure or the deadline), its socket is closed at
// once. A redirect is a new request, so it is a new connection, as it would be with any client.
class ProbeTask : public QObject {
  public:
    ProbeTask(std::int64_t port, Done done, QObject* context) : QObject(context), done_(std::move(done)) {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
        deadline_.setInterval(timeoutMilliseconds);
        connect(&deadline_, &QTimer::timeout, this, [this] { finish(std::nullopt); });

        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port), QUrl::StrictMode);
        if (port < 0 || !url.isValid() || url.port() != port) {
            QMetaObject::invokeMethod(
                this, [this] { finish(std::nullopt); }, Qt::QueuedConnection);
            return;
        }
        deadline_.start();
        // Without a descriptor to spare the connection fails inside this call; the answer still waits for
        // the event loop, as a caller that starts probes in a loop expects.
        starting_ = true;
        request(url);
        starting_ = false;
    }

    // Going with its context: the socket it closes on the way out must not report to a probe that is gone.
    ~ProbeTask() override {
        done_ = nullptr;
        if (socket_) socket_->disconnect(this);
    }

  private:
    enum class BodyMode { none, length, chunked, untilClose };

    void request(const QUrl& url) {
        closeSocket();
        url_ = url;
        head_.clear();
        body_.clear();
        raw_.clear();
        headDone_ = false;
        const bool secure = url.scheme() == QLatin1String("https");
        if (secure) {
            auto socket = std::make_unique<QSslSocket>();
            QSslSocket* ssl = socket.get();
            socket_ = std::move(socket);
            wire();
            // Wired before the connection starts: a failure within the call closes the socket at once.
            connect(ssl, &QSslSocket::encrypted, this, [this] { sendRequest(); });
            ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
        } else {
            socket_ = std::make_unique<QTcpSocket>();
            wire();
            connect(socket_.get(), &QTcpSocket::connected, this, [this] { sendRequest(); });
            socket_->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
        }
    }

    void wire() {
        socket_->setProxy(QNetworkProxy::NoProxy);
        // The kernel holds back what is not read: past the limit nothing more is taken in.
        socket_->setReadBufferSize(static_cast<qint64>(bodyLimit) + headLimit);
        connect(socket_.get(), &QTcpSocket::readyRead, this, [this] { take(); });
        connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this] { ended(); });
        connect(socket_.get(), &QTcpSocket::disconnected, this, [this] { ended(); });
    }

    void sendRequest() {
        QByteArray path = url_.path(QUrl::FullyEncoded).toLatin1();
        if (path.isEmpty()) path = "/";
        if (url_.hasQuery()) path += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
        const bool defaultPort = url_.port() < 0;
        QByteArray name = url_.host(QUrl::FullyEncoded).toLatin1();
        if (name.contains(':')) name = '[' + name + ']';  // an IPv6 address
        const QByteArray host = name + (defaultPort ? QByteArray() : ':' + QByteArray::number(url_.port()));
        socket_->write("GET " + path + " HTTP/1.1\r\nHost: " + host +
                       "\r\nUser-Agent: TovraPort\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    }

    // Reads what has arrived: the head, then the body up to the limit, where the exchange stops.
    void take() {
        if (!socket_ || !done_) return;
        raw_ += socket_->readAll();
        while (!headDone_) {
            qsizetype end = raw_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (raw_.size() > headLimit) return finish(std::nullopt);
                return;
            }
            head_ = raw_.left(end);
            raw_.remove(0, end + 4);
            if (!readHead()) return finish(std::nullopt);
            // An interim answer (100 Continue and friends): the real one follows on the same connection.
            if (status_ >= 100 && status_ < 200) continue;
            headDone_ = true;
            if (isRedirect(status_) && !location_.isEmpty()) return redirect();
        }
        readBody();
    }

    bool readHead() {
        const QList<QByteArray> lines = head_.split('\n');
        const QByteArray statusLine = lines.front().trimmed();
        // "HTTP/1.x 200 Reason": anything else is not an HTTP answer.
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ') return false;
        const QByteArray code = statusLine.mid(9, 3);
        if (statusLine.size() > 12 && statusLine.at(12) != ' ') return false;
        bool ok = false;
        status_ = code.toInt(&ok);
        if (!ok || code.size() != 3 || !std::isdigit(static_cast<unsigned char>(code[0])) || status_ < 100)
            return false;
        server_.reset();
        location_.clear();
        mode_ = BodyMode::untilClose;
        remaining_ = 0;
        QList<QByteArray> servers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "server") servers << value;
            if (name == "location") location_ = value;
            if (name == "transfer-encoding" && value.toLower().contains("chunked")) mode_ = BodyMode::chunked;
            if (name == "content-length" && mode_ != BodyMode::chunked) {
                bool valid = false;
                remaining_ = value.toLongLong(&valid);
                if (!valid || remaining_ < 0) return false;
                mode_ = BodyMode::length;
            }
        }
        if (!servers.isEmpty()) server_ = servers.join(", ");
        if (status_ == 204 || status_ == 304) mode_ = BodyMode::none;
        return true;
    }

    void redirect() {
        const QUrl target = url_.resolved(QUrl::fromEncoded(location_, QUrl::TolerantMode));
        const bool secureBefore = url_.scheme() == QLatin1String("https");
        const QString scheme = target.scheme();
        // Never from an encrypted page to a plain one; never anything but the web's own schemes.
        if (++redirects_ > mostRedirects || !target.isValid() || target.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            (secureBefore && scheme == QLatin1String("http")))
            return finish(std::nullopt);
        request(target);
    }

    void readBody() {
        while (!raw_.isEmpty() && done_) {
            switch (mode_) {
                case BodyMode::none:
                    return complete();
                case BodyMode::untilClose:
                    append(raw_);
                    raw_.clear();
                    break;
                case BodyMode::length: {
                    const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, raw_.size()));
                    append(raw_.left(take));
                    raw_.remove(0, take);
                    remaining_ -= take;
                    if (remaining_ == 0) return complete();
                    break;
                }
                case BodyMode::chunked: {
                    if (remaining_ == 0) {
                        const qsizetype end = raw_.indexOf("\r\n");
                        if (end < 0) {
                            if (raw_.size() > 1024) return finish(std::nullopt);
                            return;
                        }
                        QByteArray sizeText = raw_.left(end);
                        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
                            sizeText.truncate(semicolon);
                        bool valid = false;
                        const qint64 size = sizeText.trimmed().toLongLong(&valid, 16);
                        if (!valid || size < 0) return finish(std::nullopt);
                        raw_.remove(0, end + 2);
                        if (size == 0) return complete();
                        remaining_ = size + 2;  // the chunk and its line end
                    }
                    const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, raw_.size()));
                    // The chunk's own line end is not body.
                    const qint64 bodyPart = std::max<qint64>(0, std::min<qint64>(take, remaining_ - 2));
                    append(raw_.left(static_cast<qsizetype>(bodyPart)));
                    raw_.remove(0, take);
                    remaining_ -= take;
                    break;
                }
            }
            if (static_cast<std::size_t>(body_.size()) >= bodyLimit) return complete();
        }
        if (headDone_ && mode_ == BodyMode::none) complete();
        if (headDone_ && mode_ == BodyMode::length && remaining_ == 0) complete();
    }

    void append(const QByteArray& bytes) {
        const qsizetype room = static_cast<qsizetype>(bodyLimit) - body_.size();
        body_ += bytes.left(std::max<qsizetype>(room, 0));
    }

    // The peer closed or the connection broke: an answer only when the body was meant to run to the close.
    void ended() {
        if (!socket_ || !done_) return;
        raw_ += socket_->readAll();
        if (!raw_.isEmpty()) take();
        if (!done_) return;
        if (headDone_ && (mode_ == BodyMode::untilClose || mode_ == BodyMode::none)) return complete();
        finish(std::nullopt);
    }

    void complete() {
        if (!done_) return;
        HTTPProbe probe;
        probe.statusCode = status_;
        // Invalid UTF-8, including a sequence cut off at the limit, becomes U+FFFD.
        probe.title = htmlTitle(
            UntrustedText::validUTF8(std::string_view(body_.constData(), static_cast<std::size_t>(body_.size()))));
        if (server_) probe.server = QString::fromUtf8(*server_).toStdString();
        finish(probe);
    }

    void closeSocket() {
        if (!socket_) return;
        socket_->disconnect(this);
        socket_->abort();  // the descriptor is closed here, not when the event loop gets round to it
        socket_.release()->deleteLater();
    }

    void finish(std::optional<HTTPProbe> result) {
        Done done = std::move(done_);
        done_ = nullptr;
        deadline_.stop();
        closeSocket();
        deleteLater();
        if (!done) return;
        if (starting_) {
            // Through the context, which owns this probe: if it goes first, the answer goes with it.
            QMetaObject::invokeMethod(
                parent(), [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
            return;
        }
        done(std::move(result));
    }

    Done done_;
    std::unique_ptr<QTcpSocket> socket_;
    QUrl url_;
    QByteArray raw_;
    QByteArray head_;
    QByteArray body_;
    QByteArray location_;
    std::optional<QByteArray> server_;
    std::int64_t status_ = 0;
    BodyMode mode_ = BodyMode::untilClose;
    qint64 remaining_ = 0;
    int redirects_ = 0;
    bool headDone_ = false;
    bool starting_ = false;
    QTimer deadline_;
};

}  // namespace

void probe(std::int64_t port, QObject* context, Done done) {
    // Owned by the context: if the context goes first, the request goes with it.
    new ProbeTask(port, std::move(done), context);
}

std::optional<std::string> htmlTitle(std::string_view text) {
    const std::size_t open = findCaseless(text, "<title", 0);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find('>', open + 6);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t end = findCaseless(text, "</title", close + 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string title = trimmed(text.substr(close + 1, end - close - 1));
    if (title.empty()) return std::nullopt;
    return title;
}

}  // namespace tovra::PortProbe
