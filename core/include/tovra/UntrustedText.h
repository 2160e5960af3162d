// Cleans text taken from other programs before it is kept or shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::UntrustedText {

// Drops control, format, separator, private-use, surrogate and unassigned scalars, keeps at most two
// combining marks in a row, trims spaces and tabs at both ends and cuts to `maxLength` Unicode scalars.
// Nothing when no scalar is left. Input that is not valid UTF-8 has each bad sequence read as U+FFFD.
std::optional<std::string> sanitized(std::string_view text, std::size_t maxLength);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);

// The number of Unicode scalars in valid UTF-8 text.
std::size_t scalarCount(std::string_view text);

// `text` as valid UTF-8 with every scalar that draws nothing or turns the direction of the text around it
// (C0 and C1 controls, zero-width marks, embeddings, overrides, isolates, line and paragraph separators, the
// byte-order mark) written as a visible `\xNN` or `\uNNNN` escape, so other programs cannot hide or reorder
// what is shown beside it.
std::string visible(std::string_view text);

// `visible(text)`, wrapped in FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE when it holds anything beyond
// ASCII, so right-to-left letters in it cannot reorder the text it is joined with. Pure ASCII cannot, and is
// left bare.
std::string isolated(std::string_view text);

}  // namespace tovra::UntrustedText
