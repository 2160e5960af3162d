#include "tovra/ScanSources.h"

#include "tovra/platform/ProcessTable.h"
#include "tovra/platform/Rescans.h"
#include "tovra/platform/SocketListing.h"
#include "tovra/platform/WorkingDirectories.h"

namespace tovra {

ScanSources NativeSources::make() {
    // One shortage for the three answers of a scan.
    auto shortage = std::make_shared<ScanShortage>();
    ScanSources sources;
    sources.listening = [shortage] { return NativeSources::listening(shortage); };
    sources.processTable = [shortage] { return NativeSources::processTable(shortage); };
    sources.workingDirectories = [shortage](const std::vector<ServiceProcess>& services) {
        return NativeSources::workingDirectories(services, shortage);
    };
    sources.hiddenListeners = [](const std::vector<ServiceProcess>& services) {
        return NativeSources::hiddenListeners(services);
    };
    sources.heldProcesses = [] { return NativeSources::heldProcesses(); };
    sources.shortage = [shortage] { return shortage->error(); };
    return sources;
}

namespace {

// The engines are asked the same way whichever source lists the sockets.
ScanSources withEngines(ScanSources sources) {
    sources.containers = [](const std::set<std::int64_t>& ports) { return ContainerEngine::lookup(ports); };
    return sources;
}

}  // namespace

ScanSources platformSources() {
    return withEngines(NativeSources::make());
}

ScanSources platformSources(NativeSources::Rescans& rescans) {
    return withEngines(rescans.next());
}

}  // namespace tovra
