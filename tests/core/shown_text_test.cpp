// Text from files as a terminal is shown it: the escapes and the excerpts
// that messages quote.

#include "core/util/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvantile::shown_text {
namespace {

TEST(ShownText, EscapesWhatATerminalWouldObey) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Plate ✓ 10 mm", "Plate ✓ 10 mm"},
      {"a\nb", "a\\nb"},
      {"tab\there\r", "tab\\there\\r"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},  // sets the window title
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},        // clears the screen
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\u{9b}31m"},  // C1 control sequence introducer
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(escape(text), shown) << text;
    EXPECT_EQ(escape(escape(text)), shown) << "escaping twice changes nothing: " << text;
  }
}

TEST(ShownText, ExcerptsKeepTheFirstCharacters) {
  EXPECT_EQ(excerpt("short"), "short");
  EXPECT_EQ(excerpt(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(excerpt(std::string(61, 'a')), std::string(60, 'a') + "…");
  EXPECT_EQ(excerpt("ääääää", 3), "äää…");  // characters, not bytes
  EXPECT_EQ(excerpt("ab\xff\xff"
                    "cd",
                    3),
            "ab\xef\xbf\xbd…");
  // A megabyte of input is quoted in a line.
  EXPECT_EQ(excerpt(std::string(1 << 20, 'x')).size(), 60 + std::string("…").size());
}

}  // namespace
}  // namespace corvantile::shown_text
