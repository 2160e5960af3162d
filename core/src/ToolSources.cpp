#include <unistd.h>

#include <array>

#include "tovra/ProcessServices.h"
#include "tovra/ProcessTree.h"
#include "tovra/ScanSources.h"
#include "tovra/ToolOutput.h"

namespace tovra::ToolSources {
namespace {

std::string firstExecutable(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) return path;
    }
    return *candidates.begin();
}

// lsof writes the kernel's words for a removed folder after its name. A folder that exists under the whole
// name is one that happens to be called so.
WorkingDirectories markedDeleted(WorkingDirectories directories) {
    static constexpr std::string_view suffix = " (deleted)";
    for (auto& [pid, directory] : directories) {
        if (!directory.path.ends_with(suffix) || ProcessServices::fileExists(directory.path)) continue;
        directory.path.resize(directory.path.size() - suffix.size());
        directory.deleted = true;
    }
    return directories;
}

}  // namespace

std::string lsofPath() {
    return firstExecutable({"/usr/sbin/lsof", "/usr/bin/lsof"});
}

std::string psPath() {
    return firstExecutable({"/bin/ps", "/usr/bin/ps"});
}

std::string pidList(const std::vector<ServiceProcess>& services) {
    std::string list;
    for (const auto& service : services) {
        if (!list.empty()) list += ',';
        list += std::to_string(service.pid);
    }
    return list;
}

std::vector<std::string> listingArguments() {
    return {"-nP", "-iTCP", "-sTCP:LISTEN", "-FpcLn"};
}

std::vector<std::string> processTableArguments() {
    return {"-A", "-o", "pid=,ppid=,pgid=,uid=,etime=,command="};
}

std::vector<std::string> workingDirectoryArguments(const std::string& pidList) {
    return {"-a", "-d", "cwd", "-Fn", "-p", pidList};
}

ScanSources make(Runner run) {
    ScanSources sources;
    sources.listening = [run] { return ToolOutput::parse(run(lsofPath(), listingArguments(), timeoutSeconds)); };
    sources.processTable = [run] { return ProcessTree::parse(run(psPath(), processTableArguments(), timeoutSeconds)); };
    sources.workingDirectories = [run](const std::vector<ServiceProcess>& services) {
        const auto pids = pidList(services);
        if (pids.empty()) return WorkingDirectories{};
        return markedDeleted(
            ToolOutput::parseWorkingDirectories(run(lsofPath(), workingDirectoryArguments(pids), timeoutSeconds)));
    };
    return sources;
}

}  // namespace tovra::ToolSources
