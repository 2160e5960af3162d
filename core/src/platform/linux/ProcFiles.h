// Reading /proc: descriptors that close themselves, reads that never take more than they were given room for,
// and a small pool of threads for walks over every process. A process that ends while it is read only makes
// a call give nothing; nothing here blocks on a process.
#pragma once

#include "tovra/FileDescriptor.h"
#include "tovra/ScanShortage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tovra::ProcFiles {

using Fd = tovra::FileDescriptor;
using Shortage = tovra::ScanShortage;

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

// What a walk over many processes gathered, and whether it finished before its time ran out.
template <typename Result>
struct Gathered {
    std::vector<Result> results;
    bool complete = true;
};

// Runs `work(index)` for every index below `count` on up to `workers` threads, which claim `chunk` indices at a
// time, and gathers the results, in no particular order. Waits at most `limit`: a read that the kernel holds
// up (a process whose memory lock is taken, as for its command line) must not hold the scan, so the walk then
// returns what it has and leaves the held thread to finish on its own. `work` therefore owns, by value,
// everything it uses. A machine that cannot start a thread runs the walk on the calling thread, unbounded.
template <typename Result>
Gathered<Result> gather(std::size_t count, std::size_t chunk, std::size_t workers, std::chrono::milliseconds limit,
                        std::function<std::optional<Result>(std::size_t index)> work) {
    struct Walk {
        std::function<std::optional<Result>(std::size_t)> work;
        std::size_t count = 0;
        std::size_t chunk = 1;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> abandoned{false};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t running = 0;
        std::vector<Result> results;
    };
    auto walk = std::make_shared<Walk>();
    walk->work = std::move(work);
    walk->count = count;
    walk->chunk = std::max<std::size_t>(chunk, 1);
    auto run = [](const std::shared_ptr<Walk>& walk) noexcept {
        try {
            while (!walk->abandoned.load(std::memory_order_relaxed)) {
                const auto first = walk->next.fetch_add(walk->chunk, std::memory_order_relaxed);
                if (first >= walk->count) break;
                const auto last = std::min(walk->count, first + walk->chunk);
                for (auto index = first; index < last; ++index) {
                    auto result = walk->work(index);
                    if (!result) continue;
                    std::lock_guard lock(walk->mutex);
                    if (walk->abandoned) break;
                    walk->results.push_back(std::move(*result));
                }
            }
        } catch (...) {
            // Out of memory: this thread stops; what the others gather still counts.
        }
        std::lock_guard lock(walk->mutex);
        --walk->running;
        walk->finished.notify_all();
    };

    const std::size_t chunks = (count + walk->chunk - 1) / walk->chunk;
    const std::size_t wanted = std::min(std::max<std::size_t>(workers, 1), chunks);
    std::size_t started = 0;
    for (; started < wanted; ++started) {
        {
            std::lock_guard lock(walk->mutex);
            ++walk->running;
        }
        try {
            std::thread(run, walk).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(walk->mutex);
            --walk->running;
            break;
        }
    }
    if (started == 0 && count > 0) {
        {
            std::lock_guard lock(walk->mutex);
            ++walk->running;
        }
        run(walk);
    }
    std::unique_lock lock(walk->mutex);
    Gathered<Result> gathered;
    gathered.complete = walk->finished.wait_for(lock, limit, [&] { return walk->running == 0; });
    walk->abandoned = true;
    gathered.results = std::move(walk->results);
    return gathered;
}

}  // namespace tovra::ProcFiles
