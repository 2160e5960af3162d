#include "platform/linux/ProcFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/ProcText.h"

namespace tovra::ProcFiles {

Fd openDirectory(int directory, const char* path) {
    return Fd(::openat(directory, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::size_t> readFileInto(int directory, const char* name, char* buffer, std::size_t size) {
    Fd file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    std::size_t filled = 0;
    while (filled < size) {
        const auto got = ::read(file.get(), buffer + filled, size - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;  // ESRCH and friends: the process went away while it was read
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

std::optional<std::string> readFile(int directory, const char* name, std::size_t limit) {
    Fd file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    std::string text;
    std::size_t filled = 0;
    while (filled < limit) {
        // Most /proc files are small: grow the room only as the file turns out to need it.
        if (filled == text.size()) text.resize(std::min(limit, std::max<std::size_t>(4096, text.size() * 2)));
        const auto got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

std::optional<std::string> readLink(int directory, const char* name, std::size_t limit) {
    std::string target(limit + 1, '\0');
    const auto got = ::readlinkat(directory, name, target.data(), target.size());
    if (got < 0 || static_cast<std::size_t>(got) > limit) return std::nullopt;
    target.resize(static_cast<std::size_t>(got));
    return target;
}

void forEachEntry(int directory, const std::function<void(const char* name, std::size_t length)>& visit) {
    alignas(dirent64) std::array<char, 32 * 1024> buffer;
    for (;;) {
        const auto got = ::getdents64(directory, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            if (entry->d_reclen <= offsetof(dirent64, d_name) || entry->d_reclen > static_cast<std::size_t>(got) - at) {
                return;
            }
            at += entry->d_reclen;
            const auto room = entry->d_reclen - offsetof(dirent64, d_name);
            const auto length = ::strnlen(entry->d_name, room);
            if (length == room) continue;  // no terminating NUL: not an entry the kernel wrote
            std::string_view name(entry->d_name, length);
            if (name != "." && name != "..") visit(entry->d_name, length);
        }
    }
}

std::vector<std::int32_t> processIDs(int proc) {
    std::vector<std::int32_t> pids;
    Fd listing(::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return pids;
    forEachEntry(listing.get(), [&](const char* name, std::size_t length) {
        if (auto pid = ProcText::processID({name, length})) pids.push_back(*pid);
    });
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::size_t workerCount() {
    constexpr std::size_t most = 8;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::size_t cores = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, most);
}

namespace Readers {
namespace {

struct Registry {
    std::mutex mutex;
    std::size_t threads = 0;
    std::set<std::pair<std::int32_t, Read>> held;
};

// One for the whole program, because the threads it counts outlive the walks and scans that started them. It is
// never destroyed: a thread still held in the kernel when the program exits returns after the static objects
// are gone, and must still find its registry (a destroyed one made it touch freed nodes).
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = ::new (static_cast<void*>(storage)) Registry;
    return *instance;
}

}  // namespace

bool start() {
    static const std::size_t limit = workerCount() + heldLimit;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.threads >= limit) return false;
    ++r.threads;
    return true;
}

void ended() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    --r.threads;
}

void hold(std::int32_t pid, Read read) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    try {
        r.held.emplace(pid, read);
    } catch (...) {
        // Out of memory: the read may be made again and hold one more thread, within the same limit.
    }
}

void release(std::int32_t pid, Read read) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.held.erase({pid, read});
}

bool isHeld(std::int32_t pid, Read read) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.held.count({pid, read}) != 0;
}

bool isHeld(std::int32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto first = r.held.lower_bound({pid, Read{}});
    return first != r.held.end() && first->first == pid;
}

std::size_t threads() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.threads;
}

std::size_t held() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.held.size();
}

std::vector<std::int32_t> heldProcesses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::int32_t> pids;
    for (const auto& [pid, read] : r.held) {
        if (pids.empty() || pids.back() != pid) pids.push_back(pid);
    }
    return pids;
}

std::size_t held(std::int32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::size_t count = 0;
    for (auto at = r.held.lower_bound({pid, Read{}}); at != r.held.end() && at->first == pid; ++at) ++count;
    return count;
}

}  // namespace Readers

}  // namespace tovra::ProcFiles
