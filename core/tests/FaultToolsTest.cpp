// Outside tools that misbehave. Each step of a scan that runs a tool (lsof's listing, ps's table, lsof's
// working-directory query) gets a stand-in program instead: missing, not executable, failing, silent, hanging,
// flooding or writing broken text. The scan must give what the tools did say, within the limit, and keep its
// records sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FaultSupport.h"
#include "TestSupport.h"
#include "tovra/PortScanner.h"
#include "tovra/Shell.h"

using namespace tovra;
using test::Clock;
using test::secondsSince;

namespace {

enum class Step { listing, table, directories };

const char* stepName(Step step) {
    switch (step) {
        case Step::listing:
            return "listing";
        case Step::table:
            return "table";
        default:
            return "directories";
    }
}

// What a fake program does: `good` is a file holding the text the real tool would print for this machine,
// `last` its last line.
struct Fault {
    const char* name;
    enum Kind { missing, notExecutable, directory, script } kind;
    std::string body;   // the shell script, for `script`
    bool saysItsPart;   // whether the good text reaches standard output
    double limit;       // the time limit the runner is given
    bool exceedsLimit;  // the run ends only through the limit (and the grace after SIGTERM)
};

const std::vector<Fault>& faults() {
    static const std::vector<Fault> all = {
        {"missing", Fault::missing, "", false, 6.0, false},
        {"not executable", Fault::notExecutable, "", false, 6.0, false},
        {"a directory", Fault::directory, "", false, 6.0, false},
        {"exits non-zero after its output", Fault::script, "cat \"$GOOD\"; exit 3", true, 6.0, false},
        {"writes only to standard error", Fault::script, "cat \"$GOOD\" >&2; echo 'lsof: WARNING' >&2; exit 1", false,
         6.0, false},
        {"killed by a signal after its output", Fault::script, "cat \"$GOOD\"; kill -KILL $$", true, 6.0, false},
        {"hangs past the limit", Fault::script, "cat \"$GOOD\"; exec sleep 30", true, 0.5, true},
        {"hangs and ignores SIGTERM", Fault::script, "trap '' TERM; cat \"$GOOD\"; while :; do sleep 0.05; done", true,
         0.5, true},
        {"a child keeps the output open", Fault::script, "cat \"$GOOD\"; sleep 30 & exit 0", true, 0.5, true},
        // Whole lines of noise, then the output, then its last line over and over: 50 MB in all.
        {"writes 50 MB", Fault::script,
         "yes f12 | head -n 6250000; cat \"$GOOD\"; yes \"$LAST\" | head -n $((25000000 / (${#LAST} + 1)))", true, 6.0,
         false},
        {"binary noise before its output", Fault::script, "head -c 2000000 /bin/sh; printf '\\n'; cat \"$GOOD\"", true,
         6.0, false},
    };
    return all;
}

// Our own process plays the listener, so the kernel can give it an identity.
class FakeMachine {
  public:
    FakeMachine() {
        const auto self = std::to_string(pid_);
        listing_ = "p" + self + "\ncfaultd\nLme\nf3\nn127.0.0.1:4100\nf4\nn[::1]:4100\nf5\nn*:4200\n";
        table_ = self + " 1 " + self + " 501 01:00 faultd --serve\n";
        directories_ = "p" + self + "\nfcwd\nn" + dir_.str() + "/work\n";
    }

    std::int32_t pid() const { return pid_; }
    std::string workingDirectory() const { return dir_.str() + "/work"; }
    std::vector<Step>& ran() { return ran_; }

    // `step` runs `fault`; the other steps answer with their good text without a program.
    void breakStep(Step step, const Fault& fault) {
        faulty_ = step;
        limit_ = fault.limit;
        const std::string good = goodText(step);
        const std::string last = good.substr(good.rfind('\n', good.size() - 2) + 1, std::string::npos);
        const auto goodFile = dir_.write("good.txt", good);
        program_ = dir_.str() + "/tool";
        std::filesystem::remove_all(program_);
        switch (fault.kind) {
            case Fault::missing:
                break;
            case Fault::notExecutable:
                dir_.write("tool", "#!/bin/sh\ncat '" + goodFile + "'\n");
                ::chmod(program_.c_str(), 0644);
                break;
            case Fault::directory:
                std::filesystem::create_directory(program_);
                break;
            case Fault::script:
                dir_.write("tool", "#!/bin/sh\nGOOD='" + goodFile + "'\nLAST='" + last.substr(0, last.size() - 1) +
                                       "'\n" + fault.body + "\n");
                ::chmod(program_.c_str(), 0755);
                break;
        }
    }

    Runner runner() {
        return [this](const std::string&, const std::vector<std::string>& arguments, double timeout) {
            EXPECT_EQ(timeout, ToolSources::timeoutSeconds);
            const Step step = arguments == ToolSources::listingArguments()        ? Step::listing
                              : arguments == ToolSources::processTableArguments() ? Step::table
                                                                                  : Step::directories;
            ran_.push_back(step);
            if (step == faulty_) return Shell::run(program_, arguments, limit_);
            return goodText(step);
        };
    }

    std::string goodText(Step step) const {
        return step == Step::listing ? listing_ : step == Step::table ? table_ : directories_;
    }

  private:
    test::TempDir dir_{"tovra-fault"};
    std::int32_t pid_ = static_cast<std::int32_t>(::getpid());
    std::string listing_, table_, directories_;
    Step faulty_ = Step::listing;
    std::string program_;
    double limit_ = 6.0;
    std::vector<Step> ran_;
};

const ServiceProcess* find(const std::vector<ServiceProcess>& services, std::int32_t pid) {
    for (const auto& s : services) {
        if (s.pid == pid) return &s;
    }
    return nullptr;
}

}  // namespace

TEST(FaultTools, EachStepAbsorbsEachFault) {
    for (Step step : {Step::listing, Step::table, Step::directories}) {
        for (const auto& fault : faults()) {
            SCOPED_TRACE(std::string(stepName(step)) + ": " + fault.name);
            FakeMachine machine;
            machine.breakStep(step, fault);
            const auto start = Clock::now();
            const auto services = PortScanner::scan({}, ToolSources::make(machine.runner()));
            const double took = secondsSince(start);

            // Within the limit: a program that cannot start costs nothing, a hanging one the limit and the grace.
            const double allowed = fault.exceedsLimit            ? fault.limit + Shell::killGraceSeconds + 3.0
                                   : fault.kind == Fault::script ? fault.limit + 3.0
                                                                 : 1.0;
            EXPECT_LT(took, allowed);
            test::expectSoundRecords(services);

            if (step == Step::listing && !fault.saysItsPart) {
                // Nothing listens as far as the scan can tell: no other program is started.
                EXPECT_TRUE(services.empty());
                EXPECT_EQ(machine.ran().size(), 1u);
                continue;
            }
            const auto* own = find(services, machine.pid());
            ASSERT_NE(own, nullptr);
            if (step == Step::listing) {
                // The noise may hold records of its own; ours is read whole whatever surrounds it.
                if (fault.kind == Fault::script && std::string(fault.name).find("noise") == std::string::npos) {
                    EXPECT_EQ(services.size(), 1u);
                }
            } else {
                EXPECT_EQ(services.size(), 1u);
            }
            EXPECT_EQ(own->processName, "faultd");
            EXPECT_EQ(own->user, "me");
            ASSERT_EQ(own->sockets.size(), 2u);
            EXPECT_EQ(own->sockets[0].port, 4100);
            EXPECT_EQ(own->sockets[0].addresses, (std::set<std::string>{"127.0.0.1", "[::1]"}));
            EXPECT_EQ(own->sockets[1].port, 4200);
            // The kernel's facts do not depend on the tools.
            EXPECT_TRUE(own->identity);

            const bool tableSaid = step != Step::table || fault.saysItsPart;
            EXPECT_EQ(own->commandLine, tableSaid ? "faultd --serve" : "");
            EXPECT_EQ(own->uptimeSeconds, tableSaid ? std::optional<std::int64_t>(60) : std::nullopt);
            const bool directoriesSaid = step != Step::directories || fault.saysItsPart;
            EXPECT_EQ(own->workingDirectory,
                      directoriesSaid ? std::optional<std::string>(machine.workingDirectory()) : std::nullopt);
            if (!directoriesSaid) {
                EXPECT_FALSE(own->projectRoot);
            }
        }
    }
}

TEST(FaultTools, BrokenUTF8FromEachToolBecomesReplacementCharacters) {
    FakeMachine machine;
    const auto self = std::to_string(machine.pid());
    test::TempDir dir("tovra-fault-utf8");
    const std::string broken = "\\377fault\\300d\\355\\240\\200";  // a stray byte, an overlong lead, a surrogate
    const auto script = [&](const std::string& name, const std::string& format) {
        const auto path = dir.write(name, "#!/bin/sh\nprintf '" + format + "'\n");
        ::chmod(path.c_str(), 0755);
        return path;
    };
    const auto listing = script("lsof-listing", "p" + self + "\\nc" + broken + "\\nL" + broken + "\\nn*:4100\\n");
    const auto table = script("ps", self + " 1 " + self + " 0 00:01 " + broken + " --flag\\n");
    const auto directories = script("lsof-cwd", "p" + self + "\\nn/tmp/" + broken + "\\n");
    const Runner runner = [&](const std::string&, const std::vector<std::string>& arguments, double) {
        const auto& program = arguments == ToolSources::listingArguments()        ? listing
                              : arguments == ToolSources::processTableArguments() ? table
                                                                                  : directories;
        return Shell::run(program, arguments, 6.0);
    };
    const auto services = PortScanner::scan({}, ToolSources::make(runner));
    test::expectSoundRecords(services);
    ASSERT_EQ(services.size(), 1u);
    const auto& own = services[0];
    ASSERT_TRUE(own.workingDirectory);
    for (const auto* text : {&own.processName, &own.user, &own.commandLine, &*own.workingDirectory}) {
        EXPECT_TRUE(test::isValidUTF8(*text)) << *text;
        EXPECT_NE(text->find("fault"), std::string::npos) << *text;
        EXPECT_NE(text->find("\uFFFD"), std::string::npos) << *text;
    }
    EXPECT_EQ(own.commandLine.substr(own.commandLine.size() - 7), " --flag");
}

TEST(FaultTools, AListingNamingImpossibleProcessesGivesThemNoIdentity) {
    // A process that does not exist, the kernel's pid 0 and -1 (which kill(2) reads as "every process") must
    // never get an identity: without one, nothing can be signalled.
    const Runner runner = [](const std::string&, const std::vector<std::string>& arguments, double) -> std::string {
        if (arguments == ToolSources::listingArguments()) {
            return "p0\ncswapper\nn*:1\np-1\ncall\nn*:2\np2147483647\ncgone\nn*:3\np-2147483648\nn*:4\n";
        }
        if (arguments == ToolSources::processTableArguments()) {
            return "0 0 0 0 00:01 swapper\n-1 0 -1 0 00:01 all\n2147483647 -1 0 0 00:01 gone\n";
        }
        return "p0\nn/\np-1\nn/\n";
    };
    const auto services = PortScanner::scan({}, ToolSources::make(runner));
    test::expectSoundRecords(services);
    ASSERT_EQ(services.size(), 4u);
    for (const auto& s : services) {
        SCOPED_TRACE(s.pid);
        EXPECT_FALSE(s.identity);
        EXPECT_FALSE(s.supervisor);
        EXPECT_FALSE(s.provenance);
    }
}

TEST(FaultTools, AnEmptyNameIsNoWorkingDirectory) {
    // lsof prints "n" with nothing after it where it has no name to give; that is no working directory, and a
    // later name of the same process is not hidden by it.
    const auto self = std::to_string(::getpid());
    const Runner runner = [&](const std::string&, const std::vector<std::string>& arguments, double) -> std::string {
        if (arguments == ToolSources::listingArguments()) return "p" + self + "\ncx\nn*:4100\np2147483646\nn*:4101\n";
        if (arguments == ToolSources::processTableArguments()) return "";
        return "p" + self + "\nfcwd\nn\np2147483646\nfcwd\nn\nn/second\n";
    };
    const auto services = PortScanner::scan({}, ToolSources::make(runner));
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].workingDirectory, std::nullopt);
    EXPECT_EQ(services[0].projectRoot, std::nullopt);
    EXPECT_EQ(services[1].workingDirectory, "/second");
    test::expectSoundRecords(services);
}

TEST(FaultTools, AGroupWhoseLeaderLeftItSupervisesNothing) {
    // The runner 100 has moved to another group (200) while its old group 100 lives on: our server (a child of
    // the runner) and a process the runner no longer reaches. Closing "the group" would signal the second
    // process, which the group's tree never showed, and miss the runner: there is no supervised group here.
    const auto self = std::to_string(::getpid());
    const Runner runner = [&](const std::string&, const std::vector<std::string>& arguments, double) -> std::string {
        if (arguments == ToolSources::listingArguments()) return "p" + self + "\ncnode\nn*:4100\n";
        if (arguments == ToolSources::processTableArguments()) {
            return "100 1 200 0 01:00 npm run dev\n" + self + " 100 100 0 00:59 node server.js\n" +
                   "103 1 100 0 00:59 node watcher.js\n";
        }
        return "";
    };
    const auto services = PortScanner::scan({}, ToolSources::make(runner));
    ASSERT_EQ(services.size(), 1u);
    ASSERT_TRUE(services[0].identity);
    EXPECT_FALSE(services[0].supervisor) << "members: "
                                         << (services[0].supervisor ? services[0].supervisor->members.size() : 0);
}
