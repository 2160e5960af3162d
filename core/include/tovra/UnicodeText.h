// The one case rule of the product: the catalog's matching and the window's search both compare text
// lower-cased this way, so a label found by one is found by the other.
#pragma once

#include <string>
#include <string_view>

namespace tovra::UnicodeText {

// Full Unicode lower-case mapping of UTF-8 text, independent of the user's locale.
std::string lowercased(std::string_view text);

}  // namespace tovra::UnicodeText
