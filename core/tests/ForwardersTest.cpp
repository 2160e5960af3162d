#include <gtest/gtest.h>

#include "tovra/Forwarders.h"
#include "tovra/PortCatalog.h"

using namespace tovra;

namespace {

ServiceProcess listener(std::string name, std::string command, std::vector<std::int64_t> ports) {
    ServiceProcess s{.pid = 10, .processName = std::move(name), .commandLine = std::move(command)};
    for (auto port : ports) s.sockets.push_back({port, {"127.0.0.1"}, {}});
    return s;
}

}  // namespace

// Argument lists as people type them; the label says where the listener leads, and a forwarder is a
// development process that comes back when run again.
TEST(Forwarders, LabelsFromRealArgumentLists) {
    struct Case {
        const char* name;
        const char* command;
        std::vector<std::int64_t> ports;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"ssh", "ssh ssh -L", {}, nullptr},
        {"ssh", "ssh -L 5432:db.internal:5432 bastion", {5432}, "SSH tunnel → db.internal:5432"},
        {"ssh", "/usr/bin/ssh -N -L5432:db.internal:5432 me@bastion", {5432}, "SSH tunnel → db.internal:5432"},
        {"ssh", "ssh -fNL 127.0.0.1:6380:cache:6379 bastion", {6380}, "SSH tunnel → cache:6379"},
        {"ssh", "ssh -L [::1]:8443:[2001:db8::7]:443 bastion", {8443}, "SSH tunnel → [2001:db8::7]:443"},
        {"ssh", "ssh -L *:9000:/run/app.sock host", {9000}, "SSH tunnel → /run/app.sock"},
        // The forward whose port the process holds, not the first one given.
        {"ssh", "ssh -L 5432:pg:5432 -L 6379:redis:6379 bastion", {6379}, "SSH tunnel → redis:6379"},
        // -p and -i take values; a "-L" inside them is not a forward.
        {"ssh", "ssh -p 2222 -i -Lkey -D 1080 me@jump.example", {1080}, "SSH SOCKS proxy → me@jump.example"},
        {"ssh", "ssh -NfD 127.0.0.1:1080 jump", {1080}, "SSH SOCKS proxy → jump"},
        // -R listens on the server; a local listener of the same ssh is its -L.
        {"ssh", "ssh -R 8080:localhost:3000 -L 15432:db:5432 host", {15432}, "SSH tunnel → db:5432"},
        // After the destination everything is the remote command.
        {"ssh", "ssh host -L 1:x:1", {2222}, "ssh"},
        {"autossh", "autossh -M 0 -N -L 3307:mysql.prod:3306 bastion", {3307}, "SSH tunnel → mysql.prod:3306"},
        {"kubectl", "kubectl port-forward pod/api-7f9 8080:8080", {8080}, "port-forward → pod/api-7f9:8080"},
        {"kubectl", "kubectl -n staging port-forward svc/api 9090:80", {9090}, "port-forward → svc/api:80 in staging"},
        {"kubectl",
         "kubectl port-forward --address 0.0.0.0 deployment/web 8000 9000:metrics --namespace=dev",
         {9000},
         "port-forward → deployment/web:metrics in dev"},
        {"kubectl",
         "/usr/local/bin/kubectl --context kind-dev port-forward api-7f9 :5000",
         {41234},
         "port-forward → api-7f9:5000"},
        {"oc", "oc port-forward pod/db 15432:5432", {15432}, "port-forward → pod/db:5432"},
        {"kubectl", "kubectl get pods --watch", {8001}, "Generic server"},
        {"socat", "socat TCP-LISTEN:8080,fork,reuseaddr TCP:db.internal:5432", {8080}, "socat → db.internal:5432"},
        {"socat",
         "socat -d -d tcp4-listen:2375,bind=127.0.0.1,fork UNIX-CONNECT:/var/run/docker.sock",
         {2375},
         "socat → /var/run/docker.sock"},
        {"socat", "socat -T 30 TCP6-L:7000,fork EXEC:/bin/cat", {7000}, "socat → EXEC"},
        {"socat", "socat STDIO TCP:example.org:80", {}, "socat"},
        {"docker-proxy",
         "/usr/sbin/docker-proxy -proto tcp -host-ip 0.0.0.0 -host-port 18080 -container-ip 172.17.0.2 "
         "-container-port 80",
         {18080},
         "Container → 172.17.0.2:80"},
        {"docker-proxy",
         "docker-proxy -proto tcp -host-ip :: -host-port 18080 -container-ip fd00::2 -container-port 80",
         {18080},
         "Container → [fd00::2]:80"},
        {"rootlessport", "rootlessport", {8080}, "Container"},
        {"rootlesskit-doc",
         "rootlesskit-docker-proxy -container-ip 10.0.2.100 -container-port 5432 -host-ip 127.0.0.1 -host-port 5432",
         {5432},
         "Container → 10.0.2.100:5432"},
        // A control character typed into an argument is not shown.
        {"ssh", "ssh -L 5432:db\x1b[31m:5432 bastion", {5432}, "SSH tunnel → db[31m:5432"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto service = listener(c.name, c.command, c.ports);
        if (!c.label) {
            EXPECT_EQ(Forwarders::forwardOf(service), std::nullopt);
            continue;
        }
        EXPECT_EQ(PortCatalog::label(service), c.label);
        // A program that forwards nothing here is only its name.
        EXPECT_EQ(PortCatalog::isDevelopment(service), c.label != std::string_view(c.name));
        const bool container = std::string_view(c.label).starts_with("Container");
        const bool forwarder = Forwarders::forwardOf(service) || Forwarders::isEngineProxy(c.name);
        if (forwarder) {
            EXPECT_EQ(PortCatalog::safety(service), container ? TerminationSafety::caution : TerminationSafety::safe);
        }
    }
}

TEST(Forwarders, ContainerLabelBeatsEverything) {
    auto proxy = listener(
        "docker-proxy", "docker-proxy -proto tcp -host-port 5432 -container-ip 10.0.0.2 -container-port 5432", {5432});
    proxy.container = Container{.id = "abc", .name = "db-1", .image = "postgres:16"};
    EXPECT_EQ(PortCatalog::label(proxy), "postgres:16 · db-1");
    EXPECT_EQ(PortCatalog::safety(proxy), TerminationSafety::caution);
    EXPECT_TRUE(PortCatalog::isDevelopment(proxy));
    // A tunnel whose target merely names a framework is still a tunnel.
    EXPECT_EQ(PortCatalog::label(listener("ssh", "ssh -L 4321:astro-docs:80 h", {4321})), "SSH tunnel → astro-docs:80");
}
