#include "tovra/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tovra::UnicodeText {

std::string lowercased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace tovra::UnicodeText
