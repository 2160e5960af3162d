#include "TovraPortLink.h"

#include <vector>

#include <QByteArray>
#include <QStringDecoder>

#include "PlatformPaths.h"
#include "tovra/UntrustedText.h"

namespace tovra::TovraPortLink {
namespace {

constexpr std::size_t maxFolderBytes = 1024;

struct QueryItem {
    QByteArray name;
    std::optional<QByteArray> value;  // absent for an item written without "="
};

// Percent escapes decoded, "+" kept as it is; the bytes must then be valid UTF-8, since a link that
// encodes broken text is refused rather than read with replacement characters.
std::optional<QByteArray> decoded(const QByteArray& encoded) {
    QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return bytes;
}

std::optional<std::vector<QueryItem>> queryItems(const QByteArray& query) {
    std::vector<QueryItem> items;
    for (const QByteArray& piece : query.split('&')) {
        QueryItem item;
        const qsizetype equals = piece.indexOf('=');
        auto name = decoded(equals < 0 ? piece : piece.left(equals));
        if (!name) return std::nullopt;
        item.name = *name;
        if (equals >= 0) {
            auto value = decoded(piece.mid(equals + 1));
            if (!value) return std::nullopt;
            item.value = *value;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<ViewFocus> processFocus(const QByteArray& value) {
    if (value.isEmpty() || value.size() > 10) return std::nullopt;
    std::int64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');  // at most 10 digits: no overflow of 64 bits
    }
    if (number > INT32_MAX || number < 2) return std::nullopt;
    return ViewFocus::process(static_cast<std::int32_t>(number));
}

std::optional<ViewFocus> folderFocus(const QByteArray& value) {
    if (!value.startsWith('/') || static_cast<std::size_t>(value.size()) > maxFolderBytes) return std::nullopt;
    const std::string raw = value.toStdString();
    const auto clean = UntrustedText::sanitized(raw, maxFolderBytes);
    if (!clean || *clean != raw) return std::nullopt;
    return ViewFocus::folder(normalized(raw));
}

}  // namespace

std::optional<ViewFocus> focus(const QUrl& url) {
    if (!url.isValid()) return std::nullopt;
    if (url.scheme().toLower() != QLatin1String("tovra-port")) return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || host.toLower() != QLatin1String("show")) return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != QLatin1String("/")) return std::nullopt;
    if (!url.userName(QUrl::FullyEncoded).isEmpty() || !url.password(QUrl::FullyEncoded).isEmpty() ||
        url.userInfo(QUrl::FullyEncoded).size() > 0 || url.authority(QUrl::FullyEncoded).contains('@') ||
        url.port() != -1 || url.hasFragment())
        return std::nullopt;
    if (!url.hasQuery()) return std::nullopt;

    const auto items = queryItems(url.query(QUrl::FullyEncoded).toUtf8());
    if (!items || items->size() != 1) return std::nullopt;
    const QueryItem& item = items->front();
    if (!item.value) return std::nullopt;
    if (item.name == "pid") return processFocus(*item.value);
    if (item.name == "cwd") return folderFocus(*item.value);
    return std::nullopt;
}

std::optional<ViewFocus> focus(const QString& link) {
    return focus(QUrl(link, QUrl::StrictMode));
}

std::string normalized(std::string_view path) {
    return normalized(path, PlatformPaths::foldersLinkIntoPrivate());
}

std::string normalized(std::string_view path, bool foldersLinkIntoPrivate) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (piece.empty() || piece == ".") {
            // repeated or trailing slash, or "this folder"
        } else if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    std::string result;
    if (foldersLinkIntoPrivate && !pieces.empty() &&
        (pieces.front() == "tmp" || pieces.front() == "var" || pieces.front() == "etc"))
        result = "/private";
    for (const std::string_view piece : pieces) {
        result += '/';
        result += piece;
    }
    return result.empty() ? std::string("/") : result;
}

}  // namespace tovra::TovraPortLink
