#include "core/util/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/plugin.h"
#include "core/util/unicode_plugin.h"

namespace corvantile::unicode {
namespace {

const PluginApi& icu() {
  const auto entry = plugin::entry("unicode");
  EXPECT_TRUE(entry) << entry.error();
  return *static_cast<const PluginApi*>(entry.value());
}

// ASCII is answered without the Unicode library: every code point the same
// as the library answers it.
TEST(Unicode, AsciiAnsweredAsTheUnicodeDatabaseAnswersIt) {
  const PluginApi& db = icu();
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    EXPECT_EQ(is_alphabetic(cp), db.is_alphabetic(cp)) << static_cast<unsigned>(cp);
    EXPECT_EQ(is_number(cp), db.is_number(cp)) << static_cast<unsigned>(cp);
    const std::string one(1, static_cast<char>(cp));
    EXPECT_EQ(lower(one), db.lower(one)) << static_cast<unsigned>(cp);
  }
}

// Beyond ASCII the database decides: letters and numbers of other scripts
// and categories, full lower-casing, ill-formed bytes as U+FFFD.
TEST(Unicode, BeyondAsciiAsksTheUnicodeDatabase) {
  struct Char {
    char32_t cp;
    bool alphabetic;
    bool number;
  };
  const Char chars[] = {
      {U'\u00e9', true, false},   // é
      {U'\u03a9', true, false},   // Ω
      {U'\u0661', false, true},   // Arabic-Indic digit one (Nd)
      {U'\u2167', true, true},    // Roman numeral eight (Nl, also Alphabetic)
      {U'\u00b2', false, true},   // superscript two (No)
      {U'\u00d7', false, false},  // ×
      {U'\u4e2d', true, false},   // a CJK ideograph
  };
  for (const Char& c : chars) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_number(c.cp), c.number) << static_cast<unsigned>(c.cp);
  }
  EXPECT_EQ(lower("ABC-xyz 09"), "abc-xyz 09");
  EXPECT_EQ(lower("\u00c4PFEL \u03a3\u039f\u03a6\u0399\u0391"), "\u00e4pfel \u03c3\u03bf\u03c6\u03b9\u03b1");
  EXPECT_EQ(lower("A\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace corvantile::unicode
