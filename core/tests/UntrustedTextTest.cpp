/*
 * Checks how text from outside is made fit to show. sanitized() drops unwanted characters, trims
 * and cuts to a limit, giving no value when nothing is left, while visible() and isolated() write
 * hidden characters out as escapes. Each test is a table of inputs and exact results, so a change
 * in one rule shows up as a named case.
 */
#include <gtest/gtest.h>

#include "tovra/UntrustedText.h"

using tovra::UntrustedText::sanitized;
using tovra::UntrustedText::scalarCount;

TEST(UntrustedText, Cleaning) {
    const std::string acute = "\u0301";
    struct Case {
        const char* name;
        std::string input;
        std::size_t limit;
        std::optional<std::string> expected;
    };
    // At most two combining marks survive in a run, and a dropped character does not start a new
    // run: "e", two accents, a zero-width space and a third accent give "e" with two accents.
    // Removing the escape byte leaves "[31m" behind as ordinary text. Trimming is not repeated
    // after the cut, so "abc def" at 4 keeps its final space.
    const std::vector<Case> cases = {
        {"plain", "Claude", 40, "Claude"},
        {"five combining marks keep two", "e" + acute + acute + acute + acute + acute + "x", 40,
         "e" + acute + acute + "x"},
        {"a dropped scalar does not reset the mark count", "e" + acute + acute + "\u200B" + acute, 40,
         "e" + acute + acute},
        {"tab and line feed removed, not replaced", "a\tb\nc\r\x1b[31md", 40, "abc[31md"},
        {"no-break and plain spaces trimmed", "\u00A0 agent \u3000", 40, "agent"},
        {"zero-width and direction overrides vanish", "a\u200Bb\u202Ec\uFEFF", 40, "abc"},
        {"line and paragraph separators", "a\u2028b\u2029c", 40, "abc"},
        {"private use and unassigned", "a\uE000b\U000E0080c\U0010FFFF", 40, "abc"},
        {"only spaces and controls", "  \x01\t\x7f ", 40, std::nullopt},
        {"empty", "", 40, std::nullopt},
        {"cut at the limit, no ellipsis", std::string(50, 'a'), 40, std::string(40, 'a')},
        {"a cut may end with a space", "abc def", 4, "abc "},
        {"limit counts scalars, not bytes", "\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9"},
        {"emoji kept", "\U0001F680 go", 40, "\U0001F680 go"},
        {"invalid UTF-8 becomes U+FFFD",
         "a\xff"
         "b",
         40,
         "a\uFFFD"
         "b"},
        {"leading marks count as a run", acute + acute + acute + "x", 40, acute + acute + "x"},
        {"limit zero", "abc", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sanitized(c.input, c.limit);
        EXPECT_EQ(result, c.expected);
        // The limit counts scalars: two "é" meet a limit of 2 although they take four bytes. An
        // absent result has no length to check.
        if (result) {
            EXPECT_LE(scalarCount(*result), c.limit);
        }
    }
}

TEST(UntrustedText, ShownVisiblyAndIsolated) {
    const std::string fsi = "\u2068";
    const std::string pdi = "\u2069";
    struct Case {
        const char* name;
        std::string input;
        std::string visible;
        std::string isolated;
    };
    const std::vector<Case> cases = {
        {"plain ASCII is left bare", "node server.js", "node server.js", "node server.js"},
        {"override turning the row around", "x\u202Ey", "x\\u202Ey", "x\\u202Ey"},
        {"every embedding, override and isolate", "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069",
         "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069",
         "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
        {"zero-width marks and byte-order mark", "a\u200Bb\u200Fc\uFEFF", "a\\u200Bb\\u200Fc\\uFEFF",
         "a\\u200Bb\\u200Fc\\uFEFF"},
        {"controls, C1 and separators", "a\tb\x1b\u0085\u2028", "a\\x09b\\x1B\\x85\\u2028", "a\\x09b\\x1B\\x85\\u2028"},
        {"right-to-left letters are isolated", "\u05E9\u05DC\u05D5\u05DD 1", "\u05E9\u05DC\u05D5\u05DD 1",
         fsi + "\u05E9\u05DC\u05D5\u05DD 1" + pdi},
        {"accented folder is isolated", "/home/r\u00E9my", "/home/r\u00E9my", fsi + "/home/r\u00E9my" + pdi},
        {"invalid UTF-8 becomes U+FFFD", "a\xff", "a\uFFFD", fsi + "a\uFFFD" + pdi},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovra::UntrustedText::visible(c.input), c.visible) << c.name;
        EXPECT_EQ(tovra::UntrustedText::isolated(c.input), c.isolated) << c.name;
    }
}
