// Each system implements this: every process of the machine with its parent, group, owner, uptime and
// command line, as ps would print them.
#pragma once

#include "tovra/Records.h"

namespace tovra::NativeSources {

// Every process of the machine, by pid. Never throws: a machine that cannot answer gives fewer entries.
ProcessTable processTable();

}  // namespace tovra::NativeSources
