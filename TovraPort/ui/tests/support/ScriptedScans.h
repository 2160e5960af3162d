// Fixed scans for the window's tests: about a dozen processes that show every tag and state a row can
// draw, and large lists for the update counts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tovra/Records.h"

namespace tovra::ScriptedScans {

inline constexpr const char* home = "/home/dev";

// Every tag, both chip fills, extra-port pills with and without "+<n> more", launched-by records with
// an active and an ended session, forgotten and exposed processes, system and protected processes.
std::vector<ServiceProcess> fixture();

// The HTTP answers of the fixture's ports, by port.
std::map<std::int64_t, HTTPProbe> fixtureAnswers();

// `count` development servers on consecutive ports from 20000.
std::vector<ServiceProcess> many(int count);

// A scan of a machine in sudden change: `count` processes drawn by `seed` from a pool of 1,200 (pids
// 40000 on), each in one of a dozen projects or in none, with one to four ports and a random uptime, so
// consecutive seeds remove, insert, move and regroup rows at once. About one in twenty is a listener the
// scan may not see; one in eight answers HTTP on its first port, so probe answers keep changing
// rows after each scan. A seed of 3 modulo 7 lists one process twice, so the list is reset instead of
// changed row by row; in a scan of a seed of 1 modulo 5 no process belongs to a project, so with grouping
// on the section headers go (and come back with the next scan).
struct Jumble {
    std::vector<ServiceProcess> services;
    std::vector<HiddenListener> hidden;
    std::map<std::int64_t, HTTPProbe> answers;
};
Jumble jumble(int count, std::uint32_t seed);

}  // namespace tovra::ScriptedScans
