/*
 * Checks the mesh writers from single numbers up to whole files. Small parts go through write_mesh
 * and the text or bytes are compared at known offsets; the body and job entry points, the STEP
 * header, the count limit and cancelling have tests of their own. STL is then loaded back and
 * compared with the welded source mesh. Last, files go to admesh and meshio in a temporary
 * directory, so that a mistake shared by our writer and reader would still show.
 */
#include "core/mesh/mesh_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "../nonfinite.h"
#include "core/mesh/mesh.h"
#include "core/mesh/weld.h"
#include "core/mesh_input/mesh_input.h"
#include "core/progress.h"
#include "core/step/export_file.h"
#include "core/step/step_file.h"
#include "mesh_fixtures.h"
#include "mesh_part_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::mesh_write {
namespace {

using core::MeshFormat;
using mesh_part_test::part_of;
using mesh_part_test::text;
using mesh_part_test::triangle;
using model::MeshPart;

using testing::kInf;
using testing::kNaN;

// A failed write is recorded with its error text and gives an empty string, so the caller's
// comparison fails too instead of reading a missing value.
std::string write_text(MeshFormat f, std::string_view product, const std::vector<MeshPart>& parts) {
  auto bytes = write_mesh(f, product, parts, {});
  EXPECT_TRUE(bytes) << core::display_core_error(bytes.error());
  return bytes ? text(*bytes) : "";
}

// Copied rather than cast, because records of 50, 15 or 13 bytes leave many values unaligned. The
// caller must keep at + 4 within the buffer.
float f32_at(const Bytes& b, std::size_t at) {
  float f = 0;
  std::memcpy(&f, b.data() + at, 4);
  return f;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Coordinates get at most six decimals, without trailing zeros or an exponent, and a value that
// rounds to zero loses its sign. Near half of the last place the results agree with rounding to
// even: 0.0000005 gives 0, 0.0000015 gives 0.000002.
TEST(MeshWrite, CoordinateText) {
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.5"},
      {100, "100"},
      {0.1234567, "0.123457"},
      {-0.0000004, "0"},
      {0, "0"},
      {-0.0, "0"},
      {-0.0000001, "0"},
      {0.0000004, "0"},
      {2.0000004, "2"},
      {-1.5, "-1.5"},
      {0.0000005, "0"},
      {0.0000015, "0.000002"},
      {1e20, "100000000000000000000"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(format_coordinate(v), want) << v;
  // Every break character becomes its own space, so "\r\n" leaves two.
  EXPECT_EQ(flatten_line_breaks("a\r\nb\nc\rd"), "a  b c d");
}

TEST(MeshWrite, BinaryStlLayout) {
  // No parts is a valid file, not an error: the 80 byte header and a 4 byte count of zero. The
  // title is padded with spaces, not zero bytes.
  const Bytes empty = *write_mesh(MeshFormat::Stl, "x", std::vector<MeshPart>{}, {});
  ASSERT_EQ(empty.size(), 84u);
  const std::string title = "Binary STL from Corvantile, units mm";
  EXPECT_EQ(text(empty).substr(0, 80), title + std::string(80 - title.size(), ' '));
  EXPECT_EQ(u32_at(empty, 80), 0u);

  const std::vector<MeshPart> parts{triangle("a", {0, 0, 0}, {2, 0, 0}, {0, 3, 0}),
                                    triangle("b", {0, 0, 0}, {1, 1, 1}, {2, 2, 2})};
  const Bytes b = *write_mesh(MeshFormat::Stl, "x", parts, {});
  // Each triangle takes 50 bytes: 12 for the normal, 36 for three corners, 2 for the attribute.
  // The second record therefore starts at 84 + 50 = 134.
  ASSERT_EQ(b.size(), 84u + 100u);
  EXPECT_EQ(u32_at(b, 80), 2u);
  // Normal (0, 0, 1), then the corners as written.
  EXPECT_EQ(f32_at(b, 84 + 8), 1.0f);
  // Corners follow the 12 byte normal at 12 bytes each. Offset 12 is the second corner's x, 2, and
  // offset 28 (24 + 4) is the third corner's y, 3.
  EXPECT_EQ(f32_at(b, 84 + 12 + 12), 2.0f);
  EXPECT_EQ(f32_at(b, 84 + 12 + 28), 3.0f);
  EXPECT_EQ(b[84 + 48], 0);
  // A collinear triangle gets twelve zero bytes for its normal.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(b[134 + i], 0) << i;
}

TEST(MeshWrite, AsciiStlText) {
  EXPECT_EQ(write_text(MeshFormat::StlAscii, "", {}), "solid \nendsolid \n");
  // Spaces, tabs, control characters and the no-break space each become one underscore. The
  // no-break space is two bytes in UTF-8, so replacing byte by byte would give one underscore too
  // many.
  EXPECT_EQ(write_text(MeshFormat::StlAscii, "my part\t\xC2\xA0x\x01", {}),
            "solid my_part__x_\nendsolid my_part__x_\n");
  const std::string one =
      write_text(MeshFormat::StlAscii, "t", {triangle("", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
  EXPECT_EQ(one,
            "solid t\n  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n"
            "      vertex 0 1 0\n    endloop\n  endfacet\nendsolid t\n");
  // ASCII STL formats numbers differently from the coordinate text above: it keeps the sign of -0
  // and prints enough digits for the 32-bit value, so a third becomes 0.33333334 and 1e-7 is not
  // rounded away.
  const std::string numbers =
      write_text(MeshFormat::StlAscii, "t",
                 {triangle("", {-0.0, 1.0 / 3.0, 1e-7}, {12.7, 0.5, kNaN}, {kInf, -kInf, 0})});
  EXPECT_NE(numbers.find("vertex -0 0.33333334 0.0000001\n"), std::string::npos) << numbers;
  EXPECT_NE(numbers.find("vertex 12.7 0.5 NaN\n"), std::string::npos) << numbers;
  EXPECT_NE(numbers.find("vertex inf -inf 0\n"), std::string::npos) << numbers;
  // A collinear triangle: normal written as three zeros.
  EXPECT_NE(write_text(MeshFormat::StlAscii, "t", {triangle("", {0, 0, 0}, {1, 1, 1}, {2, 2, 2})})
                .find("facet normal 0 0 0\n"),
            std::string::npos);
}

TEST(MeshWrite, ObjText) {
  EXPECT_EQ(write_text(MeshFormat::Obj, "", {}), "#  from Corvantile, units mm\n");
  // Three kinds of name: outer spaces are kept, a name of blanks only is replaced by the part's
  // position counted from 1, and line breaks are flattened since they would end the "o" line
  // early. Face indices start at 1 and run on through the file, so the parts use 1 to 3, 4 to 6
  // and 7 to 9.
  const std::vector<MeshPart> parts{triangle("  first  ", {0.5, -0.0, 1.0000004}), triangle(" \t"),
                                    triangle("a\r\nb")};
  EXPECT_EQ(write_text(MeshFormat::Obj, "two\nlines", parts),
            "# two lines from Corvantile, units mm\n"
            "o   first  \nv 0.5 0 1\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
            "o Body 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 4 5 6\n"
            "o a  b\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 7 8 9\n");
}

TEST(MeshWrite, PlyLayout) {
  const std::string none = write_text(MeshFormat::Ply, "x", {});
  EXPECT_EQ(none,
            "ply\nformat binary_little_endian 1.0\ncomment Corvantile, units mm\nelement vertex 0\n"
            "property float x\nproperty float y\nproperty float z\nelement face 0\n"
            "property list uchar uint vertex_indices\nend_header\n");

  std::vector<MeshPart> parts{triangle("a"), triangle("b")};
  // One coloured part is enough to give every vertex of the file colour properties, as all
  // vertices share one layout.
  parts[0].colour = model::Rgb{10, 20, 30};
  const Bytes b = *write_mesh(MeshFormat::Ply, "x", parts, {});
  const std::string all = text(b);
  // The body starts right after this line, which is 11 bytes long with its line break.
  const std::size_t body = all.find("end_header\n") + 11;
  EXPECT_NE(all.find("element vertex 6\n"), std::string::npos);
  EXPECT_NE(all.find("property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 2\n"),
            std::string::npos);
  // A coloured vertex takes 15 bytes, three floats and three colour bytes. A face takes 13, one
  // count byte and three 4 byte indices.
  ASSERT_EQ(b.size(), body + 6 * 15 + 2 * 13);
  EXPECT_EQ(f32_at(b, body + 15), 1.0f);  // second vertex x
  EXPECT_EQ(b[body + 12], 10);
  EXPECT_EQ(b[body + 14], 30);
  EXPECT_EQ(b[body + 3 * 15 + 12], 255);  // the plain part is white
  const std::size_t faces = body + 6 * 15;
  EXPECT_EQ(b[faces], 3);
  // Unlike OBJ, indices count from 0, but they too are shifted by the vertices of earlier parts.
  // The second face holds 3, 4, 5, its first index after the count byte and its last 8 bytes
  // further on.
  EXPECT_EQ(u32_at(b, faces + 13 + 1), 3u);  // second part starts at vertex 3
  EXPECT_EQ(u32_at(b, faces + 13 + 9), 5u);
}

TEST(MeshWrite, DispatchAndRequests) {
  // Mesh-shaped bodies at positions 2 and 4 become parts 1 and 2.
  std::vector<model::ExportBody> bodies(4);
  bodies[1].shape = triangle("");
  bodies[3].shape = triangle("");
  const auto obj = export_bodies(MeshFormat::Obj, "p", bodies, {});
  ASSERT_TRUE(obj);
  EXPECT_NE(text(*obj).find("o Body 2\n"), std::string::npos);
  EXPECT_EQ(text(*obj).find("o Body 3\n"), std::string::npos);
  // Bodies left at their default shape add no triangles, and the result is the 84 byte empty file.
  EXPECT_EQ(export_bodies(MeshFormat::Stl, "p", std::vector<model::ExportBody>(2), {})->size(), 84u);

  model::ExportRequest request;
  request.name = "name";
  request.report.input_elements = 5;
  request.format = MeshFormat::Step;
  // Without writing, the job still succeeds and hands back the name and report, but no data.
  request.write = false;
  const auto dry = export_job(request);
  ASSERT_TRUE(dry);
  EXPECT_TRUE(dry->data.empty());
  EXPECT_EQ(dry->name, "name");
  EXPECT_EQ(dry->report.input_elements, 5u);

  request.write = true;
  request.format = MeshFormat::Stl;
  request.bodies = bodies;
  EXPECT_EQ(export_job(request)->data.size(), 84u + 100u);
}

TEST(MeshWrite, StepHeader) {
  // The second argument goes unchanged into the representation's item list after #11. The header
  // itself ends at #20, so the ids passed in have to lie above that to stay unique.
  const std::string h = step::step_header("OBriens part", "#101,#205");
  EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 27);
  EXPECT_NE(
      h.find("FILE_NAME('OBriens part.step','2026-01-01T00:00:00',('Corvantile'),(''),'Corvantile 0.139.0',"
             "'Corvantile','');\n"),
      std::string::npos);
  EXPECT_NE(h.find("#4=PRODUCT('OBriens part','OBriens part','',(#3));\n"), std::string::npos);
  EXPECT_NE(h.find("#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#101,#205),#12);\n"), std::string::npos);
  EXPECT_TRUE(h.starts_with("ISO-10303-21;\nHEADER;\n"));
  EXPECT_TRUE(h.ends_with("#20=PRODUCT_RELATED_PRODUCT_CATEGORY('part','',(#4));\n"));
}

TEST(MeshWrite, CountsBeyond32BitsAreRefused) {
  // An empty result means the count fits. The limit, 2^32 − 1, is itself allowed, since it is the
  // largest value a 32-bit count field can hold.
  EXPECT_FALSE(check_u32_count("binary STL", 4294967295ull, "triangles").has_value());
  const auto refused = check_u32_count("binary STL", 4294967296ull, "triangles");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(core::display_core_error(*refused),
            "unsupported input: 4294967296 triangles are too many for binary STL (at most 4294967295)");
}

TEST(MeshWrite, CancelledTextWritersHandBackNothing) {
  const mesh::TriMesh t = mesh_fixtures::torus(100, 50);
  const std::vector<MeshPart> parts{part_of(t, "torus")};
  for (const MeshFormat f : {MeshFormat::StlAscii, MeshFormat::Obj}) {
    int calls = 0;
    // The callback lets the first report pass and cancels at the second. The torus has 100 · 50 ·
    // 2 = 10000 triangles, enough for a text writer to report while it works. The scope is held in
    // a variable so that the reporter stays installed during the write.
    auto scope = progress::install_reporter(
        progress::make_callback([&](std::string_view, double) { return ++calls < 2; }));
    progress::progress_stage("write", 0);
    const auto out = write_mesh(f, "p", parts, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, core::CoreErrorKind::Cancelled);
  }
  // Binary formats are written whole without asking.
  auto scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  // This reporter refuses from its very first call, and the write must succeed all the same.
  EXPECT_TRUE(write_mesh(MeshFormat::Stl, "p", parts, {}));
  EXPECT_TRUE(write_mesh(MeshFormat::Ply, "p", parts, {}));
}

TEST(MeshWrite, StlRoundTrips) {
  // Coordinates that are exact in 32 bits come back exactly, welded as
  // they were written.
  mesh::TriMesh m =
      mesh_fixtures::concat(mesh_fixtures::cube({0, 0, 0}, 2), mesh_fixtures::cube({5, 0.5, -3}, 1.25));
  for (const MeshFormat f : {MeshFormat::Stl, MeshFormat::StlAscii}) {
    const Bytes b = *write_mesh(f, "round trip", {part_of(m)}, {});
    const auto loaded =
        mesh::load_mesh({reinterpret_cast<const char*>(b.data()), b.size()}, core::InputFormat::Stl, {});
    // The load must succeed before its objects are read. The expected mesh is welded from the
    // triangle soup, not taken from `m`, whose vertex order may differ from the order of first use
    // in the file.
    ASSERT_TRUE(loaded);
    // Loading numbers the vertices as it meets them.
    EXPECT_EQ(loaded->objects.at(0).mesh, mesh::weld_vertices(mesh_fixtures::soup_of(m), 0.001))
        << static_cast<int>(f);
    const auto row = mesh::mesh_stats(loaded->objects).at(0);
    // Compared exactly, not nearly: 8 and 1.953125 both have finite binary forms. The cubes lie
    // apart, so they stay two shells within one object.
    EXPECT_EQ(row.volume_mm3, 8 + 1.25 * 1.25 * 1.25);
    EXPECT_EQ(row.shells, 2u);
  }
}

// ---- other programs read what we write ---------------------------------------

// The number after "{label}" and its colon in a report, or NaN.
double reported(const std::string& out, const std::string& label) {
  // The label has to be followed by its own colon, as the search takes the next one wherever it
  // is. A missing label or colon gives NaN, which equals nothing and so fails the caller's check.
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return kNaN;
  const std::size_t colon = out.find(':', at);
  return colon == std::string::npos ? kNaN : std::strtod(out.c_str() + colon + 1, nullptr);
}

std::string write_file(const testing::TempDir& dir, std::string_view name, const Bytes& b) {
  // The length is passed explicitly because binary files contain zero bytes, which would end a
  // plain C string.
  return dir.write(name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size())).string();
}

TEST(MeshWriteInterop, AdmeshAgreesOnFacetsAndVolume) {
  const testing::TempDir dir;
  const mesh::TriMesh t = mesh_fixtures::torus(60, 40);
  const mesh::TriMesh c = mesh_fixtures::cube({1, 2, 3}, 10);
  MeshPart torus = part_of(t, "torus");
  MeshPart box = part_of(c, "box");
  mesh::MeshObject both;
  both.mesh = mesh_fixtures::concat(t, c);
  // The reference volume comes from our own statistics on the joined mesh, so admesh checks the
  // written file and that calculation together.
  const double volume = mesh::mesh_stats({both}).at(0).volume_mm3;
  for (const MeshFormat f : {MeshFormat::Stl, MeshFormat::StlAscii}) {
    const Bytes b = *write_mesh(f, "interop", std::vector<MeshPart>{torus, box}, {});
    const std::string path = write_file(dir, f == MeshFormat::Stl ? "b.stl" : "a.stl", b);
    testing::RunOptions run;
    run.args = {path};
    const testing::RunResult r = testing::run_program("/usr/bin/admesh", run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reported(r.out, "Number of facets"), double(t.triangles.size() + 12)) << r.out;
    // The tolerance is relative, as STL keeps only 32-bit coordinates and the torus's are rounded
    // on writing. The facet count above has to match exactly: 4800 + 12.
    EXPECT_NEAR(reported(r.out, "Volume"), volume, volume * 1e-5) << r.out;
  }
}

TEST(MeshWriteInterop, MeshioReadsObjAndPly) {
  const testing::TempDir dir;
  const mesh::TriMesh t = mesh_fixtures::torus(30, 20);
  // One part with a colour and one without, so the PLY file has colour properties throughout, and
  // the unnamed cube makes the OBJ writer supply a name.
  std::vector<MeshPart> parts{part_of(t, "torus", model::Rgb{200, 100, 50}),
                              part_of(mesh_fixtures::cube(), "")};
  const std::size_t vertices = t.vertices.size() + 8;
  const std::size_t faces = t.triangles.size() + 12;
  for (const MeshFormat f : {MeshFormat::Obj, MeshFormat::Ply}) {
    const Bytes b = *write_mesh(f, "interop", parts, {});
    const std::string path = write_file(dir, f == MeshFormat::Obj ? "m.obj" : "m.ply", b);
    // Triangles may be spread over several cell blocks, so the script adds up all of them. The
    // path is passed as an argument, which spares quoting it inside the script.
    const testing::RunResult r = testing::run_python(
        "import sys, meshio\n"
        "m = meshio.read(sys.argv[1])\n"
        "print(len(m.points), sum(len(c.data) for c in m.cells if c.type == 'triangle'))\n",
        {path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The vertex total shows that parts are written side by side, with no vertices merged or
    // repeated per triangle. The faces come to 30 · 20 · 2 + 12 = 1212.
    EXPECT_EQ(r.out, std::to_string(vertices) + " " + std::to_string(faces) + "\n") << path;
  }
}

}  // namespace
}  // namespace corvantile::mesh_write
