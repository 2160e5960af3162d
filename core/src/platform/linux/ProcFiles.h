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
#include <list>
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

// How long the reads of one process may take before a walk stops waiting for them. Every read of /proc is
// quick unless the kernel holds it (the process's memory lock is taken, as by a fault on a hung network or FUSE
// mount): then it takes as long as that hang, and only that process's record may wait for it.
inline constexpr std::chrono::milliseconds heldAfter{500};

// Threads the walks may leave behind, held in the kernel, on top of one walk's workers. The count is the whole
// program's: a machine whose hangs use them all up gives walks fewer threads, never more threads.
inline constexpr std::size_t heldLimit = 4;

// The reads of a process a walk makes, each waiting on its own locks in the kernel.
enum class Read : std::uint8_t { descriptors, stat, status, commandLine, workingDirectory };

// The program's reader threads: the walks' workers and the threads still held in a read. At most
// workerCount() + heldLimit at a time.
namespace Readers {
// Takes a place for a new thread; false when all places are taken.
bool start();
void ended();
// A read of a process that a walk stopped waiting for, until it returns. While it is held no walk makes that
// read of that process again, so it costs one thread however many scans follow; the process's other reads,
// which wait on other locks, still give the rest of its record.
void hold(std::int32_t pid, Read read);
void release(std::int32_t pid, Read read);
bool isHeld(std::int32_t pid, Read read);
bool isHeld(std::int32_t pid);
// The threads alive now, the reads held, and those of one process.
std::size_t threads();
std::size_t held();
std::size_t held(std::int32_t pid);
// The processes with a read held, ascending.
std::vector<std::int32_t> heldProcesses();
}  // namespace Readers

// What a walk over many processes gathered. `held` names the processes that got no full reading because a
// read of theirs was held (by this walk or an earlier one still waiting); for each of them `results` holds
// what was read before the hold, if the work kept anything.
template <typename Result>
struct Gathered {
    std::vector<Result> results;
    std::vector<std::int32_t> held;
    bool complete = true;  // every item was worked to its end
};

namespace detail {

template <typename Result>
struct WalkSlot {
    bool busy = false;
    bool givenUp = false;  // the walk stopped waiting for this thread; it leaves when the kernel lets go
    std::int32_t pid = 0;
    std::optional<Read> read;  // the read under way
    std::chrono::steady_clock::time_point started;
    std::optional<Result> partial;
};

template <typename Result>
struct Walk;

}  // namespace detail

// One item of a walk, as its work sees it.
template <typename Result>
class Reading {
  public:
    Reading(detail::Walk<Result>& walk, detail::WalkSlot<Result>& slot) : walk_(walk), slot_(slot) {}
    // Names the process the item reads.
    void claim(std::int32_t pid);
    // Starts one read of the claimed process. False while that read of it is still held on another thread:
    // the work then goes on without it, as without a read that failed.
    bool begin(Read read);
    // What the walk gives for this item should the reads that follow be held.
    void keep(Result partial);

  private:
    detail::Walk<Result>& walk_;
    detail::WalkSlot<Result>& slot_;
};

namespace detail {

template <typename Result>
struct Walk {
    std::function<std::optional<Result>(std::size_t, Reading<Result>&)> work;
    std::size_t count = 0;
    std::chrono::milliseconds heldAfter{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t active = 0;  // threads working for the walk that it still waits for
    bool abandoned = false;
    bool givenUp = false;
    std::list<WalkSlot<Result>> slots;  // stable addresses: each thread keeps its own
    std::vector<Result> results;
    std::vector<std::int32_t> held;
};

template <typename Result>
void work(const std::shared_ptr<Walk<Result>>& walk, WalkSlot<Result>& slot) noexcept {
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard lock(walk->mutex);
            if (walk->abandoned || walk->next >= walk->count) break;
            index = walk->next++;
            slot.busy = true;
            slot.started = std::chrono::steady_clock::now();
            slot.pid = 0;
            slot.read.reset();
            slot.partial.reset();
        }
        Reading<Result> reading(*walk, slot);
        std::optional<Result> result;
        try {
            result = walk->work(index, reading);
        } catch (...) {
            // Out of memory: this item gives nothing; the walk goes on.
        }
        std::unique_lock lock(walk->mutex);
        if (slot.givenUp) {
            // The walk took what was kept and no longer counts this thread: the kernel has let go, so the
            // process may be read again.
            const auto pid = slot.pid;
            const auto read = slot.read;
            lock.unlock();
            if (read) Readers::release(pid, *read);
            return;
        }
        slot.busy = false;
        try {
            if (result) walk->results.push_back(std::move(*result));
        } catch (...) {
        }
        // The walk is not woken for every item: it looks at the threads at its regular times and when one
        // leaves, and a walk over many quick items would otherwise pay a wake-up for each of them.
    }
    std::lock_guard lock(walk->mutex);
    --walk->active;
    walk->changed.notify_all();
}

// Starts one more worker for the walk (its mutex held); false when no thread may or can be started.
template <typename Result>
bool startWorker(const std::shared_ptr<Walk<Result>>& walk) {
    if (!Readers::start()) return false;
    try {
        auto& slot = walk->slots.emplace_back();
        ++walk->active;
        try {
            std::thread([walk, &slot] {
                work(walk, slot);
                Readers::ended();
            }).detach();
            return true;
        } catch (...) {
            --walk->active;
            walk->slots.pop_back();
        }
    } catch (...) {
    }
    Readers::ended();
    return false;
}

}  // namespace detail

template <typename Result>
void Reading<Result>::claim(std::int32_t pid) {
    std::lock_guard lock(walk_.mutex);
    slot_.pid = pid;
}

template <typename Result>
bool Reading<Result>::begin(Read read) {
    std::lock_guard lock(walk_.mutex);
    if (Readers::isHeld(slot_.pid, read)) {
        walk_.held.push_back(slot_.pid);
        return false;
    }
    slot_.read = read;
    return true;
}

template <typename Result>
void Reading<Result>::keep(Result partial) {
    std::lock_guard lock(walk_.mutex);
    slot_.partial = std::move(partial);
}

// Runs `work(index, reading)` for every index below `count` on up to `workers` threads and gathers the
// results, in no particular order. A thread whose item takes longer than `heldAfter` is left to finish on its
// own: the walk takes what its work kept for that item, names the process in `held`, and goes on with another
// thread in its place while the program has one to give. So the walk returns in its own time plus at most one
// `heldAfter`, and a held read costs the program one thread until the kernel lets go of it. `work` therefore
// owns, by value, everything it uses. A machine that cannot start a thread at all runs the walk on the calling
// thread, unbounded.
template <typename Result>
Gathered<Result> gather(std::size_t count, std::size_t workers, std::chrono::milliseconds heldAfter,
                        std::function<std::optional<Result>(std::size_t index, Reading<Result>& reading)> work) {
    auto walk = std::make_shared<detail::Walk<Result>>();
    walk->work = std::move(work);
    walk->count = count;
    walk->heldAfter = heldAfter;
    Gathered<Result> gathered;
    if (count == 0) return gathered;

    std::unique_lock lock(walk->mutex);
    const std::size_t wanted = std::min(std::max<std::size_t>(workers, 1), count);
    std::size_t started = 0;
    while (started < wanted && detail::startWorker(walk)) ++started;
    if (started == 0 && Readers::threads() == 0) {
        auto& slot = walk->slots.emplace_back();
        ++walk->active;
        lock.unlock();
        detail::work(walk, slot);
        lock.lock();
    }
    for (;;) {
        // A thread does not say when it starts an item (that would wake this one for every process), so an
        // item started since the last look is seen at the next regular look.
        const auto now = std::chrono::steady_clock::now();
        auto wake = now + walk->heldAfter / 4;
        std::size_t replace = 0;
        for (auto& slot : walk->slots) {
            if (!slot.busy || slot.givenUp) continue;
            if (now - slot.started < walk->heldAfter) {
                wake = std::min(wake, slot.started + walk->heldAfter);
                continue;
            }
            slot.givenUp = true;
            walk->givenUp = true;
            --walk->active;
            ++replace;
            if (slot.partial) walk->results.push_back(std::move(*slot.partial));
            walk->held.push_back(slot.pid);
            if (slot.read) Readers::hold(slot.pid, *slot.read);
        }
        for (; replace > 0 && walk->next < walk->count; --replace) {
            if (!detail::startWorker(walk)) break;
        }
        if (walk->active == 0) break;
        walk->changed.wait_until(lock, wake);
    }
    walk->abandoned = true;
    gathered.complete = !walk->givenUp && walk->next >= walk->count;
    gathered.results = std::move(walk->results);
    gathered.held = std::move(walk->held);
    std::sort(gathered.held.begin(), gathered.held.end());
    gathered.held.erase(std::unique(gathered.held.begin(), gathered.held.end()), gathered.held.end());
    return gathered;
}

}  // namespace tovra::ProcFiles
