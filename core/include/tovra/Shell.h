// Runs one outside program and returns what it wrote to standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovra {

// The shape of anything that can stand in for an outside program: the scan's tool steps take one,
// so tests can hand a step its text without starting a program.
using Runner = std::function<std::string(const std::string& program, const std::vector<std::string>& arguments,
                                         double timeoutSeconds)>;

namespace Shell {

// Starts `program` (an absolute path, never looked up in PATH) with `arguments` and no shell, reads its
// standard output to the end and waits for it. Never fails: a program that cannot start gives "", one that
// exceeds `timeoutSeconds` gets SIGTERM (and SIGKILL after a short grace when it ignores that) and gives what
// it wrote so far. Invalid UTF-8 comes back with U+FFFD in place of each bad sequence.
std::string run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds);

// Seconds between SIGTERM at the limit and SIGKILL for a child that is still running.
inline constexpr double killGraceSeconds = 1.0;

}  // namespace Shell
}  // namespace tovra
