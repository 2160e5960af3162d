/*
 * Turns hand-built services into a ScanReport and compares it with expected values, first as
 * structs and then as JSON text. Two tables drive the struct checks: one flattens a single process
 * per row, the other looks only at the order of pids. A conversion row starts from a base pair,
 * such as mystery() and mysteryReported(), and edits both sides, so it shows just the fields it is
 * about. The later tests encode a report and check exact text, member order, time format, optional
 * members and bytes that are not UTF-8. The tests change no shared state, so they can run in any
 * order.
 */
#include "ScanReport.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "SampleScan.h"
#include "TestSupport.h"

namespace tovra {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using Process = ScanReport::Process;

// The base input for rows that must not depend on a catalog match. A change to its pid, name, port
// or user has to be repeated in mysteryReported(), and someStart carries the same pid and name.
ServiceProcess mystery() {
    // Matched by nothing in the catalog: its only port is above the catalogued range.
    ServiceProcess service{.pid = 4242, .processName = "mystery", .user = "ann"};
    // A single loopback address keeps the base unexposed. Rows about addresses replace the whole
    // socket list instead of adding to it.
    service.sockets = {{.port = 40000, .addresses = {"127.0.0.1"}}};
    return service;
}

// What mystery() must turn into. Fields not set here keep their defaults, and a row expects those
// defaults unless it edits them.
Process mysteryReported() {
    Process process{.pid = 4242, .name = "mystery", .label = "mystery", .user = "ann"};
    process.ports = {{40000, {"127.0.0.1"}, true}};
    process.safety = "unknown";
    return process;
}

// The process name is only that of a runtime, so the label Vite has to come from the other facts.
// The bare runtime row below replaces both the command line and the port and gets Node.js instead.
ServiceProcess viteServer() {
    ServiceProcess service{.pid = 5100, .processName = "node", .user = "ann"};
    service.commandLine = "node /p/app/node_modules/.bin/vite";
    service.sockets = {{.port = 5173, .addresses = {"127.0.0.1"}}};
    return service;
}

// Holds no command although viteServer() has one: the rows built on this pair pass false for
// includeCommands. A row passing true would have to set command here too.
Process viteReported() {
    Process process{.pid = 5100, .name = "node", .label = "Vite", .user = "ann"};
    process.ports = {{5173, {"127.0.0.1"}, true}};
    process.safety = "safe";
    process.development = true;
    return process;
}

// Works on its own copy, so an edit can't leak into another row, and returns it so that a row
// stays one expression. Callers must name T, as in with<S>(...), because it can't be deduced from
// a lambda passed for a std::function.
template <typename T>
T with(T value, const std::function<void(T&)>& change) {
    change(value);
    return value;
}

struct ConversionCase {
    // Becomes the last part of the test's name, so it has to be unique in its table and made of
    // letters and digits.
    const char* name;
    ServiceProcess service;
    // Passed on as the report's last argument. When false, a command line the service has must not
    // reach the report.
    bool includeCommands;
    Process expected;
};
// Test names and failures show the row's name rather than its bytes.
void PrintTo(const ConversionCase& row, std::ostream* out) {
    *out << row.name;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// Runs once per row. The epoch and "dev" are fillers, as neither the scan moment nor the version
// is looked at here.
TEST_P(Conversion, FlattensOneProcess) {
    const ConversionCase& row = GetParam();
    const ScanReport report({row.service}, system_clock::time_point{}, "dev", row.includeCommands);
    // Stops the test on a wrong count, since front() on an empty vector is undefined.
    ASSERT_EQ(report.processes.size(), 1u);
    EXPECT_EQ(report.processes.front(), row.expected);
}

using S = ServiceProcess;
using P = Process;
// The middle values are seconds and microseconds. The report keeps just those two, as
// StartTime{1797587000, 640213}.
const ProcessIdentity someStart{4242, 1797587000, 640213, "mystery"};
// Leads its own process group: pid and group id are both 4000.
const ProcessEntry leaderRow{
    .pid = 4000, .parentPID = 1, .groupID = 4000, .userID = 1000, .commandLine = "npm run dev"};

// A row whose expected side is an unedited base checks that its input leaves no trace in the
// report. Rows appear under names such as
// Report/Conversion.FlattensOneProcess/startTimeFromIdentity, which is also how to filter for one.
INSTANTIATE_TEST_SUITE_P(
    Report, Conversion,
    ::testing::Values(
        ConversionCase{"unmatchedProcessIsLabelledByItsName", mystery(), false, mysteryReported()},
        ConversionCase{"startTimeFromIdentity", with<S>(mystery(), [](S& s) { s.identity = someStart; }), false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.startTime = ScanReport::StartTime{1797587000, 640213};
                               })},
        ConversionCase{"startTimeKeepsZeroMicroseconds",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.identity = ProcessIdentity{4242, 10, 0, "mystery"};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   // Zero microseconds is a real value, so the start time must be
                                   // present as {10, 0} and not be dropped as if it were empty.
                                   p.startTime = ScanReport::StartTime{10, 0};
                               })},
        ConversionCase{"commandLeftOutWithoutTheOption",
                       with<S>(mystery(), [](S& s) { s.commandLine = "/opt/mystery --token=abc"; }), false,
                       mysteryReported()},
        ConversionCase{"commandWrittenUnchangedWithTheOption",
                       with<S>(mystery(), [](S& s) { s.commandLine = "/opt/mystery --token=abc"; }), true,
                       with<P>(mysteryReported(), [](P& p) { p.command = "/opt/mystery --token=abc"; })},
        ConversionCase{"emptyCommandLeftOutEvenWithTheOption", mystery(), true, mysteryReported()},
        ConversionCase{"workingDirectoryAndProject",
                       with<S>(mystery(),
                               [](S& s) {
                                   // The two paths differ, so a conversion that swapped working
                                   // directory and project root would fail.
                                   s.workingDirectory = "/home/ann/src/app/web";
                                   s.projectRoot = "/home/ann/src/app";
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.cwd = "/home/ann/src/app/web";
                                   p.project = "/home/ann/src/app";
                               })},
        ConversionCase{"uptimeOfAnUnmatchedProcessIsNeverForgotten",
                       with<S>(mystery(), [](S& s) { s.uptimeSeconds = 86400; }), false,
                       with<P>(mysteryReported(), [](P& p) { p.uptimeSeconds = 86400; })},
        ConversionCase{"devServerJustUnderTwoHoursIsNotForgotten",
                       with<S>(viteServer(), [](S& s) { s.uptimeSeconds = 7199; }), false,
                       with<P>(viteReported(), [](P& p) { p.uptimeSeconds = 7199; })},
        ConversionCase{"devServerAtTwoHoursIsForgotten", with<S>(viteServer(), [](S& s) { s.uptimeSeconds = 7200; }),
                       false,
                       with<P>(viteReported(),
                               [](P& p) {
                                   // 7200 seconds is the limit itself and already counts as
                                   // forgotten, while the row above stays one second short at 7199
                                   // and does not. The uptime is reported either way.
                                   p.uptimeSeconds = 7200;
                                   p.forgotten = true;
                               })},
        ConversionCase{"supervisorWithoutLeaderIdentityGivesNoRunner",
                       with<S>(mystery(),
                               [](S& s) {
                                   // The last value, the leader's identity, is empty. The leader's
                                   // pid and command line are known from its row, yet that alone
                                   // must not produce a runner.
                                   s.supervisor = SupervisedGroup{leaderRow, {{leaderRow, 0}}, {}};
                               }),
                       false, mysteryReported()},
        ConversionCase{"runnerFromTheLeaderIdentity",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.supervisor = SupervisedGroup{leaderRow,
                                                                  {{leaderRow, 0}},
                                                                  ProcessIdentity{4000, 1797580000, 1, "npm run dev"}};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   // Just a pid and a name are kept; the start time in the
                                   // leader's identity has no place in a runner.
                                   p.runner = ScanReport::Runner{4000, "npm run dev"};
                               })},
        ConversionCase{"launchedByWithoutProject",
                       with<S>(mystery(),
                               [](S& s) {
                                   // The values are agent, session id, project and whether the
                                   // session has ended. A missing project has to stay missing
                                   // rather than turn into an empty string.
                                   s.provenance = Provenance{"codex", "s1", std::nullopt, true};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.launchedBy = ScanReport::LaunchedBy{"codex", "s1", std::nullopt, true};
                               })},
        ConversionCase{"launchedByWithProject",
                       with<S>(mystery(),
                               [](S& s) {
                                   // The last flag is false here and true in the row above, so
                                   // both values are seen passing through.
                                   s.provenance = Provenance{"codex", "s1", "/p/app", false};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.launchedBy = ScanReport::LaunchedBy{"codex", "s1", "/p/app", false};
                               })},
        ConversionCase{"addressesSortedInByteOrder",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.sockets = {{.port = 40000, .addresses = {"[::1]", "127.0.0.1", "*"}}};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   // Byte values decide the order: '*' is 0x2A, '1' is 0x31 and
                                   // '[' is 0x5B. The wildcard also makes the port's loopback-only
                                   // flag false.
                                   p.ports = {{40000, {"*", "127.0.0.1", "[::1]"}, false}};
                                   p.exposed = true;
                               })},
        ConversionCase{"bothLoopbacksAreLoopbackOnly",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.sockets = {{.port = 40000, .addresses = {"127.0.0.1", "[::1]"}}};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.ports = {{40000, {"127.0.0.1", "[::1]"}, true}};
                               })},
        ConversionCase{"localhostIsLoopback",
                       with<S>(mystery(), [](S& s) { s.sockets = {{.port = 40000, .addresses = {"localhost"}}}; }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.ports = {{40000, {"localhost"}, true}};
                               })},
        ConversionCase{"loopbackWithLanAddressIsExposed",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.sockets = {{.port = 40000, .addresses = {"127.0.0.1", "192.168.1.20"}}};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   // One address beyond loopback is enough to clear the flag for
                                   // the whole port, whatever stands beside it.
                                   p.ports = {{40000, {"127.0.0.1", "192.168.1.20"}, false}};
                                   p.exposed = true;
                               })},
        ConversionCase{"unbracketedIPv6LoopbackIsNotALoopbackText",
                       with<S>(mystery(), [](S& s) { s.sockets = {{.port = 40000, .addresses = {"::1"}}}; }), false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   // Addresses are judged by their text: "[::1]" counts as
                                   // loopback in the rows above, the same address without brackets
                                   // does not. Code that fills in socket addresses therefore has
                                   // to keep the brackets.
                                   p.ports = {{40000, {"::1"}, false}};
                                   p.exposed = true;
                               })},
        ConversionCase{"emptyAddressSetIsNotLoopbackAndIsExposed",
                       with<S>(mystery(), [](S& s) { s.sockets = {{.port = 40000, .addresses = {}}}; }), false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   // A plain "are all addresses loopback" test would be true for
                                   // an empty list. This row demands the opposite, so the empty
                                   // case needs its own check.
                                   p.ports = {{40000, {}, false}};
                                   // A socket without addresses exposes the process, whereas a
                                   // process without sockets is not exposed, as the row
                                   // noSocketsGiveNoPortsAndNoExposure expects.
                                   p.exposed = true;
                               })},
        ConversionCase{
            "eachPortJudgedOnItsOwn",
            with<S>(mystery(),
                    [](S& s) {
                        s.sockets = {{.port = 40000, .addresses = {"[::1]"}}, {.port = 40001, .addresses = {"*"}}};
                    }),
            false,
            with<P>(mysteryReported(),
                    [](P& p) {
                        // The flag belongs to a port, so 40000 stays loopback-only next to the
                        // open 40001. Exposure belongs to the process, and one open port sets it.
                        p.ports = {{40000, {"[::1]"}, true}, {40001, {"*"}, false}};
                        p.exposed = true;
                    })},
        ConversionCase{"noSocketsGiveNoPortsAndNoExposure", with<S>(mystery(), [](S& s) { s.sockets.clear(); }), false,
                       with<P>(mysteryReported(), [](P& p) { p.ports.clear(); })},
        ConversionCase{"devServerFromTheCommandHints", viteServer(), false, viteReported()},
        ConversionCase{"bareRuntimeIsDevelopmentButUnknown",
                       with<S>(viteServer(),
                               [](S& s) {
                                   s.commandLine = "node server.js";
                                   s.sockets = {{.port = 3000, .addresses = {"127.0.0.1"}}};
                               }),
                       false,
                       with<P>(viteReported(),
                               [](P& p) {
                                   p.label = "Node.js";
                                   // Development stays true from viteReported(), so the two are
                                   // separate judgements: a process can be development and still
                                   // have unknown safety.
                                   p.safety = "unknown";
                                   p.ports = {{3000, {"127.0.0.1"}, true}};
                               })},
        ConversionCase{"databaseIsCaution",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.processName = "postgres";
                                   s.sockets = {{.port = 5432, .addresses = {"127.0.0.1"}}};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.name = "postgres";
                                   p.label = "PostgreSQL";
                                   p.safety = "caution";
                                   // mysteryReported() leaves this at its default, so a row on
                                   // that base has to switch it on. Rows on viteReported() have to
                                   // switch it off instead.
                                   p.development = true;
                                   p.ports = {{5432, {"127.0.0.1"}, true}};
                               })},
        ConversionCase{"systemProcessOnACataloguedPortIsRiskyAndNotDevelopment",
                       with<S>(mystery(),
                               [](S& s) {
                                   s.processName = "ControlCenter";
                                   s.sockets = {{.port = 5000, .addresses = {"*"}}};
                               }),
                       false,
                       with<P>(mysteryReported(),
                               [](P& p) {
                                   p.name = "ControlCenter";
                                   // The label stays the process's own name and development stays
                                   // unset, although the process listens on a port. For this name
                                   // the port must not decide what the process is.
                                   p.label = "ControlCenter";
                                   p.safety = "risky";
                                   p.ports = {{5000, {"*"}, false}};
                                   p.exposed = true;
                               })},
        ConversionCase{"systemProcessWithAHintStaysRiskyAndIsNeverForgotten",
                       with<S>(viteServer(),
                               [](S& s) {
                                   s.processName = "launchd";
                                   // Far beyond the 7200 seconds at which the Vite server counts
                                   // as forgotten, yet the expected side leaves forgotten unset.
                                   s.uptimeSeconds = 90000;
                               }),
                       false,
                       with<P>(viteReported(),
                               [](P& p) {
                                   p.name = "launchd";
                                   // The label is still Vite from the base, so the hint goes on
                                   // naming the process, while the process name now decides safety
                                   // and development.
                                   p.safety = "risky";
                                   p.development = false;
                                   p.uptimeSeconds = 90000;
                               })},
        ConversionCase{"editorWithAHintIsRisky", with<S>(viteServer(), [](S& s) { s.processName = "Code"; }), false,
                       with<P>(viteReported(),
                               [](P& p) {
                                   p.name = "Code";
                                   p.safety = "risky";
                                   p.development = false;
                               })}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// Services are listed in scan order and pids in report order. Pids are unique within a row, so
// they are enough to tell the services apart.
struct OrderCase {
    const char* name;
    std::vector<ServiceProcess> services;
    std::vector<std::int32_t> expectedPIDs;
};
// Test names and failures show the row's name rather than its bytes.
void PrintTo(const OrderCase& row, std::ostream* out) {
    *out << row.name;
}

// Adds one socket per port in the order given; an empty list makes a service without sockets. The
// address is the same throughout, so it can't influence the order.
ServiceProcess listening(std::int32_t pid, std::vector<std::int64_t> ports) {
    ServiceProcess service{.pid = pid, .processName = "mystery"};
    for (std::int64_t port : ports) service.sockets.push_back({.port = port, .addresses = {"*"}});
    return service;
}

class Order : public ::testing::TestWithParam<OrderCase> {};

// Compares bare pid lists, so a failure prints two short lists instead of whole processes.
TEST_P(Order, SortsByLowestPortThenPid) {
    const ScanReport report(GetParam().services, system_clock::time_point{}, "dev", false);
    std::vector<std::int32_t> pids;
    for (const Process& process : report.processes) pids.push_back(process.pid);
    EXPECT_EQ(pids, GetParam().expectedPIDs);
}

// With lowest ports 5000, 3000 and 4000, pids 1, 2 and 3 come out as 2, 3, 1, and the extra 9000
// on pid 2 plays no part. Services without sockets count as port 0, ahead of port 1, and their
// pids break the tie: 4, 999, then 5. The non-empty inputs are out of order, so a report left in
// scan order fails.
INSTANTIATE_TEST_SUITE_P(
    Report, Order,
    ::testing::Values(
        OrderCase{"none", {}, {}}, OrderCase{"lowerPortFirst", {listening(1, {8080}), listening(2, {3000})}, {2, 1}},
        OrderCase{"samePortTiesByPid", {listening(900, {3000}), listening(300, {3000})}, {300, 900}},
        OrderCase{
            "firstSocketIsTheKey", {listening(1, {5000}), listening(2, {3000, 9000}), listening(3, {4000})}, {2, 3, 1}},
        OrderCase{"noSocketsSortAsPortZero", {listening(5, {1}), listening(999, {}), listening(4, {})}, {4, 999, 5}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(Report, TopLevelMembers) {
    // The type is spelled out because a bare {} would not say whether a service list or a
    // ScanResult is meant; the tests here pass both.
    const ScanReport report(std::vector<ServiceProcess>{}, system_clock::time_point(seconds(1797587272)), "dev", false);
    EXPECT_EQ(report.schema, 1);
    EXPECT_EQ(report.generator, "tovra-port dev");
    EXPECT_TRUE(report.processes.empty());
    const auto encoded = report.json();
    // json() returns a variant, and std::get throws when it holds something other than text.
    // Checking first gives a clear failure instead of an exception.
    ASSERT_TRUE(std::holds_alternative<std::string>(encoded));
    // Fixes the layout byte for byte: two spaces of indent, members sorted by name, an empty list
    // on one line and no line feed at the end.
    EXPECT_EQ(std::get<std::string>(encoded),
              "{\n"
              "  \"generator\": \"tovra-port dev\",\n"
              "  \"processes\": [],\n"
              "  \"scannedAt\": \"2026-12-18T09:47:52Z\",\n"
              "  \"schema\": 1\n"
              "}");
}

TEST(Report, ScanMomentInUTCWithWholeSeconds) {
    using std::chrono::milliseconds;
    // The 999 milliseconds are cut off, not rounded up, so the second stays 52. 1835481599 and the
    // second after it cross from 29 February to 1 March in a leap year. One second before the
    // epoch must fall on the previous day, which covers negative counts.
    const struct {
        system_clock::time_point moment;
        const char* text;
    } rows[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {system_clock::time_point(seconds(1797587272) + milliseconds(999)), "2026-12-18T09:47:52Z"},
        {system_clock::time_point(seconds(1835481599)), "2028-02-29T23:59:59Z"},
        {system_clock::time_point(seconds(1835481600)), "2028-03-01T00:00:00Z"},
        {system_clock::time_point(seconds(-1)), "1969-12-31T23:59:59Z"},
    };
    for (const auto& row : rows) EXPECT_EQ(rfc3339Seconds(row.moment), row.text);
}

TEST(Report, ExactTextOfASmallScan) {
    const ScanReport report(testing::sampleServices(), testing::sampleMoment(), testing::sampleVersion, true);
    const auto encoded = report.json();
    ASSERT_TRUE(std::holds_alternative<std::string>(encoded));
    // The fixture ends with a line feed and the report text does not, so one is added before
    // comparing. A change to the layout or to the sample scan has to be made in the fixture as
    // well.
    EXPECT_EQ(std::get<std::string>(encoded) + "\n", testing::readFile(TOVRA_CLI_FIXTURES "/report.json"));
}

// Needs ordered_json, which keeps members in the order of the text. Plain nlohmann::json sorts its
// keys and would hide a wrong order.
std::vector<std::string> keysInWrittenOrder(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(Report, MemberNamesInSortedOrder) {
    // A process with every optional member present, read back keeping the order the text has.
    const ScanReport report(testing::sampleServices(), testing::sampleMoment(), testing::sampleVersion, true);
    const auto document = nlohmann::ordered_json::parse(std::get<std::string>(report.json()));
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysInWrittenOrder(document), (Keys{"generator", "processes", "scannedAt", "schema"}));
    // The index counts in report order, not in the order of sampleServices(), so changing the
    // sample's ports can move a different process here.
    const auto& full = document["processes"][2];
    EXPECT_EQ(keysInWrittenOrder(full),
              (Keys{"command", "cwd", "development", "exposed", "forgotten", "label", "launchedBy", "name", "pid",
                    "ports", "project", "runner", "safety", "startTime", "uptimeSeconds", "user"}));
    // Nested objects are checked separately, because the order of the outer members says nothing
    // about theirs.
    EXPECT_EQ(keysInWrittenOrder(full["ports"][0]), (Keys{"addresses", "loopbackOnly", "port"}));
    EXPECT_EQ(keysInWrittenOrder(full["startTime"]), (Keys{"microseconds", "seconds"}));
    EXPECT_EQ(keysInWrittenOrder(full["runner"]), (Keys{"name", "pid"}));
    EXPECT_EQ(keysInWrittenOrder(full["launchedBy"]), (Keys{"agent", "project", "sessionEnded", "sessionId"}));
}

TEST(Report, ServiceUnitsAndHiddenListeners) {
    ScanResult scan;
    ServiceProcess inUnit = mystery();
    // The last value says whether the unit restarts its process. Left empty, it must not be
    // written at all, and the manager is not written in either case.
    inUnit.unit = ServiceUnit{"postgresql.service", ServiceUnit::Manager::system, std::nullopt};
    ServiceProcess told = viteServer();
    told.unit = ServiceUnit{"vite.service", ServiceUnit::Manager::user, true};
    scan.processes = {inUnit, told};
    // Port 80 comes in with www-data before root and must go out the other way round. The last
    // entry has an empty login, so its user id 4321 is written as text.
    scan.hidden = {
        {5432, {"[::1]", "127.0.0.1"}, 120, "postgres", std::nullopt},
        {80, {"*"}, 33, "www-data", std::nullopt},
        {80, {"*"}, 0, "root", std::nullopt},
        {8080, {"127.0.0.1"}, 4321, "", std::nullopt},
    };
    const ScanReport report(scan, system_clock::time_point{}, "dev", false);
    const auto document = nlohmann::ordered_json::parse(std::get<std::string>(report.json()));
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysInWrittenOrder(document), (Keys{"generator", "hidden", "processes", "scannedAt", "schema"}));
    EXPECT_EQ(document["schema"], 1);
    // Report order swaps the two services: vite.service listens on 5173 and comes before
    // postgresql.service on 40000.
    EXPECT_EQ(document["processes"][0]["unit"],
              nlohmann::ordered_json::parse(R"({"name": "vite.service", "restarts": true})"));
    EXPECT_EQ(document["processes"][1]["unit"], nlohmann::ordered_json::parse(R"({"name": "postgresql.service"})"));
    // By port, then owner; addresses sorted; an owner without a login is named by its user id.
    EXPECT_EQ(document["hidden"], nlohmann::ordered_json::parse(R"([
        {"addresses": ["*"], "port": 80, "user": "root"},
        {"addresses": ["*"], "port": 80, "user": "www-data"},
        {"addresses": ["127.0.0.1", "[::1]"], "port": 5432, "user": "postgres"},
        {"addresses": ["127.0.0.1"], "port": 8080, "user": "4321"}])"));
    EXPECT_EQ(keysInWrittenOrder(document["hidden"][0]), (Keys{"addresses", "port", "user"}));

    // Nothing hidden: no member at all, so a report of a scan that sees everything reads as before.
    scan.hidden.clear();
    // Plain json is enough here, as only the presence of a member is asked. The {} is a default
    // time point, the epoch.
    const auto plain = nlohmann::json::parse(std::get<std::string>(ScanReport(scan, {}, "dev", false).json()));
    EXPECT_FALSE(plain.contains("hidden"));
}

TEST(Report, NeverWritesNullOrEscapedSlashes) {
    const ScanReport report(testing::sampleServices(), testing::sampleMoment(), testing::sampleVersion, false);
    const std::string text = std::get<std::string>(report.json());
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    // Shows that a path with slashes is really in the text; without one, the check for escaped
    // slashes would pass on nothing.
    EXPECT_NE(text.find("\"/home/ann/src/shop/web\""), std::string::npos);
    // The quotes limit the search to a whole JSON string, so the word inside a longer value would
    // not match.
    EXPECT_EQ(text.find("\"command\""), std::string::npos);
}

TEST(Report, TextThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    // The kernel cuts names at 15 bytes, inside a character if need be; paths and command lines are bytes.
    ServiceProcess service = mystery();
    // A \x escape takes in each hex digit that follows, and ends before the t only because t is
    // not one. A letter from a to f there would need the literal split in two.
    service.processName = "serveur-\xC3\xA9t\xC3";  // "serveur-ét" plus the first byte of another "é"
    service.commandLine = "/opt/\xFF\xFErun";
    service.workingDirectory = "/srv/\x80";
    const ScanReport report({service}, system_clock::time_point{}, "dev", true);
    const auto encoded = report.json();
    ASSERT_TRUE(std::holds_alternative<std::string>(encoded));
    // The parser rejects text that is not valid UTF-8, so getting past this line already shows
    // that the bad bytes are gone.
    const auto document = nlohmann::json::parse(std::get<std::string>(encoded));
    const auto& process = document["processes"][0];
    // EF BF BD is the replacement character U+FFFD in UTF-8. The complete "é" stays as it was and
    // only the cut-off byte is replaced.
    EXPECT_EQ(process["name"], "serveur-\xC3\xA9t\xEF\xBF\xBD");
    EXPECT_EQ(process["label"], "serveur-\xC3\xA9t\xEF\xBF\xBD");
    // The two bad bytes get a replacement each, not one for the pair.
    EXPECT_EQ(process["command"], "/opt/\xEF\xBF\xBD\xEF\xBF\xBDrun");
    EXPECT_EQ(process["cwd"], "/srv/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tovra
