/*
 * Turns a text listing of processes into a table keyed by pid, then answers questions about family
 * and group from that table alone. parse passes the non-empty lines to parseLine; ancestors climbs
 * the parent links, while supervisedGroup looks for a runner leading the process's group and has
 * treeOrder lay out the members. The rows may contradict one another, so missing parents, loops
 * and stray members each have a defined result.
 */
#include "tovra/ProcessTree.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "tovra/PortCatalog.h"
#include "tovra/ToolOutput.h"

namespace tovra::ProcessTree {
namespace {

// Carriage return counts as space, so trimming also strips the end of a CRLF line. Newline is left
// out because parse splits on it.
bool isHorizontalSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isHorizontalSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isHorizontalSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Expects pid, parent, group, user id and elapsed time, then the command line, as in "120 1 120
// 501 02:10 node server.js". Fewer than five fields, or one of the four numbers out of range,
// drops the line; the elapsed time is not a condition.
std::optional<ProcessEntry> parseLine(std::string_view line) {
    std::string_view fields[5];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 5) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::size_t end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        fields[count++] = line.substr(i, end - i);
        // Leaves i on the space after this field or at the end of the line. After the fifth field,
        // that is where the command line is cut off.
        i = end;
    }
    if (count < 5) return std::nullopt;

    using ToolOutput::decimal;
    constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    const auto pid = decimal(fields[0], int32Min, int32Max);
    const auto parent = decimal(fields[1], int32Min, int32Max);
    const auto group = decimal(fields[2], int32Min, int32Max);
    const auto user = decimal(fields[3], 0, std::numeric_limits<std::uint32_t>::max());
    if (!pid || !parent || !group || !user) return std::nullopt;

    ProcessEntry entry;
    entry.pid = static_cast<std::int32_t>(*pid);
    entry.parentPID = static_cast<std::int32_t>(*parent);
    entry.groupID = static_cast<std::int32_t>(*group);
    entry.userID = static_cast<std::uint32_t>(*user);
    entry.uptimeSeconds = ToolOutput::seconds(fields[4]);
    // Everything after the single space that ends the elapsed time is the command line.
    if (i < line.size()) entry.commandLine = std::string(trimmed(line.substr(i + 1)));
    return entry;
}

}  // namespace

ProcessTable parse(std::string_view text) {
    ProcessTable table;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        // When a pid is listed twice, the later line wins.
        if (auto entry = parseLine(line)) table.insert_or_assign(entry->pid, std::move(*entry));
    }
    return table;
}

// Lists parents from the nearest outwards, without pid itself, and stops before pid 1. With 30
// under 20 under 1, the result for 30 is {20}.
std::vector<std::int32_t> ancestors(std::int32_t pid, const ProcessTable& table) {
    std::vector<std::int32_t> result;
    auto entry = table.find(pid);
    if (entry == table.end()) return result;
    // Starting the set with pid ends a loop back to the start: 5 under 6 under 5 gives {6}.
    std::unordered_set<std::int32_t> seen = {pid};
    std::int32_t candidate = entry->second.parentPID;
    while (candidate > 1 && result.size() < maxAncestors && !seen.contains(candidate)) {
        seen.insert(candidate);
        // Recorded before its own row is looked up, so a parent missing from the table still
        // appears, as the last element.
        result.push_back(candidate);
        auto next = table.find(candidate);
        if (next == table.end()) break;
        candidate = next->second.parentPID;
    }
    return result;
}

// Depth-first, parents before children and siblings by rising pid. Root 10 with children 11 and
// 12, and 15 under 11, gives 10, 11, 15, 12 at depths 0, 1, 2, 1. Entries not reachable from root
// are left out, which supervisedGroup relies on.
std::vector<SupervisedGroup::Member> treeOrder(const ProcessEntry& root, const std::vector<ProcessEntry>& entries) {
    std::unordered_map<std::int32_t, std::vector<const ProcessEntry*>> children;
    for (const auto& entry : entries) {
        if (entry.pid != root.pid) children[entry.parentPID].push_back(&entry);
    }
    for (auto& [parent, list] : children) {
        std::sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->pid < b->pid; });
    }

    // An explicit stack instead of recursion: a long chain in a hostile table cannot exhaust the stack, and
    // each pid is visited once, so a loop among non-root entries cannot run forever.
    std::vector<SupervisedGroup::Member> ordered;
    std::unordered_set<std::int32_t> visited;
    std::vector<std::pair<const ProcessEntry*, std::int64_t>> stack = {{&root, 0}};
    while (!stack.empty()) {
        auto [entry, depth] = stack.back();
        stack.pop_back();
        if (!visited.insert(entry->pid).second) continue;
        ordered.push_back({*entry, depth});
        auto found = children.find(entry->pid);
        if (found == children.end()) continue;
        // Pushed in reverse because the stack returns the last one first, so the lowest pid is
        // visited next.
        for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
            stack.emplace_back(*child, depth + 1);
        }
    }
    return ordered;
}

std::optional<SupervisedGroup> supervisedGroup(std::int32_t pid, const ProcessTable& table) {
    auto own = table.find(pid);
    if (own == table.end()) return std::nullopt;
    if (own->second.groupID == own->second.pid) return std::nullopt;
    auto leader = table.find(own->second.groupID);
    if (leader == table.end()) return std::nullopt;
    // A runner that has moved to another group no longer leads this one: the group's tree would leave it out
    // and closing "the group" would reach processes the runner no longer supervises.
    if (leader->second.groupID != leader->second.pid) return std::nullopt;
    if (!PortCatalog::isRunner(leader->second.commandLine)) return std::nullopt;

    std::vector<ProcessEntry> members;
    for (const auto& [memberPID, entry] : table) {
        if (entry.groupID == leader->second.pid) members.push_back(entry);
    }
    // A single member under another user rules out the whole group.
    for (const auto& member : members) {
        if (member.userID != own->second.userID) return std::nullopt;
    }
    auto ordered = treeOrder(leader->second, members);
    // A shortfall means some member does not descend from the leader through parents inside the
    // group, for example after its parent exited. The tree would not show it, so no group is
    // reported.
    if (ordered.size() != members.size()) return std::nullopt;
    return SupervisedGroup{leader->second, std::move(ordered), std::nullopt};
}

}  // namespace tovra::ProcessTree
