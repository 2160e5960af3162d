#include "ScriptedScans.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>

namespace tovra::ScriptedScans {

namespace {

ListeningSocket socket(std::int64_t port, std::set<std::string> addresses = {"127.0.0.1"}) {
    return ListeningSocket{port, std::move(addresses), std::nullopt};
}

ServiceProcess process(std::int32_t pid, std::string name, std::string command, std::vector<ListeningSocket> sockets) {
    ServiceProcess service;
    service.pid = pid;
    service.processName = std::move(name);
    service.user = "dev";
    service.commandLine = std::move(command);
    service.sockets = std::move(sockets);
    service.uptimeSeconds = 754;
    return service;
}

std::string under(const std::string& path) {
    return std::string(home) + path;
}

}  // namespace

std::vector<ServiceProcess> fixture() {
    std::vector<ServiceProcess> list;

    // Vite with its HMR port, launched by an agent whose session is still open.
    auto vite = process(4211, "node", "node /home/dev/work/shop/node_modules/.bin/vite --port 5173",
                        {socket(5173), socket(24678)});
    vite.workingDirectory = under("/work/shop/web");
    vite.projectRoot = under("/work/shop");
    vite.provenance = Provenance{"claude", "s-41", under("/work/shop"), false};
    list.push_back(vite);

    // Next.js running for three hours: forgotten.
    auto next = process(5120, "node", "node /home/dev/work/dashboard/node_modules/.bin/next dev", {socket(3000)});
    next.workingDirectory = under("/work/dashboard");
    next.projectRoot = under("/work/dashboard");
    next.uptimeSeconds = 3 * 3600 + 12 * 60;
    list.push_back(next);

    // Rails with five sockets: the chip, two pills and "+2 more"; its launcher's session has ended.
    auto rails = process(6001, "ruby", "ruby bin/rails server -p 3001",
                         {socket(3001), socket(3002), socket(3035), socket(3036), socket(9229)});
    rails.workingDirectory = under("/work/billing");
    rails.projectRoot = under("/work/billing");
    rails.provenance = Provenance{"codex", "s-7", under("/work/billing"), true};
    list.push_back(rails);

    // python -m http.server on every interface: exposed.
    auto http = process(7002, "python3", "python3 -m http.server 8000", {socket(8000, {"*"})});
    http.workingDirectory = under("/tmp/share");
    list.push_back(http);

    // PostgreSQL: caution, a port that does not speak HTTP, no working directory.
    auto postgres = process(812, "postgres", "/usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql/15/main",
                            {socket(5432, {"127.0.0.1", "[::1]"})});
    postgres.user = "postgres";
    postgres.uptimeSeconds = 86400 * 2 + 3600 * 5;
    list.push_back(postgres);

    // Redis on a non-HTTP port with an extra socket: a sunken pill.
    auto redis = process(905, "redis-server", "redis-server 127.0.0.1:6379", {socket(6379), socket(16379)});
    redis.uptimeSeconds = 86400 * 4;
    list.push_back(redis);

    // Storybook with exactly three sockets: two pills, no "+<n> more".
    auto storybook = process(7311, "node", "node /home/dev/work/shop/node_modules/.bin/storybook dev -p 6006",
                             {socket(6006), socket(6007), socket(6008)});
    storybook.workingDirectory = under("/work/shop/ui");
    storybook.projectRoot = under("/work/shop");
    list.push_back(storybook);

    // Four sockets: two pills and "+1 more".
    auto wrangler = process(7420, "node", "node /home/dev/work/edge/node_modules/.bin/wrangler dev",
                            {socket(8787), socket(8788), socket(8789), socket(9230)});
    wrangler.workingDirectory = under("/work/edge");
    wrangler.projectRoot = under("/work/edge");
    list.push_back(wrangler);

    // An empty command line: the process line starts with the name. No folder, no answer: two lines.
    auto ollama = process(1500, "ollama", "", {socket(11434)});
    ollama.uptimeSeconds = std::nullopt;
    list.push_back(ollama);

    // An editor's helper on a development port: protected, risky, hidden by the development filter.
    auto editor = process(2210, "Code", "/usr/share/code/code --type=utility", {socket(5000)});
    editor.workingDirectory = under("");
    list.push_back(editor);

    // A system service: risky and hidden by the development filter.
    auto sshd = process(640, "sshd", "sshd: /usr/sbin/sshd -D", {socket(22, {"*"})});
    sshd.user = "root";
    list.push_back(sshd);

    // Something the catalog does not know, on a high port.
    auto unknown = process(9911, "sidecar", "/opt/sidecar/bin/sidecar --listen 127.0.0.1:41234", {socket(41234)});
    unknown.workingDirectory = "/opt/sidecar";
    list.push_back(unknown);

    return list;
}

std::map<std::int64_t, HTTPProbe> fixtureAnswers() {
    return {
        {5173, HTTPProbe{200, std::string("Shop \u2014 storefront"), std::nullopt}},
        {3000, HTTPProbe{200, std::string("Dashboard"), std::string("Next.js")}},
        {3001, HTTPProbe{302, std::nullopt, std::string("Puma")}},
        {8000, HTTPProbe{200, std::string("Directory listing for /"), std::string("SimpleHTTP/0.6 Python/3.11.7")}},
        {6006, HTTPProbe{200, std::string("Storybook"), std::nullopt}},
        {8787, HTTPProbe{404, std::nullopt, std::nullopt}},
    };
}

std::vector<ServiceProcess> many(int count) {
    std::vector<ServiceProcess> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::int64_t port = 20000 + i;
        auto service = process(30000 + i, "node", "node server.js --port " + std::to_string(port), {socket(port)});
        service.workingDirectory = under("/work/app" + std::to_string(i % 25));
        service.projectRoot = service.workingDirectory;
        service.uptimeSeconds = 100 + i;
        list.push_back(service);
    }
    return list;
}

Jumble jumble(int count, std::uint32_t seed) {
    constexpr int pool = 1200;
    std::mt19937 random(seed);
    std::vector<int> order(pool);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(static_cast<std::size_t>(std::clamp(count, 0, pool)));
    std::sort(order.begin(), order.end());

    static const char* const names[] = {"node", "python3", "ruby", "java", "postgres", "redis-server"};
    // Now and then a scan in which no process belongs to a project: with grouping on, the headers go.
    const bool loose = seed % 5 == 1;
    Jumble scan;
    for (const int i : order) {
        const std::int64_t port = 20000 + i * 4;
        if (random() % 20 == 0) {
            scan.hidden.push_back(HiddenListener{port, {"127.0.0.1"}, 1001, "other", std::nullopt});
            continue;
        }
        std::vector<ListeningSocket> sockets;
        const auto ports = 1 + random() % 4;
        for (std::uint32_t extra = 0; extra < ports; ++extra) sockets.push_back(socket(port + extra));
        const std::string name = names[random() % std::size(names)];
        auto service = process(40000 + i, name, name + " serve --port " + std::to_string(port), std::move(sockets));
        const auto project = random() % 16;
        // A folder the scan could not read leaves the row a line shorter, and outside any project.
        if (project < 13)
            service.workingDirectory = under("/work/app" + std::to_string(project) + "/svc" + std::to_string(i));
        if (project < 12 && !loose) service.projectRoot = under("/work/app" + std::to_string(project));
        service.uptimeSeconds = static_cast<std::int64_t>(random() % 20000);
        if (i % 8 == 0) scan.answers[port] = HTTPProbe{200, "svc " + std::to_string(i), std::string("node")};
        scan.services.push_back(std::move(service));
    }
    // Now and then a scan that names one process twice, which the list can only take whole (a reset).
    if (seed % 7 == 3 && !scan.services.empty()) scan.services.push_back(scan.services.front());
    return scan;
}

}  // namespace tovra::ScriptedScans
