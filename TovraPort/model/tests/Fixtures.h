// Small builders for scanned records, so each test states only the fields it is about.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tovra/Records.h"

namespace fixtures {

struct Service {
    tovra::ServiceProcess value;

    Service(std::int32_t pid, std::string name, std::initializer_list<std::int64_t> ports) {
        value.pid = pid;
        value.processName = std::move(name);
        for (const std::int64_t port : ports) value.sockets.push_back(tovra::ListeningSocket{port, {"127.0.0.1"}, {}});
    }
    Service& command(std::string text) {
        value.commandLine = std::move(text);
        return *this;
    }
    Service& cwd(std::string path) {
        value.workingDirectory = std::move(path);
        return *this;
    }
    Service& project(std::string path) {
        value.projectRoot = std::move(path);
        return *this;
    }
    Service& uptime(std::int64_t seconds) {
        value.uptimeSeconds = seconds;
        return *this;
    }
    Service& ancestors(std::vector<std::int32_t> pids) {
        value.ancestorPIDs = std::move(pids);
        return *this;
    }
    Service& exposed() {
        for (auto& s : value.sockets) s.addresses = {"*"};
        return *this;
    }
    Service& provenance(tovra::Provenance p) {
        value.provenance = std::move(p);
        return *this;
    }
    Service& probe(std::int64_t port, tovra::HTTPProbe answer) {
        for (auto& s : value.sockets)
            if (s.port == port) s.probe = std::move(answer);
        return *this;
    }
    operator tovra::ServiceProcess() const { return value; }
};

// A development server the catalog knows (Vite on its port, found by its command line).
inline Service vite(std::int32_t pid, std::int64_t port = 5173) {
    return Service(pid, "node", {port}).command("node /work/app/node_modules/.bin/vite");
}

}  // namespace fixtures
