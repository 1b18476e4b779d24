/*
 * Checks that `load_font_faces` turns font bytes into a sorted list of family names. Fonts built
 * from chosen name records test the sorting and merging, and an installed font tests real data.
 * Bytes that are no font give an empty list.
 */
#include "core/svg/font_faces.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/font_fixture.h"
#include "support/temp_dir.h"

namespace corvantile::core {
namespace {

TEST(FontFaces, FamilyNamesSortedWithoutRepeats) {
  struct Case {
    const char* name;
    nlohmann::json faces;
    std::vector<std::string> expected;
  };
  // Names sort by their lower-case form, and ties keep their order. Merging then drops exact
  // repeats next to each other, so "Arial", "ARIAL", "Arial" stays three entries. The accented
  // capital sorts after "Zeta" because its lower-case code point lies above "z".
  const Case cases[] = {
      {"three faces of one family", {{{3, 1, 1033, "X"}}, {{3, 1, 1033, "X"}}, {{3, 1, 1033, "X"}}}, {"X"}},
      {"hidden names left out", {{{3, 1, 1033, "Sans"}, {3, 1, 1031, ".Hidden"}}}, {"Sans"}},
      {"lower-case order, ties kept",
       {{{3, 1, 1033, "b"}, {3, 1, 1031, "A"}, {3, 1, 1036, "a"}}},
       {"A", "a", "b"}},
      {"only equal neighbours merge",
       {{{3, 1, 1033, "Arial"}, {3, 1, 1031, "ARIAL"}, {3, 1, 1036, "Arial"}}},
       {"Arial", "ARIAL", "Arial"}},
      {"full case mapping",
       {{{3, 1, 1033, "\u00C9cole"}}, {{3, 1, 1033, "Zeta"}}, {{3, 1, 1033, "eagle"}}},
       {"eagle", "Zeta", "\u00C9cole"}},
      {"US English first", {{{3, 1, 1031, "Deutsch"}, {3, 1, 1033, "English"}}}, {"Deutsch", "English"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_font_faces(testing::font_with_names(c.faces)), c.expected);
  }
}

TEST(FontFaces, WhatIsNoFontHasNoFamilies) {
  EXPECT_TRUE(load_font_faces("").empty());
  EXPECT_TRUE(load_font_faces("family: Arial\n").empty());
  const std::string real = testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf");
  EXPECT_EQ(load_font_faces(real), std::vector<std::string>{"DejaVu Serif"});
  // Keeps the first fiftieth of the file.
  EXPECT_TRUE(load_font_faces(real.substr(0, real.size() / 50)).empty());
}

}  // namespace
}  // namespace corvantile::core
