// The socket listing of `lsof -FpcLn`: the parser against a plain model of the listing rules, and the shape of
// every result (one record per pid, sockets by unique ascending port, records by lowest port).
#include <map>
#include <set>

#include "FuzzSupport.h"
#include "tovra/ToolOutput.h"

using namespace tovra;
using fuzz::decimalModel;

namespace {

constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

// Cuts at the last colon, so an address with colons of its own stays whole: "[::1]:8080" gives
// "[::1]" and 8080. Without a colon, or when the text after it is not entirely a decimal that fits
// 64 bits ("*:*", "*:"), there is no result. The port is not held to 0..65535.
std::optional<std::pair<std::string, std::int64_t>> splitModel(std::string_view value) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = decimalModel(value.substr(colon + 1), int64Min, int64Max);
    if (!port) return std::nullopt;
    return std::pair{std::string(value.substr(0, colon)), *port};
}

// Collects names and users in one map and sockets in another, both keyed by pid, then joins them.
// The ordered containers merge repeats and put ports in ascending order. The result is in pid
// order, not by lowest port, so the caller must sort before comparing.
std::vector<ServiceProcess> model(std::string_view listing) {
    std::map<std::int32_t, ServiceProcess> records;
    std::map<std::int32_t, std::map<std::int64_t, std::set<std::string>>> ports;
    std::optional<std::int32_t> current;
    for (auto line : fuzz::lines(listing)) {
        // Safe on a one-letter line, where the value is empty; lines() has already left out the
        // empty ones.
        const auto value = line.substr(1);
        switch (line[0]) {
            case 'p': {
                const auto pid = decimalModel(value, int32Min, int32Max);
                // Forgetting the process before looking at the new pid makes the fields after an
                // unreadable one, such as "p2147483648", belong to nobody instead of to the
                // process before it.
                current.reset();
                if (pid) {
                    current = static_cast<std::int32_t>(*pid);
                    // A pid that comes again keeps its record, so its earlier name, user and
                    // sockets stay and later lines add to them.
                    records.try_emplace(*current, ServiceProcess{.pid = *current});
                }
                break;
            }
            case 'c':
                if (current) records[*current].processName = value;
                break;
            case 'L':
                if (current) records[*current].user = value;
                break;
            case 'n':
                if (current) {
                    if (auto split = splitModel(value)) ports[*current][split->second].insert(split->first);
                }
                break;
            default:
                break;
        }
    }
    std::vector<ServiceProcess> out;
    // Walking the ports rather than the records leaves out a process that had no readable socket
    // line.
    for (auto& [pid, byPort] : ports) {
        auto record = records[pid];
        for (auto& [port, addresses] : byPort) record.sockets.push_back({port, addresses, std::nullopt});
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto listing = fuzz::text(data, size);
    const auto records = ToolOutput::parse(listing);

    std::set<std::int32_t> pids;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        FUZZ_CHECK(pids.insert(record.pid).second);
        FUZZ_CHECK(!record.sockets.empty());
        for (std::size_t j = 0; j < record.sockets.size(); ++j) {
            FUZZ_CHECK(!record.sockets[j].addresses.empty());
            FUZZ_CHECK(!record.sockets[j].probe);
            // Strictly less, so a port listed twice fails as well as one out of order.
            if (j > 0) FUZZ_CHECK(record.sockets[j - 1].port < record.sockets[j].port);
        }
        // Only the listing's own fields are filled; every later fact stays absent.
        FUZZ_CHECK(record.commandLine.empty() && !record.workingDirectory && !record.projectRoot);
        FUZZ_CHECK(!record.uptimeSeconds && !record.identity && !record.supervisor && !record.provenance);
        FUZZ_CHECK(record.ancestorPIDs.empty());
        if (i > 0) {
            const auto& before = records[i - 1];
            // The first socket holds the lowest port, as the loop above has checked; equal lowest
            // ports fall back to the smaller pid.
            FUZZ_CHECK(before.sockets.front().port < record.sockets.front().port ||
                       (before.sockets.front().port == record.sockets.front().port && before.pid < record.pid));
        }
    }

    // The same records as the rules give, up to the order of records whose lowest ports are equal.
    auto expected = model(listing);
    FUZZ_CHECK(expected.size() == records.size());
    auto byPid = [](const ServiceProcess& a, const ServiceProcess& b) { return a.pid < b.pid; };
    auto got = records;
    // Pids are unique on both sides, so sorting by them leaves just one possible order.
    std::sort(got.begin(), got.end(), byPid);
    std::sort(expected.begin(), expected.end(), byPid);
    FUZZ_CHECK(got == expected);

    // splitAddress cuts at the last colon and keeps the address as it was written.
    for (auto line : fuzz::lines(listing)) {
        // The whole line goes in, field letter included: "n*:80" splits into "n*" and 80.
        const auto split = ToolOutput::splitAddress(line);
        FUZZ_CHECK(split == splitModel(line));
        if (split) FUZZ_CHECK(line.substr(0, split->first.size()) == split->first);
    }
    return 0;
}
