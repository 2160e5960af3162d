// Process control on real child processes: what is signalled, and what is refused before any signal.
#include "tovra/ProcessControl.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PidSteering.h"
#include "TestSupport.h"
#include "tovra/FileDescriptor.h"
#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"

extern char** environ;

namespace tovra {
namespace {

using Outcome = ProcessControl::Outcome;
using namespace std::chrono_literals;

// A child process, killed and reaped when the test is done with it; it can tell how it ended.
class Spawned {
  public:
    Spawned(std::vector<std::string> argv, bool ownGroup) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) == 0) pid_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipeFds[1]);
        output_ = FileDescriptor(pipeFds[0]);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // One line of the child's output, within a few seconds.
    std::string readLine() {
        std::string line;
        char c;
        while (true) {
            pollfd entry{output_.get(), POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) return line;
            if (::read(output_.get(), &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }

    // The signal that ended the child, 0 if it exited normally, -1 if it is still running after `wait`.
    int endingSignal(std::chrono::milliseconds wait = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    bool isRunning() { return endingSignal(0ms) == -1; }
    int exitCode() const { return exitCode_; }

  private:
    pid_t pid_ = -1;
    FileDescriptor output_;
    bool reaped_ = false;
    int exitCode_ = -1;
};

// The identity once the child runs the named program (right after spawning it may not have exec'd yet).
std::optional<ProcessIdentity> identityOf(pid_t pid, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto live = ProcessServices::readProcess(pid); live && live->identity.executableName == name)
            return live->identity;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// For processes reparented to this test (it is their subreaper): how they ended.
int reapedSignal(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// The outcome of closing `identity` from a forked child that first drops to the user "nobody".
std::optional<Outcome> terminateAsNobody(const ProcessIdentity& identity) {
    const pid_t asking = ::fork();
    if (asking < 0) return std::nullopt;
    if (asking == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(100);
        ::_exit(static_cast<int>(ProcessControl::terminate(identity, false)));
    }
    int status = 0;
    ::waitpid(asking, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return std::nullopt;
    return static_cast<Outcome>(WEXITSTATUS(status));
}

class ProcessControlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Orphans of the test's runner groups come back to it, so it can see how they ended.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
};

TEST_F(ProcessControlTest, DeliversTheRequestedSignal) {
    for (const auto& [force, signal] : {std::pair{false, SIGTERM}, std::pair{true, SIGKILL}}) {
        Spawned child({"/bin/sleep", "300"}, false);
        const auto identity = identityOf(child.pid(), "sleep");
        ASSERT_TRUE(identity);
        EXPECT_EQ(ProcessControl::terminate(identity, force), Outcome::delivered);
        EXPECT_EQ(child.endingSignal(), signal) << "force " << force;
    }
}

TEST_F(ProcessControlTest, ProcessThatExitedIsNotSignalled) {
    std::optional<ProcessIdentity> identity;
    {
        Spawned child({"/bin/sleep", "300"}, false);
        identity = identityOf(child.pid(), "sleep");
    }
    ASSERT_TRUE(identity);
    EXPECT_EQ(ProcessControl::terminate(identity, false), Outcome::processChanged);
    EXPECT_EQ(ProcessControl::terminate(std::nullopt, true), Outcome::processChanged);
}

TEST_F(ProcessControlTest, ChangedIdentityIsNotSignalled) {
    struct Case {
        const char* name;
        void (*change)(ProcessIdentity&);
    };
    const Case cases[] = {
        {"start microseconds differ by 1",
         [](ProcessIdentity& i) { i.startMicroseconds = (i.startMicroseconds + 1) % 1000000; }},
        {"started a second later", [](ProcessIdentity& i) { i.startSeconds += 1; }},
        {"another executable", [](ProcessIdentity& i) { i.executableName = "sleeq"; }},
        {"id of nothing", [](ProcessIdentity& i) { i.pid = 0; }},
    };
    Spawned child({"/bin/sleep", "300"}, false);
    const auto scanned = identityOf(child.pid(), "sleep");
    ASSERT_TRUE(scanned);
    for (const auto& c : cases) {
        auto identity = scanned;
        c.change(*identity);
        EXPECT_EQ(ProcessControl::terminate(identity, true), Outcome::processChanged) << c.name;
        EXPECT_TRUE(child.isRunning()) << c.name;
    }
}

TEST_F(ProcessControlTest, RefusedByTheKernel) {
    Spawned child({"/bin/sleep", "300"}, false);
    const auto identity = identityOf(child.pid(), "sleep");
    ASSERT_TRUE(identity);
    if (::getuid() != 0) {
        // Not root: init belongs to someone else, and the kernel refuses to signal it.
        const auto init = ProcessServices::readProcess(1);
        if (!init) GTEST_SKIP() << "pid 1 is not readable here";
        EXPECT_EQ(ProcessControl::terminate(init->identity, false), Outcome::refused);
        return;
    }
    // Root: ask from an unprivileged user for this root-owned child.
    EXPECT_EQ(terminateAsNobody(*identity), Outcome::refused);
    EXPECT_TRUE(child.isRunning());
}

TEST_F(ProcessControlTest, GroupCloseReachesTheWholeSupervisedGroup) {
    // A runner leading its own process group, with two workers.
    Spawned runner({"/bin/sh", "-c", "sleep 300 & echo $!; sleep 300 & echo $!; wait"}, true);
    const pid_t first = std::stoi(runner.readLine());
    const pid_t second = std::stoi(runner.readLine());
    const auto leader = identityOf(runner.pid(), "sh");
    const auto member = identityOf(first, "sleep");
    ASSERT_TRUE(leader && member);
    ASSERT_EQ(ProcessServices::readProcess(first)->groupID, runner.pid());

    EXPECT_EQ(ProcessControl::terminateGroup(leader, member), Outcome::delivered);
    EXPECT_EQ(runner.endingSignal(), SIGTERM);
    EXPECT_EQ(reapedSignal(first), SIGTERM);
    EXPECT_EQ(reapedSignal(second), SIGTERM);
}

TEST_F(ProcessControlTest, GroupCloseRefusesAChangedGroup) {
    // The chosen worker has moved to a group of its own since the scan.
    Spawned runner({"/bin/sh", "-c",
                    "python3 -c 'import os,time; os.setpgid(0,0); print(\"moved\", os.getpid(), flush=True); "
                    "time.sleep(300)' & sleep 300 & echo stayed $!; wait"},
                   true);
    pid_t moved = 0;
    pid_t stayed = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string line = runner.readLine();
        if (line.starts_with("moved ")) moved = std::stoi(line.substr(6));
        if (line.starts_with("stayed ")) stayed = std::stoi(line.substr(7));
    }
    ASSERT_TRUE(moved > 0 && stayed > 0);
    const auto leader = identityOf(runner.pid(), "sh");
    const auto movedIdentity = identityOf(moved, "python3");
    const auto stayedIdentity = identityOf(stayed, "sleep");
    ASSERT_TRUE(leader && movedIdentity && stayedIdentity);
    ASSERT_EQ(ProcessServices::readProcess(moved)->groupID, moved);

    EXPECT_EQ(ProcessControl::terminateGroup(leader, movedIdentity), Outcome::processChanged);
    // A leader that does not lead its own group: the worker that stayed is no leader.
    EXPECT_EQ(ProcessControl::terminateGroup(stayedIdentity, stayedIdentity), Outcome::processChanged);
    // Either identity missing or stale.
    EXPECT_EQ(ProcessControl::terminateGroup(std::nullopt, stayedIdentity), Outcome::processChanged);
    EXPECT_EQ(ProcessControl::terminateGroup(leader, std::nullopt), Outcome::processChanged);
    auto staleLeader = leader;
    staleLeader->startMicroseconds = (staleLeader->startMicroseconds + 1) % 1000000;
    EXPECT_EQ(ProcessControl::terminateGroup(staleLeader, stayedIdentity), Outcome::processChanged);
    EXPECT_TRUE(runner.isRunning());
    EXPECT_TRUE(ProcessServices::readProcess(stayed).has_value());
    EXPECT_TRUE(ProcessServices::readProcess(moved).has_value());
    // The runner's shell reaps them.
    ::kill(moved, SIGKILL);
    ::kill(stayed, SIGKILL);
}

TEST_F(ProcessControlTest, APidReusedWithinTheSameClockTickIsNotSignalledThroughTheScansHandle) {
    if (!test::canSteerPids()) GTEST_SKIP() << "steering pids needs root and a writable ns_last_pid";
    // The scanned process and the one that takes its pid start within one clock tick, so their identities are
    // equal and only the handle the scan opened can tell them apart. A tick boundary between the two starts,
    // or another process taking the pid, spoils an attempt.
    for (int attempt = 0; attempt < 300; ++attempt) {
        const pid_t scanned = ::fork();
        if (scanned == 0) {
            for (;;) ::pause();
        }
        ASSERT_GT(scanned, 0);
        std::vector<ServiceProcess> services{ServiceProcess{.pid = scanned}};
        ProcessHandles::HeldProcesses held;
        PortScanner::applyIdentities(services, ProcessServices::now(), &held);
        ::kill(scanned, SIGKILL);
        ::waitpid(scanned, nullptr, 0);
        const pid_t impostor = test::forkWithPid(scanned);
        if (impostor < 0) continue;
        const auto live = ProcessServices::readProcess(impostor);
        const bool sameIdentity = services[0].identity && live && live->identity == *services[0].identity;
        if (sameIdentity) {
            ASSERT_NE(held.find(*services[0].identity), nullptr);
            EXPECT_EQ(ProcessControl::terminate(services[0].identity, false, held), Outcome::processChanged);
            EXPECT_EQ(ProcessControl::terminateGroup(services[0].identity, services[0].identity, held),
                      Outcome::processChanged);
            EXPECT_EQ(::waitpid(impostor, nullptr, WNOHANG), 0) << "the impostor was signalled";
        }
        ::kill(impostor, SIGKILL);
        ::waitpid(impostor, nullptr, 0);
        if (sameIdentity) return;
    }
    GTEST_SKIP() << "no pid could be reused within one clock tick in 300 attempts (a busy machine)";
}

TEST_F(ProcessControlTest, TheScanHoldsAHandleOnlyForWhatItListedAndCarriesOverTheOlderOne) {
    Spawned child({"/bin/sleep", "300"}, false);
    ASSERT_TRUE(identityOf(child.pid(), "sleep"));
    std::vector<ServiceProcess> services{ServiceProcess{.pid = child.pid()}, ServiceProcess{.pid = 0}};
    ProcessHandles::HeldProcesses earlier;
    PortScanner::applyIdentities(services, ProcessServices::now(), &earlier);
    ASSERT_TRUE(services[0].identity);
    EXPECT_EQ(earlier.size(), 1U);
    const ProcessHandles::Handle* first = earlier.find(*services[0].identity);
    ASSERT_NE(first, nullptr);

    ProcessHandles::HeldProcesses later;
    PortScanner::applyIdentities(services, ProcessServices::now(), &later);
    later.carryOver(std::move(earlier));
    EXPECT_EQ(earlier.size(), 0U);
    EXPECT_EQ(later.size(), 1U);
    EXPECT_EQ(ProcessControl::terminate(services[0].identity, true, later), Outcome::delivered);
    EXPECT_EQ(child.endingSignal(), SIGKILL);
}

}  // namespace
}  // namespace tovra
