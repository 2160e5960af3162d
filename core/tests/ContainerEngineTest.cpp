/*
 * Checks the path from an environment to a container: which engine sockets are tried, how their
 * JSON answers become records, which container a docker-proxy process stands for, and how requests
 * to the engine fail. The parsing and matching tests are pure and work on literals. Ids have a
 * test of their own because they end up in request paths. The last test runs a small Python server
 * on a Unix socket and sends it requests one after another, so their order matters there.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "TestSupport.h"
#include "tovra/ContainerEngine.h"

using namespace tovra;
using namespace tovra::ContainerEngine;

TEST(ContainerEngine, EndpointsFollowDockerHost) {
    struct Case {
        Environment environment;
        std::vector<std::string> sockets;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{}, {"/var/run/docker.sock", "/run/podman/podman.sock"}, false},
        {{.runtimeDirectory = "/run/user/1000"},
         {"/var/run/docker.sock", "/run/user/1000/docker.sock", "/run/podman/podman.sock",
          "/run/user/1000/podman/podman.sock"},
         false},
        {{.dockerHost = "unix:///home/me/.docker/run/docker.sock"},
         {"/home/me/.docker/run/docker.sock", "/run/podman/podman.sock"},
         false},
        // Only Unix sockets: a TCP engine is said to be out of reach, never guessed at.
        {{.dockerHost = "tcp://10.0.0.5:2375"}, {"/run/podman/podman.sock"}, true},
        {{.dockerHost = "unix://relative.sock"}, {"/run/podman/podman.sock"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.dockerHost.value_or("(unset)"));
        const auto found = endpoints(c.environment);
        // The vectors are compared in order, so this also fixes the order of the sockets: Docker
        // before Podman, and for each the system socket before the one in the runtime directory.
        EXPECT_EQ(found.sockets, c.sockets);
        EXPECT_EQ(found.refused.has_value(), c.refused);
    }
}

// What an engine answers is taken apart item by item: a bad item is left out, never repaired into
// something that could name another path or another container.
TEST(ContainerEngine, ListingKeepsOnlyWhatReadsCleanly) {
    const std::string good(64, 'a');
    // Seven items, of which two have a usable id: the one of 64 "a" and the one of 12 "b". The
    // second has wrong types nearly everywhere else, to show that a bad field costs only that
    // field while a bad id costs the whole item.
    const std::string body = R"([
      {"Id": ")" + good + R"(", "Names": ["/db-1"], "Image": "postgres:16",
       "Labels": {"com.docker.compose.project": "shop\u001b[2J",
                  "com.docker.compose.project.working_dir": "/home/me/shop"},
       "Ports": [{"IP": "0.0.0.0", "PrivatePort": 5432, "PublicPort": 15432, "Type": "tcp"},
                 {"IP": "::", "PrivatePort": 5432, "PublicPort": 15432, "Type": "tcp"},
                 {"IP": "127.0.0.1", "PrivatePort": 53, "PublicPort": 1053, "Type": "udp"},
                 {"PrivatePort": 80, "Type": "tcp"},
                 {"IP": "::1", "PrivatePort": 80, "PublicPort": 70000, "Type": "tcp"},
                 {"IP": "::1", "PrivatePort": 80, "PublicPort": "8080", "Type": "tcp"}],
       "NetworkSettings": {"Networks": {"shop_default": {"IPAddress": "172.18.0.2", "GlobalIPv6Address": ""}}}},
      {"Id": "../../../images/create?fromImage=x", "Names": ["/evil"]},
      {"Id": "ABCDEF0123456789", "Names": ["/upper-case-id"]},
      {"Id": ")" + std::string(12, 'b') +
                             R"(", "Names": 5, "Image": ["x"], "Labels": [],
       "Ports": {"not": "a list"}, "NetworkSettings": null,
       "Labels": {"com.docker.compose.project.working_dir": "relative/dir"}},
      "not an object", null, 42
    ])";
    const auto listed = parseList(body, "/run/docker.sock");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].container.id, good);
    // The engine's leading slash is taken off the name.
    EXPECT_EQ(listed[0].container.name, "db-1");
    EXPECT_EQ(listed[0].container.image, "postgres:16");
    // Only the escape character is removed; the "[2J" after it stays as harmless text, since
    // without the escape a terminal does not act on it.
    EXPECT_EQ(listed[0].container.composeProject, "shop[2J");
    EXPECT_EQ(listed[0].container.composeWorkingDirectory, "/home/me/shop");
    EXPECT_EQ(listed[0].container.engineSocket, "/run/docker.sock");
    EXPECT_EQ(listed[0].ports, (std::vector<PublishedPort>{{"*", 15432, 5432}, {"*", 15432, 5432}}));
    // The empty GlobalIPv6Address is left out rather than kept as an empty address, which could
    // otherwise match another empty value.
    EXPECT_EQ(listed[0].addresses, (std::vector<std::string>{"172.18.0.2"}));
    EXPECT_EQ(listed[1].container.name, "");
    // A relative working directory counts as none.
    EXPECT_EQ(listed[1].container.composeWorkingDirectory, std::nullopt);
    EXPECT_TRUE(listed[1].ports.empty());

    // Covers input that is not JSON, JSON whose top level is not a list, bytes that are not UTF-8,
    // and an id of the wrong type. Each gives an empty list, not an exception.
    for (const char* broken : {"", "{}", "[", "null", "\xff\xfe", "[{\"Id\": 1}]"}) {
        EXPECT_TRUE(parseList(broken, "/s").empty()) << broken;
    }

    Container container;
    applyInspection(container, R"({"HostConfig": {"RestartPolicy": {"Name": "always"}},
                                   "Config": {"StopTimeout": 30, "Image": "postgres:16"}})");
    EXPECT_EQ(container.restartPolicy, "always");
    EXPECT_EQ(container.stopTimeoutSeconds, 30);
    EXPECT_EQ(container.image, "postgres:16");
    // The same container is inspected twice on purpose: the second answer must clear the earlier
    // "always" and 30, not leave them in place. The policy "no" is stored as an empty string, and
    // a negative timeout as no value.
    applyInspection(container, R"({"HostConfig": {"RestartPolicy": {"Name": "no"}}, "Config": {"StopTimeout": -5}})");
    EXPECT_EQ(container.restartPolicy, "");
    EXPECT_EQ(container.stopTimeoutSeconds, std::nullopt);
}

TEST(ContainerEngine, AProxyIsOneContainerOrNone) {
    const auto listedAt = [](std::string id, std::vector<PublishedPort> ports, std::vector<std::string> addresses) {
        return Listed{Container{.id = std::move(id)}, std::move(ports), std::move(addresses)};
    };
    const std::vector<Listed> containers = {
        listedAt("a", {{"127.0.0.1", 8080, 80}}, {"172.18.0.2"}),
        listedAt("b", {{"192.168.1.5", 8080, 80}}, {"172.18.0.3"}),
        listedAt("c", {{"*", 5432, 5432}}, {"172.18.0.4"}),
        listedAt("d", {{"*", 9000, 9000}}, {"172.18.0.5"}),
        listedAt("e", {{"*", 9000, 9000}}, {"172.18.0.6"}),
    };
    // Builds a proxy process listening on one address and port. Without containerIP the command
    // line stays empty, so only the socket can identify the container.
    const auto proxy = [](std::int64_t port, std::string address, std::string containerIP = {}) {
        ServiceProcess s{.pid = 1, .processName = "docker-proxy"};
        if (!containerIP.empty()) {
            // The container port is always 80 here, yet the case on port 9000 is expected to match
            // a container that publishes 9000 to 9000. The match therefore rests on the address,
            // not on this argument.
            s.commandLine = "docker-proxy -proto tcp -host-port " + std::to_string(port) + " -container-ip " +
                            containerIP + " -container-port 80";
        }
        s.sockets.push_back({port, {std::move(address)}, {}});
        return s;
    };
    struct Case {
        const char* name;
        ServiceProcess proxy;
        // An index into containers, so 1 means "b"; nullopt means that no single container could
        // be settled on.
        std::optional<std::size_t> container;
    };
    const std::vector<Case> cases = {
        {"the address decides between two on one port", proxy(8080, "192.168.1.5"), 1},
        {"the only one on its port", proxy(5432, "*"), 2},
        {"two on one port and address: neither", proxy(9000, "*"), std::nullopt},
        {"the proxy's own arguments settle it", proxy(9000, "*", "172.18.0.6"), 4},
        {"arguments that name another container: none", proxy(5432, "*", "172.18.0.9"), std::nullopt},
        {"nobody publishes it", proxy(1234, "*"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containerOf(c.proxy, containers), c.container);
    }
}

TEST(ContainerEngine, IdsThatMayGoInAPath) {
    EXPECT_TRUE(isContainerID(std::string(64, 'f')));
    EXPECT_TRUE(isContainerID("0123456789ab"));
    // Eleven digits are one too few, capitals are not accepted, and a slash or question mark would
    // change the path or add a query to the request.
    for (const char* id : {"", "0123456789a", "../../x", "0123456789ab/kill", "ABCDEF012345", "0123456789ab?t=0"}) {
        EXPECT_FALSE(isContainerID(id)) << id;
    }
    // This id fails the check above, and stop reports such a container as gone.
    EXPECT_EQ(stop(Container{.id = "../images/prune", .engineSocket = "/nonexistent.sock"}, false), StopOutcome::gone);
}

// The client against a real HTTP server on a Unix socket that misbehaves: every answer is bounded in size
// and time, and each failure says what it was.
TEST(ContainerEngine, AnswersAreBoundedInSizeAndTime) {
    test::TempDir dir("tovra-engine");
    const auto socket = dir.str() + "/engine.sock";
    // The path /big sends up to 64 × 65536 bytes, 4 MiB, without a Content-Length. A client that
    // hangs up midway raises OSError, which is swallowed so that the server lives on for the next
    // request. Other paths, apart from /stall, get an empty list.
    const char* server = R"PY(
import socket, sys, time, os
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(8)
print("LISTENING", flush=True)
while True:
    c, _ = s.accept()
    request = c.recv(65536).decode(errors="replace")
    target = request.split(" ")[1] if " " in request else ""
    if target == "/big":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")
        try:
            for _ in range(64):
                c.sendall(b"[" * 65536)
        except OSError:
            pass
    elif target == "/stall":
        time.sleep(30)
    else:
        body = b'[]'
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n" + body)
    c.close()
)PY";
    test::Child child({test::python3(), "-c", server, socket});
    // The line is printed after listen, so once it arrives a connection cannot fail because the
    // server is still starting.
    ASSERT_EQ(child.waitForLine("LISTENING"), "LISTENING");

    const auto ok = request(socket, "GET", "/containers/json", {1024, 2000});
    ASSERT_TRUE(std::holds_alternative<Answer>(ok));
    EXPECT_EQ(std::get<Answer>(ok).status, 200);
    EXPECT_EQ(std::get<Answer>(ok).body, "[]");

    // The limit is 1 MiB and the answer up to 4 MiB. With no Content-Length to go by, the client
    // has to count the bytes as they arrive.
    const auto big = request(socket, "GET", "/big", {1024 * 1024, 5000});
    ASSERT_TRUE(std::holds_alternative<Failure>(big));
    EXPECT_EQ(std::get<Failure>(big).kind, Failure::Kind::tooLarge);

    // A listing that is not an engine's gives no containers and no reason to doubt the engine.
    const auto fromServer = lookup({8080}, {.dockerHost = "unix://" + socket});
    EXPECT_TRUE(fromServer.containers.empty());
    EXPECT_EQ(fromServer.unavailable, std::nullopt);

    // The server answers one request at a time: the stalled one comes last.
    const auto begun = std::chrono::steady_clock::now();
    const auto stalled = request(socket, "GET", "/stall", {1024, 300});
    ASSERT_TRUE(std::holds_alternative<Failure>(stalled));
    EXPECT_EQ(std::get<Failure>(stalled).kind, Failure::Kind::timedOut);
    // The server sleeps for 30 seconds, so ending within 10 shows that the client gave up by
    // itself and did not wait for the connection to close.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10)) << "the limit holds";

    // A socket that does not exist has its own kind of failure, distinct from one that is there
    // but answers too slowly.
    const auto absent = request(dir.str() + "/absent.sock", "GET", "/containers/json", {1024, 1000});
    ASSERT_TRUE(std::holds_alternative<Failure>(absent));
    EXPECT_EQ(std::get<Failure>(absent).kind, Failure::Kind::missing);

    // The refused host has to come out as a reason in the result, so that an empty list is not
    // mistaken for "no containers".
    const auto none = lookup({8080}, {.dockerHost = "tcp://127.0.0.1:2375"});
    EXPECT_TRUE(none.unavailable && none.unavailable->starts_with("DOCKER_HOST is tcp://127.0.0.1:2375"))
        << *none.unavailable;
}
