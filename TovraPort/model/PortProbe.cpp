#include "PortProbe.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "tovra/UntrustedText.h"

namespace tovra::PortProbe {
namespace {

// Statuses Qt reports as errors although a complete HTTP answer came back (404, 500, 401 without
// credentials, …): they are answers like any other.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || code == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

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

// The probes of one context share one network access manager: a manager per probe would start a thread
// of its own for every port on every rescan. Nothing else is shared: each request closes its connection
// and keeps no cookies, no cached answer and no credentials.
QNetworkAccessManager& networkOf(QObject* context) {
    static const QString name = QStringLiteral("tovra-port-probe-network");
    auto* network = context->findChild<QNetworkAccessManager*>(name, Qt::FindDirectChildrenOnly);
    if (!network) {
        network = new QNetworkAccessManager(context);  // owned by the context
        network->setObjectName(name);
        network->setProxy(QNetworkProxy::NoProxy);
        network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *network;
}

// One probe, a child of the shared manager: when the context goes, the manager deletes its replies first
// and then the probes, none of which reports.
class ProbeTask : public QObject {
  public:
    ProbeTask(std::int64_t port, Done done, QNetworkAccessManager& network)
        : QObject(&network), done_(std::move(done)) {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
        deadline_.setInterval(timeoutMilliseconds);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            timedOut_ = true;
            if (reply_) reply_->abort();
        });

        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port), QUrl::StrictMode);
        if (port < 0 || !url.isValid() || url.port() != port) {
            QMetaObject::invokeMethod(
                this, [this] { finish(std::nullopt); }, Qt::QueuedConnection);
            return;
        }
        QNetworkRequest request(url);
        request.setRawHeader("User-Agent", "TovraPort");
        // No connection outlives its probe, so no later probe of the port can meet this one's.
        request.setRawHeader("Connection", "close");
        // No transfer timeout of Qt's own: it runs on a coarse timer that fires early; the precise deadline
        // bounds the whole exchange instead.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(16);

        reply_ = network.get(request);
        // Qt stops reading from the socket while this much is buffered and unread.
        reply_->setReadBufferSize(static_cast<qint64>(bodyLimit));
        connect(reply_, &QNetworkReply::redirected, this, [this] { body_.clear(); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
        deadline_.start();
    }

  private:
    // Reads what has arrived, never past the limit; at the limit the transfer is stopped.
    void take() {
        if (!reply_ || done_ == nullptr) return;
        while (reply_->bytesAvailable() > 0 && static_cast<std::size_t>(body_.size()) < bodyLimit) {
            const QByteArray chunk = reply_->read(static_cast<qint64>(bodyLimit) - body_.size());
            if (chunk.isEmpty()) break;
            body_ += chunk;
        }
        if (static_cast<std::size_t>(body_.size()) >= bodyLimit && !cutAtLimit_) {
            cutAtLimit_ = true;
            reply_->abort();
        }
    }

    void finished() {
        if (!reply_ || done_ == nullptr) return;
        deadline_.stop();
        if (!cutAtLimit_ && !timedOut_) take();
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply_->error();
        const bool answered = cutAtLimit_ || error == QNetworkReply::NoError || isHttpStatusError(error);
        if (timedOut_ || !answered || !status.isValid()) {
            finish(std::nullopt);
            return;
        }
        HTTPProbe probe;
        probe.statusCode = status.toLongLong();
        // Invalid UTF-8, including a sequence cut off at the limit, becomes U+FFFD.
        probe.title = htmlTitle(
            UntrustedText::validUTF8(std::string_view(body_.constData(), static_cast<std::size_t>(body_.size()))));
        if (reply_->hasRawHeader("Server")) probe.server = QString::fromUtf8(reply_->rawHeader("Server")).toStdString();
        finish(probe);
    }

    void finish(std::optional<HTTPProbe> result) {
        Done done = std::move(done_);
        done_ = nullptr;
        if (reply_) {
            reply_->disconnect(this);
            // The shared manager would keep every finished reply otherwise.
            reply_->deleteLater();
        }
        deleteLater();
        if (done) done(std::move(result));
    }

    Done done_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    QTimer deadline_;
    bool cutAtLimit_ = false;
    bool timedOut_ = false;
};

}  // namespace

void probe(std::int64_t port, QObject* context, Done done) {
    // Owned by the context: if the context goes first, the request goes with it.
    new ProbeTask(port, std::move(done), networkOf(context));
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
