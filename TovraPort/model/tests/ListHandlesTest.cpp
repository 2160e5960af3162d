// The list's process handles: kept while a process is listed, closed when it leaves, and what a close from
// the confirmation signals through.
#include <QtTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CloseConfirmation.h"
#include "ListHandles.h"
#include "PidSteering.h"
#include "tovra/PortScanner.h"

using namespace tovra;

namespace {

// The scan's identity step over `pids`, depositing its handles as the window's scan does.
std::vector<ServiceProcess> scanInto(ListHandles& handles, const std::vector<pid_t>& pids) {
    std::vector<ServiceProcess> services;
    for (const pid_t pid : pids) services.push_back(ServiceProcess{.pid = pid, .processName = "ListHandlesTest"});
    ProcessHandles::HeldProcesses held;
    PortScanner::applyIdentities(services, ProcessServices::now(), &held);
    handles.deposit(std::move(held));
    return services;
}

pid_t forkIdle() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    return pid;
}

void endAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

class ListHandlesTest : public QObject {
    Q_OBJECT

  private slots:
    void keptWhileListedClosedWhenGone() {
        ListHandles handles;
        const pid_t first = forkIdle();
        const pid_t second = forkIdle();
        const auto both = scanInto(handles, {first, second});
        handles.publish();
        QCOMPARE(handles.current().size(), std::size_t(2));
        QVERIFY(handles.current().find(*both[0].identity));

        scanInto(handles, {second});
        handles.publish();
        QCOMPARE(handles.current().size(), std::size_t(1));
        QVERIFY(!handles.current().find(*both[0].identity));
        QVERIFY(handles.current().find(*both[1].identity));

        // A list published without a scan's handles (a scan that holds none) keeps none.
        handles.publish();
        QCOMPARE(handles.current().size(), std::size_t(0));
        endAndReap(first);
        endAndReap(second);
    }

    void aCloseReachesTheListedProcessOrNoOne() {
        if (!test::canSteerPids()) QSKIP("steering pids needs root and a writable ns_last_pid");
        // The listed process ends and another takes its pid within the same clock tick, so the identity the
        // dialog holds matches the newcomer exactly; the list's handle still tells them apart.
        for (int attempt = 0; attempt < 300; ++attempt) {
            ListHandles handles;
            const pid_t listed = forkIdle();
            QVERIFY(listed > 0);
            const auto services = scanInto(handles, {listed});
            handles.publish();
            CloseConfirmation confirmation;
            confirmation.begin(services[0]);
            endAndReap(listed);
            const pid_t impostor = test::forkWithPid(listed);
            if (impostor < 0) continue;
            const auto live = ProcessServices::readProcess(impostor);
            const bool sameIdentity = services[0].identity && live && live->identity == *services[0].identity;
            if (sameIdentity) {
                const auto attempted = confirmation.finish(CloseConfirmation::Action::forceQuit, handles.current());
                QVERIFY(attempted);
                QCOMPARE(attempted->outcome, ProcessControl::Outcome::processChanged);
                QCOMPARE(::waitpid(impostor, nullptr, WNOHANG), 0);
            }
            endAndReap(impostor);
            if (sameIdentity) return;
        }
        QSKIP("no pid could be reused within one clock tick in 300 attempts (a busy machine)");
    }
};

QTEST_GUILESS_MAIN(ListHandlesTest)
#include "ListHandlesTest.moc"
