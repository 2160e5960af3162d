// Each system implements this: the working directory of each listening process.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovra/Records.h"
#include "tovra/ScanShortage.h"

namespace tovra {

using WorkingDirectories = std::unordered_map<std::int32_t, std::string>;

namespace NativeSources {

// The working directory of each of the given processes that reports one, and only while the pid still
// belongs to the process the record names. Never throws; a shortage, kept in `shortage`, leaves it incomplete.
WorkingDirectories workingDirectories(const std::vector<ServiceProcess>& services, ScanShortage& shortage);

}  // namespace NativeSources
}  // namespace tovra
