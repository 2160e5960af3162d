#include "PlatformPaths.h"

namespace tovra::PlatformPaths {

// /tmp, /var and /etc are real folders here; scanned working directories carry them as they are.
bool foldersLinkIntoPrivate() {
    return false;
}

}  // namespace tovra::PlatformPaths
