/*
 * Decodes, checks, repairs, writes and trims UTF-8 text. Checking, repairing and trimming all go
 * through decode, so they agree on what is well formed; append is the one encoder. The trimming
 * functions return views into the caller's text, which must outlive them.
 */
#include "core/util/utf8.h"

namespace corvantile::utf8 {

// `pos` must be below the size of `bytes`: the first byte is read without a check.
std::optional<char32_t> decode(std::string_view bytes, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the final branch, with
  // stray continuation bytes and everything from 0xF5 up.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= n) {
      pos = i;
      return std::nullopt;
    }
    unsigned char b = byte(i);
    unsigned char min = k == 1 ? lo : 0x80;
    unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, since it may start the next character: E2 82 41 gives
      // one failure that ends at 41, then the letter A.
      pos = i;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    if (!decode(bytes, pos)) return start;
  }
  return std::nullopt;
}

bool is_valid(std::string_view bytes) {
  return !first_invalid(bytes).has_value();
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (auto cp = decode(bytes, pos)) {
      // Well-formed bytes are copied as they stand, without encoding them again.
      out.append(bytes.substr(start, pos - start));
    } else {
      append(out, 0xFFFD);
    }
  }
  return out;
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const std::optional<char32_t> c = decode(text, next);
    if (!c || !is_white_space(*c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The last code point starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const std::optional<char32_t> c = decode(text, next);
    // The code point must end exactly at `end`. For the bytes 20 80 the scan steps back to the
    // space, which decodes but ends one byte early, so the stray byte stops the trimming.
    if (!c || next != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_trailing_white_space(trim_leading_white_space(text));
}

}  // namespace corvantile::utf8
