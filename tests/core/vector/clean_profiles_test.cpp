/*
 * Runs whole sketches through clean_profiles and checks the resulting paths, the counters and the
 * exact text of the notes. Small builders make the outlines, and a reporter records the stages as
 * they are announced, or stops the run at one of them. The cases go roughly in pipeline order:
 * dropping short paths, closing gaps, removing duplicates, splitting crossings, fitting arcs, then
 * scaling, warnings and union with offset. Many expectations read notes by position, first or
 * last, so a new note or a changed order of stages can break tests that seem unrelated.
 */
#include "core/vector/clean_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "../nonfinite.h"
#include "core/geom/flatten.h"
#include "core/geom/size_fit.h"
#include "core/progress.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

using testing::kInf;
using testing::kNaN;

// Needs at least one point, since the first becomes the start. A closed path gets an explicit
// segment back to that point instead of relying on the flag, so a square has four segments and
// meets its first point twice.
Path2D poly(std::vector<Point2> pts, bool closed, std::string id = {}, std::string layer = "0") {
  Path2D p;
  p.start = pts.front();
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.emplace_back(LineSeg{pts[i]});
  if (closed) p.segs.emplace_back(LineSeg{pts.front()});
  p.closed = closed;
  p.id = std::move(id);
  p.layer = std::move(layer);
  return p;
}

// For positive sizes with y pointing up the corners run counter-clockwise from the lowest x and y.
Path2D rect(double x, double y, double w, double h, std::string id = {}, std::string layer = "0") {
  return poly({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true, std::move(id), std::move(layer));
}

// A single arc with both angles 0 starts and ends at the point r to the right of the centre.
Path2D circle(Point2 c, double r) {
  Path2D p;
  p.start = {c.x + r, c.y};
  p.segs.emplace_back(ArcSeg{c, r, 0, 0, true});
  p.closed = true;
  return p;
}

RawSketch raw(std::vector<Path2D> paths) {
  RawSketch s;
  s.paths = std::move(paths);
  return s;
}

// The message of every note in order, marked "WARN " or "note ".
std::vector<std::string> tagged_messages(const core::VectorReport& r) {
  std::vector<std::string> out;
  for (const core::Note& n : r.notes) out.push_back((n.warning ? "WARN " : "note ") + n.message);
  return out;
}

// Records every announcement made on this thread while it lives.
struct StageLog {
  // Must be declared before the scope: members are destroyed in reverse, so the reporter goes
  // first and cannot write to a dead list. The callback keeps `this`, so a log has to stay where
  // it was built.
  std::vector<std::string> stages;
  progress::ProgressScope scope;
  explicit StageLog(std::function<bool(std::string_view)> go_on = {})
      : scope(progress::install_reporter(progress::make_callback([this, go_on](std::string_view s, double) {
          // A stage may report progress many times; only a change of name adds an entry, so the
          // list shows the order of stages, not the number of calls.
          if (stages.empty() || stages.back() != s) stages.emplace_back(s);
          // Without a callback the answer is true, which lets the run go on; false asks for it to
          // be cancelled.
          return go_on ? go_on(s) : true;
        }))) {}
};

TEST(CleanProfiles, EmptyInputAnnouncesNothing) {
  StageLog log;
  const auto r = clean_profiles(raw({}), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::SvgEmpty);
  // The empty sketch is refused before the first stage is announced.
  EXPECT_TRUE(log.stages.empty());
}

TEST(CleanProfiles, SizeMustBeAPositiveNumber) {
  struct Case {
    std::optional<double> width, height;
    const char* message;
  };
  // Width is judged before height: the third row has both wrong and names the width, and a height
  // is reported only when the width is good or absent.
  const Case cases[] = {
      {0.0, std::nullopt, "invalid option: width must be a positive number of mm"},
      {-10.0, 5.0, "invalid option: width must be a positive number of mm"},
      {kNaN, -1.0, "invalid option: width must be a positive number of mm"},
      {10.0, kInf, "invalid option: height must be a positive number of mm"},
      {std::nullopt, 0.0, "invalid option: height must be a positive number of mm"},
  };
  for (const Case& c : cases) {
    options::VectorOptions o;
    o.width = c.width;
    o.height = c.height;
    const auto r = clean_profiles(raw({rect(0, 0, 10, 10)}), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(core::display_core_error(r.error()), c.message);
  }
}

// The two squares are apart and already clean, so what changes is bookkeeping. The count of input
// elements is set anew from the paths, 99 becoming 2, while the entity count, the reader's note
// and the layers pass through untouched.
TEST(CleanProfiles, DefaultStagesAndCounters) {
  StageLog log;
  RawSketch in = raw({rect(0, 0, 10, 10, "a"), rect(20, 0, 10, 10, "b")});
  in.report.input_elements = 99;
  in.report.output_entities = 7;
  in.report.notes.push_back({"from the reader", false});
  in.layers.push_back({"FILL_FF0000", 255, 0, 0});
  const auto r = clean_profiles(std::move(in), {});
  ASSERT_TRUE(r) << core::display_core_error(r.error());
  EXPECT_EQ(log.stages, (std::vector<std::string>{"clean", "snap", "dedupe", "crossings", "arcs"}));
  EXPECT_EQ(r->report.input_elements, 2U);
  EXPECT_EQ(r->report.output_entities, 7U);
  EXPECT_EQ(r->report.closed_profiles, 2U);
  EXPECT_EQ(r->report.open_paths, 0U);
  EXPECT_EQ(r->report.points_simplified, 2U);  // each square's repeated first point
  // The order is minimum x and y, then maximum: the second square spans x from 20 to 30.
  EXPECT_EQ(r->report.bounds_mm, (std::vector<double>{0, 0, 30, 10}));
  EXPECT_EQ(r->bounds, (PathBounds{0, 0, 30, 10}));
  EXPECT_EQ(tagged_messages(r->report), (std::vector<std::string>{"note from the reader"}));
  EXPECT_EQ(r->layers.size(), 1U);
}

TEST(CleanProfiles, ShortPaths) {
  // Exactly the tolerance long is dropped; a bit longer stays.
  const auto r =
      clean_profiles(raw({poly({{0, 0}, {0.01, 0}}, false), poly({{0, 1}, {0.0101, 1}}, false)}), {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->paths.size(), 1U);
  // The height tells the two lines apart: the one at y = 1 is the longer.
  EXPECT_EQ(r->paths[0].start.y, 1);
  EXPECT_EQ(r->report.points_simplified, 1U);

  // A small circle counts its whole circumference, not a chord of its
  // coarse flattening.
  const auto c = clean_profiles(raw({circle({5, 5}, 0.02)}), {});
  // The circumference is 2π × 0.02, about 0.126 mm, well above the 0.01 mm limit.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->paths.size(), 1U);
  EXPECT_EQ(c->report.closed_profiles, 1U);

  // Without simplification nothing is dropped and the counter is left alone.
  options::VectorOptions keep;
  keep.simplify = false;
  RawSketch in = raw({poly({{0, 0}, {0.001, 0}}, false)});
  in.report.points_simplified = 5;
  const auto k = clean_profiles(std::move(in), keep);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->paths.size(), 1U);
  EXPECT_EQ(k->report.points_simplified, 5U);
}

// Losing every path is not an error: the result holds an empty sketch, and the warning is what
// tells the user. The lines are 0.005 and 0.002 mm long, both below the limit.
TEST(CleanProfiles, EverythingDroppedEndsWithAWarning) {
  const auto r =
      clean_profiles(raw({poly({{0, 0}, {0.005, 0}}, false), poly({{3, 3}, {3, 3.002}}, false)}), {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->paths.empty());
  EXPECT_TRUE(core::has_warnings(r->report));
  EXPECT_EQ(tagged_messages(r->report),
            (std::vector<std::string>{
                "WARN all 2 path(s) were dropped as not longer than 0.01 mm; the sketch is empty"}));
}

TEST(CleanProfiles, MicroSegmentNote) {
  // The last step is 0.004 mm long, while the path as a whole is long enough to stay.
  const auto r = clean_profiles(raw({poly({{0, 0}, {10, 0}, {10.004, 0}}, false)}), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(tagged_messages(r->report)[0], "note removed 1 micro-segment(s) shorter than 0.01 mm");
}

// Of five paths one goes. For a closed ring neither the starting corner nor the direction counts,
// but the layer does, so the copy on L2 stays. An open path drawn backwards counts as a different
// path, so both of those stay too.
TEST(CleanProfiles, Dedupe) {
  // The same rectangle drawn again clockwise from another corner goes once.
  const Path2D again = poly({{10, 10}, {10, 0}, {0, 0}, {0, 10}}, true, "again");
  Path2D open_fwd = poly({{0, 20}, {5, 25}, {10, 20}}, false, "o1");
  Path2D open_back = poly({{10, 20}, {5, 25}, {0, 20}}, false, "o2");
  options::VectorOptions no_join;
  no_join.close_paths = false;  // the two open paths would join end to start
  const auto r = clean_profiles(
      raw({rect(0, 0, 10, 10, "first"), again, rect(0, 0, 10, 10, "other layer", "L2"), open_fwd, open_back}),
      no_join);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report.duplicates_removed, 1U);
  ASSERT_EQ(r->paths.size(), 4U);
  EXPECT_EQ(r->paths[0].id, "first");
  EXPECT_EQ(r->paths[1].id, "other layer");
}

TEST(CleanProfiles, DedupeNeverMergesDistinctOutlinesAtZeroTolerance) {
  // With a zero tolerance every positive coordinate used to quantise to the
  // same saturated number, making these two rectangles "equal".
  for (const double tol : {0.0, 1e-30}) {
    options::VectorOptions o;
    o.tolerance = tol;
    const auto r = clean_profiles(raw({rect(1, 1, 10, 10), rect(2, 3, 50, 7), rect(1, 1, 10, 10)}), o);
    ASSERT_TRUE(r);
    // The third rectangle is an exact copy of the first, which shows that duplicates are still
    // found at such a tolerance and not merely left alone.
    EXPECT_EQ(r->paths.size(), 2U);
    EXPECT_EQ(r->report.duplicates_removed, 1U);
    EXPECT_EQ(tagged_messages(r->report).front(),
              "note tolerance " + format_mm(tol) +
                  " mm is too fine to compare outlines; duplicates compared within 0.0001 mm");
  }
  // Coordinates beyond the integer range of the quantum are never taken for
  // duplicates either.
  const DuplicateKey far = duplicate_key(rect(1e16, 0, 1, 1), 1e-4);
  // 1e16 / 1e-4 is 1e20, beyond the 64-bit limit of about 9.2e18, so the key is marked inexact.
  // 1e6 / 1e-4 is 1e10 and fits.
  EXPECT_FALSE(far.exact);
  EXPECT_TRUE(duplicate_key(rect(1e6, 0, 1, 1), 1e-4).exact);
}

TEST(DuplicateKey, ClosedRingsStartAtTheirSmallestPointInTheSmallerDirection) {
  // Rings on a 3 × 3 lattice repeat their smallest point often; the key must
  // be the smaller of the two canonical rotations, the forward one on ties.
  std::uint64_t state = 11;
  // A fixed seed makes every run test the same 200 rings. The unsigned product wraps modulo 2^64
  // by definition, and the shift takes the high bits because the low bits of such a generator
  // repeat after short periods.
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % 3);
  };
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<Point2> pts;
    // Rings have 3 to 8 points. The braces fix the order of evaluation, x before y; as plain
    // function arguments the two calls could be swapped by the compiler and give other rings.
    for (int k = 0; k < 3 + trial % 6; ++k) pts.push_back({double(next()), double(next())});
    const Path2D ring = poly(pts, true);
    std::vector<IPoint2> q;
    // With a quantum of 0.5 the coordinates 0, 1 and 2 become 0, 2 and 4, so no rounding can blur
    // the comparison.
    for (const Point2& p : pts) q.push_back({std::llround(p.x / 0.5), std::llround(p.y / 0.5)});
    const std::vector<IPoint2> a = canonical_ring_start(q);
    // Reverses in place, so the forward rotation has to be taken before this.
    std::ranges::reverse(q);
    const std::vector<IPoint2> b = canonical_ring_start(q);
    const std::vector<IPoint2> want = std::ranges::lexicographical_compare(b, a) ? b : a;
    EXPECT_EQ(duplicate_key(ring, 0.5).points, want) << trial;
  }
}

TEST(CleanProfiles, CrossingsNote) {
  std::vector<Path2D> ties;
  for (int i = 0; i < 9; ++i) {
    const double x = 20.0 * i;
    // Each outline is a bow tie whose diagonals cross at (x + 5, 5), leaving two triangles. The
    // ties are 10 wide on a pitch of 20, so they never touch each other, and nine of them give 18
    // loops.
    ties.push_back(poly({{x, 0}, {x + 10, 10}, {x + 10, 0}, {x, 10}}, true, "t" + std::to_string(i)));
  }
  const auto r = clean_profiles(raw(ties), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paths.size(), 18U);
  EXPECT_EQ(tagged_messages(r->report).back(),
            "WARN split 9 self-intersecting path(s) into simple loops: t0 → 2 loop(s), t1 → 2 loop(s), "
            "t2 → 2 loop(s), t3 → 2 loop(s), t4 → 2 loop(s), t5 → 2 loop(s), t6 → 2 loop(s), t7 → 2 loop(s) "
            "(+1 more)");
  // The note names at most eight paths; with exactly eight there is no remainder to count.
  ties.pop_back();
  const auto eight = clean_profiles(raw(ties), {});
  EXPECT_EQ(tagged_messages(eight->report).back().find("(+"), std::string::npos);
}

// Lines joined into one chain that runs a stretch twice: what bounds no
// area stays, open, and the note says so; nothing is lost.
TEST(CleanProfiles, JoinedLinesKeepEveryPiece) {
  // Two triangles on a shared edge, and a line drawn twice inside a square.
  std::vector<Path2D> lines;
  const std::vector<std::pair<Point2, Point2>> ends{
      {{5, 8}, {0, 0}},     {{10, 0}, {15, 8}},  {{10, 0}, {5, 8}},    {{10, 0}, {0, 0}},
      {{15, 8}, {5, 8}},    {{10, 0}, {5, 8}},   {{30, 0}, {50, 0}},   {{50, 0}, {50, 20}},
      {{50, 20}, {30, 20}}, {{30, 20}, {30, 0}}, {{35, 10}, {45, 10}}, {{35, 10}, {45, 10}}};
  for (const auto& [a, b] : ends) lines.push_back(poly({a, b}, false));
  const auto r = clean_profiles(raw(lines), {});
  ASSERT_TRUE(r);
  // The closed ones are the square and the outline around both triangles. The triangles' shared
  // edge and the line inside the square bound nothing new and come out as the two open paths.
  EXPECT_EQ(r->report.closed_profiles, 2U);
  EXPECT_EQ(r->report.open_paths, 2U);
  EXPECT_EQ(r->report.bounds_mm, (std::vector<double>{0, 0, 50, 20}));
  const std::vector<std::string> m = tagged_messages(r->report);
  // Guards the index below: with fewer than two notes the unsigned subtraction would wrap round.
  ASSERT_GE(m.size(), 2U);
  // These paths have no id, so the note names them by their start point.
  EXPECT_EQ(
      m[m.size() - 2],
      "WARN split 2 self-intersecting path(s) into simple loops: (5.0,8.0) → 1 loop(s), 1 open path(s), "
      "(35.0,10.0) → 1 open path(s)");
  double length = 0;
  for (const Path2D& p : r->paths) {
    const std::vector<Point2> v = flatten_path(p, 0.01).points;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) length += distance(v[i], v[i + 1]);
  }
  // Every stretch once: the triangles' five edges, the square and its line.
  EXPECT_NEAR(length, 20 + 3 * std::sqrt(89.0) + 80 + 10, 1e-9);
}

TEST(CleanProfiles, GapsAndSnapping) {
  // The limit of 1 mm covers every gap below: about 0.224 from a to b, 0.3 from b to c, 0.4 from c
  // back to a, and 0.707 within v. So a, b and c become one closed path and v another: four gaps,
  // two paths closed.
  options::VectorOptions o;
  o.close_gaps = 1.0;
  o.close_paths = false;
  RawSketch in =
      raw({poly({{0, 0}, {10, 0}}, false, "a"), poly({{10.2, 0.1}, {5, 8}}, false, "b"),
           poly({{5, 8.3}, {0, 0.4}}, false, "c"), poly({{50, 50}, {60, 50}, {50.5, 50.5}}, false, "v")});
  const auto r = clean_profiles(std::move(in), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report.snapped_closed, 2U);
  const std::vector<std::string> m = tagged_messages(r->report);
  // One summary and one note for each of the four gaps.
  ASSERT_EQ(m.size(), 5U);
  EXPECT_EQ(m[0], "note closed 4 gap(s) up to 1 mm (2 path(s) closed)");
  EXPECT_EQ(m[1], "note closed a 0.707 mm gap at (50.00, 50.00) in v");
  EXPECT_EQ(m[2], "note closed a 0.224 mm gap at (10.00, 0.00) in a");
}

TEST(CleanProfiles, ArcStageByCurveMode) {
  // The usual handle length for drawing a quarter circle as one cubic: radius 10 times about
  // 0.5523.
  const double k = 10 * 0.5522847498307936;
  Path2D round;
  round.start = {10, 0};
  round.segs.emplace_back(CubicSeg{{10, k}, {k, 10}, {0, 10}});
  round.segs.emplace_back(CubicSeg{{0, 5}, {5, 3}, {10, 0}});  // not circular
  round.closed = true;
  options::VectorOptions arcs;
  arcs.curves = options::CurveMode::Arcs;
  arcs.tolerance = 0.125;
  const auto r = clean_profiles(raw({round}), arcs);
  ASSERT_TRUE(r);
  // The first cubic is recognised as an arc; the second is no circle and has to be fitted, so the
  // note counts one curve. Between them no cubic is left in arcs mode.
  EXPECT_EQ(r->report.arcs_recognized, 1U);
  for (const PathSeg& s : r->paths[0].segs) EXPECT_FALSE(std::holds_alternative<CubicSeg>(s));
  const std::string last = tagged_messages(r->report).back();
  EXPECT_TRUE(last.starts_with("note fitted 1 curve(s) with ")) << last;
  EXPECT_TRUE(last.ends_with(" line/arc segment(s) within 0.125 mm (--curves arcs)")) << last;

  options::VectorOptions spline;
  spline.curves = options::CurveMode::Spline;
  const auto s = clean_profiles(raw({round}), spline);
  EXPECT_EQ(s->report.arcs_recognized, 0U);

  // Nothing left to fit after recognition: no note.
  Path2D quarter = round;
  // Replaces the curve that is not circular by a straight line back to the start, so the outline
  // stays closed and recognition alone deals with every curve in it.
  quarter.segs.pop_back();
  quarter.segs.emplace_back(LineSeg{{10, 0}});
  const auto q = clean_profiles(raw({quarter}), arcs);
  EXPECT_TRUE(tagged_messages(q->report).empty());
}

// Open paths are dropped with a note while some closed profile remains; when none does, the call
// fails instead of returning an empty sketch.
TEST(CleanProfiles, ClosedOnly) {
  options::VectorOptions o;
  o.closed_only = true;
  const auto none = clean_profiles(raw({poly({{0, 0}, {10, 0}, {10, 10}}, false)}), o);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, core::CoreErrorKind::SvgNoClosedProfiles);
  const auto some = clean_profiles(raw({poly({{0, 0}, {10, 0}, {10, 10}}, false), rect(0, 0, 5, 5)}), o);
  ASSERT_TRUE(some);
  EXPECT_EQ(tagged_messages(some->report),
            (std::vector<std::string>{"note dropped 1 open path(s) (--closed-only)"}));
}

TEST(CleanProfiles, FitAndOrigin) {
  options::VectorOptions o;
  // With both sizes given the smaller factor wins, to keep the proportions: 100 / 10 = 10 but 50 /
  // 20 = 2.5. The result is 25 × 50 mm, and centring puts half of each side on either side of
  // zero.
  o.width = 100;
  o.height = 50;
  o.origin = options::CanvasOrigin::Center;
  const auto r = clean_profiles(raw({rect(0, 0, 10, 20)}), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(tagged_messages(r->report), (std::vector<std::string>{"note scaled ×2.5 to fit 100 × 50 mm"}));
  EXPECT_EQ(r->bounds, (PathBounds{-12.5, -25, 12.5, 25}));

  options::VectorOptions wide;
  wide.width = 3;
  // A vertical line has no width to scale by, so the factor stays 1 instead of being a division by
  // zero.
  const auto point = clean_profiles(raw({poly({{1, 0}, {1, 5}}, false)}), wide);
  ASSERT_TRUE(point);
  EXPECT_EQ(tagged_messages(point->report).front(), "note scaled ×1 to fit 3 mm wide");

  options::VectorOptions min;
  min.origin = options::CanvasOrigin::Min;
  const auto m = clean_profiles(raw({rect(-3, 4, 10, 20)}), min);
  // The lowest corner, (-3, 4), moves to the origin and the size is unchanged.
  EXPECT_EQ(m->bounds, (PathBounds{0, 0, 10, 20}));
  EXPECT_EQ(m->paths[0].start, (Point2{0, 0}));
}

TEST(CleanProfiles, OpenPathAndProfileCountWarnings) {
  std::vector<Path2D> many;
  // Squares of 10 on a pitch of 20, a hundred to a row, so none touch and the profile count equals
  // the number drawn.
  for (int i = 0; i < 5001; ++i) many.push_back(rect(20.0 * (i % 100), 20.0 * (i / 100), 10, 10));
  options::VectorOptions fast;
  fast.delete_duplicates = false;
  const auto r = clean_profiles(raw(many), fast);
  ASSERT_TRUE(r);
  EXPECT_EQ(tagged_messages(r->report).back(),
            "WARN 5001 profiles: CAD sketches with more than 5000 profiles may be slow or struggle to open");
  // Exactly 5000 profiles is still within the limit and gives no warning.
  many.pop_back();
  EXPECT_FALSE(core::has_warnings(clean_profiles(raw(many), fast)->report));

  std::vector<Path2D> open;
  for (int i = 0; i < 10; ++i)
    open.push_back(poly({{0, 10.0 * i}, {5, 10.0 * i + 1}}, false, "p" + std::to_string(i)));
  // Without an id the path is listed by its start point, (0.0,30.0). Eight of the ten are listed
  // and the other two only counted.
  open[3].id.clear();
  const auto o = clean_profiles(raw(open), {});
  EXPECT_EQ(tagged_messages(o->report).back(),
            "WARN 10 open path(s) will not extrude in CAD: p0, p1, p2, (0.0,30.0), p4, p5, p6, p7 (+2 more)");
  EXPECT_EQ(o->report.open_paths, 10U);
}

TEST(CleanProfiles, UnionAndOffsetStage) {
  StageLog log;
  options::VectorOptions u;
  u.union_ = true;
  const auto r =
      clean_profiles(raw({rect(0, 0, 10, 10), rect(5, 5, 10, 10), poly({{50, 0}, {60, 5}}, false, "o")}), u);
  ASSERT_TRUE(r) << core::display_core_error(r.error());
  EXPECT_EQ(log.stages.back(), "union");
  // The overlapping squares become one outline, which is the "merged 1" of the note, and the open
  // path passes through beside it.
  ASSERT_EQ(r->paths.size(), 2U);
  EXPECT_FALSE(r->paths[0].closed);  // open paths come first
  EXPECT_EQ(tagged_messages(r->report)[0], "note union: 2 closed profile(s) → 1, merged 1");

  // An offset that shrinks one of two profiles away, and a curved profile
  // fitted with arcs.
  Path2D blob;
  blob.start = {100, 0};
  blob.segs = {CubicSeg{{105, 10}, {110, 10}, {110, 0}}, CubicSeg{{110, -5}, {100, -5}, {100, 0}}};
  blob.closed = true;
  options::VectorOptions shrink;
  // An inward offset takes 1.5 mm from each side. The 2 × 2 square would need more than 3 mm to
  // survive and vanishes, while the 20 × 10 rectangle and the blob remain.
  shrink.offset = -1.5;
  shrink.curves = options::CurveMode::Spline;
  const auto s = clean_profiles(raw({rect(0, 0, 2, 2), rect(10, 0, 20, 10), blob}), shrink);
  ASSERT_TRUE(s) << core::display_core_error(s.error());
  EXPECT_EQ(s->paths.size(), 2U);
  EXPECT_EQ(tagged_messages(s->report),
            (std::vector<std::string>{
                "note offset -1.5 mm applied to every closed profile",
                "note dropped 1 profile(s) the offset shrank to nothing",
                "note 1 curved profile(s) fitted with lines and arcs by union (within 0.01 mm)",
            }));

  options::VectorOptions gone;
  // Six from each side is more than a 10 mm square has, and with no other profile left the call
  // fails rather than adding a note.
  gone.offset = -6;
  const auto g = clean_profiles(raw({rect(0, 0, 10, 10)}), gone);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind, core::CoreErrorKind::SvgNoClosedProfiles);

  for (const double bad : {kNaN, kInf}) {
    options::VectorOptions o;
    o.offset = bad;
    const auto b = clean_profiles(raw({rect(0, 0, 10, 10)}), o);
    ASSERT_FALSE(b);
    EXPECT_EQ(core::display_core_error(b.error()), "invalid option: offset must be a number of mm");
  }
}

TEST(CleanProfiles, CancelDuringDedupe) {
  // Refuses to go on at one chosen stage. That the list also ends there shows no later stage was
  // announced after the refusal.
  StageLog log([](std::string_view s) { return s != "dedupe"; });
  const auto r = clean_profiles(raw({rect(0, 0, 1, 1), rect(0, 0, 1, 1)}), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::Cancelled);
  EXPECT_EQ(log.stages.back(), "dedupe");
}

}  // namespace
}  // namespace corvantile::geom2d
