/*
 * Checks the STEP reader on files written by the modelling library, whose exact dimensions are
 * known. Most tests take text from a fixture, run it through read_step_mesh, and compare the
 * triangles' bounding box and enclosed volume with the exact solid, allowing for the chord
 * tolerance. Others alter the text first, to move the unit statement or break a reference, or go
 * through load_mesh to see the file's unit applied. The last two cover the second reader, which
 * takes over when the first one fails or leaves a gap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "../core/step/soup_check.h"
#include "core/mesh/mesh.h"
#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/mesh_input/mesh_input.h"
#include "core/step/step_read.h"
#include "step_fixtures.h"

namespace corvantile::step_read {
namespace {

using geom3d::Box3;
using geom3d::Vec3;

std::string message(const core::CoreError& e) {
  return core::display_core_error(e);
}

// Starts from an inside-out infinite box, so the first point sets both corners. An empty soup
// keeps that inverted box, which no expected box can match.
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

void expect_box(const Box3& b, Vec3 min, Vec3 max, double tol) {
  EXPECT_NEAR(b.min.x, min.x, tol);
  EXPECT_NEAR(b.min.y, min.y, tol);
  EXPECT_NEAR(b.min.z, min.z, tol);
  EXPECT_NEAR(b.max.x, max.x, tol);
  EXPECT_NEAR(b.max.y, max.y, tol);
  EXPECT_NEAR(b.max.z, max.z, tol);
}

using soup_check::Closed;
using soup_check::closed_volume;

// Files written by the modelling library, read back.

TEST(StepRead, RefusedByTheParserOrWithoutShells) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The first text fails in the parser. The second is a well-formed file holding a single point,
  // so it gets past the parser and fails for want of a shell. The full messages are compared, so
  // rewording either one breaks this test.
  const Case cases[] = {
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
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), c.error);
  }
}

TEST(StepRead, PrimitivesWithinTheChordTolerance) {
  const double tol = 0.05;
  struct Case {
    const char* name;
    std::string text;
    double volume;  // exact
    double area;    // bounds the tessellation's volume loss with the tolerance
    Vec3 min, max;
    std::size_t min_triangles, max_triangles;
  };
  const double pi = std::numbers::pi;
  // A box is flat, so its count is exact: 6 faces of 2 triangles each. Curved parts get a wide
  // range instead, as their facet count depends on how the mesher divides the circles.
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
    // A flat facet may miss the outermost point of a curve by up to the chord tolerance, so the
    // box is allowed the same error.
    expect_box(bounds(r->triangles), c.min, c.max, tol);
    const Closed closed = closed_volume(r->triangles);
    EXPECT_EQ(closed.edges, mesh::EdgeCounts{});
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
  EXPECT_EQ(r_m->triangles.size(), r_mm->triangles.size());
  // 5 mm is 0.005 m, and the 0.05 mm tolerance becomes 0.05e-3 m. Without that conversion 0.05
  // would mean 50 mm, coarser than the whole cylinder.
  expect_box(bounds(r_m->triangles), {-0.005, -0.005, 0}, {0.005, 0.005, 0.02}, 0.05e-3);

  const std::string inch = occt_fixtures::inch_cube_step();
  const auto r_in = read_step_mesh(inch, 0.05, 0.001);
  ASSERT_TRUE(r_in.has_value()) << message(r_in.error());
  // unit_scale is millimetres per file unit, while the triangles stay in file units: the cube's
  // side reads as 1, not 25.4.
  EXPECT_EQ(r_in->unit_scale, 25.4);
  expect_box(bounds(r_in->triangles), {0, 0, 0}, {1, 1, 1}, 1e-12);

  // The file as exporters often write it: the millimetre statement the inch
  // is defined from stands first.
  std::string mm_first = inch;
  const std::size_t milli = mm_first.find("SI_UNIT(.MILLI.,.METRE.)");
  ASSERT_NE(milli, std::string::npos);
  // Walks back from the unit to the equals sign of its statement, then to the # that begins the
  // statement's number. The end found next includes the semicolon, so the statement moves as a
  // whole and references to its number still hold.
  const std::size_t start = mm_first.rfind('#', mm_first.rfind("=", milli));
  const std::size_t end = mm_first.find(';', milli) + 1;
  const std::string statement = mm_first.substr(start, end - start) + "\n";
  mm_first.erase(start, end - start);
  // The 6 skips the five characters of "DATA;" and the line break after them, which makes the
  // statement the first one in the data section.
  mm_first.insert(mm_first.find("DATA;") + 6, statement);
  // Confirms that the edit produced the intended order; otherwise the checks below could pass on a
  // file that still names the inch first.
  ASSERT_LT(mm_first.find("MILLI"), mm_first.find("'INCH'"));
  const auto r_first = read_step_mesh(mm_first, 0.05, 0.001);
  ASSERT_TRUE(r_first.has_value()) << message(r_first.error());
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
  // With no unit given, the loader applies the file's scale: a side of 1 becomes 25.4 and the
  // volume 16387.064.
  EXPECT_NEAR(mesh::signed_volume(m), 25.4 * 25.4 * 25.4, 1e-6);
  ASSERT_FALSE(loaded->report.notes.empty());
  EXPECT_EQ(loaded->report.notes[0].message, "STEP with 1 shell(s), triangulated to 12 triangle(s)");

  // An explicit unit overrides the one in the file: the side of 1 is taken as 1 mm, so the volume
  // is 1.
  opts.units = options::LengthUnit::Mm;
  loaded = mesh::load_mesh(inch, core::InputFormat::Step, opts);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_NEAR(mesh::signed_volume(loaded->objects[0].mesh), 1.0, 1e-9);
}

TEST(StepRead, AssemblyPlacesEveryUse) {
  const auto r = read_step_mesh(occt_fixtures::assembly_step(), 0.05, 0.001);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(r->shells, 3u);
  EXPECT_TRUE(r->notes.empty());
  // Split the soup into its shells by welding and look at each one's box.
  const mesh::TriMesh m = mesh::weld_vertices(r->triangles, 1e-6);
  const auto shells = mesh::split_shells(m.triangles);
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
  // The order of the shells isn't relied on. Sorting by lowest x, largest first, gives 100, 0 and
  // about -5, which puts the cube moved along x in front. The second sort separates the other two
  // by lowest y: 100 for the cube and about -5 for the cylinder.
  std::sort(parts.begin(), parts.end(),
            [](const auto& a, const auto& b) { return a.first.min.x > b.first.min.x; });
  expect_box(parts[0].first, {100, 0, 0}, {110, 10, 10}, 1e-6);
  EXPECT_NEAR(parts[0].second, 1000, 1e-6);
  std::sort(parts.begin() + 1, parts.end(),
            [](const auto& a, const auto& b) { return a.first.min.y > b.first.min.y; });
  expect_box(parts[1].first, {0, 100, 0}, {10, 110, 10}, 1e-6);
  EXPECT_NEAR(parts[1].second, 1000, 1e-6);
  expect_box(parts[2].first, {-5, -5, 100}, {5, 5, 120}, 0.05);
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
  // Only the # is replaced and the old digits stay behind it, so a reference such as #12 turns
  // into #9999912, far beyond the numbers in so small a file.
  text.replace(point, 1, "#99999");  // a reference to nothing
  const auto r = read_step_mesh(text, 0.05, 0.001);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(r->shells, 1u);
  EXPECT_EQ(r->second_reader_shells, 1u);
  // A box corner belongs to three of the six faces. The three faces that don't touch it give at
  // least 6 triangles, and fewer than 12 shows that the box did not come through whole.
  EXPECT_GE(r->triangles.size(), 6u);
  EXPECT_LT(r->triangles.size(), 12u);
}

TEST(StepRead, SecondReaderSewsAGapTheFirstLeavesOpen) {
  // The cap stands 0.01 mm off the wall: more than the weld distance, less
  // than the chord tolerance the second reader sews across.
  const auto r = read_step_mesh(occt_fixtures::gapped_cylinder_step(5, 20, 0.01), 0.05, 0.001);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(r->shells, 1u);
  EXPECT_EQ(r->second_reader_shells, 1u);
  const Closed closed = closed_volume(r->triangles, 0.001);
  EXPECT_EQ(closed.edges, mesh::EdgeCounts{});
  // The cylinder's surface is about 785 mm², rounded up to 800 here, so the volume may be off by
  // 40 mm³. The 0.01 mm lift itself accounts for less than 1 mm³ of that.
  EXPECT_NEAR(closed.volume, std::numbers::pi * 25 * 20, 0.05 * 800);
}

}  // namespace
}  // namespace corvantile::step_read
