#pragma once

// Unicode character properties and case mapping beyond ASCII, from the
// Unicode character database of the platform (ICU, behind the plug-in
// library of unicode_plugin.cpp; ASCII is answered without it).

#include <string>
#include <string_view>

namespace corvantile::unicode {

// The code point has the Alphabetic property.
bool is_alphabetic(char32_t cp);

// The code point is a number: general category Nd (decimal digit), Nl
// (letter number) or No (other number).
bool is_number(char32_t cp);

// Full Unicode lower-casing of UTF-8 text in the root locale (no language's
// special rules); ill-formed bytes become U+FFFD.
std::string lower(std::string_view text);

}  // namespace corvantile::unicode
