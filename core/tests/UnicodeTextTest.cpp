// The case rule the catalog and the search share: full Unicode mapping, the same in every locale.
#include <gtest/gtest.h>

#include "tovra/UnicodeText.h"

using tovra::UnicodeText::lowercased;

TEST(UnicodeText, LowercasedMapsFully) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Vite DEV", "vite dev"},
        {"\u00C9COLE", "\u00E9cole"},
        // One capital becomes two scalars under the full mapping.
        {"\u0130stanbul", "i\u0307stanbul"},
        // A final sigma takes its final form.
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        {"", ""},
        // Invalid UTF-8 reads as U+FFFD rather than breaking the text.
        {"A\xFF"
         "B",
         "a\uFFFD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(lowercased(c.text), c.expected) << c.text;
}
