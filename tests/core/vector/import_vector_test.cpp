/*
 * Exercises import_vector from raw bytes to finished sketch, and pins the exact wording of its
 * refusals and notes. Test inputs are small DXF or SVG texts, a stored compressed drawing, and DXF
 * files generated by a Python script. They pass through one thin wrapper, and results are judged
 * by error text, error kind, report counts or path geometry. The last test goes further: it writes
 * the imported sketch back to DXF, imports that, and compares the areas of the closed loops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "core/vector/svg.h"
#include "core/vector/vector.h"
#include "support/run_binary.h"
#include "support/sketch_test_util.h"
#include "support/temp_dir.h"

namespace corvantile::svg {
namespace {

using testing::dxf_drawing;
using testing::dxf_pairs;

core::CoreResult<geom2d::VectorSketch> import(std::string_view bytes, core::InputFormat kind,
                                              const options::VectorOptions& o = {}) {
  // The fourth argument is left default-constructed throughout, so these tests vary only the
  // bytes, the input kind and the options.
  return import_vector(bytes, kind, o, {});
}

// Gives a fixed placeholder for a result that succeeded, because error() may only be read when no
// value is held. An import that wrongly succeeds therefore shows up as a readable text mismatch.
std::string error_text(const core::CoreResult<geom2d::VectorSketch>& r) {
  return r ? "(no error)" : core::display_core_error(r.error());
}

// Code 8 is the layer, 70 with value 1 closes the polyline, and each 10/20 pair is one vertex. The
// result is a 10 by 10 square on layer A; tests below depend on that size, that layer name and its
// being one closed path.
const std::string kSquare = dxf_pairs({{0, "LWPOLYLINE"},
                                       {8, "A"},
                                       {70, "1"},
                                       {10, "0"},
                                       {20, "0"},
                                       {10, "10"},
                                       {20, "0"},
                                       {10, "10"},
                                       {20, "10"},
                                       {10, "0"},
                                       {20, "10"}});

TEST(ImportVector, RefusalsTable) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::optional<double> width;
    std::optional<double> height;
    core::InputFormat kind;
    std::string text;
  };
  using F = core::InputFormat;
  // The bytes are the same valid DXF drawing in each row, so the mesh refusals must come from the
  // declared kind and not from the content. The second row makes both sizes bad and expects the
  // width message, which fixes the order of the checks. NaN needs its own row because a test such
  // as height <= 0 is false for it, and infinity because it passes a plain test for being
  // positive.
  const Case cases[] = {
      {"zero width", 0.0, 10.0, F::Dxf, "invalid option: width must be a positive number of mm"},
      {"width before height", -1.0, -1.0, F::Dxf, "invalid option: width must be a positive number of mm"},
      {"NaN height", {}, nan, F::Dxf, "invalid option: height must be a positive number of mm"},
      {"infinite height", {}, INFINITY, F::Dxf, "invalid option: height must be a positive number of mm"},
      {"STL", {}, {}, F::Stl, "unsupported input: STL is a mesh, not vector art"},
      {"3MF", {}, {}, F::ThreeMf, "unsupported input: 3MF is a mesh, not vector art"},
      {"OBJ", {}, {}, F::Obj, "unsupported input: OBJ is a mesh, not vector art"},
      {"PLY", {}, {}, F::Ply, "unsupported input: PLY is a mesh, not vector art"},
      {"glTF", {}, {}, F::Gltf, "unsupported input: glTF is a mesh, not vector art"},
      {"STEP", {}, {}, F::Step, "unsupported input: STEP is a mesh, not vector art"},
  };
  for (const Case& c : cases) {
    options::VectorOptions o;
    o.width = c.width;
    o.height = c.height;
    EXPECT_EQ(error_text(import(dxf_drawing(kSquare), c.kind, o)), c.text) << c.name;
  }
}

TEST(ImportVector, DxfBecomesAFinishedSketch) {
  // The line runs from x 20 to x 30 on layer B, so it stretches the bounds to 30 in x while the
  // square alone sets the height of 10. The TEXT entity is there only to be skipped.
  const std::string text = dxf_drawing(kSquare + dxf_pairs({{0, "LINE"}, {8, "B"}, {10, "20"}, {11, "30"}}) +
                                       dxf_pairs({{0, "TEXT"}}));
  const core::CoreResult<geom2d::VectorSketch> s = import(text, core::InputFormat::Dxf);
  ASSERT_TRUE(s.has_value()) << error_text(s);
  // The skipped TEXT is not counted: the two elements are the square, which is the closed profile,
  // and the line, which is the open path.
  EXPECT_EQ(s->report.input_elements, 2u);
  EXPECT_EQ(s->report.closed_profiles, 1u);
  EXPECT_EQ(s->report.open_paths, 1u);
  // Importing writes nothing, so the output count stays at zero. The layer list is empty too,
  // although the entities name layers A and B.
  EXPECT_EQ(s->report.output_entities, 0u);
  EXPECT_TRUE(s->layers.empty());
  // Stops the test before notes[0] and notes[1] are indexed if fewer exist. Further notes are
  // allowed, but these two must come first and in this order.
  ASSERT_GE(s->report.notes.size(), 2u);
  EXPECT_EQ(s->report.notes[0].message, "DXF unknown with 2 entities, unitless, assumed mm");
  EXPECT_EQ(s->report.notes[1].message, "skipped 1 TEXT entity; only sketch geometry is converted");
  EXPECT_EQ(s->report.bounds_mm, (std::vector<double>{0, 0, 30, 10}));
  EXPECT_EQ(s->bounds, (geom2d::PathBounds{0, 0, 30, 10}));
}

TEST(ImportVector, DxfFailuresPassThrough) {
  EXPECT_EQ(error_text(import("", core::InputFormat::Dxf)), "could not parse DXF: empty file");
  // TEXT is the only entity here, so the skip message that is a plain note in a successful import
  // is now folded into the error in brackets.
  EXPECT_EQ(error_text(import(dxf_drawing(dxf_pairs({{0, "TEXT"}})), core::InputFormat::Dxf)),
            "no usable geometry (paths/shapes); text needs fonts or outlining (skipped 1 TEXT entity; only "
            "sketch geometry is converted)");
  options::VectorOptions o;
  // No entity is on layer Z. The message lists what could have been selected, which for the square
  // is its layer A.
  o.select = {"Z"};
  EXPECT_EQ(error_text(import(dxf_drawing(kSquare), core::InputFormat::Dxf, o)),
            "--select matched nothing; ids and layers in the file: A");
}

// A drawing that gives no path fails with the fixed message and a note on
// what the file holds instead.
TEST(ImportVector, EmptyDxfDrawingsSayWhatTheyHold) {
  // The line gives only its end x of 1. This block is defined but never inserted by itself, so the
  // rows below can tell an unused definition from an INSERT naming something else.
  const std::string block = dxf_pairs({{0, "BLOCK"}, {2, "B"}, {0, "LINE"}, {11, "1"}, {0, "ENDBLK"}});
  // Twenty blocks, each inserting the next: the line lies 21 levels down.
  std::string chain = dxf_pairs({{0, "BLOCK"}, {2, "C0"}, {0, "LINE"}, {11, "1"}, {0, "ENDBLK"}});
  // Level n inserts level n - 1, so an INSERT of C20 reaches the line in C0 only after passing
  // through C19 down to C1. That is well past the 16 levels named in the expected note.
  for (int level = 1; level <= 20; ++level) {
    chain += dxf_pairs({{0, "BLOCK"},
                        {2, "C" + std::to_string(level)},
                        {0, "INSERT"},
                        {2, "C" + std::to_string(level - 1)},
                        {0, "ENDBLK"}});
  }
  options::VectorOptions exclude;
  exclude.exclude = {"A"};
  struct Case {
    const char* name;
    std::string text;
    options::VectorOptions o;
    std::string note;
  };
  // Each row reaches the same empty result by a different route, and the note must tell them
  // apart. The one-vertex polyline is still counted as an entity, though one point makes no
  // segment. The last row is raw text because it has to stop inside the header, with no ENDSEC and
  // no entities section; the other rows are built by dxf_drawing.
  const Case cases[] = {
      {"no entities", dxf_drawing(""), {}, "the drawing holds no entities"},
      {"blocks only",
       dxf_drawing("", {}, block),
       {},
       "the drawing holds no entities, only 1 block definition(s) that nothing inserts"},
      {"an undefined block",
       dxf_drawing(dxf_pairs({{0, "INSERT"}, {2, "nope"}}), {}, block),
       {},
       "1 INSERT(s) name a block the file doesn't define"},
      {"nested too deep",
       dxf_drawing(dxf_pairs({{0, "INSERT"}, {2, "C20"}}), {}, chain),
       {},
       "blocks nested more than 16 levels deep are left out"},
      {"excluded", dxf_drawing(kSquare), exclude, "--exclude left out 1 path(s)"},
      {"a polyline of one vertex",
       dxf_drawing(dxf_pairs({{0, "LWPOLYLINE"}, {10, "1"}, {20, "1"}})),
       {},
       "its 1 entity draws nothing"},
      {"cut off in the header",
       "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n",
       {},
       "the drawing holds no entities; the file is cut off inside its HEADER section, before any entities"},
  };
  for (const Case& c : cases) {
    const core::CoreResult<geom2d::VectorSketch> r = import(c.text, core::InputFormat::Dxf, c.o);
    // The error is read on the next lines, which is only valid when the result holds no value, so
    // a success has to end the test here.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, core::CoreErrorKind::SvgEmpty) << c.name;
    EXPECT_EQ(error_text(r),
              "no usable geometry (paths/shapes); text needs fonts or outlining (" + c.note + ")")
        << c.name;
  }
}

// The clean-up's message for no profile left names the offset that left
// none, not --closed-only.
TEST(ImportVector, AnOffsetThatLeavesNothingIsNamed) {
  options::VectorOptions o;
  // An inset of 5 already collapses a 10 by 10 square to a point, so 10 leaves nothing. The square
  // was closed, hence the bracketed part that blames the offset.
  o.offset = -10.0;
  EXPECT_EQ(
      error_text(import(dxf_drawing(kSquare), core::InputFormat::Dxf, o)),
      "SVG has no closed profiles; every path was open and --closed-only dropped them all (--offset -10 "
      "shrank all 1 closed profile(s) to nothing)");
  // The counterpart: a single open line dropped by closed_only, with no offset set. The same base
  // message must then come without the bracketed part.
  options::VectorOptions only;
  only.closed_only = true;
  EXPECT_EQ(
      error_text(import(dxf_drawing(dxf_pairs({{0, "LINE"}, {11, "1"}})), core::InputFormat::Dxf, only)),
      "SVG has no closed profiles; every path was open and --closed-only dropped them all");
}

// A filled subpath without a closing Z stays open and loses its fill: the
// warning says so, with a --close-gaps value that closes it.
TEST(ImportVector, FilledPathsLeftOpenSayTheirFillIsDropped) {
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100">
<path id="tri" d="M0 0 L10 0 L10 10" fill="red"/>
<path id="stroke" d="M0 50 h20 v5" fill="none" stroke="black"/>
<path id="line" d="M0 80 h10" fill="red"/>
</svg>)svg";
  // Returns only the notes flagged as warnings, in report order. The check inside is EXPECT and
  // not ASSERT, because a failing ASSERT does a bare return, which doesn't compile in a lambda
  // that returns a vector; the if below then guards the access to the sketch.
  const auto warnings = [&](const options::VectorOptions& o) {
    const core::CoreResult<geom2d::VectorSketch> s = import(doc, core::InputFormat::Svg, o);
    EXPECT_TRUE(s.has_value()) << error_text(s);
    std::vector<std::string> out;
    if (s) {
      for (const core::Note& n : s->report.notes) {
        if (n.warning) out.push_back(n.message);
      }
    }
    return out;
  };
  const std::vector<std::string> open = warnings({});
  // The three paths are all open, but only one counts as losing a fill: "stroke" has fill="none",
  // and "line" is a single straight segment that encloses no area. The ends of "tri" are (10,10)
  // and (0,0), √200 ≈ 14.1421 apart, so the suggested 14.143 is that distance rounded up; rounding
  // down to 14.142 would fall just short of closing it.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_TRUE(open[0].starts_with("3 open path(s) will not extrude in CAD: ")) << open[0];
  EXPECT_EQ(open[1],
            "1 open path(s) of filled shapes have no closing Z, so their fill is dropped (close them with "
            "Z, or join their ends with --close-gaps 14.143)");
  // The value given closes it.
  options::VectorOptions joined;
  // With this value "tri" closes, so the open count drops from 3 to 2 and the fill warning goes
  // away. The ends of "stroke", (0,50) and (20,55), are about 20.6 apart and stay open. The ends
  // of "line" are only 10 apart, yet it must stay open as well.
  joined.close_gaps = 14.143;
  const std::vector<std::string> after = warnings(joined);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].starts_with("2 open path(s) will not extrude in CAD: ")) << after[0];
}

// A 359-byte compressed drawing places a zigzag of 20,000 segments 16 times
// through nested `use`. Every split the simplification makes on it falls
// next to an end of its run (the plain search measures 3 × 10⁹ distances);
// each copy still keeps every corner, all of them further apart and further
// off the line than the tolerance.
TEST(ImportVector, ZigzagThroughUseKeepsEveryCorner) {
  const std::string bytes = testing::read_file(std::filesystem::path(CORVANTILE_SOURCE_DIR) /
                                               "tests/fuzz/svg/crashes/zigzag_through_use_cleanup.svgz");
  // An empty fixture ends the test here, so it can't be mistaken for a failure of the import
  // itself.
  ASSERT_FALSE(bytes.empty());
  const core::CoreResult<geom2d::VectorSketch> s = import(bytes, core::InputFormat::Svg);
  ASSERT_TRUE(s.has_value()) << error_text(s);
  // Zero simplified points, together with 16 paths of 20,000 segments, means that the 320,000
  // placed segments come through untouched.
  EXPECT_EQ(s->report.points_simplified, 0u);
  ASSERT_EQ(s->paths.size(), 16u);
  for (const geom2d::Path2D& p : s->paths) EXPECT_EQ(p.segs.size(), 20000u);
}

TEST(ImportVector, StopAtTheReadStage) {
  // The reporter lives in a named variable so that it outlasts the import call; an unnamed
  // temporary would be destroyed at the end of its own statement. The callback returns false for
  // the stage named "read" and true for others, and that false is what turns into the Cancelled
  // error.
  progress::ProgressScope scope = progress::install_reporter(
      progress::make_callback([](std::string_view stage, double) { return stage != "read"; }));
  const core::CoreResult<geom2d::VectorSketch> r = import(dxf_drawing(kSquare), core::InputFormat::Dxf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::Cancelled);
}

// DXF → sketch → DXF → sketch: every closed loop keeps its area. The
// drawing is made by an independent library and holds every kind of closed
// outline we read: bulge polylines, circles, ellipses (full), closed cubic
// B-splines and heavy polylines, also inside rotated and mirrored blocks.
constexpr const char* kRoundTripDrawing = R"PY(
import sys, math, ezdxf
doc = ezdxf.new(sys.argv[2])
doc.header["$INSUNITS"] = 4
msp = doc.modelspace()
def poly(space, points):
    if sys.argv[2] == "R12":
        space.add_polyline2d([(x, y, 0, 0, b) for x, y, b in points], format="xyseb", close=True)
    else:
        space.add_lwpolyline(points, format="xyb", close=True)
blk = doc.blocks.new("B")
poly(blk, [(0, 0, 0.4), (8, 0, 0), (8, 5, -0.7), (0, 5, 0)])
blk.add_circle((4, 2.5), 1.5)
poly(msp, [(0, 0, 0), (40, 0, 0), (40, 30, 0), (0, 30, 0)])
poly(msp, [(5, 5, 1), (15, 5, 0), (15, 15, 0), (5, 15, 0.25)])
msp.add_circle((25, 20), 4)
msp.add_polyline2d([(50, 0, 0, 0, 0.5), (60, 0, 0, 0, 0), (60, 10, 0, 0, 0)], format="xyseb", close=True)
msp.add_blockref("B", (70, 10), dxfattribs={"rotation": 33, "xscale": 1.5, "yscale": 1.5})
msp.add_blockref("B", (100, 10), dxfattribs={"xscale": -1, "yscale": 1})
if sys.argv[2] != "R12":
    msp.add_ellipse((120, 20), major_axis=(8, 3), ratio=0.45)
    s = msp.add_spline()
    s.dxf.degree = 3
    s.control_points = [(130, 0), (140, 10), (150, -5), (160, 0), (165, 10), (150, 20), (130, 0)]
    s.knots = [0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2]
doc.saveas(sys.argv[1])
)PY";

// Taking the absolute value drops the loop direction, and sorting drops the path order, so two
// sketches can be compared index by index even if writing reversed or reordered their loops. Open
// paths are left out.
std::vector<double> closed_areas(const geom2d::VectorSketch& s) {
  std::vector<double> out;
  for (const geom2d::Path2D& p : s.paths) {
    if (p.closed) out.push_back(std::abs(testing::path_area(p)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ImportVector, RoundTripKeepsClosedAreas) {
  testing::TempDir dir;
  // The first item picks the version the script saves, the second the version we write. They
  // differ in the last pair, where an R2018 drawing is read but written as R2000.
  for (const auto& [drawing_version, version] :
       {std::pair{"R2000", options::DxfVersion::R2000}, std::pair{"R12", options::DxfVersion::R12},
        std::pair{"R2018", options::DxfVersion::R2000}}) {
    SCOPED_TRACE(drawing_version);
    const std::filesystem::path file = dir / (std::string(drawing_version) + ".dxf");
    // The script takes the output path as its first argument and the version as its second, and
    // skips the ellipse and the spline for R12.
    const testing::RunResult py = testing::run_python(kRoundTripDrawing, {file.string(), drawing_version});
    ASSERT_EQ(py.status, 0) << py.err;
    const core::CoreResult<geom2d::VectorSketch> first =
        import(testing::read_file(file), core::InputFormat::Dxf);
    ASSERT_TRUE(first.has_value()) << error_text(first);
    // Both settings of join_profiles are written from the same first sketch, so closed loops must
    // survive whether or not profiles are joined.
    for (const bool join : {true, false}) {
      options::VectorOptions o;
      o.dxf_version = version;
      o.join_profiles = join;
      const core::CoreResult<vector::VectorOutput> written = vector::write_vector(*first, o);
      ASSERT_TRUE(written.has_value());
      const std::string bytes(written->data.begin(), written->data.end());
      const core::CoreResult<geom2d::VectorSketch> second = import(bytes, core::InputFormat::Dxf);
      ASSERT_TRUE(second.has_value()) << error_text(second);
      const std::vector<double> a = closed_areas(*first);
      const std::vector<double> b = closed_areas(*second);
      ASSERT_EQ(a.size(), b.size()) << join;
      // Equal counts alone would also hold for two empty lists. The R12 drawing has the fewest
      // loops: four drawn directly, plus two from each of the two block references, which makes 8.
      // The other versions add an ellipse and a spline.
      ASSERT_GE(a.size(), 8u);
      // The tolerance is relative, one part in a million of each loop's own area: the 40 by 30
      // rectangle of area 1200 may be off by 0.0012, and smaller loops by proportionally less.
      for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(b[i], a[i], a[i] * 1e-6) << i << " join " << join;
    }
  }
}

}  // namespace
}  // namespace corvantile::svg
