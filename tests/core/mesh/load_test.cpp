/*
 * Follows STL bytes from reading to a loaded mesh and on to its report. read_stl and
 * read_mesh_file give a raw mesh with notes and a unit scale, load_mesh adds scaling, the axis
 * change, welding and optional repair, and mesh_stats sums up the loaded objects. Fixture meshes
 * are taken apart into triangle soups and encoded in memory, so expected counts follow from the
 * shape. Many refusals are compared by their full text, so rewording a message breaks tests here.
 * One test runs /usr/bin/admesh as a second opinion and fails when that program gives no usable
 * answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "../nonfinite.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_read.h"
#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/mesh_input/mesh_input.h"
#include "core/progress.h"
#include "mesh_fixtures.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::mesh {
namespace {

using core::CoreErrorKind;
using mesh_fixtures::cube;
using mesh_fixtures::soup_of;

using testing::kNaN;

options::MeshOptions defaults() {
  return {};
}

// Tests compare this text, so they pin the prefix that display_core_error puts before the detail
// as well as the detail itself.
std::string message(const core::CoreError& e) {
  return core::display_core_error(e);
}

// One table covers both encodings, because the reader picks between them from the bytes alone. A
// successful read is judged by its first note, a failed one by its error text.
TEST(StlRead, BinaryOrAsciiAndTheirRefusals) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string outcome;  // the note, or the error's message
  };
  // The 12 triangles take 84 + 50 * 12 = 684 bytes. The cases that cut this to 683 or stretch it
  // to 685 show that the length must match the stored count exactly.
  const std::string cube_bin = mesh_fixtures::binary_stl(soup_of(cube()));
  const Case cases[] = {
      {"empty binary", mesh_fixtures::binary_stl({}), "binary STL with 0 triangle(s)"},
      {"binary with a solid header", mesh_fixtures::binary_stl(soup_of(cube()), "solid cube"),
       "binary STL with 12 triangle(s)"},
      {"binary one byte short", cube_bin.substr(0, cube_bin.size() - 1),
       "could not parse mesh: not ASCII STL and not a valid binary STL"},
      {"binary one byte long", cube_bin + "x",
       "could not parse mesh: not ASCII STL and not a valid binary STL"},
      {"text", mesh_fixtures::ascii_stl(soup_of(cube())), "ASCII STL with 12 triangle(s)"},
      {"text after blank lines", " \r\n\t\xC2\xA0" + mesh_fixtures::ascii_stl(soup_of(cube())),
       "ASCII STL with 12 triangle(s)"},
      {"upper-case SOLID", "SOLID x\nendsolid\n", "could not parse mesh: not an STL file"},
      {"short text", "soli", "could not parse mesh: not an STL file"},
      {"no facets", "solid x\nendsolid x\n", "ASCII STL with 0 triangle(s)"},
      {"four vertices spoil a facet",
       "solid x\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\nendfacet\n"
       "facet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\nvertex 5 5 5\n",
       "ASCII STL with 1 triangle(s)"},
      {"extra numbers ignored", "solid\nvertex 0 0 0 9\nvertex +1 0 0\nvertex 0 1e0 0\nendfacet",
       "ASCII STL with 1 triangle(s)"},
      {"two numbers", "solid x\r\nvertex 1 2\r\nendfacet\r\n",
       "could not parse mesh: bad vertex line: vertex 1 2"},
      {"a word", "solid x\nvertex 1 2 three\n", "could not parse mesh: bad vertex line: vertex 1 2 three"},
      {"NaN", "solid x\n\nvertex 1 NaN 3\n",
       "could not parse mesh: vertex coordinate is not a finite number on line 3: vertex 1 NaN 3"},
      {"overflow", "solid x\nvertex 1e999 0 0\n",
       "could not parse mesh: vertex coordinate is not a finite number on line 2: vertex 1e999 0 0"},
      {"not UTF-8", "solid x\n\xFF\n", "could not parse mesh: not ASCII STL and not a valid binary STL"},
  };
  for (const Case& c : cases) {
    const auto raw = read_stl(c.bytes, options::LengthUnit::Auto);
    // A successful read must carry at least one note, since at(0) throws on an empty list.
    const std::string got = raw ? raw->notes.at(0).message : message(raw.error());
    EXPECT_EQ(got, c.outcome) << c.name;
  }
}

TEST(StlRead, AsciiTextOfBinaryLength) {
  // 84 + 50 n bytes where n is what bytes 80 to 83 spell: binary wins.
  std::string text = "solid x\n";
  // Padding to 80 bytes puts the next four exactly where a binary file keeps its triangle count.
  text.resize(80, ' ');
  // The explicit length keeps the three zero bytes; built from the literal alone, the string would
  // end at the first of them and hold one byte.
  text += std::string("\x01\x00\x00\x00", 4);
  // The stored count is 1, so the total must be 84 + 50 * 1 = 134 bytes for the length test to
  // accept the text as binary.
  text.resize(134, ' ');
  const auto raw = read_stl(text, options::LengthUnit::Auto);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->objects.at(0).binary_triangles, 1u);
}

// Auto reads as millimetres for STL, giving a scale of 1. The format argument decides which reader
// runs, so the same valid STL bytes are refused when they are announced as SVG, DXF or STEP.
TEST(StlRead, UnitsAndKinds) {
  const std::string bytes = mesh_fixtures::binary_stl(soup_of(cube()));
  options::MeshOptions o;
  o.units = options::LengthUnit::Cm;
  EXPECT_EQ(read_mesh_file(bytes, core::InputFormat::Stl, o)->unit_scale, 10.0);
  o.units = options::LengthUnit::Auto;
  EXPECT_EQ(read_mesh_file(bytes, core::InputFormat::Stl, o)->unit_scale, 1.0);
  EXPECT_EQ(millimetres_per_unit(options::LengthUnit::In), 25.4);
  EXPECT_EQ(millimetres_per_unit(options::LengthUnit::M), 1000.0);

  EXPECT_EQ(message(read_mesh_file(bytes, core::InputFormat::Svg, o).error()),
            "unsupported input: SVG is vector art, not a mesh");
  EXPECT_EQ(message(read_mesh_file(bytes, core::InputFormat::Dxf, o).error()),
            "unsupported input: DXF is vector art, not a mesh");
  // STL bytes handed to the STEP reader are no STEP text.
  EXPECT_EQ(message(read_mesh_file(bytes, core::InputFormat::Step, o).error()),
            "could not parse mesh: STEP: the file isn't text");
}

// Only the number of triangles matters here, so they are left at their default values. With one
// object the note leaves out the object count; with three it adds up the triangles, 0 + 0 + 5.
TEST(StlRead, FinishingNotes) {
  std::vector<RawMeshObject> one(1);
  one[0].triangles.resize(2);
  EXPECT_EQ(finish_raw_mesh(one, options::LengthUnit::M, "OBJ", false).notes.at(0).message,
            "OBJ with 2 triangle(s)");
  EXPECT_EQ(finish_raw_mesh(one, options::LengthUnit::M, "OBJ", false).unit_scale, 1000.0);
  std::vector<RawMeshObject> three(3);
  three[2].triangles.resize(5);
  // The last argument comes back as y_up, and Auto is accepted as the unit here too.
  const RawMesh raw = finish_raw_mesh(three, options::LengthUnit::Auto, "glTF", true);
  EXPECT_EQ(raw.notes.at(0).message, "glTF with 5 triangle(s) in 3 object(s)");
  EXPECT_TRUE(raw.y_up);
}

// The 12 triangles bring 36 corners, and welding must bring them down to the cube's 8. Running
// both encodings, the text one with CRLF line ends, checks that they end in the same mesh.
TEST(Load, CubeWithDuplicateCornersWeldsToEightVertices) {
  for (const std::string& bytes :
       {mesh_fixtures::binary_stl(soup_of(cube())), mesh_fixtures::ascii_stl(soup_of(cube()), "\r\n")}) {
    const auto loaded = load_mesh(bytes, core::InputFormat::Stl, defaults());
    ASSERT_TRUE(loaded) << message(loaded.error());
    ASSERT_EQ(loaded->objects.size(), 1u);
    const MeshObject& o = loaded->objects[0];
    EXPECT_EQ(o.mesh.vertices.size(), 8u);
    EXPECT_EQ(o.mesh.triangles.size(), 12u);
    EXPECT_EQ(o.input_triangles, 12u);
    EXPECT_EQ(o.id, "1");
    EXPECT_FALSE(o.repair.has_value());
    EXPECT_EQ(loaded->up, options::UpAxis::Z);
    EXPECT_EQ(loaded->report.notes.size(), 1u);
    // First-met numbering: the file's first triangle gives vertices 0, 1, 2.
    EXPECT_EQ(o.mesh.triangles[0], (Tri{0, 1, 2}));
    // The fixture's first triangle is 0, 2, 3 and its corner 2 lies at (0, 1, 0). That corner is
    // the second one met, so it becomes vertex 1.
    EXPECT_EQ(o.mesh.vertices[1], (Vec3{0, 1, 0}));
  }
}

// The comparisons are exact, so the order of the multiplications matters. Inches and a scale of 2
// give a factor of 25.4 * 2 = 50.8, applied to the corner (1, 2, 3).
TEST(Load, UnitsScaleAndUpAxis) {
  const std::vector<SoupTri> soup{{Vec3{1, 2, 3}, Vec3{4, 2, 3}, Vec3{1, 6, 3}}};
  const std::string bytes = mesh_fixtures::binary_stl(soup);
  options::MeshOptions o;
  o.units = options::LengthUnit::In;
  o.scale = 2;
  auto loaded = load_mesh(bytes, core::InputFormat::Stl, o);
  ASSERT_TRUE(loaded);
  // The last coordinate is written as a product because 50.8 * 3 may round to a different double
  // than the literal 152.4.
  EXPECT_EQ(loaded->objects[0].mesh.vertices[0], (Vec3{50.8, 101.6, 50.8 * 3}));

  // The reset drops the inches and the scale, so the next result shows the axis change alone.
  o = {};
  o.up = options::UpAxis::Y;
  loaded = load_mesh(bytes, core::InputFormat::Stl, o);
  ASSERT_TRUE(loaded);
  // A Y-up file is turned to Z-up by (x, y, z) to (x, -z, y), a rotation that keeps the winding:
  // (1, 2, 3) becomes (1, -3, 2).
  EXPECT_EQ(loaded->objects[0].mesh.vertices[0], (Vec3{1, -3, 2}));
  EXPECT_EQ(loaded->up, options::UpAxis::Y);
}

TEST(Load, WeldToleranceFloor) {
  // Corners 1e-7 mm apart weld at the default 0.001 but stay apart at the
  // floor of 1e-9 that 0, negative and NaN distances fall back to.
  const std::vector<SoupTri> soup{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                                  {Vec3{1e-7, 0, 0}, Vec3{0, -1, 0}, Vec3{1, 0, 0}}};
  const std::string bytes = mesh_fixtures::ascii_stl(soup);
  // Of the six corners, (1, 0, 0) occurs twice and the one at 1e-7 joins the origin, which leaves
  // 4. At the floor that near pair stays two vertices, which makes 5.
  EXPECT_EQ(load_mesh(bytes, core::InputFormat::Stl, defaults())->objects[0].mesh.vertices.size(), 4u);
  for (const double md : {0.0, -1.0, kNaN}) {
    options::MeshOptions o;
    o.merge_distance = md;
    EXPECT_EQ(load_mesh(bytes, core::InputFormat::Stl, o)->objects[0].mesh.vertices.size(), 5u) << md;
  }
}

// input_triangles is the number in the file, 12 + 2 = 14, while the mesh keeps the cube's 12. The
// extra triangles add just two new positions, (5, 5, 5) and (2, 2, 2), because their other corners
// weld onto cube corners; that gives 8 + 2 = 10 vertices.
TEST(Load, CollapsedTrianglesStillCountAsInput) {
  std::vector<SoupTri> soup = soup_of(cube());
  soup.push_back({Vec3{0, 0, 0}, Vec3{0.0001, 0, 0}, Vec3{5, 5, 5}});  // two corners in a cell
  soup.push_back({Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}});       // no area
  const auto loaded = load_mesh(mesh_fixtures::binary_stl(soup), core::InputFormat::Stl, defaults());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->objects[0].input_triangles, 14u);
  EXPECT_EQ(loaded->objects[0].mesh.triangles.size(), 12u);
  // Vertices of dropped triangles stay.
  EXPECT_EQ(loaded->objects[0].mesh.vertices.size(), 10u);
}

// A UV sphere as modelling programs export it: `segments` points per ring,
// rings at half steps from the poles, each pole cap a polygon of one ring
// cut into a zigzag strip of triangles. Near the strip's ends three
// neighbouring ring points make triangles of almost no area.
std::vector<SoupTri> strip_capped_sphere(double r, int segments) {
  // For 100 segments this gives 50 rings, so the steps along and around the sphere are about
  // equal.
  const int rings = (segments + 1) / 2;
  std::vector<std::vector<Vec3>> ring(rings);
  for (int i = 0; i < rings; ++i) {
    // The half step keeps rings off the poles: with 50 rings the first lies 1.8 degrees from the
    // top and the last 1.8 degrees from the bottom.
    const double phi = std::numbers::pi * (i + 0.5) / rings;
    for (int j = 0; j < segments; ++j) {
      const double theta = 2 * std::numbers::pi * j / segments;
      ring[i].push_back(
          {r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta), r * std::cos(phi)});
    }
  }
  std::vector<SoupTri> soup;
  // Cuts one ring into segments - 2 triangles using no new point. A centre vertex would avoid the
  // slivers that this shape is meant to have.
  const auto cap = [&](const std::vector<Vec3>& p, bool top) {
    // Zigzag from point 0 across to the far side: lo walks down, hi up.
    int lo = segments - 1, hi = 1;
    // Both caps walk their ring in the same direction, so the bottom one swaps two corners to face
    // down.
    const auto add = [&](Vec3 a, Vec3 b, Vec3 c) {
      soup.push_back(top ? SoupTri{a, b, c} : SoupTri{a, c, b});
    };
    add(p[lo], p[0], p[hi]);
    // The points not used yet lie strictly between hi and lo. Each step takes one from alternating
    // ends, and the check is repeated before the second step because the first may have used the
    // last point. With 5 segments the triangles are 4 0 1, 4 1 2 and 4 2 3.
    while (hi + 1 < lo) {
      add(p[lo], p[hi], p[hi + 1]);
      ++hi;
      if (hi + 1 < lo) {
        add(p[lo], p[hi], p[lo - 1]);
        --lo;
      }
    }
  };
  cap(ring[0], true);
  for (int i = 0; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      // The remainder joins the last point of a ring to its first, which closes the seam.
      const int k = (j + 1) % segments;
      soup.push_back({ring[i][j], ring[i + 1][j], ring[i + 1][k]});
      soup.push_back({ring[i][j], ring[i + 1][k], ring[i][k]});
    }
  }
  cap(ring[rings - 1], false);
  return soup;
}

// admesh's count of facets with an edge no other facet shares, before any
// of its own fixes.
double admesh_disconnected(const std::string& path) {
  testing::RunOptions run;
  run.args = {path};
  const testing::RunResult r = testing::run_program("/usr/bin/admesh", run);
  const std::size_t at = r.out.find("Total disconnected facets");
  // NaN stands for a failed run or an unknown report, and the caller asserts against it, so a
  // missing program cannot pass for a count of 0.
  if (r.status != 0 || at == std::string::npos) return kNaN;
  // strtod skips the blanks after the colon and stops at the first character that is not part of
  // the number, so the rest of the report does no harm.
  return std::strtod(r.out.c_str() + r.out.find(':', at) + 1, nullptr);
}

// Dropping a triangle without area is right only if its neighbours still meet afterwards. Each
// case compares whether the loaded mesh is closed with what admesh says about the same bytes.
TEST(Load, TrianglesWithoutAreaNeverOpenAClosedMesh) {
  // A cube whose top diagonal carries a point halfway: the triangle that
  // fills the T-junction has its three corners on one line.
  std::vector<SoupTri> tee = soup_of(cube());
  {
    const Vec3 a{0, 0, 1}, b{1, 0, 1}, c{1, 1, 1}, d{0, 1, 1}, m{0.5, 0.5, 1};
    // Takes out the two triangles of the top face. Comparing with == is sound because the fixture
    // computes these heights as exactly 1.
    std::erase_if(tee, [](const SoupTri& t) { return t[0].z == 1 && t[1].z == 1 && t[2].z == 1; });
    // Triangle a c d uses the whole diagonal, while the two next to b use its halves a m and m c.
    // Only the flat triangle a m c pairs the long edge with the halves, so without it three edges
    // would be open.
    for (const SoupTri& t : {SoupTri{a, b, m}, SoupTri{b, c, m}, SoupTri{a, c, d}, SoupTri{a, m, c}})
      tee.push_back(t);
  }
  std::vector<SoupTri> open = soup_of(cube());
  open.pop_back();
  // The open cube is the counter-example: both sides must report it as open. The sphere's 4.1819
  // is a little under the 4.18879 of a true unit sphere because the facets cut inside the surface.
  const struct Case {
    const char* name;
    std::vector<SoupTri> soup;
    double volume;  // 0: not checked
  } cases[] = {
      {"strip-capped sphere", strip_capped_sphere(1, 100), 4.1819},
      {"T-junction filled by a line", tee, 1},
      {"cube", soup_of(cube()), 1},
      {"cube without a triangle", open, 0},
      {"torus", soup_of(mesh_fixtures::torus(30, 20)), 0},
      {"fanned cylinder", soup_of(mesh_fixtures::cylinder(2, 1, 64)), 0},
      {"uv sphere", soup_of(mesh_fixtures::uv_sphere(3, 40, 90)), 0},
      {"plate with holes", soup_of(mesh_fixtures::plate_with_holes(2, 2, 10, 2, 16, 3)), 0},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string bytes = mesh_fixtures::binary_stl(c.soup);
    const auto loaded = load_mesh(bytes, core::InputFormat::Stl, defaults());
    ASSERT_TRUE(loaded) << c.name;
    const TriMesh& m = loaded->objects[0].mesh;
    const mesh::EdgeCounts edges = mesh::count_edge_uses(m.triangles);
    const double disconnected = admesh_disconnected(dir.write("m.stl", bytes).string());
    ASSERT_FALSE(std::isnan(disconnected)) << c.name;
    // One side counts edges and the other facets, so the numbers need not agree; only whether they
    // are zero is compared.
    EXPECT_EQ(edges.open == 0, disconnected == 0) << c.name << ": " << edges.open << " open edges";
    EXPECT_EQ(edges.nonmanifold, 0u) << c.name;
    if (c.volume != 0) {
      // The volume is signed, so besides the size this checks that the triangles still face
      // outwards.
      EXPECT_NEAR(mesh::signed_volume(m), c.volume, 1e-4) << c.name;
    }
  }
}

TEST(Load, CoordinatesThatAreNotFiniteAreRefused) {
  std::vector<SoupTri> soup = soup_of(cube());
  // Infinity survives the narrowing to a 32-bit float in the file. Index 1 is reported as triangle
  // 2 because the message counts from 1.
  soup[1][2].y = std::numeric_limits<double>::infinity();
  const auto loaded = load_mesh(mesh_fixtures::binary_stl(soup), core::InputFormat::Stl, defaults());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(message(loaded.error()),
            "could not parse mesh: triangle 2 has a coordinate that is not a finite number");

  // A finite file value that the scale carries past the double range.
  options::MeshOptions o;
  // 1e30 fits a 32-bit float, but 1e30 * 1000 * 1e300 is 1e333, beyond the largest double of about
  // 1.8e308. The finite check must therefore also cover scaled coordinates.
  o.scale = 1e300;
  o.units = options::LengthUnit::M;
  const auto big = load_mesh(mesh_fixtures::binary_stl({{Vec3{1e30, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}}),
                             core::InputFormat::Stl, o);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, CoreErrorKind::MeshParse);
}

TEST(Load, AScaleThatLeavesNoMeshIsRefusedByName) {
  // A scale of 0 would collapse every triangle and end as an empty mesh;
  // the refusal names the scale instead.
  const std::string bytes = mesh_fixtures::binary_stl(soup_of(cube()));
  struct Case {
    double scale;
    const char* message;
  };
  // The mesh is the same good cube each time, so the refusal can come from the scale alone.
  // Negative zero gets the same text as zero, without a sign.
  const Case cases[] = {
      {0.0, "invalid option: a scale of 0 shrinks the mesh to a point; give a scale other than 0"},
      {-0.0, "invalid option: a scale of 0 shrinks the mesh to a point; give a scale other than 0"},
      {kNaN, "invalid option: scale NaN must be a finite number"},
      {std::numeric_limits<double>::infinity(), "invalid option: scale inf must be a finite number"},
  };
  for (const Case& c : cases) {
    options::MeshOptions o;
    o.scale = c.scale;
    const auto loaded = load_mesh(bytes, core::InputFormat::Stl, o);
    ASSERT_FALSE(loaded) << c.scale;
    EXPECT_EQ(message(loaded.error()), c.message) << c.scale;
  }
  // A negative scale mirrors the mesh through the origin; it still loads.
  options::MeshOptions mirrored;
  mirrored.scale = -1;
  EXPECT_TRUE(load_mesh(bytes, core::InputFormat::Stl, mirrored));
}

TEST(Load, RepairRunsOnRequest) {
  std::vector<SoupTri> soup = soup_of(cube());
  // Taking out one triangle leaves a hole with three edges, which a single new triangle closes: 11
  // go in and 12 come out, while input_triangles stays at the file's 11.
  soup.erase(soup.begin() + 3);
  options::MeshOptions o;
  o.repair = true;
  const auto loaded = load_mesh(mesh_fixtures::binary_stl(soup), core::InputFormat::Stl, o);
  ASSERT_TRUE(loaded);
  const MeshObject& obj = loaded->objects[0];
  ASSERT_TRUE(obj.repair.has_value());
  EXPECT_EQ(obj.repair->holes_filled, 1u);
  EXPECT_EQ(obj.mesh.triangles.size(), 12u);
  EXPECT_EQ(obj.input_triangles, 11u);
}

TEST(Load, CancelReturnsNoPartialResult) {
  const std::string bytes = mesh_fixtures::binary_stl(soup_of(mesh_fixtures::torus(100, 50)));
  int weld_reports = 0;
  // Returning false asks the loader to stop. Reports from other stages pass until the second
  // "weld" report, and from then on every answer is false. The test needs welding to report at
  // least twice, which is why the torus has 10000 triangles.
  auto scope = progress::install_reporter(progress::make_callback([&](std::string_view stage, double) {
    if (stage == "weld") ++weld_reports;
    return weld_reports < 2;
  }));
  const auto loaded = load_mesh(bytes, core::InputFormat::Stl, defaults());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, CoreErrorKind::Cancelled);
}

TEST(Load, CancelInsideAsciiReading) {
  const std::string bytes = mesh_fixtures::ascii_stl(soup_of(mesh_fixtures::torus(40, 40)));
  int reads = 0;
  // Only "read" reports move the counter, since && skips the increment for other stages. The
  // answer is false just once, on the third report, so the reader has to act on that one refusal.
  auto scope = progress::install_reporter(progress::make_callback(
      [&](std::string_view stage, double) { return !(stage == "read" && ++reads == 3); }));
  const auto loaded = load_mesh(bytes, core::InputFormat::Stl, defaults());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(message(loaded.error()), "cancelled");
}

// The expected numbers can be checked by hand. Volume is given for watertight meshes only and is 0
// otherwise, and an empty mesh is not watertight although it has no open edge.
TEST(Stats, Objects) {
  struct Case {
    const char* name;
    TriMesh mesh;
    std::uint64_t open, nonmanifold, shells;
    bool watertight;
    std::array<double, 3> size;
    double volume;
  };
  TriMesh inside_out = cube({}, 2);
  // Swapping two corners turns each triangle to face inwards. The report still expects a volume of
  // 8 rather than -8.
  for (Tri& t : inside_out.triangles) std::swap(t[0], t[1]);
  TriMesh missing = cube();
  missing.triangles.pop_back();
  TriMesh loose;
  loose.vertices = {{1, 2, 3}};
  const Case cases[] = {
      {"cube", cube(), 0, 0, 1, true, {1, 1, 1}, 1},
      {"inside-out cube", inside_out, 0, 0, 1, true, {2, 2, 2}, 8},
      {"cube missing a triangle", missing, 3, 0, 1, false, {1, 1, 1}, 0},
      {"two cubes", mesh_fixtures::concat(cube({}, 1), cube({3, 0, 0}, 1)), 0, 0, 2, true, {4, 1, 1}, 2},
      {"empty", TriMesh{}, 0, 0, 0, false, {0, 0, 0}, 0},
      {"a vertex only", loose, 0, 0, 0, false, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    MeshObject o;
    o.id = "7";
    o.name = "n";
    o.mesh = c.mesh;
    // Deliberately not the mesh's own count, to show that the report's triangle number comes from
    // this field.
    o.input_triangles = 99;
    const core::MeshObjectReport r = mesh_stats({o}).at(0);
    EXPECT_EQ(r.open_edges, c.open) << c.name;
    EXPECT_EQ(r.nonmanifold_edges, c.nonmanifold) << c.name;
    EXPECT_EQ(r.shells, c.shells) << c.name;
    EXPECT_EQ(r.watertight, c.watertight) << c.name;
    EXPECT_EQ(r.size_mm, c.size) << c.name;
    EXPECT_EQ(r.volume_mm3, c.volume) << c.name;
    EXPECT_EQ(r.triangles, 99u) << c.name;
    EXPECT_EQ(r.id, "7");
    EXPECT_FALSE(r.nonmanifold_before.has_value());
    EXPECT_FALSE(r.color.has_value());
  }
}

TEST(Stats, ShellsOrderedByFirstTriangle) {
  const TriMesh two = mesh_fixtures::concat(cube({5, 5, 5}), cube());
  std::vector<Tri> tris = two.triangles;
  // Triangles 0 to 11 belong to the first cube and 12 to 23 to the second. After the swap one
  // shell holds 0 and 12 to 22, the other 1 to 11 and 23, so the second cube now comes first.
  std::swap(tris[0], tris[23]);
  const auto shells = mesh::split_shells(tris);
  ASSERT_EQ(shells.size(), 2u);
  EXPECT_EQ(shells[0].front(), 0u);
  EXPECT_EQ(shells[0].back(), 22u);
  EXPECT_EQ(shells[1].front(), 1u);
  EXPECT_EQ(shells[1].back(), 23u);
}

// The hex form needs two digits per channel, so 10 becomes 0A.
TEST(Stats, ColoursAndRepairCounts) {
  EXPECT_EQ(color_hex({10, 128, 255}), "#0A80FF");
  EXPECT_EQ(color_hex({0, 0, 0}), "#000000");

  // Two cubes on one edge, repaired: the counts before the split stay, the
  // mesh itself is clean now.
  const TriMesh shared = mesh::weld_vertices(soup_of(mesh_fixtures::concat(cube(), cube({1, 1, 0}))), 0.001);
  options::MeshOptions o;
  o.repair = true;
  auto loaded = load_mesh(mesh_fixtures::binary_stl(soup_of(shared)), core::InputFormat::Stl, o);
  ASSERT_TRUE(loaded);
  loaded->objects[0].colour = Rgb{1, 2, 3};
  const core::MeshObjectReport r = mesh_stats(loaded->objects).at(0);
  // The first number is the edge count before repair: the four faces around the cubes' common edge
  // make it one non-manifold edge.
  EXPECT_EQ(r.nonmanifold_before, (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
  EXPECT_EQ(r.nonmanifold_edges, 0u);
  EXPECT_EQ(r.shells, 2u);
  EXPECT_TRUE(r.watertight);
  EXPECT_EQ(r.volume_mm3, 2.0);
  EXPECT_EQ(r.color, "#010203");

  // Unrepaired, the same mesh is not watertight and has no volume.
  loaded = load_mesh(mesh_fixtures::binary_stl(soup_of(shared)), core::InputFormat::Stl, {});
  // The shared edge also ties the two cubes into one shell, where the repaired mesh had two.
  const core::MeshObjectReport raw = mesh_stats(loaded->objects).at(0);
  EXPECT_EQ(raw.nonmanifold_edges, 1u);
  EXPECT_FALSE(raw.watertight);
  EXPECT_EQ(raw.volume_mm3, 0.0);
  EXPECT_EQ(raw.shells, 1u);
}

TEST(Stats, TorusVolumeAndShape) {
  const TriMesh t = mesh_fixtures::torus(200, 100);
  MeshObject o;
  o.mesh = t;
  const core::MeshObjectReport r = mesh_stats({o}).at(0);
  EXPECT_TRUE(r.watertight);
  EXPECT_EQ(r.shells, 1u);
  EXPECT_EQ(r.nonmanifold_vertices, 0u);
  // 2π² R r² for R 50, r 15, less what the facets cut off.
  EXPECT_NEAR(r.volume_mm3, 2 * std::numbers::pi * std::numbers::pi * 50 * 225,
              0.01 * 2 * std::numbers::pi * std::numbers::pi * 50 * 225);
}

}  // namespace
}  // namespace corvantile::mesh
