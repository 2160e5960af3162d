// The window runs for days beside busy machines: its soft limit on open descriptors (1,024 on most desktops)
// is raised to the hard limit at start, as long-running desktop programs do.
#pragma once

#include <sys/resource.h>

namespace tovra::DescriptorLimit {

// Raises the soft RLIMIT_NOFILE to the hard one. Returns the soft limit in force afterwards (the old one
// when the raise was refused).
rlim_t raiseToHardLimit();

}  // namespace tovra::DescriptorLimit
