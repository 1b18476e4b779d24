#include "core/geom/join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "core/geom/gaps.h"
#include "core/progress.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

Path2D line_path(std::vector<Point2> pts, std::string id = {}, std::string layer = "0", bool closed = false) {
  Path2D p;
  p.start = pts.front();
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.emplace_back(LineSeg{pts[i]});
  p.id = std::move(id);
  p.layer = std::move(layer);
  p.closed = closed;
  return p;
}

std::vector<Point2> vertices(const Path2D& p) {
  return path_vertices(p);
}

TEST(CloseAndJoin, SnapsANearlyClosedPath) {
  JoinResult r = close_and_join_paths({line_path({{0, 0}, {10, 0}, {10, 10}, {0.005, 0}})}, 0.01);
  ASSERT_EQ(r.paths.size(), 1U);
  EXPECT_TRUE(r.paths[0].closed);
  EXPECT_EQ(std::get<LineSeg>(r.paths[0].segs.back()).to, (Point2{0, 0}));
  EXPECT_EQ(r.snapped, 1U);
}

TEST(CloseAndJoin, ArcEnds) {
  // One arc is never closed here, however its ends lie.
  Path2D circle;
  circle.start = {1, 0};
  circle.segs.emplace_back(ArcSeg{{0, 0}, 1, 0, 0, true});
  // A path ending in an arc within the tolerance is closed, the arc kept.
  Path2D d;
  d.start = {-1, 0};
  d.segs.emplace_back(LineSeg{{1, 0}});
  const ArcSeg top{{0, 0}, 1, 0, kPi - 0.001, true};
  d.segs.emplace_back(top);
  JoinResult r = close_and_join_paths({circle, d}, 0.01);
  ASSERT_EQ(r.paths.size(), 2U);
  EXPECT_TRUE(r.paths[0].closed);
  EXPECT_EQ(std::get<ArcSeg>(r.paths[0].segs.back()), top);
  EXPECT_FALSE(r.paths[1].closed);
  EXPECT_EQ(r.snapped, 1U);
}

TEST(CloseAndJoin, JoinOrder) {
  struct Case {
    const char* name;
    std::vector<Path2D> in;
    std::vector<std::vector<Point2>> out;  // vertices of each result path
    std::vector<std::string> ids;
    std::vector<bool> closed;
  };
  const Case cases[] = {
      {"B's end meets A's end: B is appended reversed",
       {line_path({{0, 0}, {10, 0}}, "A"), line_path({{20, 0}, {10.005, 0}}, "B")},
       {{{0, 0}, {10, 0}, {20, 0}}},
       {"A"},
       {false}},
      {"B then A, A's end meets B's start: A takes B forward",
       {line_path({{10, 0}, {20, 0}}, "B"), line_path({{0, 0}, {10, 0}}, "A")},
       {{{0, 0}, {10, 0}, {20, 0}}},
       {"A"},
       {false}},
      {"three ends at one point: the lowest index is joined first",
       {line_path({{0, 0}, {5, 5}}, "A"), line_path({{5, 5}, {10, 0}}, "B"),
        line_path({{5, 5}, {5, 10}}, "C")},
       {{{0, 0}, {5, 5}, {10, 0}}, {{5, 5}, {5, 10}}},
       {"A", "C"},
       {false, false}},
      {"different layers never join",
       {line_path({{0, 0}, {10, 0}}, "A", "x"), line_path({{10, 0}, {20, 0}}, "B", "y")},
       {{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}},
       {"A", "B"},
       {false, false}},
      {"pieces of a square join and close, closed paths first",
       {line_path({{0, 0}, {10, 0}, {10, 10}}, "A"),
        line_path({{50, 50}, {60, 50}, {60, 60}}, "Z", "0", true),
        line_path({{0, 0.004}, {0, 10}, {10, 10}}, "B")},
       {{{50, 50}, {60, 50}, {60, 60}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
       {"Z", "A"},
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JoinResult r = close_and_join_paths(c.in, 0.01);
    ASSERT_EQ(r.paths.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(vertices(r.paths[i]), c.out[i]) << i;
      EXPECT_EQ(r.paths[i].id, c.ids[i]);
      EXPECT_EQ(r.paths[i].closed, c.closed[i]);
    }
  }
}

// The joining loop as plainly as it reads: every untaken path is a candidate,
// in index order; without grids.
std::vector<Path2D> reference_join(const std::vector<Path2D>& in, double tol) {
  const auto near = [tol](Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y) <= tol; };
  std::vector<Path2D> out;
  std::vector<Path2D> open;
  for (const Path2D& p : in) {
    // Paths that close on their own go straight out.
    (p.segs.size() >= 2 && near(p.start, path_end(p)) ? out : open).push_back(p);
  }
  std::vector<bool> taken(open.size(), false);
  std::size_t c = 0;
  while (c < open.size()) {
    if (taken[c]) {
      ++c;
      continue;
    }
    const Point2 e = path_end(open[c]);
    std::size_t k = open.size();
    bool rev = false;
    for (std::size_t j = 0; j < open.size() && k == open.size(); ++j) {
      if (j == c || taken[j] || open[j].layer != open[c].layer) continue;
      if (near(e, open[j].start)) {
        k = j;
      } else if (near(e, path_end(open[j]))) {
        k = j;
        rev = true;
      }
    }
    if (k == open.size()) {
      ++c;
      continue;
    }
    taken[k] = true;
    if (rev) open[k] = reverse_path(open[k]);
    open[c].segs.insert(open[c].segs.end(), open[k].segs.begin(), open[k].segs.end());
    const Point2 e2 = path_end(open[c]);
    for (std::size_t j = 0; j < c; ++j) {
      if (!taken[j] && open[j].layer == open[c].layer && near(path_end(open[j]), e2)) {
        c = j;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!taken[i]) out.push_back(open[i]);
  }
  return out;
}

TEST(CloseAndJoin, MatchesThePlainLoop) {
  // Short pieces whose ends land on a coarse lattice (plus a little noise),
  // on two layers: many ends meet, chains grow, turn and get taken again.
  std::uint64_t state = 5;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<Path2D> pieces;
    for (int i = 0; i < 60; ++i) {
      const auto lattice = [&] {
        return Point2{std::floor(next() * 6) + next() * 0.004, std::floor(next() * 6)};
      };
      Path2D p = line_path({lattice(), lattice()}, "p" + std::to_string(i), next() < 0.2 ? "b" : "a");
      p.segs.insert(p.segs.begin(), LineSeg{{p.start.x + 0.3, p.start.y + 0.4}});
      pieces.push_back(std::move(p));
    }
    SCOPED_TRACE(trial);
    const std::vector<Path2D> ref = reference_join(pieces, 0.01);
    std::vector<Path2D> got = close_and_join_paths(pieces, 0.01).paths;
    // The same chains (by their first piece and length); the order differs
    // by the closed-first rule, which is checked elsewhere.
    ASSERT_EQ(got.size(), ref.size());
    for (const Path2D& r : ref) {
      const bool found = std::ranges::any_of(
          got, [&r](const Path2D& g) { return g.id == r.id && g.segs.size() == r.segs.size(); });
      EXPECT_TRUE(found) << r.id;
    }
  }
}

// Thousands of pieces ending on one point make every step of the join
// look at all of them: a stop asked for meanwhile is seen before the loop
// has passed a few thousand paths.
TEST(CloseAndJoin, AStopIsSeenAmongManyEndsOnOnePoint) {
  // A piece meeting nothing first: the loop moves on from its first path.
  std::vector<Path2D> spokes{line_path({{50, 50}, {60, 50}})};
  for (int i = 0; i < 3000; ++i) {
    const double a = 2 * kPi * i / 3000;
    spokes.push_back(line_path({{10 * std::cos(a), 10 * std::sin(a)}, {0, 0}}));
  }
  std::thread t([&spokes] {
    int asked = 0;
    // The first report is the loop's start; every later one is answered
    // with a stop.
    const progress::ProgressScope scope = progress::install_reporter(
        progress::make_callback([&asked](std::string_view, double) { return ++asked == 1; }));
    (void)close_and_join_paths(spokes, 0.01);
    EXPECT_GT(asked, 1);
    EXPECT_TRUE(progress::is_cancelled());
  });
  t.join();
}

}  // namespace
}  // namespace corvantile::geom2d

namespace corvantile::gaps {
namespace {

using geom2d::LineSeg;

Path2D line_path(std::vector<Point2> pts, std::string id = {}, std::string layer = "0") {
  Path2D p;
  p.start = pts.front();
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.emplace_back(LineSeg{pts[i]});
  p.id = std::move(id);
  p.layer = std::move(layer);
  return p;
}

TEST(CloseGaps, NothingToDo) {
  const std::vector<Path2D> in{line_path({{0, 0}, {10, 0}}, "A"), line_path({{10.5, 0}, {20, 0}}, "B")};
  for (const double g : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    GapResult r = close_gaps(in, g);
    EXPECT_EQ(r.paths, in);
    EXPECT_TRUE(r.records.empty());
  }
  GapResult far = close_gaps(in, 0.4);
  EXPECT_EQ(far.paths, in);
  EXPECT_TRUE(far.records.empty());
}

TEST(CloseGaps, CollinearPiecesJoinWithABridge) {
  Path2D a = line_path({{0, 0}, {10, 0}}, "A");
  a.group = 3;
  GapResult r = close_gaps({a, line_path({{10.5, 0}, {20, 0}}, "B")}, 1.0);
  ASSERT_EQ(r.records.size(), 1U);
  EXPECT_EQ(r.records[0], (GapRecord{"A", 0.5, {10, 0}, false}));
  ASSERT_EQ(r.paths.size(), 1U);
  EXPECT_EQ(geom2d::path_vertices(r.paths[0]), (std::vector<Point2>{{0, 0}, {10, 0}, {10.5, 0}, {20, 0}}));
  EXPECT_EQ(r.paths[0].id, "A");
  EXPECT_EQ(r.paths[0].group, std::optional<std::uint64_t>(3));
  EXPECT_FALSE(r.paths[0].closed);
}

TEST(CloseGaps, ExactlyMaxGapJoinsOnOneLayerOnly) {
  EXPECT_EQ(close_gaps({line_path({{0, 0}, {10, 0}}), line_path({{11, 0}, {20, 0}})}, 1.0).records.size(),
            1U);
  EXPECT_TRUE(close_gaps({line_path({{0, 0}, {10, 0}}, "", "a"), line_path({{11, 0}, {20, 0}}, "", "b")}, 1.0)
                  .records.empty());
}

TEST(CloseGaps, SelfClosing) {
  // A single line is never closed on itself; two lines or a lone arc are.
  EXPECT_TRUE(close_gaps({line_path({{0, 0}, {0.5, 0}})}, 1.0).records.empty());
  GapResult v = close_gaps({line_path({{0, 0}, {10, 10}, {0.3, 0}})}, 1.0);
  ASSERT_EQ(v.records.size(), 1U);
  EXPECT_TRUE(v.records[0].closes);
  EXPECT_TRUE(v.paths[0].closed);
  EXPECT_EQ(std::get<LineSeg>(v.paths[0].segs.back()).to, (Point2{0, 0}));
  Path2D arc;
  arc.start = {1, 0};
  arc.segs.emplace_back(geom2d::ArcSeg{{0, 0}, 1, 0, 6.2, true});
  GapResult a = close_gaps({arc}, 1.0);
  ASSERT_EQ(a.records.size(), 1U);
  EXPECT_TRUE(a.paths[0].closed);
  EXPECT_EQ(a.paths[0].segs.size(), 2U);
}

TEST(CloseGaps, TriangleOfThreePieces) {
  GapResult r = close_gaps({line_path({{0, 0}, {10, 0}}, "a"), line_path({{10.2, 0.1}, {5, 8}}, "b"),
                            line_path({{5, 8.3}, {0, 0.4}}, "c")},
                           1.0);
  ASSERT_EQ(r.records.size(), 3U);
  EXPECT_FALSE(r.records[0].closes);
  EXPECT_FALSE(r.records[1].closes);
  EXPECT_TRUE(r.records[2].closes);
  ASSERT_EQ(r.paths.size(), 1U);
  EXPECT_TRUE(r.paths[0].closed);
  EXPECT_EQ(r.paths[0].id, "a");
  EXPECT_EQ(r.paths[0].segs.size(), 6U);  // three pieces, three bridges
}

TEST(CloseGaps, ReversalAndHeads) {
  // The chain's free end is B's start: the chain starts there and keeps B's
  // attributes although A comes first in the list.
  GapResult r = close_gaps({line_path({{10, 0}, {20, 0}}, "A"), line_path({{0, 0}, {9.8, 0}}, "B")}, 1.0);
  ASSERT_EQ(r.paths.size(), 1U);
  EXPECT_EQ(r.paths[0].id, "B");
  EXPECT_EQ(geom2d::path_vertices(r.paths[0]), (std::vector<Point2>{{0, 0}, {9.8, 0}, {10, 0}, {20, 0}}));
  // A head at a path's end reverses the first piece.
  GapResult h = close_gaps({line_path({{10, 0}, {20, 0}}, "A"), line_path({{9.8, 0}, {0, 0}}, "B")}, 1.0);
  EXPECT_EQ(h.paths[0].id, "B");
  EXPECT_EQ(geom2d::path_vertices(h.paths[0]), (std::vector<Point2>{{0, 0}, {9.8, 0}, {10, 0}, {20, 0}}));
  // A chain entered at a piece's end reverses that piece.
  GapResult s = close_gaps({line_path({{0, 0}, {10, 0}}, "A"), line_path({{20, 0}, {10.3, 0}}, "B")}, 1.0);
  EXPECT_EQ(geom2d::path_vertices(s.paths[0]), (std::vector<Point2>{{0, 0}, {10, 0}, {10.3, 0}, {20, 0}}));
}

TEST(CloseGaps, ThreeEndsAtOnePointShortestWins) {
  GapResult r = close_gaps({line_path({{0, 0}, {10, 0}}, "A"), line_path({{10.5, 0}, {20, 0}}, "B"),
                            line_path({{10.2, 0}, {10.2, 10}}, "C")},
                           1.0);
  ASSERT_FALSE(r.records.empty());
  EXPECT_EQ(r.records[0].label, "A");
  EXPECT_NEAR(r.records[0].gap, 0.2, 1e-12);
}

TEST(CloseGaps, LabelOfAPathWithoutId) {
  GapResult r = close_gaps({line_path({{12.46, -3}, {0, 0}}), line_path({{12.9, -3}, {20, 0}})}, 1.0);
  ASSERT_EQ(r.records.size(), 1U);
  EXPECT_EQ(r.records[0].label, "(12.5,-3.0)");
}

TEST(CloseGaps, ClosedAndEmptyPathsKeepTheirPlace) {
  Path2D closed = line_path({{50, 50}, {60, 50}, {60, 60}}, "Z");
  closed.closed = true;
  Path2D empty;
  empty.start = {10.1, 0};
  GapResult r =
      close_gaps({closed, line_path({{0, 0}, {10, 0}}), empty, line_path({{10.2, 0}, {20, 0}})}, 1.0);
  ASSERT_EQ(r.paths.size(), 3U);
  EXPECT_EQ(r.paths[0], closed);
  EXPECT_EQ(r.paths[1].segs.size(), 3U);
  EXPECT_EQ(r.paths[2], empty);
}

TEST(SortJoinCandidates, SelfPairsFirstThenDistance) {
  std::vector<JoinCandidate> c{
      {{0, true}, 0.1, {1, false}},
      {{2, false}, 0.9, {2, true}},
      {{0, false}, -0.0, {3, false}},
      {{0, false}, 0.0, {1, false}},
  };
  sort_join_candidates(c);
  EXPECT_EQ(c[0].first.path, 2U);
  EXPECT_TRUE(std::signbit(c[1].distance));
  EXPECT_EQ(c[2].distance, 0.0);
  EXPECT_EQ(c[3].distance, 0.1);
}

}  // namespace
}  // namespace corvantile::gaps
