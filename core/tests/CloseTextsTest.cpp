// The facts shown before a close, in English, as the window's dialog and the terminal tool show them.
#include "tovra/CloseTexts.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

TEST(CloseTexts, ProvenanceSentences) {
    // The first case has a trailing slash, so taking the text after the last slash would give an
    // empty folder name; "shop" is still expected. Without a working directory the " in ..." part
    // is dropped whole.
    const struct {
        Provenance provenance;
        std::string expected;
    } cases[] = {
        {{"claude", "s1", "/home/ann/shop/", false}, "Launched by claude in shop."},
        {{"codex", "s2", std::nullopt, false}, "Launched by codex."},
        {{"claude", "s3", "/home/ann/shop", true},
         "Launched by claude in shop. Its session has ended, so nothing is watching this process."},
    };
    for (const auto& c : cases) EXPECT_EQ(CloseTexts::provenanceDescription(c.provenance), c.expected);
}

TEST(CloseTexts, LongCommandLinesAreCutInTheMiddleByUserPerceivedCharacters) {
    // 56 characters is the longest text returned unchanged.
    const std::string fiftySix(56, 'a');
    EXPECT_EQ(CloseTexts::abbreviated(fiftySix), fiftySix);
    // One over the limit: 27 + 3 + 27 = 57. The result keeps 27 characters at each end around one
    // ellipsis, 55 in all, so the cut drops more than the single excess character.
    const std::string fiftySeven = std::string(27, 'h') + "mid" + std::string(27, 't');
    EXPECT_EQ(CloseTexts::abbreviated(fiftySeven), std::string(27, 'h') + "\u2026" + std::string(27, 't'));
    // 57 characters of an "e" with an accent each: nothing is cut between letter and accent.
    std::string accented;
    for (int i = 0; i < 57; ++i) accented += "e\u0301";
    std::string head;
    for (int i = 0; i < 27; ++i) head += "e\u0301";
    EXPECT_EQ(CloseTexts::abbreviated(accented), head + "\u2026" + head);
}

TEST(CloseTexts, TheGroupTreeShowsEightMembersAndCountsTheRest) {
    SupervisedGroup group;
    group.leader = {.pid = 100, .commandLine = "npm run dev"};
    // Depths run 0, 1, 2 and then stay at 2, so c2 to c9 are siblings under c1.
    for (int i = 0; i < 10; ++i)
        group.members.push_back({{.pid = 100 + i, .commandLine = "c" + std::to_string(i)}, i == 0 ? 0 : i < 3 ? i : 2});
    EXPECT_EQ(CloseTexts::tree(group),
              "c0  \u00B7  PID 100\n"
              "\u2514 c1  \u00B7  PID 101\n"
              "    \u2514 c2  \u00B7  PID 102\n"
              "    \u2514 c3  \u00B7  PID 103\n"
              "    \u2514 c4  \u00B7  PID 104\n"
              "    \u2514 c5  \u00B7  PID 105\n"
              "    \u2514 c6  \u00B7  PID 106\n"
              "    \u2514 c7  \u00B7  PID 107\n"
              "+2 more");
    // The text takes the leader's command line, not that of the member c0, which has the same PID
    // 100.
    EXPECT_EQ(CloseTexts::startedBy(group),
              "Started by npm run dev, which may start it again if only this process closes.");
    // An empty group gives an empty string, with no "+0 more" line.
    EXPECT_EQ(CloseTexts::tree(SupervisedGroup{}), "");
}

}  // namespace
}  // namespace tovra
