#include <gtest/gtest.h>

#include "tovra/ScanSources.h"
#include "tovra/ToolOutput.h"

using namespace tovra;

namespace {

ListeningSocket socketOn(std::int64_t port, std::set<std::string> addresses) {
    return {port, addresses, {}};
}

}  // namespace

TEST(ListingParser, OneProcessWithSeveralSocketsAndDescriptorLines) {
    const auto records =
        ToolOutput::parse("p123\ncnode\nLann\nf21\nn127.0.0.1:3000\nf22\nn[::1]:3000\nf23\nn127.0.0.1:9229\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, 123);
    EXPECT_EQ(records[0].processName, "node");
    EXPECT_EQ(records[0].user, "ann");
    const std::vector<ListeningSocket> expected = {socketOn(3000, {"127.0.0.1", "[::1]"}),
                                                   socketOn(9229, {"127.0.0.1"})};
    EXPECT_EQ(records[0].sockets, expected);
    EXPECT_TRUE(records[0].commandLine.empty());
    EXPECT_FALSE(records[0].identity);
}

TEST(ListingParser, EdgeCases) {
    struct Case {
        const char* name;
        const char* listing;
        std::vector<std::pair<std::int32_t, std::vector<ListeningSocket>>> expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"only blank lines", "\n\n\n", {}},
        {"wildcard on both families is one address", "p7\nn*:3000\nn*:3000\n", {{7, {socketOn(3000, {"*"})}}}},
        {"a value without a port drops the record", "p7\ncx\nn127.0.0.1:\n", {}},
        {"non-numeric pid ignores lines up to the next valid p",
         "p12a\ncbad\nn*:80\np8\nn*:81\n",
         {{8, {socketOn(81, {"*"})}}}},
        {"pid out of range is not a number", "p2147483648\nn*:80\n", {}},
        {"signed pid reads", "p+9\nn*:80\n", {{9, {socketOn(80, {"*"})}}}},
        {"lowest port decides the order",
         "p1\nn*:5173\np2\nn*:3000\nn*:9000\n",
         {{2, {socketOn(3000, {"*"}), socketOn(9000, {"*"})}}, {1, {socketOn(5173, {"*"})}}}},
        {"equal lowest ports tie-break by pid",
         "p20\nn*:80\np10\nn[::]:80\n",
         {{10, {socketOn(80, {"[::]"})}}, {20, {socketOn(80, {"*"})}}}},
        {"a pid seen twice keeps one record",
         "p5\nn*:1\np6\nn*:2\np5\nn*:3\n",
         {{5, {socketOn(1, {"*"}), socketOn(3, {"*"})}}, {6, {socketOn(2, {"*"})}}}},
        {"lines before any p are ignored", "cx\nLy\nn*:1\n", {}},
        {"CRLF stays in the value and spoils the port", "p5\r\nn*:1\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = ToolOutput::parse(c.listing);
        ASSERT_EQ(records.size(), c.expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].pid, c.expected[i].first);
            EXPECT_EQ(records[i].sockets, c.expected[i].second);
        }
    }
}

TEST(ListingParser, NameAndLoginAreReplacedByLaterLines) {
    const auto records = ToolOutput::parse("p5\ncfirst\ncsecond\nL\nn*:1\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].processName, "second");
    EXPECT_EQ(records[0].user, "");
}

TEST(SplitAddress, Cases) {
    using Result = std::optional<std::pair<std::string, std::int64_t>>;
    const std::vector<std::pair<std::string, Result>> cases = {
        {"[fe80::1%lo0]:7000", std::pair{std::string("[fe80::1%lo0]"), std::int64_t{7000}}},
        {":80", std::pair{std::string(""), std::int64_t{80}}},
        {"*:3000", std::pair{std::string("*"), std::int64_t{3000}}},
        {"[::1]:5432", std::pair{std::string("[::1]"), std::int64_t{5432}}},
        {"127.0.0.1:+8", std::pair{std::string("127.0.0.1"), std::int64_t{8}}},
        {"localhost", std::nullopt},
        {"host:", std::nullopt},
        {"host:http", std::nullopt},
        {"host:1-2", std::nullopt},
        {"host:99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ToolOutput::splitAddress(text), expected);
    }
}

TEST(WorkingDirectoryParser, FirstNameOfEachProcessWins) {
    const auto dirs = ToolOutput::parseWorkingDirectories(
        "p10\nfcwd\nn/home/ann/app\nn/second\npxx\nn/orphan\np11\nfcwd\nn/srv/with space\np\nn/nobody\n"
        "p12\nn\nn/after/empty\n");
    EXPECT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs.at(12).text, "/after/empty");
    EXPECT_EQ(dirs.at(10).text, "/home/ann/app");
    EXPECT_EQ(dirs.at(11).text, "/srv/with space");
}

TEST(WorkingDirectoryParser, NamesReadBackToTheirBytes) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/srv/tab\\tand\\\\back\\xff", "/srv/tab\tand\\back\xff"},
        {"/srv/\\b\\n\\f\\r\\x7f\\xC3\\xa9", "/srv/\b\n\f\r\x7f\xc3\xa9"},
        {"/srv/caret^Aas it stands", "/srv/caret^Aas it stands"},
        {"/srv/odd\\q\\x4\\x", "/srv/odd\\q\\x4\\x"},
        {"/srv/end\\", "/srv/end\\"},
        {"/srv/caf\xc3\xa9", "/srv/caf\xc3\xa9"},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(ToolOutput::lsofUnescaped(text), bytes);
    }
    const auto dirs = ToolOutput::parseWorkingDirectories("p7\nfcwd\nn/srv/a\\tb (deleted)\n");
    EXPECT_EQ(dirs.at(7), (WorkingDirectory{"/srv/a\\tb (deleted)", "/srv/a\tb (deleted)", false}));
}

TEST(WorkingDirectoryParser, PidListIsCommaSeparatedInListOrder) {
    std::vector<ServiceProcess> services = {{.pid = 30}, {.pid = 4}, {.pid = 1000}};
    EXPECT_EQ(ToolSources::pidList(services), "30,4,1000");
    EXPECT_EQ(ToolSources::pidList({}), "");
}
