/*
 * Exercises the STEP import from its text helpers up to the mesh loader. The lower tests feed
 * single statements, polygon lists or table-driven fake readers, so that a unit, a name or the
 * choice between two shell readers can be forced. The upper ones read whole STEP texts from the
 * fixtures and judge the resulting triangle soup by its box, its welded volume and its edge
 * census. Coordinates stay in the file's own unit with a scale to millimetres beside them, and the
 * loader is what applies that scale. The tests share no state and may run in any order.
 */
#include "core/solid/step_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "core/mesh/mesh.h"
#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/solid/occt_fixtures.h"

namespace corvantile::step_read {
namespace {

using geom3d::Box3;
using geom3d::Vec3;
using occt_step::Placement;

// The text includes the leading part, such as "could not parse mesh: ", so a comparison pins the
// kind of error as well as its wording.
std::string message(const core::CoreError& e) {
  return core::display_core_error(e);
}

// The box starts inside out, so the first point sets both ends. An empty soup returns it that way,
// and expect_box then fails on the infinities instead of passing by chance.
Box3 bounds(const std::vector<SoupTri>& soup) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box3 b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const SoupTri& t : soup) {
    for (const Vec3& p : t) {
      b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
      b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
  }
  return b;
}

// Six separate non-fatal checks, so one run shows each side that is off. `tol` is absolute and in
// the unit of the coordinates.
void expect_box(const Box3& b, Vec3 min, Vec3 max, double tol) {
  EXPECT_NEAR(b.min.x, min.x, tol);
  EXPECT_NEAR(b.min.y, min.y, tol);
  EXPECT_NEAR(b.min.z, min.z, tol);
  EXPECT_NEAR(b.max.x, max.x, tol);
  EXPECT_NEAR(b.max.y, max.y, tol);
  EXPECT_NEAR(b.max.z, max.z, tol);
}

// Welded volume and edge census of a soup.
struct Closed {
  // Signed: positive when the triangles wind outward, so a soup turned inside out shows up as a
  // negative volume.
  double volume = 0.0;
  geom3d::EdgeCounts edges;
};
// A soup gives each triangle its own three corners, so neighbours share no vertex index until they
// are welded. Without that step every edge would count as open. `weld` is a distance in the soup's
// unit.
Closed closed_volume(const std::vector<SoupTri>& soup, double weld = 1e-6) {
  const mesh::TriMesh m = geom3d::weld_vertices(soup, weld);
  return {geom3d::signed_volume(m), geom3d::count_edge_uses(m.triangles)};
}

// ---- the text around the readers -------------------------------------------

TEST(StepText, RefusedBeforeTheReadersSeeIt) {
  // A whole, readable file: the cases built from it differ by the inserted bytes alone, so those
  // bytes must be what causes the refusal.
  const std::string box = occt_fixtures::box_step(1, 1, 1);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The byte-order mark is valid UTF-8, so it passes the text check and is refused by the parse,
  // with the other message. The last case is a well-formed structure that holds just a point: it
  // parses, and is refused as unsupported instead.
  const Case cases[] = {
      {"not UTF-8", box.substr(0, 40) + "\xFF\xFE" + box.substr(40),
       "could not parse mesh: STEP: the file isn't text"},
      {"empty", "", "could not parse mesh: STEP: can't parse the file"},
      {"leading blank", " " + box, "could not parse mesh: STEP: can't parse the file"},
      {"leading line break", "\n" + box, "could not parse mesh: STEP: can't parse the file"},
      {"byte-order mark", "\xEF\xBB\xBF" + box, "could not parse mesh: STEP: can't parse the file"},
      {"not an exchange structure", "ISO-10303-21;\nthis is not STEP\n",
       "could not parse mesh: STEP: can't parse the file"},
      {"no shell",
       "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-"
       "21;\n",
       "unsupported input: STEP: no shell could be read (the file may use geometry Corvantile can't read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_step_mesh(c.bytes, 0.05, 0.001);
    // Fatal, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), c.error);
  }
}

TEST(StepText, LengthUnit) {
  const auto unit = [](const char* statement) { return std::string(statement); };
  struct Case {
    const char* name;
    std::string text;
    // Millimetres in one unit of the file, or nothing when no known length unit is found. A
    // centimetre is 0.01 m, hence 10.
    std::optional<double> mm;
  };
  // The foot refers to a #2 that its text does not hold, so 304.8 can only come from the name. The
  // radian is an SI unit as well, and must not be taken for a length.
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
    // Compared without a tolerance: the factors must be the very doubles written above, 0.001 and
    // 304.8 included.
    EXPECT_EQ(detect_length_unit(c.text), c.mm);
  }
}

TEST(StepText, ProductName) {
  // The second string is the name; when it is blank the first one stands in, and blanks around
  // either are cut. The keyword counts in upper case only, unlike those of the length units, and a
  // string that never closes gives no name.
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
  // Point i lies at x = i, so the x values of a triangle's corners give its indices back.
  for (int i = 0; i < 6; ++i) m.positions.push_back({static_cast<double>(i), 0, 0});
  // Filled in the reverse of the expected order, so that the result cannot simply follow the order
  // of these calls.
  m.polygons.push_back({0, 1, 2, 3, 4});
  m.quads.push_back({0, 1, 2, 3});
  m.triangles.push_back({5, 4, 3});
  m.triangles.push_back({0, 1, 9});  // out of range: left out
  const auto x = [](const SoupTri& t) {
    return std::array<int, 3>{static_cast<int>(t[0].x), static_cast<int>(t[1].x), static_cast<int>(t[2].x)};
  };
  // Each face is cut as a fan from its first corner: the quad gives 2 triangles and the pentagon
  // 3. With the one valid triangle in front that makes 6; index 9 has no place among the six
  // positions.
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
  // Each triangle winds outward, so all four enclose a volume of +1/6. With three, the edges of
  // the missing fourth are used once and stay open, which is the flaw the reader tests build on.
  const std::array<std::uint32_t, 3> all[] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  // `faces` must be from 0 to 4, as it indexes `all`.
  for (int i = 0; i < faces; ++i) m.triangles.push_back(all[i]);
  return m;
}

// Readers that answer from tables and count what they were asked.
class FakeReaders final : public ShellReaders {
 public:
  // Keyed by shell number. A missing key and an empty optional give the same answer: this reader
  // has no mesh for the shell.
  std::map<std::uint64_t, std::optional<PolygonMesh>> one, two;
  int asked_second = 0;
  std::optional<PolygonMesh> first(std::uint64_t s) override {
    return one.contains(s) ? one[s] : std::nullopt;
  }
  std::optional<PolygonMesh> second(std::uint64_t s) override {
    // Counted before the lookup, so a request that finds nothing still shows that the second
    // reader was asked.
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
  // A flawless first mesh settles the matter without asking the second reader, and a tie keeps the
  // first. A mesh without faces counts as none at all, while a flawed mesh is still taken when the
  // other reader has nothing better.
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
    // No places are listed, which means one copy where the shell stands, not zero copies.
    const ShellEntry shells[] = {{7, {}}};
    const ShellSoup soup = collect_shells(shells, readers, 1e-6, false);
    EXPECT_EQ(readers.asked_second > 0, c.second_asked);
    if (c.taken == 0) {
      EXPECT_TRUE(soup.triangles.empty());
      EXPECT_EQ(soup.shells, 0u);
      ASSERT_EQ(soup.notes.size(), 1u);
      EXPECT_EQ(soup.notes[0].message, "shell #7 could not be meshed and was left out");
      EXPECT_TRUE(soup.notes[0].warning);
      // Nothing was collected, so the reads of the first triangle below must not be reached.
      continue;
    }
    ASSERT_FALSE(soup.triangles.empty());
    // The first corner of a tetrahedron's first face is its position 0, whose x is the offset: 1
    // or 2, the same as the reader's number.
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
  // Three rows of four, each ending in its shift, so the 10 at index 7 is the move along y.
  twice.m = {1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1, 0};  // moved 10 along y
  Placement mirrored;
  mirrored.m = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // A mirror turns the winding inside out, and this flag goes with such a matrix. The volume check
  // below wants +1/6 for this copy, not -1/6.
  mirrored.reversed = true;
  const ShellEntry shells[] = {{3, {}}, {9, {Placement{}, twice, mirrored}}};
  const ShellSoup soup = collect_shells(shells, readers, 1e-6, true);
  // One copy of shell 3 and three of shell 9, with four triangles each. Copy k therefore starts at
  // triangle 4 * k, which the indices below rely on.
  ASSERT_EQ(soup.triangles.size(), 16u);
  EXPECT_EQ(soup.shells, 4u);
  EXPECT_EQ(soup.triangles[0][1], (Vec3{0, 1, 0}));   // shell 3 first
  EXPECT_EQ(soup.triangles[4][1], (Vec3{5, 1, 0}));   // shell 9 where it stands
  EXPECT_EQ(soup.triangles[8][1], (Vec3{5, 11, 0}));  // moved
  // Corner 0 lies at (5, 0, 0) before the mirror. The order of the other two corners is left to
  // the volume check.
  EXPECT_EQ(soup.triangles[12][0], (Vec3{-5, 0, 0}));
  // Each placed copy stays closed and outward, the mirrored one too.
  for (std::size_t k = 0; k < 4; ++k) {
    const std::vector<SoupTri> copy(soup.triangles.begin() + 4 * k, soup.triangles.begin() + 4 * k + 4);
    const Closed c = closed_volume(copy);
    // A base of 1/2 times height 1, over 3. No curved face is involved, so the tolerance covers
    // rounding alone.
    EXPECT_NEAR(c.volume, 1.0 / 6.0, 1e-12) << k;
    EXPECT_EQ(c.edges.open, 0u);
  }
  // Shell 3 stayed where it was in an assembly: said so.
  ASSERT_EQ(soup.notes.size(), 1u);
  EXPECT_EQ(soup.notes[0].message, "assembly flattened: 1 shell(s) kept in their own coordinates");
  EXPECT_TRUE(soup.notes[0].warning);
}

// ---- files written by the modelling library --------------------------------

TEST(StepRead, PrimitivesWithinTheChordTolerance) {
  const double tol = 0.05;
  struct Case {
    const char* name;
    std::string text;
    double volume;  // exact
    double area;    // bounds the tessellation's volume loss with the tolerance
    Vec3 min, max;
    // A box has exactly two triangles a face, so both limits are 12. The curved cases get wide
    // ranges, as their count depends on how the library divides the arcs.
    std::size_t min_triangles, max_triangles;
  };
  const double pi = std::numbers::pi;
  // The volume may be off by area times tolerance. For the cylinder that is 250 pi * 0.05, about
  // 39 of 1571. The plate's area is taken without its holes: 6400, which allows 320.
  const Case cases[] = {
      {"box", occt_fixtures::box_step(10, 20, 30), 6000, 2200, {0, 0, 0}, {10, 20, 30}, 12, 12},
      {"cylinder",
       occt_fixtures::cylinder_step(5, 20),
       pi * 25 * 20,
       2 * pi * 25 + 2 * pi * 5 * 20,
       {-5, -5, 0},
       {5, 5, 20},
       50,
       2000},
      {"plate with holes",
       occt_fixtures::plate_with_holes_step(),
       60 * 40 * 8 - 2 * pi * 25 * 8,
       2 * 60 * 40 + 2 * 60 * 8 + 2 * 40 * 8,
       {0, 0, 0},
       {60, 40, 8},
       50,
       5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_step_mesh(c.text, tol, 0.001);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    EXPECT_EQ(r->unit_scale, 1.0);
    EXPECT_EQ(r->shells, 1u);
    EXPECT_EQ(r->second_reader_shells, 0u);
    EXPECT_TRUE(r->notes.empty());
    EXPECT_GE(r->triangles.size(), c.min_triangles);
    EXPECT_LE(r->triangles.size(), c.max_triangles);
    expect_box(bounds(r->triangles), c.min, c.max, tol);
    const Closed closed = closed_volume(r->triangles);
    // The whole census must equal the empty one, not just its count of open edges.
    EXPECT_EQ(closed.edges, geom3d::EdgeCounts{});
    // Chords lie inside convex faces and outside concave ones, never
    // farther than the tolerance.
    EXPECT_NEAR(closed.volume, c.volume, c.area * tol);
  }
}

TEST(StepRead, ToleranceAndCoordinatesInTheFilesUnit) {
  // The same cylinder written in metres: coordinates stay in metres, and
  // the tolerance in millimetres is turned into metres, so the mesh has
  // the same facets.
  const auto r_mm = read_step_mesh(occt_fixtures::cylinder_step(5, 20), 0.05, 0.001);
  const auto r_m = read_step_mesh(occt_fixtures::cylinder_step(5, 20, "M"), 0.05, 0.001);
  ASSERT_TRUE(r_mm.has_value());
  ASSERT_TRUE(r_m.has_value()) << message(r_m.error());
  EXPECT_EQ(r_mm->unit_scale, 1.0);
  EXPECT_EQ(r_m->unit_scale, 1000.0);
  // Read as metres, 0.05 would be ten times the radius of 0.005 and give a far coarser mesh, so
  // equal counts show that the tolerance was converted.
  EXPECT_EQ(r_m->triangles.size(), r_mm->triangles.size());
  expect_box(bounds(r_m->triangles), {-0.005, -0.005, 0}, {0.005, 0.005, 0.02}, 0.05e-3);

  const std::string inch = occt_fixtures::inch_cube_step();
  const auto r_in = read_step_mesh(inch, 0.05, 0.001);
  ASSERT_TRUE(r_in.has_value()) << message(r_in.error());
  EXPECT_EQ(r_in->unit_scale, 25.4);
  // Flat faces have no chord error, so the corners must be exact up to rounding. They stay at 1,
  // not 25.4.
  expect_box(bounds(r_in->triangles), {0, 0, 0}, {1, 1, 1}, 1e-12);

  // The file as exporters often write it: the millimetre statement the inch
  // is defined from stands first.
  std::string mm_first = inch;
  const std::size_t milli = mm_first.find("SI_UNIT(.MILLI.,.METRE.)");
  ASSERT_NE(milli, std::string::npos);
  // First back to the equals sign, then to the number sign before it. This lands on the
  // statement's own number and not on a reference inside its brackets.
  const std::size_t start = mm_first.rfind('#', mm_first.rfind("=", milli));
  const std::size_t end = mm_first.find(';', milli) + 1;
  const std::string statement = mm_first.substr(start, end - start) + "\n";
  // Erased before the insertion: the new place lies earlier in the text, so inserting first would
  // shift `start` and `end`.
  mm_first.erase(start, end - start);
  // Five characters of "DATA;" and the line break after it.
  mm_first.insert(mm_first.find("DATA;") + 6, statement);
  ASSERT_LT(mm_first.find("MILLI"), mm_first.find("'INCH'"));
  const auto r_first = read_step_mesh(mm_first, 0.05, 0.001);
  ASSERT_TRUE(r_first.has_value()) << message(r_first.error());
  // Taking the first length statement would give 1.0 here; the context has to decide.
  EXPECT_EQ(r_first->unit_scale, 25.4);
  expect_box(bounds(r_first->triangles), {0, 0, 0}, {1, 1, 1}, 1e-12);
}

TEST(StepRead, LoaderScalesByTheFileUnitUnlessToldOtherwise) {
  const std::string inch = occt_fixtures::inch_cube_step();
  options::MeshOptions opts;
  auto loaded = mesh::load_mesh(inch, core::InputFormat::Step, opts);
  ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
  ASSERT_EQ(loaded->objects.size(), 1u);
  const mesh::TriMesh& m = loaded->objects[0].mesh;
  // An edge of 1 in the file becomes 25.4 mm, so the volume is about 16387.
  EXPECT_NEAR(geom3d::signed_volume(m), 25.4 * 25.4 * 25.4, 1e-6);
  ASSERT_FALSE(loaded->report.notes.empty());
  EXPECT_EQ(loaded->report.notes[0].message, "STEP with 1 shell(s), triangulated to 12 triangle(s)");

  // A unit set by the caller replaces the file's: the same edge of 1 is now 1 mm.
  opts.units = options::LengthUnit::Mm;
  loaded = mesh::load_mesh(inch, core::InputFormat::Step, opts);
  ASSERT_TRUE(loaded.has_value());
  // Read through `loaded` again, because `m` refers into the first result, which the assignment
  // has replaced.
  EXPECT_NEAR(geom3d::signed_volume(loaded->objects[0].mesh), 1.0, 1e-9);
}

TEST(StepRead, AssemblyPlacesEveryUse) {
  const auto r = read_step_mesh(occt_fixtures::assembly_step(), 0.05, 0.001);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(r->shells, 3u);
  EXPECT_TRUE(r->notes.empty());
  // Split the soup into its shells by welding and look at each one's box.
  const mesh::TriMesh m = geom3d::weld_vertices(r->triangles, 1e-6);
  // Shells are told apart by shared vertices, which works because the three placed parts lie well
  // away from each other.
  const auto shells = geom3d::split_shells(m.triangles);
  ASSERT_EQ(shells.size(), 3u);
  std::vector<std::pair<Box3, double>> parts;
  for (const auto& shell : shells) {
    std::vector<SoupTri> soup;
    for (const std::uint32_t t : shell) {
      const auto& tri = m.triangles[t];
      soup.push_back({m.vertices[tri[0]], m.vertices[tri[1]], m.vertices[tri[2]]});
    }
    parts.emplace_back(bounds(soup), closed_volume(soup).volume);
  }
  // The order of the shells is not what this test is about, so it sets its own: the box at x = 100
  // comes first, then the other two by y, 100 before -5.
  std::sort(parts.begin(), parts.end(),
            [](const auto& a, const auto& b) { return a.first.min.x > b.first.min.x; });
  expect_box(parts[0].first, {100, 0, 0}, {110, 10, 10}, 1e-6);
  EXPECT_NEAR(parts[0].second, 1000, 1e-6);
  std::sort(parts.begin() + 1, parts.end(),
            [](const auto& a, const auto& b) { return a.first.min.y > b.first.min.y; });
  expect_box(parts[1].first, {0, 100, 0}, {10, 110, 10}, 1e-6);
  EXPECT_NEAR(parts[1].second, 1000, 1e-6);
  expect_box(parts[2].first, {-5, -5, 100}, {5, 5, 120}, 0.05);
  // The cylinder's area is about 785, rounded up to 1000, which allows an error of 50 in about
  // 1571.
  EXPECT_NEAR(parts[2].second, std::numbers::pi * 25 * 20, 0.05 * 1000);
}

TEST(StepRead, SecondReaderMeshesWhatTheFirstCannot) {
  // One vertex record is broken: the product's transfer fails as a whole;
  // the second reader takes the faces one by one and keeps those that do
  // not need the vertex.
  std::string text = occt_fixtures::box_step(10, 20, 30);
  const std::size_t vertex = text.find("VERTEX_POINT('',");
  ASSERT_NE(vertex, std::string::npos);
  const std::size_t point = text.find('#', vertex);
  // Only the number sign is replaced, so the old digits stay behind the new ones: #15 would become
  // #9999915.
  text.replace(point, 1, "#99999");  // a reference to nothing
  const auto r = read_step_mesh(text, 0.05, 0.001);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(r->shells, 1u);
  EXPECT_EQ(r->second_reader_shells, 1u);
  // Three faces of a box meet at a corner. The other three do not need it and give 6 triangles; a
  // full 12 would mean that the broken record had cost nothing.
  EXPECT_GE(r->triangles.size(), 6u);
  EXPECT_LT(r->triangles.size(), 12u);
}

}  // namespace
}  // namespace corvantile::step_read
