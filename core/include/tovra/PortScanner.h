// The one entry into the scanning core: which processes listen on TCP ports, with every fact about them.
#pragma once

#include <string>
#include <vector>

#include "tovra/ProcessServices.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/Records.h"
#include "tovra/ScanSources.h"

namespace tovra::PortScanner {

// One blocking scan. Never fails: sources that fail or time out give fewer or emptier records. The result is
// sorted by each record's lowest port, then pid.
std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance);
std::vector<ServiceProcess> scan(const std::vector<ProvenanceReader::Record>& provenance, const ScanSources& sources);

// The steps of a scan, in the order scan() runs them. Each only fills fields of the records it is given.
void applyIdentities(std::vector<ServiceProcess>& services, const ProcessServices::Moment& scanStarted);
void applyProcessInfo(const ProcessTable& table, std::vector<ServiceProcess>& services);
void applySupervisors(const ProcessTable& table, std::vector<ServiceProcess>& services,
                      const ProcessServices::Moment& scanStarted);
void applyWorkingDirectories(std::vector<ServiceProcess>& services, const WorkingDirectories& directories,
                             const std::string& home);

// Lowest port first, then pid: the order of every scan result.
void sortByLowestPort(std::vector<ServiceProcess>& services);

}  // namespace tovra::PortScanner
