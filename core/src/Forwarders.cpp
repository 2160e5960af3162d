#include "tovra/Forwarders.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

#include "tovra/PortCatalog.h"
#include "tovra/ToolOutput.h"
#include "tovra/UntrustedText.h"

namespace tovra::Forwarders {
namespace {

// Targets are shown in a row's label; an argument can be anything a user typed.
constexpr std::size_t maxTargetLength = 200;

using Tokens = std::vector<std::string_view>;

Tokens split(std::string_view commandLine) {
    Tokens tokens;
    std::size_t i = 0;
    while (i < commandLine.size()) {
        if (commandLine[i] == ' ' || commandLine[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < commandLine.size() && commandLine[end] != ' ' && commandLine[end] != '\t') ++end;
        tokens.push_back(commandLine.substr(i, end - i));
        i = end;
    }
    return tokens;
}

std::optional<std::int64_t> port(std::string_view text) {
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    return ToolOutput::decimal(text, 1, 65535);
}

// Splits at ':' outside square brackets, so "[::1]:5432:db:5432" has four parts.
std::vector<std::string_view> colonParts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        if (text[i] == ']' && depth > 0) --depth;
        if (text[i] == ':' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<Forward> make(Kind kind, std::string_view target, std::optional<std::int64_t> listenPort,
                            std::optional<std::string> scope = std::nullopt) {
    auto clean = UntrustedText::sanitized(target, maxTargetLength);
    if (!clean) return std::nullopt;
    if (scope) scope = UntrustedText::sanitized(*scope, 64);
    return Forward{kind, std::move(*clean), listenPort, std::move(scope)};
}

std::string join(std::string_view host, std::string_view port) {
    return std::string(host) + ":" + std::string(port);
}

// ssh -L [bind:]port:host:hostport, [bind:]port:remote_socket; a local socket path listens on no TCP port.
std::optional<Forward> localForward(std::string_view argument) {
    const auto parts = colonParts(argument);
    if (parts.size() == 4 && port(parts[1])) return make(Kind::sshTunnel, join(parts[2], parts[3]), port(parts[1]));
    if (parts.size() == 3 && port(parts[0])) return make(Kind::sshTunnel, join(parts[1], parts[2]), port(parts[0]));
    if (parts.size() == 3 && port(parts[1])) return make(Kind::sshTunnel, parts[2], port(parts[1]));
    if (parts.size() == 2 && port(parts[0])) return make(Kind::sshTunnel, parts[1], port(parts[0]));
    return std::nullopt;
}

// ssh -D [bind:]port
std::optional<std::int64_t> socksPort(std::string_view argument) {
    const auto parts = colonParts(argument);
    if (parts.size() > 2) return std::nullopt;
    return port(parts.back());
}

std::vector<Forward> readSSH(const Tokens& tokens, bool autossh) {
    // Options of ssh that take a value; autossh adds its monitoring port.
    const std::string_view valued = autossh ? "BbcDEeFIiJLlmOopQRSWwM" : "BbcDEeFIiJLlmOopQRSWw";
    std::vector<Forward> forwards;
    std::vector<std::int64_t> socks;
    std::string destination;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const auto token = tokens[i];
        if (token == "--") {
            if (i + 1 < tokens.size()) destination = tokens[i + 1];
            break;
        }
        if (token.size() < 2 || token.front() != '-') {
            destination = token;  // everything after it is the remote command
            break;
        }
        for (std::size_t c = 1; c < token.size(); ++c) {
            const char flag = token[c];
            if (valued.find(flag) == std::string_view::npos) continue;
            std::string_view value = token.substr(c + 1);
            if (value.empty() && i + 1 < tokens.size()) value = tokens[++i];
            if (flag == 'L') {
                if (auto forward = localForward(value)) forwards.push_back(std::move(*forward));
            } else if (flag == 'D') {
                if (auto p = socksPort(value)) socks.push_back(*p);
            }
            // -R listens on the server, not here: its value is only skipped.
            break;
        }
    }
    for (const auto p : socks) {
        if (auto forward = make(Kind::sshSocks, destination.empty() ? "ssh" : destination, p)) {
            forwards.push_back(std::move(*forward));
        }
    }
    return forwards;
}

std::vector<Forward> readPortForward(const Tokens& tokens) {
    // Flags of kubectl (and oc) that take a value when written without "=".
    static const std::unordered_set<std::string_view> valued = {"-n",
                                                                "--namespace",
                                                                "--context",
                                                                "--kubeconfig",
                                                                "--cluster",
                                                                "--user",
                                                                "-s",
                                                                "--server",
                                                                "--token",
                                                                "--as",
                                                                "--as-group",
                                                                "--address",
                                                                "--pod-running-timeout",
                                                                "--request-timeout",
                                                                "--cache-dir",
                                                                "--certificate-authority",
                                                                "--client-certificate",
                                                                "--client-key",
                                                                "--tls-server-name",
                                                                "-v",
                                                                "--v",
                                                                "--profile",
                                                                "--profile-output",
                                                                "--as-uid",
                                                                "-c",
                                                                "--container"};
    std::optional<std::string> scope;
    std::vector<std::string_view> positional;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const auto token = tokens[i];
        if (token.size() > 1 && token.front() == '-') {
            auto name = token;
            std::optional<std::string_view> value;
            if (auto eq = token.find('='); eq != std::string_view::npos) {
                name = token.substr(0, eq);
                value = token.substr(eq + 1);
            } else if (valued.contains(token) && i + 1 < tokens.size()) {
                value = tokens[++i];
            }
            if ((name == "-n" || name == "--namespace") && value) scope = std::string(*value);
            continue;
        }
        positional.push_back(token);
    }
    // kubectl [flags] port-forward [flags] TYPE/NAME [LOCAL:]REMOTE ...
    if (positional.size() < 3 || positional[0] != "port-forward") return {};
    const auto resource = positional[1];
    std::vector<Forward> forwards;
    for (std::size_t i = 2; i < positional.size(); ++i) {
        const auto parts = colonParts(positional[i]);
        if (parts.size() > 2) continue;
        const auto remote = parts.back();
        if (remote.empty()) continue;
        std::optional<std::int64_t> local = parts.size() == 2 ? port(parts[0]) : port(remote);
        if (auto forward = make(Kind::portForward, join(resource, remote), local, scope)) {
            forwards.push_back(std::move(*forward));
        }
    }
    return forwards;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// The keyword of a socat address ("TCP-LISTEN" of "tcp-listen:8080,fork") and what follows it.
std::pair<std::string, std::string_view> socatAddress(std::string_view address) {
    const auto end = address.find_first_of(":,");
    if (end == std::string_view::npos) return {upper(address), {}};
    std::string_view rest = address[end] == ':' ? address.substr(end + 1) : std::string_view{};
    return {upper(address.substr(0, end)), rest};
}

std::string_view beforeOptions(std::string_view text) {
    return text.substr(0, text.find(','));
}

std::vector<Forward> readSocat(const Tokens& tokens) {
    static const std::unordered_set<std::string_view> valued = {"-b", "-t", "-T", "-lf", "-lp", "-L", "-W"};
    static const std::unordered_set<std::string> listeners = {"TCP-LISTEN", "TCP-L",       "TCP4-LISTEN",
                                                              "TCP4-L",     "TCP6-LISTEN", "TCP6-L"};
    static const std::unordered_set<std::string> connectors = {
        "TCP", "TCP4", "TCP6", "TCP-CONNECT", "TCP4-CONNECT", "TCP6-CONNECT", "OPENSSL", "SSL", "OPENSSL-CONNECT"};
    static const std::unordered_set<std::string> sockets = {"UNIX-CONNECT", "UNIX-CLIENT", "UNIX", "GOPEN",
                                                            "ABSTRACT-CONNECT"};
    std::vector<std::string_view> addresses;
    for (std::size_t i = 1; i < tokens.size() && addresses.size() < 2; ++i) {
        const auto token = tokens[i];
        if (token.size() > 1 && token.front() == '-') {
            if (valued.contains(token)) ++i;
            continue;
        }
        addresses.push_back(token);
    }
    if (addresses.size() != 2) return {};
    for (std::size_t side = 0; side < 2; ++side) {
        const auto [keyword, rest] = socatAddress(addresses[side]);
        if (!listeners.contains(keyword)) continue;
        const auto listenPort = port(beforeOptions(rest));
        const auto [otherKeyword, otherRest] = socatAddress(addresses[1 - side]);
        std::string target = otherKeyword;
        if (connectors.contains(otherKeyword) || sockets.contains(otherKeyword)) {
            target = std::string(beforeOptions(otherRest));
        }
        if (auto forward = make(Kind::socat, target, listenPort)) return {std::move(*forward)};
        return {};
    }
    return {};
}

// docker-proxy -proto tcp -host-ip 0.0.0.0 -host-port 8080 -container-ip 172.17.0.2 -container-port 80
std::vector<Forward> readDockerProxy(const Tokens& tokens) {
    std::string_view proto = "tcp", hostPort, containerIP, containerPort;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        auto name = tokens[i];
        if (name.size() < 2 || name.front() != '-') continue;
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        std::string_view value;
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (i + 1 < tokens.size()) {
            value = tokens[++i];
        }
        if (name == "proto") proto = value;
        if (name == "host-port") hostPort = value;
        if (name == "container-ip") containerIP = value;
        if (name == "container-port") containerPort = value;
    }
    if (proto != "tcp" || containerIP.empty() || !port(containerPort)) return {};
    const bool v6 = containerIP.find(':') != std::string_view::npos && !containerIP.starts_with("[");
    const std::string host = v6 ? "[" + std::string(containerIP) + "]" : std::string(containerIP);
    if (auto forward = make(Kind::containerProxy, join(host, containerPort), port(hostPort))) {
        return {std::move(*forward)};
    }
    return {};
}

}  // namespace

std::vector<Forward> read(std::string_view commandLine) {
    const auto tokens = split(commandLine);
    if (tokens.empty()) return {};
    const auto program = PortCatalog::programName(tokens[0]);
    if (program == "ssh") return readSSH(tokens, false);
    if (program == "autossh") return readSSH(tokens, true);
    if (program == "kubectl" || program == "oc") return readPortForward(tokens);
    if (program == "socat") return readSocat(tokens);
    // Rootless Docker runs the same proxy under another name, with the same arguments.
    if (program == "docker-proxy" || program == "rootlesskit-docker-proxy") return readDockerProxy(tokens);
    return {};
}

std::optional<Forward> forwardOf(const ServiceProcess& service) {
    auto forwards = read(service.commandLine);
    if (forwards.empty()) return std::nullopt;
    for (const auto& socket : service.sockets) {
        for (auto& forward : forwards) {
            if (forward.listenPort == socket.port) return std::move(forward);
        }
    }
    return std::move(forwards.front());
}

std::string label(const Forward& forward) {
    switch (forward.kind) {
        case Kind::sshTunnel:
            return "SSH tunnel → " + forward.target;
        case Kind::sshSocks:
            return "SSH SOCKS proxy → " + forward.target;
        case Kind::portForward:
            return "port-forward → " + forward.target + (forward.scope ? " in " + *forward.scope : std::string());
        case Kind::socat:
            return "socat → " + forward.target;
        case Kind::containerProxy:
            return "Container → " + forward.target;
    }
    return forward.target;
}

bool isEngineProxy(std::string_view processName) {
    static const std::unordered_set<std::string_view> proxies = {"docker-proxy", "rootlesskit", "rootlesskit-doc",
                                                                 "rootlessport", "conmon",      "pasta",
                                                                 "pasta.avx2",   "slirp4netns"};
    return proxies.contains(processName);
}

std::string containerLabel(const Container& container) {
    if (container.image.empty()) return container.name;
    if (container.name.empty()) return container.image;
    return container.image + " · " + container.name;
}

}  // namespace tovra::Forwarders
