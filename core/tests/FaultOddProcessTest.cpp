// A real process that says odd things about itself: a short name with a line feed, an escape sequence and
// bytes that are not UTF-8, arguments that are not UTF-8, and a working directory whose name is not UTF-8
// either. Whatever the kernel and the tools make of that, the scan's texts stay valid UTF-8 on one line each,
// the process keeps its own record, and the tool still writes a valid report.
#include <gtest/gtest.h>
#include <unistd.h>

#include "FaultSupport.h"
#include "TestSupport.h"
#include "tovra/PortScanner.h"

using namespace tovra;

namespace {

// Renames itself through prctl, then listens and tells its port.
const char* oddListener = R"PY(
import ctypes, socket, sys, time
ctypes.CDLL(None).prctl(15, b"ev\xffl\n\x1b[31mx", 0, 0, 0)
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print("LISTENING %d" % s.getsockname()[1], flush=True)
while True:
    time.sleep(3600)
)PY";

const ServiceProcess* find(const std::vector<ServiceProcess>& services, pid_t pid) {
    for (const auto& s : services) {
        if (s.pid == pid) return &s;
    }
    return nullptr;
}

bool hasControl(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

struct OddProcess {
    test::TempDir dir{"tovra-odd"};
    std::string cwd = dir.str() + "/caf\xe9 \xff\xfe\nline";
    std::unique_ptr<test::Child> child;
    std::int64_t port = 0;

    OddProcess() {
        std::filesystem::create_directories(cwd);
        child = std::make_unique<test::Child>(
            std::vector<std::string>{test::python3(), "-c", oddListener, "--name=\xff\xfe", "tab\there", "\x1b[2J"},
            cwd);
        const auto line = child->waitForLine("LISTENING ");
        if (line.empty()) throw std::runtime_error("the odd listener did not start");
        port = std::stoll(line.substr(10));
    }
};

}  // namespace

class FaultOddProcess : public ::testing::TestWithParam<const char*> {
  protected:
    ScanSources sources() const {
        return std::string(GetParam()) == "tools" ? test::roomyToolSources() : platformSources();
    }
};

TEST_P(FaultOddProcess, ItsTextsStayValidAndOnOneLine) {
    OddProcess odd;
    const auto services = PortScanner::scan({}, sources());
    test::expectSoundRecords(services);
    const auto* own = find(services, odd.child->pid());
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->sockets.size(), 1u);
    EXPECT_EQ(own->sockets[0].port, odd.port);
    EXPECT_TRUE(own->identity);
    for (const auto* text : {&own->processName, &own->commandLine}) {
        EXPECT_TRUE(test::isValidUTF8(*text)) << *text;
        EXPECT_FALSE(hasControl(*text)) << *text;
    }
    EXPECT_NE(own->processName.find("ev"), std::string::npos) << own->processName;
    EXPECT_NE(own->commandLine.find("python"), std::string::npos) << own->commandLine;
    ASSERT_TRUE(own->workingDirectory);
    EXPECT_TRUE(test::isValidUTF8(*own->workingDirectory)) << *own->workingDirectory;
    EXPECT_FALSE(hasControl(*own->workingDirectory)) << *own->workingDirectory;
    EXPECT_EQ(own->workingDirectory->rfind(odd.dir.str(), 0), 0u) << *own->workingDirectory;
}

INSTANTIATE_TEST_SUITE_P(Sources, FaultOddProcess, ::testing::Values("platform", "tools"));

TEST(FaultOddProcessTool, TheToolWritesAValidReport) {
    const auto tool = test::builtTool();
    if (tool.empty()) GTEST_SKIP() << "no tovra-port in this build tree";
    OddProcess odd;
    const auto run = test::runProgram(tool, {"--json", "--commands"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    test::expectValidReport(run.out);
    const auto own = test::reportedProcess(run.out, odd.child->pid());
    ASSERT_TRUE(own.is_object());
    EXPECT_EQ(own["ports"][0]["port"], odd.port);
    ASSERT_TRUE(own.contains("command"));
    ASSERT_TRUE(own.contains("cwd"));
}
