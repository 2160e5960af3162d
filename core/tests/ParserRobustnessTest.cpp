// Arbitrary bytes through every parser of outside text: bounded results, the promised shapes, no crash.
#include <gtest/gtest.h>

#include <random>

#include "tovra/ProcessTree.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/ToolOutput.h"
#include "tovra/UntrustedText.h"

using namespace tovra;

namespace {

// Random texts built from the pieces the real inputs are made of, so the parsers get past their first checks.
std::vector<std::string> samples(std::size_t count) {
    static const std::vector<std::string> pieces = {"p",
                                                    "c",
                                                    "L",
                                                    "n",
                                                    "f",
                                                    "\n",
                                                    ":",
                                                    "*",
                                                    "[",
                                                    "]",
                                                    "::1",
                                                    "127.0.0.1",
                                                    "-",
                                                    "+",
                                                    "0",
                                                    "1",
                                                    "65535",
                                                    "99999999999999999999",
                                                    " ",
                                                    "\t",
                                                    "(",
                                                    ")",
                                                    "\xff",
                                                    "\xc3\xa9",
                                                    "\xe2\x80\xae",
                                                    "\u0301",
                                                    "{",
                                                    "}",
                                                    "\"schema\":1,",
                                                    "\"processes\":[",
                                                    "\"pid\":",
                                                    "\"startTime\":{\"seconds\":",
                                                    "\"agent\":\"",
                                                    "\"",
                                                    ",",
                                                    "null",
                                                    "true",
                                                    "1e999",
                                                    "-1",
                                                    "12:34",
                                                    "2-"};
    std::mt19937 random(20261218);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        const auto length = random() % 60;
        for (std::size_t j = 0; j < length; ++j) {
            if (random() % 8 == 0) {
                text += static_cast<char>(random() % 256);
            } else {
                text += pieces[random() % pieces.size()];
            }
        }
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

TEST(ParserRobustness, ListingAndWorkingDirectories) {
    for (const auto& text : samples(4000)) {
        const auto records = ToolOutput::parse(text);
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_FALSE(records[i].sockets.empty());
            for (std::size_t j = 1; j < records[i].sockets.size(); ++j) {
                ASSERT_LT(records[i].sockets[j - 1].port, records[i].sockets[j].port);
            }
            if (i > 0) {
                ASSERT_LE(records[i - 1].sockets.front().port, records[i].sockets.front().port);
            }
        }
        ToolOutput::parseWorkingDirectories(text);
        ToolOutput::seconds(text);
    }
}

TEST(ParserRobustness, ProcessTableAndAncestors) {
    for (const auto& text : samples(4000)) {
        const auto table = ProcessTree::parse(text);
        for (const auto& [pid, entry] : table) {
            const auto chain = ProcessTree::ancestors(pid, table);
            ASSERT_LE(chain.size(), ProcessTree::maxAncestors);
            for (auto ancestor : chain) ASSERT_GT(ancestor, 1);
            ProcessTree::supervisedGroup(pid, table);
        }
    }
}

TEST(ParserRobustness, LaunchedProcessesAndCleaning) {
    for (const auto& text : samples(4000)) {
        for (const auto& record : ProvenanceReader::parse("{\"schema\":1,\"processes\":[{" + text + "}]}")) {
            ASSERT_GE(record.pid, 2);
            ASSERT_GT(record.startSeconds, 0);
            const auto agent = UntrustedText::scalarCount(record.provenance.agent);
            ASSERT_TRUE(agent >= 1 && agent <= 40);
        }
        if (auto cleaned = UntrustedText::sanitized(text, 16)) {
            ASSERT_FALSE(cleaned->empty());
            ASSERT_LE(UntrustedText::scalarCount(*cleaned), 16u);
            // Cleaning again drops nothing but the space a cut may leave at the end.
            const auto again = UntrustedText::sanitized(*cleaned, 1000).value_or("");
            ASSERT_EQ(cleaned->rfind(again, 0), 0u) << *cleaned;
        }
    }
}
