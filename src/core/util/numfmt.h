#pragma once

#include <concepts>
#include <string>
#include <type_traits>

namespace corvantile::numfmt {

// The shortest significant digits that read back to the same double, and the
// decimal exponent of the first digit: value = ±d1.d2…dn × 10^exp10.
// Zero gives digits "0" and exponent 0. Only for finite values.
struct Shortest {
  std::string digits;
  int exp10 = 0;
  bool negative = false;
};
Shortest shortest_digits(double v);

// JSON float form of every JSON the system writes: shortest round trip; plain
// notation with a fractional part when the first digit's place is 10^-5 to
// 10^15 (0.0, 100.0, 0.00125, -2.0), otherwise one digit, optional fraction
// and a signed exponent (1e+16, 1.5e-7). Non-finite values give "null".
std::string json_float(double v);

// Shortest round trip, never an exponent, no ".0" on integral values
// (30, 12.5, -0.5, 0.000001); NaN as "NaN", infinities as "inf" / "-inf".
std::string shortest_plain(double v);

// Shortest round trip that always shows it is a float: plain with at least
// one fractional digit (5.0, 0.1, 0.0001) unless the magnitude is 1e16 or
// more or below 1e-4 (not zero), which take a mantissa and an unsigned or
// negative exponent (1e16, 1e300, 2.5e-5). NaN as "NaN", infinities as "inf".
std::string shortest_float(double v);

// Correctly rounded fixed notation with exactly `decimals` digits after the
// point (none and no point for 0). NaN as "NaN", infinities as "inf" / "-inf".
std::string fixed(double v, int decimals);

// `fixed`, then trailing zeros and a trailing point removed (1.5000 → 1.5,
// 2.0000 → 2). Negative values that round to zero keep their sign ("-0").
std::string trimmed(double v, int decimals);

// The non-allocating form of `trimmed` for hot loops: writes into
// [first, last) (64 bytes are enough for |v| < 1e40; longer texts are cut
// short) and returns the end.
char* trimmed_to(char* first, char* last, double v, int decimals);

// Only tests call it: it completes the 32-bit forms beside the 64-bit ones.
// Shortest round trip of a 32-bit float in plain notation: the fewest
// significant digits that read back to the same float, never an exponent,
// no point for integral values, "-" for negative values including -0 (1,
// -0, 0.33333334, 0.0000001); NaN as "NaN", infinities as "inf" / "-inf".
std::string shortest_plain_f32(float v);
// The same into [first, last), which must hold 64 bytes; returns the end.
char* shortest_plain_f32_to(char* first, char* last, float v);

// The decimal form of an integer; any unsigned type (std::uint64_t, sizes,
// std::uint8_t …) directly, characters and booleans not.
std::string integer(long long v);
std::string integer(unsigned long long v);
template <std::unsigned_integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
         !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>) std::string
    integer(T v) {
  if constexpr (std::is_signed_v<T>) {
    return integer(static_cast<long long>(v));
  } else {
    return integer(static_cast<unsigned long long>(v));
  }
}

}  // namespace corvantile::numfmt
