// The native scan's readers of /proc fields: /proc/<pid>/stat (the name between the first "(" and the last
// ")", the numbers after it), the "Uid:" line of /proc/<pid>/status, descriptor links "socket:[inode]" and the
// names of /proc that are process ids. Each against the plain rule, and each value written the way the kernel
// writes it reads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>

#include "FuzzSupport.h"
#include "platform/linux/ProcText.h"

using namespace tovra;

namespace {

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

void statText(std::string_view text) {
    const auto stat = ProcText::parseStat(text);
    if (!stat) return;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    FUZZ_CHECK(open != std::string_view::npos && close != std::string_view::npos && open < close);
    FUZZ_CHECK(stat->name == text.substr(open + 1, close - open - 1));
    FUZZ_CHECK(open >= 2 && text[open - 1] == ' ' && number<std::int32_t>(text.substr(0, open - 1)));
    const auto rest = text.substr(close + 1);
    FUZZ_CHECK(rest.size() >= 2 && rest[0] == ' ');
    const auto fields = split(rest.substr(1), ' ');
    // Fields 3 to 22, and a separator after the start time.
    FUZZ_CHECK(fields.size() >= 21);
    FUZZ_CHECK(fields[0].size() == 1 && fields[0][0] == stat->state);
    FUZZ_CHECK(number<std::int32_t>(fields[1]) == stat->parentPID);
    FUZZ_CHECK(number<std::int32_t>(fields[2]) == stat->groupID);
    FUZZ_CHECK(number<std::uint64_t>(fields[19]) == stat->startTicks);
}

// A stat line as the kernel writes it, with a name that may hold parentheses, spaces and line feeds.
void statRoundTrip(FuzzedDataProvider& input) {
    const auto pid = input.ConsumeIntegralInRange<std::int32_t>(1, 4194304);
    const auto name = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    const char state = "RSDZTtXIWP"[input.ConsumeIntegralInRange(0, 9)];
    const auto parent = input.ConsumeIntegralInRange<std::int32_t>(0, 4194304);
    const auto group = input.ConsumeIntegralInRange<std::int32_t>(0, 4194304);
    const auto start = input.ConsumeIntegral<std::uint64_t>();
    std::string line =
        std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(parent) + " " + std::to_string(group);
    for (int field = 6; field <= 21; ++field) line += " " + std::to_string(field * 7);
    line += " " + std::to_string(start) + " 123456 789 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0\n";
    const auto stat = ProcText::parseStat(line);
    FUZZ_CHECK(stat.has_value());
    FUZZ_CHECK(stat->name == name && stat->state == state && stat->parentPID == parent && stat->groupID == group &&
               stat->startTicks == start);
}

void statusText(std::string_view text) {
    const auto uid = ProcText::effectiveUserID(text);
    if (!uid) return;
    bool found = false;
    for (auto line : split(text, '\n')) {
        if (line.substr(0, 4) != "Uid:") continue;
        std::vector<std::string_view> words;
        for (auto word : split(line.substr(4), '\t')) {
            if (!word.empty()) words.push_back(word);
        }
        found = words.size() >= 2 && number<std::uint32_t>(words[1]) == uid;
        break;  // the first "Uid:" line is the one
    }
    FUZZ_CHECK(found);
}

void statusRoundTrip(FuzzedDataProvider& input) {
    const auto real = input.ConsumeIntegral<std::uint32_t>();
    const auto effective = input.ConsumeIntegral<std::uint32_t>();
    const auto before = input.ConsumeRandomLengthString(256);
    std::string status = "Name:\t" + before + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + std::to_string(real) +
                         "\t" + std::to_string(effective) + "\t" + std::to_string(real) + "\t" +
                         std::to_string(effective) + "\nGid:\t0\t0\t0\t0\n";
    // A name holding a line that looks like "Uid:" comes first and would win; the kernel escapes "\n" in names.
    if (before.find('\n') != std::string::npos) return;
    FUZZ_CHECK(ProcText::effectiveUserID(status) == effective);
}

void names(FuzzedDataProvider& input) {
    const auto name = input.ConsumeRandomLengthString(24);
    if (const auto pid = ProcText::processID(name)) {
        FUZZ_CHECK(*pid > 0 && std::to_string(*pid) == name);
    }
    const auto link = input.ConsumeRandomLengthString(48);
    if (const auto inode = ProcText::socketInode(link)) {
        FUZZ_CHECK(link.size() > 9 && link.substr(0, 8) == "socket:[" && link.back() == ']');
        FUZZ_CHECK(number<std::uint64_t>(std::string_view(link).substr(8, link.size() - 9)) == *inode);
    }
    const auto pid = input.ConsumeIntegralInRange<std::int32_t>(1, std::numeric_limits<std::int32_t>::max());
    FUZZ_CHECK(ProcText::processID(std::to_string(pid)) == pid);
    const auto inode = input.ConsumeIntegral<std::uint64_t>();
    FUZZ_CHECK(ProcText::socketInode("socket:[" + std::to_string(inode) + "]") == inode);
    FUZZ_CHECK(!ProcText::socketInode("pipe:[" + std::to_string(inode) + "]"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::text(data + 1, size - 1);
    FuzzedDataProvider input(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            statText(text);
            break;
        case 1:
            statRoundTrip(input);
            break;
        case 2:
            statusText(text);
            break;
        case 3:
            statusRoundTrip(input);
            break;
        default:
            names(input);
            break;
    }
    return 0;
}
