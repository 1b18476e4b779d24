/*
 * Checks the text made from numbers: shortest forms of doubles and 32-bit floats, fixed and
 * trimmed decimals, and integers. Tables pair each value with its exact expected text, with
 * awkward inputs such as signed zero, ties, subnormals and non-finite values. Two tests compare
 * results instead: shortest digits are read back with strtod, and the buffer version of trimming
 * is held against the string version.
 */
#include "core/util/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "nonfinite.h"

namespace corvantile::numfmt {
namespace {

using testing::kInf;
using testing::kNaN;

// One double with its expected text from json_float, shortest_plain and shortest_float. A null
// plain entry means that form is not checked for the value.
struct FloatCase {
  double v;
  const char* json;
  const char* plain;
  const char* flt;
};

TEST(NumFmt, ShortestFormsOnAwkwardValues) {
  // The forms differ in where exponents begin: 1e-5 is still 0.00001 in JSON but 1e-5 in the float
  // form, and 1e16 is 1e+16 in JSON, 1e16 in the float form and written out in the plain one. JSON
  // has no non-finite numbers, hence null.
  const FloatCase cases[] = {
      {0.0, "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {1.0, "1.0", "1", "1.0"},
      {-2.0, "-2.0", "-2", "-2.0"},
      {100.0, "100.0", "100", "100.0"},
      {12.5, "12.5", "12.5", "12.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {0.00125, "0.00125", "0.00125", "0.00125"},
      {1e-5, "0.00001", "0.00001", "1e-5"},
      {1e-4, "0.0001", "0.0001", "0.0001"},
      {2.5e-5, "0.000025", "0.000025", "2.5e-5"},
      {1e-6, "1e-6", "0.000001", "1e-6"},
      {1.25e-7, "1.25e-7", "0.000000125", "1.25e-7"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {1e16, "1e+16", "10000000000000000", "1e16"},
      {1.5e16, "1.5e+16", "15000000000000000", "1.5e16"},
      {1e300, "1e+300", nullptr, "1e300"},
      {-1e-300, "-1e-300", nullptr, "-1e-300"},
      {5e-324, "5e-324", nullptr, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", nullptr, "1.7976931348623157e308"},
      {kInf, "null", "inf", "inf"},
      {-kInf, "null", "-inf", "-inf"},
      {kNaN, "null", "NaN", "NaN"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(json_float(c.v), c.json);
    // Comparing a string with a null pointer would be undefined, so the test must come first.
    if (c.plain) {
      EXPECT_EQ(shortest_plain(c.v), c.plain);
    }
    EXPECT_EQ(shortest_float(c.v), c.flt);
  }
}

TEST(NumFmt, FixedRoundsTheExactBinaryValue) {
  // Fixed keeps all the decimals asked for; trimmed drops trailing zeros and then a bare point,
  // but keeps the sign, so -0.0000 becomes -0.
  struct Case {
    double v;
    int decimals;
    const char* fixed;
    const char* trimmed;
  };
  const Case cases[] = {
      {1.5, 4, "1.5000", "1.5"},
      {2.0, 4, "2.0000", "2"},
      {0.125, 2, "0.12", "0.12"},        // exact tie: to even
      {0.375, 2, "0.38", "0.38"},        // exact tie: to even
      {2.675, 2, "2.67", "2.67"},        // 2.67499999… in binary
      {1.00005, 4, "1.0001", "1.0001"},  // 1.0000500000000000611…
      {-0.00001, 4, "-0.0000", "-0"},
      {123456789.0, 0, "123456789", "123456789"},
      {1e21, 1, "1000000000000000000000.0", "1000000000000000000000"},
      {kNaN, 3, "NaN", "NaN"},
      {-kInf, 3, "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed(c.v, c.decimals), c.fixed) << c.v;
    EXPECT_EQ(trimmed(c.v, c.decimals), c.trimmed) << c.v;
  }
}

TEST(NumFmt, ShortestDigitsRoundTrip) {
  // 1e-310 is subnormal, and 9007199254740993 is 2^53 + 1, which a double cannot hold, so the
  // literal is already 9007199254740992.
  for (double v : {0.1, 1.0 / 3.0, 123456.789, 6.02214076e23, 1e-310, 9007199254740993.0}) {
    Shortest s = shortest_digits(v);
    // The exponent belongs to the first digit: 123456.789 has digits 123456789 and exponent 5,
    // giving 1.23456789e5. A single digit gives text like 1.e-1, which strtod accepts.
    std::string text = s.digits.substr(0, 1) + "." + s.digits.substr(1) + "e" + std::to_string(s.exp10);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    EXPECT_NE(s.digits.back(), '0');
  }
}

TEST(NumFmt, ShortestPlainOf32BitFloats) {
  // The digits need only tell 32-bit neighbours apart, so a third ends at 0.33333334 rather than
  // running on to the digits a double would need.
  const std::pair<float, const char*> cases[] = {
      {1.0f, "1"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {0.5f, "0.5"},
      {1.0f / 3.0f, "0.33333334"},
      {1e-7f, "0.0000001"},
      {12.7f, "12.7"},
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {-1e10f, "-10000000000"},
      {16777216.0f, "16777216"},
      {8388607.5f, "8388607.5"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {static_cast<float>(kNaN), "NaN"},
      {static_cast<float>(kInf), "inf"},
      {static_cast<float>(-kInf), "-inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(shortest_plain_f32(v), want) << v;
}

TEST(NumFmt, TrimmedIntoABufferMatchesTrimmed) {
  for (const double v : {12.5, 100.0, 0.1234567, -0.0000004, 2.0000004, -3.25, 1e30, kNaN, -kInf}) {
    char buf[64];
    // The string is built from what trimmed_to returns, so no terminator is relied on. 64
    // characters suffice: 1e30 has 31 digits before the point, plus the point and six decimals.
    EXPECT_EQ(std::string(buf, trimmed_to(buf, buf + sizeof buf, v, 6)), trimmed(v, 6)) << v;
  }
}

// Every unsigned type prints its value, the extremes included; the 8-bit
// type is a number here, not a character.
TEST(NumFmt, IntegerOfEveryUnsignedType) {
  EXPECT_EQ(integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(integer(std::size_t{0}), "0");
  EXPECT_EQ(integer(std::uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(integer(std::uint16_t{65535}), "65535");
  EXPECT_EQ(integer(std::uint8_t{255}), "255");
  // The smallest long long has no positive counterpart, so negating it within its type would
  // overflow.
  EXPECT_EQ(integer(std::numeric_limits<long long>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace corvantile::numfmt
