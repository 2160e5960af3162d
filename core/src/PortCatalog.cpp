#include "tovra/PortCatalog.h"

#include "tovra/Forwarders.h"
#include "tovra/UnicodeText.h"

namespace tovra {

std::string_view reportWord(TerminationSafety safety) {
    switch (safety) {
        case TerminationSafety::safe:
            return "safe";
        case TerminationSafety::caution:
            return "caution";
        case TerminationSafety::risky:
            return "risky";
        case TerminationSafety::unknown:
            break;
    }
    return "unknown";
}

namespace PortCatalog {
namespace {

constexpr auto safe = TerminationSafety::safe;
constexpr auto caution = TerminationSafety::caution;
constexpr auto unknown = TerminationSafety::unknown;

using UnicodeText::lowercased;

}  // namespace

const std::unordered_map<std::int64_t, Match>& knownPorts() {
    static const std::unordered_map<std::int64_t, Match> table = {
        {1234, {"Parcel", safe}},
        {1313, {"Hugo", safe}},
        {3000, {"Node \u00B7 Next.js \u00B7 Rails", safe}},
        {3001, {"Node (second port)", safe}},
        {3002, {"Node (third port)", safe}},
        {3306, {"MySQL / MariaDB", caution}},
        {3333, {"Nx \u00B7 Adonis", safe}},
        {4000, {"Phoenix \u00B7 Jekyll", safe}},
        {4200, {"Angular CLI", safe}},
        {4321, {"Astro", safe}},
        {4983, {"Drizzle Studio", safe}},
        {5000, {"Flask \u00B7 .NET", safe}},
        {5001, {".NET (HTTPS)", safe}},
        {5173, {"Vite", safe}},
        {5174, {"Vite (second port)", safe}},
        {5432, {"PostgreSQL", caution}},
        {5555, {"Prisma Studio", safe}},
        {6006, {"Storybook", safe}},
        {6379, {"Redis", caution}},
        {7860, {"Gradio", safe}},
        {8000, {"Django \u00B7 python -m http.server", safe}},
        {8001, {"Generic server", safe}},
        {8080, {"Generic server \u00B7 Tomcat", safe}},
        {8081, {"Generic server", safe}},
        {8501, {"Streamlit", safe}},
        {8787, {"Wrangler (Cloudflare)", safe}},
        {8888, {"Jupyter", caution}},
        {9000, {"PHP-FPM \u00B7 MinIO", caution}},
        {9229, {"Node inspector (debug)", safe}},
        {11434, {"Ollama", safe}},
        {19000, {"Expo", safe}},
        {19006, {"Expo Web", safe}},
        {24678, {"Vite HMR", safe}},
        {27017, {"MongoDB", caution}},
        {54321, {"Supabase", caution}},
    };
    return table;
}

const std::vector<std::pair<std::string, Match>>& commandHints() {
    static const std::vector<std::pair<std::string, Match>> table = {
        {"next-server", {"Next.js", safe}},
        {"next dev", {"Next.js (dev)", safe}},
        {"turbopack", {"Next.js (Turbopack)", safe}},
        {"nuxt", {"Nuxt", safe}},
        {"astro", {"Astro", safe}},
        {"remix", {"Remix", safe}},
        {"sveltekit", {"SvelteKit", safe}},
        {"react-scripts", {"Create React App", safe}},
        {"ng serve", {"Angular CLI", safe}},
        {"storybook", {"Storybook", safe}},
        {"webpack", {"webpack dev server", safe}},
        {"esbuild", {"esbuild", safe}},
        {"vite", {"Vite", safe}},
        {"wrangler", {"Wrangler (Cloudflare)", safe}},
        {"workerd", {"Cloudflare workerd", safe}},
        {"supabase", {"Supabase", caution}},
        {"manage.py runserver", {"Django", safe}},
        {"uvicorn", {"Uvicorn (FastAPI)", safe}},
        {"gunicorn", {"Gunicorn", safe}},
        {"http.server", {"python -m http.server", safe}},
        {"streamlit", {"Streamlit", safe}},
        {"gradio", {"Gradio", safe}},
        {"jupyter", {"Jupyter", caution}},
        {"rails server", {"Rails", safe}},
        {"puma", {"Puma (Rails)", safe}},
        {"artisan serve", {"Laravel", safe}},
        {"php -s", {"PHP built-in server", safe}},
        {"jekyll", {"Jekyll", safe}},
        {"ollama", {"Ollama", safe}},
        {"expo", {"Expo", safe}},
        {"prisma", {"Prisma Studio", safe}},
        {"drizzle", {"Drizzle Studio", safe}},
        {"nodemon", {"nodemon", safe}},
        {"ts-node", {"ts-node", safe}},
        {"tsx watch", {"tsx watch", safe}},
    };
    return table;
}

const std::unordered_map<std::string, Match>& processMatches() {
    static const std::unordered_map<std::string, Match> table = {
        {"node", {"Node.js", unknown}},
        {"bun", {"Bun", unknown}},
        {"deno", {"Deno", unknown}},
        {"python", {"Python", unknown}},
        {"python3", {"Python", unknown}},
        {"ruby", {"Ruby", unknown}},
        {"php", {"PHP", unknown}},
        {"php-fpm", {"PHP-FPM", safe}},
        {"java", {"Java", unknown}},
        {"dotnet", {".NET", unknown}},
        {"cargo", {"Cargo (Rust)", safe}},
        {"go", {"Go", unknown}},
        {"postgres", {"PostgreSQL", caution}},
        {"mysqld", {"MySQL", caution}},
        {"mongod", {"MongoDB", caution}},
        {"redis-server", {"Redis", caution}},
        {"docker", {"Docker", caution}},
        {"com.docker.backend", {"Docker", caution}},
        {"gvproxy", {"Docker / Podman (proxy)", caution}},
        {"vfkit", {"Virtual machine (Podman)", caution}},
    };
    return table;
}

const std::unordered_set<std::string>& systemProcesses() {
    static const std::unordered_set<std::string> table = {
        "ControlCenter",
        "ControlCe",
        "rapportd",
        "sharingd",
        "remoted",
        "AirPlayXPCHelper",
        "launchd",
        "netbiosd",
        "mDNSResponder",
        "identityservicesd",
        "trustd",
        "bird",
        "cloudd",
        "photoanalysisd",
        "SystemUIServer",
        "Dropbox",
        "DropboxFi",
        "DropboxFileProvider",
        "Spotify",
        "Music",
        "TV",
        "steam_osx",
        "Adobe Desktop Service",
        "AdobeIPCBroker",
        "sshd",
    };
    return table;
}

const std::unordered_set<std::string>& protectedProcesses() {
    static const std::unordered_set<std::string> table = {
        "zed",      "Code",     "Cursor", "Windsurf", "Xcode",   "Electron",  "codex",
        "gxserver", "Terminal", "iTerm2", "ghostty",  "WezTerm", "Alacritty", "kitty",
    };
    return table;
}

const std::unordered_set<std::string>& runners() {
    static const std::unordered_set<std::string> table = {
        "npm",          "npx",  "pnpm", "pnpx",    "yarn",     "bun",    "bunx",      "nodemon", "tsx",         "turbo",
        "concurrently", "nuxi", "next", "foreman", "overmind", "honcho", "watchexec", "air",     "cargo-watch",
    };
    return table;
}

const std::unordered_set<std::string>& scriptInterpreters() {
    static const std::unordered_set<std::string> table = {"node", "bun", "deno"};
    return table;
}

const std::unordered_set<std::int64_t>& nonHTTPPorts() {
    static const std::unordered_set<std::int64_t> table = {3306, 5432, 6379, 9229, 11211, 27017};
    return table;
}

std::optional<Match> match(const ServiceProcess& service) {
    // What a forwarder leads to says more than any word its arguments happen to contain.
    if (service.container) return Match{Forwarders::containerLabel(*service.container), TerminationSafety::caution};
    if (auto forward = Forwarders::forwardOf(service)) {
        const bool container = forward->kind == Forwarders::Kind::containerProxy;
        return Match{Forwarders::label(*forward), container ? TerminationSafety::caution : TerminationSafety::safe};
    }
    if (Forwarders::isEngineProxy(service.processName)) return Match{"Container", TerminationSafety::caution};
    const std::string haystack = lowercased(service.commandLine + " " + service.processName);
    for (const auto& [needle, hit] : commandHints()) {
        if (haystack.find(needle) != std::string::npos) return hit;
    }
    if (auto it = processMatches().find(lowercased(service.processName)); it != processMatches().end()) {
        return it->second;
    }
    if (!systemProcesses().contains(service.processName)) {
        for (const auto& socket : service.sockets) {
            if (socket.port > 32767) continue;
            if (auto it = knownPorts().find(socket.port); it != knownPorts().end()) return it->second;
        }
    }
    return std::nullopt;
}

std::string label(const ServiceProcess& service) {
    if (auto hit = match(service)) return hit->label;
    return service.processName;
}

bool isDevelopment(const ServiceProcess& service) {
    if (systemProcesses().contains(service.processName)) return false;
    if (protectedProcesses().contains(service.processName)) return false;
    return match(service).has_value();
}

TerminationSafety safety(const ServiceProcess& service) {
    if (systemProcesses().contains(service.processName)) return TerminationSafety::risky;
    if (protectedProcesses().contains(service.processName)) return TerminationSafety::risky;
    if (auto hit = match(service)) return hit->safety;
    return TerminationSafety::unknown;
}

std::string programName(std::string_view token) {
    // The last path component; a trailing "/" leaves an empty component, as a file path reads.
    std::string_view name = token;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.size() >= 4 && name.substr(name.size() - 4) == "-cli") name = name.substr(0, name.size() - 4);
    return lowercased(name);
}

bool isRunner(std::string_view commandLine) {
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < commandLine.size() && pieces.size() < 2;) {
        if (commandLine[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = commandLine.find(' ', i);
        if (end == std::string_view::npos) end = commandLine.size();
        pieces.push_back(commandLine.substr(i, end - i));
        i = end;
    }
    if (pieces.empty()) return false;
    const std::string first = programName(pieces[0]);
    if (runners().contains(first)) return true;
    if (scriptInterpreters().contains(first) && pieces.size() > 1) return runners().contains(programName(pieces[1]));
    return false;
}

}  // namespace PortCatalog
}  // namespace tovra

std::size_t std::hash<tovra::PortCatalog::Match>::operator()(const tovra::PortCatalog::Match& m) const noexcept {
    return std::hash<std::string>{}(m.label) ^ (static_cast<std::size_t>(m.safety) * 0x9e3779b97f4a7c15ULL);
}
