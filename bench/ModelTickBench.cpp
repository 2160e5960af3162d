// What one rescan costs the window's main thread in its model, without drawing: the scanner model is given
// the same scan result again and again (a busy developer's machine: development servers in a dozen projects,
// HTTP servers outside any, idle processes on ports the catalog does not know), and the main thread's CPU is
// measured over each tick: the publish of the result, the probes it starts and their answers.
//
//   tovra-model-tick-bench [ticks [processes [milliseconds between ticks]]]
//
// Three runs of `ticks` ticks each (default 12, 300 listening processes, a tick a second): the same result
// every time (an unchanged rescan), the same result with every process five seconds older (what an idle
// machine looks like from one tick to the next), and the aged result with one listener more or less every
// tick. The development servers answer their probes, the others never do. It prints the median and the
// highest main-thread CPU of a tick in each run, the rows shown and the core count.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "PortProbe.h"
#include "ScannerModel.h"

namespace {

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Replay {
    std::mutex mutex;
    tovra::ScanResult result;
    std::function<void(tovra::ScanResult&)> step;

    tovra::ScanResult next() {
        const std::lock_guard lock(mutex);
        if (step) step(result);
        return result;
    }
};

void age(tovra::ScanResult& result, std::int64_t seconds) {
    for (tovra::ServiceProcess& service : result.processes) {
        if (service.uptimeSeconds) *service.uptimeSeconds += seconds;
        if (service.supervisor && service.supervisor->leader.uptimeSeconds)
            *service.supervisor->leader.uptimeSeconds += seconds;
    }
}

struct Figures {
    double median = 0;
    double highest = 0;
};

Figures measure(tovra::ScannerModel& model, int ticks, int intervalMilliseconds) {
    std::vector<double> costs;
    for (int i = 0; i < ticks; ++i) {
        const double start = threadSeconds();
        model.refresh();
        runFor(intervalMilliseconds);
        costs.push_back(threadSeconds() - start);
    }
    std::sort(costs.begin(), costs.end());
    return {costs[costs.size() / 2], costs.back()};
}

// A busy developer's machine as a scan reports it: development servers in a dozen projects, a few HTTP
// servers outside any, and idle processes on ports the catalog does not know (as tovra-scan-load's are).
tovra::ScanResult machine(int processes) {
    tovra::ScanResult result;
    for (int i = 0; i < processes; ++i) {
        tovra::ServiceProcess service;
        service.pid = 10000 + i;
        service.user = "ann";
        service.uptimeSeconds = 60 + i * 37;
        service.identity = tovra::ProcessIdentity{service.pid, 1766000000 + i, 0, ""};
        const std::string project = "/home/ann/work/project" + std::to_string(i % 12);
        if (i % 4 == 0) {
            service.processName = "node";
            service.commandLine = "node " + project + "/node_modules/.bin/vite --port " + std::to_string(5000 + i);
            service.workingDirectory = project + "/web";
            service.projectRoot = project;
            service.ancestorPIDs = {1, 900};
        } else if (i % 4 == 1) {
            service.processName = "python3";
            service.commandLine = "/usr/bin/python3 -m http.server " + std::to_string(5000 + i);
            service.workingDirectory = "/tmp/serve" + std::to_string(i);
        } else {
            service.processName = "tovra-scan-load";
            service.commandLine = "tovra-scan-load 800 200 80";
            service.workingDirectory = "/home/ann";
        }
        service.identity->executableName = service.processName;
        service.sockets.push_back(tovra::ListeningSocket{5000 + i, {"127.0.0.1"}, std::nullopt});
        if (i % 8 == 0) service.sockets.push_back(tovra::ListeningSocket{40000 + i, {"::1"}, std::nullopt});
        result.processes.push_back(std::move(service));
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const int processes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const int interval = argc > 3 ? std::max(100, std::atoi(argv[3])) : 1000;

    QTemporaryDir settings;
    Replay replay;
    replay.result = machine(processes);
    tovra::ScannerModel::Environment env;
    env.scan = [&replay] { return replay.next(); };
    // The development servers answer a moment later, the rest never: the schedule then asks them again
    // after its growing pauses, as it does a real port that does not speak HTTP.
    env.probe = [](std::int64_t port, QObject* context, tovra::PortProbe::Done done) {
        std::optional<tovra::HTTPProbe> answer;
        if ((port - 5000) % 4 == 0) answer = tovra::HTTPProbe{200, "Project " + std::to_string(port % 12), "vite"};
        QTimer::singleShot(20, context, [done = std::move(done), answer] { done(answer); });
    };
    env.settingsPath = settings.filePath(QStringLiteral("settings.ini"));
    env.home = "/home/ann";
    tovra::ScannerModel model(env);
    model.setFilter(tovra::ScannerModel::Filter::All);
    // The first scans and their probes: not part of a steady tick.
    for (int i = 0; i < 4; ++i) {
        model.refresh();
        runFor(interval);
    }

    std::printf("cores: %u online; %d processes listening, %d rows shown; a tick every %d ms\n",
                std::thread::hardware_concurrency(), processes, model.visibleCount(), interval);
    const auto report = [](const char* name, Figures figures) {
        std::printf("  %-44s median %7.2f ms   highest %7.2f ms\n", name, figures.median * 1000,
                    figures.highest * 1000);
    };
    report("unchanged rescan: main thread per tick", measure(model, ticks, interval));
    {
        const std::lock_guard lock(replay.mutex);
        replay.step = [](tovra::ScanResult& result) { age(result, 5); };
    }
    report("every process 5 s older: main thread per tick", measure(model, ticks, interval));
    {
        const std::lock_guard lock(replay.mutex);
        replay.step = [dropped = std::optional<tovra::ServiceProcess>()](tovra::ScanResult& result) mutable {
            age(result, 5);
            if (dropped) {
                result.processes.push_back(*dropped);
                dropped.reset();
            } else if (!result.processes.empty()) {
                dropped = result.processes.front();
                result.processes.erase(result.processes.begin());
            }
        };
    }
    report("one listener more or less: main thread per tick", measure(model, ticks, interval));
    return 0;
}
