// The container engines' API (Docker Engine, and Podman's compatible one) on their Unix sockets: which
// container an engine's port proxy serves, and stopping it. Everything the engine answers is untrusted
// input: answers are cut off at a size and a time, texts are cleaned, ids checked before they go in a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovra/Records.h"

namespace tovra::ContainerEngine {

struct PublishedPort {
    std::string hostAddress;  // as the scan writes addresses: "*", "127.0.0.1", "[::1]"
    std::int64_t hostPort = 0;
    std::int64_t containerPort = 0;

    bool operator==(const PublishedPort&) const = default;
};

// One running container as the engine lists it.
struct Listed {
    Container container;
    std::vector<PublishedPort> ports;    // TCP only
    std::vector<std::string> addresses;  // the container's own addresses on its networks

    bool operator==(const Listed&) const = default;
};

// What the engines said in one scan: their containers, or why one could not be asked.
struct Lookup {
    std::vector<Listed> containers;
    std::optional<std::string> unavailable;

    bool operator==(const Lookup&) const = default;
};

struct Environment {
    std::optional<std::string> dockerHost;        // DOCKER_HOST
    std::optional<std::string> runtimeDirectory;  // XDG_RUNTIME_DIR
};
Environment currentEnvironment();

struct Endpoints {
    std::vector<std::string> sockets;    // in the order they are asked
    std::optional<std::string> refused;  // a DOCKER_HOST this client cannot use, said as a sentence
};
// DOCKER_HOST when it names a Unix socket, else Docker's usual socket; then the rootless and Podman ones.
Endpoints endpoints(const Environment& environment);

struct Limits {
    std::size_t maxBytes = 0;
    long timeoutMilliseconds = 0;
};
struct Answer {
    long status = 0;
    std::string body;
};
struct Failure {
    enum class Kind { noAccess, missing, timedOut, tooLarge, other };
    Kind kind = Kind::other;
    std::string detail;
};
std::variant<Answer, Failure> request(const std::string& socket, std::string_view method, const std::string& path,
                                      const Limits& limits);

// GET /containers/json of one engine; containers whose id does not read as an engine id are left out.
std::vector<Listed> parseList(std::string_view json, const std::string& engineSocket);
// GET /containers/<id>/json: the restart policy, the stop timeout and the image as the user named it.
void applyInspection(Container& container, std::string_view json);

// A container id as the engine writes it: 12 to 64 lower-case hex digits. Nothing else goes in a path.
bool isContainerID(std::string_view id);

// The engines on this machine, asked for their running containers; those that publish one of `ports` are
// inspected too. At most a few seconds in all.
Lookup lookup(const std::set<std::int64_t>& ports);
Lookup lookup(const std::set<std::int64_t>& ports, const Environment& environment);

// The container behind a proxy: the one that publishes the proxy's port on the proxy's address (and, when
// the proxy's arguments name the container's address, has that address). Nothing when it is not one
// container, so an ambiguous port never picks a container to stop.
std::optional<std::size_t> containerOf(const ServiceProcess& proxy, const std::vector<Listed>& containers);

enum class StopOutcome { stopped, refused, gone };
// Stops the container through its engine with the container's own stop timeout, or kills it when `force`.
StopOutcome stop(const Container& container, bool force);

}  // namespace tovra::ContainerEngine
