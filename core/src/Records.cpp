/*
 * Implements the std::hash specialisations that let the program's record types serve as keys in
 * unordered containers. Each operator starts from a zero seed and folds its fields in through
 * shared helpers, and records nested in others are reached through their own specialisation. Equal
 * values must produce equal hashes, so a field that a type's equality ignores must not be added
 * here. The operators are noexcept, so an exception inside one would end the program.
 */
#include "tovra/Records.h"

#include <string>

namespace tovra::detail {
namespace {

// The presence flag goes in first, so an empty optional and one holding 0 or "" feed different
// input to the seed.
template <typename T>
void hashOptional(std::size_t& seed, const std::optional<T>& value) {
    combine(seed, value.has_value());
    if (value) hashInto(seed, *value);
}

}  // namespace

template <typename T>
void hashInto(std::size_t& seed, const T& value) {
    combine(seed, std::hash<T>{}(value));
}

// std::hash has no version for std::set, so the elements are folded in one by one. A set iterates
// in sorted order, so equal sets give the same sequence however they were filled. This
// specialisation has to stand before the first use with a set, in the ListeningSocket hash.
template <>
void hashInto(std::size_t& seed, const std::set<std::string>& values) {
    combine(seed, values.size());
    for (const auto& v : values) hashInto(seed, v);
}

// The count marks where the list ends: without it, an empty list would add nothing to the seed.
template <typename T>
void hashVector(std::size_t& seed, const std::vector<T>& values) {
    combine(seed, values.size());
    for (const auto& v : values) hashInto(seed, v);
}

}  // namespace tovra::detail

using tovra::detail::combine;
using tovra::detail::hashInto;
using tovra::detail::hashOptional;
using tovra::detail::hashVector;

std::size_t std::hash<tovra::HTTPProbe>::operator()(const tovra::HTTPProbe& p) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, p.statusCode);
    hashOptional(seed, p.title);
    hashOptional(seed, p.server);
    return seed;
}

std::size_t std::hash<tovra::ListeningSocket>::operator()(const tovra::ListeningSocket& s) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, s.port);
    hashInto(seed, s.addresses);
    hashOptional(seed, s.probe);
    return seed;
}

// The start time takes part along with the pid, so a later process that reuses the number is a
// different key.
std::size_t std::hash<tovra::ProcessIdentity>::operator()(const tovra::ProcessIdentity& i) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, i.pid);
    hashInto(seed, i.startSeconds);
    hashInto(seed, i.startMicroseconds);
    hashInto(seed, i.executableName);
    return seed;
}

std::size_t std::hash<tovra::Provenance>::operator()(const tovra::Provenance& p) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, p.agent);
    hashInto(seed, p.sessionID);
    hashOptional(seed, p.project);
    hashInto(seed, p.sessionEnded);
    return seed;
}

// Uptime and command line are included, so this hashes one reading of a process, not its lasting
// identity; a later reading with another uptime is a different input.
std::size_t std::hash<tovra::ProcessEntry>::operator()(const tovra::ProcessEntry& e) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, e.pid);
    hashInto(seed, e.parentPID);
    hashInto(seed, e.groupID);
    hashInto(seed, e.userID);
    hashOptional(seed, e.uptimeSeconds);
    hashInto(seed, e.commandLine);
    return seed;
}

std::size_t std::hash<tovra::SupervisedGroup::Member>::operator()(
    const tovra::SupervisedGroup::Member& m) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, m.process);
    hashInto(seed, m.depth);
    return seed;
}

std::size_t std::hash<tovra::SupervisedGroup>::operator()(const tovra::SupervisedGroup& g) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, g.leader);
    // Members go in as stored, depth included, so the tree order laid out by the group lookup is
    // part of the value.
    hashVector(seed, g.members);
    hashOptional(seed, g.leaderIdentity);
    return seed;
}

std::size_t std::hash<tovra::Container>::operator()(const tovra::Container& c) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, c.id);
    hashInto(seed, c.name);
    hashInto(seed, c.image);
    hashOptional(seed, c.composeProject);
    hashOptional(seed, c.composeWorkingDirectory);
    hashInto(seed, c.restartPolicy);
    hashOptional(seed, c.stopTimeoutSeconds);
    hashInto(seed, c.engineSocket);
    return seed;
}

std::size_t std::hash<tovra::ServiceUnit>::operator()(const tovra::ServiceUnit& u) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, u.name);
    // The manager goes in as its integer value.
    hashInto(seed, static_cast<int>(u.manager));
    hashOptional(seed, u.restarts);
    return seed;
}

std::size_t std::hash<tovra::HiddenListener>::operator()(const tovra::HiddenListener& h) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, h.port);
    hashInto(seed, h.addresses);
    hashInto(seed, h.userID);
    hashInto(seed, h.user);
    hashOptional(seed, h.probe);
    return seed;
}

// Covers the whole record, with sockets, supervisor, provenance, container and unit hashed through
// their own types. Attaching provenance or refreshing the uptime therefore changes the input, so a
// service should not be modified while it is a key in an unordered container.
std::size_t std::hash<tovra::ServiceProcess>::operator()(const tovra::ServiceProcess& s) const noexcept {
    std::size_t seed = 0;
    hashInto(seed, s.pid);
    hashInto(seed, s.processName);
    hashInto(seed, s.user);
    hashInto(seed, s.commandLine);
    hashOptional(seed, s.workingDirectory);
    hashOptional(seed, s.projectRoot);
    hashOptional(seed, s.uptimeSeconds);
    hashVector(seed, s.sockets);
    hashOptional(seed, s.identity);
    hashOptional(seed, s.supervisor);
    hashVector(seed, s.ancestorPIDs);
    hashOptional(seed, s.provenance);
    hashOptional(seed, s.container);
    hashOptional(seed, s.containerUnknownReason);
    hashOptional(seed, s.unit);
    return seed;
}
