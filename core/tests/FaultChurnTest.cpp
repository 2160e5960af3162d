// A machine where processes come and go while they are scanned: their /proc entries vanish between the reads
// of one scan, their sockets close between the listing and the later steps. Every scan must still find the
// listener that stays, give sound records, end in bounded time, and the tool must still print a valid report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <random>
#include <thread>

#include "FaultSupport.h"
#include "TestSupport.h"
#include "tovra/PortScanner.h"

using namespace tovra;
using test::Clock;
using test::secondsSince;

namespace {

// Keeps `concurrent` short-lived children running: half of them listen on a loopback port for a moment, the
// rest end at once. Only its own children are reaped, by pid, so the scan's own children are left alone.
class Churn {
  public:
    explicit Churn(std::size_t concurrent) : concurrent_(concurrent), thread_([this] { loop(); }) {}
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    std::size_t started() const { return started_; }

  private:
    void loop() {
        std::mt19937 random(7);
        std::vector<pid_t> alive;
        while (!stop_) {
            for (auto it = alive.begin(); it != alive.end();) {
                int status = 0;
                it = ::waitpid(*it, &status, WNOHANG) == *it ? alive.erase(it) : it + 1;
            }
            while (alive.size() < concurrent_) {
                const bool listens = random() % 2 == 0;
                const timespec pause{0, static_cast<long>(random() % 40) * 1000000L};
                const pid_t child = ::fork();
                if (child == 0) runChild(listens, pause);
                if (child < 0) break;
                alive.push_back(child);
                ++started_;
            }
            const timespec tick{0, 2000000L};
            ::nanosleep(&tick, nullptr);
        }
        for (pid_t child : alive) {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }

    // Only async-signal-safe calls: this runs in a fork of a process with threads.
    [[noreturn]] static void runChild(bool listens, timespec pause) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (listens) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(fd, 4);
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }

    std::size_t concurrent_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> started_{0};
    std::thread thread_;
};

const ServiceProcess* find(const std::vector<ServiceProcess>& services, pid_t pid) {
    for (const auto& s : services) {
        if (s.pid == pid) return &s;
    }
    return nullptr;
}

}  // namespace

class FaultChurn : public ::testing::TestWithParam<const char*> {
  protected:
    ScanSources sources() const {
        return std::string(GetParam()) == "tools" ? test::roomyToolSources() : platformSources();
    }
};

TEST_P(FaultChurn, ScansWhileProcessesComeAndGo) {
    test::Listener stable({"127.0.0.1"});
    Churn churn(32);
    std::size_t churnedSeen = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto start = Clock::now();
        const auto services = PortScanner::scan({}, sources());
        // Three tools at most, each within its limit; the native source starts none and ends at the same limit.
        EXPECT_LT(secondsSince(start), 3 * (test::roomyToolSeconds + Shell::killGraceSeconds));
        test::expectSoundRecords(services);
        const auto* own = find(services, stable.child->pid());
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(own->sockets.size(), 1u);
        EXPECT_EQ(own->sockets[0].port, stable.port);
        EXPECT_TRUE(own->identity);
        EXPECT_NE(own->commandLine.find("python"), std::string::npos);
        churnedSeen += services.size() - 1;
    }
    EXPECT_GT(churn.started(), 5u);
    // Not an assertion about timing: only that the churn was there to be seen.
    RecordProperty("churnedListenersSeen", std::to_string(churnedSeen));
}

INSTANTIATE_TEST_SUITE_P(Sources, FaultChurn, ::testing::Values("platform", "tools"));

TEST(FaultChurnTool, TheToolReportsWhileProcessesComeAndGo) {
    const auto tool = test::builtTool();
    if (tool.empty()) GTEST_SKIP() << "no tovra-port in this build tree";
    test::Listener stable({"127.0.0.1"});
    Churn churn(32);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto run = test::runProgram(tool, {"--json", "--commands"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        test::expectValidReport(run.out);
        const auto own = test::reportedProcess(run.out, stable.child->pid());
        ASSERT_TRUE(own.is_object());
        EXPECT_EQ(own["ports"][0]["port"], stable.port);
    }
}
