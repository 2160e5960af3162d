// The machine's process table: parsing ps, ancestors, and the runner groups that supervise servers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tovra/Records.h"

namespace tovra::ProcessTree {

inline constexpr std::size_t maxAncestors = 64;

// `ps -A -o pid=,ppid=,pgid=,uid=,etime=,command=` as rows by pid; bad lines are skipped one by one.
ProcessTable parse(std::string_view text);

// Parent, grandparent, ... nearest first; never 0 or 1, at most 64, a loop ends the walk.
std::vector<std::int32_t> ancestors(std::int32_t pid, const ProcessTable& table);

// The runner group that supervises `pid`, without the leader's identity; nothing when the process leads its
// own group, the leader is no runner, the group mixes users or does not form one tree under the leader.
std::optional<SupervisedGroup> supervisedGroup(std::int32_t pid, const ProcessTable& table);

// Pre-order walk from `root` through `entries`, children by ascending pid.
std::vector<SupervisedGroup::Member> treeOrder(const ProcessEntry& root, const std::vector<ProcessEntry>& entries);

}  // namespace tovra::ProcessTree
