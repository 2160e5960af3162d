#include "tovra/ScanSources.h"

#include "tovra/platform/ProcessTable.h"
#include "tovra/platform/SocketListing.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra {

ScanSources NativeSources::make() {
    ScanSources sources;
    sources.listening = [] { return NativeSources::listening(); };
    sources.processTable = [] { return NativeSources::processTable(); };
    sources.workingDirectories = [](const std::vector<ServiceProcess>& services) {
        return NativeSources::workingDirectories(services);
    };
    sources.hiddenListeners = [](const std::vector<ServiceProcess>& services) {
        return NativeSources::hiddenListeners(services);
    };
    return sources;
}

ScanSources platformSources() {
    return NativeSources::make();
}

}  // namespace tovra
