// The window's rescans against full scans made at the same moment, while real processes change under them:
// every record of a process the test started must be the one a full scan gives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PidSteering.h"
#include "TestSupport.h"
#include "tovra/LiveScanner.h"
#include "tovra/PortScanner.h"

extern char** environ;

namespace tovra {

// What a failed comparison shows of a record.
void PrintTo(const ServiceProcess& s, std::ostream* out) {
    *out << "{pid " << s.pid << " " << s.processName << " [" << s.commandLine << "] ports";
    for (const auto& socket : s.sockets) *out << " " << socket.port;
    *out << " cwd " << s.workingDirectory.value_or("-") << " project " << s.projectRoot.value_or("-") << " uptime "
         << s.uptimeSeconds.value_or(-1) << " ancestors";
    for (const auto pid : s.ancestorPIDs) *out << " " << pid;
    if (s.supervisor) *out << " runner " << s.supervisor->leader.pid << " of " << s.supervisor->members.size();
    *out << (s.identity ? "" : " no identity") << (s.unit ? " unit " + s.unit->name : std::string{}) << "}";
}

namespace {

// A python3 process that does what it is told, one command a line, and answers "ok ..." once it is done.
// It keeps every socket it opens or is sent, so a descriptor stays open until a command closes it.
const char* actorScript = R"PY(
import os, signal, socket, sys

held = {}
receiver = None

def reply(*words):
    print("ok", *words, flush=True)

for argument in sys.argv[1:]:
    if argument.startswith("--keep="):
        for fd in filter(None, argument[len("--keep="):].split(",")):
            held[int(fd)] = socket.socket(fileno=int(fd))
if "--after-exec" in sys.argv:
    reply()

while True:
    line = sys.stdin.readline()
    if not line:
        break
    command, *arguments = line.split()
    if command == "listen":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(8)
        held[s.fileno()] = s
        reply(s.getsockname()[1], s.fileno())
    elif command == "bind":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        held[s.fileno()] = s
        reply(s.getsockname()[1], s.fileno())
    elif command == "listen-on":
        held[int(arguments[0])].listen(8)
        reply()
    elif command == "close":
        held.pop(int(arguments[0])).close()
        reply()
    elif command == "fork":
        # A child that keeps every descriptor it was born with and never reads a command.
        child = os.fork()
        if child == 0:
            while True:
                signal.pause()
        reply(child)
    elif command == "receiver":
        # A child that keeps every descriptor sent to it.
        mine, theirs = socket.socketpair()
        child = os.fork()
        if child == 0:
            mine.close()
            kept = []
            while True:
                message, fds, flags, address = socket.recv_fds(theirs, 1, 4)
                if not message:
                    os._exit(0)
                kept.extend(fds)
                theirs.send(b"k")
        theirs.close()
        receiver = mine
        reply(child)
    elif command == "pass":
        socket.send_fds(receiver, [b"x"], [int(arguments[0])])
        receiver.recv(1)
        reply()
    elif command == "chdir":
        os.chdir(arguments[0])
        reply()
    elif command == "exec":
        for fd in held:
            os.set_inheritable(fd, True)
        keep = "--keep=" + ",".join(str(fd) for fd in held)
        os.execv(arguments[0], [arguments[0], sys.argv[0], keep, "--after-exec", *arguments[1:]])
    elif command == "exit":
        reply()
        os._exit(0)
)PY";

// One actor, spawned with `program` (python3 or a link to it) in a process group of its own, killed with its
// group at the end.
class Actor {
  public:
    Actor(const std::string& program, const std::string& script) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> argv = {program, script};
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (error != 0) throw std::runtime_error("spawn");
    }
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;
    ~Actor() {
        ::killpg(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(in_);
        ::close(out_);
    }
    pid_t pid() const { return pid_; }

    // Sends one command and returns the words of its answer after "ok".
    std::vector<std::string> ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {"failed"};
        return answer();
    }
    std::vector<std::string> answer() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::istringstream words(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                std::vector<std::string> result;
                for (std::string word; words >> word;) result.push_back(word);
                if (result.empty() || result.front() != "ok") throw std::runtime_error("actor: " + buffer_);
                result.erase(result.begin());
                return result;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                throw std::runtime_error("actor did not answer");
            }
            char chunk[1024];
            const auto got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) throw std::runtime_error("actor ended");
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

std::vector<ServiceProcess> only(const std::vector<ServiceProcess>& services, const std::set<std::int32_t>& pids) {
    std::vector<ServiceProcess> ours;
    for (const auto& service : services) {
        if (pids.contains(service.pid)) ours.push_back(service);
    }
    return ours;
}

// Who holds which port, as the records say.
std::set<std::pair<std::int32_t, std::int64_t>> holders(const std::vector<ServiceProcess>& services) {
    std::set<std::pair<std::int32_t, std::int64_t>> pairs;
    for (const auto& service : services) {
        for (const auto& socket : service.sockets) pairs.emplace(service.pid, socket.port);
    }
    return pairs;
}

// The uptimes a record holds (its own, its runner's and its group's), in order.
std::vector<std::optional<std::int64_t>> uptimes(const std::vector<ServiceProcess>& services) {
    std::vector<std::optional<std::int64_t>> found;
    for (const auto& service : services) {
        found.push_back(service.uptimeSeconds);
        if (!service.supervisor) continue;
        found.push_back(service.supervisor->leader.uptimeSeconds);
        for (const auto& member : service.supervisor->members) found.push_back(member.process.uptimeSeconds);
    }
    return found;
}

// The records with every uptime taken from `from`, which holds the same records: what is left to compare once
// the clock has been looked at on its own.
std::vector<ServiceProcess> withUptimesOf(std::vector<ServiceProcess> services,
                                          const std::vector<ServiceProcess>& from) {
    const auto times = uptimes(from);
    std::size_t at = 0;
    auto next = [&] { return at < times.size() ? times[at++] : std::nullopt; };
    for (auto& service : services) {
        service.uptimeSeconds = next();
        if (!service.supervisor) continue;
        service.supervisor->leader.uptimeSeconds = next();
        for (auto& member : service.supervisor->members) member.process.uptimeSeconds = next();
    }
    return services;
}

// Rescans and full scans of the processes in `pids`, compared at one moment: a full scan before and after the
// rescan that agree with each other, and the rescan between them. The scans take time, so an uptime may tick
// from one to the next: the rescan's uptimes lie between the two full scans', and everything else is equal.
class Comparison {
  public:
    std::set<std::int32_t> pids;
    int rescans = 0;
    int walkedEverything = 0;
    bool lastWalkedEverything = false;

    // The records of this moment, as the scans agree on them.
    std::vector<ServiceProcess> compare(const std::string& step) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto before = only(PortScanner::scanAll({}, platformSources()).processes, pids);
            const auto result = live_.scanAll({});
            const auto after = only(PortScanner::scanAll({}, platformSources()).processes, pids);
            if (withUptimesOf(after, before) != before) continue;
            ++rescans;
            const auto how = live_.lastStep();
            lastWalkedEverything = how && how->fullWalk;
            if (lastWalkedEverything) ++walkedEverything;
            EXPECT_FALSE(result.failure) << step;
            const auto rescanned = only(result.processes, pids);
            EXPECT_EQ(withUptimesOf(rescanned, before), before) << step;
            const auto early = uptimes(before);
            const auto late = uptimes(after);
            const auto now = uptimes(rescanned);
            if (now.size() != early.size()) return before;  // already failed above
            for (std::size_t i = 0; i < now.size(); ++i) {
                EXPECT_EQ(now[i].has_value(), early[i].has_value()) << step;
                if (now[i] && early[i] && late[i]) {
                    EXPECT_TRUE(*early[i] <= *now[i] && *now[i] <= *late[i])
                        << step << ": uptime " << *now[i] << " outside " << *early[i] << ".." << *late[i];
                }
            }
            return before;
        }
        ADD_FAILURE() << step << ": two full scans in a row never agreed";
        return {};
    }

  private:
    LiveScanner live_{LiveScanner::Rescans::changed};
};

class RescanChurn : public ::testing::Test {
  protected:
    void SetUp() override {
        script_ = folder_.write("actor.py", actorScript);
        // Links to python3 under other names: an exec through one changes the process's name, and a runner's
        // name makes the leader of a group a runner.
        renamed_ = (folder_.path() / "tovra-renamed").string();
        runner_ = (folder_.path() / "nodemon").string();
        std::filesystem::create_symlink(test::python3(), renamed_);
        std::filesystem::create_symlink(test::python3(), runner_);
    }

    test::TempDir folder_{"tovra-rescan"};
    std::string script_;
    std::string renamed_;
    std::string runner_;
};

TEST_F(RescanChurn, EveryRescanGivesTheRecordsOfAFullScan) {
    Comparison at;
    Actor a(test::python3(), script_);
    Actor b(test::python3(), script_);
    // Made before b listens, so it holds none of b's listeners until one is sent to it.
    const auto receiver = std::stoi(b.ask("receiver").at(0));
    at.pids = {a.pid(), b.pid(), receiver};
    const auto aPort = std::stoll(a.ask("listen").at(0));
    at.compare("first scan");
    EXPECT_EQ(holders(at.compare("nothing changed")),
              (std::set<std::pair<std::int32_t, std::int64_t>>{{a.pid(), aPort}}));

    Actor c(test::python3(), script_);
    at.pids.insert(c.pid());
    const auto cListen = c.ask("listen");
    const auto cPort = std::stoll(cListen.at(0));
    EXPECT_TRUE(holders(at.compare("a new listener in a new process")).contains({c.pid(), cPort}));

    const auto bListen = b.ask("listen");
    const auto bPort = std::stoll(bListen.at(0));
    EXPECT_TRUE(holders(at.compare("a new listener in an old process")).contains({b.pid(), bPort}));

    // A socket that was there at the last scan and listens only now: nothing but a full walk finds it.
    const auto bound = b.ask("bind");
    at.compare("a socket bound, not listening");
    b.ask("listen-on " + bound.at(1));
    EXPECT_TRUE(holders(at.compare("the bound socket listens")).contains({b.pid(), std::stoll(bound.at(0))}));
    EXPECT_TRUE(at.lastWalkedEverything);

    const auto aFd = a.ask("listen").at(1);
    const auto shared = holders(at.compare("a second listener in the same process"));
    const auto child = std::stoi(a.ask("fork").at(0));
    at.pids.insert(child);
    auto now = holders(at.compare("a socket shared after fork"));
    EXPECT_TRUE(now.contains({child, aPort}));
    EXPECT_TRUE(now.contains({a.pid(), aPort}));
    a.ask("close " + aFd);
    now = holders(at.compare("a shared socket closed by one holder"));
    EXPECT_TRUE(now.contains({child, aPort}));
    EXPECT_TRUE(now.contains({a.pid(), aPort}));
    EXPECT_EQ(now.size(), shared.size() + 1) << "the child holds both of a's listeners, a only the first";

    b.ask("pass " + bListen.at(1));
    now = holders(at.compare("a descriptor passed to another process"));
    EXPECT_TRUE(now.contains({receiver, bPort}));
    EXPECT_TRUE(now.contains({b.pid(), bPort}));
    b.ask("close " + bListen.at(1));
    now = holders(at.compare("the sender closes its copy"));
    EXPECT_TRUE(now.contains({receiver, bPort}));
    EXPECT_FALSE(now.contains({b.pid(), bPort}));

    const auto project = folder_.path() / "project";
    std::filesystem::create_directories(project / ".git");
    std::filesystem::create_directories(project / "src");
    c.ask("chdir " + (project / "src").string());
    auto records = at.compare("a working directory changed");
    const auto inC = [&](const std::vector<ServiceProcess>& services) {
        return std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.pid == c.pid(); });
    };
    ASSERT_NE(inC(records), records.end());
    EXPECT_EQ(inC(records)->projectRoot, std::optional<std::string>(project.string()));

    c.ask("exec " + renamed_ + " after-exec-argument");
    records = at.compare("exec changed the name and command line");
    ASSERT_NE(inC(records), records.end());
    EXPECT_EQ(inC(records)->processName, "tovra-renamed");
    EXPECT_NE(inC(records)->commandLine.find("after-exec-argument"), std::string::npos);

    Actor runner(runner_, script_);
    at.pids.insert(runner.pid());
    const auto runnerListen = runner.ask("listen");
    const auto server = std::stoi(runner.ask("fork").at(0));
    at.pids.insert(server);
    runner.ask("close " + runnerListen.at(1));
    records = at.compare("a server that a runner leads");
    const auto inServer = [&](const std::vector<ServiceProcess>& services) {
        return std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.pid == server; });
    };
    ASSERT_NE(inServer(records), records.end());
    ASSERT_TRUE(inServer(records)->supervisor);
    EXPECT_EQ(inServer(records)->supervisor->leader.pid, runner.pid());
    runner.ask("exit");
    for (int i = 0; i < 100 && ::kill(runner.pid(), 0) == 0; ++i) {
        ::waitpid(runner.pid(), nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    records = at.compare("the runner exited and left its server reparented");
    ASSERT_NE(inServer(records), records.end());
    EXPECT_FALSE(inServer(records)->supervisor);
    EXPECT_EQ(std::find(inServer(records)->ancestorPIDs.begin(), inServer(records)->ancestorPIDs.end(), runner.pid()),
              inServer(records)->ancestorPIDs.end());

    // Without any step left to the full walks, the comparison above says nothing about rescans.
    if (at.walkedEverything == at.rescans) {
        GTEST_SKIP() << "every rescan had to walk every process: the machine kept opening listeners";
    }
}

// Makes the next process started get `wanted` as its pid, unless another process starts first.
bool nextPidIs(pid_t wanted) {
    FileDescriptor lastPid(::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC));
    const std::string below = std::to_string(wanted - 1);
    return lastPid && ::write(lastPid.get(), below.data(), below.size()) == static_cast<ssize_t>(below.size());
}

TEST(RescanReusedPid, APidHandedToANewProcessIsReadAsANewProcess) {
    if (!test::canSteerPids()) {
        GTEST_SKIP() << "choosing a pid needs root in the initial pid namespace (/proc/sys/kernel/ns_last_pid)";
    }
    // Another process may take the pid between the old one's end and the new one's start: try a few.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Comparison at;
        auto old = std::make_unique<test::Listener>(std::vector<std::string>{"127.0.0.1"});
        const pid_t pid = old->child->pid();
        at.pids = {pid};
        EXPECT_EQ(holders(at.compare("the first holder of the pid")),
                  (std::set<std::pair<std::int32_t, std::int64_t>>{{pid, old->port}}));
        old.reset();
        // The same program: as many descriptors, its listener on the same one. Only its start tells it apart.
        if (!nextPidIs(pid)) continue;
        const test::Listener newcomer({"127.0.0.1"});
        if (newcomer.child->pid() != pid) continue;
        EXPECT_EQ(holders(at.compare("the pid reused by a new listener")),
                  (std::set<std::pair<std::int32_t, std::int64_t>>{{pid, newcomer.port}}));
        return;
    }
    GTEST_SKIP() << "other processes took the pid every time";
}

}  // namespace
}  // namespace tovra
