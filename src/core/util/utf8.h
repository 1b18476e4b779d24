#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Offset of the first byte that breaks UTF-8, or nullopt when all is valid.
std::optional<std::size_t> first_invalid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (one
// replacement per maximal ill-formed subpart), for showing names that are not
// valid UTF-8.
std::string lossy(std::string_view bytes);

// Decodes one code point at `pos`; on success advances `pos`. On an
// ill-formed sequence returns nullopt and advances `pos` past its maximal
// ill-formed subpart (at least one byte).
std::optional<char32_t> decode(std::string_view bytes, std::size_t& pos);

// Whether the code point has the Unicode White_Space property (tab to
// carriage return, space, U+0085, no-break space, the Ogham space mark, the
// typographic spaces U+2000 to U+200A, the line and paragraph separators,
// the narrow no-break space, the medium mathematical space and the
// ideographic space).
constexpr bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values
// beyond U+10FFFF).
void append(std::string& out, char32_t cp);

// The text without its leading, trailing or surrounding Unicode white space.
// Ill-formed bytes count as no white space.
std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace corvantile::utf8
