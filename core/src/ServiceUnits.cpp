#include "tovra/ServiceUnits.h"

#include <string>

namespace tovra::ServiceUnits {
namespace {

constexpr std::size_t longestName = 255;  // the service manager's own limit

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isUnitComponent(std::string_view component) {
    return endsWith(component, ".service") || endsWith(component, ".scope");
}

// "user@1000.service": the unit that runs one user's own service manager.
bool isUserManager(std::string_view component) {
    if (!startsWith(component, "user@") || !endsWith(component, ".service")) return false;
    const auto digits = component.substr(5, component.size() - 5 - 8);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Scopes that are not anything a user started as a service: the manager itself, a login session (everything
// run from a terminal) and an application the desktop launched.
bool isIgnoredScope(std::string_view component) {
    if (!endsWith(component, ".scope")) return false;
    return component == "init.scope" || startsWith(component, "session-") || startsWith(component, "app-");
}

}  // namespace

bool isValidName(std::string_view name) {
    if (name.empty() || name.size() > longestName || !isUnitComponent(name)) return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                             c == '_' || c == '.' || c == '-' || c == '@' || c == '\\';
        if (!allowed) return false;
    }
    return name.front() != '.' && name.front() != '@';
}

std::optional<ServiceUnit> fromPath(std::string_view path) {
    auto manager = ServiceUnit::Manager::system;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto component = path.substr(start, end - start);
        start = end + 1;
        if (!isUnitComponent(component)) continue;
        if (manager == ServiceUnit::Manager::system && isUserManager(component)) {
            manager = ServiceUnit::Manager::user;
            continue;
        }
        // The first unit below the manager is the one: whatever lies inside it was made by the unit itself.
        if (isIgnoredScope(component) || !isValidName(component)) return std::nullopt;
        return ServiceUnit{std::string(component), manager, std::nullopt};
    }
    return std::nullopt;
}

std::optional<ServiceUnit> fromControlGroups(std::string_view text) {
    std::optional<std::string_view> named;
    std::optional<std::string_view> unified;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // "hierarchy:controllers:path"; the path itself may hold colons.
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto hierarchy = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (controllers == "name=systemd" && !named) named = path;
        if (hierarchy == "0" && controllers.empty() && !unified) unified = path;
    }
    for (const auto& path : {named, unified}) {
        if (!path) continue;
        if (auto unit = fromPath(*path)) return unit;
    }
    return std::nullopt;
}

bool isService(const ServiceUnit& unit) {
    return endsWith(unit.name, ".service");
}

bool restartsFor(std::string_view restartSetting) {
    return !restartSetting.empty() && restartSetting != "no";
}

}  // namespace tovra::ServiceUnits
