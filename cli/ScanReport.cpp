#include "ScanReport.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "tovra/PortCatalog.h"
#include "tovra/ServiceValues.h"

namespace tovra {
namespace {

std::int64_t lowestPort(const ServiceProcess& service) {
    return service.sockets.empty() ? 0 : service.sockets.front().port;
}

ScanReport::Process process(const ServiceProcess& service, bool includeCommands) {
    ScanReport::Process result;
    result.pid = service.pid;
    if (service.identity) {
        result.startTime = ScanReport::StartTime{service.identity->startSeconds, service.identity->startMicroseconds};
    }
    result.name = service.processName;
    result.label = PortCatalog::label(service);
    result.user = service.user;
    if (includeCommands && !service.commandLine.empty()) result.command = service.commandLine;
    result.cwd = service.workingDirectory;
    result.project = service.projectRoot;
    for (const ListeningSocket& socket : service.sockets) {
        // std::set already iterates in byte order, which is the order the report promises.
        result.ports.push_back(
            {socket.port, {socket.addresses.begin(), socket.addresses.end()}, ServiceValues::isLoopbackOnly(socket)});
    }
    result.safety = std::string(reportWord(PortCatalog::safety(service)));
    result.development = PortCatalog::isDevelopment(service);
    result.uptimeSeconds = service.uptimeSeconds;
    result.forgotten = ServiceValues::isForgotten(service);
    result.exposed = ServiceValues::isExposedToNetwork(service);
    if (service.supervisor && service.supervisor->leaderIdentity) {
        const ProcessIdentity& leader = *service.supervisor->leaderIdentity;
        result.runner = ScanReport::Runner{leader.pid, leader.executableName};
    }
    if (service.provenance) {
        const Provenance& provenance = *service.provenance;
        result.launchedBy =
            ScanReport::LaunchedBy{provenance.agent, provenance.sessionID, provenance.project, provenance.sessionEnded};
    }
    if (service.container) {
        const tovra::Container& container = *service.container;
        result.container = ScanReport::Container{container.id, container.name, container.image,
                                                 container.composeProject, container.composeWorkingDirectory};
    }
    if (service.unit) result.unit = ScanReport::Unit{service.unit->name, service.unit->restarts};
    return result;
}

template <typename T>
void putIfPresent(nlohmann::json& object, const char* name, const std::optional<T>& value) {
    if (value) object[name] = *value;
}

nlohmann::json encode(const ScanReport::Process& process) {
    // nlohmann::json keeps object members in a std::map, so they come out in sorted order whatever the
    // order they are set in here.
    nlohmann::json object = nlohmann::json::object();
    object["pid"] = process.pid;
    if (process.startTime) {
        object["startTime"] = {{"seconds", process.startTime->seconds},
                               {"microseconds", process.startTime->microseconds}};
    }
    object["name"] = process.name;
    object["label"] = process.label;
    object["user"] = process.user;
    putIfPresent(object, "command", process.command);
    putIfPresent(object, "cwd", process.cwd);
    putIfPresent(object, "project", process.project);
    nlohmann::json ports = nlohmann::json::array();
    for (const ScanReport::Port& port : process.ports) {
        ports.push_back({{"port", port.port}, {"addresses", port.addresses}, {"loopbackOnly", port.loopbackOnly}});
    }
    object["ports"] = std::move(ports);
    object["safety"] = process.safety;
    object["development"] = process.development;
    putIfPresent(object, "uptimeSeconds", process.uptimeSeconds);
    object["forgotten"] = process.forgotten;
    object["exposed"] = process.exposed;
    if (process.runner) object["runner"] = {{"pid", process.runner->pid}, {"name", process.runner->name}};
    if (process.launchedBy) {
        nlohmann::json launchedBy = {{"agent", process.launchedBy->agent},
                                     {"sessionId", process.launchedBy->sessionId},
                                     {"sessionEnded", process.launchedBy->sessionEnded}};
        putIfPresent(launchedBy, "project", process.launchedBy->project);
        object["launchedBy"] = std::move(launchedBy);
    }
    if (process.container) {
        nlohmann::json container = {
            {"id", process.container->id}, {"name", process.container->name}, {"image", process.container->image}};
        putIfPresent(container, "composeProject", process.container->composeProject);
        putIfPresent(container, "composeWorkingDir", process.container->composeWorkingDir);
        object["container"] = std::move(container);
    }
    if (process.unit) {
        nlohmann::json unit = {{"name", process.unit->name}};
        putIfPresent(unit, "restarts", process.unit->restarts);
        object["unit"] = std::move(unit);
    }
    return object;
}

}  // namespace

ScanReport::ScanReport(const std::vector<ServiceProcess>& services, std::chrono::system_clock::time_point scannedAt,
                       const std::string& version, bool includeCommands)
    : generator("tovra-port " + version), scannedAt(scannedAt) {
    std::vector<const ServiceProcess*> sorted;
    sorted.reserve(services.size());
    for (const ServiceProcess& service : services) sorted.push_back(&service);
    std::stable_sort(sorted.begin(), sorted.end(), [](const ServiceProcess* a, const ServiceProcess* b) {
        return std::pair(lowestPort(*a), a->pid) < std::pair(lowestPort(*b), b->pid);
    });
    processes.reserve(sorted.size());
    for (const ServiceProcess* service : sorted) processes.push_back(process(*service, includeCommands));
}

ScanReport::ScanReport(const ScanResult& scan, std::chrono::system_clock::time_point scannedAt,
                       const std::string& version, bool includeCommands)
    : ScanReport(scan.processes, scannedAt, version, includeCommands) {
    std::vector<const HiddenListener*> sorted;
    for (const HiddenListener& listener : scan.hidden) sorted.push_back(&listener);
    std::stable_sort(sorted.begin(), sorted.end(), [](const HiddenListener* a, const HiddenListener* b) {
        return std::pair(a->port, a->userID) < std::pair(b->port, b->userID);
    });
    for (const HiddenListener* listener : sorted) {
        hidden.push_back({listener->port,
                          {listener->addresses.begin(), listener->addresses.end()},
                          listener->user.empty() ? std::to_string(listener->userID) : listener->user});
    }
}

ScanReport::Encoded ScanReport::json() const {
    try {
        nlohmann::json document = nlohmann::json::object();
        document["schema"] = schema;
        document["generator"] = generator;
        document["scannedAt"] = rfc3339Seconds(scannedAt);
        nlohmann::json list = nlohmann::json::array();
        for (const Process& entry : processes) list.push_back(encode(entry));
        document["processes"] = std::move(list);
        if (!hidden.empty()) {
            nlohmann::json entries = nlohmann::json::array();
            for (const Hidden& entry : hidden) {
                entries.push_back({{"port", entry.port}, {"addresses", entry.addresses}, {"user", entry.user}});
            }
            document["hidden"] = std::move(entries);
        }
        // Names, command lines and paths come from the kernel as bytes and need not be UTF-8 (the kernel cuts
        // a name at 15 bytes, even inside a character). Each bad sequence is written as U+FFFD, as the core
        // reads untrusted text, so one odd process never costs the whole report.
        return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        return EncodingError{error.what()};
    } catch (const std::exception& error) {
        return EncodingError{error.what()};
    }
}

std::string rfc3339Seconds(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const sys_seconds seconds = floor<std::chrono::seconds>(moment);
    const sys_days day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace tovra
