#include "tovra/ServiceValues.h"

#include <array>
#include <functional>

#include "tovra/PortCatalog.h"
#include "tovra/UnicodeText.h"

namespace tovra::ServiceValues {

bool canOpenInBrowser(const ListeningSocket& socket) {
    return !PortCatalog::nonHTTPPorts().contains(socket.port);
}

bool isLoopbackAddress(const std::string& address) {
    return address == "127.0.0.1" || address == "[::1]" || address == "localhost";
}

bool isLoopbackOnly(const ListeningSocket& socket) {
    if (socket.addresses.empty()) return false;
    for (const auto& address : socket.addresses) {
        if (!isLoopbackAddress(address)) return false;
    }
    return true;
}

std::optional<ListeningSocket> primarySocket(const ServiceProcess& service) {
    using Test = std::function<bool(const ListeningSocket&)>;
    static const std::array<Test, 6> preferences = {
        [](const ListeningSocket& s) { return s.probe && s.probe->statusCode < 400 && s.probe->title; },
        [](const ListeningSocket& s) { return s.probe && s.probe->statusCode < 400; },
        [](const ListeningSocket& s) { return s.probe.has_value(); },
        [](const ListeningSocket& s) { return PortCatalog::knownPorts().contains(s.port); },
        [](const ListeningSocket& s) { return s.port < 32768; },
        [](const ListeningSocket&) { return true; },
    };
    for (const auto& prefers : preferences) {
        for (const auto& socket : service.sockets) {
            if (canOpenInBrowser(socket) && prefers(socket)) return socket;
        }
    }
    return std::nullopt;
}

std::optional<HTTPProbe> probe(const ServiceProcess& service) {
    if (auto primary = primarySocket(service); primary && primary->probe) return primary->probe;
    for (const auto& socket : service.sockets) {
        if (socket.probe) return socket.probe;
    }
    return std::nullopt;
}

std::optional<std::string> shortWorkingDirectory(const ServiceProcess& service, const std::string& home) {
    if (!service.workingDirectory || *service.workingDirectory == "/") return std::nullopt;
    return homeAbbreviated(*service.workingDirectory, home);
}

std::string homeAbbreviated(const std::string& path, const std::string& home) {
    if (!home.empty()) {
        if (path == home) return "~";
        if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
            return "~" + path.substr(home.size());
    }
    return path;
}

std::string durationText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::array<std::pair<std::int64_t, const char*>, 4> units = {
        {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}}};
    std::string text;
    int shown = 0;
    std::int64_t rest = seconds;
    for (const auto& [size, name] : units) {
        const std::int64_t count = rest / size;
        rest %= size;
        // Two units at most; once the first unit is shown, only the next one may follow.
        if (shown == 1 && count == 0) break;
        if (count == 0) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(count) + name;
        if (++shown == 2) break;
    }
    return text.empty() ? "0s" : text;
}

std::optional<std::string> uptimeText(const ServiceProcess& service) {
    if (!service.uptimeSeconds) return std::nullopt;
    return durationText(*service.uptimeSeconds);
}

bool isForgotten(const ServiceProcess& service) {
    return isForgotten(service, PortCatalog::isDevelopment(service));
}

bool isForgotten(const ServiceProcess& service, bool isDevelopment) {
    return service.uptimeSeconds && *service.uptimeSeconds >= 7200 && isDevelopment;
}

bool isExposedToNetwork(const ServiceProcess& service) {
    for (const auto& socket : service.sockets) {
        if (!isLoopbackOnly(socket)) return true;
    }
    return false;
}

std::string searchHaystack(const ServiceProcess& service) {
    std::string text = service.processName;
    auto add = [&text](const std::string& piece) {
        text += ' ';
        text += piece;
    };
    add(service.commandLine);
    add(service.workingDirectory.value_or(""));
    add(service.projectRoot.value_or(""));
    const auto answer = probe(service);
    add(answer && answer->title ? *answer->title : "");
    add(service.provenance ? service.provenance->agent : "");
    for (const auto& socket : service.sockets) add(std::to_string(socket.port));
    // A container's row is labelled with its image and name, which its proxy's own texts do not hold.
    if (service.container) {
        add(service.container->image);
        add(service.container->name);
    }
    return UnicodeText::lowercased(text);
}

std::optional<std::string> pathInProject(const ServiceProcess& service) {
    if (!service.projectRoot || !service.workingDirectory) return std::nullopt;
    const std::string& root = *service.projectRoot;
    const std::string& directory = *service.workingDirectory;
    if (directory.size() > root.size() && directory.compare(0, root.size(), root) == 0 &&
        directory[root.size()] == '/') {
        return directory.substr(root.size() + 1);
    }
    return std::nullopt;
}

}  // namespace tovra::ServiceValues
