// The one entry into the scanning core: which processes listen on TCP ports, with every fact about them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovra/ProcessHandles.h"
#include "tovra/ProcessServices.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/Records.h"
#include "tovra/ScanSources.h"

namespace tovra {

// A scan that could not ask the machine everything it needed: it ran out of descriptors or memory. Its list
// would be thinner than the machine's (or empty), so it is no answer at all.
struct ScanFailure {
    int error = 0;  // EMFILE, ENFILE or ENOMEM

    bool operator==(const ScanFailure&) const = default;
};

// Everything one scan found: the processes, and the listeners whose processes it was not allowed to see.
struct ScanResult {
    std::vector<ServiceProcess> processes;
    std::vector<HiddenListener> hidden;  // by port, then user id
    // Processes a read of which the kernel holds: their records lack what that read gives (or, when it was
    // the descriptors, the process is not listed). Ascending.
    std::vector<std::int32_t> held;
    // Set when the scan ran out of descriptors or memory: `processes`, `hidden` and `held` are then empty and say
    // nothing about the machine.
    std::optional<ScanFailure> failure;

    bool operator==(const ScanResult&) const = default;
};

}  // namespace tovra

namespace tovra::PortScanner {

// One blocking scan of everything. The hidden listeners are looked for even when no process is listed: for a
// user who may see no other process, they are the whole answer.
// A scan that runs out of descriptors or memory says so in `failure` instead of giving a thinner list.
ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance);
ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources);
// The same, keeping in `held` a handle on each listed process, as scan() below does.
ScanResult scanAll(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources,
                   ProcessHandles::HeldProcesses& held);

// One blocking scan. Never fails: sources that fail or time out give fewer or emptier records. The result is
// sorted by each record's lowest port, then pid.
std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance);
std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources);
// The same, keeping in `held` a handle on each listed process (and each runner that leads one), opened before
// its identity was read: whoever signals later reaches the process this scan saw, or no one.
std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources,
                                 ProcessHandles::HeldProcesses& held);

// The steps of a scan, in the order scan() runs them. Each only fills fields of the records it is given.
// With `held`, each process is pinned before its identity is read, and the handle kept beside the identity.
void applyIdentities(std::vector<ServiceProcess>& services, const ProcessServices::Moment& scanStarted,
                     ProcessHandles::HeldProcesses* held = nullptr);
void applyProcessInfo(const ProcessTable& table, std::vector<ServiceProcess>& services);
void applySupervisors(const ProcessTable& table, std::vector<ServiceProcess>& services,
                      const ProcessServices::Moment& scanStarted, ProcessHandles::HeldProcesses* held = nullptr);
void applyWorkingDirectories(std::vector<ServiceProcess>& services, const WorkingDirectories& directories,
                             const std::string& home);

// Each engine port proxy gets the container behind it, which also gives it the compose project's folder as
// its project; a proxy without one gets the reason instead.
void applyContainers(std::vector<ServiceProcess>& services, const ContainerEngine::Lookup& lookup);

// The service unit of every record that has an identity, from its control groups (`controlGroups`, by pid);
// a record whose pid has gone to another process meanwhile gets none.
void applyServiceUnits(std::vector<ServiceProcess>& services,
                       const std::function<std::optional<std::string>(std::int32_t)>& controlGroups);

// The sockets of `candidates` (one address each) that none of `services` holds, merged by port and user id:
// one entry per port and owner, with every address of that owner on that port.
std::vector<HiddenListener> hiddenListeners(const std::vector<HiddenListener>& candidates,
                                            const std::vector<ServiceProcess>& services);

// Lowest port first, then pid: the order of every scan result.
void sortByLowestPort(std::vector<ServiceProcess>& services);

}  // namespace tovra::PortScanner
