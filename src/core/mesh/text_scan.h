#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Token and number scanning shared by the text mesh formats (ASCII STL, OBJ,
// ASCII PLY, 3MF attributes). Tokens are split at Unicode white space; the
// text is UTF-8 (bytes that do not decode count as part of a token).
namespace corvantile::text_scan {

// Moves `pos` past Unicode white space.
void skip_space(std::string_view s, std::size_t& pos);

// The next token at or after `pos`; empty at the end of the text.
std::string_view next_token(std::string_view s, std::size_t& pos);

// The line that starts at `pos` without its line feed and the one carriage
// return before it; `pos` moves past the line feed (or to the end).
std::string_view next_line(std::string_view s, std::size_t& pos);

// A decimal number making up the whole token: optional sign (a '+' too),
// digits with an optional fraction and exponent, or an infinity or NaN
// spelling. A value beyond the type's range gives an infinity, one too small
// gives zero.
std::optional<double> parse_double(std::string_view tok);
std::optional<float> parse_float(std::string_view tok);

// An unsigned decimal integer making up the whole token, with an optional
// leading '+'; none on any other character or on overflow of 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view tok);

// A signed decimal integer making up the whole token, with an optional sign;
// none on any other character or on overflow of 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view tok);

}  // namespace corvantile::text_scan
