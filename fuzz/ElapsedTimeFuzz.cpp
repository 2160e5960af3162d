// ps's elapsed time, [[dd-]hh:]mm:ss: the reader against the rules computed in 128 bits (nothing exactly when
// a step of the sum does not fit in 64), and every count of seconds written the way ps writes it reads back unchanged.
#include <cstring>

#include "FuzzSupport.h"
#include "tovra/ToolOutput.h"

using namespace tovra;

namespace {

constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

bool fits(__int128 v) {
    return v >= int64Min && v <= int64Max;
}

std::optional<std::int64_t> model(std::string_view etime) {
    __int128 days = 0;
    std::string_view rest = etime;
    if (const auto dash = etime.find('-'); dash != std::string_view::npos) {
        days = fuzz::decimalModel(etime.substr(0, dash), int64Min, int64Max).value_or(0);
        rest = etime.substr(dash + 1);
    }
    __int128 total = 0;
    bool any = false;
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = std::min(rest.find(':', start), rest.size());
        const auto piece = rest.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        any = true;
        const auto value = fuzz::decimalModel(piece, int64Min, int64Max);
        if (!value) return std::nullopt;
        // Any step that leaves 64 bits gives nothing, even where a negative piece would bring it back.
        total *= 60;
        if (!fits(total)) return std::nullopt;
        total += *value;
        if (!fits(total)) return std::nullopt;
    }
    if (!any) return std::nullopt;
    const __int128 dayseconds = days * 86400;
    if (!fits(dayseconds)) return std::nullopt;
    const __int128 result = dayseconds + total;
    if (!fits(result)) return std::nullopt;
    return static_cast<std::int64_t>(result);
}

// What ps prints for an uptime.
std::string psElapsed(std::uint64_t seconds) {
    char text[64];
    const auto days = seconds / 86400;
    const auto hours = seconds / 3600 % 24;
    const auto minutes = seconds / 60 % 60;
    const auto rest = seconds % 60;
    if (days > 0) {
        std::snprintf(text, sizeof text, "%llu-%02llu:%02llu:%02llu", static_cast<unsigned long long>(days),
                      static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(rest));
    } else if (hours > 0) {
        std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    } else {
        std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(rest));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto etime = fuzz::text(data, size);
    FUZZ_CHECK(ToolOutput::seconds(etime) == model(etime));

    // The first eight bytes as an uptime up to a few hundred years.
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, std::min(size, sizeof raw));
    const std::uint64_t uptime = raw % (400ULL * 365 * 86400);
    FUZZ_CHECK(ToolOutput::seconds(psElapsed(uptime)) == static_cast<std::int64_t>(uptime));
    return 0;
}
