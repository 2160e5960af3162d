// One small hand-built scan and the exact report it gives (fixtures/report.json).
#pragma once

#include <chrono>
#include <vector>

#include "tovra/Records.h"

namespace tovra::testing {

// Four processes in scan order as given, not report order: a database, a supervised dev server, a process
// known only by its port and one without sockets or facts.
std::vector<ServiceProcess> sampleServices();
// 2026-12-18T09:47:52.750Z: the report writes whole seconds.
std::chrono::system_clock::time_point sampleMoment();
inline constexpr const char* sampleVersion = "1.2.3";

}  // namespace tovra::testing
