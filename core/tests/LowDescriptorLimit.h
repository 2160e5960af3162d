// A test's own way to make its process run out of descriptors: the soft limit lowered to the descriptors the
// process holds plus `spare`, until restore() or the end of the scope.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tovra::test {

class LowDescriptorLimit {
  public:
    explicit LowDescriptorLimit(rlim_t spare) {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        rlimit low = saved_;
        low.rlim_cur = held() + spare;
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    LowDescriptorLimit(const LowDescriptorLimit&) = delete;
    LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;
    ~LowDescriptorLimit() { restore(); }

    bool lowered() const { return lowered_; }
    // True when the limit is back as it was.
    bool restore() {
        if (!lowered_) return true;
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &saved_) != 0;
        return !lowered_;
    }

    // The descriptors this process holds for good. A scan's readers let go of their copy of /proc a moment
    // after the scan has returned (at once on many cores, only once the test's thread waits on one): they are
    // waited for, up to a few seconds, so that `spare` means the same on every machine.
    static rlim_t held() {
        rlim_t count = 0;
        for (int look = 0; look < 500; ++look) {
            count = 0;
            bool scanning = false;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                scanning = scanning || std::filesystem::read_symlink(entry.path(), error) == "/proc";
                ++count;
            }
            if (!scanning) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count - 1;  // the listing's own descriptor, closed once it is read
    }

  private:
    rlimit saved_{};
    bool lowered_ = false;
};

}  // namespace tovra::test
