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
    sources.heldProcesses = [] { return NativeSources::heldProcesses(); };
    return sources;
}

ScanSources platformSources() {
    auto sources = NativeSources::make();
    // The engines are asked the same way whichever source lists the sockets.
    sources.containers = [](const std::set<std::int64_t>& ports) { return ContainerEngine::lookup(ports); };
    return sources;
}

}  // namespace tovra
