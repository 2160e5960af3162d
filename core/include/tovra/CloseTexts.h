// The facts shown before a process is closed, in English: the window's close confirmation looks each one up
// as its localisation key, and the terminal tool prints them as they are.
#pragma once

#include <string>
#include <string_view>

#include "tovra/PortCatalog.h"
#include "tovra/Records.h"

namespace tovra::CloseTexts {

// "safe", "take care", "don't close", "unclassified".
std::string_view tagText(TerminationSafety safety);
// One sentence on why the level was given.
std::string_view explanation(TerminationSafety safety);

// "Launched by <agent> in <folder>." or "Launched by <agent>.", then the session sentence when it has ended.
std::string provenanceDescription(const Provenance& provenance);
// "Started by <leader>, which may start it again if only this process closes."
std::string startedBy(const SupervisedGroup& group);
// The group's first 8 members as an indented tree, then "+<n> more".
std::string tree(const SupervisedGroup& group);
// Fewer than 57 user-perceived characters: unchanged; longer: first 27, "…", last 27.
std::string abbreviated(std::string_view text);

// The runner and its group are known well enough to close the group: the leader's identity was read.
bool hasKnownSupervisorLeader(const ServiceProcess& service);

// "/" for the root folder, else the last path component.
std::string lastPathComponent(std::string_view path);

}  // namespace tovra::CloseTexts
