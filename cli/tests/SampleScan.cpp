#include "SampleScan.h"

namespace tovra::testing {

std::vector<ServiceProcess> sampleServices() {
    ServiceProcess database{.pid = 512, .processName = "postgres", .user = "postgres"};
    database.commandLine = "/usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql/15/main";
    database.workingDirectory = "/var/lib/postgresql/15/main";
    database.uptimeSeconds = 90000;
    database.sockets = {{.port = 5432, .addresses = {"[::1]", "127.0.0.1"}}};
    database.identity = ProcessIdentity{512, 1766000000, 5, "postgres"};

    ServiceProcess devServer{.pid = 20311, .processName = "node", .user = "ann"};
    devServer.commandLine = "node /home/ann/src/shop/node_modules/.bin/vite --port 5173";
    devServer.workingDirectory = "/home/ann/src/shop/web";
    devServer.projectRoot = "/home/ann/src/shop";
    devServer.uptimeSeconds = 312;
    devServer.sockets = {{.port = 5173, .addresses = {"*"}}, {.port = 24678, .addresses = {"[::1]"}}};
    devServer.identity = ProcessIdentity{20311, 1766051100, 250000, "node"};
    const ProcessEntry npm{.pid = 20290,
                           .parentPID = 20100,
                           .groupID = 20290,
                           .userID = 1000,
                           .uptimeSeconds = 315,
                           .commandLine = "npm run dev"};
    devServer.supervisor = SupervisedGroup{npm, {{npm, 0}}, ProcessIdentity{20290, 1766051098, 0, "npm run dev"}};
    devServer.ancestorPIDs = {20290, 20100};
    devServer.provenance = Provenance{"Claude Code", "s-7f3a", "/home/ann/src/shop", false};

    ServiceProcess byPort{.pid = 4100, .processName = "mystery-app", .user = "ann"};
    byPort.commandLine = "./mystery-app --listen 3000";
    byPort.sockets = {{.port = 3000, .addresses = {"127.0.0.1"}}};
    const ProcessEntry shell{.pid = 4000, .parentPID = 3999, .groupID = 4000, .userID = 1000, .commandLine = "bash"};
    byPort.supervisor = SupervisedGroup{shell, {{shell, 0}}, std::nullopt};  // no leader identity: no runner

    ServiceProcess bare{.pid = 777, .processName = "mystery"};
    bare.provenance = Provenance{"script", "42", std::nullopt, true};

    return {database, devServer, byPort, bare};
}

std::chrono::system_clock::time_point sampleMoment() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797587272)) + std::chrono::milliseconds(750);
}

}  // namespace tovra::testing
