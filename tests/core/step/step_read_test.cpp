/*
 * Checks the STEP reading side from raw text to a placed triangle soup. The StepText tests hand
 * short hand-written files to the text functions: the refusals of read_step_mesh, the length unit,
 * the product name and the splitting of polygons. The StepShells tests run collect_shells against
 * FakeReaders, whose two tables stand in for real shell readers, so that the choice between them
 * and the placing of shells can be seen in the coordinates. tetra supplies the meshes for both:
 * its x offset tells where a triangle came from, and its face count decides whether the mesh is
 * closed.
 */
#include "core/step/step_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "soup_check.h"

namespace corvantile::step_read {
namespace {

using geom3d::Vec3;
using occt_step::Placement;

// Errors are compared as rendered text, so the expected strings include the prefix "could not
// parse mesh: ".
std::string message(const core::CoreError& e) {
  return core::display_core_error(e);
}

using soup_check::Closed;
using soup_check::closed_volume;

// ---- the text around the readers -------------------------------------------

// Text the library never sees (the library's refusals are tested with it,
// in tests/occt).
TEST(StepText, RefusedBeforeTheReadersSeeIt) {
  const std::string minimal =
      "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;"
      "\n";
  constexpr const char* kCantParse = "could not parse mesh: STEP: can't parse the file";
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Offset 30 lies just before "DATA;", so the first case breaks the encoding in the middle of the
  // file and leaves its opening intact. 0xFF and 0xFE occur nowhere in valid UTF-8. The last three
  // cases put valid characters before the opening keyword, which must be the very first thing in
  // the file.
  const Case cases[] = {
      {"not UTF-8", minimal.substr(0, 30) + "\xFF\xFE" + minimal.substr(30),
       "could not parse mesh: STEP: the file isn't text"},
      {"empty", "", kCantParse},
      {"leading blank", " " + minimal, kCantParse},
      {"leading line break", "\n" + minimal, kCantParse},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, kCantParse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_step_mesh(c.bytes, 0.05, 0.001);
    // Has to stop the test on a value, because error() may only be read when there is none.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), c.error);
  }
}

TEST(StepText, LengthUnit) {
  const auto unit = [](const char* statement) { return std::string(statement); };
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> mm;
  };
  // The expected number is millimetres per file unit, so a plain metre gives 1000. The FOOT text
  // never defines its #2, so 304.8 has to come from the unit's name. In the last case the context
  // names #3, an unknown MIL, and the result falls back to the first usable statement, #1 in
  // centimetres, giving 10.
  const Case cases[] = {
      {"milli", unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));"), 1.0},
      {"no prefix", unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.));"), 1000.0},
      {"lower case centi", unit("#1=(length_unit()named_unit(*)si_unit(.centi.,.metre.));"), 10.0},
      {"micro", unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MICRO.,.METRE.));"), 0.001},
      {"kilo", unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.KILO.,.METRE.));"), 1000000.0},
      {"foot", unit("#1=(CONVERSION_BASED_UNIT('FOOT',#2)LENGTH_UNIT()NAMED_UNIT(#3));"), 304.8},
      {"no length unit", unit("#1=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));"), std::nullopt},
      {"an unknown name is skipped",
       unit("#1=(CONVERSION_BASED_UNIT('MIL',#2)LENGTH_UNIT()NAMED_UNIT(#3));\n"
            "#4=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.));"),
       1000.0},
      {"without a context the first statement decides",
       unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
            "#2=(CONVERSION_BASED_UNIT('INCH',#3)LENGTH_UNIT()NAMED_UNIT(#1));"),
       1.0},
      // Exporters define the inch through a millimetre statement written
      // first; the context names the inch, and the inch it is.
      {"the context's unit decides",
       unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
            "#2=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#1);\n"
            "#3=(CONVERSION_BASED_UNIT('INCH',#2)LENGTH_UNIT()NAMED_UNIT(#4));\n"
            "#5=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n"
            "#6=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#7))"
            "GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#3))REPRESENTATION_CONTEXT('',''));"),
       25.4},
      {"a context with an unknown unit falls back",
       unit("#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.CENTI.,.METRE.));\n"
            "#3=(CONVERSION_BASED_UNIT('MIL',#2)LENGTH_UNIT()NAMED_UNIT(#4));\n"
            "#6=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#3))"
            "REPRESENTATION_CONTEXT('',''));"),
       10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals exactly: a missing unit must come back as nullopt, and no default such as
    // 1.0 would pass.
    EXPECT_EQ(detect_length_unit(c.text), c.mm);
  }
}

TEST(StepText, ProductName) {
  // The second string of PRODUCT is preferred; when it is empty or blank the first one is used,
  // and surrounding blanks are dropped. The keyword has to be upper case, unlike the unit keywords
  // above, and a statement that breaks off inside a string gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"#7=PRODUCT('Bracket','Bracket B','',(#8));", "Bracket B"},
      {"#7=PRODUCT('P-100','','',(#8));", "P-100"},
      {"#7=PRODUCT('  Hub  ',' ','',(#8));", "Hub"},
      {"#7=SHAPE('x','y');", ""},
      {"#7=product('x','y','',(#8));", ""},
      {"#7=PRODUCT('only one", ""},
  };
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(product_name(text), name);
  }
}

TEST(StepText, PolygonsBecomeTrianglesInKindOrder) {
  PolygonMesh m;
  // Point i has x = i, so the x of a corner in the result is the index it was made from.
  for (int i = 0; i < 6; ++i) m.positions.push_back({static_cast<double>(i), 0, 0});
  m.polygons.push_back({0, 1, 2, 3, 4});
  m.quads.push_back({0, 1, 2, 3});
  m.triangles.push_back({5, 4, 3});
  m.triangles.push_back({0, 1, 9});  // out of range: left out
  const auto x = [](const SoupTri& t) {
    return std::array<int, 3>{static_cast<int>(t[0].x), static_cast<int>(t[1].x), static_cast<int>(t[2].x)};
  };
  // Triangles come first, then quads, then polygons, although the mesh was filled in the opposite
  // order. Each larger face is a fan around its first corner: the quad gives 2 triangles and the
  // pentagon 3, which with the one valid triangle makes 6.
  const std::vector<std::array<int, 3>> expected = {{5, 4, 3}, {0, 1, 2}, {0, 2, 3},
                                                    {0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  std::vector<std::array<int, 3>> got;
  for (const SoupTri& t : polygon_triangles(m)) got.push_back(x(t));
  EXPECT_EQ(got, expected);
}

// ---- the choice between the readers ----------------------------------------

// A tetrahedron at x offset `dx`; `faces` of its four triangles.
PolygonMesh tetra(double dx, int faces = 4) {
  PolygonMesh m;
  m.positions = {{dx, 0, 0}, {dx + 1, 0, 0}, {dx, 1, 0}, {dx, 0, 1}};
  // The corners run counter-clockwise seen from outside, so all four faces enclose a volume of
  // +1/6. Leaving out the last face opens the three edges around it. `faces` must not exceed 4,
  // the length of this table.
  const std::array<std::uint32_t, 3> all[] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (int i = 0; i < faces; ++i) m.triangles.push_back(all[i]);
  return m;
}

// Readers that answer from tables and count what they were asked.
class FakeReaders final : public ShellReaders {
 public:
  // Answers by shell number. A number without an entry and an entry holding nullopt both read as
  // "no mesh".
  std::map<std::uint64_t, std::optional<PolygonMesh>> one, two;
  // Only calls to the second reader are counted, since the tests ask whether it was consulted at
  // all.
  int asked_second = 0;
  std::optional<PolygonMesh> first(std::uint64_t s) override {
    return one.contains(s) ? one[s] : std::nullopt;
  }
  std::optional<PolygonMesh> second(std::uint64_t s) override {
    ++asked_second;
    return two.contains(s) ? two[s] : std::nullopt;
  }
};

TEST(StepShells, EachShellTakesTheReaderWithFewerFlaws) {
  // Reader 1's mesh has x offset 1, reader 2's offset 2: the soup tells
  // which one was taken.
  struct Case {
    const char* name;
    std::optional<PolygonMesh> one, two;
    int taken;  // 0 none, 1 or 2
    bool second_asked;
  };
  // The second reader is asked only when the first mesh is missing, empty or flawed. It then has
  // to be strictly better to win, so a tie stays with the first, while a flawed mesh still beats
  // having none.
  const Case cases[] = {
      {"clean first", tetra(1), tetra(2), 1, false},
      {"flawed first, clean second", tetra(1, 3), tetra(2), 2, true},
      {"equal flaws keep the first", tetra(1, 3), tetra(2, 3), 1, true},
      {"more flaws in the second", tetra(1, 3), tetra(2, 1), 1, true},
      {"first missing, second flawed", std::nullopt, tetra(2, 2), 2, true},
      {"first empty, second flawed", PolygonMesh{}, tetra(2, 2), 2, true},
      {"first flawed, second missing", tetra(1, 2), std::nullopt, 1, true},
      {"neither", std::nullopt, PolygonMesh{}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReaders readers;
    readers.one[7] = c.one;
    readers.two[7] = c.two;
    // An empty list of places leaves the shell in its own coordinates. With the last argument of
    // collect_shells false this brings no note, as the check for empty notes below requires.
    const ShellEntry shells[] = {{7, {}}};
    const ShellSoup soup = collect_shells(shells, readers, 1e-6, false);
    EXPECT_EQ(readers.asked_second > 0, c.second_asked);
    if (c.taken == 0) {
      EXPECT_TRUE(soup.triangles.empty());
      EXPECT_EQ(soup.shells, 0u);
      ASSERT_EQ(soup.notes.size(), 1u);
      EXPECT_EQ(soup.notes[0].message, "shell #7 could not be meshed and was left out");
      EXPECT_TRUE(soup.notes[0].warning);
      // The checks after this read the first triangle, which this case doesn't have.
      continue;
    }
    ASSERT_FALSE(soup.triangles.empty());
    // Corner 0 of the first face is the tetrahedron's vertex at x = dx, so it reads 1 or 2 like
    // the reader.
    EXPECT_EQ(soup.triangles[0][0].x, c.taken);
    EXPECT_EQ(soup.shells, 1u);
    EXPECT_EQ(soup.second_reader_shells, c.taken == 2 ? 1u : 0u);
    EXPECT_TRUE(soup.notes.empty());
  }
}

TEST(StepShells, ShellsFollowTheirNumbersAndEveryPlace) {
  FakeReaders readers;
  readers.one[3] = tetra(0);
  readers.one[9] = tetra(5);
  Placement twice;
  // Three rows of four numbers, the fourth of each row being the shift: the 10 ends the y row.
  twice.m = {1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1, 0};  // moved 10 along y
  Placement mirrored;
  mirrored.m = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // Negating x turns the winding inside out; this flag announces it, so that the copy can be
  // turned back outward.
  mirrored.reversed = true;
  // (Shell 9 as a solid's void: every placed copy is marked.)
  const ShellEntry shells[] = {{3, {}, false}, {9, {Placement{}, twice, mirrored}, true}};
  const ShellSoup soup = collect_shells(shells, readers, 1e-6, true);
  ASSERT_EQ(soup.triangles.size(), 16u);
  EXPECT_EQ(soup.shells, 4u);
  // Running totals of triangles, one per placed copy: 4 for shell 3, then 4 more for each of the
  // three places of shell 9.
  EXPECT_EQ(soup.shell_ends, (std::vector<std::uint64_t>{4, 8, 12, 16}));
  EXPECT_EQ(soup.shell_voids, (std::vector<std::uint8_t>{0, 1, 1, 1}));
  // Corner 1 of the first face is vertex 2 of tetra, at (dx, 1, 0). The mirrored copy is checked
  // at corner 0 instead, which goes from x = 5 to -5.
  EXPECT_EQ(soup.triangles[0][1], (Vec3{0, 1, 0}));   // shell 3 first
  EXPECT_EQ(soup.triangles[4][1], (Vec3{5, 1, 0}));   // shell 9 where it stands
  EXPECT_EQ(soup.triangles[8][1], (Vec3{5, 11, 0}));  // moved
  EXPECT_EQ(soup.triangles[12][0], (Vec3{-5, 0, 0}));
  // Each placed copy stays closed and outward, the mirrored one too.
  for (std::size_t k = 0; k < 4; ++k) {
    const std::vector<SoupTri> copy(soup.triangles.begin() + 4 * k, soup.triangles.begin() + 4 * k + 4);
    // The volume is signed, so a mirrored copy that kept its winding would give -1/6 here.
    const Closed c = closed_volume(copy);
    EXPECT_NEAR(c.volume, 1.0 / 6.0, 1e-12) << k;
    EXPECT_EQ(c.edges.open, 0u);
  }
  // Shell 3 stayed where it was in an assembly: said so.
  ASSERT_EQ(soup.notes.size(), 1u);
  // Shell 9 has places and isn't counted; the 1 is shell 3, whose list is empty.
  EXPECT_EQ(soup.notes[0].message, "assembly flattened: 1 shell(s) kept in their own coordinates");
  EXPECT_TRUE(soup.notes[0].warning);
}

}  // namespace
}  // namespace corvantile::step_read
