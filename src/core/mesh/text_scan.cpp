/*
 * Cuts text into lines and tokens separated by white space, and turns tokens into numbers. The
 * scanning functions share a position held by the caller, move it forward and return views into
 * the same text, which must outlive them. The number parsers accept a token only as a whole:
 * left-over characters give no value. At the end of the text the token is empty, and the parsers
 * reject that too.
 */
#include "core/mesh/text_scan.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "core/util/utf8.h"

namespace corvantile::text_scan {

namespace {

// The length of the white space character at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return utf8::is_white_space(b) ? 1 : 0;
  std::size_t next = pos;
  const auto cp = utf8::decode(s, next);
  return cp && utf8::is_white_space(*cp) ? next - pos : 0;
}

// `from_chars` takes no leading "+", so it is removed first; the second sign test keeps "+-5" from
// being read as -5. Infinities and NaN can be returned, so callers that need finite numbers must
// check.
template <typename T>
std::optional<T> parse_real(std::string_view tok) {
  if (!tok.empty() && tok[0] == '+') {
    tok.remove_prefix(1);
    if (!tok.empty() && (tok[0] == '+' || tok[0] == '-')) return std::nullopt;
  }
  if (tok.empty()) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // Tested before the range error, so "1e999x" is rejected while "1e999" goes on to become
  // infinity.
  if (end != tok.data() + tok.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small zero, as strtod rounds them.
    const std::string copy(tok);
    // `from_chars` leaves `v` unchanged when out of range, hence the second conversion; it runs on
    // a copy because `strtod` needs a terminating zero.
    if constexpr (sizeof(T) == sizeof(float)) {
      return std::strtof(copy.c_str(), nullptr);
    } else {
      return std::strtod(copy.c_str(), nullptr);
    }
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

void skip_space(std::string_view s, std::size_t& pos) {
  while (pos < s.size()) {
    const std::size_t n = space_at(s, pos);
    if (n == 0) return;
    pos += n;
  }
}

// Leaves `pos` on the white space after the token: in "vertex 1" the first call returns "vertex"
// with `pos` 6, the next "1" with `pos` 8.
std::string_view next_token(std::string_view s, std::size_t& pos) {
  skip_space(s, pos);
  const std::size_t start = pos;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if (utf8::is_white_space(b)) break;
      ++pos;
      continue;
    }
    if (space_at(s, pos) != 0) break;
    ++pos;
  }
  return s.substr(start, pos - start);
}

// Both a blank line and the end of the text give an empty view, so callers must compare `pos` with
// the size to tell them apart.
std::string_view next_line(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  const std::size_t lf = s.find('\n', start);
  if (lf == std::string_view::npos) {
    pos = s.size();
    return s.substr(start);
  }
  pos = lf + 1;
  std::string_view line = s.substr(start, lf - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<double> parse_double(std::string_view tok) {
  return parse_real<double>(tok);
}

std::optional<float> parse_float(std::string_view tok) {
  return parse_real<float>(tok);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view tok) {
  if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
  if (tok.empty() || tok[0] < '0' || tok[0] > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec != std::errc() || end != tok.data() + tok.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_signed(std::string_view tok) {
  bool negative = false;
  if (!tok.empty() && (tok[0] == '+' || tok[0] == '-')) {
    negative = tok[0] == '-';
    tok.remove_prefix(1);
  }
  // Demanding a digit here stops a second sign, as in "--5".
  if (tok.empty() || tok[0] < '0' || tok[0] > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), magnitude);
  if (ec != std::errc() || end != tok.data() + tok.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = 0x7FFFFFFFFFFFFFFFull;
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // The magnitude 2^63 does not fit a signed value and cannot be negated there, so it is
    // returned as the minimum directly.
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace corvantile::text_scan
