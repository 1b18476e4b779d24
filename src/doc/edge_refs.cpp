/*
 * Describes the edges of a body by signatures and finds stored edges again among the current ones.
 * edge_signatures first measures the box of all edge points, then expresses each edge relative to
 * it, so a signature depends on the whole body and not on its edge alone. match_signature compares
 * one stored and one current signature. resolve_edge runs it over every current edge, tries the
 * stored index if no score is good enough, and lets the result of split_pieces replace either
 * answer. Directions and normal pairs are put into one fixed form first, because the comparisons
 * are plain distances.
 */
#include "doc/edge_refs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantile::refs {
namespace {

using doc::Point3;

// An exclusive limit with two uses in resolve_edge: the score a best match has to beat, and the
// score below which a nearly full-length edge counts as the stored one still being whole.
constexpr double kBestScore = 0.35;

Point3 pt(const edit::Vec3& v) {
  return {v.x, v.y, v.z};
}

double distance(const Point3& a, const Point3& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The canonical sign of a line direction: the first of x and y beyond 1e-9
// decides, else z; a negative decider turns the vector around.
Point3 canonical_dir(Point3 v) {
  // Stays zero when no component exceeds 1e-9, and the vector then keeps its sign. For (0, -1, 0)
  // the decider is -1 and the result is (0, 1, 0), so an edge walked either way gets one
  // direction.
  double decider = 0.0;
  if (std::abs(v[0]) > 1e-9)
    decider = v[0];
  else if (std::abs(v[1]) > 1e-9)
    decider = v[1];
  else if (std::abs(v[2]) > 1e-9)
    decider = v[2];
  if (decider < 0.0)
    for (double& c : v) c = -c;
  // Runs after the turn because negating a zero gives -0.0; this also flattens rounding noise such
  // as 1e-17 to a plain zero.
  for (double& c : v)
    if (std::abs(c) < 1e-12) c = 0.0;
  return v;
}

// a before b comparing x, then y, then z; a NaN keeps the given order.
bool normal_before(const Point3& a, const Point3& b) {
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (std::isnan(a[k]) || std::isnan(b[k])) return false;
    if (a[k] < b[k]) return true;
    if (a[k] > b[k]) return false;
  }
  return false;
}

// The two faces of an edge are a pair without an order: their normals are
// stored smaller first, but a component that is zero in one evaluation can
// come out as −1e-17 in the next and swap them. So the normals are compared
// in the pairing that fits better.
double normals_distance(const doc::EdgeSignature& a, const doc::EdgeSignature& b) {
  const double straight =
      distance(a.face_normals[0], b.face_normals[0]) + distance(a.face_normals[1], b.face_normals[1]);
  const double crossed =
      distance(a.face_normals[0], b.face_normals[1]) + distance(a.face_normals[1], b.face_normals[0]);
  return crossed < straight ? crossed : straight;
}

}  // namespace

std::vector<doc::EdgeSignature> edge_signatures(const edit::EdgeIndex& edges) {
  // Infinite starting bounds let the first point set both sides. If no edge has a point, the
  // extents below come out as minus infinity.
  constexpr double inf = std::numeric_limits<double>::infinity();
  Point3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const edit::IndexedEdge& e : edges)
    for (const edit::Vec3& p : e.points) {
      const Point3 q = pt(p);
      for (std::size_t k = 0; k < 3; ++k) {
        if (std::isnan(q[k])) continue;
        lo[k] = std::min(lo[k], q[k]);
        hi[k] = std::max(hi[k], q[k]);
      }
    }
  std::vector<doc::EdgeSignature> out;
  out.reserve(edges.size());
  for (const edit::IndexedEdge& e : edges) {
    doc::EdgeSignature s;
    s.curve = static_cast<doc::EdgeCurve>(e.curve);
    if (e.curve == edit::EdgeCurve::line && !e.points.empty()) {
      const Point3 v = pt(e.points.back() - e.points.front());
      // The floor keeps a line whose end points coincide from dividing by zero; its direction then
      // becomes the zero vector.
      const double len = std::max(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1e-12);
      s.dir = canonical_dir({v[0] / len, v[1] / len, v[2] / len});
    }
    const Point3 mid = pt(e.mid);
    for (std::size_t k = 0; k < 3; ++k) {
      // With a box from 10 to 30 in x, a midpoint at 15 gives 0.25 and a span of 20. An axis with
      // almost no extent has no meaningful ratio, so it reads 0.5, and a negative extent from a
      // body without points is stored as span 0.
      const double extent = hi[k] - lo[k];
      s.mid_rel[k] = extent > 1e-9 ? (mid[k] - lo[k]) / extent : 0.5;
      s.span_mm[k] = extent < 0.0 || std::isnan(extent) ? 0.0 : extent;
    }
    s.length_mm = e.length;
    s.mid_mm = mid;
    Point3 n0 = pt(e.normals[0]), n1 = pt(e.normals[1]);
    if (normal_before(n1, n0)) std::swap(n0, n1);
    s.face_normals = {n0, n1};
    out.push_back(s);
  }
  return out;
}

std::optional<double> match_signature(const doc::EdgeSignature& s, const doc::EdgeSignature& c) {
  if (s.curve != c.curve) return std::nullopt;
  const double dn = normals_distance(s, c);
  if (dn > 0.1) return std::nullopt;
  if (distance(s.dir, c.dir) > 0.05) return std::nullopt;
  double score = dn + distance(s.mid_rel, c.mid_rel);
  const double longer = std::max(s.length_mm, c.length_mm);
  // Half the length difference relative to the longer edge: 40 against 30 adds 0.5 * 10 / 40 =
  // 0.125, so length alone can add at most 0.5. The floor avoids 0 / 0 for two edges of length
  // zero.
  const double dl = 0.5 * std::abs(s.length_mm - c.length_mm) / std::max(longer, 1e-9);
  if (!std::isnan(dl)) score += dl;
  return score;
}

std::vector<std::size_t> split_pieces(const doc::EdgeSignature& s,
                                      const std::vector<doc::EdgeSignature>& current) {
  std::vector<std::size_t> out;
  const double len = s.length_mm;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const doc::EdgeSignature& c = current[i];
    if (c.curve != doc::EdgeCurve::Line) continue;
    // This test and those below are written as negated comparisons so that a NaN fails them and
    // the edge is left out.
    if (!(distance(c.dir, s.dir) < 0.05)) continue;
    if (!(normals_distance(c, s) < 0.1)) continue;
    Point3 d{};
    // The step between the midpoints, in millimetres of the stored box. With a span of 100,
    // relative places 0.25 and 0.5 give -25.
    for (std::size_t k = 0; k < 3; ++k) d[k] = (c.mid_rel[k] - s.mid_rel[k]) * s.span_mm[k];
    // Splits that step into the part along the stored edge and the rest across it, which relies on
    // the stored direction having unit length. The part across has to be almost zero for the two
    // edges to be collinear.
    const double t = d[0] * s.dir[0] + d[1] * s.dir[1] + d[2] * s.dir[2];
    const Point3 off{d[0] - t * s.dir[0], d[1] - t * s.dir[1], d[2] - t * s.dir[2]};
    if (!(distance(off, {0.0, 0.0, 0.0}) < 0.01)) continue;
    // Tests only the midpoint of the piece: for a stored edge of length 100 it may lie up to 50 to
    // either side of the stored midpoint.
    if (!(std::abs(t) <= len / 2.0 + 1e-6)) continue;
    if (!(c.length_mm < 0.98 * len)) continue;
    out.push_back(i);
  }
  return out;
}

Resolution resolve_edge(const doc::EdgeRef& ref, const std::vector<doc::EdgeSignature>& current) {
  const doc::EdgeSignature& s = ref.signature;
  std::optional<std::size_t> best;
  double best_score = kBestScore;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto score = match_signature(s, current[i]);
    if (score && *score < best_score) {
      best_score = *score;
      best = i;
    }
  }
  // Accepts a score of 0.35 or more, but only at the stored index, and still requires the curve
  // kind, normals and direction to fit.
  if (!best && ref.index < current.size() && match_signature(s, current[ref.index])) best = ref.index;
  const double len = s.length_mm;
  if (s.curve == doc::EdgeCurve::Line && len > 0.0) {
    std::vector<std::size_t> pieces = split_pieces(s, current);
    double total = 0.0;
    for (std::size_t i : pieces) total += current[i].length_mm;
    bool whole_remains = false;
    // An edge with at least 90 percent of the stored length that scores well means the original
    // survives, so shorter edges along it are not taken for its pieces.
    for (const doc::EdgeSignature& c : current) {
      const auto score = match_signature(s, c);
      if (score && *score < kBestScore && c.length_mm >= 0.9 * len) whole_remains = true;
    }
    // For a stored length of 100, pieces of 30 and 25 total 55 and count as a split; a single
    // piece, or two totalling 45, leave the best match in force.
    if (pieces.size() >= 2 && total >= len / 2.0 && !whole_remains) return {std::move(pieces), true};
  }
  if (best) return {{*best}, false};
  return {};
}

std::vector<std::size_t> resolve_edge_ref(const doc::EdgeRef& ref,
                                          const std::vector<doc::EdgeSignature>& current) {
  return resolve_edge(ref, current).edges;
}

bool lacks_span(const doc::EdgeSignature& s) {
  return s.span_mm[0] == 0.0 && s.span_mm[1] == 0.0 && s.span_mm[2] == 0.0;
}

}  // namespace corvantile::refs
