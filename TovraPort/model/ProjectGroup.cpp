#include "ProjectGroup.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace tovra {

std::int64_t ProjectGroup::portCount() const {
    std::int64_t count = 0;
    for (const ServiceProcess& service : services) count += static_cast<std::int64_t>(service.sockets.size());
    return count;
}

int ProjectGroup::preferredPaletteIndex() const {
    if (!root) return 0;
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char byte : *root) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return static_cast<int>(hash % 5);
}

std::vector<ProjectGroup> ProjectGroup::grouping(std::vector<ServiceProcess> services) {
    std::vector<ProjectGroup> groups;
    ProjectGroup loose;
    for (ServiceProcess& service : services) {
        if (!service.projectRoot) {
            loose.services.push_back(std::move(service));
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ProjectGroup& g) { return g.root == service.projectRoot; });
        if (group == groups.end()) {
            groups.push_back(ProjectGroup{service.projectRoot, {}, 0});
            group = std::prev(groups.end());
        }
        group->services.push_back(std::move(service));
    }
    assignColours(groups);
    if (!loose.services.empty()) groups.push_back(std::move(loose));
    return groups;
}

void ProjectGroup::assignColours(std::vector<ProjectGroup>& groups) {
    std::set<int> inUse;
    for (ProjectGroup& group : groups) {
        if (inUse.size() == 5) inUse.clear();
        int index = group.preferredPaletteIndex();
        while (inUse.count(index)) index = (index + 1) % 5;
        inUse.insert(index);
        group.paletteIndex = index;
    }
}

}  // namespace tovra
