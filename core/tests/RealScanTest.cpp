// Scans of the real machine with real listeners the tests start themselves.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "TestSupport.h"
#include "tovra/PortScanner.h"

using namespace tovra;

namespace {

// The result points into the vector and is valid only while that vector lives unchanged. It is
// null when the pid is absent, so callers assert before using it.
const ServiceProcess* find(const std::vector<ServiceProcess>& services, pid_t pid) {
    for (const auto& s : services) {
        if (s.pid == pid) return &s;
    }
    return nullptr;
}

// Uses the effective user, the one the children started here run as, and gives an empty name when
// the account has no entry.
std::string loginOfSelf() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
}

// The kernel's start of `pid`, read here independently of the scan's own reader.
std::pair<std::int64_t, std::int64_t> kernelStart(pid_t pid) {
    // The process must still be running, or there is no stat line to split.
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The executable name stands in parentheses and may itself hold spaces and parentheses, so
    // splitting starts after the last one. Skipping the parenthesis and the space leaves field 3
    // as the first to be read.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        // Field 22 is the start time in clock ticks since boot.
        if (i == 22) ticks = std::stoll(field);
    }
    std::ifstream procStat("/proc/stat");
    std::string line;
    long long btime = 0;
    while (std::getline(procStat, line)) {
        // The btime line gives the boot time in seconds since 1970, which turns ticks since boot
        // into a wall-clock time.
        if (line.rfind("btime ", 0) == 0) btime = std::stoll(line.substr(6));
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    // With 100 ticks a second, 12345 ticks are 123 s and a rest of 45, which is 45 * 1000000 / 100
    // = 450000 microseconds. Multiplying before dividing keeps the rest from becoming zero.
    return {btime + ticks / hz, (ticks % hz) * 1000000 / hz};
}

// Sets HOME for the length of a scope and puts the old value back at its end. The environment
// belongs to the whole process, so a scan has to run inside the scope to see the changed home.
class ScopedHome {
  public:
    // The old value is copied into a string, because the pointer from getenv need not survive the
    // setenv that follows.
    explicit ScopedHome(const std::string& home) : saved_(std::getenv("HOME") ? std::getenv("HOME") : "") {
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() { ::setenv("HOME", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

}  // namespace

// Runs each scan test once per source of process data, with the same expectations, so the two
// sources are held to the same results.
class RealScan : public ::testing::TestWithParam<const char*> {
  protected:
    ScanSources sources() const {
        return std::string(GetParam()) == "tools" ? test::roomyToolSources() : platformSources();
    }
};

TEST_P(RealScan, ListenersOnEachFamilyWithTheirFacts) {
    test::TempDir home("tovra-home");
    ScopedHome scopedHome(home.str());
    home.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    home.write("repo/web/package.json", "{}");
    home.write("py/pyproject.toml", "");
    std::filesystem::create_directories(home.path() / "scratch" / "demo");

    const std::string web = home.str() + "/repo/web";
    const std::string py = home.str() + "/py";
    const std::string scratch = home.str() + "/scratch/demo";
    test::Listener v4({"127.0.0.1"}, web);
    test::Listener v6({"::1"}, py);
    // Listens on the wildcard address of both families with one port, which must be reported as
    // one socket with the single address "*".
    test::Listener everywhere({"0.0.0.0", "::"}, scratch);
    test::Listener sameFolder({"127.0.0.1"}, web);

    // Taken before the scan, so it can serve as the upper bound for the start times checked below.
    const auto before = ProcessServices::now();
    const auto services = PortScanner::scan({}, sources());

    // Holds a reference to the listener, which must therefore outlive the table; its process has
    // to keep running until the scan is done.
    struct Expected {
        const test::Listener& listener;
        std::set<std::string> addresses;
        std::string cwd;
        std::optional<std::string> project;
    };
    // The web folder has a manifest of its own, yet the .git above it decides. The scratch folder
    // has no marker and counts as a project only because HOME points at the temporary folder.
    const std::vector<Expected> expected = {
        {v4, {"127.0.0.1"}, web, home.str() + "/repo"},
        {v6, {"[::1]"}, py, py},
        {everywhere, {"*"}, scratch, scratch},
        {sameFolder, {"127.0.0.1"}, web, home.str() + "/repo"},
    };
    // Looks up each listener by pid, since the scan also returns whatever else listens on the
    // machine.
    for (const auto& e : expected) {
        const pid_t pid = e.listener.child->pid();
        SCOPED_TRACE("pid " + std::to_string(pid));
        const auto* service = find(services, pid);
        ASSERT_TRUE(service) << "listener not found";
        EXPECT_EQ(service->processName, "python3");
        EXPECT_EQ(service->user, loginOfSelf());
        ASSERT_EQ(service->sockets.size(), 1u);
        EXPECT_EQ(service->sockets[0].port, e.listener.port);
        EXPECT_EQ(service->sockets[0].addresses, e.addresses);
        EXPECT_EQ(service->workingDirectory, e.cwd);
        EXPECT_EQ(service->projectRoot, e.project);
        ASSERT_TRUE(service->uptimeSeconds);
        EXPECT_GE(*service->uptimeSeconds, 0);
        // A wide limit for slow machines that still catches an uptime in the wrong unit or counted
        // from boot.
        EXPECT_LE(*service->uptimeSeconds, 120);
        EXPECT_NE(service->commandLine.find("python3 -c"), std::string::npos);
        ASSERT_TRUE(service->identity);
        const auto [seconds, micros] = kernelStart(pid);
        EXPECT_EQ(service->identity->pid, pid);
        EXPECT_EQ(service->identity->startSeconds, seconds);
        EXPECT_EQ(service->identity->startMicroseconds, micros);
        EXPECT_EQ(service->identity->executableName, "python3");
        // Allows one second of slack, because the boot time behind the start is known only in
        // whole seconds.
        EXPECT_LE(service->identity->startSeconds * 1000000 + service->identity->startMicroseconds,
                  before.unixMicroseconds + 1000000);
        EXPECT_FALSE(service->supervisor);  // started directly, leading its own group
        EXPECT_FALSE(service->provenance);
    }
    // Covers the whole result, other processes included: services are ordered by their lowest
    // port, and equal ports are allowed.
    for (std::size_t i = 1; i < services.size(); ++i) {
        EXPECT_LE(services[i - 1].sockets.front().port, services[i].sockets.front().port);
    }
}

// Project roots of real folders: a home folder named through a link or in other words than the kernel's, working
// directories that have been removed, and folder names that are shown escaped.
TEST_P(RealScan, ProjectRootsOfRealFolders) {
    test::TempDir top("tovra-roots");
    // The kernel reports working directories with links resolved, so the expected texts must start
    // from the resolved path as well.
    const std::string real = std::filesystem::canonical(top.path()).string();
    const std::string home = real + "/home";
    // Tab, backslash, newline and a byte that is not valid UTF-8. The second string is how they
    // are shown: \t, \\, \n and \xff, each as visible characters.
    const std::string odd = "r\tx\\y\nz\xff";
    const std::string oddShown = "r\\tx\\\\y\\nz\\xff";
    // A dotfiles repository in the home folder itself, which must never become the project of what runs below.
    top.write("home/.git/HEAD", "ref: refs/heads/main\n");
    top.write("home/repo/.git/HEAD", "ref: refs/heads/main\n");
    top.write("home/" + odd + "/.git/HEAD", "ref: refs/heads/main\n");
    top.write("outside/m\tn/package.json", "{}");
    for (const char* folder : {"home/scratch/demo", "home/scratch/gone", "home/repo/gone"}) {
        std::filesystem::create_directories(top.path() / folder);
    }
    std::filesystem::create_directories(top.path() / "home" / odd / "sub");
    // A second name for the home folder, used below as one of the spellings of HOME.
    std::filesystem::create_directory_symlink(home, top.path() / "link");

    test::Listener demo({"127.0.0.1"}, home + "/scratch/demo");
    test::Listener goneAlone({"127.0.0.1"}, home + "/scratch/gone");
    test::Listener goneInRepo({"127.0.0.1"}, home + "/repo/gone");
    test::Listener escaped({"127.0.0.1"}, home + "/" + odd + "/sub");
    test::Listener manifest({"127.0.0.1"}, real + "/outside/m\tn");
    // Removed only after the listeners run inside. Each process keeps its directory, and the
    // kernel then adds " (deleted)" to the path it reports.
    std::filesystem::remove(home + "/scratch/gone");
    std::filesystem::remove(home + "/repo/gone");

    struct Expected {
        const char* what;
        const test::Listener& listener;
        std::string cwd;
        std::optional<std::string> project;
    };
    // Both removed folders keep the suffix in the working directory, but the project text must not
    // carry it. Without a repository above it, the removed folder has no project at all. Escaped
    // names must look the same in both columns.
    const std::vector<Expected> expected = {
        {"own folder below home", demo, home + "/scratch/demo", home + "/scratch/demo"},
        {"removed own folder", goneAlone, home + "/scratch/gone (deleted)", std::nullopt},
        {"removed folder in a repository", goneInRepo, home + "/repo/gone (deleted)", home + "/repo"},
        {"repository with an escaped name", escaped, home + "/" + oddShown + "/sub", home + "/" + oddShown},
        {"manifest folder with an escaped name", manifest, real + "/outside/m\\tn", real + "/outside/m\\tn"},
    };
    // With the dotfiles repository and without it: a home compared as text finds the home's marker in the first
    // round and no own folder in the second.
    for (const bool dotfiles : {true, false}) {
        if (!dotfiles) std::filesystem::remove_all(home + "/.git");
        // Four spellings of one folder: the plain path, a link to it, and two with extra
        // characters at the end. The results must not depend on which one is used.
        for (const std::string& spelling : {home, (top.path() / "link").string(), home + "/./", home + "//"}) {
            SCOPED_TRACE("HOME=" + spelling + (dotfiles ? " with ~/.git" : ""));
            ScopedHome scopedHome(spelling);
            const auto services = PortScanner::scan({}, sources());
            for (const auto& e : expected) {
                SCOPED_TRACE(e.what);
                const auto* service = find(services, e.listener.child->pid());
                ASSERT_TRUE(service) << "listener not found";
                EXPECT_EQ(service->workingDirectory, e.cwd);
                EXPECT_EQ(service->projectRoot, e.project);
            }
        }
    }
}

TEST_P(RealScan, NpmRunDevSupervisesItsServer) {
    test::TempDir project("tovra-npm");
    project.write("package.json", R"({"name": "demo", "version": "1.0.0", "scripts": {"dev": "node server.js"}})");
    // Port 0 lets the kernel pick a free port, so parallel runs do not collide. The server prints
    // the port once it accepts connections, which tells the test both when to scan and what to
    // look for.
    project.write("server.js", R"JS(
const http = require('http');
const server = http.createServer((req, res) => res.end('ok'));
server.listen(0, '127.0.0.1', () => console.log('LISTENING ' + server.address().port));
)JS");
    // Keeps npm's own notices out of the output in which the test waits for the server's line.
    const std::vector<std::string> quiet = {"npm_config_update_notifier=false", "npm_config_fund=false",
                                            "npm_config_audit=false", "npm_config_loglevel=silent"};
    const char* npm = ::access("/usr/bin/npm", X_OK) == 0 ? "/usr/bin/npm" : "/usr/local/bin/npm";
    test::Child runner({npm, "run", "dev"}, project.str(), true, quiet);
    const auto line = runner.waitForLine("LISTENING ", 60);
    ASSERT_FALSE(line.empty()) << "npm run dev did not start its server";
    // "LISTENING " is ten characters long, so the port starts at index 10.
    const std::int64_t port = std::stoll(line.substr(10));

    const auto services = PortScanner::scan({}, sources());
    const ServiceProcess* server = nullptr;
    // The server is found by its port, because the test started npm and knows only the runner's
    // pid.
    for (const auto& s : services) {
        if (!s.sockets.empty() && s.sockets.front().port == port) server = &s;
    }
    ASSERT_TRUE(server);
    EXPECT_EQ(server->processName, "node");
    EXPECT_EQ(server->projectRoot, project.str());
    ASSERT_TRUE(server->supervisor) << server->commandLine;
    const auto& group = *server->supervisor;
    EXPECT_EQ(group.leader.pid, runner.pid());
    ASSERT_TRUE(group.leaderIdentity);
    EXPECT_EQ(group.leaderIdentity->pid, runner.pid());
    // Only the start of the name is compared, since npm may rename its process to something like
    // "npm run dev".
    EXPECT_EQ(group.leaderIdentity->executableName.rfind("npm", 0), 0u) << group.leaderIdentity->executableName;
    // The runner and the server at least; npm starts scripts through a shell, which may stand
    // between them as a further member.
    ASSERT_GE(group.members.size(), 2u);
    EXPECT_EQ(group.members.front().process.pid, runner.pid());
    EXPECT_EQ(group.members.front().depth, 0);
    EXPECT_EQ(group.members.back().process.pid, server->pid);
    // Tree order: every member's parent stands before it, one generation up.
    for (std::size_t i = 1; i < group.members.size(); ++i) {
        bool parentBefore = false;
        for (std::size_t j = 0; j < i; ++j) {
            if (group.members[j].process.pid == group.members[i].process.parentPID) {
                // A parent found earlier counts only if its depth is one less. With runner, shell
                // and server the depths are 0, 1 and 2.
                parentBefore = group.members[j].depth + 1 == group.members[i].depth;
            }
        }
        EXPECT_TRUE(parentBefore) << "member " << group.members[i].process.pid;
    }
    // The server's ancestors lead back to the runner.
    EXPECT_NE(std::find(server->ancestorPIDs.begin(), server->ancestorPIDs.end(), runner.pid()),
              server->ancestorPIDs.end());

    // The same server started directly leads its own group: no runner.
    test::Child direct({"/usr/bin/node", "server.js"}, project.str());
    const auto directLine = direct.waitForLine("LISTENING ", 30);
    ASSERT_FALSE(directLine.empty());
    const auto again = PortScanner::scan({}, sources());
    const auto* alone = find(again, direct.pid());
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->supervisor);
}

TEST_P(RealScan, AProcessGoneBeforeItsIdentityKeepsItsPorts) {
    // The listing saw a process that has ended by the time its identity is read.
    auto sources = this->sources();
    // A copy of the original function, captured by value below. Calling sources.listening from
    // inside its own replacement would recurse without end.
    auto realListing = sources.listening;
    sources.listening = [realListing] {
        auto services = realListing();
        // The pid is 2147483632, far above the highest pid Linux hands out, so it can never belong
        // to a live process.
        services.push_back(ServiceProcess{.pid = 0x7ffffff0, .processName = "gone", .sockets = {{1, {"*"}, {}}}});
        // Puts the added service in its place, as the listing is expected to be ordered by lowest
        // port.
        PortScanner::sortByLowestPort(services);
        return services;
    };
    test::Listener keep({"127.0.0.1"});
    const auto services = PortScanner::scan({}, sources);
    const auto* gone = find(services, 0x7ffffff0);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->identity);
    EXPECT_FALSE(gone->supervisor);
    EXPECT_EQ(gone->sockets.size(), 1u);
    EXPECT_TRUE(find(services, keep.child->pid()));
}

// The text "tools" selects the tool sources in the fixture; any other value selects the platform
// ones.
INSTANTIATE_TEST_SUITE_P(Sources, RealScan, ::testing::Values("tools", "platform"));

TEST(Identity, ReadsTheKernelAndRefusesLaterStarts) {
    test::Child child({"/bin/sleep", "30"});
    const auto now = ProcessServices::now();
    const auto identity = ProcessServices::identity(child.pid(), now);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->executableName, "sleep");
    const auto [seconds, micros] = kernelStart(child.pid());
    EXPECT_EQ(identity->startSeconds, seconds);
    EXPECT_EQ(identity->startMicroseconds, micros);

    // A scan that began before the process started does not accept it: its pid was handed out later.
    ProcessServices::Moment earlier = now;
    // The child was started moments ago, so a scan that began five seconds earlier must treat it
    // as a later holder of the pid.
    earlier.bootNanoseconds -= 5'000'000'000LL;
    EXPECT_FALSE(ProcessServices::identity(child.pid(), earlier));
    // A start exactly at the scan's beginning is accepted.
    const auto kernel = ProcessServices::readProcess(child.pid());
    ASSERT_TRUE(kernel);
    ProcessServices::Moment exact = now;
    // Checks the boundary itself: a start equal to the beginning of the scan is not later than it.
    exact.bootNanoseconds = kernel->bootStartNanoseconds;
    EXPECT_TRUE(ProcessServices::identity(child.pid(), exact));
    EXPECT_EQ(kernel->groupID, child.pid());

    child.stop();
    // Once the child is stopped, its pid must give no result instead of stale data.
    EXPECT_FALSE(ProcessServices::readProcess(child.pid()));
}

TEST(Identity, AFullShortNameAndOddNames) {
    test::TempDir dir("tovra-names");
    // The kernel keeps 15 bytes of the executable's name.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"a (b) c", "a (b) c"},
    };
    // The first name has 20 letters and is cut to 15. The second holds parentheses and spaces,
    // which breaks a reader that ends the name at the first closing parenthesis.
    for (const auto& [file, expected] : names) {
        const auto path = dir.path() / file;
        // A copy of a real program under the chosen name is needed, because the kernel takes the
        // short name from the file that is executed.
        std::filesystem::copy_file("/bin/sleep", path);
        test::Child child({path.string(), "30"});
        // posix_spawn returns once the exec has happened, so the name is already the new one.
        const auto identity = ProcessServices::identity(child.pid(), ProcessServices::now());
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->executableName, expected);
    }
}

TEST(HomeFolder, FromTheEnvironmentWhenAbsolute) {
    {
        ScopedHome home("/srv/somebody");
        EXPECT_EQ(ProcessServices::homeFolder(), "/srv/somebody");
    }
    {
        // A relative HOME is ignored, and the home folder comes from the account entry of the real
        // user instead.
        ScopedHome home("relative/home");
        const passwd* entry = ::getpwuid(::getuid());
        ASSERT_TRUE(entry);
        EXPECT_EQ(ProcessServices::homeFolder(), entry->pw_dir);
    }
}
