#include "doc/edge_refs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvantile::refs {
namespace {

using doc::EdgeSignature;
using edit::IndexedEdge;
using edit::Vec3;

// A straight edge from a to b between the faces with normals n0 and n1.
IndexedEdge line_edge(Vec3 a, Vec3 b, Vec3 n0 = {0, 0, 1}, Vec3 n1 = {0, -1, 0}) {
  IndexedEdge e;
  e.points = {a, b};
  e.mid = 0.5 * (a + b);
  e.length = std::sqrt(geom3d::dot(b - a, b - a));
  e.normals = {n0, n1};
  e.curve = edit::EdgeCurve::line;
  return e;
}

doc::EdgeRef ref_to(const EdgeSignature& s, std::uint32_t index = 0) {
  doc::EdgeRef r;
  r.node = 1;
  r.index = index;
  r.signature = s;
  return r;
}

TEST(EdgeSignatures, DirectionBoxAndNormalsAreCanonical) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  IndexedEdge down = line_edge({0, 0, 10}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0});
  IndexedEdge along = line_edge({10, 0, 0}, {0, 0, 0});
  IndexedEdge stray = line_edge({2, 2, 2}, {3, 2, 2});
  stray.points.push_back({nan, 50, 2});  // a coordinate that is no number does not widen the box
  const auto s = edge_signatures({down, along, stray});
  ASSERT_EQ(s.size(), 3u);
  // Along -z: only z decides and turns it to +z.
  EXPECT_EQ(s[0].dir, (doc::Point3{0, 0, 1}));
  // Along -x: x decides.
  EXPECT_EQ(s[1].dir, (doc::Point3{1, 0, 0}));
  // The smaller normal first, comparing x, then y.
  EXPECT_EQ(s[0].face_normals[0], (doc::Point3{0, -1, 0}));
  EXPECT_EQ(s[0].face_normals[1], (doc::Point3{1, 0, 0}));
  // Box x 0..10, y 0..50 (the NaN point's y counts), z 0..10.
  EXPECT_EQ(s[1].span_mm, (doc::Point3{10, 50, 10}));
  EXPECT_EQ(s[1].mid_rel, (doc::Point3{0.5, 0, 0}));
  EXPECT_EQ(s[0].mid_mm, (doc::Point3{0, 0, 5}));
  // No points at all: a zero box and middles at 0.5.
  IndexedEdge empty;
  empty.curve = edit::EdgeCurve::other;
  const auto e = edge_signatures({empty});
  EXPECT_EQ(e[0].span_mm, (doc::Point3{0, 0, 0}));
  EXPECT_EQ(e[0].mid_rel, (doc::Point3{0.5, 0.5, 0.5}));
}

TEST(MatchSignature, GatesThenScore) {
  EdgeSignature a;
  a.dir = {1, 0, 0};
  a.face_normals = {doc::Point3{0, -1, 0}, doc::Point3{0, 0, 1}};
  a.mid_rel = {0.5, 0, 0};
  a.length_mm = 10;
  EXPECT_EQ(match_signature(a, a), 0.0);
  struct Row {
    const char* what;
    void (*change)(EdgeSignature&);
    std::optional<double> score;
  };
  const Row rows[] = {
      {"another curve", [](EdgeSignature& s) { s.curve = doc::EdgeCurve::Arc; }, std::nullopt},
      {"normals apart",
       [](EdgeSignature& s) {
         s.face_normals[0] = {0, -1, 0.2};
       },
       std::nullopt},
      {"direction apart",
       [](EdgeSignature& s) {
         s.dir = {1, 0.06, 0};
       },
       std::nullopt},
      {"moved along x", [](EdgeSignature& s) { s.mid_rel[0] = 0.7; }, 0.2},
      {"half the length", [](EdgeSignature& s) { s.length_mm = 5; }, 0.25},
  };
  for (const Row& r : rows) {
    EdgeSignature c = a;
    r.change(c);
    const auto got = match_signature(a, c);
    ASSERT_EQ(got.has_value(), r.score.has_value()) << r.what;
    if (r.score) {
      EXPECT_NEAR(*got, *r.score, 1e-12) << r.what;
    }
  }
  // A distance that is no number passes the gates; its score is no number
  // either, so it never wins a best match.
  EdgeSignature c = a;
  c.face_normals[0][0] = std::numeric_limits<double>::quiet_NaN();
  const auto got = match_signature(a, c);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::isnan(*got));
  EXPECT_EQ(resolve_edge_ref(ref_to(a, 3), {a, a, a, c}), (std::vector<std::size_t>{0}));
}

// The stored edge: y = 0, z = 10, x from 0 to 20, in a box 20 × 10 × 10.
EdgeSignature stored_top_edge() {
  return edge_signatures({line_edge({0, 0, 10}, {20, 0, 10}), line_edge({0, 10, 0}, {0, 10, 0.001})})[0];
}

TEST(ResolveEdgeRef, BestMatchTiesAndFallback) {
  const EdgeSignature s = stored_top_edge();
  // Two candidates at the same score: the lower index wins.
  EdgeSignature left = s, right = s;
  left.mid_rel[0] -= 0.25;
  right.mid_rel[0] += 0.25;
  EXPECT_EQ(resolve_edge_ref(ref_to(s, 1), {left, right}), (std::vector<std::size_t>{0}));
  // 0.3 against 0.1: the smaller.
  EdgeSignature far = s, near = s;
  far.mid_rel[0] -= 0.3;
  near.mid_rel[0] += 0.1;
  EXPECT_EQ(resolve_edge_ref(ref_to(s), {far, near}), (std::vector<std::size_t>{1}));
  // A lone candidate at 0.4 is no best match: the stored index decides.
  EdgeSignature off = s;
  off.mid_rel[1] += 0.4;
  EXPECT_EQ(resolve_edge_ref(ref_to(s, 0), {off}), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(resolve_edge_ref(ref_to(s, 1), {off}).empty());
  // Normals that match no edge fail whatever the index.
  EdgeSignature turned = s;
  turned.face_normals[0] = {0, 0, -1};
  EXPECT_TRUE(resolve_edge_ref(ref_to(s, 0), {turned}).empty());
  EXPECT_TRUE(resolve_edge_ref(ref_to(s, 0), {}).empty());
}

// The two face normals are ordered by their components, so a zero that an
// evaluation gives as ±1e-17 can swap them: the top edge at y = 10 of a box
// whose upright edges were rounded comes out with the side's normal first.
// A reference written with the top's normal first still finds it, and so
// does a split piece of it; normals that differ stay apart either way.
TEST(ResolveEdgeRef, FaceNormalsSwappedByNoise) {
  const IndexedEdge frame = line_edge({0, 0, 0}, {0, 0, 0.001}, {1, 0, 0}, {0, 1, 0});
  const Vec3 side{-1e-17, 1, -1e-17};
  const Vec3 top{1e-17, -1e-17, 1};
  const auto now = edge_signatures({line_edge({0, 10, 20}, {20, 10, 20}, top, side), frame});
  ASSERT_EQ(now[0].face_normals[0], (doc::Point3{-1e-17, 1, -1e-17}));
  EdgeSignature written = now[0];
  written.face_normals = {doc::Point3{0, 0, 1}, doc::Point3{0, 1, 0}};
  EXPECT_NEAR(match_signature(written, now[0]).value_or(1.0), 0.0, 1e-12);
  EXPECT_EQ(resolve_edge_ref(ref_to(written, 1), now), (std::vector<std::size_t>{0}));
  const auto cut = edge_signatures({line_edge({0, 10, 20}, {9, 10, 20}, top, side),
                                    line_edge({11, 10, 20}, {20, 10, 20}, side, top), frame});
  EXPECT_EQ(resolve_edge_ref(ref_to(written), cut), (std::vector<std::size_t>{0, 1}));
  EdgeSignature under = written;
  under.face_normals = {doc::Point3{0, 0, -1}, doc::Point3{0, 1, 0}};
  EXPECT_FALSE(match_signature(under, now[0]).has_value());
}

TEST(ResolveEdgeRef, SplitEdgeResolvesToItsPieces) {
  const EdgeSignature s = stored_top_edge();
  // The box's other edges keep the box at 20 × 10 × 10.
  const IndexedEdge frame = line_edge({0, 10, 0}, {0, 10, 0.001}, {1, 0, 0}, {0, 1, 0});
  struct Row {
    const char* what;
    std::vector<IndexedEdge> edges;
    std::vector<std::size_t> expected;
    bool split;
  };
  const std::vector<Row> rows = {
      {"cut in the middle: both pieces",
       {frame, line_edge({0, 0, 10}, {9, 0, 10}), line_edge({11, 0, 10}, {20, 0, 10})},
       {1, 2},
       true},
      {"one piece of 19 left: the single best match",
       {frame, line_edge({0, 0, 10}, {19, 0, 10})},
       {1},
       false},
      {"two pieces of 4, less than half: no split",
       {frame, line_edge({0, 0, 10}, {4, 0, 10}), line_edge({16, 0, 10}, {20, 0, 10})},
       {},
       false},
      {"a parallel edge on the same faces elsewhere is no piece",
       {frame, line_edge({0, 0, 10}, {9, 0, 10}), line_edge({11, 0, 10}, {20, 0, 10}),
        line_edge({2, 5, 10}, {8, 5, 10})},
       {1, 2},
       true},
  };
  for (const Row& r : rows) {
    const Resolution got = resolve_edge(ref_to(s, 7), edge_signatures(r.edges));
    EXPECT_EQ(got.edges, r.expected) << r.what;
    EXPECT_EQ(got.split, r.split) << r.what;
  }
}

TEST(ResolveEdgeRef, ArcsNeverSplit) {
  EdgeSignature arc;
  arc.curve = doc::EdgeCurve::Arc;
  arc.length_mm = 20;
  arc.face_normals = {doc::Point3{0, 0, 1}, doc::Point3{1, 0, 0}};
  arc.span_mm = {20, 20, 20};
  EdgeSignature piece = arc;
  piece.length_mm = 9;
  const auto got = resolve_edge(ref_to(arc, 5), {piece, piece});
  EXPECT_FALSE(got.split);
  EXPECT_EQ(got.edges, (std::vector<std::size_t>{0}));  // by score, not as pieces
}

// Without box extents (a reference stored before they were kept) every
// candidate's middle lands on the stored one: collinear pieces anywhere
// on the same faces count, and the caller says so.
TEST(ResolveEdgeRef, ReferenceWithoutSpanTakesFarPieces) {
  EdgeSignature s = stored_top_edge();
  s.span_mm = {0, 0, 0};
  EXPECT_TRUE(lacks_span(s));
  EXPECT_FALSE(lacks_span(stored_top_edge()));
  const IndexedEdge frame = line_edge({0, 0, 0}, {0, 10, 0}, {-1, 0, 0}, {0, 0, -1});
  // Pieces at y = 5 would be no pieces with the box known.
  const auto edges =
      edge_signatures({frame, line_edge({0, 5, 10}, {9, 5, 10}), line_edge({11, 5, 10}, {20, 5, 10})});
  const Resolution got = resolve_edge(ref_to(s), edges);
  EXPECT_TRUE(got.split);
  EXPECT_EQ(got.edges, (std::vector<std::size_t>{1, 2}));
  EXPECT_FALSE(resolve_edge(ref_to(stored_top_edge()), edges).split);
}

}  // namespace
}  // namespace corvantile::refs
