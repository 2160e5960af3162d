#include <gtest/gtest.h>

#include <thread>

#include "tovra/PortCatalog.h"
#include "tovra/UnicodeText.h"

using namespace tovra;
using PortCatalog::Match;

namespace {

ServiceProcess process(std::string name, std::string command, std::vector<std::int64_t> ports) {
    ServiceProcess s{.pid = 10, .processName = std::move(name), .commandLine = std::move(command)};
    for (auto port : ports) s.sockets.push_back({port, {"127.0.0.1"}, {}});
    return s;
}

constexpr auto safe = TerminationSafety::safe;
constexpr auto caution = TerminationSafety::caution;
constexpr auto risky = TerminationSafety::risky;
constexpr auto unknown = TerminationSafety::unknown;

}  // namespace

TEST(PortCatalog, TablesHaveTheirRows) {
    EXPECT_EQ(PortCatalog::knownPorts().size(), 35u);
    EXPECT_EQ(PortCatalog::commandHints().size(), 35u);
    EXPECT_EQ(PortCatalog::processMatches().size(), 20u);
    EXPECT_EQ(PortCatalog::systemProcesses().size(), 25u);
    EXPECT_EQ(PortCatalog::protectedProcesses().size(), 14u);
    EXPECT_EQ(PortCatalog::runners().size(), 19u);
    EXPECT_EQ(PortCatalog::scriptInterpreters().size(), 3u);
    EXPECT_EQ(PortCatalog::nonHTTPPorts().size(), 6u);
    EXPECT_EQ(PortCatalog::knownPorts().at(3000).label, "Node \u00B7 Next.js \u00B7 Rails");
    for (const auto& [needle, hit] : PortCatalog::commandHints()) EXPECT_EQ(needle, UnicodeText::lowercased(needle));
}

TEST(PortCatalog, MatchSafetyAndDevelopment) {
    struct Case {
        const char* name;
        ServiceProcess service;
        std::optional<Match> match;
        TerminationSafety safety;
        bool development;
    };
    const std::vector<Case> cases = {
        {"hint beats the name", process("node", "node ./node_modules/.bin/vite", {5173}), Match{"Vite", safe}, safe,
         true},
        {"next dev before turbopack", process("node", "next dev --turbopack", {3000}), Match{"Next.js (dev)", safe},
         safe, true},
        {"php -S", process("php", "php -S localhost:8000", {8000}), Match{"PHP built-in server", safe}, safe, true},
        {"name before port", process("node", "node server.js", {3000}), Match{"Node.js", unknown}, unknown, true},
        {"name lower-cased", process("Python", "", {}), Match{"Python", unknown}, unknown, true},
        {"system process skips ports", process("ControlCenter", "", {5000}), std::nullopt, risky, false},
        {"cut system name too", process("ControlCe", "", {5000}), std::nullopt, risky, false},
        {"system comparison is exact", process("controlcenter", "", {5000}), Match{"Flask \u00B7 .NET", safe}, safe,
         true},
        {"ports above 32767 never match", process("x", "", {54321}), std::nullopt, unknown, false},
        {"lower port first", process("x", "", {3000, 8080}), Match{"Node \u00B7 Next.js \u00B7 Rails", safe}, safe,
         true},
        {"protected editor with a hint", process("Code", "code --vite", {}), Match{"Vite", safe}, risky, false},
        {"postgres", process("postgres", "postgres -D /data", {5432}), Match{"PostgreSQL", caution}, caution, true},
        {"nothing known", process("mystery", "mystery --serve", {40000}), std::nullopt, unknown, false},
        {"name holds a needle", process("uvicorn", "", {}), Match{"Uvicorn (FastAPI)", safe}, safe, true},
        {"system process still gets a hint", process("sshd", "sshd: jupyter", {22}), Match{"Jupyter", caution}, risky,
         false},
        {"Unicode lower case", process("NODE", "\u0130NSTALL VITE", {}), Match{"Vite", safe}, safe, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortCatalog::match(c.service), c.match);
        EXPECT_EQ(PortCatalog::safety(c.service), c.safety);
        EXPECT_EQ(PortCatalog::isDevelopment(c.service), c.development);
        EXPECT_EQ(PortCatalog::label(c.service), c.match ? c.match->label : c.service.processName);
    }
}

TEST(PortCatalog, ProgramNamesAndRunners) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/usr/local/lib/node_modules/npm/bin/npm-cli.js", "npm"},
        {"./node_modules/.bin/vite", "vite"},
        {"create-react-app-cli", "create-react-app"},
        {"Yarn.js", "yarn"},
        {".bin", ".bin"},
        {"/usr/bin/", "bin"},
        {"", ""},
    };
    for (const auto& [token, expected] : names) EXPECT_EQ(PortCatalog::programName(token), expected) << token;

    const std::vector<std::pair<std::string, bool>> lines = {
        {"node /usr/local/lib/node_modules/npm/bin/npm-cli.js run dev", true},
        {"/home/me/.local/share/pnpm/pnpm dev", true},
        {"npm run dev", true},
        {"  npm   run", true},
        {"python manage.py runserver", false},
        {"", false},
        {"    ", false},
        {"deno", false},
        {"deno task", false},
        {"bun x", true},
        {"node\tnpm", false},
        {"cargo-watch -x run", true},
    };
    for (const auto& [line, expected] : lines) EXPECT_EQ(PortCatalog::isRunner(line), expected) << line;
}

TEST(PortCatalog, ReportWords) {
    EXPECT_EQ(reportWord(safe), "safe");
    EXPECT_EQ(reportWord(caution), "caution");
    EXPECT_EQ(reportWord(risky), "risky");
    EXPECT_EQ(reportWord(unknown), "unknown");
}

TEST(PortCatalog, ConcurrentFirstUseSeesOneTable) {
    std::vector<std::thread> threads;
    std::vector<const void*> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { seen[i] = &PortCatalog::commandHints(); });
    }
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}
