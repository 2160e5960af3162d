// One section of the grouped list: the visible processes of one project folder, or those of no project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovra/Records.h"

namespace tovra {

struct ProjectGroup {
    std::optional<std::string> root;
    std::vector<ServiceProcess> services;
    int paletteIndex = 0;  // 0 purple, 1 fuchsia, 2 green, 3 blue, 4 orange; unused without a root

    bool operator==(const ProjectGroup&) const = default;

    // Stable across updates: the root, or "" for the group of processes without a project.
    std::string identity() const { return root.value_or(std::string()); }
    std::int64_t portCount() const;
    // FNV-1a (64-bit) of the root's bytes modulo 5; 0 without a root.
    int preferredPaletteIndex() const;

    // Groups of an already filtered and sorted list: projects in order of first appearance, coloured, then
    // one group of the processes without a project when there are any.
    static std::vector<ProjectGroup> grouping(std::vector<ServiceProcess> services);
    // Each run of five consecutive groups gets five different colours, each its preferred one if free.
    static void assignColours(std::vector<ProjectGroup>& groups);
};

}  // namespace tovra
