/*
 * Checks the path from the launched-processes file to the provenance shown on a service.
 * ProvenanceReader first reads the bytes under strict file rules, then parses them into records,
 * then annotate attaches a record to a service when pid and start time agree. Each stage is tested
 * separately with files or JSON built here, and the last test runs all three on a live child
 * process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "tovra/ProcessServices.h"
#include "tovra/ProvenanceReader.h"

using namespace tovra;
using Json = nlohmann::json;

namespace {

// Builds a valid entry without the optional microseconds, project and sessionEnded keys, which
// tests add where needed. The parameters are Json rather than numbers or strings so that a case
// can pass a value of the wrong type.
Json entry(Json pid, Json seconds, Json agent = "Claude", Json session = "s-1") {
    return Json{{"pid", pid}, {"startTime", {{"seconds", seconds}}}, {"agent", agent}, {"sessionId", session}};
}

// The schema is Json for the same reason: text or a fractional number can stand in its place.
std::string fileOf(const std::vector<Json>& entries, Json schema = 1) {
    return Json{{"schema", schema}, {"processes", entries}}.dump();
}

}  // namespace

TEST(LaunchedProcessesFile, ReadsOnlyASafeOwnedRegularFile) {
    test::TempDir dir("tovra-prov");
    const std::string good = dir.write("good.json", fileOf({entry(100, 5)}));
    ::chmod(good.c_str(), 0600);
    // The baseline: a regular file of the current user with mode 0600 is accepted, so a refusal
    // below comes from the property its case changes.
    EXPECT_TRUE(ProvenanceReader::readOwnedFile(good));

    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    // Each case makes its file only when the loop calls it. The lambdas capture dir and good by
    // reference, so both must outlive the vector.
    const std::vector<Case> refused = {
        {"missing", [&] { return dir.str() + "/missing.json"; }},
        {"group-writable 664",
         [&] {
             // The mode is set by chmod because the one a new file gets depends on the umask.
             auto p = dir.write("664.json", "{}");
             ::chmod(p.c_str(), 0664);
             return p;
         }},
        {"world-writable 602",
         [&] {
             // Mode 602 lets others write but not the group, so a check of the group bit alone
             // would miss it.
             auto p = dir.write("602.json", "{}");
             ::chmod(p.c_str(), 0602);
             return p;
         }},
        {"symbolic link to a valid file",
         [&] {
             // The target passes the baseline check above, so only the link itself can cause the
             // refusal.
             auto link = dir.str() + "/link.json";
             std::filesystem::create_symlink(good, link);
             return link;
         }},
        {"a directory",
         [&] {
             std::filesystem::create_directory(dir.path() / "folder.json");
             return (dir.path() / "folder.json").string();
         }},
        {"a named pipe does not block",
         [&] {
             // A plain open of a pipe for reading waits until a writer appears. None ever does
             // here, so a blocking open would hang the test instead of failing it.
             auto p = dir.str() + "/fifo.json";
             ::mkfifo(p.c_str(), 0600);
             return p;
         }},
        {"empty",
         [&] {
             auto p = dir.write("empty.json", "");
             ::chmod(p.c_str(), 0600);
             return p;
         }},
        {"owned by another user",
         [&] {
             // Content and mode are valid, leaving the owner as the only reason to refuse. Giving
             // a file away needs privileges, and the empty path returned without them makes the
             // loop pass over this case.
             auto p = dir.write("other.json", fileOf({entry(100, 5)}));
             ::chmod(p.c_str(), 0600);
             if (::chown(p.c_str(), 65534, 65534) != 0) return std::string();  // not root: skip
             return p;
         }},
        {"one byte over 1 MiB",
         [&] {
             // The size limit is inclusive, so this is the smallest length that must be refused.
             auto p = dir.write("big.json", std::string(ProvenanceReader::maxFileBytes + 1, ' '));
             ::chmod(p.c_str(), 0600);
             return p;
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto path = c.make();
        if (path.empty()) continue;
        EXPECT_FALSE(ProvenanceReader::readOwnedFile(path));
    }

    // Exactly at the limit is read, whole.
    std::string content = fileOf({entry(100, 5)});
    // Padding with spaces reaches the limit without harming the JSON, since whitespace may follow
    // the document. The file must therefore still parse to its one record.
    content.resize(ProvenanceReader::maxFileBytes, ' ');
    const auto atLimit = dir.write("limit.json", content);
    ::chmod(atLimit.c_str(), 0600);
    const auto bytes = ProvenanceReader::readOwnedFile(atLimit);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), ProvenanceReader::maxFileBytes);
    EXPECT_EQ(ProvenanceReader::parse(*bytes).size(), 1u);
}

TEST(LaunchedProcessesFile, DefaultLocationUnderHome) {
    EXPECT_EQ(ProvenanceReader::defaultURL("/home/ann"),
              "/home/ann/Library/Application Support/Tovra/launched-processes.json");
}

TEST(LaunchedProcessesFile, WholeFileRules) {
    // Any fault at the top level gives an empty list, not an exception. The schema is compared as
    // a number, so 1.0 passes while the text "1" does not. The long run of brackets checks that
    // very deep nesting cannot exhaust the stack.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {fileOf({entry(100, 5)}), 1},
        {fileOf({entry(100, 5)}, 2), 0},
        {fileOf({entry(100, 5)}, "1"), 0},
        {fileOf({entry(100, 5)}, 1.0), 1},
        {R"({"processes": []})", 0},
        {R"({"schema": 1})", 0},
        {R"({"schema": 1, "processes": {}})", 0},
        {"[1,2,3]", 0},
        {"not json", 0},
        {"{\"schema\": 1, \"processes\": [", 0},
        {"", 0},
        {std::string(100000, '['), 0},
    };
    for (const auto& [bytes, count] : cases) {
        // Cuts the trace, because one of the inputs is 100000 bytes long.
        SCOPED_TRACE(bytes.substr(0, 60));
        EXPECT_EQ(ProvenanceReader::parse(bytes).size(), count);
    }
}

TEST(LaunchedProcessesFile, EntryRules) {
    // Each of these variants starts from a valid entry and changes a single key, so its result can
    // be traced to that key.
    Json withMicro = entry(100, 5);
    withMicro["startTime"]["microseconds"] = 999999;
    Json microTooBig = entry(100, 5);
    microTooBig["startTime"]["microseconds"] = 1000000;
    Json microNegative = entry(100, 5);
    microNegative["startTime"]["microseconds"] = -1;
    Json relativeProject = entry(100, 5);
    relativeProject["project"] = "src/app";
    Json spacedProject = entry(100, 5);
    spacedProject["project"] = "/p/app ";
    Json goodProject = entry(100, 5);
    goodProject["project"] = "/p/app";
    Json ended = entry(100, 5);
    ended["sessionEnded"] = true;
    Json nullEnded = entry(100, 5);
    nullEnded["sessionEnded"] = nullptr;
    Json wrongType = entry(100, 5);
    wrongType["sessionEnded"] = "yes";

    struct Case {
        const char* name;
        Json element;
        std::optional<ProvenanceReader::Record> expected;
    };
    auto record = [](std::int32_t pid, std::int64_t seconds, std::optional<std::int64_t> micro, Provenance p) {
        return ProvenanceReader::Record{pid, seconds, micro, std::move(p)};
    };
    // What the defaults of entry turn into: no project and a session that has not ended.
    const Provenance base{"Claude", "s-1", std::nullopt, false};
    // Pids start at 2, seconds at 1, and microseconds run from 0 to 999999. Agent and session are
    // required, and an agent with nothing left after cleaning drops the entry, while overlong text
    // is only cut. A bad project costs just the project, but a sessionEnded of the wrong type
    // costs the whole entry; null there counts as absent.
    const std::vector<Case> cases = {
        {"pid 2 accepted", entry(2, 5), record(2, 5, std::nullopt, base)},
        {"pid 1 skipped", entry(1, 5), std::nullopt},
        {"pid 0 skipped", entry(0, 5), std::nullopt},
        {"negative pid skipped", entry(-4, 5), std::nullopt},
        {"pid beyond 32 bits", entry(4294967296LL, 5), std::nullopt},
        {"pid as text", entry("100", 5), std::nullopt},
        {"fractional pid", entry(100.5, 5), std::nullopt},
        {"seconds 0 skipped", entry(100, 0), std::nullopt},
        {"microseconds kept", withMicro, record(100, 5, 999999, base)},
        {"microseconds 1000000", microTooBig, std::nullopt},
        {"microseconds negative", microNegative, std::nullopt},
        {"a plain number", Json(42), std::nullopt},
        {"agent of spaces and controls", entry(100, 5, " \t\x01 "), std::nullopt},
        {"agent cut to 40", entry(100, 5, std::string(50, 'a')),
         record(100, 5, std::nullopt, {std::string(40, 'a'), "s-1", std::nullopt, false})},
        {"session cut to 128", entry(100, 5, "Claude", std::string(200, 's')),
         record(100, 5, std::nullopt, {"Claude", std::string(128, 's'), std::nullopt, false})},
        {"missing agent", Json{{"pid", 100}, {"startTime", {{"seconds", 5}}}, {"sessionId", "s"}}, std::nullopt},
        {"null agent", entry(100, 5, nullptr), std::nullopt},
        {"relative project dropped, entry kept", relativeProject, record(100, 5, std::nullopt, base)},
        {"project with a trailing space dropped", spacedProject, record(100, 5, std::nullopt, base)},
        {"absolute project kept", goodProject, record(100, 5, std::nullopt, {"Claude", "s-1", "/p/app", false})},
        {"session ended", ended, record(100, 5, std::nullopt, {"Claude", "s-1", std::nullopt, true})},
        {"null sessionEnded is false", nullEnded, record(100, 5, std::nullopt, base)},
        {"sessionEnded of the wrong type", wrongType, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every element sits between two good ones: a bad element never spoils its neighbours.
        const auto records = ProvenanceReader::parse(fileOf({entry(7, 1), c.element, entry(8, 1)}));
        // Stops on a wrong count, since records[1] is the tested element only when all three
        // survived.
        ASSERT_EQ(records.size(), c.expected ? 3u : 2u);
        EXPECT_EQ(records.front().pid, 7);
        EXPECT_EQ(records.back().pid, 8);
        if (c.expected) {
            EXPECT_EQ(records[1], *c.expected);
        }
    }
}

TEST(LaunchedProcessesFile, OnlyTheFirst4096EntriesCount) {
    std::vector<Json> entries;
    // The pids run from 2 to 5001, all distinct and valid, so only the entry limit can shorten the
    // result. The last one kept has index 4095 and thus pid 4097.
    for (int i = 0; i < 5000; ++i) entries.push_back(entry(2 + i, 5));
    const auto records = ProvenanceReader::parse(fileOf(entries));
    ASSERT_EQ(records.size(), 4096u);
    EXPECT_EQ(records.back().pid, 2 + 4095);
}

TEST(LaunchedProcessesFile, ProjectLongerThan1024BytesIsDropped) {
    Json e = entry(100, 5);
    // The slash counts towards the limit: 1 + 1023 bytes is exactly 1024 and stays, one more is
    // dropped. Indexing with [0] works in both cases because the entry survives without its
    // project.
    e["project"] = "/" + std::string(1023, 'p');
    EXPECT_TRUE(ProvenanceReader::parse(fileOf({e}))[0].provenance.project);
    e["project"] = "/" + std::string(1024, 'p');
    EXPECT_FALSE(ProvenanceReader::parse(fileOf({e}))[0].provenance.project);
}

TEST(Annotate, MatchesPidAndStartTime) {
    auto record = [](std::int32_t pid, std::int64_t seconds, std::optional<std::int64_t> micro, const char* agent) {
        return ProvenanceReader::Record{pid, seconds, micro, {agent, "s", std::nullopt, false}};
    };
    auto process = [](std::int32_t pid, std::optional<std::pair<std::int64_t, std::int64_t>> start) {
        // A process without a start keeps an empty identity, as when the kernel could not be
        // asked.
        ServiceProcess s{.pid = pid};
        if (start) s.identity = ProcessIdentity{pid, start->first, start->second, "node"};
        return s;
    };
    std::vector<ServiceProcess> services = {
        process(10, std::pair{100, 5}),  // any microseconds match
        process(11, std::pair{200, 7}),  // second record for the same pid matches
        process(12, std::pair{300, 1}),  // reused pid: seconds differ
        process(13, std::nullopt),       // no identity, no provenance
        process(14, std::pair{400, 2}),  // microseconds must match when given
        process(15, std::pair{500, 0}),  // both match: earlier in the file wins
    };
    // The order matters. For pid 11 the first record has the wrong second, and the search must go
    // on to the next. For pid 15 both records fit, and the earlier one wins although the later one
    // is more exact. Pid 14 agrees on the second, but 3 is not 2 microseconds.
    const std::vector<ProvenanceReader::Record> records = {
        record(10, 100, std::nullopt, "a"),     record(11, 199, std::nullopt, "wrong"), record(11, 200, 7, "b"),
        record(12, 299, std::nullopt, "c"),     record(13, 0, std::nullopt, "d"),       record(14, 400, 3, "e"),
        record(15, 500, std::nullopt, "first"), record(15, 500, 0, "second"),
    };
    ProvenanceReader::annotate(services, records);
    auto agent = [&](std::size_t i) { return services[i].provenance ? services[i].provenance->agent : "-"; };
    EXPECT_EQ(agent(0), "a");
    EXPECT_EQ(agent(1), "b");
    EXPECT_EQ(agent(2), "-");
    EXPECT_EQ(agent(3), "-");
    EXPECT_EQ(agent(4), "-");
    EXPECT_EQ(agent(5), "first");

    // The copy already carries provenance, so this also shows that an empty list of records does
    // not clear what was set before.
    auto untouched = services;
    ProvenanceReader::annotate(untouched, {});
    EXPECT_EQ(untouched, services);
}

TEST(Annotate, ARealProcessMatchedByPidAndStartTime) {
    test::TempDir home("tovra-home");
    test::Child child({"/bin/sleep", "60"});
    // The start time has to come from the kernel, because the record is matched against the exact
    // start of this child.
    const auto kernel = ProcessServices::readProcess(child.pid());
    ASSERT_TRUE(kernel);
    // The second record names the same pid with a start 10 seconds earlier, as a previous holder
    // of the pid would have. It must not replace the first.
    const Json file = {
        {"schema", 1},
        {"processes",
         {{{"pid", child.pid()},
           {"startTime",
            {{"seconds", kernel->identity.startSeconds}, {"microseconds", kernel->identity.startMicroseconds}}},
           {"agent", "Claude Code"},
           {"sessionId", "abc"},
           {"project", home.str()}},
          {{"pid", child.pid()},
           {"startTime", {{"seconds", kernel->identity.startSeconds - 10}}},
           {"agent", "Impostor"},
           {"sessionId", "old"}}}}};
    const auto path = ProvenanceReader::defaultURL(home.str());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The relative path has to spell the same place as defaultURL, whose folders were created just
    // above.
    home.write("Library/Application Support/Tovra/launched-processes.json", file.dump());
    ::chmod(path.c_str(), 0600);

    const auto bytes = ProvenanceReader::readOwnedFile(path);
    ASSERT_TRUE(bytes);
    std::vector<ServiceProcess> services = {{.pid = child.pid(), .identity = kernel->identity}};
    ProvenanceReader::annotate(services, ProvenanceReader::parse(*bytes));
    ASSERT_TRUE(services[0].provenance);
    EXPECT_EQ(services[0].provenance->agent, "Claude Code");
    EXPECT_EQ(services[0].provenance->project, home.str());
}
