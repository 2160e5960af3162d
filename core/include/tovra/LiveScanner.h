// The scans of a window that looks at the machine again every few seconds. Each gives a full scan's records;
// what it adds is memory of the last one. The machine is read again only where it can have changed since
// (tovra/platform/Rescans.h), and a process whose reads the kernel holds now keeps the facts the last scan read
// of it, as long as it is the same process, instead of losing them (or its record) until the kernel lets go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tovra/PortScanner.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/Records.h"
#include "tovra/ScanSources.h"
#include "tovra/platform/Rescans.h"

namespace tovra {

class LiveScanner {
  public:
    using SourcesFunction = std::function<ScanSources()>;
    using IdentityFunction = std::function<std::optional<ProcessIdentity>(std::int32_t pid)>;

    enum class Rescans {
        changed,     // read again only what can have changed since the last scan
        everything,  // read the whole machine every time, as the tool does
    };

    // The platform's sources, a fresh set for each scan, and the kernel's identities.
    explicit LiveScanner(Rescans rescans = Rescans::changed);
    LiveScanner(SourcesFunction sources, IdentityFunction identity);

    // One scan, completed from the last one where a read of a process is held. Safe to call from any thread;
    // calls wait for each other.
    std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance);
    // The same, keeping in `held` a handle on each process this scan listed itself.
    std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance,
                                     ProcessHandles::HeldProcesses& held);
    // Either of the above that also says when the scan failed for lack of descriptors or memory; such a scan
    // is not remembered, so the next one is completed from the last that succeeded.
    ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance);
    ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance, ProcessHandles::HeldProcesses& held);

    // How the last scan read the machine; nothing when every scan reads everything.
    std::optional<NativeSources::Rescans::Step> lastStep() const;

    // The scan `result` completed from `previous`: a record of a held process lacking a fact a held read gives
    // (command line, user, working directory and project) takes it from the previous record of the same
    // identity; a held process that the previous scan listed and this one could not is kept while the kernel
    // still names the same process (`identity`). Every other record is the scan's own.
    static std::vector<ServiceProcess> keepingHeldFacts(const std::vector<ServiceProcess>& previous, ScanResult result,
                                                        const IdentityFunction& identity);

  private:
    std::shared_ptr<NativeSources::Rescans> rescans_;
    SourcesFunction sources_;
    IdentityFunction identity_;
    std::mutex mutex_;
    std::vector<ServiceProcess> last_;
};

}  // namespace tovra
