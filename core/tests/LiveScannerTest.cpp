// What a live scan keeps from the last one: only the facts a held read would have given, only for the same
// process, and nothing for a process that is gone or was never held.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tovra/LiveScanner.h"

namespace tovra {
namespace {

ProcessIdentity identityOf(std::int32_t pid, std::int64_t start) {
    return {pid, start, 0, "server"};
}

ServiceProcess record(std::int32_t pid, std::int64_t port, std::int64_t start, std::string command,
                      std::optional<std::string> folder) {
    ServiceProcess service;
    service.pid = pid;
    service.processName = "server";
    service.user = "ann";
    service.sockets.push_back({port, {"127.0.0.1"}, std::nullopt});
    service.identity = identityOf(pid, start);
    service.commandLine = std::move(command);
    service.workingDirectory = folder;
    service.projectRoot = std::move(folder);
    return service;
}

// What a scan gives for a process whose command line, status and working directory reads are held.
ServiceProcess heldRecord(std::int32_t pid, std::int64_t port, std::int64_t start) {
    auto service = record(pid, port, start, "", std::nullopt);
    service.user.clear();
    return service;
}

TEST(LiveScanner, KeepsOnlyWhatAHeldReadOfTheSameProcessWouldHaveGiven) {
    const std::vector<ServiceProcess> previous = {
        record(10, 3000, 100, "node a.js", "/w/a"), record(20, 4000, 200, "node b.js", "/w/b"),
        record(30, 5000, 300, "node c.js", "/w/c"), record(40, 6000, 400, "node d.js", "/w/d")};
    // The kernel now: 10, 20 and 30 are the same processes; 40's pid is another process's.
    const std::map<std::int32_t, ProcessIdentity> now = {
        {10, identityOf(10, 100)}, {20, identityOf(20, 200)}, {30, identityOf(30, 300)}, {40, identityOf(40, 999)}};
    const auto identity = [&](std::int32_t pid) -> std::optional<ProcessIdentity> {
        auto found = now.find(pid);
        if (found == now.end()) return std::nullopt;
        return found->second;
    };

    struct Case {
        const char* name;
        ScanResult result;
        std::vector<ServiceProcess> expected;
    };
    const std::vector<Case> cases = {
        {"nothing held: the scan as it is",
         {{heldRecord(10, 3000, 100), record(20, 4000, 200, "node b2.js", "/w/b2")}, {}, {}},
         {heldRecord(10, 3000, 100), record(20, 4000, 200, "node b2.js", "/w/b2")}},
        {"held: the missing facts come from the same process's last record, the read ones stay",
         {{heldRecord(10, 3000, 100), record(20, 4000, 200, "", "/w/b2")}, {}, {10, 20}},
         {record(10, 3000, 100, "node a.js", "/w/a"), record(20, 4000, 200, "node b.js", "/w/b2")}},
        {"held and listed by another process on a reused pid: nothing of the old one",
         {{heldRecord(40, 6000, 999)}, {}, {40}},
         {heldRecord(40, 6000, 999)}},
        {"held and not listed: the last record stays while the kernel names the same process, in port order",
         {{record(20, 4000, 200, "node b.js", "/w/b")}, {}, {30, 40, 50}},
         {record(20, 4000, 200, "node b.js", "/w/b"), record(30, 5000, 300, "node c.js", "/w/c")}},
        {"not held and not listed: gone",
         {{record(20, 4000, 200, "node b.js", "/w/b")}, {}, {}},
         {record(20, 4000, 200, "node b.js", "/w/b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveScanner::keepingHeldFacts(previous, c.result, identity), c.expected);
    }
}

}  // namespace
}  // namespace tovra
