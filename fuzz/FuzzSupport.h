// What every fuzz target needs: a check that stops the run with the broken rule, and independent readers of
// UTF-8 and Unicode categories to hold the parsers' results against.
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::fuzz {

[[noreturn]] inline void broken(const char* rule, const char* file, int line) {
    std::fprintf(stderr, "\n%s:%d: broken: %s\n", file, line, rule);
    std::abort();
}

#define FUZZ_CHECK(rule) ((rule) ? static_cast<void>(0) : ::tovra::fuzz::broken(#rule, __FILE__, __LINE__))

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Nothing when the text is not UTF-8.
inline std::optional<std::vector<char32_t>> strictScalars(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<std::size_t>(length) > text.size()) return std::nullopt;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

inline bool isUTF8(std::string_view text) {
    return strictScalars(text).has_value();
}

// The scalars of any bytes, each bad sequence read as U+FFFD the way ICU reads it.
inline std::vector<char32_t> lenientScalars(std::string_view text) {
    std::vector<char32_t> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

inline int category(char32_t c) {
    return u_charType(static_cast<UChar32>(c));
}

inline bool isMark(char32_t c) {
    const int k = category(c);
    return k == U_NON_SPACING_MARK || k == U_COMBINING_SPACING_MARK || k == U_ENCLOSING_MARK;
}

// Categories a cleaned text never holds: separators of lines and paragraphs, controls, format characters,
// surrogates, private use, unassigned.
inline bool isForbidden(char32_t c) {
    switch (category(c)) {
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

inline bool isTrimmedSpace(char32_t c) {
    return c == U'\t' || category(c) == U_SPACE_SEPARATOR;
}

// The properties every cleaned text has, whoever cleaned it.
inline void checkCleaned(std::string_view cleaned, std::size_t maxScalars) {
    const auto scalars = strictScalars(cleaned);
    FUZZ_CHECK(scalars.has_value());
    FUZZ_CHECK(!scalars->empty());
    FUZZ_CHECK(scalars->size() <= maxScalars);
    FUZZ_CHECK(!isTrimmedSpace(scalars->front()));
    int marksInRow = 0;
    for (char32_t c : *scalars) {
        FUZZ_CHECK(!isForbidden(c));
        marksInRow = isMark(c) ? marksInRow + 1 : 0;
        FUZZ_CHECK(marksInRow <= 2);
    }
}

// A decimal integer with an optional leading sign, the whole text, within [min, max]; written apart from the
// parsers so a shared mistake cannot hide.
inline std::optional<std::int64_t> decimalModel(std::string_view text, std::int64_t min, std::int64_t max) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < min || value > max) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Lines split at line feeds, empty ones left out.
inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace tovra::fuzz
