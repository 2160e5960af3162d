#include "VisibleList.h"

#include <algorithm>
#include <set>

#include <QChar>
#include <QString>

#include "ServiceTexts.h"
#include "tovra/PortCatalog.h"
#include "tovra/ServiceValues.h"
#include "tovra/UnicodeText.h"

namespace tovra::VisibleList {
namespace {

bool inFolder(const std::optional<std::string>& candidate, const std::string& path, const std::string& prefix) {
    return candidate && (*candidate == path || candidate->starts_with(prefix));
}

// Spaces, tabs and the other horizontal white space; line breaks are part of the query.
bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

std::vector<ServiceProcess> focused(const std::vector<ServiceProcess>& services,
                                    const std::optional<ViewFocus>& focus) {
    if (!focus) return services;
    std::vector<ServiceProcess> kept;
    if (focus->kind == ViewFocus::Kind::process) {
        for (const ServiceProcess& service : services) {
            const auto& ancestors = service.ancestorPIDs;
            if (service.pid == focus->pid ||
                std::find(ancestors.begin(), ancestors.end(), focus->pid) != ancestors.end())
                kept.push_back(service);
        }
        return kept;
    }
    const std::string& path = focus->path;
    const std::string prefix = path == "/" ? path : path + "/";
    for (const ServiceProcess& service : services) {
        if (inFolder(service.workingDirectory, path, prefix) || inFolder(service.projectRoot, path, prefix))
            kept.push_back(service);
    }
    return kept;
}

std::vector<HiddenListener> focused(const std::vector<HiddenListener>& hidden, const std::optional<ViewFocus>& focus) {
    return focus ? std::vector<HiddenListener>() : hidden;
}

std::vector<HiddenListener> visible(const std::vector<HiddenListener>& focused, bool developmentOnly,
                                    std::string_view search) {
    if (developmentOnly) return {};
    const std::string query = searchQuery(search);
    std::vector<HiddenListener> kept;
    for (const HiddenListener& listener : focused) {
        const QString owner = ServiceTexts::hiddenOwner(listener);
        std::string haystack = std::to_string(listener.port) + " " + owner.toStdString() + " " +
                               ServiceTexts::translated("process hidden").toStdString();
        for (const std::string& address : listener.addresses) haystack += " " + address;
        if (query.empty() || UnicodeText::lowercased(haystack).find(query) != std::string::npos)
            kept.push_back(listener);
    }
    return kept;
}

std::string searchQuery(std::string_view search) {
    const QString text = QString::fromUtf8(search.data(), static_cast<qsizetype>(search.size()));
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin])) ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1])) --end;
    return UnicodeText::lowercased(text.mid(begin, end - begin).toStdString());
}

std::vector<ServiceProcess> visible(const std::vector<ServiceProcess>& focused, bool developmentOnly,
                                    std::string_view search, Sort sort) {
    return visible(focused, developmentOnly, search, sort, PortCatalog::isDevelopment);
}

std::vector<ServiceProcess> visible(const std::vector<ServiceProcess>& focused, bool developmentOnly,
                                    std::string_view search, Sort sort, const DevelopmentVerdict& isDevelopment) {
    const std::string query = searchQuery(search);
    std::vector<ServiceProcess> kept;
    for (const ServiceProcess& service : focused) {
        if (developmentOnly && !isDevelopment(service)) continue;
        if (!query.empty() && ServiceValues::searchHaystack(service).find(query) == std::string::npos) continue;
        kept.push_back(service);
    }
    if (sort == Sort::port) {
        const auto lowestPort = [](const ServiceProcess& s) { return s.sockets.empty() ? 0 : s.sockets.front().port; };
        std::stable_sort(kept.begin(), kept.end(), [&](const ServiceProcess& a, const ServiceProcess& b) {
            return lowestPort(a) < lowestPort(b);
        });
    } else {
        const auto uptime = [](const ServiceProcess& s) { return s.uptimeSeconds.value_or(0); };
        std::stable_sort(kept.begin(), kept.end(),
                         [&](const ServiceProcess& a, const ServiceProcess& b) { return uptime(a) > uptime(b); });
    }
    return kept;
}

std::int64_t projectCount(const std::vector<ServiceProcess>& visible) {
    std::set<std::string> roots;
    for (const ServiceProcess& service : visible)
        if (service.projectRoot) roots.insert(*service.projectRoot);
    return static_cast<std::int64_t>(roots.size());
}

std::int64_t portCount(const std::vector<ServiceProcess>& visible) {
    std::int64_t count = 0;
    for (const ServiceProcess& service : visible) count += static_cast<std::int64_t>(service.sockets.size());
    return count;
}

std::int64_t forgottenCount(const std::vector<ServiceProcess>& visible) {
    return forgottenCount(visible, PortCatalog::isDevelopment);
}

std::int64_t forgottenCount(const std::vector<ServiceProcess>& visible, const DevelopmentVerdict& isDevelopment) {
    return std::count_if(visible.begin(), visible.end(),
                         [&](const ServiceProcess& s) { return ServiceValues::isForgotten(s, isDevelopment(s)); });
}

}  // namespace tovra::VisibleList
