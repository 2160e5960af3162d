#include "tovra/UntrustedText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tovra::UntrustedText {
namespace {

std::vector<UChar32> scalars(std::string_view text) {
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

bool isMark(int8_t category) {
    return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK;
}

bool isDropped(int8_t category) {
    switch (category) {
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            return true;
        default:
            return false;
    }
}

bool isTrimmed(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

std::optional<std::string> sanitized(std::string_view text, std::size_t maxLength) {
    std::vector<UChar32> kept;
    kept.reserve(text.size());
    int marksInRow = 0;
    for (UChar32 c : scalars(text)) {
        const auto category = static_cast<int8_t>(u_charType(c));
        if (isMark(category)) {
            if (++marksInRow <= 2) kept.push_back(c);
        } else if (!isDropped(category)) {
            marksInRow = 0;
            kept.push_back(c);
        }
    }
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && isTrimmed(kept[begin])) ++begin;
    while (end > begin && isTrimmed(kept[end - 1])) --end;
    if (begin == end) return std::nullopt;
    if (end - begin > maxLength) end = begin + maxLength;
    if (begin == end) return std::nullopt;

    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, U8_MAX_LENGTH, kept[i], error);
        if (!error) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::size_t scalarCount(std::string_view text) {
    return scalars(text).size();
}

std::string validUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            text += "\xEF\xBF\xBD";
        } else {
            text.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return text;
}

std::string visible(std::string_view text) {
    const std::string valid = validUTF8(text);
    std::string out;
    for (std::size_t i = 0; i < valid.size();) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        for (std::size_t k = 1; k < length && i + k < valid.size(); ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        const bool hidden = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) ||
                            (scalar >= 0x200B && scalar <= 0x200F) || (scalar >= 0x202A && scalar <= 0x202E) ||
                            (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0xFEFF || scalar == 0x2028 ||
                            scalar == 0x2029;
        if (hidden) {
            char escape[12];
            std::snprintf(escape, sizeof escape, scalar < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(scalar));
            out += escape;
        } else {
            out.append(valid, i, length);
        }
        i += length;
    }
    return out;
}

std::string isolated(std::string_view text) {
    std::string shown = visible(text);
    const bool ascii =
        std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? shown : "\u2068" + shown + "\u2069";
}

}  // namespace tovra::UntrustedText
