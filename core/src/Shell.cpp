#include "tovra/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tovra/FileDescriptor.h"
#include "tovra/UntrustedText.h"

extern char** environ;

namespace tovra::Shell {
namespace {

class SpawnActions {
  public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Sends SIGTERM to the child's process group at the limit and SIGKILL after a grace, unless the run finished
// first. The child leads that group and is not reaped until the watchdog has stopped, so the group id cannot
// be handed to anyone else while a signal may still be sent to it.
class Watchdog {
  public:
    Watchdog(pid_t child, double timeoutSeconds) : child_(child) {
        thread_ = std::thread([this, timeoutSeconds] { watch(timeoutSeconds); });
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void watch(double timeoutSeconds) {
        using namespace std::chrono;
        std::unique_lock lock(mutex_);
        const auto limit = duration_cast<steady_clock::duration>(duration<double>(timeoutSeconds));
        if (wake_.wait_for(lock, limit, [this] { return finished_; })) return;
        ::kill(-child_, SIGTERM);
        const auto grace = duration_cast<steady_clock::duration>(duration<double>(killGraceSeconds));
        if (wake_.wait_for(lock, grace, [this] { return finished_; })) return;
        ::kill(-child_, SIGKILL);
    }

    pid_t child_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

std::string run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds) {
    if (program.empty() || program.front() != '/') return {};

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    SpawnActions actions;
    if (!actions.ok()) return {};
    if (posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        return {};
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Its own process group, so the limit reaches whatever it started as well.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return {};
    const bool attributesSet = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
                               posix_spawnattr_setpgroup(&attributes, 0) == 0;
    pid_t child = -1;
    const int spawned =
        attributesSet ? posix_spawn(&child, program.c_str(), actions.get(), &attributes, argv.data(), environ) : -1;
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return {};
    writeEnd.reset();

    std::string output;
    {
        Watchdog watchdog(child, timeoutSeconds);
        // Read to the end of the output. A descendant that escaped the group could keep the pipe open for
        // ever, so reading also ends a while after the child was killed.
        using namespace std::chrono;
        const auto giveUp = steady_clock::now() + duration_cast<steady_clock::duration>(
                                                      duration<double>(timeoutSeconds + 2 * killGraceSeconds));
        char buffer[65536];
        for (;;) {
            const auto left = duration_cast<milliseconds>(giveUp - steady_clock::now()).count();
            if (left <= 0) break;
            pollfd ready{readEnd.get(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (polled < 0 && errno != EINTR) break;
            if (polled <= 0) continue;
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        readEnd.reset();
        // Wait for the exit without reaping, so the watchdog can never signal a reused pid.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        watchdog.stop();
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return UntrustedText::validUTF8(output);
}

}  // namespace tovra::Shell
