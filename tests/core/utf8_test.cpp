/*
 * Checks the UTF-8 helpers against strings spelled out byte by byte. Validation and lossy repair
 * share one table; encoding and the white-space test take code points directly. Each expected
 * repair puts U+FFFD, bytes EF BF BD, where ill-formed input stood.
 */
#include "core/util/utf8.h"

#include <gtest/gtest.h>

namespace corvantile::utf8 {
namespace {

struct Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

// E2 82 starts a good three-byte sequence, so together they give one mark. In ED A0 80 the A0
// cannot follow ED, so each byte gives its own.
TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"Halterung f\xC3\xBCr Rohr", true, "Halterung f\xC3\xBCr Rohr"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},          // U+1F600
      {"a\xFFz", false, "a" + fffd + "z"},                     // never-valid byte
      {"\xC0\xAF", false, fffd + fffd},                        // overlong '/'
      {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x82", false, fffd},                               // truncated at the end
      {"\xE2\x82z", false, fffd + "z"},                        // truncated before ASCII
      {"\xC3\xBC\x80", false, "\xC3\xBC" + fffd},              // stray continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(lossy(c.bytes), c.lossy);
  }
  // A zero-based byte offset: two good bytes fill 0 and 1.
  EXPECT_EQ(first_invalid("ab\xFF"), 2u);
  EXPECT_EQ(first_invalid("ab"), std::nullopt);
}

TEST(Utf8, AppendEncodesAndReplacesImpossibleCodePoints) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00FC', U'\u20AC', U'\U0001F600'}) append(out, cp);
  EXPECT_EQ(out, "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  // Neither a surrogate nor a value past U+10FFFF has a UTF-8 form.
  append(out, 0xD800);
  append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, WhiteSpaceIsTheUnicodeSet) {
  for (const char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                            0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
  // U+200B and U+FEFF show no ink, yet lack the White_Space property.
  for (const char32_t cp : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x7F, 0x84, 0x180E, 0x200B, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace corvantile::utf8
