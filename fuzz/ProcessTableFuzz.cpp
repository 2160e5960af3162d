// The process table of `ps -A -o pid=,ppid=,pgid=,uid=,etime=,command=`: the parser against a plain model of
// its rules, then the walks over the table: ancestors (never 0 or 1, at most 64, no repeats, each the parent
// of the one before) and supervised groups (one tree under the leader, each member once).
#include <set>
#include <unordered_set>

#include "FuzzSupport.h"
#include "tovra/ProcessTree.h"
#include "tovra/ToolOutput.h"

using namespace tovra;
using fuzz::decimalModel;

namespace {

// The horizontal white space the table's reader trims. ps never writes other control characters (it prints
// them as "?"), so the reader's choice of ASCII space, tab, vertical tab, form feed and carriage return is kept.
bool isHorizontalSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isHorizontalSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isHorizontalSpace(s.back())) s.remove_suffix(1);
    return s;
}

ProcessTable model(std::string_view text) {
    constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    ProcessTable table;
    for (auto raw : fuzz::lines(text)) {
        auto line = trimmed(raw);
        if (line.empty()) continue;
        std::vector<std::string_view> words;
        std::size_t at = 0;
        while (words.size() < 5) {
            while (at < line.size() && line[at] == ' ') ++at;
            if (at == line.size()) break;
            auto end = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        if (words.size() < 5) continue;
        const auto pid = decimalModel(words[0], int32Min, int32Max);
        const auto parent = decimalModel(words[1], int32Min, int32Max);
        const auto group = decimalModel(words[2], int32Min, int32Max);
        const auto user = decimalModel(words[3], 0, std::numeric_limits<std::uint32_t>::max());
        if (!pid || !parent || !group || !user) continue;
        ProcessEntry entry{static_cast<std::int32_t>(*pid),
                           static_cast<std::int32_t>(*parent),
                           static_cast<std::int32_t>(*group),
                           static_cast<std::uint32_t>(*user),
                           ToolOutput::seconds(words[4]),
                           at < line.size() ? std::string(trimmed(line.substr(at + 1))) : std::string()};
        table.insert_or_assign(entry.pid, std::move(entry));
    }
    return table;
}

void checkAncestors(std::int32_t pid, const ProcessTable& table) {
    const auto chain = ProcessTree::ancestors(pid, table);
    FUZZ_CHECK(chain.size() <= ProcessTree::maxAncestors);
    std::unordered_set<std::int32_t> seen = {pid};
    std::int32_t child = pid;
    for (auto ancestor : chain) {
        FUZZ_CHECK(ancestor != 0 && ancestor != 1 && ancestor > 1);
        FUZZ_CHECK(seen.insert(ancestor).second);
        // Each is the parent of the one before; the walk stops at a pid the table does not know.
        const auto entry = table.find(child);
        FUZZ_CHECK(entry != table.end());
        FUZZ_CHECK(entry->second.parentPID == ancestor);
        child = ancestor;
    }
    // It stops only for a reason: the limit, an unknown pid, a parent of 1 or less, or a loop.
    const auto last = table.find(child);
    if (chain.size() < ProcessTree::maxAncestors && last != table.end()) {
        const auto next = last->second.parentPID;
        FUZZ_CHECK(next <= 1 || seen.contains(next));
    }
}

void checkGroup(std::int32_t pid, const ProcessTable& table) {
    const auto group = ProcessTree::supervisedGroup(pid, table);
    if (!group) return;
    const auto& own = table.at(pid);
    FUZZ_CHECK(own.groupID != own.pid);
    FUZZ_CHECK(group->leader.pid == own.groupID);
    FUZZ_CHECK(table.at(group->leader.pid) == group->leader);
    FUZZ_CHECK(!group->leaderIdentity);
    FUZZ_CHECK(!group->members.empty());
    FUZZ_CHECK(group->members.front().process == group->leader && group->members.front().depth == 0);
    std::set<std::int32_t> members;
    std::size_t inGroup = 0;
    for (const auto& [otherPid, entry] : table) inGroup += entry.groupID == group->leader.pid ? 1 : 0;
    for (std::size_t i = 0; i < group->members.size(); ++i) {
        const auto& member = group->members[i];
        FUZZ_CHECK(members.insert(member.process.pid).second);
        FUZZ_CHECK(member.process.groupID == group->leader.pid);
        FUZZ_CHECK(member.process.userID == own.userID);
        if (i > 0) {
            // Pre-order: a member's parent came before it, one level up.
            FUZZ_CHECK(member.depth >= 1);
            bool parentFound = false;
            for (std::size_t j = 0; j < i; ++j) {
                if (group->members[j].process.pid == member.process.parentPID) {
                    FUZZ_CHECK(group->members[j].depth + 1 == member.depth);
                    parentFound = true;
                }
            }
            FUZZ_CHECK(parentFound);
        }
    }
    // The whole group, leader included, and nothing else: closing the group signals exactly these.
    FUZZ_CHECK(group->leader.groupID == group->leader.pid);
    FUZZ_CHECK(members.size() == inGroup);
    FUZZ_CHECK(members.contains(pid));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    const auto table = ProcessTree::parse(text);
    FUZZ_CHECK(table == model(text));

    std::size_t walked = 0;
    for (const auto& [pid, entry] : table) {
        FUZZ_CHECK(entry.pid == pid);
        if (!entry.commandLine.empty()) {
            FUZZ_CHECK(!isHorizontalSpace(entry.commandLine.front()) && !isHorizontalSpace(entry.commandLine.back()));
        }
        FUZZ_CHECK(entry.commandLine.find('\n') == std::string::npos);
        // Walking every pid of a big table is quadratic for the groups; a sample keeps runs fast.
        if (walked++ < 16) {
            checkAncestors(pid, table);
            checkGroup(pid, table);
        }
    }
    FUZZ_CHECK(ProcessTree::ancestors(0, table).size() <= ProcessTree::maxAncestors);
    return 0;
}
