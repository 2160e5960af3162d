// Systems without a native source scan through the outside tools.
#include "tovra/ScanSources.h"

namespace tovra {

bool NativeSources::available() {
    return false;
}

ScanSources NativeSources::make() {
    return ToolSources::make();
}

ScanSources platformSources() {
    return ToolSources::make();
}

}  // namespace tovra
