#include "tovra/UntrustedText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

}  // namespace tovra::UntrustedText
