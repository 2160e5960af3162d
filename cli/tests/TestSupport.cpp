/*
 * Starts child programs with posix_spawn, gathers their output and exit status, and makes
 * temporary folders and files for tests. The two run functions open pipes, spawn the child, close
 * their own write ends and leave the rest to collect(), which polls both streams against one
 * deadline and then reaps the child. RunningProgram uses the same spawn() but keeps the child
 * alive and reads its output line by line until the destructor kills it.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tovra::testing {
namespace {

// Owns both ends of a pipe; -1 marks an end that is closed or handed over.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps the original descriptors out of the started program, while the dup2
        // copies in spawn() stay open there. A stray write end in a child could hold back end of
        // file for the reader.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read = fds[0];
        write = fds[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        // Makes a second close, such as the destructor's, do nothing instead of closing a
        // descriptor number that may have been reused.
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// `output` < 0 sends standard output to `outputFile`.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::optional<std::filesystem::path>& workingDirectory, int output, int error,
            const std::filesystem::path& outputFile = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input gets end of file at once instead of waiting on a terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        // Opened without O_CREAT, so the file has to exist already.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY, 0);
    }
    if (error >= 0) {
        posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Added after the opens, so a relative output file is resolved in the test's own directory but
    // a relative program path in the new one.
    if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so that value goes into the
    // exception.
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::system_error(failed, std::generic_category(), "posix_spawn " + program);
    return pid;
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Stops at 0 once the deadline has passed, because poll takes a negative timeout as waiting
// without end.
int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Finished collect(pid_t pid, Pipe& output, Pipe& error, std::chrono::seconds limit);

}  // namespace

Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<std::filesystem::path>& workingDirectory, std::chrono::seconds limit) {
    Pipe output;
    Pipe error;
    const pid_t pid = spawn(program, arguments, workingDirectory, output.write, error.write);
    // Has to happen before reading: while this process holds a write end, the pipe can't report
    // end of file.
    output.closeWrite();
    error.closeWrite();
    return collect(pid, output, error, limit);
}

Finished runProgramWritingTo(const std::filesystem::path& standardOutputFile, const std::string& program,
                             const std::vector<std::string>& arguments) {
    Pipe output;  // stays empty: the program writes to the file
    Pipe error;
    const pid_t pid = spawn(program, arguments, std::nullopt, -1, error.write, standardOutputFile);
    // Closes the last write end, so this stream ends at once and collect() needs no special case
    // for it.
    output.closeWrite();
    error.closeWrite();
    return collect(pid, output, error, std::chrono::seconds(120));
}

namespace {

Finished collect(pid_t pid, Pipe& output, Pipe& error, std::chrono::seconds limit) {
    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd streams[2] = {{output.read, POLLIN, 0}, {error.read, POLLIN, 0}};
    std::string* sinks[2] = {&finished.standardOutput, &finished.standardError};
    int open = 2;
    while (open > 0) {
        const int ready = ::poll(streams, 2, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the deadline passed; another poll error is treated the same way, and the
        // child is killed so that the wait below can finish.
        if (ready <= 0) {
            finished.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips entries with a negative descriptor, so an ended stream is not
                // reported again. The Pipe still owns the real descriptor and closes it.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int waitStatus = 0;
    // Reaps the child after a normal end and after a kill alike, so no zombie is left behind.
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    finished.status = statusOf(waitStatus);
    return finished;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& workingDirectory) {
    // If spawn() throws, this local closes both ends; the destructor of a half-built
    // RunningProgram would not run.
    Pipe output;
    pid_ = spawn(program, arguments, workingDirectory, output.write, -1);
    output.closeWrite();
    output_ = output.read;
    // Hands the read end over to output_, so the Pipe's destructor leaves it open.
    output.read = -1;
}

RunningProgram::~RunningProgram() {
    if (output_ >= 0) ::close(output_);
    // Skips a forgotten child. With pid -1, kill would signal every process it is permitted to
    // reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int waitStatus = 0;
        while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<std::string> RunningProgram::readLine(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looks in the buffer first, as one read may bring several lines: "a\nb\n" gives "a" now
        // and "b" on the next call without polling.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd stream{output_, POLLIN, 0};
        const int ready = ::poll(&stream, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A partial line stays in pending_, so a later call can complete it.
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so the string ends up holding the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovra-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    // Resolves symbolic links, so the path can be compared with the working directory a process
    // reports.
    path_ = std::filesystem::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code form doesn't report failures by throwing, which matters inside a destructor.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open as well as a failed write, since both leave the stream in a
    // failed state.
    if (!file) throw std::runtime_error("could not write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("could not read " + path.string());
    std::ostringstream bytes;
    // For an empty file this sets the fail state on bytes, but str() still returns an empty
    // string.
    bytes << file.rdbuf();
    return bytes.str();
}

}  // namespace tovra::testing
