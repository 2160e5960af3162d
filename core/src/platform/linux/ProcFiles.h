// Reading /proc: descriptors that close themselves, reads that never take more than they were given room for,
// and a small pool of threads for walks over every process. A process that ends while it is read only makes
// a call give nothing; nothing here blocks on a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::ProcFiles {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// A directory below `directory` (AT_FDCWD for a path), opened for reading its entries and for openat.
Fd openDirectory(int directory, const char* path);

// At most `limit` bytes of a file below `directory`; nothing when it cannot be opened or read. A file longer
// than `limit` gives its first `limit` bytes.
std::optional<std::string> readFile(int directory, const char* name, std::size_t limit);

// Reads into `buffer`; the number of bytes read, or nothing. Lets hot loops reuse one buffer.
std::optional<std::size_t> readFileInto(int directory, const char* name, char* buffer, std::size_t size);

// The target of a symbolic link below `directory`, or nothing when it cannot be read or is longer than `limit`.
std::optional<std::string> readLink(int directory, const char* name, std::size_t limit = 4096);

// Calls `visit` with the name of every entry of an open directory (without "." and ".."), in the kernel's
// order; the name ends with a NUL, ready for the *at calls. The directory's offset is left at its end.
void forEachEntry(int directory, const std::function<void(const char* name, std::size_t length)>& visit);

// The process ids that /proc lists now, ascending.
std::vector<std::int32_t> processIDs(int proc);

// How many threads a walk over every process uses: the cores this process may run on, at most 8.
std::size_t workerCount();

// Runs `work(index, worker)` for every index below `count`, spread over up to `workerCount()` threads that claim
// `chunk` indices at a time; `worker` is below the number of threads used, which is returned. The calling
// thread takes part, so a machine that cannot start a thread still finishes the walk on one.
std::size_t parallelFor(std::size_t count, std::size_t chunk, std::size_t workers,
                        const std::function<void(std::size_t index, std::size_t worker)>& work);

}  // namespace tovra::ProcFiles
