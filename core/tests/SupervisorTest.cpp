/*
 * Checks how ProcessTree finds the process group a runner such as npm supervises, and how it
 * orders a process tree, using hand-made entries and no real processes. entry() and tableOf()
 * build the input, and shape() reduces members to pid and depth pairs, so one comparison covers
 * membership, order and nesting. The group tests ask about pid 102, while the order tests call
 * treeOrder directly with a chosen root.
 */
#include <gtest/gtest.h>

#include "tovra/ProcessTree.h"

using namespace tovra;

namespace {

ProcessEntry entry(std::int32_t pid, std::int32_t parent, std::int32_t group, std::uint32_t uid, std::string command) {
    return {pid, parent, group, uid, 10, std::move(command)};
}

// Keyed by pid, so a later entry with the same pid would replace an earlier one.
ProcessTable tableOf(const std::vector<ProcessEntry>& entries) {
    ProcessTable table;
    for (const auto& e : entries) table[e.pid] = e;
    return table;
}

std::vector<std::pair<std::int32_t, std::int64_t>> shape(const std::vector<SupervisedGroup::Member>& members) {
    std::vector<std::pair<std::int32_t, std::int64_t>> out;
    for (const auto& m : members) out.emplace_back(m.process.pid, m.depth);
    return out;
}

}  // namespace

TEST(SupervisedGroup, NpmScriptSupervisesItsServer) {
    const auto table = tableOf({entry(100, 50, 100, 501, "npm run dev"), entry(101, 100, 100, 501, "sh -c vite"),
                                entry(102, 101, 100, 501, "node vite"), entry(50, 1, 50, 501, "-zsh")});
    // Depth counts parent links down from the leader: 100 is 0, its child 101 is 1, and 102 below
    // that is 2. Pid 50 is the leader's parent but sits in group 50, so it is not a member.
    const auto group = ProcessTree::supervisedGroup(102, table);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->leader.pid, 100);
    EXPECT_EQ(shape(group->members),
              (std::vector<std::pair<std::int32_t, std::int64_t>>{{100, 0}, {101, 1}, {102, 2}}));
    EXPECT_FALSE(group->leaderIdentity);
}

TEST(SupervisedGroup, RefusedGroups) {
    struct Case {
        const char* name;
        std::vector<ProcessEntry> entries;
    };
    // One unsuitable member refuses the whole group; the result is not a shortened group. In the
    // last case pid 100 is a runner but now belongs to group 200, so group 100 no longer holds its
    // own leader.
    const std::vector<Case> cases = {
        {"the server leads its own group", {entry(102, 50, 102, 501, "node server.js")}},
        {"the leader is a shell, not a runner",
         {entry(100, 50, 100, 501, "bash run.sh"), entry(102, 100, 100, 501, "node server.js")}},
        {"a member belongs to another user",
         {entry(100, 50, 100, 501, "npm run dev"), entry(101, 100, 100, 0, "sudo x"),
          entry(102, 100, 100, 501, "node server.js")}},
        {"an orphaned member is not reached from the leader",
         {entry(100, 50, 100, 501, "npm run dev"), entry(101, 1, 100, 501, "node orphan.js"),
          entry(102, 100, 100, 501, "node server.js")}},
        {"the leader is not in the table", {entry(102, 100, 100, 501, "node server.js")}},
        {"the process is not in the table", {entry(100, 50, 100, 501, "npm run dev")}},
        {"the runner has left the group it started",
         {entry(100, 50, 200, 501, "npm run dev"), entry(102, 100, 100, 501, "node server.js"),
          entry(103, 1, 100, 501, "node watcher.js")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ProcessTree::supervisedGroup(102, tableOf(c.entries)));
    }
}

TEST(SupervisedGroup, RunnerThroughAnInterpreter) {
    const auto table = tableOf({entry(100, 50, 100, 501, "node /usr/lib/node_modules/npm/bin/npm-cli.js run dev"),
                                entry(102, 100, 100, 501, "node server.js")});
    EXPECT_TRUE(ProcessTree::supervisedGroup(102, table));
}

TEST(TreeOrder, ChildrenByAscendingPidWithTheirSubtrees) {
    const ProcessEntry root = entry(200, 1, 200, 0, "npm");
    // The entries are out of pid order and the root comes last, so the expected order has to come
    // from treeOrder. Pid 204 precedes 205 because it belongs to the subtree of 203.
    const std::vector<ProcessEntry> entries = {entry(205, 200, 200, 0, ""), entry(203, 200, 200, 0, ""),
                                               entry(204, 203, 200, 0, ""), entry(206, 205, 200, 0, ""), root};
    EXPECT_EQ(shape(ProcessTree::treeOrder(root, entries)),
              (std::vector<std::pair<std::int32_t, std::int64_t>>{{200, 0}, {203, 1}, {204, 2}, {205, 1}, {206, 2}}));
}

TEST(TreeOrder, LongChainsAndLoopsEnd) {
    const ProcessEntry root = entry(1, 0, 1, 0, "");
    std::vector<ProcessEntry> entries;
    for (std::int32_t pid = 2; pid < 200000; ++pid) entries.push_back(entry(pid, pid - 1, 1, 0, ""));
    entries.push_back(entry(300000, 300001, 1, 0, ""));
    entries.push_back(entry(300001, 300000, 1, 0, ""));
    // The root and pids 2 to 199999 form one chain of 199999 entries, so the last depth is 199998;
    // one nested call per level could exhaust the stack. Pids 300000 and 300001 are each other's
    // parent and cannot be reached from the root, so they are not counted.
    const auto ordered = ProcessTree::treeOrder(root, entries);
    EXPECT_EQ(ordered.size(), 199999u);
    EXPECT_EQ(ordered.back().depth, 199998);
}
