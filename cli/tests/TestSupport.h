// Running real programs and making throwaway folders for the tool's tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovra::testing {

// A python3 program that listens on an ephemeral loopback port, prints the port and waits.
inline constexpr const char* loopbackListener =
    "import socket, time\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen()\n"
    "print(s.getsockname()[1], flush=True)\n"
    "time.sleep(600)\n";

struct Finished {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;
};

// Runs `program` with `arguments` (no shell, no PATH search) to its end, collecting both streams. A program
// that outlives `limit` is killed and reported as timed out, so a hang fails the test instead of stalling it.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
                    std::chrono::seconds limit = std::chrono::seconds(120));
// The same with standard output going to the file at `standardOutputFile` (such as /dev/full) instead.
Finished runProgramWritingTo(const std::filesystem::path& standardOutputFile, const std::string& program,
                             const std::vector<std::string>& arguments);

// A program left running for the length of a test; killed and reaped when the value goes away.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory);
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    pid_t pid() const { return pid_; }
    // For a test that reaped the program itself: its pid may now be anyone's, so it is never signalled.
    void forget() { pid_ = -1; }
    // The next line of its standard output without the line feed; nothing on end of file or after `limit`.
    std::optional<std::string> readLine(std::chrono::seconds limit = std::chrono::seconds(30));

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class TemporaryFolder {
  public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace tovra::testing
