#include <gtest/gtest.h>

#include <algorithm>

#include "tovra/ServiceValues.h"

using namespace tovra;
using namespace tovra::ServiceValues;

namespace {

ListeningSocket on(std::int64_t port, std::optional<HTTPProbe> probe = {}, std::set<std::string> addresses = {"*"}) {
    return {port, std::move(addresses), std::move(probe)};
}

ServiceProcess with(std::vector<ListeningSocket> sockets) {
    return ServiceProcess{.pid = 1, .processName = "node", .sockets = std::move(sockets)};
}

}  // namespace

TEST(ServiceValues, PrimarySocketAndProbe) {
    const HTTPProbe ok{200, std::nullopt, std::nullopt};
    const HTTPProbe titled{200, "App", std::nullopt};
    const HTTPProbe failed{500, "Err", std::nullopt};
    struct Case {
        const char* name;
        std::vector<ListeningSocket> sockets;
        std::optional<std::int64_t> primary;
        std::optional<HTTPProbe> probe;
    };
    const std::vector<Case> cases = {
        {"non-HTTP ports are never chosen", {on(3000), on(5432)}, 3000, std::nullopt},
        {"only a non-HTTP port", {on(5432)}, std::nullopt, std::nullopt},
        {"no sockets", {}, std::nullopt, std::nullopt},
        {"success beats any probe", {on(3000, failed), on(8080, ok)}, 8080, ok},
        {"a title beats a plain success", {on(3000, ok), on(8080, titled)}, 8080, titled},
        {"a known port beats a low port", {on(40000), on(54321)}, 54321, std::nullopt},
        {"below 32768 beats the rest", {on(50000), on(31000)}, 31000, std::nullopt},
        {"otherwise the first", {on(40000), on(50000)}, 40000, std::nullopt},
        {"probe falls back to another socket", {on(3000), on(5432, ok)}, 3000, ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = with(c.sockets);
        std::sort(service.sockets.begin(), service.sockets.end(),
                  [](const auto& a, const auto& b) { return a.port < b.port; });
        const auto primary = primarySocket(service);
        EXPECT_EQ(primary ? std::optional(primary->port) : std::nullopt, c.primary);
        EXPECT_EQ(probe(service), c.probe);
    }
}

TEST(ServiceValues, ShortWorkingDirectory) {
    auto at = [](std::optional<std::string> dir) {
        ServiceProcess s{.pid = 1};
        s.workingDirectory = std::move(dir);
        return shortWorkingDirectory(s, "/Users/ann");
    };
    EXPECT_EQ(at(std::nullopt), std::nullopt);
    EXPECT_EQ(at("/"), std::nullopt);
    EXPECT_EQ(at("/Users/ann"), "~");
    EXPECT_EQ(at("/Users/ann/src/app"), "~/src/app");
    EXPECT_EQ(at("/Users/anna/x"), "/Users/anna/x");
}

TEST(ServiceValues, HomeAbbreviated) {
    const struct {
        const char* path;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/x", "/home/ann", "~/x"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/home/ann/x", "", "/home/ann/x"},
        {"/", "/", "~"},
        {"/srv", "/", "/srv"},
    };
    for (const auto& c : cases) EXPECT_EQ(homeAbbreviated(c.path, c.home), c.expected) << c.path << " in " << c.home;
}

TEST(ServiceValues, ForgottenAndExposed) {
    auto dev = [](std::optional<std::int64_t> uptime, std::string name = "node") {
        ServiceProcess s = with({on(3000)});
        s.processName = std::move(name);
        s.uptimeSeconds = uptime;
        return s;
    };
    EXPECT_FALSE(isForgotten(dev(7199)));
    EXPECT_TRUE(isForgotten(dev(7200)));
    EXPECT_FALSE(isForgotten(dev(std::nullopt)));
    EXPECT_FALSE(isForgotten(dev(99999, "sshd")));
    EXPECT_FALSE(isForgotten(dev(99999, "kitty")));
    EXPECT_TRUE(isForgotten(dev(99999, "mystery")));  // port 3000 is catalogued: a dev server
    ServiceProcess unmatched = with({on(40000)});
    unmatched.processName = "mystery";
    unmatched.uptimeSeconds = 99999;
    EXPECT_FALSE(isForgotten(unmatched));

    const std::vector<std::pair<std::vector<std::set<std::string>>, bool>> exposure = {
        {{{"127.0.0.1", "[::1]"}}, false},
        {{{"*"}}, true},
        {{{}}, true},
        {{{"::1"}}, true},
        {{{"localhost"}, {"127.0.0.1"}}, false},
        {{{"127.0.0.1"}, {"192.168.1.4"}}, true},
        {{}, false},
    };
    for (const auto& [sets, exposed] : exposure) {
        std::vector<ListeningSocket> sockets;
        std::int64_t port = 1000;
        for (const auto& addresses : sets) sockets.push_back(on(port++, std::nullopt, addresses));
        EXPECT_EQ(isExposedToNetwork(with(sockets)), exposed);
    }
}

TEST(ServiceValues, SearchHaystackAndPathInProject) {
    ServiceProcess s = with({on(3000, HTTPProbe{200, "My \u00C9cole App", std::nullopt}), on(9229)});
    s.commandLine = "node Server.js";
    s.user = "ann";
    EXPECT_EQ(searchHaystack(s), "node node server.js   my \u00E9cole app  3000 9229");
    s.workingDirectory = "/p/app/web/src";
    s.projectRoot = "/p/app";
    s.provenance = Provenance{"Claude", "s1", std::nullopt, false};
    EXPECT_EQ(searchHaystack(s), "node node server.js /p/app/web/src /p/app my \u00E9cole app claude 3000 9229");
    EXPECT_EQ(pathInProject(s), "web/src");
    ServiceProcess proxy = with({on(5432)});
    proxy.processName = "docker-proxy";
    proxy.commandLine = "/usr/bin/docker-proxy -proto tcp -host-port 5432 -container-ip 172.17.0.2";
    proxy.container = Container{.id = "0123456789ab", .name = "Shop-DB-1", .image = "postgres:16"};
    EXPECT_EQ(searchHaystack(proxy),
              "docker-proxy /usr/bin/docker-proxy -proto tcp -host-port 5432 -container-ip "
              "172.17.0.2     5432 postgres:16 shop-db-1");
    s.workingDirectory = "/p/app2";
    EXPECT_EQ(pathInProject(s), std::nullopt);
    s.workingDirectory = "/p/app";
    EXPECT_EQ(pathInProject(s), std::nullopt);
    s.projectRoot.reset();
    EXPECT_EQ(pathInProject(s), std::nullopt);
}

TEST(ServiceValues, DurationText) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0s"},       {42, "42s"},      {62, "1m 2s"},      {3600, "1h"}, {3601, "1h"},
        {3723, "1h 2m"}, {90061, "1d 1h"}, {86400 + 59, "1d"}, {-5, "0s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(durationText(seconds), text) << seconds;
}
