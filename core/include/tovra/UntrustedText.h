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

}  // namespace tovra::UntrustedText
