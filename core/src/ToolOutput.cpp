#include "tovra/ToolOutput.h"

#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "tovra/PortScanner.h"

namespace tovra::ToolOutput {
namespace {

// Calls `visit` with every non-empty line of `text`, split at line feeds.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) visit(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::int32_t> processID(std::string_view text) {
    auto value = decimal(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

}  // namespace

std::optional<std::int64_t> decimal(std::string_view text, std::int64_t min, std::int64_t max) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the sign so the most negative value reads without overflow.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::pair<std::string, std::int64_t>> splitAddress(std::string_view value) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = decimal(value.substr(colon + 1), std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
    if (!port) return std::nullopt;
    return std::pair{std::string(value.substr(0, colon)), *port};
}

std::vector<ServiceProcess> parse(std::string_view listing) {
    std::unordered_map<std::int32_t, ServiceProcess> records;
    std::unordered_map<std::int32_t, std::map<std::int64_t, std::set<std::string>>> ports;
    std::optional<std::int32_t> current;

    forEachLine(listing, [&](std::string_view line) {
        const char tag = line.front();
        const auto value = line.substr(1);
        switch (tag) {
            case 'p':
                current = processID(value);
                if (current && !records.contains(*current)) records.emplace(*current, ServiceProcess{.pid = *current});
                break;
            case 'c':
                if (current) records[*current].processName = std::string(value);
                break;
            case 'L':
                if (current) records[*current].user = std::string(value);
                break;
            case 'n':
                if (!current) break;
                if (auto address = splitAddress(value)) ports[*current][address->second].insert(address->first);
                break;
            default:
                break;
        }
    });

    std::vector<ServiceProcess> result;
    result.reserve(ports.size());
    for (auto& [pid, byPort] : ports) {
        ServiceProcess record = std::move(records[pid]);
        record.sockets.clear();
        for (auto& [port, addresses] : byPort) record.sockets.push_back({port, std::move(addresses), std::nullopt});
        result.push_back(std::move(record));
    }
    PortScanner::sortByLowestPort(result);
    return result;
}

std::optional<std::int64_t> seconds(std::string_view etime) {
    std::int64_t days = 0;
    std::string_view rest = etime;
    if (const auto dash = etime.find('-'); dash != std::string_view::npos) {
        days = decimal(etime.substr(0, dash), std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max())
                   .value_or(0);
        rest = etime.substr(dash + 1);
    }
    std::int64_t total = 0;
    bool anyPiece = false;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(':', start);
        if (end == std::string_view::npos) end = rest.size();
        const auto piece = rest.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        anyPiece = true;
        auto value = decimal(piece, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        if (!value) return std::nullopt;
        if (__builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, *value, &total)) {
            return std::nullopt;
        }
    }
    if (!anyPiece) return std::nullopt;
    std::int64_t result = 0;
    if (__builtin_mul_overflow(days, 86400, &result) || __builtin_add_overflow(result, total, &result)) {
        return std::nullopt;
    }
    return result;
}

WorkingDirectories parseWorkingDirectories(std::string_view text) {
    WorkingDirectories directories;
    std::optional<std::int32_t> current;
    forEachLine(text, [&](std::string_view line) {
        if (line.front() == 'p') {
            current = processID(line.substr(1));
        } else if (line.front() == 'n' && current && line.size() > 1) {
            // An empty name is lsof having none to give, not a folder; a later name may still come.
            const auto name = line.substr(1);
            directories.try_emplace(*current, WorkingDirectory{std::string(name), lsofUnescaped(name)});
        }
    });
    return directories;
}

std::string lsofUnescaped(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    const auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes += text[at];
            continue;
        }
        const char next = text[at + 1];
        static constexpr std::string_view letters = "btnfr\\";
        static constexpr std::string_view controls = "\b\t\n\f\r\\";
        if (const auto letter = letters.find(next); letter != std::string_view::npos) {
            bytes += controls[letter];
            ++at;
        } else if (next == 'x' && at + 3 < text.size() && hexDigit(text[at + 2]) >= 0 && hexDigit(text[at + 3]) >= 0) {
            bytes += static_cast<char>(hexDigit(text[at + 2]) * 16 + hexDigit(text[at + 3]));
            at += 3;
        } else {
            bytes += text[at];
        }
    }
    return bytes;
}

}  // namespace tovra::ToolOutput
