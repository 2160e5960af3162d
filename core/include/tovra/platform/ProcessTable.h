// Each system implements this: every process of the machine with its parent, group, owner, uptime and
// command line, as ps would print them.
#pragma once

#include <memory>

#include "tovra/Records.h"
#include "tovra/ScanShortage.h"

namespace tovra::NativeSources {

// Every process of the machine, by pid. Never throws; a shortage, kept in `shortage`, leaves it incomplete.
ProcessTable processTable(const std::shared_ptr<ScanShortage>& shortage);

}  // namespace tovra::NativeSources
