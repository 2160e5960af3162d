// What the machine ran short of while a scan asked it: the first EMFILE, ENFILE or ENOMEM that any of the
// scan's steps or threads met. Any other failure is the process's own (it ended, it belongs to another user)
// and leaves the scan whole; a shortage means the answer would be incomplete.
#pragma once

#include <atomic>
#include <cerrno>
#include <optional>

namespace tovra {

class ScanShortage {
  public:
    static bool isShortage(int error) noexcept { return error == EMFILE || error == ENFILE || error == ENOMEM; }
    // Keeps `error` when it is a shortage and none was kept before; returns whether it is one.
    bool note(int error) noexcept {
        if (!isShortage(error)) return false;
        int none = 0;
        error_.compare_exchange_strong(none, error);
        return true;
    }
    std::optional<int> error() const noexcept {
        const int kept = error_.load();
        return kept == 0 ? std::nullopt : std::optional<int>(kept);
    }

  private:
    std::atomic<int> error_{0};
};

}  // namespace tovra
