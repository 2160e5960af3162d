// tovra-close against real listening processes: what it closes, what it refuses, what it says is left.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Close.h"
#include "PidSteering.h"
#include "TestSupport.h"
#include "tovra/FileDescriptor.h"
#include "tovra/PortScanner.h"

namespace tovra {
namespace {

using namespace std::chrono_literals;

const std::string python = "/usr/bin/python3";
const std::string server = std::string(TOVRA_CLI_FIXTURES) + "/server.py";
const std::string runner = std::string(TOVRA_CLI_FIXTURES) + "/respawning-runner.py";

// Whether a TCP port on loopback can be bound right now (SO_REUSEADDR, as the servers bind).
bool canBind(int port) {
    FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Ended: gone, or a zombie its parent has not reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A server from the fixture, with the port it listens on and every pid that holds it.
struct Server {
    // `interpreter` may be a link to python3 under another name: the kernel then names the process after it.
    Server(const std::string& mode, int port, const std::string& interpreter = python) {
        process = std::make_unique<testing::RunningProgram>(
            interpreter, std::vector<std::string>{server, mode, std::to_string(port)},
            std::filesystem::temp_directory_path());
        const auto line = process->readLine();
        if (!line || !line->starts_with("LISTENING ")) return;
        std::istringstream words(line->substr(10));
        words >> this->port;
        for (pid_t pid; words >> pid;) {
            pids.push_back(pid);
            handles.push_back(ProcessHandles::Handle::open(pid));
        }
    }
    // Through handles, so that a pid some other process took meanwhile is never signalled.
    ~Server() {
        for (const auto& handle : handles) handle.signal(SIGKILL);
    }
    std::unique_ptr<testing::RunningProgram> process;
    int port = 0;
    std::vector<pid_t> pids;
    std::vector<ProcessHandles::Handle> handles;
};

testing::Finished close(const std::vector<std::string>& arguments) {
    return testing::runProgram(TOVRA_CLOSE, arguments);
}

nlohmann::json closeJSON(const std::vector<std::string>& arguments, int& status) {
    std::vector<std::string> withJSON = arguments;
    withJSON.push_back("--json");
    const auto run = close(withJSON);
    status = run.status;
    return nlohmann::json::parse(run.standardOutput, nullptr, false);
}

TEST(Close, ClosesAPlainServerAndSaysThePortIsFree) {
    Server plain("plain", 0);
    ASSERT_FALSE(plain.pids.empty()) << "the server did not start";
    const auto run = close({":" + std::to_string(plain.port)});
    EXPECT_EQ(run.status, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(run.standardOutput.substr(0, run.standardOutput.find('\n')),
              "port " + std::to_string(plain.port) + ": freed");
    EXPECT_NE(run.standardOutput.find("sent SIGTERM to PID " + std::to_string(plain.pids[0])), std::string::npos);
    EXPECT_TRUE(run.standardError.empty()) << run.standardError;
    EXPECT_TRUE(endsWithin(plain.pids[0], 5s));

    // Closed already: nothing listens now, which is its own status, and none with --no-fail.
    EXPECT_EQ(close({std::to_string(plain.port)}).status, 2);
    const auto quiet = close({std::to_string(plain.port), "--no-fail", "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.standardOutput.empty() && quiet.standardError.empty());
}

TEST(Close, DryRunTellsTheDialogsFactsAndSendsNothing) {
    Server plain("plain", 0);
    ASSERT_FALSE(plain.pids.empty());
    int status = -1;
    const auto document = closeJSON({std::to_string(plain.port), "--dry-run"}, status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["dryRun"], true);
    const auto& port = document["ports"][0];
    EXPECT_EQ(port["port"], plain.port);
    EXPECT_EQ(port["state"], "wouldClose");
    ASSERT_EQ(port["processes"].size(), 1U);
    const auto& process = port["processes"][0];
    EXPECT_EQ(process["pid"], plain.pids[0]);
    EXPECT_EQ(process["name"], "python3");
    EXPECT_EQ(process["safety"], "unknown");
    EXPECT_EQ(process["safetyText"], "unclassified");
    EXPECT_EQ(process["reason"], "This process is not recognized. Check the command before closing it.");
    EXPECT_EQ(process["outcome"], nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ended(plain.pids[0]));
}

TEST(Close, ASharedSocketIsFreeOnlyWhenEveryHolderHasClosed) {
    Server shared("shared", 0);
    ASSERT_EQ(shared.pids.size(), 2U) << "the server did not fork";
    int status = -1;
    const auto document = closeJSON({std::to_string(shared.port)}, status);
    EXPECT_EQ(status, 0) << document.dump(2);
    EXPECT_EQ(document["ports"][0]["state"], "freed");
    EXPECT_EQ(document["ports"][0]["processes"].size(), 2U);
    EXPECT_TRUE(endsWithin(shared.pids[0], 5s));
    EXPECT_TRUE(endsWithin(shared.pids[1], 5s));
}

TEST(Close, AProcessThatIgnoresSIGTERMIsStillThereUnlessForced) {
    Server stubborn("ignore-term", 0);
    ASSERT_FALSE(stubborn.pids.empty());
    const auto polite = close({std::to_string(stubborn.port), "--timeout", "0.5"});
    EXPECT_EQ(polite.status, 1) << polite.standardOutput;
    EXPECT_NE(polite.standardOutput.find("port " + std::to_string(stubborn.port) + ": still held"), std::string::npos);
    EXPECT_NE(polite.standardOutput.find("still held by Python (PID " + std::to_string(stubborn.pids[0]) +
                                         "): still running"),
              std::string::npos)
        << polite.standardOutput;
    EXPECT_NE(polite.standardOutput.find("--force sends SIGKILL"), std::string::npos);
    EXPECT_FALSE(ended(stubborn.pids[0]));

    const auto forced = close({std::to_string(stubborn.port), "--timeout=0.5", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.standardOutput;
    EXPECT_NE(forced.standardOutput.find("then SIGKILL"), std::string::npos) << forced.standardOutput;
    EXPECT_TRUE(endsWithin(stubborn.pids[0], 5s));
}

TEST(Close, APortMatchesExactlyNeverAsPartOfAnother) {
    // A free pair like 3000 and 30001: the short one's digits start the long one's.
    std::mt19937 random(std::random_device{}());
    int shortPort = 0;
    for (int attempt = 0; attempt < 200 && shortPort == 0; ++attempt) {
        const int candidate = std::uniform_int_distribution<int>(1024, 6553)(random);
        if (canBind(candidate) && canBind(candidate * 10 + 1)) shortPort = candidate;
    }
    ASSERT_NE(shortPort, 0) << "no free pair of ports";
    Server longer("plain", shortPort * 10 + 1);
    Server shorter("plain", shortPort);
    ASSERT_FALSE(longer.pids.empty() || shorter.pids.empty());
    const auto run = close({std::to_string(shortPort)});
    EXPECT_EQ(run.status, 0) << run.standardOutput;
    EXPECT_EQ(run.standardOutput.find(std::to_string(longer.pids[0])), std::string::npos) << run.standardOutput;
    EXPECT_TRUE(endsWithin(shorter.pids[0], 5s));
    EXPECT_FALSE(ended(longer.pids[0]));
}

// A runner (seen as "nodemon") leading its own group, that starts the server again whenever it ends.
struct Runner {
    explicit Runner(int port)
        : process("/usr/bin/setsid",
                  {"/bin/bash", "-c", "exec -a nodemon \"$0\" \"$@\"", python, runner, python, server,
                   std::to_string(port)},
                  std::filesystem::temp_directory_path()) {
        if (const auto line = process.readLine(); line && line->starts_with("SERVER "))
            first = std::stoi(line->substr(7));
    }
    ~Runner() { ::kill(-process.pid(), SIGKILL); }
    testing::RunningProgram process;
    pid_t first = 0;
};

int freePort() {
    FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(Close, ARunnerThatStartsTheServerAgainIsNamedAndItsGroupCanBeClosed) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    Runner watcher(port);
    ASSERT_NE(watcher.first, 0) << "the runner did not start its server";

    const auto alone = close({std::to_string(port), "--timeout", "1"});
    EXPECT_EQ(alone.status, 1) << alone.standardOutput;
    EXPECT_NE(alone.standardOutput.find("which may start it again if only this process closes. --group closes the "
                                        "whole group."),
              std::string::npos)
        << alone.standardOutput;
    EXPECT_NE(alone.standardOutput.find("started again by its runner nodemon"), std::string::npos)
        << alone.standardOutput;
    EXPECT_TRUE(ended(watcher.first));
    ASSERT_TRUE(watcher.process.readLine()) << "the runner did not start the server again";

    const auto group = close({std::to_string(port), "--group"});
    EXPECT_EQ(group.status, 0) << group.standardOutput;
    EXPECT_NE(group.standardOutput.find("sent SIGTERM to the group of its runner (PID " +
                                        std::to_string(watcher.process.pid()) + ")"),
              std::string::npos)
        << group.standardOutput;
    EXPECT_TRUE(endsWithin(watcher.process.pid(), 5s));
}

TEST(Close, AnotherUsersProcessIsRefusedByTheSystem) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    Server rootOwned("plain", 0);
    ASSERT_FALSE(rootOwned.pids.empty());
    // As "nobody" that may read other users' descriptors (so it sees the listener) but not signal them.
    const auto run = testing::runProgram(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+sys_ptrace,+dac_read_search",
         "--ambient-caps=+sys_ptrace,+dac_read_search", TOVRA_CLOSE, std::to_string(rootOwned.port)});
    if (run.status == 127 || run.standardError.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "setpriv cannot grant the capabilities here: " << run.standardError;
    EXPECT_EQ(run.status, 77) << run.standardOutput << run.standardError;
    EXPECT_NE(run.standardOutput.find("the system refused the signal"), std::string::npos) << run.standardOutput;

    // Plain "nobody" may not even see who holds the port: it is held all the same, never "nothing listening".
    const auto blind = testing::runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                                TOVRA_CLOSE, std::to_string(rootOwned.port)});
    EXPECT_EQ(blind.status, 77) << blind.standardOutput << blind.standardError;
    EXPECT_NE(blind.standardOutput.find("held by a process of user root, which this user may not look into or signal"),
              std::string::npos)
        << blind.standardOutput;
    EXPECT_FALSE(ended(rootOwned.pids[0]));
}

TEST(Close, APidReusedBetweenTheScanAndTheSignalIsSentNothing) {
    if (!test::canSteerPids()) GTEST_SKIP() << "steering pids needs root and a writable ns_last_pid";
    for (int attempt = 0; attempt < 50; ++attempt) {
        Server scanned("plain", 0);
        ASSERT_FALSE(scanned.pids.empty());
        const pid_t pid = scanned.pids[0];
        pid_t impostor = -1;
        Close::Environment environment = Close::realEnvironment("dev");
        const auto realScan = environment.scan;
        // Right after the scan, the listener ends and another process takes its pid.
        environment.scan = [&, first = true]() mutable {
            Close::Scan scan = realScan();
            if (std::exchange(first, false)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                scanned.process->forget();
                scanned.handles.clear();
                impostor = test::forkWithPid(pid);
            }
            return scan;
        };
        Close::Output output;
        const int status =
            Close::run({std::to_string(scanned.port), "--force", "--timeout", "0.2"}, environment, output);
        if (impostor < 0) continue;
        EXPECT_EQ(::waitpid(impostor, nullptr, WNOHANG), 0) << "the process that took the pid was signalled";
        EXPECT_NE(output.standardOutput.find("nothing sent: the process changed since the scan"), std::string::npos)
            << output.standardOutput;
        EXPECT_EQ(status, 0) << output.standardOutput;  // the listener itself is gone, so the port is free
        ::kill(impostor, SIGKILL);
        ::waitpid(impostor, nullptr, 0);
        return;
    }
    GTEST_SKIP() << "other processes took the pid first in 50 attempts";
}

TEST(Close, TheRatingDecidesWhatIsClosedAndWhatIsAskedFirst) {
    testing::TemporaryFolder folder;
    const auto named = [&](const std::string& name) {
        const auto link = folder.path() / name;
        std::filesystem::create_symlink(python, link);
        return link.string();
    };
    // An editor is rated "don't close": refused unless --yes.
    Server editor("plain", 0, named("Code"));
    ASSERT_FALSE(editor.pids.empty());
    const auto refused = close({std::to_string(editor.port)});
    EXPECT_EQ(refused.status, 1) << refused.standardOutput;
    EXPECT_NE(refused.standardOutput.find("refused: rated \"don't close\"; --yes closes it anyway"), std::string::npos)
        << refused.standardOutput;
    EXPECT_FALSE(ended(editor.pids[0]));
    EXPECT_EQ(close({std::to_string(editor.port), "--yes"}).status, 0);
    EXPECT_TRUE(endsWithin(editor.pids[0], 5s));

    // A database is rated "take care": asked about on a terminal, closed without a question otherwise.
    Server database("plain", 0, named("postgres"));
    ASSERT_FALSE(database.pids.empty());
    const char* answerNo = R"PY(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
while b"[y/N]" not in seen:
    seen += os.read(fd, 4096)
os.write(fd, b"n\n")
try:
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
sys.stdout.write(seen.decode())
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)PY";
    const auto onTerminal = testing::runProgram(python, {"-c", answerNo, TOVRA_CLOSE, std::to_string(database.port)});
    EXPECT_EQ(onTerminal.status, 1) << onTerminal.standardOutput;
    EXPECT_NE(onTerminal.standardOutput.find("Close PostgreSQL (PID " + std::to_string(database.pids[0]) +
                                             ")? It is rated \"take care\": May hold data"),
              std::string::npos)
        << onTerminal.standardOutput;
    EXPECT_NE(onTerminal.standardOutput.find("not closed: not confirmed"), std::string::npos)
        << onTerminal.standardOutput;
    EXPECT_FALSE(ended(database.pids[0]));
    const auto piped = close({std::to_string(database.port)});
    EXPECT_EQ(piped.status, 0) << piped.standardOutput;
    EXPECT_TRUE(endsWithin(database.pids[0], 5s));
}

TEST(Close, AScanThatRanOutOfDescriptorsClosesNothing) {
#ifdef __SANITIZE_ADDRESS__
    // The undefined-behaviour checker confirms an object's type by reading its vtable through a pipe of its own;
    // with every descriptor taken it cannot make one, reports the program's first virtual call as a fault and
    // stops it. The scan's failure itself is tested under the sanitizers in the core's own tests.
    GTEST_SKIP() << "the sanitizer runtime cannot run with five descriptors";
#endif
    Server plain("plain", 0);
    ASSERT_FALSE(plain.pids.empty());
    // Two descriptors beside the standard three: too few for the walk even with a single reader (it needs
    // four), however many cores the machine has. A higher limit lets a machine with few cores, and so few
    // readers, finish its scan.
    const auto run = testing::runProgram("/usr/bin/prlimit", {"--nofile=5:5", TOVRA_CLOSE, std::to_string(plain.port)});
    EXPECT_EQ(run.status, 71) << run.standardOutput << run.standardError;
    EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
    EXPECT_EQ(run.standardError, "tovra-close: the scan failed: Too many open files\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ended(plain.pids[0]));
}

TEST(Close, BadArgumentsAreUsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "no port given"},
        {{"--dry-run"}, "no port given"},
        {{"0"}, "not a port: 0"},
        {{"65536"}, "not a port: 65536"},
        {{"03000"}, "not a port: 03000"},
        {{"3000x"}, "not a port: 3000x"},
        {{"::3000"}, "not a port: ::3000"},
        {{":"}, "not a port: :"},
        {{""}, "not a port: "},
        {{"-3000"}, "unknown option -3000"},
        {{"3000", "--sigkill"}, "unknown option --sigkill"},
        {{"3000", "--timeout"}, "--timeout needs a number of seconds"},
        {{"3000", "--timeout", "-1"}, "--timeout takes seconds from 0 to 3600, not -1"},
        {{"3000", "--timeout=5s"}, "--timeout takes seconds from 0 to 3600, not 5s"},
        {{"3000", "--timeout", "3601"}, "--timeout takes seconds from 0 to 3600, not 3601"},
        {{"3000", "--json", "--quiet"}, "--json and --quiet exclude each other"},
        {{"3000", "--\x1b[2J"}, "unknown option --\\x1B[2J"},
    };
    for (const auto& c : cases) {
        const auto run = close(c.arguments);
        EXPECT_EQ(run.status, 64) << c.message;
        EXPECT_TRUE(run.standardOutput.empty()) << c.message;
        EXPECT_EQ(run.standardError, "tovra-close: " + c.message + "\n\n" + Close::usage() + "\n");
    }
    const auto help = close({"3000", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.standardOutput, Close::usage() + "\n");
    EXPECT_EQ(close({"--version"}).standardOutput, "tovra-close dev\n");
}

}  // namespace
}  // namespace tovra
