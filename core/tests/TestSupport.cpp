/*
 * Gives tests real folders, child processes and listening sockets, and releases them in
 * destructors. A Child holds a pid and the read end of a pipe from the child's stdout; stop()
 * gives up both, and waitForLine() keeps in buffer_ whatever was read beyond the line it returns.
 * A Listener runs listenerScript in a Child and waits for its ready line, so once constructed its
 * sockets are listening and its port is known.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tovra::test {

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // that is kept as the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Passing an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller gets the path.
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, bool newGroup,
             const std::vector<std::string>& extraEnvironment) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of spawned programs. The duplicate placed on stdout
    // does not carry the flag, so the child still has its output.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered by the child's own pid, which is what lets stop()
        // address the group as -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    for (const auto& e : extraEnvironment) environment.push_back(e);
    std::vector<char*> envp;
    // Pointers are taken only after the vector is complete, since growing it could move the
    // strings they point into.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now; while it stayed open, a read could not
    // see end of file after the child exits.
    out_ = fds[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("spawn failed: " + argv[0]);
    }
}

Child::~Child() {
    stop();
}

void Child::stop() {
    // The negative pid reaches the whole group, grandchildren included, and the plain pid covers a
    // child without its own group. waitpid then reaps the child, and resetting pid_ makes a second
    // call, such as the destructor's after an explicit stop(), skip this block.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

std::string Child::waitForLine(const std::string& prefix, double timeoutSeconds) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(timeoutSeconds));
    for (;;) {
        // Buffered lines are searched before the deadline is checked, so a line that has already
        // arrived is found even when time is up. Lines without the prefix are dropped for good,
        // and later calls will not see them.
        for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0 || out_ < 0) return {};
        pollfd ready{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to stop.
        if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        // At end of file, a last line without a line feed stays in buffer_ and is not returned.
        if (n <= 0) return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string python3() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "/usr/local/bin/python3";
}

namespace {

// The first bind uses port 0, so the kernel picks a free port, and later hosts bind that same
// number. The made-up host "::mapped" stands for "::" with IPv6-only switched off, so that socket
// takes IPv4 connections too.
const char* listenerScript = R"PY(
import socket, sys, time
hosts = sys.argv[1:]
socks = []
port = 0
for h in hosts:
    family = socket.AF_INET6 if ':' in h else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0 if h.startswith('::ffff:') or h == '::mapped' else 1)
        h = '::' if h == '::mapped' else h
    s.bind((h, port))
    port = s.getsockname()[1]
    s.listen(8)
    socks.append(s)
print("LISTENING %d" % port, flush=True)
while True:
    time.sleep(3600)
)PY";

}  // namespace

Listener::Listener(const std::vector<std::string>& hosts, const std::string& cwd) {
    std::vector<std::string> argv = {python3(), "-c", listenerScript};
    for (const auto& h : hosts) argv.push_back(h);
    child = std::make_unique<Child>(argv, cwd);
    const auto line = child->waitForLine("LISTENING ");
    if (line.empty()) throw std::runtime_error("listener did not start");
    // "LISTENING " is 10 characters long, so "LISTENING 8080" leaves "8080".
    port = std::stoll(line.substr(10));
}

ScanSources roomyToolSources() {
    // The unnamed last parameter is the caller's own time limit, which is replaced by
    // roomyToolSeconds.
    return ToolSources::make([](const std::string& program, const std::vector<std::string>& arguments, double) {
        return Shell::run(program, arguments, roomyToolSeconds);
    });
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tovra::test
