#pragma once

#include <expected>
#include <string>
#include <string_view>

// Base64 text of byte strings. Bytes travel in std::string / std::string_view.
namespace corvantile::base64 {

// Standard alphabet ('+' and '/'), '=' padding to a multiple of four
// characters, no line breaks.
std::string encode(std::string_view bytes);
void encode_append(std::string_view bytes, std::string& out);

// Lenient decoding, as data URIs need: 'A'-'Z', 'a'-'z', '0'-'9' are 0 to 61,
// '+' and '-' are 62, '/' and '_' are 63; every other character (padding,
// white space, anything else) is skipped. Six bits are gathered per symbol and
// a byte is emitted as soon as eight are at hand; bits left over at the end are
// dropped, so a lone trailing symbol gives nothing. Never fails.
std::string decode_lenient(std::string_view text);

// Strict decoding: standard alphabet, the '=' padding that the symbol count
// calls for, no white space, and the unused bits of the last symbol zero. The
// empty text gives no bytes. Error texts, checked in this order:
//   "Invalid symbol {byte}, offset {offset}." a character outside the alphabet,
//       or '=' where no padding can stand (offset counts from 0);
//   "Invalid input length: {n}" n symbols cannot make whole bytes (n % 4 == 1);
//   "Invalid padding" the padding is not the one the symbols call for;
//   "Invalid last symbol {byte} ('{character}') at offset {offset}, decoded as {value}."
//       the last symbol has bits set beyond the last whole byte ({value} is
//       its six-bit value).
std::expected<std::string, std::string> decode_strict(std::string_view text);

}  // namespace corvantile::base64
