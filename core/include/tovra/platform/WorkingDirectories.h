// Each system implements this: the working directory of each listening process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovra/Records.h"
#include "tovra/ScanShortage.h"

namespace tovra {

// A process's working directory. `text` is what the system reports and what is shown: lsof's escapes for
// bytes a terminal cannot show, and the kernel's " (deleted)" after a folder that has been removed. `path` is
// the folder itself, byte for byte, for the tests of what it holds.
struct WorkingDirectory {
    std::string text;
    std::string path;
    bool deleted = false;
    bool operator==(const WorkingDirectory&) const = default;
};

using WorkingDirectories = std::unordered_map<std::int32_t, WorkingDirectory>;

namespace NativeSources {

// The working directory of each of the given processes that reports one, and only while the pid still
// belongs to the process the record names. Never throws; a shortage, kept in `shortage`, leaves it incomplete.
WorkingDirectories workingDirectories(const std::vector<ServiceProcess>& services,
                                      const std::shared_ptr<ScanShortage>& shortage);

}  // namespace NativeSources
}  // namespace tovra
