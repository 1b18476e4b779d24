#include "core/util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace corvantile::ascii {
namespace {

struct Case {
  std::string a;
  std::string b;
  bool equal;
};

// Only A to Z fold: the neighbours of the letter ranges and every byte of a
// UTF-8 sequence stay as they are.
TEST(Ascii, FoldsOnlyLetters) {
  const Case cases[] = {
      {"PNG", "png", true},
      {"3D/3DModel.model", "3d/3dmodel.model", true},
      {"", "", true},
      {"a", "ab", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä differ beyond ASCII
      {"Z\xC3\x84", "z\xC3\x84", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(lowered("AZ@[`{ \xC3\x84"), "az@[`{ \xC3\x84");
}

}  // namespace
}  // namespace corvantile::ascii
