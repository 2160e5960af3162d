// Each system implements this: every process of the machine with its parent, group, owner, uptime and
// command line, as ps would print them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tovra/Records.h"
#include "tovra/ScanShortage.h"

namespace tovra::NativeSources {

// Every process of the machine, by pid. Never throws; a shortage, kept in `shortage`, leaves it incomplete.
ProcessTable processTable(const std::shared_ptr<ScanShortage>& shortage);

// Processes a read of which the kernel holds now (a process whose memory lock is taken answers no read of its
// command line until it is let go), ascending. The walks read around them and say so through this.
std::vector<std::int32_t> heldProcesses();

}  // namespace tovra::NativeSources
