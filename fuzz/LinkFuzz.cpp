// Focus links "tovra-port://show?pid=…" and "…?cwd=…", opened from any web page. A process focus names a pid of
// at least 2 written in the link as at most 10 digits; a folder focus is a clean, normalised absolute path (no
// empty, "." or ".." piece, no final "/", at most 1024 bytes) taken from a "cwd" value that was clean itself.
// Parsing the text and parsing the URL agree.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "FuzzSupport.h"
#include "TovraPortLink.h"
#include "tovra/UntrustedText.h"

using namespace tovra;

namespace {

void checkFolder(const std::string& path) {
    FUZZ_CHECK(!path.empty() && path.front() == '/');
    FUZZ_CHECK(path.size() <= 1024);
    FUZZ_CHECK(fuzz::isUTF8(path));
    FUZZ_CHECK(TovraPortLink::normalized(path) == path);
    if (path == "/") return;
    FUZZ_CHECK(path.back() != '/');
    FUZZ_CHECK(path.find("//") == std::string::npos);
    const std::string withEnd = path + "/";
    FUZZ_CHECK(withEnd.find("/./") == std::string::npos && withEnd.find("/../") == std::string::npos);
    // The value was clean and normalising only drops whole pieces, so the path is clean too, except that its
    // last piece may now end the path with a space (a folder named "a " is a folder like any other).
    fuzz::checkCleaned(path, 1024);
    auto scalars = *fuzz::strictScalars(path);
    while (fuzz::isTrimmedSpace(scalars.back())) scalars.pop_back();
    const auto cleaned = UntrustedText::sanitized(path, 1024);
    FUZZ_CHECK(cleaned && fuzz::strictScalars(*cleaned) == scalars);
}

void check(const QString& link) {
    const auto focus = TovraPortLink::focus(link);
    FUZZ_CHECK(focus == TovraPortLink::focus(QUrl(link, QUrl::StrictMode)));
    if (!focus) return;
    FUZZ_CHECK(link.toLower().startsWith(QLatin1String("tovra-port:")));
    if (focus->kind == ViewFocus::Kind::process) {
        FUZZ_CHECK(focus->pid >= 2 && focus->path.empty());
        FUZZ_CHECK(link.contains(QLatin1String("pid=")));
    } else {
        FUZZ_CHECK(focus->pid == 0);
        checkFolder(focus->path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // Whole links, and values behind the prefixes real links have, so the fuzzer reaches the item rules at once.
    switch (data[0] % 4) {
        case 0:
            check(QString::fromUtf8(rest));
            break;
        case 1:
            check(QStringLiteral("tovra-port://show?cwd=") + QString::fromUtf8(rest));
            break;
        case 2:
            check(QStringLiteral("tovra-port://show?pid=") + QString::fromUtf8(rest));
            break;
        default:
            check(QStringLiteral("tovra-port://show/?") + QString::fromUtf8(rest));
            break;
    }
    // Normalising any absolute path gives a normalised path that normalising again keeps.
    const std::string path = "/" + rest.toStdString();
    const auto once = TovraPortLink::normalized(path);
    FUZZ_CHECK(!once.empty() && once.front() == '/');
    FUZZ_CHECK(TovraPortLink::normalized(once) == once);
    FUZZ_CHECK(once.size() <= path.size());
    return 0;
}
