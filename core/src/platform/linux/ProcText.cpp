#include "platform/linux/ProcText.h"

#include <arpa/inet.h>
#include <locale.h>
#include <sys/socket.h>
#include <wctype.h>

#include <charconv>
#include <cstring>
#include <limits>

namespace tovra::ProcText {

namespace {

template <typename T>
std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    if (text.empty()) return std::nullopt;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The next field of `text` separated by `separator`, advancing past it; runs of separators count as one.
std::string_view nextField(std::string_view& text, char separator) {
    while (!text.empty() && text.front() == separator) text.remove_prefix(1);
    auto end = text.find(separator);
    auto field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

// Both tools decide what is printable with the C library's UTF-8 tables, so the native scan asks the same ones.
bool isPrintable(char32_t codePoint) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) return iswprint_l(static_cast<wint_t>(codePoint), utf8) != 0;
    const bool control = codePoint < 0xa0 || codePoint == 0x2028 || codePoint == 0x2029;
    const bool nonCharacter = (codePoint >= 0xfdd0 && codePoint <= 0xfdef) || (codePoint & 0xfffe) == 0xfffe;
    return !control && !nonCharacter && codePoint <= 0x10ffff;
}

// Length of the UTF-8 sequence a lead byte opens: 1 for ASCII, 0 for a byte that cannot open one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

struct Decoded {
    char32_t codePoint = 0;
    int length = 0;  // 0: not a well-formed sequence
};

// One sequence at `at`. Overlong forms and surrogates do not decode; code points past U+10FFFF that the lead byte
// 0xf4 allows do (the C library takes them, and finds them not printable).
Decoded decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = sequenceLength(lead);
    if (length <= 1 || at + static_cast<std::size_t>(length) > text.size()) return {lead, length == 1 ? 1 : 0};
    char32_t codePoint = lead & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((next & 0xc0) != 0x80) return {};
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return {};
    return {codePoint, length};
}

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

}  // namespace

std::optional<Stat> parseStat(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    if (open < 2 || text[open - 1] != ' ' || !number<std::int32_t>(text.substr(0, open - 1))) return std::nullopt;
    Stat stat;
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    auto rest = text.substr(close + 1);
    if (rest.size() < 2 || rest[0] != ' ') return std::nullopt;
    // Fields 3 to 22 of the line; the start time must be followed by a separator, or the text was cut inside it.
    std::string_view fields[20];
    for (auto& field : fields) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const auto end = rest.find(' ');
        if (end == std::string_view::npos) return std::nullopt;
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (fields[0].size() != 1) return std::nullopt;
    stat.state = fields[0][0];
    const auto parent = number<std::int32_t>(fields[1]);
    const auto group = number<std::int32_t>(fields[2]);
    const auto start = number<std::uint64_t>(fields[19]);
    if (!parent || !group || !start) return std::nullopt;
    stat.parentPID = *parent;
    stat.groupID = *group;
    stat.startTicks = *start;
    return stat;
}

std::optional<std::uint32_t> effectiveUserID(std::string_view status) {
    const std::size_t at = status.substr(0, 4) == "Uid:" ? 0 : status.find("\nUid:");
    if (at == std::string_view::npos) return std::nullopt;
    // "Uid:\treal\teffective\tsaved\tfilesystem"; the effective id must end in a tab, or the text was cut in it.
    auto rest = status.substr(at + (at == 0 ? 4 : 5));
    if (rest.empty() || rest.front() != '\t') return std::nullopt;
    const auto realEnd = rest.find('\t', 1);
    if (realEnd == std::string_view::npos || !number<std::uint32_t>(rest.substr(1, realEnd - 1))) return std::nullopt;
    const auto effectiveEnd = rest.find('\t', realEnd + 1);
    if (effectiveEnd == std::string_view::npos) return std::nullopt;
    return number<std::uint32_t>(rest.substr(realEnd + 1, effectiveEnd - realEnd - 1));
}

std::optional<std::uint64_t> effectiveCapabilities(std::string_view status) {
    const std::size_t at = status.find("\nCapEff:");
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = status.substr(at + 8);
    const auto end = rest.find('\n');
    // Cut off before its line ends, the number may be cut too.
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, end);
    while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return number<std::uint64_t>(rest, 16);
}

std::optional<std::uint64_t> socketInode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix || link.back() != ']') {
        return std::nullopt;
    }
    return number<std::uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1));
}

std::string lsofEscaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        const auto byte = static_cast<unsigned char>(raw[at]);
        if (byte >= 0x80) {
            const auto decoded = decode(raw, at);
            const auto length = static_cast<std::size_t>(decoded.length);
            if (decoded.length > 1 && isPrintable(decoded.codePoint)) {
                out.append(raw.substr(at, length));
            } else if (decoded.length > 1) {
                for (std::size_t i = 0; i < length; ++i) appendHex(out, static_cast<unsigned char>(raw[at + i]));
            } else {
                appendHex(out, byte);
                ++at;
                continue;
            }
            at += length;
            continue;
        }
        ++at;
        switch (byte) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x7f:
                appendHex(out, byte);
                break;
            default:
                if (byte < 0x20) {
                    out += '^';
                    out += static_cast<char>(byte + 0x40);
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    return out;
}

std::string psEscaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const auto byte = static_cast<unsigned char>(raw[at]);
        if (byte < 0x80) {
            out += byte < 0x20 || byte == 0x7f ? '?' : static_cast<char>(byte);
            ++at;
            continue;
        }
        const auto decoded = decode(raw, at);
        if (decoded.length == 0) break;  // not UTF-8 from here on
        const auto length = static_cast<std::size_t>(decoded.length);
        if (isPrintable(decoded.codePoint)) {
            out.append(raw.substr(at, length));
        } else {
            out += '?';
        }
        at += length;
    }
    for (; at < raw.size(); ++at) {
        const auto byte = static_cast<unsigned char>(raw[at]);
        out += byte >= 0x80 ? '?' : (byte < 0x20 || byte == 0x7f) ? '.' : static_cast<char>(byte);
    }
    return out;
}

std::string psCommandLine(std::string_view cmdline, std::string_view name, char state) {
    if (cmdline.size() >= psCommandLineLimit) cmdline = cmdline.substr(0, psCommandLineLimit - 1);
    std::string joined;
    if (!cmdline.empty()) {
        auto length = cmdline.size();
        while (length > 0 && cmdline[length - 1] == '\0') --length;
        joined.assign(cmdline.substr(0, length));
        for (auto& c : joined) {
            if (c == '\0' || c == '\n') c = ' ';
        }
        // ps shows a command line of nothing but NULs as "?".
        joined = joined.empty() ? "?" : psEscaped(joined);
    } else {
        joined = "[" + psEscaped(name) + "]";
        if (state == 'Z') joined += " <defunct>";
    }
    const auto first = joined.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = joined.find_last_not_of(' ');
    return joined.substr(first, last - first + 1);
}

std::int64_t elapsedSeconds(std::int64_t bootNanoseconds, std::uint64_t startTicks, long ticksPerSecond) {
    if (ticksPerSecond <= 0 || bootNanoseconds < 0) return 0;
    const auto hz = static_cast<unsigned __int128>(ticksPerSecond);
    const auto nowTicks = static_cast<unsigned __int128>(bootNanoseconds) * hz / 1'000'000'000u;
    if (nowTicks <= startTicks) return 0;
    return static_cast<std::int64_t>((nowTicks - startTicks) / hz);
}

std::string lsofAddress(int family, const std::array<unsigned char, 16>& bytes) {
    auto quad = [](const unsigned char* four) -> std::string {
        if (four[0] == 0 && four[1] == 0 && four[2] == 0 && four[3] == 0) return "*";
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, four, text, sizeof text) == nullptr) return {};
        return text;
    };
    if (family == AF_INET) return quad(bytes.data());
    if (family != AF_INET6) return {};
    static constexpr unsigned char zero[16] = {};
    static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes.data(), zero, 16) == 0) return "*";
    if (std::memcmp(bytes.data(), mappedPrefix, 12) == 0) return quad(bytes.data() + 12);
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, bytes.data(), text, sizeof text) == nullptr) return {};
    return "[" + std::string(text) + "]";
}

std::optional<TcpLine> parseTcpLine(std::string_view line, int family) {
    // "  sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::string_view fields[10];
    for (auto& field : fields) {
        field = nextField(line, ' ');
        if (field.empty()) return std::nullopt;
    }
    if (fields[3] != "0A") return std::nullopt;  // TCP_LISTEN
    const auto colon = fields[1].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hexAddress = fields[1].substr(0, colon);
    const auto port = number<std::uint16_t>(fields[1].substr(colon + 1), 16);
    const auto inode = number<std::uint64_t>(fields[9]);
    const auto uid = number<std::uint32_t>(fields[7]);
    const std::size_t words = family == AF_INET ? 1 : family == AF_INET6 ? 4 : 0;
    if (!port || !inode || !uid || *inode == 0 || words == 0 || hexAddress.size() != words * 8) return std::nullopt;
    // The kernel prints each 32-bit word of the address as the number it is in memory.
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < words; ++i) {
        const auto word = number<std::uint32_t>(hexAddress.substr(i * 8, 8), 16);
        if (!word) return std::nullopt;
        std::memcpy(bytes.data() + i * 4, &*word, 4);
    }
    auto address = lsofAddress(family, bytes);
    if (address.empty()) return std::nullopt;
    return TcpLine{*inode, *port, std::move(address), *uid};
}

std::optional<std::int32_t> processID(std::string_view name) {
    if (name.empty() || name.size() > 10 || name[0] == '0') return std::nullopt;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return number<std::int32_t>(name);
}

}  // namespace tovra::ProcText
