// Process control on real child processes: what is signalled, and what is refused before any signal.
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessControl.h"
#include "tovra/ProcessServices.h"

extern char** environ;

using tovra::ProcessIdentity;
using Outcome = tovra::ProcessControl::Outcome;
namespace Control = tovra::ProcessControl;
namespace Services = tovra::ProcessServices;

namespace {

// A child process, killed and reaped when the test is done with it.
class Child {
  public:
    Child(std::vector<std::string> argv, bool ownGroup) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) == 0) pid_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }

    pid_t pid() const { return pid_; }

    // One line of the child's output, within a few seconds.
    std::string readLine() {
        std::string line;
        char c;
        while (true) {
            pollfd entry{output_, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) return line;
            if (::read(output_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }

    // The signal that ended the child, 0 if it exited normally, -1 if it is still running after `ms`.
    int endingSignal(int ms = 5000) {
        QDeadlineTimer deadline(ms);
        while (true) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            if (deadline.hasExpired()) return -1;
            QThread::msleep(10);
        }
    }
    bool isRunning() { return endingSignal(0) == -1; }
    int exitCode() const { return exitCode_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
};

// The identity once the child runs the named program (right after spawning it may not have exec'd yet).
std::optional<ProcessIdentity> identityOf(pid_t pid, const std::string& name) {
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (auto live = Services::readProcess(pid); live && live->identity.executableName == name)
            return live->identity;
        QThread::msleep(5);
    }
    return std::nullopt;
}

// For processes reparented to this test (it is their subreaper): how they ended.
int reapedSignal(pid_t pid) {
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        QThread::msleep(10);
    }
    return -1;
}

}  // namespace

class ProcessControlTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Orphans of the test's runner groups come back to it, so it can see how they ended.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void deliversTheRequestedSignal_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("signal");
        QTest::newRow("close") << false << int(SIGTERM);
        QTest::newRow("force quit") << true << int(SIGKILL);
    }

    void deliversTheRequestedSignal() {
        QFETCH(bool, force);
        QFETCH(int, signal);
        Child child({"/bin/sleep", "300"}, false);
        const auto identity = identityOf(child.pid(), "sleep");
        QVERIFY(identity);
        QCOMPARE(Control::terminate(identity, force), Outcome::delivered);
        QCOMPARE(child.endingSignal(), signal);
    }

    void processThatExitedIsNotSignalled() {
        std::optional<ProcessIdentity> identity;
        {
            Child child({"/bin/sleep", "300"}, false);
            identity = identityOf(child.pid(), "sleep");
        }
        QVERIFY(identity);
        QCOMPARE(Control::terminate(identity, false), Outcome::processChanged);
        QCOMPARE(Control::terminate(std::nullopt, true), Outcome::processChanged);
    }

    void changedIdentityIsNotSignalled_data() {
        QTest::addColumn<int>("field");
        QTest::newRow("start microseconds differ by 1") << 0;
        QTest::newRow("started a second later") << 1;
        QTest::newRow("another executable") << 2;
        QTest::newRow("id of nothing") << 3;
    }

    void changedIdentityIsNotSignalled() {
        QFETCH(int, field);
        Child child({"/bin/sleep", "300"}, false);
        auto identity = identityOf(child.pid(), "sleep");
        QVERIFY(identity);
        switch (field) {
            case 0:
                identity->startMicroseconds = (identity->startMicroseconds + 1) % 1000000;
                break;
            case 1:
                identity->startSeconds += 1;
                break;
            case 2:
                identity->executableName = "sleeq";
                break;
            case 3:
                identity->pid = 0;
                break;
        }
        QCOMPARE(Control::terminate(identity, true), Outcome::processChanged);
        QVERIFY(child.isRunning());
    }

    void refusedByTheKernel() {
        Child child({"/bin/sleep", "300"}, false);
        const auto identity = identityOf(child.pid(), "sleep");
        QVERIFY(identity);
        if (::getuid() != 0) {
            // Not root: init belongs to someone else, and the kernel refuses to signal it.
            const auto init = Services::readProcess(1);
            if (!init) QSKIP("pid 1 is not readable here");
            QCOMPARE(Control::terminate(init->identity, false), Outcome::refused);
            return;
        }
        // Root: ask from an unprivileged user for this root-owned child.
        Child asking({SIGNAL_AS_NOBODY, std::to_string(identity->pid), std::to_string(identity->startSeconds),
                      std::to_string(identity->startMicroseconds), identity->executableName},
                     false);
        QCOMPARE(asking.endingSignal(), 0);
        QCOMPARE(asking.exitCode(), int(Outcome::refused));
        QVERIFY(child.isRunning());
    }

    void groupCloseReachesTheWholeSupervisedGroup() {
        // A runner leading its own process group, with two workers.
        Child runner({"/bin/sh", "-c", "sleep 300 & echo $!; sleep 300 & echo $!; wait"}, true);
        const pid_t first = std::stoi(runner.readLine());
        const pid_t second = std::stoi(runner.readLine());
        const auto leader = identityOf(runner.pid(), "sh");
        const auto member = identityOf(first, "sleep");
        QVERIFY(leader && member);
        QCOMPARE(Services::readProcess(first)->groupID, runner.pid());

        QCOMPARE(Control::terminateGroup(leader, member), Outcome::delivered);
        QCOMPARE(runner.endingSignal(), SIGTERM);
        QCOMPARE(reapedSignal(first), SIGTERM);
        QCOMPARE(reapedSignal(second), SIGTERM);
    }

    void groupCloseRefusesAChangedGroup() {
        // The chosen worker has moved to a group of its own since the scan.
        Child runner({"/bin/sh", "-c",
                      "python3 -c 'import os,time; os.setpgid(0,0); print(\"moved\", os.getpid(), flush=True); "
                      "time.sleep(300)' & sleep 300 & echo stayed $!; wait"},
                     true);
        pid_t moved = 0;
        pid_t stayed = 0;
        for (int i = 0; i < 2; ++i) {
            const std::string line = runner.readLine();
            if (line.starts_with("moved ")) moved = std::stoi(line.substr(6));
            if (line.starts_with("stayed ")) stayed = std::stoi(line.substr(7));
        }
        QVERIFY(moved > 0 && stayed > 0);
        const auto leader = identityOf(runner.pid(), "sh");
        const auto movedIdentity = identityOf(moved, "python3");
        const auto stayedIdentity = identityOf(stayed, "sleep");
        QVERIFY(leader && movedIdentity && stayedIdentity);
        QCOMPARE(Services::readProcess(moved)->groupID, moved);

        QCOMPARE(Control::terminateGroup(leader, movedIdentity), Outcome::processChanged);
        // A leader that does not lead its own group: the worker that stayed is no leader.
        QCOMPARE(Control::terminateGroup(stayedIdentity, stayedIdentity), Outcome::processChanged);
        // Either identity missing or stale.
        QCOMPARE(Control::terminateGroup(std::nullopt, stayedIdentity), Outcome::processChanged);
        QCOMPARE(Control::terminateGroup(leader, std::nullopt), Outcome::processChanged);
        auto staleLeader = leader;
        staleLeader->startMicroseconds = (staleLeader->startMicroseconds + 1) % 1000000;
        QCOMPARE(Control::terminateGroup(staleLeader, stayedIdentity), Outcome::processChanged);
        QVERIFY(runner.isRunning());
        QVERIFY(Services::readProcess(stayed).has_value());
        QVERIFY(Services::readProcess(moved).has_value());
        ::kill(moved, SIGKILL);
        ::kill(stayed, SIGKILL);
        reapedSignal(moved);
        reapedSignal(stayed);
    }
};

QTEST_GUILESS_MAIN(ProcessControlTest)
#include "ProcessControlTest.moc"
