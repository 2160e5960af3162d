// Listeners that only pass connections on: tunnels, port-forwards and the container engines' port proxies.
// What they lead to is read from their own arguments, as they were given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovra/Records.h"

namespace tovra::Forwarders {

enum class Kind {
    sshTunnel,       // ssh -L: a local port to a host and port seen from the server
    sshSocks,        // ssh -D: a SOCKS proxy through the server
    portForward,     // kubectl / oc port-forward
    socat,           // socat TCP-LISTEN:... to a second address
    containerProxy,  // a container engine's proxy for one published port
};

struct Forward {
    Kind kind = Kind::sshTunnel;
    // Where connections go: "db.internal:5432", "svc/api:80", "10.88.0.4:80"; the server for a SOCKS proxy.
    std::string target;
    // The local port the arguments name; absent when they let the program choose it.
    std::optional<std::int64_t> listenPort;
    // kubectl's namespace, when the arguments name one.
    std::optional<std::string> scope;

    bool operator==(const Forward&) const = default;
};

// Every forward the command line sets up, in argument order; nothing for a program that forwards nothing.
std::vector<Forward> read(std::string_view commandLine);

// The forward behind a listening process: the one whose local port the process holds, else its first.
std::optional<Forward> forwardOf(const ServiceProcess& service);

// "SSH tunnel → db.internal:5432", "port-forward → pod/api-7f9:8080".
std::string label(const Forward& forward);

// The engine's own listener for published ports (docker-proxy, rootlesskit and its proxy, Podman's
// rootlessport, conmon and pasta), by the kernel's short name.
bool isEngineProxy(std::string_view processName);

// "image · name" of a container, as its row and the catalog name it.
std::string containerLabel(const Container& container);

}  // namespace tovra::Forwarders
