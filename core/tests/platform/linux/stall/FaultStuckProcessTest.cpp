// A listener whose /proc reads block, made for real: a FUSE mount that never answers a read, and a process
// holding its own address-space lock on a fault into it. A scan beside it costs that one process its command
// line and working directory, nothing else, and never more than one thread however often it rescans.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "FaultSupport.h"
#include "TestSupport.h"
#include "platform/linux/ProcFiles.h"
#include "tovra/LiveScanner.h"
#include "tovra/PortScanner.h"

namespace tovra::test {
namespace {

std::string helperBesideTests(const char* name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const auto helper = self.parent_path() / name;
    return ::access(helper.c_str(), X_OK) == 0 ? helper.string() : std::string();
}

// Why a stuck process cannot be made here, or "" when it can.
std::string whyNoStall() {
    if (::geteuid() != 0) return "mounting a FUSE filesystem without libfuse needs root";
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fuse);
    if (helperBesideTests("stuck_listener").empty()) return "no stuck_listener beside the tests";
    return {};
}

// The stuck listener, its filesystem's server, and a reader proving the stall: its read of the listener's
// command line returns only once the server is gone.
class StuckListener {
  public:
    // `later`: the listener listens at once and stalls only on stall().
    explicit StuckListener(bool later = false) : mount_("tovra-stuck"), later_(later) {
        std::vector<std::string> argv{helperBesideTests("stuck_listener"), mount_.str()};
        if (later) argv.push_back("--on-signal");
        child_ = std::make_unique<Child>(argv);
        if (later) {
            const auto line = child_->waitForLine("listening", 20);
            std::istringstream fields(line.substr(std::min<std::size_t>(line.size(), 9)));
            fields >> port_ >> server_;
            if (port_ <= 0 || server_ <= 0) problem_ = "stuck_listener did not listen: " + line;
            return;
        }
        stall();
    }

    void stall() {
        if (later_) ::kill(child_->pid(), SIGUSR1);
        const auto line = child_->waitForLine("ready", 20);
        if (line.empty()) {
            problem_ = "stuck_listener did not get ready";
            return;
        }
        std::istringstream fields(line.substr(5));
        fields >> port_ >> server_;
        if (port_ <= 0 || server_ <= 0) {
            problem_ = "stuck_listener said: " + line;
            return;
        }
        const auto path = "/proc/" + std::to_string(child_->pid()) + "/cmdline";
        proof_ = std::async(std::launch::async, [path] { return readFile(path); });
        if (proof_.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready) {
            problem_ = "the kernel does not hold a read of the listener's command line";
        }
    }

    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;
    ~StuckListener() {
        release();
        if (proof_.valid()) proof_.wait();
        child_.reset();
        ::umount2(mount_.str().c_str(), MNT_DETACH);
    }

    // Ends the filesystem's server: the kernel fails the pending read and lets every waiter go.
    void release() {
        if (server_ > 0) ::kill(server_, SIGKILL);
        server_ = 0;
    }

    const std::string& problem() const { return problem_; }
    pid_t pid() const { return child_->pid(); }
    std::int64_t port() const { return port_; }

  private:
    TempDir mount_;
    bool later_ = false;
    std::unique_ptr<Child> child_;
    std::int64_t port_ = 0;
    pid_t server_ = 0;
    std::future<std::string> proof_;
    std::string problem_;
};

#define SKIP_WITHOUT_STALL()                   \
    do {                                       \
        const auto why = whyNoStall();         \
        if (!why.empty()) GTEST_SKIP() << why; \
    } while (false)

const ServiceProcess* recordOf(const std::vector<ServiceProcess>& services, pid_t pid) {
    for (const auto& service : services) {
        if (service.pid == pid) return &service;
    }
    return nullptr;
}

// The tool returns in its normal time plus one short wait, not at a walk's limit; the stuck listener is listed
// with its port, without a command line; every other record is whole.
TEST(FaultStuckProcess, ToolListsTheStuckListenerAndCompletesTheOthers) {
    SKIP_WITHOUT_STALL();
    const auto tool = builtTool();
    if (tool.empty()) GTEST_SKIP() << "no tovra-port in this build tree";
    TempDir work("tovra-stuck-work");
    Listener other({"127.0.0.1"}, work.str());
    StuckListener stuck;
    ASSERT_EQ(stuck.problem(), "");

    // The tool leaves its held read behind when it exits; a leak check could not stop that thread to look at
    // it (the kernel holds it), so a sanitizer build would wait at exit for as long as the stall lasts.
    const auto run = runProgram(tool, {"--json", "--commands"}, {"ASAN_OPTIONS=detect_leaks=0"}, 30);
    ASSERT_EQ(run.status, 0) << run.err;
    // A walk's limit is 6 s; one short wait on a loaded machine stays well inside it.
    EXPECT_LT(run.seconds, 4.5);
    expectValidReport(run.out);
    const auto stuckRecord = reportedProcess(run.out, stuck.pid());
    ASSERT_TRUE(stuckRecord.is_object()) << "the stuck listener has no record";
    EXPECT_EQ(stuckRecord["ports"][0]["port"].get<std::int64_t>(), stuck.port());
    EXPECT_EQ(stuckRecord.value("name", ""), "stuck_listener");
    EXPECT_FALSE(stuckRecord.contains("command"));
    const auto otherRecord = reportedProcess(run.out, other.child->pid());
    ASSERT_TRUE(otherRecord.is_object());
    EXPECT_NE(otherRecord.value("command", "").find("python"), std::string::npos);
    EXPECT_EQ(otherRecord.value("cwd", ""), work.str());
    EXPECT_EQ(stuckRecord.value("cwd", ""), std::filesystem::current_path().string());
}

// Rescan after rescan, the held read stays one thread: the process is not read again while it is held, and
// its record stays with what can be read. When the kernel lets go, the thread ends and the next scan reads the
// process whole.
TEST(FaultStuckProcess, RescansHoldOneThreadUntilTheKernelLetsGo) {
    SKIP_WITHOUT_STALL();
    TempDir work("tovra-stuck-work");
    Listener other({"127.0.0.1"}, work.str());
    StuckListener stuck;
    ASSERT_EQ(stuck.problem(), "");

    // The tool's full scans, then the window's rescans, which read the stuck process's descriptors and its
    // command line again on every rescan as a full scan does.
    LiveScanner live;
    for (int rescan = 0; rescan < 40; ++rescan) {
        SCOPED_TRACE((rescan < 20 ? "full scan " : "window's rescan ") + std::to_string(rescan));
        const auto services = rescan < 20 ? PortScanner::scan({}) : live.scan({});
        expectSoundRecords(services);
        const auto* stuckRecord = recordOf(services, stuck.pid());
        ASSERT_NE(stuckRecord, nullptr);
        EXPECT_EQ(stuckRecord->sockets.front().port, stuck.port());
        EXPECT_EQ(stuckRecord->commandLine, "");
        EXPECT_TRUE(stuckRecord->identity.has_value());
        EXPECT_TRUE(stuckRecord->uptimeSeconds.has_value());
        EXPECT_EQ(stuckRecord->user, "root");
        const auto* otherRecord = recordOf(services, other.child->pid());
        ASSERT_NE(otherRecord, nullptr);
        EXPECT_NE(otherRecord->commandLine.find("python"), std::string::npos);
        EXPECT_EQ(otherRecord->workingDirectory, work.str());
        // One read of it is held, on one thread; another stuck process on the machine may hold its own.
        EXPECT_EQ(ProcFiles::Readers::held(stuck.pid()), 1u);
        EXPECT_TRUE(ProcFiles::Readers::isHeld(stuck.pid(), ProcFiles::Read::commandLine));
        EXPECT_LE(ProcFiles::Readers::threads(), ProcFiles::workerCount() + ProcFiles::heldLimit);
    }
    // The walks' own threads end with them; the held reads are all that stay.
    const auto settled = [] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ProcFiles::Readers::threads() != ProcFiles::Readers::held() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ProcFiles::Readers::threads() == ProcFiles::Readers::held();
    };
    EXPECT_TRUE(settled());

    stuck.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcFiles::Readers::held(stuck.pid()) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ProcFiles::Readers::held(stuck.pid()), 0u);
    EXPECT_TRUE(settled());
    const auto services = PortScanner::scan({});
    const auto* stuckRecord = recordOf(services, stuck.pid());
    ASSERT_NE(stuckRecord, nullptr);
    EXPECT_NE(stuckRecord->commandLine.find("stuck_listener"), std::string::npos);
}

// The window's scans: a process that stalls after a scan read it keeps the facts that scan read, rescan after
// rescan, while the same process holds the stall; a single scan beside it lacks them.
TEST(FaultStuckProcess, LiveScansKeepWhatTheLastScanReadOfAStalledProcess) {
    SKIP_WITHOUT_STALL();
    StuckListener stuck(true);
    ASSERT_EQ(stuck.problem(), "");
    LiveScanner live;
    const auto before = live.scan({});
    const auto* first = recordOf(before, stuck.pid());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->commandLine.find("stuck_listener"), std::string::npos);
    ASSERT_TRUE(first->workingDirectory.has_value());

    stuck.stall();
    ASSERT_EQ(stuck.problem(), "");
    for (int rescan = 0; rescan < 3; ++rescan) {
        SCOPED_TRACE("rescan " + std::to_string(rescan));
        const auto services = live.scan({});
        expectSoundRecords(services);
        const auto* kept = recordOf(services, stuck.pid());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->commandLine, first->commandLine);
        EXPECT_EQ(kept->workingDirectory, first->workingDirectory);
        EXPECT_EQ(kept->identity, first->identity);
        EXPECT_EQ(kept->sockets, first->sockets);
    }
    const auto single = PortScanner::scan({});
    const auto* alone = recordOf(single, stuck.pid());
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->commandLine, "");
}

}  // namespace
}  // namespace tovra::test
