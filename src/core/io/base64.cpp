/*
 * Converts byte strings to Base64 text and back, using lookup tables built at compile time. Strict
 * decoding only validates, then hands the text to the lenient loop, so the bits are unpacked in
 * one place.
 */
#include "core/io/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace corvantile::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values stop at 63, so this marker cannot clash with one.
constexpr std::uint8_t kSkip = 0xFF;

// Symbol values by byte; `url_safe` also maps '-' and '_'.
constexpr std::array<std::uint8_t, 256> make_table(bool url_safe) {
  std::array<std::uint8_t, 256> t{};
  t.fill(kSkip);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  if (url_safe) {
    t['-'] = 62;
    t['_'] = 63;
  }
  return t;
}

constexpr auto kStandard = make_table(false);
constexpr auto kLenient = make_table(true);

}  // namespace

void encode_append(std::string_view bytes, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t pos = out.size();
  // Rounds up to whole groups of four, so 4 bytes take 8 characters. The write pointer is taken
  // after the resize, which may move the buffer.
  out.resize(pos + (n + 2) / 3 * 4);
  char* o = out.data() + pos;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form 24 bits, read as four six-bit values: "Man" gives 19, 22, 5, 46, or "TWFu".
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (std::size_t rest = n - i; rest > 0) {
    // The missing bytes stay zero, which leaves the spare bits clear as decode_strict demands: "M"
    // gives "TQ==".
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::string encode(std::string_view bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

std::string decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::uint8_t v = kLenient[static_cast<unsigned char>(c)];
    if (v == kSkip) continue;
    // Older bits simply shift out of the top; at most 12 pending bits matter, so the accumulator
    // needs no masking.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::expected<std::string, std::string> decode_strict(std::string_view text) {
  // Pass 1: every character is a symbol or padding that may stand where it is.
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding can only be the third or fourth character of a group. If an earlier '=' was
      // accepted, that one is reported: "AA===" names offset 2.
      if (i % 4 < 2)
        return std::unexpected(fmt::format("Invalid symbol 61, offset {}.", pads > 0 ? first_pad : i));
      if (pads++ == 0) first_pad = i;
      continue;
    }
    if (kStandard[c] == kSkip) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    // A symbol after padding puts the blame on the first '=', so "AA=A" also names offset 2.
    if (pads > 0) return std::unexpected(fmt::format("Invalid symbol 61, offset {}.", first_pad));
    ++symbols;
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
  if (pads != (4 - tail) % 4) return std::unexpected(std::string("Invalid padding"));
  if (tail != 0) {
    // No symbol follows padding at this point, so the symbols fill the front of the text and their
    // count gives the index.
    const std::size_t last = symbols - 1;
    auto c = static_cast<unsigned char>(text[last]);
    std::uint8_t v = kStandard[c];
    // Two symbols carry 12 bits for one byte, leaving 4 spare; three carry 18 for two bytes,
    // leaving 2. "TR==" fails because R is 17, whose lowest bit is set.
    std::uint8_t unused_mask = tail == 2 ? 0x0F : 0x03;
    if ((v & unused_mask) != 0) {
      return std::unexpected(fmt::format("Invalid last symbol {} ('{}') at offset {}, decoded as {}.", c,
                                         static_cast<char>(c), last, v));
    }
  }
  // Pass 2: the text is well-formed; padding only trails, so the lenient loop
  // gives exactly the bytes.
  return decode_lenient(text);
}

}  // namespace corvantile::base64
