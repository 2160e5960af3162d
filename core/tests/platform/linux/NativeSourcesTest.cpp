// The native sources against the outside tools on the same machine state: real processes in the shapes that
// tell the two apart (address families, shared and duplicated sockets, odd names, users and folders), compared
// record by record. Only the test's own processes are compared; the rest of the machine may change meanwhile.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "LowDescriptorLimit.h"
#include "TestSupport.h"
#include "platform/linux/ProcFiles.h"
#include "tovra/PortScanner.h"
#include "tovra/ProcessServices.h"
#include "tovra/ScanSources.h"

using namespace tovra;

namespace {

// Each process prints "READY <pid> [<more pids>]" once it is in its shape, then sleeps. The script travels in
// the environment, so command lines stay short and a process of another user needs no file of ours.
const char* caseScript = R"PY(
import ctypes, os, socket, sys, time
bootstrap = "import os; exec(os.environ['TOVRA_CASE'])"
mode = sys.argv[1]
libc = ctypes.CDLL(None, use_errno=True)
IPV6_FREEBIND = 78

def listen(host, port=0, v6only=None, freebind=False, scope=0):
    family = socket.AF_INET6 if ':' in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    if v6only is not None:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, v6only)
    if freebind:
        s.setsockopt(socket.IPPROTO_IPV6, IPV6_FREEBIND, 1)
    s.bind((host, port, 0, scope) if family == socket.AF_INET6 else (host, port))
    s.listen(8)
    return s

keep, pids = [], [os.getpid()]
if mode == 'plain':
    keep.append(listen(sys.argv[2]))
elif mode == 'wildcards':
    first = listen('0.0.0.0')
    keep += [first, listen('::', first.getsockname()[1], v6only=1)]
elif mode == 'fork':
    keep.append(listen('127.0.0.1'))
    child = os.fork()
    if child == 0:
        while True:
            time.sleep(3600)
    zombie = os.fork()
    if zombie == 0:
        os._exit(0)
    while open('/proc/%d/stat' % zombie).read().rsplit(')', 1)[1].split()[0] != 'Z':
        time.sleep(0.01)
    pids += [child, zombie]
elif mode == 'dup':
    s = listen('::1')
    keep += [s, os.dup(s.fileno()), os.dup(s.fileno())]
    os.dup2(s.fileno(), 200)
elif mode == 'name':
    libc.prctl(15, sys.argv[2].encode('utf-8', 'surrogateescape'), 0, 0, 0)  # PR_SET_NAME
    keep.append(listen('127.0.0.1'))
elif mode == 'scoped':
    keep.append(listen('fe80::1', freebind=True, scope=1))
elif mode == 'euid':
    keep.append(listen('127.0.0.1'))
    os.setresuid(0, int(sys.argv[2]), 0)
elif mode == 'user':
    # Become the user for good, then start again so the kernel lets that user read this process.
    uid = int(sys.argv[2])
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)
    os.execv(sys.executable, [sys.executable, '-I', '-c', bootstrap, 'plain', '127.0.0.1'])
print('READY ' + ' '.join(map(str, pids)), flush=True)
while True:
    time.sleep(3600)
)PY";

const char* bootstrap = "import os; exec(os.environ['TOVRA_CASE'])";

std::vector<std::string> scriptEnvironment() {
    return {std::string("TOVRA_CASE=") + caseScript};
}

std::string describe(const ListeningSocket& socket) {
    std::string text = std::to_string(socket.port) + ":{";
    for (const auto& address : socket.addresses) text += (text.back() == '{' ? "" : ", ") + address;
    return text + "}";
}

std::string describe(const ServiceProcess& service) {
    std::ostringstream out;
    out << "pid " << service.pid << " name '" << service.processName << "' user '" << service.user << "' sockets [";
    for (const auto& socket : service.sockets) out << describe(socket) << " ";
    out << "] command '" << service.commandLine << "' cwd '" << service.workingDirectory.value_or("<none>")
        << "' project '" << service.projectRoot.value_or("<none>") << "' uptime "
        << (service.uptimeSeconds ? std::to_string(*service.uptimeSeconds) : "<none>") << " identity ";
    if (service.identity) {
        out << service.identity->pid << "@" << service.identity->startSeconds << "."
            << service.identity->startMicroseconds << " '" << service.identity->executableName << "'";
    } else {
        out << "<none>";
    }
    out << " ancestors [";
    for (auto pid : service.ancestorPIDs) out << pid << " ";
    out << "] supervisor " << (service.supervisor ? std::to_string(service.supervisor->leader.pid) : "<none>");
    return out.str();
}

std::string describe(const ProcessEntry& entry) {
    std::ostringstream out;
    out << "pid " << entry.pid << " parent " << entry.parentPID << " group " << entry.groupID << " uid " << entry.userID
        << " uptime " << (entry.uptimeSeconds ? std::to_string(*entry.uptimeSeconds) : "<none>") << " command '"
        << entry.commandLine << "'";
    return out.str();
}

std::map<std::int32_t, ServiceProcess> byPid(const std::vector<ServiceProcess>& services,
                                             const std::set<std::int32_t>& pids) {
    std::map<std::int32_t, ServiceProcess> found;
    for (const auto& service : services) {
        if (pids.count(service.pid) != 0) found.emplace(service.pid, service);
    }
    return found;
}

// The pids of READY's line.
std::vector<std::int32_t> readyPids(test::Child& child) {
    const auto line = child.waitForLine("READY ");
    std::vector<std::int32_t> pids;
    std::istringstream fields(line.substr(std::min<std::size_t>(line.size(), 6)));
    for (std::int32_t pid; fields >> pid;) pids.push_back(pid);
    return pids;
}

bool lsofInstalled() {
    return ::access(ToolSources::lsofPath().c_str(), X_OK) == 0;
}

// A user id without an account on this machine.
std::uint32_t uidWithoutAccount() {
    for (std::uint32_t uid = 54321;; ++uid) {
        if (::getpwuid(uid) == nullptr) return uid;
    }
}

class NativeDifferential : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lsofInstalled()) GTEST_SKIP() << "lsof is not installed";
        std::filesystem::create_directories(folders.path() / "dir with space");
        std::filesystem::create_directories(folders.path() / "gone");
        std::filesystem::create_directories(folders.path() / "tab\tand\\back\xff");
        const std::string python = test::python3();
        // A copy of python3 under a name with spaces and parentheses: the kernel names the process after it.
        const auto oddName = folders.path() / "my (dev) app";
        std::filesystem::create_symlink(python, oddName);

        struct Case {
            std::string label;
            std::vector<std::string> argv;
            std::string cwd;
        };
        auto plain = [&](const std::string& mode) {
            return std::vector<std::string>{python, "-I", "-c", bootstrap, mode};
        };
        auto with = [](std::vector<std::string> argv, std::initializer_list<std::string> more) {
            argv.insert(argv.end(), more);
            return argv;
        };
        std::vector<Case> cases = {
            {"IPv4-mapped listener in a folder with a space", with(plain("plain"), {"::ffff:127.0.0.1"}),
             (folders.path() / "dir with space").string()},
            {"both wildcards on one port, odd arguments",
             with(plain("wildcards"), {"a\tb", "new\nline", "", "caf\xc3\xa9", "\xff\xfe", "  spaced  "}), ""},
            {"a socket shared after fork, and a zombie", plain("fork"), ""},
            {"duplicated descriptors, in a folder that is removed", plain("dup"), (folders.path() / "gone").string()},
            {"a 15-byte name, in a folder lsof escapes", with(plain("name"), {"abcdefghijklmno"}),
             (folders.path() / "tab\tand\\back\xff").string()},
            {"a name lsof escapes", with(plain("name"), {"tab\tand\\back"}), ""},
            {"a name with spaces and parentheses", {oddName.string(), "-I", "-c", bootstrap, "plain", "::1"}, ""},
            {"a scoped link-local address", plain("scoped"), ""},
        };
        if (::geteuid() == 0) {
            cases.push_back({"an effective user other than the real one", with(plain("euid"), {"65534"}), ""});
            cases.push_back(
                {"a user without an account", with(plain("user"), {std::to_string(uidWithoutAccount())}), "/"});
        }
        for (auto& c : cases) {
            children.push_back(std::make_unique<test::Child>(c.argv, c.cwd, true, scriptEnvironment()));
            auto started = readyPids(*children.back());
            ASSERT_FALSE(started.empty()) << c.label << ": did not start";
            labels[started.front()] = c.label;
            pids.insert(started.begin(), started.end());
            listeners.insert(started.front());
        }
        std::filesystem::remove(folders.path() / "gone");
    }

    std::string labelOf(std::int32_t pid) const {
        auto found = labels.find(pid);
        return found == labels.end() ? "pid " + std::to_string(pid) : found->second;
    }

    test::TempDir folders{"tovra-native"};
    std::vector<std::unique_ptr<test::Child>> children;
    std::set<std::int32_t> pids;       // every process the cases started
    std::set<std::int32_t> listeners;  // the first process of each case
    std::map<std::int32_t, std::string> labels;
};

TEST_F(NativeDifferential, ListingIsLsofsRecordByRecord) {
    const auto native = byPid(NativeSources::make().listening(), pids);
    const auto tools = byPid(test::roomyToolSources().listening(), pids);
    for (const auto pid : pids) {
        SCOPED_TRACE(labelOf(pid));
        const auto n = native.find(pid);
        const auto t = tools.find(pid);
        ASSERT_EQ(n == native.end(), t == tools.end())
            << "native: " << (n == native.end() ? "<absent>" : describe(n->second))
            << "\ntools:  " << (t == tools.end() ? "<absent>" : describe(t->second));
        if (n == native.end()) continue;
        EXPECT_EQ(n->second, t->second) << "native: " << describe(n->second) << "\ntools:  " << describe(t->second);
    }
    // Every case listens; the fork's child shares the socket; the zombie holds nothing.
    EXPECT_EQ(native.size(), listeners.size() + 1);
}

TEST_F(NativeDifferential, ListingHasTheShapesLsofGives) {
    const auto native = byPid(NativeSources::make().listening(), pids);
    std::map<std::string, const ServiceProcess*> byLabel;
    for (const auto& [pid, service] : native) byLabel[labelOf(pid)] = &service;
    auto addresses = [&](const std::string& label) {
        const auto* service = byLabel[label];
        return service && service->sockets.size() == 1 ? service->sockets.front().addresses : std::set<std::string>{};
    };
    EXPECT_EQ(addresses("IPv4-mapped listener in a folder with a space"), std::set<std::string>{"127.0.0.1"});
    EXPECT_EQ(addresses("both wildcards on one port, odd arguments"), std::set<std::string>{"*"});
    EXPECT_EQ(addresses("duplicated descriptors, in a folder that is removed"), std::set<std::string>{"[::1]"});
    EXPECT_EQ(addresses("a scoped link-local address"), std::set<std::string>{"[fe80::1]"});
    ASSERT_TRUE(byLabel["a 15-byte name, in a folder lsof escapes"]);
    EXPECT_EQ(byLabel["a 15-byte name, in a folder lsof escapes"]->processName, "abcdefghijklmno");
    ASSERT_TRUE(byLabel["a name lsof escapes"]);
    EXPECT_EQ(byLabel["a name lsof escapes"]->processName, "tab\\tand\\\\back");
    ASSERT_TRUE(byLabel["a name with spaces and parentheses"]);
    EXPECT_EQ(byLabel["a name with spaces and parentheses"]->processName, "my (dev) app");
    if (::geteuid() == 0) {
        ASSERT_TRUE(byLabel["an effective user other than the real one"]);
        EXPECT_EQ(byLabel["an effective user other than the real one"]->user, ::getpwuid(65534)->pw_name);
        ASSERT_TRUE(byLabel["a user without an account"]);
        EXPECT_EQ(byLabel["a user without an account"]->user, "");
    }
    // The forked child holds its parent's socket and is listed with it.
    std::size_t sharing = 0;
    for (const auto& [pid, service] : native) {
        if (labels.count(pid) == 0 && service.sockets.size() == 1 &&
            service.sockets.front().addresses == std::set<std::string>{"127.0.0.1"}) {
            ++sharing;
        }
    }
    EXPECT_EQ(sharing, 1u);
}

TEST_F(NativeDifferential, ProcessTableIsPsRowByRow) {
    auto tools = test::roomyToolSources();
    const auto before = tools.processTable();
    const auto native = NativeSources::make().processTable();
    const auto after = tools.processTable();

    auto compared = pids;
    compared.insert(static_cast<std::int32_t>(::getpid()));
    if (auto kthreadd = before.find(2); kthreadd != before.end() && kthreadd->second.commandLine == "[kthreadd]") {
        compared.insert(2);  // a kernel thread, shown by its name in brackets
    }
    for (const auto pid : compared) {
        SCOPED_TRACE(labelOf(pid));
        const auto t = before.find(pid);
        const auto t2 = after.find(pid);
        const auto n = native.find(pid);
        ASSERT_NE(t, before.end());
        ASSERT_NE(t2, after.end());
        ASSERT_NE(n, native.end()) << "ps: " << describe(t->second);
        ASSERT_TRUE(n->second.uptimeSeconds && t->second.uptimeSeconds && t2->second.uptimeSeconds);
        // ps ran just before and just after: the native uptime lies between them.
        EXPECT_GE(*n->second.uptimeSeconds, *t->second.uptimeSeconds) << describe(n->second);
        EXPECT_LE(*n->second.uptimeSeconds, *t2->second.uptimeSeconds) << describe(n->second);
        auto nativeRow = n->second;
        nativeRow.uptimeSeconds = t->second.uptimeSeconds;
        EXPECT_EQ(nativeRow, t->second) << "native: " << describe(n->second) << "\nps:     " << describe(t->second);
    }
}

TEST_F(NativeDifferential, WorkingDirectoriesAreLsofs) {
    auto services = test::roomyToolSources().listening();
    std::erase_if(services, [&](const ServiceProcess& s) { return pids.count(s.pid) == 0; });
    ASSERT_FALSE(services.empty());
    const auto tools = test::roomyToolSources().workingDirectories(services);
    const auto native = NativeSources::make().workingDirectories(services);
    // The identities the scan reads before this step make the native source check each pid still names them.
    PortScanner::applyIdentities(services, ProcessServices::now());
    const auto checked = NativeSources::make().workingDirectories(services);
    for (const auto& service : services) {
        SCOPED_TRACE(labelOf(service.pid));
        const auto t = tools.find(service.pid);
        const auto n = native.find(service.pid);
        ASSERT_NE(t, tools.end());
        ASSERT_NE(n, native.end()) << "lsof: " << t->second.text;
        EXPECT_EQ(n->second, t->second);
        ASSERT_TRUE(checked.count(service.pid));
        EXPECT_EQ(checked.at(service.pid), t->second);
    }
    const auto spaced = std::find_if(services.begin(), services.end(), [&](const ServiceProcess& s) {
        return labelOf(s.pid) == "IPv4-mapped listener in a folder with a space";
    });
    ASSERT_NE(spaced, services.end());
    EXPECT_EQ(native.at(spaced->pid).text, (folders.path() / "dir with space").string());
    const auto escaped = std::find_if(services.begin(), services.end(), [&](const ServiceProcess& s) {
        return labelOf(s.pid) == "a 15-byte name, in a folder lsof escapes";
    });
    ASSERT_NE(escaped, services.end());
    EXPECT_EQ(native.at(escaped->pid).text, folders.str() + "/tab\\tand\\\\back\\xff");
    EXPECT_EQ(native.at(escaped->pid).path, folders.str() + "/tab\tand\\back\xff");
    const auto removed = std::find_if(services.begin(), services.end(), [&](const ServiceProcess& s) {
        return labelOf(s.pid) == "duplicated descriptors, in a folder that is removed";
    });
    ASSERT_NE(removed, services.end());
    EXPECT_EQ(native.at(removed->pid),
              (WorkingDirectory{folders.str() + "/gone (deleted)", folders.str() + "/gone", true}));
}

TEST_F(NativeDifferential, WholeScanIsTheToolScan) {
    const auto tools = byPid(PortScanner::scan({}, test::roomyToolSources()), pids);
    const auto native = byPid(PortScanner::scan({}, NativeSources::make()), pids);
    const auto toolsAfter = byPid(PortScanner::scan({}, test::roomyToolSources()), pids);
    ASSERT_EQ(native.size(), tools.size());
    for (const auto& [pid, service] : native) {
        SCOPED_TRACE(labelOf(pid));
        ASSERT_TRUE(tools.count(pid) && toolsAfter.count(pid)) << "native: " << describe(service);
        const auto& t = tools.at(pid);
        ASSERT_TRUE(service.uptimeSeconds && t.uptimeSeconds && toolsAfter.at(pid).uptimeSeconds);
        EXPECT_GE(*service.uptimeSeconds, *t.uptimeSeconds);
        EXPECT_LE(*service.uptimeSeconds, *toolsAfter.at(pid).uptimeSeconds);
        auto same = service;
        same.uptimeSeconds = t.uptimeSeconds;
        EXPECT_EQ(same, t) << "native: " << describe(service) << "\ntools:  " << describe(t);
    }
}

// A record whose pid now names another process (its identity no longer matches) gets no working directory.
TEST(NativeSources, WorkingDirectoryOnlyForTheProcessTheRecordNames) {
    test::TempDir folder("tovra-native-cwd");
    test::Listener listener({"127.0.0.1"}, folder.str());
    ServiceProcess service;
    service.pid = listener.child->pid();
    service.identity = ProcessServices::identity(service.pid, ProcessServices::now());
    ASSERT_TRUE(service.identity);
    EXPECT_EQ(NativeSources::make().workingDirectories({service}).at(service.pid).text, folder.str());

    for (auto change : {+1, -1}) {
        auto moved = service;
        moved.identity->startMicroseconds += change;
        EXPECT_EQ(NativeSources::make().workingDirectories({moved}).count(service.pid), 0u);
    }
    auto renamed = service;
    renamed.identity->executableName = "node";
    EXPECT_EQ(NativeSources::make().workingDirectories({renamed}).count(service.pid), 0u);
}

// What lets the sources read a process without mixing it up with a newcomer: a descriptor of its /proc
// directory stops reading anything once the process has ended, whoever gets its pid next.
TEST(NativeSources, ProcessDirectoryOfAnEndedProcessReadsNothing) {
    test::Child child({"/bin/sleep", "30"});
    const auto name = std::to_string(child.pid());
    auto directory = ProcFiles::openDirectory(AT_FDCWD, ("/proc/" + name).c_str());
    ASSERT_TRUE(directory);
    ASSERT_TRUE(ProcFiles::readFile(directory.get(), "stat", 4096));
    child.stop();
    EXPECT_FALSE(ProcFiles::readFile(directory.get(), "stat", 4096));
    EXPECT_FALSE(ProcFiles::readFile(directory.get(), "cmdline", 4096));
    EXPECT_FALSE(ProcFiles::readLink(directory.get(), "cwd"));
    EXPECT_FALSE(ProcFiles::openDirectory(directory.get(), "fd"));
}

// Processes that start, listen, rename themselves and end all the time while the sources read: the steady
// listener is always there as it is, and a short-lived one is never shown with another process's name or
// another's socket.
TEST(NativeSources, ChurningProcessesGiveFewerRecordsNeverWrongOnes) {
    const char* churn = R"PY(
import ctypes, os, random, socket, sys, time
libc = ctypes.CDLL(None)
print('READY', flush=True)
while True:
    pid = os.fork()
    if pid == 0:
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        s.listen(1)
        libc.prctl(15, b'churn-%d' % s.getsockname()[1], 0, 0, 0)
        time.sleep(random.random() / 200)
        if random.random() < 0.3:
            os.execv('/bin/true', ['/bin/true'])
        os._exit(0)
    os.waitpid(pid, 0)
)PY";
    test::Listener steady({"127.0.0.1"});
    const auto sources = NativeSources::make();
    const auto expected = [&] {
        for (const auto& service : sources.listening()) {
            if (service.pid == steady.child->pid()) return service;
        }
        return ServiceProcess{};
    }();
    ASSERT_EQ(expected.sockets.size(), 1u);
    std::vector<std::unique_ptr<test::Child>> churners;
    for (int i = 0; i < 3; ++i) {
        churners.push_back(std::make_unique<test::Child>(std::vector<std::string>{test::python3(), "-I", "-c", churn}));
        ASSERT_EQ(churners.back()->waitForLine("READY"), "READY");
    }
    std::size_t churnSeen = 0;
    for (int round = 0; round < 25; ++round) {
        const auto services = sources.listening();
        bool steadySeen = false;
        for (const auto& service : services) {
            if (service.pid == steady.child->pid()) {
                steadySeen = true;
                EXPECT_EQ(service, expected) << describe(service);
            }
            if (service.processName.rfind("churn-", 0) != 0) continue;
            ++churnSeen;
            // The name carries the port the process listens on: a record joining one process's name to
            // another's socket would show the mismatch.
            ASSERT_EQ(service.sockets.size(), 1u) << describe(service);
            EXPECT_EQ(service.processName, "churn-" + std::to_string(service.sockets.front().port))
                << describe(service);
        }
        EXPECT_TRUE(steadySeen);
        const auto table = sources.processTable();
        EXPECT_TRUE(table.count(steady.child->pid()));
        const auto directories = sources.workingDirectories(services);
        EXPECT_TRUE(directories.count(steady.child->pid()));
    }
    RecordProperty("churnSeen", static_cast<int>(churnSeen));
}

// A read the kernel holds up costs only its own item: the walk stops waiting for it after the short wait,
// keeps what the item kept before the hold, names the process as held, finishes every other item on other
// threads (even when every thread it started is held) and does not read a held process again.
TEST(NativeSources, WalkLeavesAHeldReadBehindAndKeepsWhatItRead) {
    using Walked = std::pair<std::size_t, bool>;  // item, read to its end
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    constexpr std::int32_t heldPID = 1'999'999'001;
    const auto started = std::chrono::steady_clock::now();
    // Two workers and two held items: the walk must start threads in their place to finish.
    auto gathered = ProcFiles::gather<Walked>(
        100, 2, std::chrono::milliseconds(200),
        [released](std::size_t index, ProcFiles::Reading<Walked>& reading) -> std::optional<Walked> {
            reading.claim(heldPID + static_cast<std::int32_t>(index));
            if (!reading.begin(ProcFiles::Read::commandLine)) return std::nullopt;
            reading.keep({index, false});
            if (index < 2) released.wait();
            return Walked{index, true};
        });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(gathered.complete);
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(5));
    std::sort(gathered.results.begin(), gathered.results.end());
    std::vector<Walked> expected{{0, false}, {1, false}};
    for (std::size_t i = 2; i < 100; ++i) expected.emplace_back(i, true);
    EXPECT_EQ(gathered.results, expected);
    EXPECT_EQ(gathered.held, (std::vector<std::int32_t>{heldPID, heldPID + 1}));
    EXPECT_TRUE(ProcFiles::Readers::isHeld(heldPID));

    // A later walk does not read the held processes again and does not wait for them.
    std::atomic<int> reads{0};
    auto again = ProcFiles::gather<Walked>(
        3, 2, std::chrono::milliseconds(200),
        [&reads](std::size_t index, ProcFiles::Reading<Walked>& reading) -> std::optional<Walked> {
            reading.claim(heldPID + static_cast<std::int32_t>(index));
            // Another read of a held process is still made; the held one is not.
            if (!reading.begin(ProcFiles::Read::stat)) return std::nullopt;
            if (!reading.begin(ProcFiles::Read::commandLine)) return Walked{index, false};
            ++reads;
            return Walked{index, true};
        });
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(reads.load(), 1);
    std::sort(again.results.begin(), again.results.end());
    EXPECT_EQ(again.results, (std::vector<Walked>{{0, false}, {1, false}, {2, true}}));
    EXPECT_EQ(again.held, (std::vector<std::int32_t>{heldPID, heldPID + 1}));

    // When the reads return, their threads end and the processes may be read again.
    release->set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcFiles::Readers::held() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(ProcFiles::Readers::isHeld(heldPID));
    EXPECT_FALSE(ProcFiles::Readers::isHeld(heldPID + 1));
}

// However many walks leave reads behind, the program's reader threads stay within their fixed number, and a
// walk that finds no thread to start returns at once with what it has rather than blocking its caller.
TEST(NativeSources, HeldReadsNeverTakeMoreThanTheProgramsThreads) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    const auto limit = ProcFiles::workerCount() + ProcFiles::heldLimit;
    for (int round = 0; round < 6; ++round) {
        auto gathered = ProcFiles::gather<int>(
            50, 4, std::chrono::milliseconds(50),
            [released, round](std::size_t index, ProcFiles::Reading<int>& reading) -> std::optional<int> {
                reading.claim(1'999'990'000 + round * 100 + static_cast<std::int32_t>(index));
                if (!reading.begin(ProcFiles::Read::commandLine)) return std::nullopt;
                released.wait();  // every read of every round is held
                return 1;
            });
        EXPECT_TRUE(gathered.results.empty());
        EXPECT_LE(ProcFiles::Readers::threads(), limit);
    }
    EXPECT_EQ(ProcFiles::Readers::threads(), limit);
    release->set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcFiles::Readers::threads() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ProcFiles::Readers::threads(), 0u);
    EXPECT_EQ(ProcFiles::Readers::held(), 0u);
}

TEST(NativeSources, WalkGathersEveryResultOnAnyNumberOfThreads) {
    for (std::size_t workers : {1, 2, 8, 200}) {
        for (std::size_t count : {0, 1, 7, 1000}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " items");
            auto gathered = ProcFiles::gather<std::size_t>(
                count, workers, std::chrono::seconds(60),
                [](std::size_t index, ProcFiles::Reading<std::size_t>&) -> std::optional<std::size_t> {
                    if (index % 3 == 0) return std::nullopt;
                    return index;
                });
            EXPECT_TRUE(gathered.complete);
            EXPECT_TRUE(gathered.held.empty());
            std::sort(gathered.results.begin(), gathered.results.end());
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < count; ++i) {
                if (i % 3 != 0) expected.push_back(i);
            }
            EXPECT_EQ(gathered.results, expected);
        }
    }
}

// Seen by another user, the machine's processes that user may not read are simply not there, in both sources
// alike, and those it may read are.
TEST(NativeSources, ProcessesOfOtherUsersAreLeftOutAsLsofLeavesThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    if (!lsofInstalled()) GTEST_SKIP() << "lsof is not installed";
    const std::uint32_t nobody = 65534;
    test::Listener rootOwned({"127.0.0.1"});
    test::Child userOwned({test::python3(), "-I", "-c", bootstrap, "user", std::to_string(nobody)}, "/", true,
                          scriptEnvironment());
    const auto started = readyPids(userOwned);
    ASSERT_EQ(started.size(), 1u);
    const std::set<std::int32_t> watched = {rootOwned.child->pid(), started.front()};

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t viewer = ::fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        ::close(report[0]);
        std::string verdict;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            verdict = "could not become nobody";
        } else {
            const auto native = byPid(NativeSources::make().listening(), watched);
            const auto tools = byPid(test::roomyToolSources().listening(), watched);
            if (native != tools) verdict += "native and lsof differ; ";
            if (native.count(*watched.begin()) != 0) verdict += "root's listener is listed; ";
            if (native.count(started.front()) == 0) verdict += "nobody's own listener is missing; ";
            for (const auto& [pid, service] : native) {
                if (service.user != ::getpwuid(nobody)->pw_name) verdict += "wrong owner: " + describe(service);
            }
            if (verdict.empty()) verdict = "ok";
        }
        const auto written = ::write(report[1], verdict.data(), verdict.size());
        ::_exit(written == static_cast<ssize_t>(verdict.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string verdict;
    char chunk[512];
    for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) > 0;) verdict.append(chunk, got);
    ::close(report[0]);
    int status = 0;
    ::waitpid(viewer, &status, 0);
    EXPECT_EQ(verdict, "ok");
}

}  // namespace

// Out of descriptors, a scan can still open a little: the listing, or some processes but not the rest. Such a
// scan fails whole; it never passes for a machine where fewer processes listen. The limit is set inside this
// test's own process, a few descriptors above what it holds, so each case runs out at another step.
TEST(NativeSources, RunningOutOfDescriptorsFailsTheScan) {
    test::Listener listener({"127.0.0.1"});
    const auto whole = PortScanner::scanAll({}, NativeSources::make());
    ASSERT_FALSE(whole.failure);
    ASSERT_TRUE(std::any_of(whole.processes.begin(), whole.processes.end(),
                            [&](const ServiceProcess& service) { return service.pid == listener.child->pid(); }));

    // 0: not even the listing; 1: the listing and /proc, no process; 2: enough for one reader, not for two, so
    // some processes are read and others not (a machine of one core reads with one reader: nothing is short).
    for (const rlim_t spare : {0, 1, 2}) {
        if (spare == 2 && ProcFiles::workerCount() < 2) continue;
        test::LowDescriptorLimit low(spare);
        ASSERT_TRUE(low.lowered());
        const auto starved = PortScanner::scanAll({}, NativeSources::make());
        ASSERT_TRUE(low.restore());
        ASSERT_TRUE(starved.failure) << spare << " spare descriptors";
        EXPECT_EQ(starved.failure->error, EMFILE) << spare;
        EXPECT_TRUE(starved.processes.empty()) << spare;
    }
}
