#include "Close.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "Tool.h"
#include "Version.h"
#include "tovra/CloseTexts.h"
#include "tovra/Forwarders.h"
#include "tovra/PortCatalog.h"
#include "tovra/PortScanner.h"
#include "tovra/ProcessControl.h"
#include "tovra/ProcessServices.h"
#include "tovra/ServiceValues.h"
#include "tovra/UntrustedText.h"

namespace tovra::Close {
namespace {

constexpr std::string_view prefix = "tovra-close: ";
// How long a port is given to come free after SIGKILL, and how often the wait looks.
constexpr std::chrono::milliseconds afterKill{1000};
constexpr std::chrono::milliseconds pollEvery{100};
// A port that came free while the runner of what held it still runs may be taken again in a moment: it is
// watched this much longer, so that a restarted server is reported instead of "freed".
constexpr std::chrono::milliseconds runnerSettle{1500};
constexpr std::int64_t maxTimeoutMilliseconds = 3600 * 1000;

using Outcome = ProcessControl::Outcome;

int fail(const std::string& message, Output& output) {
    output.standardError = std::string(prefix) + message + "\n\n" + usage() + "\n";
    return usageError;
}

// "5", "0.5", "2.25": whole milliseconds, at most an hour.
std::optional<std::chrono::milliseconds> seconds(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || (dot != std::string_view::npos && fraction.empty()) || whole.size() > 4) return std::nullopt;
    std::int64_t milliseconds = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        milliseconds = milliseconds * 10 + (c - '0');
    }
    milliseconds *= 1000;
    std::int64_t scale = 100;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        milliseconds += (c - '0') * scale;
        scale /= 10;
    }
    if (milliseconds > maxTimeoutMilliseconds) return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

// What was done to one process that held a listed port.
enum class Action {
    terminate,       // SIGTERM to the process
    terminateGroup,  // SIGTERM to its runner's group
    stopContainer,   // the engine's port proxy: its container is stopped through the engine
    refusedProxy,    // a port proxy whose container the engine did not name: ending it would break the port
    refusedRating,   // rated "don't close" and no --yes
    declined,        // "take care" and the answer was not yes
};

struct Handled {
    ServiceProcess service;
    TerminationSafety safety = TerminationSafety::unknown;
    Action action = Action::terminate;
    std::optional<Outcome> outcome;  // nothing on a dry run or when nothing was sent
    std::optional<Outcome> forced;   // the SIGKILL at the end of the wait
    // What the engine said of a stop (and, with --force, of the kill at the end of the wait).
    std::optional<ContainerEngine::StopOutcome> stopped;
    std::optional<ContainerEngine::StopOutcome> killed;
};

struct Remaining {
    ServiceProcess service;
    std::string why;
};

struct PortOutcome {
    std::int64_t port = 0;
    std::vector<std::int32_t> holders;   // pids of the first scan, in list order
    std::vector<HiddenListener> hidden;  // sockets of other users, of the first scan and then of the last
    std::vector<Remaining> remaining;    // what holds it when the run ends
};

std::vector<HiddenListener> hiddenOn(const std::vector<HiddenListener>& hidden, std::int64_t port) {
    std::vector<HiddenListener> on;
    for (const HiddenListener& listener : hidden)
        if (listener.port == port) on.push_back(listener);
    return on;
}

std::string ownerOf(const HiddenListener& listener) {
    return listener.user.empty() ? "user id " + std::to_string(listener.userID) : "user " + terminalSafe(listener.user);
}

bool holds(const ServiceProcess& service, std::int64_t port) {
    return std::any_of(service.sockets.begin(), service.sockets.end(),
                       [&](const ListeningSocket& socket) { return socket.port == port; });
}

std::string safe(std::string_view text) {
    return terminalSafe(text);
}

std::string named(const ServiceProcess& service) {
    return safe(PortCatalog::label(service)) + " (PID " + std::to_string(service.pid) + ")";
}

std::string_view outcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::delivered:
            return "delivered";
        case Outcome::refused:
            return "refused";
        case Outcome::processChanged:
            break;
    }
    return "processChanged";
}

std::string_view stopWord(ContainerEngine::StopOutcome outcome) {
    switch (outcome) {
        case ContainerEngine::StopOutcome::stopped:
            return "stopped";
        case ContainerEngine::StopOutcome::refused:
            return "refused";
        case ContainerEngine::StopOutcome::gone:
            break;
    }
    return "gone";
}

// A container's stop as an outcome of the signals' kind: what the exit status and the wait go by.
Outcome asOutcome(ContainerEngine::StopOutcome outcome) {
    switch (outcome) {
        case ContainerEngine::StopOutcome::stopped:
            return Outcome::delivered;
        case ContainerEngine::StopOutcome::refused:
            return Outcome::refused;
        case ContainerEngine::StopOutcome::gone:
            break;
    }
    return Outcome::processChanged;
}

std::string containerNamed(const Container& container) {
    return "container " + terminalSafe(container.name) + " (image " + terminalSafe(container.image) + ")";
}

constexpr std::string_view proxyRefusal =
    "the port proxy of a container its engine did not name: ending it would leave the container running with "
    "its port broken; stop the container with its engine";

std::string_view actionWord(Action action) {
    switch (action) {
        case Action::terminate:
            return "terminate";
        case Action::terminateGroup:
            return "terminateGroup";
        case Action::stopContainer:
            return "stopContainer";
        case Action::refusedProxy:
            return "refusedProxy";
        case Action::refusedRating:
            return "refusedRating";
        case Action::declined:
            break;
    }
    return "declined";
}

// The dialog's summary line: label, pid, folder, uptime.
std::string summary(const ServiceProcess& service, const std::string& home) {
    std::string line = safe(PortCatalog::label(service)) + "  \u00B7  PID " + std::to_string(service.pid);
    if (const auto folder = ServiceValues::shortWorkingDirectory(service, home)) line += "  \u00B7  " + safe(*folder);
    if (const auto uptime = ServiceValues::uptimeText(service)) line += "  \u00B7  up " + *uptime;
    return line;
}

// "5 s", "0.5 s", "2.25 s".
std::string secondsText(std::chrono::milliseconds duration) {
    std::string text = std::to_string(duration.count() / 1000);
    if (const auto rest = duration.count() % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string indented(const std::string& lines, const std::string& indent) {
    std::string result;
    std::size_t start = 0;
    while (start <= lines.size()) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        result += indent + lines.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return result;
}

class Run {
  public:
    Run(const Options& options, const Environment& environment) : options_(options), env_(environment) {}

    int execute(Output& output) {
        Scan first = env_.scan();
        if (first.failure) {
            // A thinner list would read as ports nothing listens on: nothing is closed on it.
            output.standardError = std::string(prefix) + "the scan failed: " + std::strerror(*first.failure) + "\n";
            return scanFailed;
        }
        for (const std::int64_t port : options_.ports) {
            PortOutcome outcome{port, {}, hiddenOn(first.hidden, port), {}};
            for (const ServiceProcess& service : first.services)
                if (holds(service, port)) outcome.holders.push_back(service.pid);
            ports_.push_back(std::move(outcome));
        }
        for (const PortOutcome& port : ports_) {
            for (const std::int32_t pid : port.holders) {
                if (handled_.contains(pid)) continue;
                const ServiceProcess& service = *find(first.services, pid);
                handled_.emplace(pid, decide(service));
                order_.push_back(pid);
            }
        }
        if (!options_.dryRun) {
            signal(first.held);
            wait();
            explain();
        }
        if (checkFailed_)
            output.standardError = std::string(prefix) + "could not look at the ports again: the scan failed: " +
                                   std::strerror(*checkFailed_) + "\n";
        output.standardOutput = options_.json ? json() : options_.quiet ? std::string() : text();
        if (options_.quiet) output.standardOutput.clear();
        return status();
    }

  private:
    static const ServiceProcess* find(const std::vector<ServiceProcess>& services, std::int32_t pid) {
        const auto found = std::find_if(services.begin(), services.end(),
                                        [&](const ServiceProcess& service) { return service.pid == pid; });
        return found == services.end() ? nullptr : &*found;
    }

    Handled decide(const ServiceProcess& service) {
        Handled handled{service, PortCatalog::safety(service), Action::terminate, {}, {}, {}, {}};
        if (service.container) {
            handled.action = Action::stopContainer;
        } else if (Forwarders::isEngineProxy(service.processName)) {
            handled.action = Action::refusedProxy;
            return handled;
        } else if (options_.group && CloseTexts::hasKnownSupervisorLeader(service)) {
            handled.action = Action::terminateGroup;
        }
        if (options_.yes) return handled;
        if (handled.safety == TerminationSafety::risky) {
            handled.action = Action::refusedRating;
        } else if (handled.safety == TerminationSafety::caution && !options_.dryRun && env_.canAsk()) {
            const std::string question = "Close " + named(service) + "? It is rated \"" +
                                         std::string(CloseTexts::tagText(handled.safety)) +
                                         "\": " + std::string(CloseTexts::explanation(handled.safety)) + " [y/N] ";
            if (!env_.ask(question)) handled.action = Action::declined;
        }
        return handled;
    }

    void signal(const ProcessHandles::HeldProcesses& held) {
        std::set<std::int32_t> groupsSignalled;
        for (const std::int32_t pid : order_) {
            Handled& handled = handled_.at(pid);
            if (handled.action == Action::stopContainer) {
                handled.stopped = stopOnce(*handled.service.container, false);
                handled.outcome = asOutcome(*handled.stopped);
            } else if (handled.action == Action::terminate) {
                handled.outcome = ProcessControl::terminate(handled.service.identity, false, held);
            } else if (handled.action == Action::terminateGroup) {
                const SupervisedGroup& group = *handled.service.supervisor;
                // Two listed processes of one group: the group gets one signal.
                if (!groupsSignalled.insert(group.leader.pid).second) {
                    handled.outcome = Outcome::delivered;
                    continue;
                }
                handled.outcome = ProcessControl::terminateGroup(group.leaderIdentity, handled.service.identity, held);
            }
        }
    }

    // A container has a proxy per port and address family: its engine is asked once to stop it (and once to
    // kill it), and each proxy gets that answer.
    ContainerEngine::StopOutcome stopOnce(const Container& container, bool force) {
        const auto key = std::make_pair(container.id, force);
        auto done = stops_.find(key);
        if (done == stops_.end()) done = stops_.emplace(key, env_.stopContainer(container, force)).first;
        return done->second;
    }

    bool everyPortFree(const std::optional<std::set<std::int64_t>>& held) const {
        if (!held) return false;
        return std::none_of(ports_.begin(), ports_.end(),
                            [&](const PortOutcome& port) { return held->contains(port.port); });
    }

    // A process that was asked to close alone while its runner, which may start it again, still runs.
    bool runnerMayRestart() const {
        return std::any_of(handled_.begin(), handled_.end(), [](const auto& entry) {
            const Handled& handled = entry.second;
            if (handled.action != Action::terminate || handled.outcome != Outcome::delivered) return false;
            if (!CloseTexts::hasKnownSupervisorLeader(handled.service)) return false;
            const auto leader = ProcessServices::readProcess(handled.service.supervisor->leader.pid);
            return leader && leader->identity == *handled.service.supervisor->leaderIdentity;
        });
    }

    // Until every listed port is free or the time is up, looking again every 100 ms.
    void waitFor(std::chrono::milliseconds limit) {
        const auto deadline = env_.clock() + limit;
        std::optional<std::chrono::steady_clock::time_point> freeSince;
        while (true) {
            const auto now = env_.clock();
            if (everyPortFree(env_.heldPorts())) {
                if (!freeSince) freeSince = now;
                if (now - *freeSince >= runnerSettle || !runnerMayRestart()) return;
            } else {
                freeSince.reset();
            }
            if (now >= deadline) return;
            env_.sleep(std::min(pollEvery, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
        }
    }

    void wait() {
        // Nothing was delivered, so nothing can come free by waiting.
        if (std::none_of(order_.begin(), order_.end(),
                         [&](std::int32_t pid) { return handled_.at(pid).outcome == Outcome::delivered; }))
            return;
        waitFor(options_.timeout);
        if (!options_.force) return;
        // What is still there gets SIGKILL: the processes that were asked to close, and whatever took their
        // place on the port, unless the rating or the person at the terminal said no.
        Scan now = env_.scan();
        bool sent = false;
        for (const ServiceProcess& service : now.services) {
            if (!std::any_of(ports_.begin(), ports_.end(),
                             [&](const PortOutcome& p) { return holds(service, p.port); }))
                continue;
            auto known = handled_.find(service.pid);
            if (known != handled_.end() && known->second.service.identity == service.identity) {
                Handled& handled = known->second;
                if (handled.action == Action::refusedRating || handled.action == Action::declined ||
                    handled.action == Action::refusedProxy)
                    continue;
                if (handled.action == Action::stopContainer) {
                    handled.killed = stopOnce(*handled.service.container, true);
                    handled.forced = asOutcome(*handled.killed);
                } else {
                    handled.forced = ProcessControl::terminate(service.identity, true, now.held);
                }
                sent = true;
                continue;
            }
            Handled newcomer = decide(service);
            if (newcomer.action == Action::refusedRating || newcomer.action == Action::declined ||
                newcomer.action == Action::refusedProxy || newcomer.action == Action::stopContainer)
                continue;
            newcomer.action = Action::terminate;
            newcomer.forced = ProcessControl::terminate(service.identity, true, now.held);
            sent = true;
            forcedNewcomers_.push_back(std::move(newcomer));
        }
        if (sent) waitFor(afterKill);
    }

    const Handled* handledFor(const ServiceProcess& service) const {
        auto known = handled_.find(service.pid);
        if (known != handled_.end() && known->second.service.identity == service.identity) return &known->second;
        for (const Handled& newcomer : forcedNewcomers_)
            if (newcomer.service.identity == service.identity) return &newcomer;
        return nullptr;
    }

    // Why `service` still holds a port when the run ends.
    std::string why(const ServiceProcess& service) const {
        const Handled* handled = handledFor(service);
        if (handled && handled->action == Action::refusedProxy) return std::string(proxyRefusal);
        if (handled && handled->action == Action::stopContainer) {
            const std::string container = containerNamed(*service.container);
            if (handled->killed == ContainerEngine::StopOutcome::refused ||
                (!handled->killed && handled->stopped == ContainerEngine::StopOutcome::refused))
                return "its engine refused to stop " + container;
            if (handled->killed) return container + " is still running after its engine was asked to kill it";
            return container + " is still running " + secondsText(options_.timeout) +
                   " after its engine was asked to stop it; --force kills it when the wait ends";
        }
        if (handled && (handled->forced == Outcome::refused || handled->outcome == Outcome::refused))
            return "the system refused the signal: it may not be signalled by this user (it runs as " +
                   safe(service.user.empty() ? std::string("another user") : service.user) + ")";
        if (handled && handled->action == Action::refusedRating)
            return "rated \"" + std::string(CloseTexts::tagText(handled->safety)) +
                   "\": " + std::string(CloseTexts::explanation(handled->safety)) + " --yes closes it anyway";
        if (handled && handled->action == Action::declined) return "not confirmed";
        if (handled && handled->forced) return "still there after SIGKILL";
        if (handled && handled->outcome == Outcome::delivered)
            return "still running " + secondsText(options_.timeout) +
                   " after SIGTERM; --force sends SIGKILL when the wait ends";
        if (CloseTexts::hasKnownSupervisorLeader(service)) {
            const SupervisedGroup& group = *service.supervisor;
            return "started again by its runner " + safe(CloseTexts::abbreviated(group.leader.commandLine)) + " (PID " +
                   std::to_string(group.leader.pid) + "); --group closes the whole group";
        }
        if (handled) return "it changed since the scan, so nothing was sent";
        return "another process holds it, which was not listening when the close began";
    }

    void explain() {
        for (PortOutcome& port : ports_) port.hidden.clear();
        if (everyPortFree(env_.heldPorts())) return;
        const Scan last = env_.scan();
        if (last.failure) {
            checkFailed_ = last.failure;
            return;
        }
        for (PortOutcome& port : ports_) {
            for (const ServiceProcess& service : last.services)
                if (holds(service, port.port)) port.remaining.push_back({service, why(service)});
            port.hidden = hiddenOn(last.hidden, port.port);
        }
    }

    bool anyRefusedBySystem() const {
        const auto refused = [](const Handled& h) {
            return h.outcome == Outcome::refused || h.forced == Outcome::refused;
        };
        return std::any_of(handled_.begin(), handled_.end(),
                           [&](const auto& entry) { return refused(entry.second); }) ||
               std::any_of(forcedNewcomers_.begin(), forcedNewcomers_.end(), refused);
    }

    int status() const {
        if (checkFailed_) return scanFailed;
        const bool nothing = std::any_of(ports_.begin(), ports_.end(),
                                         [](const PortOutcome& p) { return p.holders.empty() && p.hidden.empty(); });
        if (options_.dryRun) return nothing && !options_.noFail ? nothingListening : ExitStatus::allFree;
        // Another user's socket the system does not even let this user see is as refused as a signal.
        if (anyRefusedBySystem() ||
            std::any_of(ports_.begin(), ports_.end(), [](const PortOutcome& p) { return !p.hidden.empty(); }))
            return refusedBySystem;
        if (std::any_of(ports_.begin(), ports_.end(), [](const PortOutcome& p) { return !p.remaining.empty(); }))
            return stillHeld;
        return nothing && !options_.noFail ? nothingListening : ExitStatus::allFree;
    }

    std::string state(const PortOutcome& port) const {
        if (port.holders.empty() && port.hidden.empty()) return "nothing listening";
        if (options_.dryRun) return port.holders.empty() ? "held by another user" : "would close";
        return port.remaining.empty() && port.hidden.empty() ? "freed" : "still held";
    }

    std::string actionText(const Handled& handled) const {
        const ServiceProcess& service = handled.service;
        const std::string verb = options_.dryRun ? "would send " : "sent ";
        switch (handled.action) {
            case Action::refusedRating:
                return std::string(options_.dryRun ? "would refuse" : "refused") + ": rated \"" +
                       std::string(CloseTexts::tagText(handled.safety)) + "\"; --yes closes it anyway";
            case Action::declined:
                return "not closed: not confirmed";
            case Action::refusedProxy:
                return std::string(options_.dryRun ? "would send nothing: " : "nothing sent: ") +
                       std::string(proxyRefusal);
            case Action::stopContainer: {
                const std::string container = containerNamed(*service.container);
                if (options_.dryRun) return "would stop " + container + " through its engine";
                if (handled.stopped == ContainerEngine::StopOutcome::refused)
                    return "not stopped: its engine refused to stop " + container;
                if (handled.stopped == ContainerEngine::StopOutcome::gone) return container + " was already gone";
                std::string text = "stopped " + container + " through its engine";
                if (handled.killed == ContainerEngine::StopOutcome::stopped) text += ", then killed it";
                return text;
            }
            case Action::terminateGroup:
                if (handled.outcome && *handled.outcome != Outcome::delivered)
                    return "nothing sent to the group of PID " + std::to_string(service.supervisor->leader.pid) + ": " +
                           outcomeText(*handled.outcome);
                return verb + "SIGTERM to the group of its runner (PID " +
                       std::to_string(service.supervisor->leader.pid) + ")";
            case Action::terminate:
                break;
        }
        if (handled.outcome && *handled.outcome != Outcome::delivered)
            return "nothing sent: " + outcomeText(*handled.outcome);
        std::string text = verb + "SIGTERM to PID " + std::to_string(service.pid);
        if (handled.forced == Outcome::delivered) text += ", then SIGKILL";
        return text;
    }

    static std::string outcomeText(Outcome outcome) {
        return outcome == Outcome::refused ? "the system refused the signal"
                                           : "the process changed since the scan (it ended or its PID was reused)";
    }

    std::string text() const {
        std::string out;
        for (const PortOutcome& port : ports_) {
            out += "port " + std::to_string(port.port) + ": " + state(port) + "\n";
            for (const std::int32_t pid : port.holders) {
                const Handled& handled = handled_.at(pid);
                const ServiceProcess& service = handled.service;
                out += "  " + summary(service, env_.home) + "\n";
                if (options_.dryRun) {
                    out += "  " + std::string(CloseTexts::tagText(handled.safety)) + ": " +
                           std::string(CloseTexts::explanation(handled.safety)) + "\n";
                    if (service.provenance)
                        out += "  " + safe(CloseTexts::provenanceDescription(*service.provenance)) + "\n";
                    if (service.container && !service.container->restartPolicy.empty())
                        out += "  Started by the container engine with restart policy \u201C" +
                               safe(service.container->restartPolicy) + "\u201D, which may start it again.\n";
                }
                if (CloseTexts::hasKnownSupervisorLeader(service)) {
                    if (options_.dryRun || handled.action != Action::terminateGroup) {
                        out += "  " + safe(CloseTexts::startedBy(*service.supervisor));
                        out += handled.action == Action::terminateGroup ? "\n" : " --group closes the whole group.\n";
                    }
                    if (options_.dryRun) out += indented(safe(CloseTexts::tree(*service.supervisor)), "    ");
                }
                out += "  " + actionText(handled) + "\n";
            }
            for (const Remaining& remaining : port.remaining)
                out += "  still held by " + named(remaining.service) + ": " + remaining.why + "\n";
            for (const HiddenListener& listener : port.hidden)
                out +=
                    "  held by a process of " + ownerOf(listener) + ", which this user may not look into or signal\n";
        }
        return out;
    }

    nlohmann::json processJSON(const Handled& handled) const {
        const ServiceProcess& service = handled.service;
        nlohmann::json object = {
            {"pid", service.pid},
            {"name", service.processName},
            {"label", PortCatalog::label(service)},
            {"user", service.user},
            {"safety", std::string(reportWord(handled.safety))},
            {"safetyText", std::string(CloseTexts::tagText(handled.safety))},
            {"reason", std::string(CloseTexts::explanation(handled.safety))},
            {"action", std::string(actionWord(handled.action))},
        };
        object["launchedBy"] = service.provenance
                                   ? nlohmann::json(CloseTexts::provenanceDescription(*service.provenance))
                                   : nlohmann::json(nullptr);
        if (CloseTexts::hasKnownSupervisorLeader(service)) {
            // The runner by its program, not its command line: a script's arguments may hold secrets.
            const SupervisedGroup& group = *service.supervisor;
            object["runner"] = {{"pid", group.leader.pid},
                                {"program", PortCatalog::programName(group.leader.commandLine.substr(
                                                0, group.leader.commandLine.find(' ')))},
                                {"mayRestartIt", handled.action != Action::terminateGroup}};
        } else {
            object["runner"] = nullptr;
        }
        if (service.container) {
            const Container& container = *service.container;
            object["container"] = {{"id", container.id}, {"name", container.name}, {"image", container.image}};
            object["stopped"] = handled.stopped ? nlohmann::json(std::string(stopWord(*handled.stopped))) : nullptr;
            object["killed"] = handled.killed ? nlohmann::json(std::string(stopWord(*handled.killed))) : nullptr;
        }
        object["outcome"] = handled.outcome ? nlohmann::json(std::string(outcomeWord(*handled.outcome))) : nullptr;
        object["forced"] = handled.forced ? nlohmann::json(std::string(outcomeWord(*handled.forced))) : nullptr;
        return object;
    }

    std::string json() const {
        nlohmann::json ports = nlohmann::json::array();
        for (const PortOutcome& port : ports_) {
            nlohmann::json processes = nlohmann::json::array();
            for (const std::int32_t pid : port.holders) processes.push_back(processJSON(handled_.at(pid)));
            nlohmann::json remaining = nlohmann::json::array();
            for (const Remaining& r : port.remaining)
                remaining.push_back({{"pid", r.service.pid}, {"name", r.service.processName}, {"why", r.why}});
            nlohmann::json hidden = nlohmann::json::array();
            for (const HiddenListener& listener : port.hidden)
                hidden.push_back({{"userID", listener.userID}, {"user", listener.user}});
            const std::string stateText = state(port);
            const std::string word = stateText == "nothing listening"      ? "nothingListening"
                                     : stateText == "would close"          ? "wouldClose"
                                     : stateText == "held by another user" ? "heldByAnotherUser"
                                     : stateText == "freed"                ? "freed"
                                                                           : "stillHeld";
            ports.push_back({{"port", port.port},
                             {"state", word},
                             {"processes", processes},
                             {"stillHeldBy", remaining},
                             {"otherUsers", hidden}});
        }
        nlohmann::json document = {{"dryRun", options_.dryRun}, {"ports", ports}, {"status", status()}};
        return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }

    const Options& options_;
    const Environment& env_;
    std::vector<PortOutcome> ports_;
    std::map<std::int32_t, Handled> handled_;
    std::vector<std::int32_t> order_;
    std::vector<Handled> forcedNewcomers_;
    std::map<std::pair<std::string, bool>, ContainerEngine::StopOutcome> stops_;  // by container id and force
    std::optional<int> checkFailed_;  // the scan after the close failed: whether the ports are free is unknown
};

}  // namespace

const std::string& usage() {
    static const std::string text =
        "usage: tovra-close [options] PORT...\n"
        "\n"
        "Closes every process listening on each PORT (3000 or :3000) with SIGTERM and waits until the port is free.\n"
        "A port a container publishes is freed by stopping the container through its engine.\n"
        "\n"
        "  --dry-run          show what would be closed and why; send nothing\n"
        "  --timeout SECONDS  how long to wait for the ports to be free (default 5)\n"
        "  --force            send SIGKILL to what still holds a port when the wait ends\n"
        "  --group            close the runner's whole group, not only the listening process\n"
        "  --yes              also close processes rated \"don't close\"; ask nothing\n"
        "  --json             print the outcome as one JSON document\n"
        "  --quiet            print nothing; the exit status tells\n"
        "  --no-fail          a port nothing listened on counts as free\n"
        "  --version          print the version\n"
        "  --help             print this help\n"
        "\n"
        "Exit status: 0 every port is free, 1 a port is still held, 2 nothing listened on a port,\n"
        "64 a usage error, 71 a scan ran out of descriptors or memory, 77 the system refused a signal.";
    return text;
}

std::optional<std::int64_t> port(std::string_view text) {
    if (text.starts_with(':')) text.remove_prefix(1);
    if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    return value;
}

Request parse(const std::vector<std::string>& arguments) {
    Options options;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    std::set<std::int64_t> seen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument.starts_with("-") && argument != "-") {
            if (argument == "--") {
                optionsEnded = true;
            } else if (argument == "--help" || argument == "-h") {
                help = true;
            } else if (argument == "--version") {
                version = true;
            } else if (argument == "--dry-run") {
                options.dryRun = true;
            } else if (argument == "--force") {
                options.force = true;
            } else if (argument == "--group") {
                options.group = true;
            } else if (argument == "--yes") {
                options.yes = true;
            } else if (argument == "--json") {
                options.json = true;
            } else if (argument == "--quiet") {
                options.quiet = true;
            } else if (argument == "--no-fail") {
                options.noFail = true;
            } else if (argument == "--timeout" || argument.starts_with("--timeout=")) {
                std::string value;
                if (argument == "--timeout") {
                    if (i + 1 >= arguments.size()) return UsageError{"--timeout needs a number of seconds"};
                    value = arguments[++i];
                } else {
                    value = argument.substr(10);
                }
                const auto limit = seconds(value);
                if (!limit) return UsageError{"--timeout takes seconds from 0 to 3600, not " + terminalSafe(value)};
                options.timeout = *limit;
            } else {
                return UsageError{"unknown option " + terminalSafe(argument)};
            }
            continue;
        }
        const auto number = port(argument);
        if (!number) return UsageError{"not a port: " + terminalSafe(argument)};
        if (seen.insert(*number).second) options.ports.push_back(*number);
    }
    if (help) return ShowUsage{};
    if (version) return ShowVersion{};
    if (options.ports.empty()) return UsageError{"no port given"};
    if (options.json && options.quiet) return UsageError{"--json and --quiet exclude each other"};
    return options;
}

std::string terminalSafe(std::string_view text) {
    return UntrustedText::visible(text);
}

Environment realEnvironment(std::string version) {
    return Environment{
        std::move(version),
        [] {
            Scan scan;
            ScanResult result = PortScanner::scanAll(ProvenanceReader::readDefault(), platformSources(), scan.held);
            if (result.failure) scan.failure = result.failure->error;
            scan.services = std::move(result.processes);
            scan.hidden = std::move(result.hidden);
            return scan;
        },
        []() -> std::optional<std::set<std::int64_t>> {
            const ScanResult result = PortScanner::scanAll({}, platformSources());
            if (result.failure) return std::nullopt;
            std::set<std::int64_t> ports;
            for (const ServiceProcess& service : result.processes)
                for (const ListeningSocket& socket : service.sockets) ports.insert(socket.port);
            for (const HiddenListener& listener : result.hidden) ports.insert(listener.port);
            return ports;
        },
        [] { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; },
        [](const std::string& question) {
            Tool::writeAll(STDERR_FILENO, question);
            std::string answer;
            if (!std::getline(std::cin, answer)) return false;
            return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
        },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        [] { return std::chrono::steady_clock::now(); },
        ProcessServices::homeFolder(),
        [](const Container& container, bool force) { return ContainerEngine::stop(container, force); },
    };
}

int run(const std::vector<std::string>& arguments, const Environment& environment, Output& output) {
    const Request request = parse(arguments);
    if (const auto* error = std::get_if<UsageError>(&request)) return fail(error->message, output);
    if (std::holds_alternative<ShowUsage>(request)) {
        output.standardOutput = usage() + "\n";
        return allFree;
    }
    if (std::holds_alternative<ShowVersion>(request)) {
        output.standardOutput = "tovra-close " + environment.version + "\n";
        return allFree;
    }
    Run closing(std::get<Options>(request), environment);
    return closing.execute(output);
}

int run(const std::vector<std::string>& arguments, Output& output) {
    return run(arguments, realEnvironment(Version::resolve()), output);
}

}  // namespace tovra::Close
