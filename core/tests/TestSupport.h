// Real things for tests: temporary folders and real listening processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tovra/ScanSources.h"

namespace tovra::test {

// lsof needs seconds on a machine with a hundred thousand descriptors, more under a sanitizer and beside other
// tests, and a scan cut at the limit rightly loses what lsof had not yet written. Tests about what the tools
// say give them room; the limit itself is the runner's own test.
constexpr double roomyToolSeconds = 60.0;
ScanSources roomyToolSources();

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "tovra-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes `content` to `relative` (creating folders) and returns the full path.
    std::string write(const std::string& relative, const std::string& content) const;

  private:
    std::filesystem::path path_;
};

// A child process started from an argument vector, killed (its whole group) and reaped on destruction.
class Child {
  public:
    // `cwd` empty keeps the test's own; `newGroup` makes the child lead its own process group.
    Child(const std::vector<std::string>& argv, const std::string& cwd = {}, bool newGroup = true,
          const std::vector<std::string>& extraEnvironment = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    pid_t pid() const { return pid_; }
    // Reads lines the child prints on stdout until one starts with `prefix`; returns it ("" on timeout/EOF).
    std::string waitForLine(const std::string& prefix, double timeoutSeconds = 20.0);
    void stop();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A python3 TCP listener; prints "LISTENING <port>" once bound. `hosts` e.g. {"127.0.0.1"}, {"::1"}, {"", "::"}.
struct Listener {
    Listener(const std::vector<std::string>& hosts, const std::string& cwd = {});
    std::unique_ptr<Child> child;
    std::int64_t port = 0;
};

std::string python3();
std::string readFile(const std::string& path);

}  // namespace tovra::test
