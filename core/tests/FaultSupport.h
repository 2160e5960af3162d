// Shared by the fault tests: the shape every scan result keeps whatever went wrong, and runs of the built tool.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/utf8.h>

#include "TestSupport.h"
#include "tovra/ProcessTree.h"
#include "tovra/Records.h"
#include "tovra/ScanSources.h"
#include "tovra/Shell.h"

extern char** environ;

namespace tovra::test {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool isValidUTF8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// What every scan result keeps whatever went wrong: one record per pid, sockets by unique ascending port with
// at least one address, records by lowest port then pid, ancestors never 0 or 1, at most 64 and without
// repeats, texts that are valid UTF-8, and facts that are present are not empty.
inline void expectSoundRecords(const std::vector<ServiceProcess>& services) {
    std::set<std::int32_t> pids;
    for (std::size_t i = 0; i < services.size(); ++i) {
        const auto& s = services[i];
        SCOPED_TRACE("pid " + std::to_string(s.pid));
        EXPECT_TRUE(pids.insert(s.pid).second);
        ASSERT_FALSE(s.sockets.empty());
        for (std::size_t j = 0; j < s.sockets.size(); ++j) {
            EXPECT_FALSE(s.sockets[j].addresses.empty());
            if (j > 0) {
                EXPECT_LT(s.sockets[j - 1].port, s.sockets[j].port);
            }
        }
        if (i > 0) {
            const auto& before = services[i - 1];
            EXPECT_TRUE(before.sockets.front().port < s.sockets.front().port ||
                        (before.sockets.front().port == s.sockets.front().port && before.pid < s.pid));
        }
        EXPECT_LE(s.ancestorPIDs.size(), ProcessTree::maxAncestors);
        std::unordered_set<std::int32_t> seen;
        for (auto ancestor : s.ancestorPIDs) {
            EXPECT_GT(ancestor, 1);
            EXPECT_TRUE(seen.insert(ancestor).second);
        }
        EXPECT_TRUE(isValidUTF8(s.processName));
        EXPECT_TRUE(isValidUTF8(s.user));
        EXPECT_TRUE(isValidUTF8(s.commandLine));
        if (s.workingDirectory) {
            EXPECT_FALSE(s.workingDirectory->empty());
            EXPECT_TRUE(isValidUTF8(*s.workingDirectory));
        }
        if (s.projectRoot) {
            EXPECT_FALSE(s.projectRoot->empty());
        }
        if (s.identity) {
            EXPECT_EQ(s.identity->pid, s.pid);
        }
    }
}

// The tovra-port of this build tree (<build>/cli/tovra-port beside <build>/core/tests), or "" without one.
inline std::string builtTool() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const auto tool = self.parent_path().parent_path().parent_path() / "cli" / "tovra-port";
    return ::access(tool.c_str(), X_OK) == 0 ? tool.string() : std::string();
}

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the tool did not exit by itself
    std::string out;
    std::string err;
    double seconds = 0;
};

// Runs `program` with `arguments`, the environment changed by `environment` ("NAME=value" sets, "NAME" alone
// removes), and kills it after `limitSeconds`.
inline ToolRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {}, double limitSeconds = 60) {
    ToolRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : environment) replaced |= change.substr(0, change.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& change : environment) {
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const double left = limitSeconds - secondsSince(start);
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left * 1000) + 1) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = secondsSince(start);
    if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// The checks a report passes whatever the machine looked like: schema 1, a generator, a scan time, processes by
// lowest port then pid, each with a pid, a name, a label and a safety, ports ascending and unique, each with
// at least one address, and the optional members present only with a value.
inline void expectValidReport(const std::string& text) {
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    ASSERT_TRUE(nlohmann::json::accept(text)) << text.substr(0, 400);
    const auto report = nlohmann::json::parse(text);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.value("schema", 0), 1);
    ASSERT_TRUE(report.contains("generator") && report["generator"].is_string());
    ASSERT_TRUE(report.contains("scannedAt") && report["scannedAt"].is_string());
    ASSERT_TRUE(report.contains("processes") && report["processes"].is_array());
    std::int64_t lowestBefore = std::numeric_limits<std::int64_t>::min();
    std::int64_t pidBefore = 0;
    for (const auto& process : report["processes"]) {
        ASSERT_TRUE(process.is_object());
        ASSERT_TRUE(process.contains("pid") && process["pid"].is_number_integer());
        const auto pid = process["pid"].get<std::int64_t>();
        SCOPED_TRACE("pid " + std::to_string(pid));
        for (const char* name : {"name", "label", "user", "safety"}) {
            ASSERT_TRUE(process.contains(name) && process[name].is_string()) << name;
        }
        for (const char* name : {"cwd", "project", "command"}) {
            if (process.contains(name)) {
                ASSERT_TRUE(process[name].is_string()) << name;
                EXPECT_FALSE(process[name].get<std::string>().empty()) << name;
            }
        }
        ASSERT_TRUE(process.contains("ports") && process["ports"].is_array() && !process["ports"].empty());
        std::int64_t portBefore = std::numeric_limits<std::int64_t>::min();
        for (const auto& port : process["ports"]) {
            ASSERT_TRUE(port.contains("port") && port["port"].is_number_integer());
            EXPECT_GT(port["port"].get<std::int64_t>(), portBefore);
            portBefore = port["port"].get<std::int64_t>();
            ASSERT_TRUE(port.contains("addresses") && port["addresses"].is_array());
            EXPECT_FALSE(port["addresses"].empty());
        }
        const auto lowest = process["ports"][0]["port"].get<std::int64_t>();
        EXPECT_TRUE(lowest > lowestBefore || (lowest == lowestBefore && pid > pidBefore));
        lowestBefore = lowest;
        pidBefore = pid;
    }
}

// The report's process with `pid`, or null.
inline nlohmann::json reportedProcess(const std::string& text, std::int64_t pid) {
    if (!nlohmann::json::accept(text)) return nullptr;
    const auto report = nlohmann::json::parse(text);
    if (!report.is_object() || !report.contains("processes")) return nullptr;
    for (const auto& process : report["processes"]) {
        if (process.value("pid", std::int64_t{0}) == pid) return process;
    }
    return nullptr;
}

}  // namespace tovra::test
