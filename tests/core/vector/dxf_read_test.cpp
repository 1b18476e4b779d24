/*
 * Builds small DXF texts in memory, reads them with read_dxf and checks the resulting paths, the
 * notes of the report or the exact error text. The helpers dxf_pairs and dxf_drawing turn code and
 * value pairs into a drawing, and read_ok or read_error run the reader and unwrap its result. The
 * tests go from the raw layers (pairs, numbers, units) through the single entity kinds to blocks,
 * expansion limits, cut-off files, mirroring and layer selection. Each test makes its own text and
 * options, so they can run in any order. Many expectations compare whole messages, so a change of
 * wording in the reader shows up here.
 */
#include "core/vector/dxf_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "core/geom/flatten.h"
#include "core/progress.h"
#include "core/util/math_constants.h"
#include "support/sketch_test_util.h"

namespace corvantile::dxf_read {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::PathSeg;
using testing::dxf_drawing;
using testing::dxf_pairs;

// Reads a text that must succeed. ASSERT macros cannot be used in a function that returns a value,
// so a failure is recorded and an empty sketch comes back. Callers should therefore check the
// number of paths with ASSERT_EQ before they index into them.
geom2d::RawSketch read_ok(std::string_view text, options::VectorOptions o = {}) {
  core::CoreResult<geom2d::RawSketch> r = read_dxf(text, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : core::display_core_error(r.error()));
  return r ? std::move(*r) : geom2d::RawSketch{};
}

// Returns the displayed error for a text that must fail. An unexpected success gives a placeholder
// string, so the caller's comparison fails with a readable message instead of reading an error
// that is not there.
std::string read_error(std::string_view text, options::VectorOptions o = {}) {
  core::CoreResult<geom2d::RawSketch> r = read_dxf(text, o);
  if (r) return "(no error)";
  return core::display_core_error(r.error());
}

// The tolerance is absolute and applies to each coordinate separately, so callers with large
// coordinates pass a wider one.
void expect_point(geom2d::Point2 got, geom2d::Point2 want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// One LINE on layer A from (1, 2) to (3, 4). The four different coordinates make a swapped axis or
// end visible.
const std::string kLine = dxf_pairs({{0, "LINE"}, {8, "A"}, {10, "1"}, {20, "2"}, {11, "3"}, {21, "4"}});

// The texts that cannot be read as pairs at all. The binary marker is 21 bytes long and is given
// with its length, followed by zero bytes. Text shorter than one code and one value counts as
// empty. A group code must be a whole number that fits 32 bits, with at most one sign, and the
// message quotes the offending line.
TEST(DxfRead, FailuresTable) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"binary sentinel", std::string("AutoCAD Binary DXF\r\n\x1a", 21) + std::string(10, '\0'),
       "could not parse DXF: binary DXF is not supported; save as ASCII DXF"},
      {"17 bytes are never binary", "AutoCAD Binary DX", "could not parse DXF: empty file"},
      {"empty", "", "could not parse DXF: empty file"},
      {"blank lines only", "\n  \n\r\n\t\n", "could not parse DXF: empty file"},
      {"one line", "0\n", "could not parse DXF: empty file"},
      {"fraction as code", "0\nSECTION\n10.5\n3\n",
       "could not parse DXF: expected a group code, found '10.5'"},
      {"code beyond 32 bits", "4294967296\nX\n",
       "could not parse DXF: expected a group code, found '4294967296'"},
      {"plus minus", "+-5\nX\n", "could not parse DXF: expected a group code, found '+-5'"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.name;
}

TEST(DxfRead, PairingRules) {
  // A blank line is skipped where a code is expected but is an empty value where a value is
  // expected. So the two blanks after SECTION vanish, while the one after code 2 is kept as its
  // value. Codes may have spaces and a plus sign, values are trimmed, and the final 999 is dropped
  // because no line follows it.
  const std::vector<DxfPair> pairs = split_pairs("  0\r\nSECTION\r\n\n\n+10\n 1.5 \n2\n\n999\n").value();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].code, 0);
  EXPECT_EQ(pairs[0].value, "SECTION");
  EXPECT_EQ(pairs[1].code, 10);
  EXPECT_EQ(pairs[1].value, "1.5");
  EXPECT_EQ(pairs[2].code, 2);
  EXPECT_EQ(pairs[2].value, "");  // a blank value line is an empty value; the last code line has none

  // CR LF reads the same as LF.
  std::string crlf;
  // Puts a carriage return before each line feed, which turns the same drawing into one with CR LF
  // line ends.
  for (char c : dxf_drawing(kLine)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const geom2d::RawSketch a = read_ok(dxf_drawing(kLine));
  const geom2d::RawSketch b = read_ok(crlf);
  EXPECT_EQ(a.paths, b.paths);
}

// The whole text must be a number, so 1.5x has no value at all, and neither have the words inf and
// nan. Numbers outside the double range do have one: they become infinite, or 0 when too small.
// That difference lets read_dxf refuse 1e400 as not finite while an unreadable coordinate just
// takes its default.
TEST(DxfRead, NumbersTable) {
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5},   {"-2", -2.0}, {"+3", 3.0},  {".5", 0.5},         {"5.", 5.0},           {"1e3", 1000.0},
      {"1E-2", 0.01}, {"abc", {}},  {"inf", {}},  {"nan", {}},         {"1.5x", {}},          {"", {}},
      {"+-1", {}},    {"--1", {}},  {"0x10", {}}, {"1e400", INFINITY}, {"-1e400", -INFINITY}, {"1e-400", 0.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = parse_number(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got && c.want) {
      // Compared exactly, not within a tolerance: the difference of two equal infinities is NaN,
      // which would fail any nearness check.
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

// The factor on the coordinates is the unit in millimetres times the scale option, so inches at
// scale 2 give 25.4 × 2 = 50.8. A unit forced to Mm or In wins over the header and is marked in
// the note, while Css leaves the header's feet in force. A unit code the reader does not convert,
// or one that is not a number, counts as millimetres, and a release it has no name for is shown as
// written.
TEST(DxfRead, UnitsAndReleaseNotes) {
  struct Case {
    std::string header;
    options::VectorUnit units;
    double scale;
    double factor;
    std::string note;
  };
  // An empty argument leaves its variable out of the header altogether, which is a different case
  // from a variable with an unusable value.
  const auto header = [](std::string_view ver, std::string_view insunits) {
    std::string h;
    if (!ver.empty()) h += dxf_pairs({{9, "$ACADVER"}, {1, ver}});
    if (!insunits.empty()) h += dxf_pairs({{9, "$INSUNITS"}, {70, insunits}});
    return h;
  };
  using U = options::VectorUnit;
  const Case cases[] = {
      {header("AC1015", "4"), U::Auto, 1, 1, "DXF R2000 with 1 entity, mm"},
      {header("AC1009", "6"), U::Auto, 1, 1000, "DXF R12 with 1 entity, m"},
      {header("AC1012", "3"), U::Auto, 1, 1, "DXF R14 with 1 entity, unitless, assumed mm"},
      {header("AC1032", "14"), U::Auto, 1, 1, "DXF R2018 with 1 entity, unitless, assumed mm"},
      {header("AC1006", "1"), U::Auto, 2, 50.8, "DXF AC1006 with 1 entity, inches"},
      {header("", "2"), U::Css, 1, 304.8, "DXF unknown with 1 entity, feet"},
      {header("AC1024", "5"), U::Auto, 1, 10, "DXF R2010 with 1 entity, cm"},
      {header("AC1027", "13"), U::Auto, 1, 0.001, "DXF R2013 with 1 entity, microns"},
      {header("AC1018", "x"), U::Auto, 1, 1, "DXF R2004 with 1 entity, unitless, assumed mm"},
      {header("AC1021", "6"), U::Mm, 1, 1, "DXF R2007 with 1 entity, mm (forced)"},
      {header("AC1015", "4"), U::In, 1, 25.4, "DXF R2000 with 1 entity, inches (forced)"},
  };
  for (const Case& c : cases) {
    options::VectorOptions o;
    o.units = c.units;
    o.scale = c.scale;
    const geom2d::RawSketch s = read_ok(dxf_drawing(kLine, c.header), o);
    ASSERT_EQ(s.paths.size(), 1u) << c.note;
    ASSERT_EQ(s.report.notes.size(), 1u) << c.note;
    EXPECT_EQ(s.report.notes[0].message, c.note);
    EXPECT_FALSE(s.report.notes[0].warning);
    // The tolerance grows with the factor because rounding errors do: in the metre case the
    // coordinates reach 4000 and the allowance is 1e-6.
    expect_point(s.paths[0].start, {1 * c.factor, 2 * c.factor}, 1e-9 * c.factor);
    expect_point(geom2d::path_end(s.paths[0]), {3 * c.factor, 4 * c.factor}, 1e-9 * c.factor);
    // The reader leaves these fields empty, so code that works on a fresh sketch must not take
    // them for measured values.
    EXPECT_TRUE(s.report.bounds_mm.empty());
    EXPECT_EQ(s.report.input_elements, 0u);
    EXPECT_TRUE(s.layers.empty());
  }
}

// Skipped kinds are counted by name and reported in byte order of the names, not in file order:
// HATCH, MTEXT, TEXT. POINT and ATTRIB are dropped without a note. A drawing with nothing to
// convert is still a success with no paths.
TEST(DxfRead, SkippedEntitiesWarnInByteOrder) {
  const std::string text = dxf_drawing(dxf_pairs({{0, "TEXT"},
                                                  {1, "a"},
                                                  {0, "MTEXT"},
                                                  {0, "TEXT"},
                                                  {0, "POINT"},
                                                  {10, "1"},
                                                  {0, "ATTRIB"},
                                                  {0, "HATCH"}}));
  const geom2d::RawSketch s = read_ok(text);
  EXPECT_TRUE(s.paths.empty());
  ASSERT_EQ(s.report.notes.size(), 4u);
  EXPECT_EQ(s.report.notes[0].message, "DXF unknown with 0 entities, unitless, assumed mm");
  EXPECT_EQ(s.report.notes[1].message, "skipped 1 HATCH entity; only sketch geometry is converted");
  EXPECT_EQ(s.report.notes[2].message, "skipped 1 MTEXT entity; only sketch geometry is converted");
  EXPECT_EQ(s.report.notes[3].message, "skipped 2 TEXT entities; only sketch geometry is converted");
  EXPECT_TRUE(s.report.notes[3].warning);
}

// Both ENTITIES sections add to one drawing, and the LINE inside TABLES is not taken for an
// entity. The header stands between them and its centimetres show in the note for both lines; the
// second one starts at (1, 2) × 10 = (10, 20).
TEST(DxfRead, SectionsInAnyOrderAndOthersIgnored) {
  std::string text = "0\nSECTION\n2\nENTITIES\n" + kLine + "0\nENDSEC\n";
  text += "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLINE\n0\nENDTAB\n0\nENDSEC\n";
  text += "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n5\n0\nENDSEC\n";
  text += "0\nSECTION\n2\nENTITIES\n" + kLine + "0\nENDSEC\n0\nEOF\n";
  const geom2d::RawSketch s = read_ok(text);
  ASSERT_EQ(s.paths.size(), 2u);
  EXPECT_EQ(s.report.notes[0].message, "DXF unknown with 2 entities, cm");
  expect_point(s.paths[1].start, {10, 20});
}

// An unreadable x counts as 0 rather than failing the file. Of the two values for code 20 the
// first one, 2, is used. An entity without code 8 lies on layer 0, and a path read from DXF has
// neither an id nor a group.
TEST(DxfRead, LineDefaultsAndFirstCodeWins) {
  const geom2d::RawSketch s =
      read_ok(dxf_drawing(dxf_pairs({{0, "LINE"}, {10, "x"}, {20, "2"}, {20, "7"}, {11, "3"}, {21, "4"}})));
  ASSERT_EQ(s.paths.size(), 1u);
  EXPECT_EQ(s.paths[0].layer, "0");
  EXPECT_FALSE(s.paths[0].closed);
  EXPECT_FALSE(s.paths[0].group.has_value());
  EXPECT_TRUE(s.paths[0].id.empty());
  expect_point(s.paths[0].start, {0, 2});
}

TEST(DxfRead, CirclesAndArcs) {
  // A circle: two counter-clockwise half turns from (cx + r, cy), closed.
  geom2d::RawSketch s = read_ok(dxf_drawing(dxf_pairs({{0, "CIRCLE"}, {10, "5"}, {20, "6"}, {40, "2"}})));
  ASSERT_EQ(s.paths.size(), 1u);
  const Path2D& c = s.paths[0];
  EXPECT_TRUE(c.closed);
  ASSERT_EQ(c.segs.size(), 2u);
  expect_point(c.start, {7, 6});
  for (const PathSeg& seg : c.segs) {
    const ArcSeg& a = std::get<ArcSeg>(seg);
    EXPECT_TRUE(a.ccw);
    EXPECT_EQ(a.radius, 2.0);
    expect_point(a.center, {5, 6});
    EXPECT_NEAR(geom2d::arc_sweep(a), kPi, 1e-12);
  }
  // The area is signed, so a positive π × 2² also confirms that the loop runs counter-clockwise.
  EXPECT_NEAR(testing::path_area(c), kPi * 4, 1e-6);

  // 350° to 10° sweeps 20° through 0; 0 to 0 is a whole open turn.
  s = read_ok(dxf_drawing(dxf_pairs({{0, "ARC"}, {40, "1"}, {50, "350"}, {51, "10"}}) +
                          dxf_pairs({{0, "ARC"}, {40, "1"}, {50, "0"}, {51, "0"}})));
  ASSERT_EQ(s.paths.size(), 2u);
  const ArcSeg& small = std::get<ArcSeg>(s.paths[0].segs.at(0));
  EXPECT_NEAR(geom2d::arc_sweep(small), 20 * kPi / 180, 1e-12);
  // 350° and -10° are the same point on the circle. The centre is the origin because the arc gives
  // no codes 10 and 20.
  expect_point(s.paths[0].start, {std::cos(-10 * kPi / 180), std::sin(-10 * kPi / 180)});
  ASSERT_EQ(s.paths[1].segs.size(), 1u);
  // Equal angles mean a full turn and not an empty arc. Unlike a CIRCLE it stays one open segment
  // of 2π, so code that wants a closed loop cannot rely on the geometry alone.
  EXPECT_FALSE(s.paths[1].closed);
  EXPECT_NEAR(geom2d::arc_sweep(std::get<ArcSeg>(s.paths[1].segs[0])), 2 * kPi, 1e-12);
}

// Angles and parameters from a file may be any double. Reducing them one turn at a time would
// practically never end for 1e300, so the test needs both a prompt return and a small number of
// segments.
TEST(DxfRead, HugeAndNonFiniteValuesTerminate) {
  // Angles far beyond a turn end at once with a bounded arc.
  geom2d::RawSketch s = read_ok(dxf_drawing(
      dxf_pairs({{0, "ARC"}, {40, "1"}, {50, "1e300"}, {51, "10"}}) +
      dxf_pairs({{0, "ELLIPSE"}, {11, "2"}, {21, "0"}, {40, "0.5"}, {41, "0"}, {42, "1e12"}}) +
      dxf_pairs({{0, "ELLIPSE"}, {11, "2"}, {21, "0"}, {40, "0.5"}, {41, "1e300"}, {42, "-1e300"}})));
  ASSERT_EQ(s.paths.size(), 3u);
  // A sweep of 1e12 radians is held to one whole turn, which makes the ellipse closed with at most
  // four cubic pieces.
  EXPECT_LE(s.paths[1].segs.size(), 4u);
  EXPECT_TRUE(s.paths[1].closed);
  EXPECT_LE(s.paths[2].segs.size(), 4u);

  // A value beyond the double range reads as infinite and is refused.
  EXPECT_EQ(read_error(dxf_drawing(dxf_pairs({{0, "LINE"}, {8, "W"}, {10, "1e400"}}))),
            "could not parse DXF: LINE on layer 'W' has a coordinate that is not a finite number");
  EXPECT_EQ(read_error(dxf_drawing(dxf_pairs({{0, "ARC"}, {40, "1"}, {50, "1e400"}}))),
            "could not parse DXF: ARC on layer '0' has a coordinate that is not a finite number");
  options::VectorOptions o;
  // Both 1e300 values are finite by themselves, but their product overflows. The check for finite
  // numbers must therefore also cover the coordinates after scaling.
  o.scale = 1e300;
  EXPECT_EQ(read_error(dxf_drawing(dxf_pairs({{0, "CIRCLE"}, {10, "1e300"}, {40, "1"}})), o),
            "could not parse DXF: CIRCLE on layer '0' has a coordinate that is not a finite number");
}

TEST(DxfRead, Ellipses) {
  // Without 41 and 42: a closed full ellipse from centre + major axis.
  geom2d::RawSketch s = read_ok(
      dxf_drawing(dxf_pairs({{0, "ELLIPSE"}, {10, "1"}, {20, "1"}, {11, "4"}, {21, "0"}, {40, "0.5"}}) +
                  dxf_pairs({{0, "ELLIPSE"},
                             {10, "1"},
                             {20, "1"},
                             {11, "4"},
                             {21, "0"},
                             {40, "0.5"},
                             {41, "0"},
                             {42, "3.141592653589793"}})));
  ASSERT_EQ(s.paths.size(), 2u);
  EXPECT_TRUE(s.paths[0].closed);
  EXPECT_EQ(s.paths[0].segs.size(), 4u);
  expect_point(s.paths[0].start, {5, 1});
  // The half axes are 4 and 4 × 0.5 = 2. The allowance of 1e-2 is wide because the four cubic
  // pieces only approximate the ellipse.
  EXPECT_NEAR(testing::path_area(s.paths[0]), kPi * 4 * 2, 1e-2);
  EXPECT_FALSE(s.paths[1].closed);
  EXPECT_EQ(s.paths[1].segs.size(), 2u);
  expect_point(s.paths[1].start, {5, 1});
  // Half a turn takes two of the four pieces and ends opposite the start, at 1 - 4 = -3.
  expect_point(geom2d::path_end(s.paths[1]), {-3, 1});
  // Counter-clockwise: the upper half.
  EXPECT_GT(std::get<CubicSeg>(s.paths[1].segs[0]).to.y, 1.0);
}

// All five entities go into one drawing, so the test also shows that each one ends where the next
// begins. Vertices are built from repeated codes: a 10 starts a new vertex and a following 42 is
// the bulge of the segment that leaves it.
TEST(DxfRead, Polylines) {
  const std::string lw_open = dxf_pairs(
      {{0, "LWPOLYLINE"}, {90, "2"}, {70, "0"}, {10, "0"}, {20, "0"}, {42, "1"}, {10, "10"}, {20, "0"}});
  // The first 42 comes before any vertex. The closing segment must stay a line, so this value of 5
  // must not end up as the bulge of the last vertex.
  const std::string lw_closed = dxf_pairs(
      {{0, "LWPOLYLINE"}, {70, "1"}, {42, "5"}, {10, "0"}, {20, "0"}, {42, "1"}, {10, "10"}, {20, "0"}});
  const std::string lw_repeat = dxf_pairs({{0, "LWPOLYLINE"},
                                           {70, "1"},
                                           {10, "0"},
                                           {20, "0"},
                                           {10, "1"},
                                           {20, "0"},
                                           {10, "1"},
                                           {20, "1"},
                                           {10, "0"},
                                           {20, "0"}});
  // The first vertex names layer Q, but the path takes layer P from the POLYLINE itself. VERTEX
  // and SEQEND belong to it and are not counted as entities, which is why the note says 5.
  const std::string heavy = dxf_pairs({{0, "POLYLINE"},
                                       {8, "P"},
                                       {66, "1"},
                                       {70, "1"},
                                       {0, "VERTEX"},
                                       {8, "Q"},
                                       {10, "0"},
                                       {20, "0"},
                                       {0, "VERTEX"},
                                       {10, "2"},
                                       {20, "0"},
                                       {0, "VERTEX"},
                                       {10, "2"},
                                       {20, "2"},
                                       {0, "SEQEND"}}) +
                            kLine;
  const geom2d::RawSketch s = read_ok(dxf_drawing(lw_open + lw_closed + lw_repeat + heavy));
  ASSERT_EQ(s.paths.size(), 5u);
  EXPECT_EQ(s.report.notes[0].message, "DXF unknown with 5 entities, unitless, assumed mm");

  // Bulge 1 on the first vertex: a counter-clockwise half turn about (5, 0).
  const ArcSeg& half = std::get<ArcSeg>(s.paths[0].segs.at(0));
  EXPECT_TRUE(half.ccw);
  // A bulge is the tangent of a quarter of the sweep, so 1 means 4 × 45° = 180°. The chord of 10
  // is then the diameter, which gives the radius 5 and the centre halfway between the vertices.
  EXPECT_NEAR(half.radius, 5, 1e-12);
  expect_point(half.center, {5, 0});
  EXPECT_NEAR(geom2d::arc_sweep(half), kPi, 1e-12);
  EXPECT_FALSE(s.paths[0].closed);

  // Closed: the closing segment takes the last vertex's bulge (0 here): a line.
  ASSERT_EQ(s.paths[1].segs.size(), 2u);
  EXPECT_TRUE(s.paths[1].closed);
  EXPECT_TRUE(std::holds_alternative<LineSeg>(s.paths[1].segs[1]));
  expect_point(geom2d::path_end(s.paths[1]), {0, 0});

  // A repeated first vertex adds no zero-length segment.
  EXPECT_EQ(s.paths[2].segs.size(), 3u);

  // POLYLINE: its own layer, closed, and the entity after SEQEND read next.
  EXPECT_EQ(s.paths[3].layer, "P");
  EXPECT_TRUE(s.paths[3].closed);
  EXPECT_EQ(s.paths[3].segs.size(), 3u);
  EXPECT_EQ(s.paths[4].layer, "A");
}

TEST(DxfRead, PolyfaceMeshesAreSkippedAndFramePointsLeftOut) {
  // Flag 64 on the POLYLINE makes the reader skip it as a whole. Its vertices go with it, so the
  // note speaks of one POLYLINE and says nothing of VERTEX entities.
  const std::string polyface = dxf_pairs({{0, "POLYLINE"},
                                          {70, "64"},
                                          {0, "VERTEX"},
                                          {10, "1"},
                                          {20, "1"},
                                          {70, "192"},
                                          {0, "VERTEX"},
                                          {70, "128"},
                                          {71, "1"},
                                          {0, "SEQEND"}});
  // The middle vertex has flag 16 and must be left out. What remains is (0, 0) and (1, 0), hence
  // one segment; with the point kept there would be two, by way of (5, 9).
  const std::string fitted = dxf_pairs({{0, "POLYLINE"},
                                        {70, "4"},
                                        {0, "VERTEX"},
                                        {10, "0"},
                                        {20, "0"},
                                        {70, "8"},
                                        {0, "VERTEX"},
                                        {10, "5"},
                                        {20, "9"},
                                        {70, "16"},
                                        {0, "VERTEX"},
                                        {10, "1"},
                                        {20, "0"},
                                        {70, "8"},
                                        {0, "SEQEND"}});
  const geom2d::RawSketch s = read_ok(dxf_drawing(polyface + fitted));
  ASSERT_EQ(s.paths.size(), 1u);
  ASSERT_EQ(s.paths[0].segs.size(), 1u);
  expect_point(geom2d::path_end(s.paths[0]), {1, 0});
  ASSERT_EQ(s.report.notes.size(), 2u);
  EXPECT_EQ(s.report.notes[1].message, "skipped 1 POLYLINE entity; only sketch geometry is converted");
}

TEST(DxfRead, SplineCases) {
  // Writes one SPLINE with its degree, its knots and its control points, in that order. A valid
  // knot list has as many entries as control points plus degree plus one, for example 4 + 3 + 1 =
  // 8.
  const auto spline = [](std::string_view degree, std::vector<std::string> knots,
                         std::vector<std::pair<std::string, std::string>> ctrl, std::string extra = {}) {
    std::string s = dxf_pairs({{0, "SPLINE"}, {71, degree}});
    for (const std::string& k : knots) s += dxf_pairs({{40, k}});
    for (const auto& [x, y] : ctrl) s += dxf_pairs({{10, x}, {20, y}, {30, "0"}});
    return s + extra;
  };
  // Control points on a zigzag: x counts up from 0 and y alternates between 0 and 3, so 3 points
  // are (0, 0), (1, 3), (2, 0).
  const auto pts = [](int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.push_back({std::to_string(i), std::to_string((i % 2) * 3)});
    return out;
  };
  const std::string text = dxf_drawing(
      spline("3", {"0", "0", "0", "0", "1", "1", "1", "1"}, pts(4)) +
      spline("3", {"0", "0", "0", "0", "1", "1", "1", "2", "2", "2", "2"}, pts(7)) +
      spline("3", {"0", "0", "0", "0", "0.5", "1", "1", "1", "1"}, pts(5)) + spline("3", {}, pts(3)) +
      spline("7", {"0", "0", "0", "0", "0", "0", "0", "0", "1", "1", "1"}, pts(3)) + spline("3", {}, pts(1)));
  const geom2d::RawSketch s = read_ok(text);
  // Six splines give five paths: the last one has a single control point and therefore nothing to
  // draw.
  ASSERT_EQ(s.paths.size(), 5u);
  ASSERT_EQ(s.paths[0].segs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CubicSeg>(s.paths[0].segs[0]));
  // The inner knot 1 is repeated three times, as often as the degree, so the curve splits into two
  // cubic pieces that use the control points as they are. That is why the end point can be
  // compared exactly.
  ASSERT_EQ(s.paths[1].segs.size(), 2u);
  EXPECT_EQ(std::get<CubicSeg>(s.paths[1].segs[1]).to, (geom2d::Point2{6, 0}));
  // Sampled: lines through curve points, starting and ending on the end
  // control points of the clamped curve.
  EXPECT_GT(s.paths[2].segs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LineSeg>(s.paths[2].segs[0]));
  expect_point(s.paths[2].start, {0, 0});
  expect_point(geom2d::path_end(s.paths[2]), {4, 0});
  // No knots: the control polygon.
  ASSERT_EQ(s.paths[3].segs.size(), 2u);
  expect_point(geom2d::path_end(s.paths[3]), {2, 0});
  // A degree as large as the control-point count: the control polygon too.
  EXPECT_EQ(s.paths[4].segs.size(), 2u);
}

TEST(DxfRead, RationalSplineKeepsItsWeights) {
  // A quarter circle of radius 10 as a rational quadratic.
  const double w = std::sqrt(0.5);
  // The text is made by two calls, yet it is one SPLINE, because the second part has no code 0 to
  // start a new entity. The weights stand between the points, so they must be collected in order
  // and not tied to the knots.
  const std::string text =
      dxf_drawing(dxf_pairs({{0, "SPLINE"},
                             {71, "2"},
                             {40, "0"},
                             {40, "0"},
                             {40, "0"},
                             {40, "1"},
                             {40, "1"},
                             {40, "1"},
                             {10, "10"},
                             {20, "0"},
                             {41, "1"},
                             {10, "10"},
                             {20, "10"}}) +
                  dxf_pairs({{41, std::to_string(w)}, {10, "0"}, {20, "10"}, {41, "1"}}));
  options::VectorOptions o;
  o.flatten_tolerance = 0.001;
  const geom2d::RawSketch s = read_ok(text, o);
  ASSERT_EQ(s.paths.size(), 1u);
  // The vertices lie on the curve itself, so they are held to 1e-5 although the flattening
  // tolerance is 0.001. The allowance covers the weight being written with six decimals. If the
  // weights were ignored, the middle of the curve would be (7.5, 7.5), about 10.61 from the
  // origin.
  for (const geom2d::Point2& p : geom2d::path_vertices(s.paths[0]))
    EXPECT_NEAR(std::hypot(p.x, p.y), 10.0, 1e-5);
}

TEST(DxfRead, FitPointSplineIsInterpolatedWithANote) {
  const std::string text = dxf_drawing(dxf_pairs({{0, "SPLINE"},
                                                  {8, "F"},
                                                  {71, "3"},
                                                  {11, "0"},
                                                  {21, "0"},
                                                  {11, "5"},
                                                  {21, "5"},
                                                  {11, "10"},
                                                  {21, "0"},
                                                  {11, "15"},
                                                  {21, "5"}}));
  const geom2d::RawSketch s = read_ok(text);
  ASSERT_EQ(s.paths.size(), 1u);
  ASSERT_EQ(s.paths[0].segs.size(), 3u);
  // The curve passes through every fit point.
  expect_point(s.paths[0].start, {0, 0});
  expect_point(std::get<CubicSeg>(s.paths[0].segs[0]).to, {5, 5});
  expect_point(std::get<CubicSeg>(s.paths[0].segs[1]).to, {10, 0});
  expect_point(std::get<CubicSeg>(s.paths[0].segs[2]).to, {15, 5});
  // Smooth at the inner fit points.
  const CubicSeg& a = std::get<CubicSeg>(s.paths[0].segs[0]);
  const CubicSeg& b = std::get<CubicSeg>(s.paths[0].segs[1]);
  // The cross product of the tangents before and after the joint at (5, 5) is zero when they are
  // parallel, so the curve has no corner there.
  EXPECT_NEAR(geom2d::cross(a.to - a.c2, b.c1 - a.to), 0.0, 1e-9);
  ASSERT_EQ(s.report.notes.size(), 2u);
  EXPECT_EQ(s.report.notes[1].message,
            "1 SPLINE entity defined by fit points only were interpolated through them");
  EXPECT_FALSE(s.report.notes[1].warning);
}

TEST(DxfRead, NegativeExtrusionMirrorsObjectCoordinates) {
  // Normal (0, 0, -1): object x runs along world -x.
  const std::string ocs = dxf_pairs({{210, "0"}, {220, "0"}, {230, "-1"}});
  const std::string text = dxf_drawing(
      dxf_pairs({{0, "CIRCLE"}, {10, "5"}, {20, "1"}, {40, "2"}}) + ocs +
      dxf_pairs({{0, "ARC"}, {10, "5"}, {20, "0"}, {40, "2"}, {50, "0"}, {51, "90"}}) + ocs +
      dxf_pairs({{0, "LWPOLYLINE"}, {10, "1"}, {20, "0"}, {42, "1"}, {10, "3"}, {20, "0"}}) + ocs);
  const geom2d::RawSketch s = read_ok(text);
  ASSERT_EQ(s.paths.size(), 3u);
  // Object (5, 1) becomes world (-5, 1). Mirroring x also reverses the sense of rotation, so each
  // arc that is counter-clockwise in object coordinates must turn clockwise in the sketch.
  EXPECT_EQ(std::get<ArcSeg>(s.paths[0].segs[0]).center, (geom2d::Point2{-5, 1}));
  EXPECT_NEAR(testing::path_area(s.paths[0]), -4 * kPi, 1e-6);  // clockwise in the world
  // The arc from object angle 0 to 90: world (-7, 0) to (-5, 2), clockwise.
  expect_point(s.paths[1].start, {-7, 0});
  expect_point(geom2d::path_end(s.paths[1]), {-5, 2});
  EXPECT_FALSE(std::get<ArcSeg>(s.paths[1].segs[0]).ccw);
  // The bulge arc from (-1, 0) to (-3, 0) bulges to -y in object y... world y.
  expect_point(s.paths[2].start, {-1, 0});
  expect_point(geom2d::path_end(s.paths[2]), {-3, 0});
  const ArcSeg& b = std::get<ArcSeg>(s.paths[2].segs[0]);
  EXPECT_FALSE(b.ccw);
  // The midpoint tells the two possible half turns apart, as both share the same ends. In object
  // coordinates the arc passes through (2, -1), which mirrors to (-2, -1).
  const geom2d::Point2 mid = geom2d::arc_point(b, b.start_angle + geom2d::arc_sweep(b) / 2);
  expect_point(mid, {-2, -1});
}

TEST(DxfRead, BlocksAndInserts) {
  const std::string blocks = dxf_pairs({{0, "BLOCK"},
                                        {2, "B"},
                                        {10, "5"},
                                        {20, "5"},
                                        {0, "LINE"},
                                        {8, "IN"},
                                        {10, "5"},
                                        {20, "5"},
                                        {11, "6"},
                                        {21, "5"},
                                        {0, "ENDBLK"}}) +
                             dxf_pairs({{0, "BLOCK"},
                                        {2, "R"},
                                        {0, "LINE"},
                                        {10, "0"},
                                        {20, "0"},
                                        {11, "9"},
                                        {21, "9"},
                                        {0, "ENDBLK"},
                                        {0, "BLOCK"},
                                        {2, "R"},
                                        {0, "LINE"},
                                        {10, "0"},
                                        {20, "0"},
                                        {11, "1"},
                                        {21, "0"},
                                        {0, "ENDBLK"}}) +
                             dxf_pairs({{0, "BLOCK"}, {2, "C"}, {0, "CIRCLE"}, {40, "1"}, {0, "ENDBLK"}});
  // The last insert names a block that does not exist. It adds no path and no error but is still
  // counted, so five entities give four paths.
  const std::string entities = dxf_pairs({{0, "INSERT"}, {8, "X"}, {2, "B"}, {10, "0"}, {20, "0"}}) +
                               dxf_pairs({{0, "INSERT"}, {2, "R"}, {10, "10"}, {20, "0"}, {50, "90"}}) +
                               dxf_pairs({{0, "INSERT"}, {2, "C"}, {41, "2"}, {42, "1"}}) +
                               dxf_pairs({{0, "INSERT"}, {2, "C"}, {10, "3"}, {41, "-1"}, {42, "1"}}) +
                               dxf_pairs({{0, "INSERT"}, {2, "nothing"}});
  const geom2d::RawSketch s = read_ok(dxf_drawing(entities, {}, blocks));
  ASSERT_EQ(s.paths.size(), 4u);
  // The base point is subtracted; the block's own layer is kept.
  expect_point(s.paths[0].start, {0, 0});
  expect_point(geom2d::path_end(s.paths[0]), {1, 0});
  EXPECT_EQ(s.paths[0].layer, "IN");
  // The later definition of R wins; rotated by 90° at (10, 0).
  expect_point(s.paths[1].start, {10, 0});
  // The unit line of the second definition turns to point upwards. With the first definition the
  // path would end at (10 - 9, 9) = (1, 9).
  expect_point(geom2d::path_end(s.paths[1]), {10, 1});
  // Unequal scales: four cubic pieces of an ellipse.
  ASSERT_EQ(s.paths[2].segs.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<CubicSeg>(s.paths[2].segs[0]));
  // The unit circle stretched to half axes 2 and 1 has the area 2π. Unequal scales cannot keep a
  // true arc, so this is an approximation with a wider allowance.
  EXPECT_NEAR(testing::path_area(s.paths[2]), 2 * kPi, 1e-2);
  // A mirrored insert keeps true arcs, turning clockwise.
  ASSERT_EQ(s.paths[3].segs.size(), 2u);
  EXPECT_FALSE(std::get<ArcSeg>(s.paths[3].segs[0]).ccw);
  expect_point(std::get<ArcSeg>(s.paths[3].segs[0]).center, {3, 0});
  EXPECT_EQ(s.report.notes[0].message, "DXF unknown with 5 entities, unitless, assumed mm");
}

// Inserts place many entities from a small file: a stop asked for ends the
// reading as cancelled.
TEST(DxfRead, AStopEndsThePlacingOfInserts) {
  const std::string blocks = dxf_pairs(
      {{0, "BLOCK"}, {2, "B"}, {0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {0, "ENDBLK"}});
  std::string entities;
  for (int i = 0; i < 10; ++i) entities += dxf_pairs({{0, "INSERT"}, {2, "B"}, {10, std::to_string(i)}});
  const std::string text = dxf_drawing(entities, {}, blocks);
  // Read first without a reporter, to show that the text is valid and that the failure below comes
  // from the stop alone.
  EXPECT_EQ(read_ok(text).paths.size(), 10u);
  // The callback returns false, which asks for a stop. The reporter is installed only for the
  // scope inside this thread. An ASSERT that fails here leaves the lambda and not the test, so the
  // join below still runs, and the text captured by reference outlives the thread.
  std::thread t([&text] {
    const progress::ProgressScope scope =
        progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
    const core::CoreResult<geom2d::RawSketch> r = read_dxf(text, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, core::CoreErrorKind::Cancelled);
  });
  t.join();
}

TEST(DxfRead, NestedMirroredAndRotatedInsertsCompose) {
  // An outer insert mirrored in x holding an inner insert rotated by 90°.
  const std::string blocks =
      dxf_pairs({{0, "BLOCK"}, {2, "IN"}, {0, "LINE"}, {11, "1"}, {21, "0"}, {0, "ENDBLK"}}) +
      dxf_pairs({{0, "BLOCK"},
                 {2, "OUT"},
                 {0, "INSERT"},
                 {2, "IN"},
                 {10, "2"},
                 {20, "0"},
                 {50, "90"},
                 {0, "ENDBLK"}});
  // The inner insert has to be applied before the outer one. In the other order the mirror would
  // not reach the offset of 2 and the line would start at (2, 0).
  const geom2d::RawSketch s =
      read_ok(dxf_drawing(dxf_pairs({{0, "INSERT"}, {2, "OUT"}, {41, "-1"}, {42, "1"}}), {}, blocks));
  ASSERT_EQ(s.paths.size(), 1u);
  // Inner: (0,0)-(1,0) → rotated (2,0)-(2,1) → mirrored (-2,0)-(-2,1).
  expect_point(s.paths[0].start, {-2, 0});
  expect_point(geom2d::path_end(s.paths[0]), {-2, 1});
}

TEST(DxfRead, SelfInsertingBlocksAreBounded) {
  // Inserting itself once: stops at the depth limit, 16 lines.
  const std::string once = dxf_pairs(
      {{0, "BLOCK"}, {2, "S"}, {0, "LINE"}, {11, "1"}, {0, "INSERT"}, {2, "S"}, {10, "1"}, {0, "ENDBLK"}});
  // Each level draws one line and inserts the block again, so 16 lines mean 16 levels. Reaching
  // the depth limit is not an error; deeper copies are left out.
  const geom2d::RawSketch s = read_ok(dxf_drawing(dxf_pairs({{0, "INSERT"}, {2, "S"}}), {}, once));
  EXPECT_EQ(s.paths.size(), 16u);

  // Refused before anything is mapped.
  const auto self_inserting = [](const std::vector<std::pair<int, std::string>>& own, int inserts) {
    std::vector<std::pair<int, std::string>> pairs{{0, "BLOCK"}, {2, "S"}};
    pairs.insert(pairs.end(), own.begin(), own.end());
    for (int k = 0; k < inserts; ++k) {
      pairs.push_back({0, "INSERT"});
      pairs.push_back({2, "S"});
      pairs.push_back({10, "1"});
    }
    pairs.push_back({0, "ENDBLK"});
    std::string out;
    for (const auto& [code, value] : pairs) out += dxf_pairs({{code, value}});
    return out;
  };
  // Repeats a plain insert of the named block n times, for use both in the drawing and inside
  // other blocks.
  const auto inserts_of = [](const std::string& block, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += dxf_pairs({{0, "INSERT"}, {2, block}});
    return out;
  };
  // A long two-point spline inserted 10^5 times: two points of its own,
  // but sampling cuts each copy into 2048 pieces.
  std::string nested = dxf_pairs({{0, "BLOCK"},
                                  {2, "B0"},
                                  {0, "SPLINE"},
                                  {71, "1"},
                                  {40, "0"},
                                  {40, "0"},
                                  {40, "1"},
                                  {40, "1"},
                                  {10, "0"},
                                  {20, "0"},
                                  {10, "1000"},
                                  {20, "1000"},
                                  {0, "ENDBLK"}});
  // Each level inserts the one below it 10 times, so B5 leads to 10^5 splines. Together with the
  // inserts on the way that stays under 250000 entities, so the limit on vertices has to catch it:
  // 100,000 × 2048 is far above 1000000.
  for (int level = 1; level <= 5; ++level) {
    nested += dxf_pairs({{0, "BLOCK"}, {2, "B" + std::to_string(level)}});
    nested += inserts_of("B" + std::to_string(level - 1), 10);
    nested += dxf_pairs({{0, "ENDBLK"}});
  }
  // The vertex limit must catch this one as well: 100 vertices in each of 16 × 700 = 11,200
  // copies, while the entity count stays low.
  std::vector<std::pair<int, std::string>> polyline{{0, "LWPOLYLINE"}};
  for (int k = 0; k < 100; ++k) {
    polyline.push_back({10, std::to_string(k)});
    polyline.push_back({20, std::to_string(k % 2)});
  }
  // Inserts count towards the entity limit along with the geometry. In the case of the circle, the
  // 131,070 circles alone would stay below 250000.
  const std::string kEntities =
      "could not parse DXF: block inserts expand to more than 250000 entities (a block may insert itself)";
  const std::string kVertices =
      "could not parse DXF: block inserts expand to more than 1000000 vertices (a block may insert itself)";
  // The hint about a block inserting itself appears only when one does; plain nesting and arrays
  // get the message without it.
  const std::string kNestedVertices =
      "could not parse DXF: block inserts expand to more than 1000000 vertices";
  const std::string kNestedEntities =
      "could not parse DXF: block inserts expand to more than 250000 entities";
  // Forty levels of blocks, each inserting the next twice: 2^40 lines, though
  // none lies within the 16 levels the mapping expands.
  std::string doubling = dxf_pairs({{0, "BLOCK"}, {2, "L0"}, {0, "LINE"}, {11, "1"}, {0, "ENDBLK"}});
  for (int level = 1; level <= 40; ++level) {
    doubling += dxf_pairs({{0, "BLOCK"}, {2, "L" + std::to_string(level)}});
    doubling += inserts_of("L" + std::to_string(level - 1), 2);
    doubling += dxf_pairs({{0, "ENDBLK"}});
  }
  // An array insert of 1000 × 1000 copies of a line.
  const std::string array = dxf_pairs({{0, "INSERT"}, {2, "L0"}, {70, "1000"}, {71, "1000"}});
  const struct Case {
    const char* what;
    std::string entities;
    std::string blocks;
    // Refers to one of the four message strings above, which must live as long as the table.
    const std::string& error;
  } cases[] = {
      {"inserting itself three times: 3^16 copies", inserts_of("S", 1),
       self_inserting({{0, "LINE"}, {11, "1"}}, 3), kEntities},
      // 2 × (2^16 - 1) copies of a circle and two inserts: 393,210 entities
      // from a file of a few hundred bytes.
      {"a circle inserting itself twice, inserted twice", inserts_of("S", 2),
       self_inserting({{0, "CIRCLE"}, {40, "1"}}, 2), kEntities},
      {"a spline sampled 10^5 times", inserts_of("B5", 1), nested, kNestedVertices},
      {"2^40 lines nested 40 deep", inserts_of("L40", 1), doubling, kNestedEntities},
      {"10^6 lines in one array", array, doubling, kNestedEntities},
      // 16 × 700 copies: 22,400 entities, 1.12 million vertices.
      {"a polyline of 100 vertices inserting itself once, inserted 700 times", inserts_of("S", 700),
       self_inserting(polyline, 1), kVertices},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(dxf_drawing(c.entities, {}, c.blocks)), c.error) << c.what;
  }
}

TEST(DxfRead, ArrayInsertsPlaceEveryCopy) {
  const std::string block = dxf_pairs({{0, "BLOCK"}, {2, "B"}, {0, "LINE"}, {11, "1"}, {0, "ENDBLK"}});
  struct Case {
    const char* name;
    std::string insert;
    std::vector<geom2d::Point2> starts;
    geom2d::Point2 first_end;
  };
  // Codes 70 and 44 are the number and spacing of the columns, 71 and 45 those of the rows. The
  // copies come row by row, with the column changing fastest, and the starts are listed in that
  // order.
  const Case cases[] = {
      {"3 columns × 2 rows",
       dxf_pairs({{0, "INSERT"}, {2, "B"}, {10, "1"}, {70, "3"}, {71, "2"}, {44, "10"}, {45, "5"}}),
       {{1, 0}, {11, 0}, {21, 0}, {1, 5}, {11, 5}, {21, 5}},
       {2, 0}},
      // The array turns with the insert; its spacing is not scaled.
      {"turned and scaled",
       dxf_pairs({{0, "INSERT"},
                  {2, "B"},
                  {41, "2"},
                  {42, "2"},
                  {50, "90"},
                  {70, "2"},
                  {71, "2"},
                  {44, "10"},
                  {45, "5"}}),
       {{0, 0}, {0, 10}, {-5, 0}, {-5, 10}},
       {0, 2}},
      {"one copy by default", dxf_pairs({{0, "INSERT"}, {2, "B"}, {44, "10"}}), {{0, 0}}, {1, 0}},
      {"counts below 1 are 1", dxf_pairs({{0, "INSERT"}, {2, "B"}, {70, "0"}, {71, "-3"}}), {{0, 0}}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geom2d::RawSketch s = read_ok(dxf_drawing(c.insert, {}, block));
    ASSERT_EQ(s.paths.size(), c.starts.size());
    // Compared by index, so a change in the order of the copies fails the test even when all the
    // positions are right.
    for (std::size_t k = 0; k < c.starts.size(); ++k) expect_point(s.paths[k].start, c.starts[k]);
    expect_point(geom2d::path_end(s.paths[0]), c.first_end);
    // One INSERT is one entity, however many copies it places.
    EXPECT_EQ(s.report.notes.at(0).message, "DXF unknown with 1 entity, unitless, assumed mm");
  }
}

TEST(DxfRead, FilesCutOffWhereTheyLoseTheDrawingAreReported) {
  // Ends after the start point, with no second point and no closing marker. The reader still makes
  // an entity of it, which is why the warning says that it may be incomplete.
  const std::string line = dxf_pairs({{0, "LINE"}, {8, "A"}, {10, "1"}, {20, "2"}});
  const std::string entities = "0\nSECTION\n2\nENTITIES\n";
  struct Case {
    const char* name;
    std::string text;
    // The exact warning, or no value when the file must be read without one.
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"inside an entity", entities + kLine + line,
       "the file is cut off inside its ENTITIES section; its last entity (LINE on layer 'A') may be "
       "incomplete"},
      {"right after the section's name", entities, "the file is cut off inside its ENTITIES section"},
      {"inside a block",
       "0\nSECTION\n2\nBLOCKS\n" + dxf_pairs({{0, "BLOCK"}, {2, "B"}, {0, "CIRCLE"}, {10, "1"}}),
       "the file is cut off inside block 'B' of its BLOCKS section; its last entity (CIRCLE on layer '0') "
       "may "
       "be incomplete"},
      {"between blocks", "0\nSECTION\n2\nBLOCKS\n" + dxf_pairs({{0, "BLOCK"}, {2, "B"}, {0, "ENDBLK"}}),
       "the file is cut off inside its BLOCKS section"},
      {"inside the header", "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n",
       "the file is cut off inside its HEADER section, before any entities"},
      {"inside the tables", "0\nSECTION\n2\nTABLES\n0\nTABLE\n",
       "the file is cut off inside its TABLES section, before any entities"},
      {"at a section's start", "0\nSECTION\n",
       "the file is cut off at the start of a section, before any entities"},
      // Cut after the entities: nothing of the drawing is lost.
      {"inside the objects", entities + kLine + "0\nENDSEC\n0\nSECTION\n2\nOBJECTS\n0\nDICTIONARY\n",
       std::nullopt},
      {"without EOF", entities + kLine + "0\nENDSEC\n", std::nullopt},
      // A section without its ENDSEC, and the file's EOF marker: complete.
      {"without ENDSEC", entities + kLine + "0\nEOF\n", std::nullopt},
      {"blocks without ENDSEC", "0\nSECTION\n2\nBLOCKS\n0\nEOF\n", std::nullopt},
      {"a last code without its value", dxf_drawing(kLine) + "0\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cut-off file is read as far as it goes and not refused, even when it breaks off before any
    // entities. The loss is reported as a warning only.
    const geom2d::RawSketch s = read_ok(c.text);
    std::vector<std::string> warnings;
    // Gathers the cut-off warnings into a list, so the comparison below also fails when the same
    // loss is reported twice. Other notes, such as the one on units, do not matter here.
    for (const core::Note& n : s.report.notes) {
      if (n.warning && n.message.starts_with("the file is cut off")) warnings.push_back(n.message);
    }
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
  }
}

// Block T is never inserted, yet its TEXT is reported, because skipped kinds are counted as the
// blocks are read and not as they are placed. The entity count covers the drawing itself, so it
// stays at 1.
TEST(DxfRead, UnknownEntitiesInBlocksCountWhetherInsertedOrNot) {
  const std::string blocks = dxf_pairs({{0, "BLOCK"}, {2, "T"}, {0, "TEXT"}, {0, "ENDBLK"}});
  const geom2d::RawSketch s = read_ok(dxf_drawing(kLine, {}, blocks));
  ASSERT_EQ(s.report.notes.size(), 2u);
  EXPECT_EQ(s.report.notes[0].message, "DXF unknown with 1 entity, unitless, assumed mm");
  EXPECT_EQ(s.report.notes[1].message, "skipped 1 TEXT entity; only sketch geometry is converted");
}

// The span covers all paths together: from 10, where the line starts, to 30, where the arc starts
// (29 + 1). Its middle is 20, so x becomes 40 - x and the line runs from 30 to 28. Mirrored about
// its own span, 10 to 12, the line would start at 12 instead.
TEST(DxfRead, MirrorAboutTheMiddleOfTheXSpan) {
  options::VectorOptions o;
  o.mirror = true;
  o.units = options::VectorUnit::In;
  const geom2d::RawSketch s =
      read_ok(dxf_drawing(dxf_pairs({{0, "LINE"}, {10, "10"}, {20, "0"}, {11, "12"}, {21, "1"}}) +
                          dxf_pairs({{0, "ARC"}, {10, "29"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"}})),
              o);
  ASSERT_EQ(s.paths.size(), 2u);
  expect_point(s.paths[0].start, {30 * 25.4, 0}, 1e-9);
  expect_point(geom2d::path_end(s.paths[0]), {28 * 25.4, 25.4}, 1e-9);
  // The arc: mirrored centre, from π to π/2 clockwise.
  const ArcSeg& a = std::get<ArcSeg>(s.paths[1].segs[0]);
  // The centre moves to 40 - 29 = 11 and the start to 40 - 30 = 10, both in inches before the
  // factor of 25.4. The mirror reverses the direction of the arc, so its flag must change along
  // with its points.
  expect_point(a.center, {11 * 25.4, 0}, 1e-9);
  EXPECT_FALSE(a.ccw);
  expect_point(s.paths[1].start, {10 * 25.4, 0}, 1e-9);
  expect_point(geom2d::path_end(s.paths[1]), {11 * 25.4, 25.4}, 1e-9);
}

TEST(DxfRead, LayerSelectAndExclude) {
  const std::string two = dxf_pairs({{0, "LINE"}, {8, "A"}, {11, "1"}}) +
                          dxf_pairs({{0, "LINE"}, {8, "B"}, {11, "2"}}) +
                          dxf_pairs({{0, "LINE"}, {8, "A"}, {11, "3"}});
  options::VectorOptions o;
  o.select = {"A"};
  geom2d::RawSketch s = read_ok(dxf_drawing(two), o);
  ASSERT_EQ(s.paths.size(), 2u);
  // The selected paths keep their file order: the second one is the third line of the drawing,
  // which ends at x = 3.
  expect_point(geom2d::path_end(s.paths[1]), {3, 0});

  // Layer names are matched with their case, so a does not select A. The message lists each layer
  // once, although A holds two lines.
  o.select = {"a"};
  EXPECT_EQ(read_error(dxf_drawing(two), o), "--select matched nothing; ids and layers in the file: A, B");

  o = {};
  // The layer option renames the layer of all paths before the selection is applied. The original
  // names A and B are then gone, both for matching and for the list in the message.
  o.layer = "CUT";
  o.select = {"0"};
  EXPECT_EQ(read_error(dxf_drawing(two), o), "--select matched nothing; ids and layers in the file: CUT");
  o.select = {"CUT"};
  s = read_ok(dxf_drawing(two), o);
  ASSERT_EQ(s.paths.size(), 3u);
  EXPECT_EQ(s.paths[1].layer, "CUT");

  o = {};
  o.select = {"nothing"};
  // A drawing without any paths has nothing to select from, so the selection that fails above
  // gives an empty sketch here and no error.
  EXPECT_TRUE(read_ok(dxf_drawing(dxf_pairs({{0, "TEXT"}})), o).paths.empty());

  o = {};
  // Excluding every layer is accepted and leaves an empty sketch, unlike a selection that matches
  // nothing.
  o.exclude = {"A", "B"};
  EXPECT_TRUE(read_ok(dxf_drawing(two), o).paths.empty());
  o.exclude = {"B"};
  EXPECT_EQ(read_ok(dxf_drawing(two), o).paths.size(), 2u);
}

// The three bytes stand directly before the first group code. If they were left in place, that
// line would not parse as a number and the whole file would be refused.
TEST(DxfRead, ByteOrderMarkIsSkipped) {
  const geom2d::RawSketch s = read_ok("\xEF\xBB\xBF" + dxf_drawing(kLine));
  EXPECT_EQ(s.paths.size(), 1u);
}

// The byte 0xFF cannot occur in valid UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, so
// layer names are valid text wherever they are used later, and the drawing is still read.
TEST(DxfRead, InvalidUtf8IsReplaced) {
  const geom2d::RawSketch s = read_ok(dxf_drawing(dxf_pairs({{0, "LINE"}, {8, "L\xff"}, {11, "1"}})));
  ASSERT_EQ(s.paths.size(), 1u);
  EXPECT_EQ(s.paths[0].layer, "L\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvantile::dxf_read
