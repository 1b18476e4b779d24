/*
 * Lists the sharp edges of a body as polylines with their length, middle point, adjoining normals
 * and curve kind, and answers which edge is nearest a point and which arcs make up one circle.
 * Meshes are welded and their creases chained into longer edges, while solids have each edge curve
 * sampled; both end in the same kind of record. EdgeGrid then sorts the records into cells so that
 * queries look only at nearby ones. Positions in the index serve as edge identities, so building
 * and searching must keep a reproducible order.
 */
#include "kernel/edit/edge_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/geom/geom3d.h"

namespace corvantile::edit {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;

namespace {

// A crease between two triangles whose normals meet at more than 20°.
constexpr double kSharpDot = 0.9396926207859084;      // cos 20°
constexpr double kChainTurnDot = 0.8660254037844387;  // cos 30°
// Two faces nearer than about 5.73° to tangency meet smoothly.
constexpr double kTangentDot = 0.995;
// An odd count puts a sample exactly at the middle of the parameter range, index 12 of 0 to 24,
// with neighbours on both sides for the tangent.
constexpr int kSamples = 25;
constexpr double kIndexTolerance = 0.05;
// Record ends closer than this (mm) meet.
constexpr double kEndsMeet = 1e-6;

// A zero vector, or one with NaN, comes back unchanged instead of being divided by zero.
Vec3 unit_or_same(Vec3 v) {
  const double l2 = dot(v, v);
  return l2 > 0.0 ? (1.0 / std::sqrt(l2)) * v : v;
}

double polyline_length(const std::vector<Vec3>& pts) {
  double sum = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) sum += length(pts[i] - pts[i - 1]);
  return sum;
}

// --- mesh form -------------------------------------------------------------------

// The sharp edges in ascending order of their vertex pair: the order is
// what edge references store, so it must not depend on hashing.
std::vector<TwoSidedEdge> sharp_edges(const lib::BodyMesh& mesh, const std::vector<Vec3>& normals) {
  std::vector<TwoSidedEdge> out = two_sided_edges(mesh);
  // The negated comparison also drops pairs whose dot product is NaN. erase_if keeps the remaining
  // edges in the order two_sided_edges gave them.
  std::erase_if(out, [&](const TwoSidedEdge& e) { return !(dot(normals[e.t0], normals[e.t1]) < kSharpDot); });
  return out;
}

// There is always one more vertex than there are edges; a closed chain repeats its first vertex at
// the end.
struct Chain {
  std::vector<std::uint32_t> vertices;
  std::vector<std::size_t> edges;  // edge j joins vertices j and j + 1
};

// Joins sharp edges into chains, using each edge exactly once. It keeps references to the
// positions and edges, so both must outlive it.
class ChainWalker {
 public:
  ChainWalker(const std::vector<Vec3>& pos, const std::vector<TwoSidedEdge>& edges)
      : pos_(pos), edges_(edges), at_vertex_(pos.size()), visited_(edges.size(), false) {
    for (std::size_t e = 0; e < edges.size(); ++e) {
      at_vertex_[edges[e].v0].push_back(e);
      at_vertex_[edges[e].v1].push_back(e);
    }
  }

  std::vector<Chain> chains() {
    std::vector<Chain> out;
    // Seeds are taken in edge order, which makes the order of the chains reproducible. Each seed
    // grows at its back first, then at its front.
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      if (visited_[e]) continue;
      visited_[e] = true;
      Chain c{{edges_[e].v0, edges_[e].v1}, {e}};
      bool closed = false;
      while (const auto f = next_chain_edge(c.vertices.back(), c.edges.back())) {
        visited_[*f] = true;
        c.edges.push_back(*f);
        c.vertices.push_back(other_end(*f, c.vertices.back()));
        // Coming back to the first vertex ends the walk, and growing at the front is skipped
        // because the loop is complete.
        if (c.vertices.back() == c.vertices.front()) {
          closed = true;
          break;
        }
      }
      while (!closed) {
        const auto f = next_chain_edge(c.vertices.front(), c.edges.front());
        if (!f) break;
        visited_[*f] = true;
        // Edge and vertex go in at the front together, so that edge j still joins vertices j and j
        // + 1.
        c.edges.insert(c.edges.begin(), *f);
        c.vertices.insert(c.vertices.begin(), other_end(*f, c.vertices.front()));
      }
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  std::uint32_t other_end(std::size_t e, std::uint32_t v) const {
    return edges_[e].v0 == v ? edges_[e].v1 : edges_[e].v0;
  }

  // The unvisited edge that carries the chain on through `v` from `e`: `v`
  // must join exactly two sharp edges and the chain must turn by less than
  // 30° there.
  std::optional<std::size_t> next_chain_edge(std::uint32_t v, std::size_t e) const {
    const auto& at = at_vertex_[v];
    // At a cube's corner three sharp edges meet, so each of its edges stays a chain of its own.
    if (at.size() != 2) return std::nullopt;
    const std::size_t f = at[0] == e ? at[1] : at[0];
    const Vec3 in = unit_or_same(pos_[v] - pos_[other_end(e, v)]);
    const Vec3 out = unit_or_same(pos_[other_end(f, v)] - pos_[v]);
    // A rim of 16 segments turns by 22.5° at each vertex and becomes one chain; one of 8 segments
    // turns by 45° and falls apart into single edges. NaN directions also end the chain.
    if (!(dot(in, out) > kChainTurnDot) || visited_[f]) return std::nullopt;
    return f;
  }

  const std::vector<Vec3>& pos_;
  const std::vector<TwoSidedEdge>& edges_;
  std::vector<std::vector<std::size_t>> at_vertex_;
  std::vector<bool> visited_;
};

EdgeIndex index_mesh(const lib::BodyMesh& input) {
  // Welding comes first because two triangles count as neighbours only when they use the same
  // vertex indices; all indices below refer to the welded mesh.
  const lib::BodyMesh mesh = lib::weld_mesh(input);
  const auto& pos = mesh.positions;
  const std::vector<Vec3> normals = triangle_normals(mesh);
  const std::vector<TwoSidedEdge> edges = sharp_edges(mesh, normals);
  EdgeIndex out;
  for (const Chain& c : ChainWalker(pos, edges).chains()) {
    IndexedEdge rec;
    rec.points.reserve(c.vertices.size());
    for (const std::uint32_t v : c.vertices) rec.points.push_back(pos[v]);
    rec.length = polyline_length(rec.points);
    // The first point stands as the middle if no segment below reaches half the length, as happens
    // when the length is NaN.
    rec.mid = rec.points.front();
    std::size_t at = 0;
    const double half = rec.length * 0.5;
    double run = 0.0;
    for (std::size_t i = 0; i + 1 < rec.points.size(); ++i) {
      const double seg = length(rec.points[i + 1] - rec.points[i]);
      if (run + seg >= half) {
        // The middle is measured along the chain. For segments of length 1 and 3 the half is 2, so
        // it lies in the second segment at t = (2 - 1) / 3, a third of the way along. The lower
        // bound on seg avoids dividing by zero.
        const double t = (half - run) / std::max(seg, 1e-12);
        rec.mid = rec.points[i] + t * (rec.points[i + 1] - rec.points[i]);
        at = i;
        break;
      }
      run += seg;
    }
    // A chain can border many triangles, so the normals are taken from the pair beside the segment
    // that holds the middle.
    const TwoSidedEdge& e = edges[c.edges[at]];
    rec.normals = {normals[e.t0], normals[e.t1]};
    rec.curve = classify_edge_curve(rec.points);
    out.push_back(std::move(rec));
  }
  return out;
}

// --- solid form -------------------------------------------------------------------

// The meshes of the solid's faces at 0.05 mm, each in its own sense.
std::vector<lib::BodyMesh> face_meshes(const brep::Solid& solid) {
  std::vector<lib::BodyMesh> faces;
  const auto meshes = brep::kept_tessellation(solid, kIndexTolerance);
  for (const auto& shell : *meshes) {
    for (const brep::FaceMesh& fm : shell) {
      brep::PolyMesh oriented;
      // A face without a mesh still adds an empty entry, because index_solid looks faces up by
      // their position in this list.
      if (fm.mesh) lib::append_polygons(oriented, *fm.mesh, fm.flag);
      faces.push_back(lib::fan_polygons(oriented));
    }
  }
  return faces;
}

// Whether an edge whose curve runs along `tangent` as its first face runs it
// (the face on its left seen from outside) sticks out: that face runs off
// the edge towards cross(n0, tangent), away from the second face's outward
// normal n1 at a convex edge, along it at a concave one. None when the
// directions don't tell (faces meeting back to back).
std::optional<bool> sticks_out(Vec3 tangent, Vec3 n0, Vec3 n1) {
  const double side = dot(cross(n0, tangent), n1);
  // Written as a negation so that a NaN side also gives no answer. On a box, with n0 = (0, 0, 1),
  // tangent (0, 1, 0) and n1 = (1, 0, 0), the cross product is (-1, 0, 0) and side is -1, so the
  // edge sticks out.
  if (!(std::abs(side) > 1e-9)) return std::nullopt;
  return side < 0.0;
}

// Works through the edges in shell order and leaves out those that are degenerate, not shared by
// two faces, or smooth. Convexity is assigned only where both exact normals exist.
EdgeIndex index_solid(const brep::Solid& solid) {
  std::optional<std::vector<lib::BodyMesh>> faces;
  EdgeIndex out;
  for (const auto& shell : brep::shell_edges(solid)) {
    for (const brep::ShellEdge& edge : shell) {
      const auto [t0, t1] = edge.curve.range();
      IndexedEdge rec;
      rec.points.reserve(kSamples);
      for (int k = 0; k < kSamples; ++k)
        rec.points.push_back(edge.curve.value(t0 + (k * (t1 - t0)) / (kSamples - 1)));
      rec.length = polyline_length(rec.points);
      // Two normals are needed below, so an edge with one face or more than two is skipped, as is
      // one whose samples all but coincide.
      if (rec.length < 1e-6 || edge.faces.size() != 2) continue;
      rec.mid = rec.points[kSamples / 2];
      const auto& exact = edge.normals;
      if (exact.size() == 2 && exact[0] && exact[1]) {
        rec.normals = {*exact[0], *exact[1]};
        if (dot(rec.normals[0], rec.normals[1]) > kTangentDot) continue;
        // The neighbours of the middle sample, 11 and 13, give the tangent as a central
        // difference. It follows the curve's direction, which is what sticks_out relies on.
        rec.convex = sticks_out(unit_or_same(rec.points[kSamples / 2 + 1] - rec.points[kSamples / 2 - 1]),
                                rec.normals[0], rec.normals[1]);
      } else {
        // A surface without a normal there (a pole): the face meshes' facets
        // nearest the middle stand in.
        if (!faces) faces = face_meshes(solid);
        const auto normal_of = [&](std::size_t f) {
          return f < faces->size() ? face_normal_near((*faces)[f], rec.mid) : Vec3{0, 0, 1};
        };
        rec.normals = {normal_of(edge.faces[0]), normal_of(edge.faces[1])};
        if (dot(rec.normals[0], rec.normals[1]) > kTangentDot) continue;
      }
      rec.curve = classify_edge_curve(rec.points);
      out.push_back(std::move(rec));
    }
  }
  return out;
}

// The circle through a record's points 0, ⌊k/2⌋ and k − 1, with its plane's
// unit normal.
struct RecordCircle {
  Circle circle;
  Vec3 normal;
};
// A closed record has equal first and last points, so the cross product vanishes and it yields no
// circle here, even though it may be classed as an arc.
std::optional<RecordCircle> record_circle(const IndexedEdge& rec) {
  if (rec.curve != EdgeCurve::arc || rec.points.size() < 3) return std::nullopt;
  const Vec3 a = rec.points.front(), b = rec.points[rec.points.size() / 2], c = rec.points.back();
  const auto circle = circle_through_points(a, b, c);
  if (!circle) return std::nullopt;
  return RecordCircle{*circle, unit_or_same(cross(b - a, c - a))};
}

}  // namespace

EdgeIndex index_body_edges(const lib::Body& body) {
  if (const auto* mesh = std::get_if<lib::BodyMesh>(&body)) return index_mesh(*mesh);
  return index_solid(std::get<brep::Solid>(body));
}

// Returns the edges shared by exactly two triangles, sorted by vertex pair. Each triangle adds its
// three sides under a key that ignores direction, and after sorting, equal keys lie next to each
// other.
std::vector<TwoSidedEdge> two_sided_edges(const lib::BodyMesh& mesh) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sides;
  sides.reserve(3 * mesh.triangles.size());
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& tri = mesh.triangles[t];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
      // The smaller index fills the upper 32 bits, so sorting the keys sorts by smaller and then
      // larger vertex. Sides 2-3 and 3-2 get the same key.
      const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
      sides.emplace_back(key, static_cast<std::uint32_t>(t));
    }
  }
  std::sort(sides.begin(), sides.end());
  std::vector<TwoSidedEdge> out;
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j].first == sides[i].first) ++j;
    // A run of one is an open border and a run of three or more has no single pair of faces, so
    // neither is returned.
    if (j - i == 2) {
      out.push_back({static_cast<std::uint32_t>(sides[i].first >> 32),
                     static_cast<std::uint32_t>(sides[i].first & 0xFFFFFFFFu), sides[i].second,
                     sides[i + 1].second});
    }
    i = j;
  }
  return out;
}

// One normal per triangle, in the same order, so TwoSidedEdge's t0 and t1 index it directly. The
// direction follows the winding.
std::vector<Vec3> triangle_normals(const lib::BodyMesh& mesh) {
  std::vector<Vec3> out;
  out.reserve(mesh.triangles.size());
  const auto& pos = mesh.positions;
  for (const auto& t : mesh.triangles) {
    out.push_back(unit_or_same(cross(pos[t[1]] - pos[t[0]], pos[t[2]] - pos[t[0]])));
  }
  return out;
}

double segment_distance(Vec3 p, Vec3 s, Vec3 e, double floor) {
  const Vec3 d = e - s;
  // A positive floor keeps the division defined for a segment of zero length, which then counts as
  // its start point. Clamping limits the foot to the segment: from (12, 0, 3) to the segment (0,
  // 0, 0)–(10, 0, 0), t is cut from 1.2 to 1.
  const double t = std::clamp(dot(p - s, d) / std::max(dot(d, d), floor), 0.0, 1.0);
  return length(p - (s + t * d));
}

double distance_to_polyline(const std::vector<Vec3>& points, Vec3 p) {
  if (points.empty()) return std::numeric_limits<double>::infinity();
  if (points.size() == 1) return length(p - points[0]);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double d = segment_distance(p, points[i], points[i + 1]);
    if (d < best) best = d;  // NaN never wins
  }
  return best;
}

std::optional<Circle> circle_through_points(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = cross(b - a, c - a);
  // Collinear or coinciding points span no plane; the test is negated so that NaN is turned away
  // too.
  if (!(dot(n, n) >= 1e-18)) return std::nullopt;
  const std::optional<Vec3> centre = geom3d::circle_centre(a, b, c);
  if (!centre) return std::nullopt;
  return Circle{*centre, length(*centre - a)};
}

// Tests for a line before an arc, since nearly straight points would also fit some very large
// circle.
EdgeCurve classify_edge_curve(const std::vector<Vec3>& points) {
  const std::size_t m = points.size();
  if (m == 0) return EdgeCurve::other;
  double l = polyline_length(points);
  if (std::isnan(l)) l = 1.0;
  // The tolerance grows with length but not below 1e-4: a length of 50 allows 0.005, and a length
  // of 0.2 still allows 1e-4.
  const double tol = m == 1 ? 1e-4 : std::max(l, 1.0) * 1e-4;
  const Vec3 p0 = points.front(), pe = points.back();
  // A closed polyline has no chord to compare with, so it must skip the line test.
  if (length(pe - p0) > 1e-9 &&
      std::all_of(points.begin(), points.end(), [&](Vec3 p) { return segment_distance(p, p0, pe) < tol; })) {
    return EdgeCurve::line;
  }
  if (m < 3) return EdgeCurve::other;
  // Thirds are used instead of the last point so that a closed circle works: its 25 samples give
  // indices 0, 8 and 16, which lie 120° apart for an even sampling, whereas first and last would
  // coincide.
  const auto circle = circle_through_points(p0, points[m / 3], points[2 * m / 3]);
  if (!circle) return EdgeCurve::other;
  double arc_tol = 0.001 * circle->radius;
  // The larger allowance wins. A quarter arc of radius 40 is about 62.8 long, so tol is about
  // 0.006 while a thousandth of the radius allows 0.04.
  arc_tol = std::isnan(arc_tol) ? tol : std::max(arc_tol, tol);
  const bool on_circle = std::all_of(points.begin(), points.end(), [&](Vec3 p) {
    return std::abs(length(p - circle->centre) - circle->radius) < arc_tol;
  });
  return on_circle ? EdgeCurve::arc : EdgeCurve::other;
}

// Gives each record a bounding box and enters it in every cell that box overlaps. Only a pointer
// to the index is kept, so the index must outlive the grid and stay unchanged.
EdgeGrid::EdgeGrid(const EdgeIndex& index) : index_(&index) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 6> all{inf, inf, inf, -inf, -inf, -inf};
  boxes_.reserve(index.size());
  for (const IndexedEdge& rec : index) {
    std::array<double, 6> box{inf, inf, inf, -inf, -inf, -inf};
    bool finite = true;
    for (const Vec3 p : rec.points) {
      const std::array<double, 3> c{p.x, p.y, p.z};
      for (std::size_t k = 0; k < 3; ++k) {
        finite = finite && std::isfinite(c[k]);
        box[k] = std::min(box[k], c[k]);
        box[k + 3] = std::max(box[k + 3], c[k]);
      }
    }
    // A record with a point that is not a finite number is near every point.
    if (!finite || rec.points.empty()) box = {-inf, -inf, -inf, inf, inf, inf};
    boxes_.push_back(box);
    if (!finite || rec.points.empty()) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      all[k] = std::min(all[k], box[k]);
      all[k + 3] = std::max(all[k + 3], box[k + 3]);
    }
  }
  // About as many cells along the box's longest side as the cube root of
  // the number of records.
  double extent = 0.0;
  for (std::size_t k = 0; k < 3; ++k) extent = std::max(extent, all[k + 3] - all[k]);
  // An empty index, or records that all lie in one point, would otherwise give a cell size of zero
  // and a division by it in cell_of.
  if (!(extent > 0.0) || !std::isfinite(extent)) extent = 1.0;
  // With 1000 records over an extent of 100, the cube root is 10 and a cell is 10 wide.
  size_ = extent / std::max(1.0, std::cbrt(static_cast<double>(index.size())));
  origin_ = std::isfinite(all[0]) ? Vec3{all[0], all[1], all[2]} : Vec3{};
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const auto& box = boxes_[i];
    if (!std::isfinite(box[0])) {
      // Unbounded boxes can't be entered cell by cell, so near() adds these records to its answer
      // directly.
      everywhere_.push_back(i);
      continue;
    }
    const Cell lo = cell_of({box[0], box[1], box[2]});
    const Cell hi = cell_of({box[3], box[4], box[5]});
    for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
      for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
        for (std::int64_t z = lo[2]; z <= hi[2]; ++z) cells_[{x, y, z}].push_back(i);
  }
}

EdgeGrid::Cell EdgeGrid::cell_of(Vec3 p) const {
  // Far beyond the records every cell is as good as the last.
  constexpr double kFar = 1 << 20;
  const std::array<double, 3> c{p.x - origin_.x, p.y - origin_.y, p.z - origin_.z};
  Cell out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double at = std::floor(c[k] / size_);
    // The clamp keeps the cast to an integer in range, and since it preserves order, a low corner
    // never lands above its high corner. NaN goes to cell 0.
    out[k] = static_cast<std::int64_t>(std::isnan(at) ? 0.0 : std::clamp(at, -kFar, kFar));
  }
  return out;
}

// Returns, in ascending order and without repeats, the records whose boxes come within reach of p.
// This is a coarse filter: a box may be in reach while its polyline isn't, so callers still
// measure the distance.
std::vector<std::size_t> EdgeGrid::near(Vec3 p, double reach) const {
  const auto holds = [&](std::size_t i) {
    const auto& box = boxes_[i];
    const std::array<double, 3> c{p.x, p.y, p.z};
    for (std::size_t k = 0; k < 3; ++k)
      if (!(c[k] >= box[k] - reach && c[k] <= box[k + 3] + reach)) return false;
    return true;
  };
  std::vector<std::size_t> out;
  const Cell lo = cell_of(p - Vec3{reach, reach, reach});
  const Cell hi = cell_of(p + Vec3{reach, reach, reach});
  double span = 1.0;
  for (std::size_t k = 0; k < 3; ++k) span *= static_cast<double>(hi[k] - lo[k] + 1);
  const bool finite = std::isfinite(reach) && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  // For a point or reach that isn't finite, every record is returned, since none can be ruled out.
  if (!finite || !(span <= static_cast<double>(cells_.size()))) {
    // As many cells to look in as there are: every record is looked at.
    for (std::size_t i = 0; i < boxes_.size(); ++i)
      if (!finite || holds(i)) out.push_back(i);
    return out;
  }
  out = everywhere_;
  for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
    for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
      for (std::int64_t z = lo[2]; z <= hi[2]; ++z)
        if (const auto at = cells_.find({x, y, z}); at != cells_.end())
          for (const std::size_t i : at->second)
            if (holds(i)) out.push_back(i);
  std::sort(out.begin(), out.end());
  // A record entered in several cells is found several times; unique removes only neighbours, so
  // the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Returns the position and distance of the nearest record. On equal distances the lowest position
// wins, because candidates come in ascending order and the comparison is strict. With an empty
// index, or when no distance is a number, it gives position 0 with an infinite distance, so check
// the distance before using the position.
std::pair<std::size_t, double> nearest_edge(const EdgeGrid& grid, Vec3 p) {
  const EdgeIndex& index = grid.index();
  const auto nearest_of = [&](const std::vector<std::size_t>& records) {
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (const std::size_t i : records) {
      const double d = distance_to_polyline(index[i].points, p);
      if (d < best_d) {  // NaN never wins
        best_d = d;
        best = i;
      }
    }
    return std::pair{best, best_d};
  };
  // A record within half the reach is nearer than any record the reach
  // leaves out (each lies beyond the reach): the search widens until one
  // is, and then ends with a look at every record.
  if (!index.empty()) {
    double reach = 1e-3;
    for (int round = 0; round < 16; ++round, reach *= 8.0) {
      const auto found = nearest_of(grid.near(p, reach));
      // For a record 5 away, the reaches 0.001, 0.008 and so on up to 4.096 don't settle it; at
      // 32.768, 5 is within 16.384 and the search ends.
      if (found.second <= 0.5 * reach) return found;
    }
  }
  std::vector<std::size_t> every(index.size());
  std::iota(every.begin(), every.end(), std::size_t{0});
  return nearest_of(every);
}

std::vector<std::size_t> arc_edge_group(const EdgeIndex& index, std::size_t n) {
  return arc_edge_group(EdgeGrid(index), n);
}

// Collects the arcs that continue record n around the same circle, sorted and always including n,
// which must be a valid position. A record without a circle of its own is returned alone.
std::vector<std::size_t> arc_edge_group(const EdgeGrid& grid, std::size_t n) {
  const EdgeIndex& index = grid.index();
  std::vector<std::size_t> group{n};
  const auto base = record_circle(index[n]);
  if (!base) return group;
  const double r = base->circle.radius;
  const double h = std::isnan(r) ? 1e-4 : std::max(r, 1.0) * 1e-4;
  std::vector<bool> in(index.size(), false);
  in[n] = true;
  // Candidates are compared with the first record's circle and not with their neighbour's, so
  // small deviations can't add up along the group. The normal's sign is ignored because arcs may
  // run in opposite directions.
  const auto on_the_circle = [&](const IndexedEdge& rec) {
    const auto c = record_circle(rec);
    return c && length(c->circle.centre - base->circle.centre) < h && std::abs(c->circle.radius - r) < h &&
           std::abs(dot(c->normal, base->normal)) > 0.9999;
  };
  // The records on the circle whose ends meet an end of one in the group,
  // until no more join.
  for (std::size_t q = 0; q < group.size(); ++q) {
    const auto& gp = index[group[q]].points;
    for (const Vec3 at : {gp.front(), gp.back()}) {
      for (const std::size_t i : grid.near(at, kEndsMeet)) {
        if (in[i] || !on_the_circle(index[i])) continue;
        const auto& rp = index[i].points;
        bool touches = false;
        // near() only says that the boxes are close; the ends themselves must meet for the arc to
        // join.
        for (const Vec3 end : {rp.front(), rp.back()})
          touches = touches || length(end - gp.front()) < kEndsMeet || length(end - gp.back()) < kEndsMeet;
        if (!touches) continue;
        in[i] = true;
        group.push_back(i);
      }
    }
  }
  std::sort(group.begin(), group.end());
  return group;
}

// Returns the unit normal of the triangle whose border is nearest p, or +z when there is none to
// use. Distances go to the triangles' sides and not their interiors, which suits a point on the
// face's boundary as index_solid passes.
Vec3 face_normal_near(const lib::BodyMesh& face, Vec3 p) {
  Vec3 best_normal{0, 0, 1};
  double best = std::numeric_limits<double>::infinity();
  for (const auto& t : face.triangles) {
    const Vec3 a = face.positions[t[0]], b = face.positions[t[1]], c = face.positions[t[2]];
    const Vec3 n = cross(b - a, c - a);
    const double n2 = dot(n, n);
    // A triangle of almost no area has no dependable normal, and dividing by its length could blow
    // up.
    if (n2 < 1e-24) continue;
    double d = std::numeric_limits<double>::infinity();
    for (const double side :
         {segment_distance(p, a, b), segment_distance(p, b, c), segment_distance(p, c, a)}) {
      if (side < d) d = side;
    }
    if (d < best) {
      best = d;
      best_normal = (1.0 / std::sqrt(n2)) * n;
    }
  }
  return best_normal;
}

}  // namespace corvantile::edit
