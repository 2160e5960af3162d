// The window's HTTP probe of a local port: what answers on http://127.0.0.1:<port>/ (status, page title,
// server). It belongs with the scanner but needs Qt's network stack, so it lives with the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovra/Records.h"

class QObject;

namespace tovra::PortProbe {

inline constexpr int timeoutMilliseconds = 2000;
// Only this much of a body is ever read; the transfer is stopped there.
inline constexpr std::size_t bodyLimit = 65536;

using Done = std::function<void(std::optional<HTTPProbe>)>;

// Starts a GET of http://127.0.0.1:<port>/ with "User-Agent: TovraPort": no cookies, no cache, no
// credentials, no proxy, redirects followed, 2 s for the whole exchange. One connection per request and no
// retries; it is closed the moment the probe ends, at the deadline too. `done` runs once on `context`'s
// thread with the answer, or nothing when no usable HTTP answer came (refused, timeout, not HTTP). If
// `context` is destroyed first, the request is abandoned and `done` never runs.
void probe(std::int64_t port, QObject* context, Done done);

// The page title: the text between the first "<title" (any case), the next ">" and the following "</title"
// (any case), trimmed; nothing when a piece is missing or the title is blank. Entities stay as written.
std::optional<std::string> htmlTitle(std::string_view text);

}  // namespace tovra::PortProbe
