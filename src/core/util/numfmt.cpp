/*
 * Turns floating-point numbers and integers into text, with `std::to_chars` choosing the digits
 * for floating-point values. The 64-bit shortest forms first split a finite value into sign,
 * digits and decimal exponent, then lay those out in plain or scientific notation, so each differs
 * only in its thresholds and in whether it forces a fraction. The fixed forms and the 32-bit form
 * skip that split. Each floating-point formatter deals with NaN and infinities before it asks for
 * digits.
 */
#include "core/util/numfmt.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvantile::numfmt {

namespace {

std::string non_finite(double v) {
  // NaN must be tested first: it compares false with 0 and would come out as "inf".
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

// Plain notation of shortest digits: "0." and zeros for negative exponents,
// trailing zeros for exponents past the digits.
std::string plain(const Shortest& s, bool force_fraction) {
  std::string out;
  if (s.negative) out.push_back('-');
  const int n = static_cast<int>(s.digits.size());
  if (s.digits == "0") {
    out += force_fraction ? "0.0" : "0";
    return out;
  }
  if (s.exp10 < 0) {
    // Digits "125" with exponent -3 get two zeros after the point: 0.00125.
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exp10 - 1), '0');
    out += s.digits;
  } else if (s.exp10 >= n - 1) {
    out += s.digits;
    // The last digit stands at 10^(exp10 - n + 1), so that many zeros fill up to the units: "12"
    // with exponent 3 gives 1200.
    out.append(static_cast<std::size_t>(s.exp10 - n + 1), '0');
    if (force_fraction) out += ".0";
  } else {
    // The point falls inside the digits: "125" with exponent 1 splits after two of them, giving
    // 12.5.
    out.append(s.digits, 0, static_cast<std::size_t>(s.exp10 + 1));
    out.push_back('.');
    out.append(s.digits, static_cast<std::size_t>(s.exp10 + 1));
  }
  return out;
}

std::string scientific(const Shortest& s, bool plus_sign) {
  std::string out;
  if (s.negative) out.push_back('-');
  out.push_back(s.digits[0]);
  if (s.digits.size() > 1) {
    out.push_back('.');
    out.append(s.digits, 1);
  }
  out.push_back('e');
  if (s.exp10 < 0) {
    out.push_back('-');
  } else if (plus_sign) {
    out.push_back('+');
  }
  out += std::to_string(std::abs(s.exp10));
  return out;
}

}  // namespace

Shortest shortest_digits(double v) {
  Shortest s;
  // The sign bit rather than `v < 0`, so that -0.0 keeps its sign. The digits are then taken from
  // the absolute value.
  s.negative = std::signbit(v);
  if (v == 0) {
    s.digits = "0";
    return s;
  }
  std::array<char, 64> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  // For 0.00125 the text is "1.25e-03": what precedes the 'e' without its point gives the digits
  // "125", what follows it the exponent.
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits.push_back(c);
  }
  while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
  std::string_view exp = text.substr(e + 1);
  // `to_chars` always writes a sign here, but `from_chars` refuses a leading '+', so the sign is
  // taken off by hand.
  bool neg = exp.front() == '-';
  exp.remove_prefix(1);
  int value = 0;
  std::from_chars(exp.data(), exp.data() + exp.size(), value);
  s.exp10 = neg ? -value : value;
  return s;
}

std::string json_float(double v) {
  if (!std::isfinite(v)) return "null";
  Shortest s = shortest_digits(v);
  if (s.digits == "0" || (s.exp10 >= -5 && s.exp10 <= 15)) return plain(s, true);
  return scientific(s, true);
}

std::string shortest_plain(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  return plain(shortest_digits(v), false);
}

std::string shortest_float(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  Shortest s = shortest_digits(v);
  double a = std::fabs(v);
  // Zero is below 1e-4 too, so it is excepted here to come out as "0.0".
  if (a != 0 && (a >= 1e16 || a < 1e-4)) return scientific(s, false);
  return plain(s, true);
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite(v);
  // The largest doubles have 309 digits before the point, which leaves room for a sign, the point
  // and 89 decimals.
  std::array<char, 400> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return non_finite(v);
  return std::string(buf.data(), end);
}

std::string trimmed(double v, int decimals) {
  std::string s = fixed(v, decimals);
  if (!std::isfinite(v)) return s;
  // Without a point the zeros belong to the integer: 100 with 0 decimals must stay "100".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

namespace {

char* copy_text(char* first, char* last, std::string_view text) {
  // Cuts the text to the room left, so the returned end never passes `last`.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(last - first));
  std::copy_n(text.data(), n, first);
  return first + n;
}

}  // namespace

char* trimmed_to(char* first, char* last, double v, int decimals) {
  if (!std::isfinite(v)) return copy_text(first, last, non_finite(v));
  auto [end, ec] = std::to_chars(first, last, v, std::chars_format::fixed, decimals);
  // The range was too small for the full text: build it as a string and copy as much as fits.
  if (ec != std::errc()) return copy_text(first, last, trimmed(v, decimals));
  // The point stops the loop at the latest, so `end[-1]` stays within the text written.
  if (std::find(first, end, '.') != end) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  return end;
}

char* shortest_plain_f32_to(char* first, char* last, float v) {
  if (!std::isfinite(v)) return copy_text(first, last, non_finite(v));
  if (std::fabs(v) < 16777216.0f) {
    // Below 2^24 the integer part is exact, and the shortest fixed form
    // (no precision given) has the fewest digits that read back.
    auto [end, ec] = std::to_chars(first, last, v, std::chars_format::fixed);
    return ec == std::errc() ? end : first;
  }
  // Integral floats beyond 2^24: the shortest significant digits, then
  // zeros up to the decimal point ("340282350000…", not the exact value).
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  if (ec != std::errc()) return first;
  const std::string_view text(sci, static_cast<std::size_t>(end - sci));
  const std::size_t e = text.find('e');
  int exp10 = 0;
  // Skips a '+', which `from_chars` would refuse.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
  char* out = first;
  int digits = 0;
  for (const char c : text.substr(0, e)) {
    if (c == '.' || out == last) continue;
    *out++ = c;
    if (c != '-') ++digits;
  }
  // With d digits written, exp10 + 1 - d zeros are due: 3.4028235e+38 has 8 digits and gets 31
  // zeros, 39 places in all. The sign was not counted as a digit.
  for (int k = digits - 1; k < exp10 && out != last; ++k) *out++ = '0';
  return out;
}

std::string shortest_plain_f32(float v) {
  char buf[64];
  return std::string(buf, shortest_plain_f32_to(buf, buf + sizeof buf, v));
}

std::string integer(long long v) {
  return std::to_string(v);
}
std::string integer(unsigned long long v) {
  return std::to_string(v);
}

}  // namespace corvantile::numfmt
