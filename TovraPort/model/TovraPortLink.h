// Parses "tovra-port://show?pid=…" and "tovra-port://show?cwd=…" links. The text comes from outside the
// application, so every part is validated and anything doubtful is refused whole, never repaired.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QUrl>

#include "ViewFocus.h"

namespace tovra::TovraPortLink {

// The focus a link names, or nothing when it is not a valid focus link.
std::optional<ViewFocus> focus(const QUrl& url);
std::optional<ViewFocus> focus(const QString& link);

// Collapses "//", "." and ".." of an absolute path. On macOS a first piece "tmp", "var" or "etc" gains
// "/private" in front (those folders are links into /private there and scans report the resolved form);
// elsewhere paths keep their first piece.
std::string normalized(std::string_view path);
std::string normalized(std::string_view path, bool foldersLinkIntoPrivate);

}  // namespace tovra::TovraPortLink
