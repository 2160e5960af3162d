// The JSON document `tovra-port --json` prints: one scan, flattened into plain members for scripts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovra/PortScanner.h"
#include "tovra/Records.h"

namespace tovra {

struct ScanReport {
    struct StartTime {
        std::int64_t seconds = 0;
        std::int64_t microseconds = 0;

        bool operator==(const StartTime&) const = default;
    };

    struct Port {
        std::int64_t port = 0;
        std::vector<std::string> addresses;  // ascending, byte order
        bool loopbackOnly = false;

        bool operator==(const Port&) const = default;
    };

    struct Runner {
        std::int32_t pid = 0;
        std::string name;

        bool operator==(const Runner&) const = default;
    };

    struct LaunchedBy {
        std::string agent;
        std::string sessionId;
        std::optional<std::string> project;
        bool sessionEnded = false;

        bool operator==(const LaunchedBy&) const = default;
    };

    // The container behind an engine's port proxy.
    struct Container {
        std::string id;
        std::string name;
        std::string image;
        std::optional<std::string> composeProject;
        std::optional<std::string> composeWorkingDir;

        bool operator==(const Container&) const = default;
    };

    // The service manager's unit the process runs in. The tool reads it from the process's control groups and
    // does not ask the manager, so `restarts` is left out of what it prints.
    struct Unit {
        std::string name;
        std::optional<bool> restarts;

        bool operator==(const Unit&) const = default;
    };

    struct Process {
        std::int32_t pid = 0;
        std::optional<StartTime> startTime;
        std::string name;
        std::string label;
        std::string user;
        std::optional<std::string> command;
        std::optional<std::string> cwd;
        std::optional<std::string> project;
        std::vector<Port> ports;
        std::string safety;
        bool development = false;
        std::optional<std::int64_t> uptimeSeconds;
        bool forgotten = false;
        bool exposed = false;
        std::optional<Runner> runner;
        std::optional<LaunchedBy> launchedBy;
        std::optional<Container> container;
        std::optional<Unit> unit;

        bool operator==(const Process&) const = default;
    };

    // A listening socket held by a process of another user, which this user may not look at.
    struct Hidden {
        std::int64_t port = 0;
        std::vector<std::string> addresses;  // ascending, byte order
        std::string user;                    // the owner's login, or the user id in decimal when it has none

        bool operator==(const Hidden&) const = default;
    };

    struct EncodingError {
        std::string description;
    };
    // The UTF-8 JSON text, or why it could not be written.
    using Encoded = std::variant<std::string, EncodingError>;

    // Sorts the services by lowest port (a process without sockets counts as port 0), then pid, and derives
    // every member. Cannot fail.
    ScanReport(const std::vector<ServiceProcess>& services, std::chrono::system_clock::time_point scannedAt,
               const std::string& version, bool includeCommands);
    // The same, with the listeners of other users in `hidden` (by port, then owner).
    ScanReport(const ScanResult& scan, std::chrono::system_clock::time_point scannedAt, const std::string& version,
               bool includeCommands);

    // Pretty-printed, member names in sorted order, absent values left out rather than written as null.
    Encoded json() const;

    std::int64_t schema = 1;
    std::string generator;
    std::chrono::system_clock::time_point scannedAt;
    std::vector<Process> processes;
    std::vector<Hidden> hidden;  // written only when there is one
};

// The moment in UTC with whole seconds, as RFC 3339 writes it: 2026-12-18T09:47:52Z.
std::string rfc3339Seconds(std::chrono::system_clock::time_point moment);

}  // namespace tovra
