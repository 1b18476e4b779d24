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

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values
// beyond U+10FFFF).
void append(std::string& out, char32_t cp);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without its leading, trailing or surrounding Unicode white space.
// Ill-formed bytes count as no white space.
std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace corvantile::utf8
