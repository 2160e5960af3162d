/*
 * Checks three text and table steps on literal input: a process listing becomes a table keyed by
 * pid, an elapsed time becomes seconds, and the parent links in a table become a list of
 * ancestors. The ancestor cases build their tables with chain instead of the parser, so a parsing
 * failure cannot disturb them. No process is started, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "tovra/ProcessTree.h"
#include "tovra/ToolOutput.h"

using namespace tovra;

TEST(ProcessTable, ParsesTheColumnsOfALine) {
    // The elapsed time 01:02 is one minute and two seconds, hence 62 below. The command is the
    // rest of the line with its inner spaces, without the newline.
    const auto table = ProcessTree::parse("  123 1 123 501 01:02 /usr/local/bin/node server.js --port 8000\n");
    ASSERT_EQ(table.size(), 1u);
    const ProcessEntry expected{123, 1, 123, 501, 62, "/usr/local/bin/node server.js --port 8000"};
    EXPECT_EQ(table.at(123), expected);
}

TEST(ProcessTable, LineCases) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<ProcessEntry> expected;  // the entry for pid 7, or none
    };
    // The user id limits sit around 2^32: 4294967294 fits only an unsigned field, and 4294967296
    // is the first value too large. In the 12a case the second line starts with 7x, so a parser
    // that stopped at the first non-digit would wrongly file it under pid 7.
    const std::vector<Case> cases = {
        {"spaces before the command are not part of it", "7 1 7 0 00:01     cmd  two",
         ProcessEntry{7, 1, 7, 0, 1, "cmd  two"}},
        {"exactly five fields give an empty command", "7 1 7 0 00:01", ProcessEntry{7, 1, 7, 0, 1, ""}},
        {"unsigned user id", "7 1 7 4294967294 00:01 x", ProcessEntry{7, 1, 7, 4294967294u, 1, "x"}},
        {"user id beyond 32 bits", "7 1 7 4294967296 00:01 x", std::nullopt},
        {"negative user id", "7 1 7 -1 00:01 x", std::nullopt},
        {"pid 12a skips the line", "12a 1 7 0 00:01 x\n7x 1 7 0 00:01 x", std::nullopt},
        {"four fields", "7 1 7 0", std::nullopt},
        {"unreadable elapsed time keeps the line", "7 1 7 0 later x", ProcessEntry{7, 1, 7, 0, std::nullopt, "x"}},
        {"a tab never separates", "7\t1 7 0 00:01 x", std::nullopt},
        {"tabs around the line are trimmed", "\t7 1 7 0 00:01 x y\t", ProcessEntry{7, 1, 7, 0, 1, "x y"}},
        {"a later line with the same pid replaces", "7 1 7 0 00:01 a\n7 2 7 0 00:02 b",
         ProcessEntry{7, 2, 7, 0, 2, "b"}},
        {"signs are accepted", "+7 -1 7 0 00:01 x", ProcessEntry{7, -1, 7, 0, 1, "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = ProcessTree::parse(c.text);
        auto it = table.find(7);
        if (!c.expected) {
            EXPECT_EQ(it, table.end());
        } else {
            // Ends the test on a missing entry, because the next line dereferences the iterator.
            ASSERT_NE(it, table.end());
            EXPECT_EQ(it->second, *c.expected);
        }
    }
}

TEST(ElapsedTime, Cases) {
    // Two days, 3 h, 4 min and 5 s are 172800 + 10800 + 240 + 5 = 183845. An empty part is
    // skipped, so 1::2 is 60 + 2, and an unreadable day count adds nothing. The two long numbers
    // overflow 64 bits once multiplied out, which must give no value instead of a wrapped one.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"05:07", 307},
        {"1:02:03", 3723},
        {"2-03:04:05", 183845},
        {"42", 42},
        {"x-00:10", 10},
        {"1::2", 62},
        {"", std::nullopt},
        {"2-", std::nullopt},
        {"ab:cd", std::nullopt},
        {":::", std::nullopt},
        {"99999999999999999:0:0:0:0", std::nullopt},
        {"200000000000000-00:00:00", std::nullopt},
        {"-5", 5},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ToolOutput::seconds(text), expected);
    }
}

namespace {

// Takes pairs of pid and parent. A parent gets no entry unless it is listed as a pid itself.
ProcessTable chain(const std::vector<std::pair<std::int32_t, std::int32_t>>& childParent) {
    ProcessTable table;
    for (auto [pid, parent] : childParent) table[pid] = ProcessEntry{pid, parent, pid, 0, std::nullopt, ""};
    return table;
}

}  // namespace

TEST(Ancestors, Cases) {
    using List = std::vector<std::int32_t>;
    EXPECT_EQ(ProcessTree::ancestors(500, chain({{500, 1}})), List{});
    EXPECT_EQ(ProcessTree::ancestors(500, chain({{500, 400}, {400, 300}, {300, 1}})), (List{400, 300}));
    // The links form a loop, so the walk must stop on coming back to the starting pid.
    EXPECT_EQ(ProcessTree::ancestors(500, chain({{500, 400}, {400, 500}})), List{400});
    EXPECT_EQ(ProcessTree::ancestors(9, chain({})), List{});
    EXPECT_EQ(ProcessTree::ancestors(500, chain({{500, 400}})), List{400});  // unknown parent still listed
    EXPECT_EQ(ProcessTree::ancestors(500, chain({{500, 0}})), List{});

    std::vector<std::pair<std::int32_t, std::int32_t>> links;
    // The links run from 1000 down to 900, 100 ancestors in all. The list stops at 64, so its last
    // entry is 999 - 63 = 936.
    for (std::int32_t pid = 1000; pid > 900; --pid) links.push_back({pid, pid - 1});
    const auto cut = ProcessTree::ancestors(1000, chain(links));
    ASSERT_EQ(cut.size(), 64u);
    EXPECT_EQ(cut.front(), 999);
    EXPECT_EQ(cut.back(), 936);
}
