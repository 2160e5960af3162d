/*
 * Runs real programs through Shell::run and checks both the text it returns and how long the call
 * takes. Scripts go through sh(), which hands them to /bin/sh as one -c argument. A program that
 * cannot start and one that prints nothing both give an empty string, so the tests where a call
 * could hang also check elapsed time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tovra/Shell.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string sh(const std::string& script, double timeout = 6.0) {
    return Shell::run("/bin/sh", {"-c", script}, timeout);
}

}  // namespace

TEST(Shell, OutputCases) {
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // With no argument after the script, sh sets $0 to the name it was started by, and printf
    // repeats its format for each argument, hence "/bin/sh|x|".
    const std::vector<Case> cases = {
        {"plain output", "printf 'a b\\n'", "a b\n"},
        {"arguments are not split or interpreted", "printf '%s|' \"$0\" x", "/bin/sh|x|"},
        {"standard error is discarded", "echo oops >&2; exit 1", ""},
        {"exit status is ignored", "printf partial; exit 3", "partial"},
        {"invalid UTF-8 becomes U+FFFD", "printf 'a\\377b\\300\\200c'", "a\uFFFDb\uFFFD\uFFFDc"},
        {"valid multibyte text passes", "printf '\\303\\251'", "\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sh(c.script), c.expected);
    }
}

TEST(Shell, ProgramsThatCannotStartGiveNothingAtOnce) {
    const auto start = Clock::now();
    EXPECT_EQ(Shell::run("/nonexistent/program", {}, 6.0), "");
    EXPECT_EQ(Shell::run("/etc/passwd", {}, 6.0), "");  // not executable
    EXPECT_EQ(Shell::run("sh", {"-c", "echo no PATH search"}, 6.0), "");
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST(Shell, OutputFarLargerThanAPipeIsReadWhole) {
    // Five million bytes overfill a pipe many times, so the child blocks unless its output is read
    // while it runs.
    const auto out = sh("head -c 5000000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(out.size(), 5000000u);
    EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
}

TEST(Shell, TimeLimitEndsTheChildAndKeepsWhatItWrote) {
    struct Case {
        const char* name;
        std::string script;
    };
    // In the third case the background sleep inherits the output, so end of file would come only
    // after 30 seconds; in the fourth, end of file comes while the child is still alive.
    const std::vector<Case> cases = {
        {"sleeps past the limit", "echo first; exec sleep 30"},
        {"ignores SIGTERM", "trap '' TERM; echo first; while :; do sleep 0.05; done"},
        {"a grandchild holds the output open", "echo first; sleep 30 & wait"},
        {"closes its output and keeps running", "echo first; exec >&-; trap '' TERM; sleep 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(sh(c.script, 0.3), "first\n");
        // The limit, the grace before SIGKILL, and a little slack for a loaded machine.
        EXPECT_LT(secondsSince(start), 0.3 + 2 * Shell::killGraceSeconds + 1.5);
    }
}
