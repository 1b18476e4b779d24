// Mesh conversions end to end: the binary run on small STL files, its STEP
// outputs read back by OpenCASCADE (the checker program), its mesh outputs
// checked on disk.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

using Point = std::array<double, 3>;
using Triangle = std::array<Point, 3>;

// The 12 triangles of an axis-aligned box, wound outward.
std::vector<Triangle> box(Point o, double s) {
  std::vector<Point> v;
  // Corner (i, j, k) gets index 4i + 2j + k: with o at zero and s = 10, index 5 is i = 1, j = 0, k
  // = 1, the point (10, 0, 10).
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) v.push_back({o[0] + i * s, o[1] + j * s, o[2] + k * s});
  // Two triangles in a row make one face, in the order low x, high x, low y, high y, low z, high
  // z. The tests of faulty meshes rely on this order: they drop the last pair or turn the first.
  const int f[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                        {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  std::vector<Triangle> out;
  for (const auto& t : f) out.push_back({v[t[0]], v[t[1]], v[t[2]]});
  return out;
}

std::string ascii_stl(const std::vector<Triangle>& tris) {
  std::ostringstream s;
  s << "solid t\n";
  for (const Triangle& t : tris) {
    // The normals are all zero, so only the order of the corners tells which side is out.
    s << "facet normal 0 0 0\nouter loop\n";
    for (const Point& p : t) s << "vertex " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    s << "endloop\nendfacet\n";
  }
  s << "endsolid t\n";
  return s.str();
}

// The first box ends at x = 10 and the second starts at x = 20, so they share no corner and stay
// two shells: 24 triangles, with volumes 1000 and 125.
std::vector<Triangle> two_boxes() {
  std::vector<Triangle> t = box({0, 0, 0}, 10);
  for (const Triangle& x : box({20, 0, 0}, 5)) t.push_back(x);
  return t;
}

// What OpenCASCADE finds in a STEP file, as the checker's key=value fields
// ("product" runs to the end of the line).
std::map<std::string, std::string> occt_read(const std::filesystem::path& file) {
  RunOptions run;
  run.args = {file.native()};
  const RunResult r = run_program(CORVANTILE_STEP_CHECK, run);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> fields;
  // Only the first line of the checker's output is parsed; without a line break, the whole text is
  // taken.
  std::istringstream in(r.out.substr(0, r.out.find('\n')));
  std::string field;
  while (in >> field) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    std::string value = field.substr(eq + 1);
    // A product name may hold spaces, and >> stops at the first one. From "product=Halterung für
    // Rohr" it yields "product=Halterung"; getline then adds " für Rohr", its leading space
    // included. Nothing after the product can be read as a field of its own.
    if (field.substr(0, eq) == "product") {
      std::string rest;
      std::getline(in, rest);
      value += rest;
    }
    fields[field.substr(0, eq)] = value;
  }
  return fields;
}

// A valid closed solid of the given faces and volume.
void expect_solid(const std::filesystem::path& file, int faces, double volume, const std::string& product) {
  SCOPED_TRACE(file.native());
  // A field the checker did not print reads as an empty string here, so its comparison fails
  // instead of being passed over.
  std::map<std::string, std::string> f = occt_read(file);
  EXPECT_EQ(f["read"], "1");
  EXPECT_EQ(f["solids"], "1");
  EXPECT_EQ(f["valid"], "1");
  EXPECT_EQ(f["free_edges"], "0");
  EXPECT_EQ(f["faces"], std::to_string(faces));
  // As many planes as faces: no face may come back as another kind of surface.
  EXPECT_EQ(f["planes"], std::to_string(faces));
  // The tolerance is relative: a volume of 1000 may be off by 0.000001.
  EXPECT_NEAR(std::stod(f["volume"]), volume, volume * 1e-9);
  EXPECT_EQ(f["product"], product);
}

std::size_t count_lines_starting(const std::string& text, const std::string& start) {
  std::size_t n = 0;
  std::istringstream in(text);
  // rfind with position 0 matches only at the start of the line, and the comparison adds 0 or 1.
  // The space in a prefix such as "v " keeps "vn" lines out of the count.
  for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
  return n;
}

TEST(MeshConvert, SolidifyWritesOneClosedSolidOfMergedFaces) {
  TempDir dir;
  dir.write("part.stl", ascii_stl(box({0, 0, 0}, 10)));
  RunResult r = run_corvantile({"solidify", "part.stl", "-o", "part.step"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The report goes to stderr, so stdout must stay empty.
  EXPECT_EQ(r.out, "");
  // The two coplanar triangles on each side of the box merge into one face, which takes 12
  // triangles to 6 faces.
  EXPECT_EQ(r.err,
            "part.stl → part.step\n"
            "input: 12 element(s) → output: 6 entities\n"
            "size: 10.00 × 10.00 × 10.00 mm\n"
            "note: ASCII STL with 12 triangle(s)\n"
            "note: 12 triangles → 6 faces (50% fewer)\n");
  expect_solid(dir / "part.step", 6, 1000.0, "part");
}

TEST(MeshConvert, ConvertToStepAndMeshFormats) {
  TempDir dir;
  const std::string stl = ascii_stl(box({0, 0, 0}, 10));
  dir.write("Halterung für Rohr.stl", stl);
  dir.write("part.stl", stl);

  // A name with a non-ASCII letter reaches the product name intact.
  RunResult step = run_corvantile({"convert", "Halterung für Rohr.stl", "--format", "step"}, dir.path());
  EXPECT_EQ(step.status, 0) << step.err;
  expect_solid(dir / "Halterung für Rohr.step", 6, 1000.0, "Halterung für Rohr");

  struct Case {
    std::string format;
    std::string file;
    std::string note;
  };
  // Both STL formats would by default write part.stl, which is the input itself, so their cases
  // name a folder. Neither folder exists before the run.
  const std::vector<Case> cases = {
      {"obj", "part.obj", "note: 12 triangles written as OBJ\n"},
      {"ply", "part.ply", "note: 12 triangles written as PLY\n"},
      {"stl", "part.stl.out/part.stl", "note: 12 triangles written as STL\n"},
      {"stl-ascii", "ascii/part.stl", "note: 12 triangles written as ASCII STL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<std::string> args = {"convert", "part.stl", "--format", c.format};
    // A slash in the expected path stands for a run with --out-dir: "ascii/part.stl" passes
    // "ascii" and leaves the file name to the program.
    if (c.file.find('/') != std::string::npos) {
      args.push_back("--out-dir");
      args.push_back(std::filesystem::path(c.file).parent_path().native());
    }
    RunResult r = run_corvantile(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    const std::string out = read_file(dir / c.file);
    if (c.format == "obj") {
      // The STL repeats its corners, 12 × 3 = 36 of them; 8 vertices in the output show that equal
      // points were joined.
      EXPECT_EQ(count_lines_starting(out, "v "), 8u);
      EXPECT_EQ(count_lines_starting(out, "f "), 12u);
    } else if (c.format == "ply") {
      EXPECT_EQ(out.rfind("ply\n", 0), 0u);
      EXPECT_NE(out.find("element vertex 8\n"), std::string::npos);
      EXPECT_NE(out.find("element face 12\n"), std::string::npos);
    } else if (c.format == "stl") {
      // Binary STL has an 80-byte header, a 4-byte count and 50 bytes for each triangle: 84 + 12 ×
      // 50 = 684 bytes.
      EXPECT_EQ(out.size(), 84u + 12u * 50u);
    } else {
      // The writer indents its facets by two spaces and ascii_stl above does not, so a plain copy
      // of the input would count none.
      EXPECT_EQ(count_lines_starting(out, "  facet normal"), 12u) << out.substr(0, 200);
    }
  }
}

TEST(MeshConvert, MeshesThatCannotCloseAreRefusedAndNothingIsWritten) {
  std::vector<Triangle> open = box({0, 0, 0}, 10);
  // Dropping the last two triangles takes away the face at high z, and its four sides become the 4
  // open edges in the message.
  open.resize(10);
  std::vector<Triangle> flipped = box({0, 0, 0}, 10);
  // Swapping two corners turns a triangle over. Both triangles of the low x face are turned, so
  // their shared diagonal still agrees; only the face's four outer edges clash with their
  // neighbours, hence 4 edges in the message.
  for (int i = 0; i < 2; ++i) std::swap(flipped[i][1], flipped[i][2]);
  // `convert` takes no mesh options: its advice names them with the
  // command that does.
  struct Case {
    std::string what;
    std::vector<Triangle> mesh;
    std::string command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"open", open, "solidify",
       "m.stl: mesh is not watertight: 4 open edges, 0 non-manifold edges (try --repair, or --surface-body "
       "for a "
       "surface body)\n"},
      {"open", open, "convert",
       "m.stl: mesh is not watertight: 4 open edges, 0 non-manifold edges (try `solidify --repair`, or "
       "`solidify --surface-body` for a surface body)\n"},
      {"inconsistently wound", flipped, "solidify",
       "m.stl: unsupported input: mesh is not consistently oriented: 4 edge(s) are run the same way by both "
       "of "
       "their triangles (try --repair)\n"},
      {"inconsistently wound", flipped, "convert",
       "m.stl: unsupported input: mesh is not consistently oriented: 4 edge(s) are run the same way by both "
       "of their triangles (try `solidify --repair`)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " " + c.command);
    // Each case gets its own folder, so the check for m.step cannot be misled by an earlier case.
    TempDir dir;
    dir.write("m.stl", ascii_stl(c.mesh));
    RunResult r = run_corvantile({c.command, "m.stl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared: the one error line, then the shared hint, and nothing else.
    EXPECT_EQ(r.err, c.error + kHint);
    EXPECT_FALSE(std::filesystem::exists(dir / "m.step"));
  }

  // Repair makes the winding agree: a closed solid.
  TempDir dir;
  dir.write("m.stl", ascii_stl(flipped));
  RunResult r = run_corvantile({"solidify", "m.stl", "--repair"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  expect_solid(dir / "m.step", 6, 1000.0, "m");
}

TEST(MeshConvert, DryRunReportsWithoutWriting) {
  TempDir dir;
  dir.write("part.stl", ascii_stl(two_boxes()));
  RunResult r = run_corvantile({"solidify", "part.stl", "--dry-run"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("part.stl → part.step (dry run, nothing written)\n"), std::string::npos) << r.err;
  // The note on separate solids shows that a dry run still works through the mesh and leaves out
  // only the writing.
  EXPECT_NE(r.err.find("note: 2 separate solids\n"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "part.step"));
}

TEST(MeshSplit, OneClosedSolidPerFile) {
  TempDir dir;
  dir.write("two.stl", ascii_stl(two_boxes()));
  RunResult r = run_corvantile({"split", "two.stl", "--format", "step", "--origin", "min"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The totals cover both boxes, 24 triangles to 12 faces, while the indented lines give the count
  // and size of each file.
  EXPECT_EQ(r.err,
            "two.stl → 2 file(s)\n"
            "input: 24 element(s) → output: 12 entities\n"
            "note: ASCII STL with 24 triangle(s)\n"
            "note: split into 2 file(s)\n"
            "  two-1.step: 6 face(s), 10.00 × 10.00 × 10.00 mm\n"
            "  two-2.step: 6 face(s), 5.00 × 5.00 × 5.00 mm\n");
  expect_solid(dir / "two-1.step", 6, 1000.0, "two-1");
  expect_solid(dir / "two-2.step", 6, 125.0, "two-2");
  // Each file placed on its own: the second box starts at the origin too.
  EXPECT_NE(read_file(dir / "two-2.step").find("CARTESIAN_POINT('',(5.,5.,5.))"), std::string::npos);

  RunResult stl = run_corvantile({"split", "two.stl", "--format", "stl", "--out-dir", "parts"}, dir.path());
  EXPECT_EQ(stl.status, 0) << stl.err;
  // Each part holds just its own 12 triangles; a file with both boxes would have 84 + 24 × 50 =
  // 1284 bytes.
  EXPECT_EQ(read_file(dir / "parts/two-1.stl").size(), 84u + 12u * 50u);
  EXPECT_EQ(read_file(dir / "parts/two-2.stl").size(), 84u + 12u * 50u);
}

TEST(MeshAnalyze, ReportsNotesAndExitStatus) {
  TempDir dir;
  dir.write("two.stl", ascii_stl(two_boxes()));
  std::vector<Triangle> open = box({0, 0, 0}, 10);
  open.resize(10);
  dir.write("open.stl", ascii_stl(open));

  RunResult two = run_corvantile({"analyze", "two.stl"}, dir.path());
  EXPECT_EQ(two.status, 0) << two.err;
  // The two streams are joined because the test checks that the note is given, not where it is
  // printed.
  EXPECT_NE(
      (two.out + two.err).find("2 separate shells; each becomes its own solid (or its own file with split)"),
      std::string::npos);

  RunResult bad = run_corvantile({"analyze", "open.stl", "--json"}, dir.path());
  // An open mesh is a finding of analyze, reported with status 2; solidify and convert refuse the
  // same mesh with status 1.
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_NE(bad.out.find("\"clean\": false"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("not watertight (4 open, 0 non-manifold edges); try --repair or --surface-body"),
            std::string::npos)
      << bad.out;
  // The 10 triangles left after the cut, as read from the file.
  EXPECT_NE(bad.out.find("\"input_elements\": 10"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace corvantile::testing
