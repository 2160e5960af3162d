// Each system implements this: who a process is, read from the kernel. The scan and process control both
// take identities from here, so the values they compare come from one reader.
#pragma once

#include <cstdint>
#include <optional>

#include "tovra/Records.h"

namespace tovra::ProcessServices {

// A point in time on both clocks a scan needs: the wall clock (what identities and reports show) and the
// boot-relative clock process start times are kept in by the kernel (what the reuse test compares).
struct Moment {
    std::int64_t unixMicroseconds = 0;
    std::int64_t bootNanoseconds = 0;
};

Moment now();

// What the kernel tells about one process.
struct KernelProcess {
    ProcessIdentity identity;
    std::int32_t groupID = 0;
    std::int64_t bootStartNanoseconds = 0;  // start on the boot-relative clock
};

// Reads one process from the kernel; nothing when it has ended or cannot be read. The single source of
// identities: the scan and process control compare values from this same function.
std::optional<KernelProcess> readProcess(std::int32_t pid);

// The identity of `pid`, or nothing when it cannot be read or the process started after `scanStarted`
// (its pid was reused after the listing saw it).
std::optional<ProcessIdentity> identity(std::int32_t pid, const Moment& scanStarted);

}  // namespace tovra::ProcessServices
