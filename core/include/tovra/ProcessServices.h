// What the operating system must answer about processes, one header per concern under tovra/platform/,
// each implemented once per system in core/src/platform/<system>/. The build picks the folder; nothing above
// this line knows which system it runs on. Signals go through tovra/ProcessHandles.h, implemented the same way.
#pragma once

#include "tovra/platform/Files.h"
#include "tovra/platform/ProcessIdentity.h"
