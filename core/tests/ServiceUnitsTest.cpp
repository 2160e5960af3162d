// Service units from the control groups a process is in, and which listeners count as hidden.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "TestSupport.h"
#include "tovra/PortScanner.h"
#include "tovra/ServiceUnits.h"

using namespace tovra;
using Manager = ServiceUnit::Manager;

namespace {

struct GroupsCase {
    const char* name;
    std::string text;  // /proc/<pid>/cgroup
    std::optional<ServiceUnit> unit;
};

ServiceUnit unit(const char* name, Manager manager) {
    return ServiceUnit{name, manager, std::nullopt};
}

const std::string hybridRest = "8:pids:/\n7:blkio:/\n4:memory:/\n1:cpu,cpuacct:/\n";

void PrintTo(const GroupsCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class ControlGroups : public ::testing::TestWithParam<GroupsCase> {};

TEST_P(ControlGroups, NameTheUnit) {
    EXPECT_EQ(ServiceUnits::fromControlGroups(GetParam().text), GetParam().unit) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlGroups,
    ::testing::Values(
        GroupsCase{"unifiedSystemService", "0::/system.slice/postgresql.service\n",
                   unit("postgresql.service", Manager::system)},
        GroupsCase{"templateInstance", "0::/system.slice/system-postgresql.slice/postgresql@15-main.service\n",
                   unit("postgresql@15-main.service", Manager::system)},
        GroupsCase{"escapedName", "0::/system.slice/foo\\x2dbar.service\n",
                   unit("foo\\x2dbar.service", Manager::system)},
        GroupsCase{"userService", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/vite-dev.service\n",
                   unit("vite-dev.service", Manager::user)},
        GroupsCase{"userServiceInASubSlice",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-dev.slice/api.service\n",
                   unit("api.service", Manager::user)},
        GroupsCase{"groupsInsideAUnitBelongToIt", "0::/system.slice/docker.service/payload/inner.service\n",
                   unit("docker.service", Manager::system)},
        GroupsCase{"systemScope", "0::/system.slice/docker-4f1c2e.scope\n",
                   unit("docker-4f1c2e.scope", Manager::system)},
        GroupsCase{"userScopeOfSystemdRun",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/run-r8c1.scope\n",
                   unit("run-r8c1.scope", Manager::user)},
        GroupsCase{"desktopAppScope",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-foo-123.scope\n",
                   std::nullopt},
        GroupsCase{"loginSession", "0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        GroupsCase{"userManagerItself", "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", std::nullopt},
        GroupsCase{"managerItself", "0::/init.scope\n", std::nullopt}, GroupsCase{"root", "0::/\n", std::nullopt},
        GroupsCase{"onlySlices", "0::/system.slice\n", std::nullopt},
        GroupsCase{"hybridNamedHierarchy",
                   "9:name=systemd:/system.slice/redis-server.service\n" + hybridRest + "0::/\n",
                   unit("redis-server.service", Manager::system)},
        GroupsCase{"hybridNamedWinsOverUnified",
                   "9:name=systemd:/system.slice/nginx.service\n0::/system.slice/other.service\n",
                   unit("nginx.service", Manager::system)},
        GroupsCase{"hybridUnifiedWhenNamedHasNone",
                   "9:name=systemd:/\n" + hybridRest + "0::/system.slice/nginx.service\n",
                   unit("nginx.service", Manager::system)},
        GroupsCase{"legacyOtherControllersAreNotUnits", "4:memory:/system.slice/nginx.service\n0::/\n", std::nullopt},
        GroupsCase{"pathWithColons", "0::/system.slice/a:b.service\n", unit("a:b.service", Manager::system)},
        GroupsCase{"noFinalLineFeed", "0::/system.slice/cups.service", unit("cups.service", Manager::system)},
        GroupsCase{"emptyText", "", std::nullopt}, GroupsCase{"garbage", "no colons here\n::\n0:\n", std::nullopt},
        GroupsCase{"nameWithSpace", "0::/system.slice/bad name.service\n", std::nullopt},
        GroupsCase{"bareSuffix", "0::/system.slice/.service\n", std::nullopt},
        GroupsCase{"nameTooLong", "0::/system.slice/" + std::string(300, 'a') + ".service\n", std::nullopt}),
    [](const ::testing::TestParamInfo<GroupsCase>& info) { return std::string(info.param.name); });

TEST(ServiceUnits, OnlyServicesAreServices) {
    EXPECT_TRUE(ServiceUnits::isService(unit("nginx.service", Manager::system)));
    EXPECT_FALSE(ServiceUnits::isService(unit("docker-4f.scope", Manager::system)));
}

TEST(ServiceUnits, EveryRestartSettingButNoRestarts) {
    for (const char* setting : {"always", "on-success", "on-failure", "on-abnormal", "on-watchdog", "on-abort"}) {
        EXPECT_TRUE(ServiceUnits::restartsFor(setting)) << setting;
    }
    EXPECT_FALSE(ServiceUnits::restartsFor("no"));
    EXPECT_FALSE(ServiceUnits::restartsFor(""));
}

TEST(HiddenListeners, UnheldSocketsMergedByPortAndOwner) {
    ServiceProcess ours;
    ours.pid = 10;
    ours.sockets = {{3000, {"127.0.0.1"}, std::nullopt}};
    const std::vector<HiddenListener> candidates = {
        {5432, {"127.0.0.1"}, 120, "postgres", {}},
        {5432, {"[::1]"}, 120, "postgres", {}},
        {3000, {"127.0.0.1"}, 1001, "ann", {}},  // held by a listed process: the listing raced a change
        {3000, {"[::1]"}, 1001, "ann", {}},
        {80, {"*"}, 0, "root", {}},
        {80, {"*"}, 33, "www-data", {}},  // two owners on one port (one per family) stay two
    };
    const std::vector<HiddenListener> expected = {
        {80, {"*"}, 0, "root", {}},
        {80, {"*"}, 33, "www-data", {}},
        {3000, {"[::1]"}, 1001, "ann", {}},
        {5432, {"127.0.0.1", "[::1]"}, 120, "postgres", {}},
    };
    EXPECT_EQ(PortScanner::hiddenListeners(candidates, {ours}), expected);
    EXPECT_TRUE(PortScanner::hiddenListeners({}, {ours}).empty());
}

TEST(HiddenListeners, AskedForEvenWhenNoProcessIsListed) {
    // Run as a user who may see no other process, the hidden listeners are the whole answer.
    ScanSources sources;
    sources.listening = [] { return std::vector<ServiceProcess>{}; };
    sources.processTable = [] { return ProcessTable{}; };
    sources.workingDirectories = [](const std::vector<ServiceProcess>&) { return WorkingDirectories{}; };
    const HiddenListener postgres{5432, {"127.0.0.1"}, 120, "postgres", {}};
    sources.hiddenListeners = [&](const std::vector<ServiceProcess>& listed) {
        EXPECT_TRUE(listed.empty());
        return std::vector<HiddenListener>{postgres};
    };
    EXPECT_EQ(PortScanner::scanAll({}, sources), (ScanResult{{}, {postgres}}));
    // A source that cannot tell leaves the member empty.
    sources.hiddenListeners = nullptr;
    EXPECT_EQ(PortScanner::scanAll({}, sources), ScanResult{});
}

// Real control groups: the test makes unit folders in the hierarchies the kernel mounts, moves a real
// listener into each and scans. Nothing here needs a service manager running.
class RealUnits : public ::testing::Test {
  protected:
    static std::string randomTag() {
        std::random_device seed;
        return std::to_string(::getpid()) + "-" + std::to_string(seed() % 1000000);
    }

    // Makes every folder of `relative` below `root` that is missing and remembers the ones it made. Another
    // run may make or remove a shared parent at the same moment: one that exists already is simply used.
    bool make(const std::filesystem::path& root, const std::filesystem::path& relative) {
        std::filesystem::path at = root;
        for (const auto& piece : relative) {
            at /= piece;
            if (::mkdir(at.c_str(), 0755) == 0) {
                made_.push_back(at);
            } else if (errno != EEXIST) {
                return false;
            }
        }
        return true;
    }

    static bool moveInto(const std::filesystem::path& group, pid_t pid) {
        std::ofstream procs(group / "cgroup.procs");
        procs << pid << std::flush;
        return static_cast<bool>(procs);
    }

    // The test's listeners have ended by now, so its folders are empty; deepest first. A parent another run
    // still uses stays (the kernel refuses to remove a group with children).
    void TearDown() override {
        for (auto at = made_.rbegin(); at != made_.rend(); ++at) ::rmdir(at->c_str());
    }

    std::vector<std::filesystem::path> made_;
};

TEST_F(RealUnits, ListenersInSystemAndUserUnitsAndADesktopScope) {
    const std::filesystem::path named = "/sys/fs/cgroup/systemd";
    const std::filesystem::path unified = "/sys/fs/cgroup/unified";
    const std::filesystem::path root = std::filesystem::exists(named / "cgroup.procs")     ? named
                                       : std::filesystem::exists(unified / "cgroup.procs") ? unified
                                                                                           : "/sys/fs/cgroup";
    if (::access((root / "cgroup.procs").c_str(), W_OK) != 0) {
        GTEST_SKIP() << "control groups under " << root << " cannot be written here (needs root)";
    }
    const std::string tag = randomTag();
    const std::string service = "tovra-test-" + tag + ".service";
    const std::string userService = "tovra-user-" + tag + ".service";
    const std::string desktopScope = "app-gnome-tovra-" + tag + ".scope";
    struct Case {
        std::filesystem::path relative;
        std::optional<ServiceUnit> unit;
    };
    const std::filesystem::path userApps = "user.slice/user-64999.slice/user@64999.service/app.slice";
    const std::vector<Case> cases = {
        {std::filesystem::path("system.slice") / service, ServiceUnit{service, Manager::system, std::nullopt}},
        {userApps / userService, ServiceUnit{userService, Manager::user, std::nullopt}},
        {userApps / desktopScope, std::nullopt},
    };

    std::vector<std::unique_ptr<test::Listener>> listeners;
    for (const auto& c : cases) {
        ASSERT_TRUE(make(root, c.relative)) << "cannot make " << (root / c.relative);
        listeners.push_back(std::make_unique<test::Listener>(std::vector<std::string>{"127.0.0.1"}));
        ASSERT_TRUE(moveInto(root / c.relative, listeners.back()->child->pid()));
    }
    const auto services = PortScanner::scan({}, platformSources());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const pid_t pid = listeners[i]->child->pid();
        const auto found =
            std::find_if(services.begin(), services.end(), [&](const ServiceProcess& s) { return s.pid == pid; });
        ASSERT_NE(found, services.end()) << "pid " << pid;
        EXPECT_EQ(found->unit, cases[i].unit) << cases[i].relative;
    }
}
