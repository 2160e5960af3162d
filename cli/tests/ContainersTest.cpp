// A real Docker engine of the test's own: its port proxies are matched to their containers, reported, and
// the containers stopped and killed through the engine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "tovra/ContainerEngine.h"
#include "tovra/FileDescriptor.h"
#include "tovra/PortCatalog.h"
#include "tovra/PortScanner.h"

namespace tovra {
namespace {

using namespace std::chrono_literals;

// A port free on both families at the moment of asking; the engine's proxies then bind it on both.
std::int64_t freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        FileDescriptor v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
        socklen_t length = sizeof a;
        ::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&a), &length);
        FileDescriptor v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int only = 1;
        ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_port = a.sin_port;
        if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) return ntohs(a.sin_port);
    }
    return 0;
}

bool accepts(std::int64_t port) {
    FileDescriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

class PrivateEngine {
  public:
    PrivateEngine() {
        const auto started = testing::runProgram(TOVRA_PRIVATE_DOCKERD, {"start", folder_.path().string()});
        std::istringstream words(started.standardOutput);
        std::string status;
        words >> status;
        if (status == "READY") {
            words >> socket_ >> network_ >> image_;
        } else {
            std::getline(words, unavailable_);
            if (unavailable_.empty()) unavailable_ = "private-dockerd said nothing: " + started.standardError;
        }
    }
    PrivateEngine(const PrivateEngine&) = delete;
    PrivateEngine& operator=(const PrivateEngine&) = delete;
    ~PrivateEngine() { testing::runProgram(TOVRA_PRIVATE_DOCKERD, {"stop", folder_.path().string()}); }

    const std::string& unavailable() const { return unavailable_; }
    const std::string& socket() const { return socket_; }
    const std::string& network() const { return network_; }
    const std::string& image() const { return image_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    testing::Finished docker(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"-H", "unix://" + socket_});
        return testing::runProgram("/usr/bin/docker", arguments);
    }

  private:
    testing::TemporaryFolder folder_;
    std::string unavailable_, socket_, network_, image_;
};

std::vector<ServiceProcess> scanOf(const std::set<std::int64_t>& ports,
                                   const ContainerEngine::Environment& environment) {
    auto sources = platformSources();
    sources.containers = [&](const std::set<std::int64_t>& asked) {
        return ContainerEngine::lookup(asked, environment);
    };
    std::vector<ServiceProcess> mine;
    for (auto& service : PortScanner::scan({}, sources)) {
        bool ours = false;
        for (const auto& socket : service.sockets) ours = ours || ports.contains(socket.port);
        if (ours) mine.push_back(std::move(service));
    }
    return mine;
}

std::string running(const PrivateEngine& engine, const std::string& name) {
    auto state = engine.docker({"inspect", "-f", "{{.State.Running}} {{.State.ExitCode}}", name}).standardOutput;
    while (!state.empty() && state.back() == '\n') state.pop_back();
    return state;
}

// Runs a container publishing each of `published` ("PORT:80", "127.0.0.1:PORT:80", with PORT a free port
// chosen here); the ports taken, or nothing when the engine could not bind them in a few attempts (another
// test may take a port between asking and binding).
std::vector<std::int64_t> runPublishing(const PrivateEngine& engine, const std::string& name,
                                        const std::vector<std::string>& published,
                                        const std::vector<std::string>& options,
                                        const std::vector<std::string>& command) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<std::string> arguments = {"run", "-d", "--name", name, "--network", engine.network()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<std::int64_t> ports;
        for (const auto& form : published) {
            ports.push_back(freePort());
            std::string mapping = form;
            mapping.replace(mapping.find("PORT"), 4, std::to_string(ports.back()));
            arguments.insert(arguments.end(), {"-p", mapping});
        }
        arguments.push_back(engine.image());
        arguments.insert(arguments.end(), command.begin(), command.end());
        if (engine.docker(arguments).status == 0) {
            for (int i = 0; i < 100; ++i) {
                if (std::all_of(ports.begin(), ports.end(), accepts)) break;
                std::this_thread::sleep_for(100ms);
            }
            return ports;
        }
        engine.docker({"rm", "-f", name});
    }
    return {};
}

TEST(Containers, ProxiesAreTheirContainersInTheScanTheReportAndTheirClose) {
    PrivateEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no container engine can start here: " << engine.unavailable();

    const auto tag = std::to_string(::getpid());
    const auto project = engine.folder() / "shop";
    std::filesystem::create_directory(project);
    const std::string web = "tovra-web-" + tag, db = "tovra-db-" + tag;
    const auto webPorts = runPublishing(
        engine, web, {"PORT:80", "PORT:81"},
        {"--init", "--restart", "unless-stopped", "--stop-timeout", "3", "--label", "com.docker.compose.project=shop",
         "--label", "com.docker.compose.project.working_dir=" + project.string()},
        {"/bin/busybox", "sh", "-c", "/bin/busybox httpd -p 81 && exec /bin/busybox httpd -f -p 80"});
    const auto dbPorts = runPublishing(engine, db, {"127.0.0.1:PORT:80"}, {}, {});
    ASSERT_TRUE(webPorts.size() == 2 && dbPorts.size() == 1) << "the containers did not start";
    const std::int64_t webPort = webPorts[0], adminPort = webPorts[1], dbPort = dbPorts[0];
    const std::set<std::int64_t> ports = {webPort, adminPort, dbPort};
    const ContainerEngine::Environment environment{.dockerHost = "unix://" + engine.socket()};

    // One proxy per published port and family, each naming its container.
    const auto services = scanOf(ports, environment);
    std::map<std::int64_t, std::set<std::string>> addressesByPort;
    std::optional<Container> webContainer, dbContainer;
    for (const auto& service : services) {
        SCOPED_TRACE(service.commandLine);
        EXPECT_EQ(service.processName, "docker-proxy");
        ASSERT_TRUE(service.container) << service.containerUnknownReason.value_or("");
        ASSERT_EQ(service.sockets.size(), 1u);
        const auto port = service.sockets.front().port;
        for (const auto& a : service.sockets.front().addresses) addressesByPort[port].insert(a);
        const bool isWeb = port != dbPort;
        EXPECT_EQ(service.container->name, isWeb ? web : db);
        EXPECT_EQ(service.container->image, engine.image());
        EXPECT_EQ(service.container->engineSocket, engine.socket());
        EXPECT_EQ(PortCatalog::label(service), engine.image() + " · " + (isWeb ? web : db));
        EXPECT_TRUE(PortCatalog::isDevelopment(service));
        if (isWeb) {
            EXPECT_EQ(service.container->composeProject, "shop");
            EXPECT_EQ(service.projectRoot, project.string());
            EXPECT_EQ(service.container->restartPolicy, "unless-stopped");
            EXPECT_EQ(service.container->stopTimeoutSeconds, 3);
            webContainer = service.container;
        } else {
            EXPECT_EQ(service.projectRoot, std::nullopt);
            EXPECT_EQ(service.container->restartPolicy, "");
            dbContainer = service.container;
        }
    }
    EXPECT_EQ(addressesByPort[webPort], (std::set<std::string>{"*"}));
    EXPECT_EQ(addressesByPort[dbPort], (std::set<std::string>{"127.0.0.1"}));
    ASSERT_TRUE(webContainer && dbContainer);

    // The tool honours DOCKER_HOST; schema stays 1 and the container is one more member.
    const auto report =
        testing::runProgram("/usr/bin/env", {"DOCKER_HOST=unix://" + engine.socket(), TOVRA_TOOL, "--json"});
    ASSERT_EQ(report.status, 0) << report.standardError;
    const auto document = nlohmann::json::parse(report.standardOutput);
    EXPECT_EQ(document["schema"], 1);
    int reported = 0;
    for (const auto& process : document["processes"]) {
        if (process["ports"].size() != 1 || process["ports"][0]["port"] != webPort) continue;
        ++reported;
        ASSERT_TRUE(process.contains("container")) << process.dump();
        EXPECT_EQ(process["container"], (nlohmann::json{{"id", webContainer->id},
                                                        {"name", web},
                                                        {"image", engine.image()},
                                                        {"composeProject", "shop"},
                                                        {"composeWorkingDir", project.string()}}));
        EXPECT_EQ(process["project"], project.string());
        EXPECT_EQ(process["label"], engine.image() + " · " + web);
    }
    EXPECT_EQ(reported, 2) << "one proxy per family";

    // Without the engine the proxy still says where it forwards, and why no more is known.
    const auto blind = scanOf(ports, {.dockerHost = "unix://" + (engine.folder() / "absent.sock").string()});
    ASSERT_FALSE(blind.empty());
    for (const auto& service : blind) {
        EXPECT_EQ(service.container, std::nullopt);
        EXPECT_EQ(service.containerUnknownReason, "No container engine socket was found");
        EXPECT_TRUE(PortCatalog::label(service).starts_with("Container → ")) << PortCatalog::label(service);
    }

    // Close stops through the engine (it waits the container's own timeout); force quit kills.
    EXPECT_EQ(ContainerEngine::stop(*webContainer, false), ContainerEngine::StopOutcome::stopped);
    EXPECT_EQ(running(engine, web), "false 143") << "SIGTERM, not a kill after the timeout";
    EXPECT_EQ(ContainerEngine::stop(*dbContainer, true), ContainerEngine::StopOutcome::stopped);
    EXPECT_EQ(running(engine, db), "false 137");
    // The engine ends the proxies a moment after it says the containers stopped; a freed port may be taken by
    // any other process meanwhile, so only proxies count.
    const auto proxiesLeft = [&] {
        const auto left = scanOf(ports, environment);
        return std::count_if(left.begin(), left.end(),
                             [](const ServiceProcess& s) { return s.processName == "docker-proxy"; });
    };
    auto left = proxiesLeft();
    for (int look = 0; look < 100 && left > 0; ++look) {
        std::this_thread::sleep_for(100ms);
        left = proxiesLeft();
    }
    EXPECT_EQ(left, 0) << "the proxies end with their containers";
    // Stopping what is already stopped is done; a container that is gone is said to be gone.
    EXPECT_EQ(ContainerEngine::stop(*webContainer, false), ContainerEngine::StopOutcome::stopped);
    engine.docker({"rm", "-f", db});
    EXPECT_EQ(ContainerEngine::stop(*dbContainer, true), ContainerEngine::StopOutcome::gone);
    EXPECT_EQ(ContainerEngine::stop(*dbContainer, false), ContainerEngine::StopOutcome::gone);
}

// tovra-close frees a published port by stopping the container through its engine, never by ending the
// engine's proxy, which would leave the container running with its port broken.
TEST(Containers, ClosingAPublishedPortStopsItsContainer) {
    PrivateEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no container engine can start here: " << engine.unavailable();
    const std::string name = "tovra-close-" + std::to_string(::getpid());
    const auto ports = runPublishing(engine, name, {"PORT:80"}, {"--init", "--stop-timeout", "3"},
                                     {"/bin/busybox", "httpd", "-f", "-p", "80"});
    ASSERT_EQ(ports.size(), 1u) << "the container did not start";
    const auto port = std::to_string(ports[0]);
    const auto close = [&](const std::string& host, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"DOCKER_HOST=" + host, TOVRA_CLOSE});
        return testing::runProgram("/usr/bin/env", arguments);
    };
    const std::string host = "unix://" + engine.socket();

    const auto preview = close(host, {port, "--dry-run"});
    EXPECT_EQ(preview.status, 0) << preview.standardError;
    EXPECT_NE(preview.standardOutput.find("would stop container " + name + " (image " + engine.image() +
                                          ") through its engine"),
              std::string::npos)
        << preview.standardOutput;

    // Without its engine the proxy is left alone and the port stays as it was.
    const auto blind = close("unix://" + (engine.folder() / "absent.sock").string(), {port, "--json", "--yes"});
    EXPECT_EQ(blind.status, 1) << blind.standardOutput << blind.standardError;
    const auto refused = nlohmann::json::parse(blind.standardOutput);
    for (const auto& process : refused["ports"][0]["processes"]) EXPECT_EQ(process["action"], "refusedProxy");
    EXPECT_FALSE(refused["ports"][0]["processes"].empty());
    EXPECT_EQ(running(engine, name), "true 0");
    EXPECT_TRUE(accepts(ports[0]));

    const auto closed = close(host, {port, "--json", "--timeout", "10"});
    EXPECT_EQ(closed.status, 0) << closed.standardOutput << closed.standardError;
    const auto document = nlohmann::json::parse(closed.standardOutput);
    EXPECT_EQ(document["ports"][0]["state"], "freed") << closed.standardOutput;
    for (const auto& process : document["ports"][0]["processes"]) {
        EXPECT_EQ(process["action"], "stopContainer");
        EXPECT_EQ(process["stopped"], "stopped");
        EXPECT_EQ(process["container"]["name"], name);
    }
    EXPECT_EQ(running(engine, name), "false 143") << "stopped by the engine with SIGTERM";
    EXPECT_FALSE(accepts(ports[0]));
}

}  // namespace
}  // namespace tovra
