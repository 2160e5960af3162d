// The cleaner of text from other programs. A result is non-empty, at most the limit in scalars, valid UTF-8,
// free of control, format, separator, private-use, surrogate and unassigned scalars, with no more than two
// combining marks in a row and no space at its start; it keeps the input's scalars in their order, drops
// nothing a second cleaning would keep, and is absent only when nothing could be kept.
#include "FuzzSupport.h"
#include "tovra/UntrustedText.h"

using namespace tovra;

namespace {

// A scalar the cleaner always keeps: neither dropped, nor a mark (which may be one too many), nor space.
bool alwaysKept(char32_t c) {
    return !fuzz::isForbidden(c) && !fuzz::isMark(c) && !fuzz::isTrimmedSpace(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = (data[0] | (data[1] << 8)) % 1100;
    const auto input = fuzz::text(data + 2, size - 2);
    const auto result = UntrustedText::sanitized(input, limit);
    const auto scalars = fuzz::lenientScalars(input);

    if (!result) {
        if (limit > 0) {
            for (char32_t c : scalars) FUZZ_CHECK(!alwaysKept(c));
        }
        return 0;
    }
    FUZZ_CHECK(limit > 0);
    fuzz::checkCleaned(*result, limit);
    FUZZ_CHECK(UntrustedText::scalarCount(*result) == fuzz::strictScalars(*result)->size());

    // A subsequence of the input's scalars.
    const auto kept = *fuzz::strictScalars(*result);
    std::size_t at = 0;
    for (char32_t c : kept) {
        while (at < scalars.size() && scalars[at] != c) ++at;
        FUZZ_CHECK(at < scalars.size());
        ++at;
    }
    // Without a cut, every scalar that is always kept is there.
    std::size_t always = 0;
    for (char32_t c : scalars) always += alwaysKept(c) ? 1 : 0;
    std::size_t alwaysInResult = 0;
    for (char32_t c : kept) alwaysInResult += alwaysKept(c) ? 1 : 0;
    if (kept.size() < limit) FUZZ_CHECK(alwaysInResult == always);

    // Cleaning again changes nothing but the space a cut may leave at the end.
    auto trimmedEnd = kept;
    while (!trimmedEnd.empty() && fuzz::isTrimmedSpace(trimmedEnd.back())) trimmedEnd.pop_back();
    const auto again = UntrustedText::sanitized(*result, 1u << 20);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*fuzz::strictScalars(*again) == trimmedEnd);
    return 0;
}
