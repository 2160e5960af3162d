#include "tovra/ContainerEngine.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "tovra/Forwarders.h"
#include "tovra/UntrustedText.h"

namespace tovra::ContainerEngine {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// An engine's listing is a few kilobytes per container; these leave room for hundreds of them.
constexpr Limits listLimits{4 * 1024 * 1024, 3000};
constexpr Limits inspectLimits{1024 * 1024, 2000};
constexpr std::size_t maxContainers = 1000;
constexpr std::size_t maxInspections = 64;
constexpr auto lookupBudget = std::chrono::milliseconds(5000);
constexpr long connectMilliseconds = 1000;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_NOTHING) == CURLE_OK;
    return ready;
}

struct Sink {
    std::string body;
    std::size_t maxBytes = 0;
    bool overflowed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink.body.size() + bytes > sink.maxBytes) {
        sink.overflowed = true;
        return 0;  // curl stops the transfer
    }
    sink.body.append(data, bytes);
    return bytes;
}

std::optional<std::string> text(const json& object, std::string_view key, std::size_t maxLength) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return UntrustedText::sanitized(it->get_ref<const std::string&>(), maxLength);
}

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer(const json* value, std::int64_t min, std::int64_t max) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    std::int64_t n = 0;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(max)) return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else {
        n = value->get<std::int64_t>();
    }
    if (n < min || n > max) return std::nullopt;
    return n;
}

// The engine writes "0.0.0.0" or "::" (or nothing) for every interface, which the scan writes as "*".
std::string scanAddress(std::string_view address) {
    if (address.empty() || address == "0.0.0.0" || address == "::") return "*";
    if (address.find(':') != std::string_view::npos) return "[" + std::string(address) + "]";
    return std::string(address);
}

std::optional<std::string> absolutePath(const json& labels, std::string_view key) {
    auto path = text(labels, key, 1024);
    if (!path || path->front() != '/') return std::nullopt;
    return path;
}

std::string where(const std::string& socket) {
    return "the container engine at " + socket;
}

std::string sentence(const Failure& failure, const std::string& socket) {
    switch (failure.kind) {
        case Failure::Kind::noAccess:
            return "No access to " + where(socket) + " (this user is not in its group, such as docker)";
        case Failure::Kind::missing:
            return "No container engine answers at " + socket;
        case Failure::Kind::timedOut:
            return "No answer in time from " + where(socket);
        case Failure::Kind::tooLarge:
            return "Too long an answer from " + where(socket);
        case Failure::Kind::other:
            break;
    }
    return "No answer from " + where(socket) + (failure.detail.empty() ? "" : " (" + failure.detail + ")");
}

bool isSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

Environment currentEnvironment() {
    Environment environment;
    if (const char* host = std::getenv("DOCKER_HOST"); host && *host) environment.dockerHost = host;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        environment.runtimeDirectory = runtime;
    }
    return environment;
}

Endpoints endpoints(const Environment& environment) {
    Endpoints result;
    constexpr std::string_view unixScheme = "unix://";
    if (environment.dockerHost) {
        const std::string_view host = *environment.dockerHost;
        if (host.starts_with(unixScheme) && host.size() > unixScheme.size() && host[unixScheme.size()] == '/') {
            result.sockets.emplace_back(host.substr(unixScheme.size()));
        } else {
            const auto shown = UntrustedText::sanitized(host, 200).value_or("");
            result.refused = "DOCKER_HOST is " + shown + ", which is not a Unix socket this tool can ask";
        }
    } else {
        result.sockets.emplace_back("/var/run/docker.sock");
    }
    if (environment.runtimeDirectory) result.sockets.push_back(*environment.runtimeDirectory + "/docker.sock");
    result.sockets.emplace_back("/run/podman/podman.sock");
    if (environment.runtimeDirectory) {
        result.sockets.push_back(*environment.runtimeDirectory + "/podman/podman.sock");
    }
    return result;
}

std::variant<Answer, Failure> request(const std::string& socket, std::string_view method, const std::string& path,
                                      const Limits& limits) {
    if (!curlReady()) return Failure{Failure::Kind::other, "libcurl did not start"};
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return Failure{Failure::Kind::other, "libcurl did not start"};
    CURL* curl = handle.get();
    Sink sink{.maxBytes = limits.maxBytes};
    const std::string url = "http://localhost" + path;
    const std::string verb(method);
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(connectMilliseconds, limits.timeoutMilliseconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.timeoutMilliseconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (verb == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (verb != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) return Failure{Failure::Kind::tooLarge, {}};
        if (code == CURLE_OPERATION_TIMEDOUT) return Failure{Failure::Kind::timedOut, {}};
        if (osErrno == EACCES || osErrno == EPERM) return Failure{Failure::Kind::noAccess, {}};
        if (osErrno == ENOENT || osErrno == ECONNREFUSED) return Failure{Failure::Kind::missing, {}};
        return Failure{Failure::Kind::other, curl_easy_strerror(code)};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return Answer{status, std::move(sink.body)};
}

bool isContainerID(std::string_view id) {
    if (id.size() < 12 || id.size() > 64) return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::vector<Listed> parseList(std::string_view body, const std::string& engineSocket) {
    const auto document = json::parse(body, nullptr, false);
    if (!document.is_array()) return {};
    std::vector<Listed> result;
    for (const auto& item : document) {
        if (result.size() >= maxContainers) break;
        const auto* id = member(item, "Id");
        if (!id || !id->is_string() || !isContainerID(id->get_ref<const std::string&>())) continue;
        Listed listed;
        listed.container.id = id->get<std::string>();
        listed.container.engineSocket = engineSocket;
        if (const auto* names = member(item, "Names"); names && names->is_array() && !names->empty()) {
            if ((*names)[0].is_string()) {
                std::string_view name = (*names)[0].get_ref<const std::string&>();
                if (name.starts_with('/')) name.remove_prefix(1);
                listed.container.name = UntrustedText::sanitized(name, 128).value_or("");
            }
        }
        listed.container.image = text(item, "Image", 256).value_or("");
        if (const auto* labels = member(item, "Labels")) {
            listed.container.composeProject = text(*labels, "com.docker.compose.project", 128);
            listed.container.composeWorkingDirectory = absolutePath(*labels, "com.docker.compose.project.working_dir");
        }
        if (const auto* ports = member(item, "Ports"); ports && ports->is_array()) {
            for (const auto& published : *ports) {
                const auto type = text(published, "Type", 8);
                const auto hostPort = integer(member(published, "PublicPort"), 1, 65535);
                const auto containerPort = integer(member(published, "PrivatePort"), 1, 65535);
                if ((type && *type != "tcp") || !hostPort || !containerPort) continue;
                listed.ports.push_back(
                    {scanAddress(text(published, "IP", 64).value_or("")), *hostPort, *containerPort});
            }
        }
        if (const auto* settings = member(item, "NetworkSettings")) {
            if (const auto* networks = member(*settings, "Networks"); networks && networks->is_object()) {
                for (const auto& [name, network] : networks->items()) {
                    for (const auto* key : {"IPAddress", "GlobalIPv6Address"}) {
                        if (auto address = text(network, key, 64)) listed.addresses.push_back(scanAddress(*address));
                    }
                }
            }
        }
        result.push_back(std::move(listed));
    }
    return result;
}

void applyInspection(Container& container, std::string_view body) {
    const auto document = json::parse(body, nullptr, false);
    if (!document.is_object()) return;
    if (const auto* host = member(document, "HostConfig")) {
        if (const auto* policy = member(*host, "RestartPolicy")) {
            auto name = text(*policy, "Name", 32).value_or("");
            container.restartPolicy = name == "no" ? "" : name;
        }
    }
    if (const auto* config = member(document, "Config")) {
        container.stopTimeoutSeconds = integer(member(*config, "StopTimeout"), 0, 24 * 3600);
        if (auto image = text(*config, "Image", 256)) container.image = *image;
    }
}

Lookup lookup(const std::set<std::int64_t>& ports) {
    return lookup(ports, currentEnvironment());
}

Lookup lookup(const std::set<std::int64_t>& ports, const Environment& environment) {
    const auto deadline = Clock::now() + lookupBudget;
    const auto remaining = [&](const Limits& limits) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return Limits{limits.maxBytes, std::max<long>(1, std::min<long>(limits.timeoutMilliseconds, left))};
    };
    const auto candidates = endpoints(environment);
    Lookup result;
    std::optional<std::string> firstProblem = candidates.refused;
    bool anyEngine = false;
    for (const auto& socket : candidates.sockets) {
        if (!isSocket(socket) || Clock::now() >= deadline) continue;
        auto answer = request(socket, "GET", "/containers/json", remaining(listLimits));
        if (auto* failure = std::get_if<Failure>(&answer)) {
            if (!firstProblem) firstProblem = sentence(*failure, socket);
            continue;
        }
        auto& listing = std::get<Answer>(answer);
        if (listing.status != 200) {
            if (!firstProblem) firstProblem = "The container engine at " + socket + " refused to list containers";
            continue;
        }
        anyEngine = true;
        auto listed = parseList(listing.body, socket);
        std::size_t inspected = 0;
        for (auto& entry : listed) {
            bool wanted = false;
            for (const auto& published : entry.ports) wanted = wanted || ports.contains(published.hostPort);
            if (!wanted || inspected >= maxInspections || Clock::now() >= deadline) continue;
            ++inspected;
            auto details =
                request(socket, "GET", "/containers/" + entry.container.id + "/json", remaining(inspectLimits));
            if (auto* detail = std::get_if<Answer>(&details); detail && detail->status == 200) {
                applyInspection(entry.container, detail->body);
            }
        }
        for (auto& entry : listed) result.containers.push_back(std::move(entry));
    }
    if (!anyEngine) {
        result.unavailable = firstProblem.value_or("No container engine socket was found");
    }
    return result;
}

std::optional<std::size_t> containerOf(const ServiceProcess& proxy, const std::vector<Listed>& containers) {
    const auto forward = Forwarders::forwardOf(proxy);
    std::optional<std::string> containerAddress;
    if (forward && forward->kind == Forwarders::Kind::containerProxy) {
        containerAddress = forward->target.substr(0, forward->target.rfind(':'));
    }
    for (const auto& socket : proxy.sockets) {
        std::vector<std::size_t> byPort, byAddress;
        for (std::size_t i = 0; i < containers.size(); ++i) {
            const auto& listed = containers[i];
            if (containerAddress && !listed.addresses.empty() &&
                std::find(listed.addresses.begin(), listed.addresses.end(), *containerAddress) ==
                    listed.addresses.end()) {
                continue;
            }
            bool port = false, address = false;
            for (const auto& published : listed.ports) {
                if (published.hostPort != socket.port) continue;
                port = true;
                address = address || socket.addresses.contains(published.hostAddress);
            }
            if (port) byPort.push_back(i);
            if (address) byAddress.push_back(i);
        }
        if (byAddress.size() == 1) return byAddress.front();
        if (byAddress.empty() && byPort.size() == 1) return byPort.front();
    }
    return std::nullopt;
}

StopOutcome stop(const Container& container, bool force) {
    if (!isContainerID(container.id) || container.engineSocket.empty()) return StopOutcome::gone;
    // Without "t" the engine waits the container's own stop timeout; the request waits that long and a bit.
    const long waitSeconds = force ? 0 : static_cast<long>(container.stopTimeoutSeconds.value_or(10));
    const Limits limits{64 * 1024, (waitSeconds + 10) * 1000};
    const std::string path = "/containers/" + container.id + (force ? "/kill" : "/stop");
    auto answer = request(container.engineSocket, "POST", path, limits);
    const auto* done = std::get_if<Answer>(&answer);
    if (!done) return StopOutcome::refused;
    if (done->status == 204 || done->status == 304) return StopOutcome::stopped;
    if (done->status == 404 || (force && done->status == 409)) return StopOutcome::gone;
    return StopOutcome::refused;
}

}  // namespace tovra::ContainerEngine
