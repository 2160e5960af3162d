// The value records a scan produces and every other part of the product reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovra {

struct HTTPProbe {
    std::int64_t statusCode = 0;
    std::optional<std::string> title;
    std::optional<std::string> server;

    bool operator==(const HTTPProbe&) const = default;
};

struct ListeningSocket {
    std::int64_t port = 0;
    std::set<std::string> addresses;
    std::optional<HTTPProbe> probe;

    bool operator==(const ListeningSocket&) const = default;
};

// Pins a process id to one particular process: the same pid with another start is another process.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::int64_t startSeconds = 0;
    std::int64_t startMicroseconds = 0;
    std::string executableName;

    bool operator==(const ProcessIdentity&) const = default;
};

struct Provenance {
    std::string agent;
    std::string sessionID;
    std::optional<std::string> project;
    bool sessionEnded = false;

    bool operator==(const Provenance&) const = default;
};

// One row of the machine's process table.
struct ProcessEntry {
    std::int32_t pid = 0;
    std::int32_t parentPID = 0;
    std::int32_t groupID = 0;
    std::uint32_t userID = 0;
    std::optional<std::int64_t> uptimeSeconds;
    std::string commandLine;

    bool operator==(const ProcessEntry&) const = default;
};

using ProcessTable = std::unordered_map<std::int32_t, ProcessEntry>;

// The runner that leads a listening process's group and would start it again.
struct SupervisedGroup {
    struct Member {
        ProcessEntry process;
        std::int64_t depth = 0;

        bool operator==(const Member&) const = default;
    };

    ProcessEntry leader;
    std::vector<Member> members;
    std::optional<ProcessIdentity> leaderIdentity;

    bool operator==(const SupervisedGroup&) const = default;
};

// The container an engine's port proxy forwards to, as the engine describes it. Every text is cleaned.
struct Container {
    std::string id;
    std::string name;
    std::string image;
    std::optional<std::string> composeProject;
    std::optional<std::string> composeWorkingDirectory;
    // The engine's word ("always", "unless-stopped", "on-failure"); empty when the container has none.
    std::string restartPolicy;
    std::optional<std::int64_t> stopTimeoutSeconds;
    // The Unix socket of the engine that runs it: stop and kill go back there.
    std::string engineSocket;

    bool operator==(const Container&) const = default;
};

// The service manager's unit a process runs in, as its control group names it.
struct ServiceUnit {
    enum class Manager { system, user };

    std::string name;  // "postgresql.service"
    Manager manager = Manager::system;
    // Whether the manager starts the unit again when its process ends; known only once the manager was asked.
    std::optional<bool> restarts;

    bool operator==(const ServiceUnit&) const = default;
};

struct ServiceProcess {
    std::int32_t pid = 0;
    std::string processName;
    std::string user;
    std::string commandLine;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> projectRoot;
    std::optional<std::int64_t> uptimeSeconds;
    std::vector<ListeningSocket> sockets;
    std::optional<ProcessIdentity> identity;
    std::optional<SupervisedGroup> supervisor;
    std::vector<std::int32_t> ancestorPIDs;
    std::optional<Provenance> provenance;
    // Only on an engine's port proxy: the container behind it, or why the engine could not say.
    std::optional<Container> container;
    std::optional<std::string> containerUnknownReason;
    std::optional<ServiceUnit> unit;

    bool operator==(const ServiceProcess&) const = default;
};

// A listening socket that no process we may look at holds: another user's, known only by its owner's user id.
struct HiddenListener {
    std::int64_t port = 0;
    std::set<std::string> addresses;
    std::uint32_t userID = 0;
    std::string user;  // login; empty when the password database has no entry
    std::optional<HTTPProbe> probe;

    bool operator==(const HiddenListener&) const = default;
};

}  // namespace tovra

// Member-wise hashes, in declaration order, so records can key sets and maps.
namespace tovra::detail {
inline void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
template <typename T>
void hashInto(std::size_t& seed, const T& value);
}  // namespace tovra::detail

template <>
struct std::hash<tovra::HTTPProbe> {
    std::size_t operator()(const tovra::HTTPProbe& p) const noexcept;
};
template <>
struct std::hash<tovra::ListeningSocket> {
    std::size_t operator()(const tovra::ListeningSocket& s) const noexcept;
};
template <>
struct std::hash<tovra::ProcessIdentity> {
    std::size_t operator()(const tovra::ProcessIdentity& i) const noexcept;
};
template <>
struct std::hash<tovra::Provenance> {
    std::size_t operator()(const tovra::Provenance& p) const noexcept;
};
template <>
struct std::hash<tovra::ProcessEntry> {
    std::size_t operator()(const tovra::ProcessEntry& e) const noexcept;
};
template <>
struct std::hash<tovra::SupervisedGroup::Member> {
    std::size_t operator()(const tovra::SupervisedGroup::Member& m) const noexcept;
};
template <>
struct std::hash<tovra::SupervisedGroup> {
    std::size_t operator()(const tovra::SupervisedGroup& g) const noexcept;
};
template <>
struct std::hash<tovra::Container> {
    std::size_t operator()(const tovra::Container& c) const noexcept;
};
template <>
struct std::hash<tovra::ServiceUnit> {
    std::size_t operator()(const tovra::ServiceUnit& u) const noexcept;
};
template <>
struct std::hash<tovra::HiddenListener> {
    std::size_t operator()(const tovra::HiddenListener& h) const noexcept;
};
template <>
struct std::hash<tovra::ServiceProcess> {
    std::size_t operator()(const tovra::ServiceProcess& s) const noexcept;
};
