#include "engines/mesh_boolean/mesh_boolean.h"

// One of the two translation units that include CGAL, whose templates are
// slow to compile (the unity build compiles the two as one): the booleans
// and the rounding of their results, imports, exports, primitives and
// transforms.
#include "engines/mesh_boolean/mesh_boolean_internal.h"

// CGAL's algorithms, after the boxes' specialisation.
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/manifoldness.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/boost/graph/Euler_operations.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "core/extrude/earcut.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_boolean {

double signed_volume(const Mesh& mesh) {
  std::vector<std::array<double, 3>> pts(mesh.number_of_vertices());
  for (auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    pts[v.idx()] = {round_coordinate(p.x()), round_coordinate(p.y()), round_coordinate(p.z())};
  }
  double sum = 0;
  for (auto f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    const auto& a = pts[mesh.target(mesh.prev(h)).idx()];
    const auto& b = pts[mesh.target(h).idx()];
    const auto& c = pts[mesh.target(mesh.next(h)).idx()];
    sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return sum / 6.0;
}

namespace {

// --- Rounding an exact result to doubles ---------------------------------
//
// The corefinement's points are exact; the solid a boolean hands out has
// double coordinates. Rounding each point on its own can break the surface:
// a point that lies a hair off an edge crosses it, two points closer than
// double spacing become one, and a sliver of the exact result folds through
// its neighbours. So the rounded mesh is checked where the rounding moved
// anything (the faces around points the boolean made and the faces their
// boxes touch) and mended there with the mesh's own moves: a face whose
// corners came onto one line, or that crosses another face, loses its
// shortest edge where the rounding made that (nearly) zero, else it is
// flipped away across its longest edge; then the mended places are checked
// again, until nothing is left or nothing more can be mended. Collapses and
// flips keep the mesh closed and its orientation, and create no new
// coordinates: every corner keeps the position of a rounded point.

// The longest edge (mm) a mend collapses: far above the spacing of doubles
// at the sizes of parts, far below anything a part is made of.
constexpr double kSnapLength = 1e-9;
// Faces thinner than this (twice the area over the squared longest edge)
// count as slivers.
constexpr double kSliverThinness = 1e-6;
// Faces thinner than this are without area at the precision of doubles
// (their corners on one line but for the rounding of their coordinates).
constexpr double kFlatThinness = 1e-12;
// Rounds of checking and mending before the rounding gives up.
constexpr int kRoundingRounds = 16;
// The share of the result's volume that the rounding's mends may change
// before the result is refused: far above what they move (see Rounding),
// far below any cut they could make into the solid.
constexpr double kRoundedVolumeShare = 1e-6;

// The nearest double of an exact coordinate and whether it is exactly that
// double.
std::pair<double, bool> rounded_coordinate(const FT& v) {
#ifdef CORVANTILE_MESH_BOOLEAN_INEXACT
  return {v, true};
#else
  const auto& approx = v.approx();
  if (approx.inf() == approx.sup()) return {approx.inf(), true};
  const auto& e = v.exact();
  const double d = CGAL::to_double(e);
  return {d, e == std::remove_cvref_t<decltype(e)>(d)};
#endif
}

// The cells of a grid over some boxes that those boxes meet: a box that
// meets none of the cells meets none of the boxes.
class NearGrid {
 public:
  template <class Box>
  explicit NearGrid(const std::vector<Box>& boxes) {
    if (boxes.empty()) return;
    CGAL::Bbox_3 hull = boxes.front().bbox();
    std::vector<double> extents;
    extents.reserve(boxes.size());
    for (const Box& b : boxes) {
      hull += b.bbox();
      const auto& x = b.bbox();
      extents.push_back(std::max({x.xmax() - x.xmin(), x.ymax() - x.ymin(), x.zmax() - x.zmin()}));
    }
    hull_ = hull;
    // Cells about as big as most boxes, at most kCells of them.
    const auto k = extents.begin() + static_cast<std::ptrdiff_t>(extents.size() * 9 / 10);
    std::nth_element(extents.begin(), k, extents.end());
    if (!grid_.fit(hull, *k, kCells)) return;  // every box is counted as meeting
    marked_.assign(grid_.count(), false);
    for (const Box& b : boxes) {
      const auto r = grid_.range(b.bbox());
      if (Cells::size(r) > kBoxCells) {
        marked_ = {};
        return;  // a box over much of the grid: the grid would sort out little
      }
      grid_.any_of(r, [&](std::uint64_t c) {
        marked_[c] = true;
        return false;
      });
    }
    ready_ = true;
  }

  bool may_meet(const CGAL::Bbox_3& b) const {
    if (!ready_) return true;
    if (!CGAL::do_overlap(b, hull_)) return false;
    const auto r = grid_.range(b);
    if (Cells::size(r) > kBoxCells) return true;
    return grid_.any_of(r, [&](std::uint64_t c) { return static_cast<bool>(marked_[c]); });
  }

 private:
  static constexpr std::uint64_t kCells = std::uint64_t{1} << 25;
  // A box over more cells than this is taken as meeting the boxes.
  static constexpr std::uint64_t kBoxCells = 4096;
  bool ready_ = false;
  CGAL::Bbox_3 hull_;
  Cells grid_;
  std::vector<bool> marked_;
};

class Rounding {
 public:
  explicit Rounding(Mesh& mesh) : m_(mesh) {
    at_ = m_.add_property_map<VI, FastPoint>("v:corvantile_rounded").first;
    made_ = m_.add_property_map<VI, std::uint8_t>("v:corvantile_made", 0).first;
    for (VI v : m_.vertices()) {
      const Point& p = m_.point(v);
      const auto [x, xe] = rounded_coordinate(p.x());
      const auto [y, ye] = rounded_coordinate(p.y());
      const auto [z, ze] = rounded_coordinate(p.z());
      at_[v] = FastPoint(x, y, z);
      if (!(xe && ye && ze)) {
        made_[v] = 1;
        touched_.push_back(v);
      }
    }
    // A face of the exact result may be without area already, or all but
    // (its corners on one line, or within the rounding of doubles of one,
    // where the corefinement split an edge at a point of it at doubles the
    // rounding keeps): its corners are looked at as well.
    for (FI f : m_.faces())
      if (flat_face(f))
        for (VI v : CGAL::vertices_around_face(m_.halfedge(f), m_)) touched_.push_back(v);
    touched_ = unique_alive(std::move(touched_));
    start_volume_ = volume_and_area().first;
  }
  ~Rounding() {
    m_.remove_property_map(at_);
    m_.remove_property_map(made_);
  }
  Rounding(const Rounding&) = delete;
  Rounding& operator=(const Rounding&) = delete;

  // Mends the rounded mesh until it is clean, or until nothing more can be
  // mended (slivers thinner than double spacing stacked on nearly coplanar
  // faces can stay crossed), then gives every vertex its rounded position.
  // Returns the number of faces left without area or crossing another.
  std::size_t run() {
    std::size_t left = 0;
    for (int round = 0; round < kRoundingRounds && !touched_.empty(); ++round) {
      const std::vector<FI> around = faces_around(touched_);
      std::vector<VI> next;
      // Faces whose rounded corners lie on one line, and faces that cross
      // another one: each pair gives its thinner face.
      std::vector<FI> bad;
      for (FI f : around)
        if (flat_face(f)) bad.push_back(f);
      for (const auto& [f, g] : crossing_pairs(around)) bad.push_back(thinness(f) <= thinness(g) ? f : g);
      std::sort(bad.begin(), bad.end());
      bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
      left = bad.size();
      for (FI f : bad) mend(f, next);
      if (next.empty()) break;  // clean, or nothing more to mend
      // The next round looks at what was mended and at what was bad.
      for (FI f : bad)
        if (!m_.is_removed(f))
          for (VI v : CGAL::vertices_around_face(m_.halfedge(f), m_)) next.push_back(v);
      touched_ = unique_alive(std::move(next));
    }
    for (VI v : m_.vertices()) {
      if (!made_[v]) continue;
      const FastPoint& p = at_[v];
      m_.point(v) = Point(p.x(), p.y(), p.z());
    }
    return left;
  }

  // After run(): the volume of the exact result with its points rounded,
  // and that of the mended mesh. Every mend moves a negligible volume (the
  // flips and collapses under the volume budget, slivers thinner than
  // kSliverThinness, points moved by less than kSnapLength); where the two
  // differ by more, a mend cut into the solid and the result can't be
  // trusted.
  [[nodiscard]] double start_volume() const { return start_volume_; }
  [[nodiscard]] std::pair<double, double> volume_and_area() const {
    double area = 0;
    for (FI f : m_.faces()) {
      const auto c = corners(f);
      area += std::sqrt(CGAL::cross_product(c[1] - c[0], c[2] - c[0]).squared_length());
    }
    return {six_volume() / 6, area / 2};
  }
  // Six times the mesh's signed volume, summed face by face.
  [[nodiscard]] double six_volume() const {
    double volume = 0;
    for (FI f : m_.faces()) {
      const auto c = corners(f);
      volume += CGAL::determinant(c[0] - CGAL::ORIGIN, c[1] - CGAL::ORIGIN, c[2] - CGAL::ORIGIN);
    }
    return volume;
  }

 private:
  Mesh& m_;
  Mesh::Property_map<VI, FastPoint> at_;
  // Set where the point is not a double of the input: made by the boolean,
  // or moved by a collapse.
  Mesh::Property_map<VI, std::uint8_t> made_;
  std::vector<VI> touched_;
  // The edges (by their ends) that a flip took away or made: never flipped
  // again.
  std::set<std::pair<VI, VI>> flipped_;
  // See volume_budget(); negative until first needed.
  double budget_ = -1;
  double start_volume_ = 0;

  std::vector<VI> unique_alive(std::vector<VI> vs) const {
    std::sort(vs.begin(), vs.end());
    vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
    std::erase_if(vs, [&](VI v) { return m_.is_removed(v); });
    return vs;
  }

  std::vector<FI> faces_around(const std::vector<VI>& vs) const {
    std::vector<FI> out;
    for (VI v : vs) {
      if (m_.is_removed(v)) continue;
      for (FI f : CGAL::faces_around_target(m_.halfedge(v), m_))
        if (f != Mesh::null_face()) out.push_back(f);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  std::array<FastPoint, 3> corners(FI f) const {
    const HI h = m_.halfedge(f);
    return {at_[m_.source(h)], at_[m_.target(h)], at_[m_.target(m_.next(h))]};
  }

  bool flat_face(FI f) const {
    const auto c = corners(f);
    return CGAL::collinear(c[0], c[1], c[2]) || thinness(f) < kFlatThinness;
  }

  // Twice the area over the squared longest edge: 0 for a face without
  // area, about 0.87 for an equilateral one.
  double thinness(FI f) const {
    const auto c = corners(f);
    const auto n = CGAL::cross_product(c[1] - c[0], c[2] - c[0]);
    const double longest = std::max({CGAL::squared_distance(c[0], c[1]), CGAL::squared_distance(c[1], c[2]),
                                     CGAL::squared_distance(c[2], c[0])});
    return longest > 0 ? std::sqrt(n.squared_length()) / longest : 0.0;
  }

  // Pairs of crossing faces, at least one of each pair from `faces`: the
  // faces whose boxes meet theirs are checked with them. Those are found
  // among the faces that touch a cell of a grid which the boxes of `faces`
  // mark, so that the mesh's other faces are neither boxed nor sorted.
  std::vector<std::pair<FI, FI>> crossing_pairs(const std::vector<FI>& faces) const {
    using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, FI>;
    auto box_of = [&](FI f) {
      const auto c = corners(f);
      return Box(c[0].bbox() + c[1].bbox() + c[2].bbox(), f);
    };
    std::vector<Box> near, all;
    near.reserve(faces.size());
    for (FI f : faces) near.push_back(box_of(f));
    const NearGrid grid(near);
    for (FI f : m_.faces()) {
      const Box b = box_of(f);
      if (grid.may_meet(b.bbox())) all.push_back(b);
    }
    std::vector<FI> range(faces);
    CGAL::box_intersection_d(near.begin(), near.end(), all.begin(), all.end(),
                             [&](const Box&, const Box& b) { range.push_back(b.info()); });
    std::sort(range.begin(), range.end());
    range.erase(std::unique(range.begin(), range.end()), range.end());
    std::vector<std::pair<FI, FI>> pairs;
    PMP::self_intersections(range, m_, std::back_inserter(pairs),
                            CGAL::parameters::vertex_point_map(at_).geom_traits(FastKernel()));
    return pairs;
  }

  // Collapses the edge of h into `keep` (one of its ends), which keeps its
  // position; only where the mesh stays manifold and no face around the
  // removed end turns over.
  bool collapse(HI h, VI keep, std::vector<VI>& changed) {
    const auto e = m_.edge(h);
    if (!CGAL::Euler::does_satisfy_link_condition(e, m_)) return false;
    const VI gone = m_.source(h) == keep ? m_.target(h) : m_.source(h);
    const FastPoint to = at_[keep];
    const FI f1 = m_.face(h), f2 = m_.face(m_.opposite(h));
    for (HI g : CGAL::halfedges_around_target(m_.halfedge(gone), m_)) {
      const FI f = m_.face(g);
      if (f == Mesh::null_face() || f == f1 || f == f2) continue;
      const FastPoint& p = at_[m_.source(g)];
      const FastPoint& q = at_[m_.target(m_.next(g))];
      // A neighbour that is itself a sliver may turn over: it is looked at
      // again in the next round.
      const auto before = CGAL::cross_product(at_[gone] - p, q - p);
      const auto after = CGAL::cross_product(to - p, q - p);
      if (before * after <= 0 && thinness(f) > kSliverThinness) return false;
    }
    const std::uint8_t made = made_[keep];
    const VI v = CGAL::Euler::collapse_edge(e, m_);
    at_[v] = to;
    made_[v] = made != 0 || v != keep ? 1 : 0;
    changed.push_back(v);
    return true;
  }

  // Takes a thin or crossing face away without moving anything further than
  // kSnapLength: a needle loses its shortest edge where that is that short;
  // a cap (a corner close to the opposite edge) is flipped across that edge,
  // which puts the corner on the far face's edge, where the two faces this
  // makes face the far face's way. A crossing face that is no sliver is
  // flipped only where its neighbour across the edge lies in its plane (or
  // all but): flipping two faces that meet at an angle would cut a wedge
  // off the solid or add one. An edge is flipped once only, so flips cannot
  // undo each other.
  void mend(FI f, std::vector<VI>& changed) {
    if (m_.is_removed(f)) return;
    std::array<HI, 3> hs{};
    int k = 0;
    for (HI h : CGAL::halfedges_around_face(m_.halfedge(f), m_)) hs[k++] = h;
    auto len = [&](HI h) { return CGAL::squared_distance(at_[m_.source(h)], at_[m_.target(h)]); };
    std::sort(hs.begin(), hs.end(), [&](HI a, HI b) { return len(a) < len(b); });
    if (len(hs[0]) < kSnapLength * kSnapLength) {
      const VI s = m_.source(hs[0]), t = m_.target(hs[0]);
      if (collapse(hs[0], made_[s] ? t : s, changed)) return;
      if (collapse_cluster(made_[s] ? t : s, changed)) return;
    }
    if (thinness(f) <= kSliverThinness) {
      if (flip(hs[2], changed)) return;
    } else if (const double moved = flip_volume(hs[2]); moved <= volume_budget() && flip(hs[2], changed)) {
      budget_ -= moved;
      return;
    }
    if (!flat_face(f)) return;
    if (take_out_corner(m_.next(hs[2]), changed)) return;
    // A face without area that no flip takes away (slivers stacked on
    // each other) loses its shortest edge, however long, where that moves
    // no volume worth counting: its end slides along the surface.
    const VI s = m_.source(hs[0]), t = m_.target(hs[0]);
    for (const VI keep : {made_[s] ? t : s, made_[s] ? s : t}) {
      const double moved = swept_volume(keep == s ? t : s, at_[keep]);
      if (moved <= volume_budget() && collapse(hs[0], keep, changed)) {
        budget_ -= moved;
        return;
      }
    }
  }

  // The volume the faces round `v` sweep (taken absolutely) when it moves
  // to `to`, in doubles about `to`.
  double swept_volume(VI v, const FastPoint& to) const {
    double sum = 0;
    for (HI g : CGAL::halfedges_around_target(m_.halfedge(v), m_)) {
      if (m_.is_border(g)) continue;
      const auto p = at_[m_.source(g)] - to, q = at_[m_.target(m_.next(g))] - to, w = at_[v] - to;
      sum += CGAL::determinant(p, w, q);
    }
    return std::abs(sum) / 6;
  }

  // The volume a flip of h's edge moves: the tetrahedron of the edge's ends
  // and the two corners across it.
  double flip_volume(HI h) const {
    const HI o = m_.opposite(h);
    if (m_.is_border(h) || m_.is_border(o)) return std::numeric_limits<double>::infinity();
    const FastPoint& a = at_[m_.source(h)];
    return std::abs(CGAL::determinant(at_[m_.target(h)] - a, at_[m_.target(m_.next(h))] - a,
                                      at_[m_.target(m_.next(o))] - a)) /
           6;
  }

  // What the collapses of faces without area and the flips of faces that
  // are no slivers may still change of the mesh's volume, all together:
  // far below what a result is checked to.
  double volume_budget() {
    if (budget_ < 0) budget_ = 1e-10 * std::abs(six_volume()) / 6;
    return budget_;
  }

  // Points closer than kSnapLength to each other, three or more joined by
  // edges, can block the collapse of any one edge between them (it would
  // merge two edges to a third point of the cluster): they are collapsed
  // into `keep` one at a time, each once it no longer blocks. Where every
  // edge of `keep` is blocked (a few points within units in the last place
  // of each other, each joined to the others and to one far point), the
  // points of the cluster are tried in turn, each keeping its own position.
  bool collapse_cluster(VI keep, std::vector<VI>& changed) {
    bool any = false;
    bool whole_cluster = false;
    for (bool progress = true; progress;) {
      progress = false;
      const std::vector<VI> into = whole_cluster ? cluster_of(keep) : std::vector<VI>{keep};
      for (const VI v : into) {
        for (HI g : CGAL::halfedges_around_target(m_.halfedge(v), m_)) {
          if (CGAL::squared_distance(at_[m_.source(g)], at_[v]) >= kSnapLength * kSnapLength) continue;
          if (collapse(g, v, changed)) {
            keep = changed.back();
            any = progress = true;
            break;
          }
        }
        if (progress) break;
      }
      if (!any && !whole_cluster) whole_cluster = progress = true;
    }
    return any;
  }

  // The points joined to v by a path of edges shorter than kSnapLength, v
  // included, in the mesh's order.
  std::vector<VI> cluster_of(VI v) const {
    std::vector<VI> cluster{v};
    for (std::size_t i = 0; i < cluster.size(); ++i)
      for (VI u : CGAL::vertices_around_target(m_.halfedge(cluster[i]), m_))
        if (CGAL::squared_distance(at_[u], at_[cluster[i]]) < kSnapLength * kSnapLength &&
            std::find(cluster.begin(), cluster.end(), u) == cluster.end())
          cluster.push_back(u);
    std::sort(cluster.begin(), cluster.end());
    return cluster;
  }

  // A face without area whose longest edge was flipped once already (a
  // crossing that runs straight through a triangle leaves the far corner on
  // that edge, each flip making another such face): where that corner is
  // reached by the face's two neighbours beside it alone, the three faces
  // round it are the triangle of their outer corners with it taken out,
  // and become that triangle. Nothing moves off the surface (the corner
  // lies on the edge but for the rounding of its coordinates).
  bool take_out_corner(HI to_corner, std::vector<VI>& changed) {
    const VI c = m_.target(to_corner);
    if (CGAL::is_border(c, m_) || m_.degree(c) != 3) return false;
    std::array<VI, 3> ring{};
    int k = 0;
    for (HI g : CGAL::halfedges_around_target(to_corner, m_)) ring[k++] = m_.source(g);
    if (CGAL::collinear(at_[ring[0]], at_[ring[1]], at_[ring[2]])) return false;
    CGAL::Euler::remove_center_vertex(to_corner, m_);
    changed.insert(changed.end(), ring.begin(), ring.end());
    return true;
  }

  bool flip(HI h, std::vector<VI>& changed) {
    const HI o = m_.opposite(h);
    if (m_.is_border(h) || m_.is_border(o)) return false;
    const VI a = m_.source(h), b = m_.target(h);
    const VI c = m_.target(m_.next(h)), d = m_.target(m_.next(o));
    if (c == d || CGAL::halfedge(c, d, m_).second) return false;
    if (flipped_.contains(std::minmax(a, b))) return false;
    const FastPoint &pa = at_[a], &pb = at_[b], &pc = at_[c], &pd = at_[d];
    // Faces (a, d, c) and (d, b, c) take the places of (a, b, c) and (b, a, d).
    if (CGAL::collinear(pa, pd, pc) || CGAL::collinear(pd, pb, pc)) return false;
    const auto reference = CGAL::cross_product(pa - pb, pd - pb);
    if (reference.squared_length() == 0) return false;
    if (CGAL::cross_product(pd - pa, pc - pa) * reference <= 0) return false;
    if (CGAL::cross_product(pb - pd, pc - pd) * reference <= 0) return false;
    CGAL::Euler::flip_edge(h, m_);
    flipped_.insert(std::minmax(a, b));
    flipped_.insert(std::minmax(c, d));
    changed.insert(changed.end(), {a, b, c, d});
    return true;
  }
};

// Foreign exceptions end here: CGAL reports failed preconditions and
// arithmetic trouble by throwing.
using solid_error::guarded;

Solid make_solid(Mesh mesh) {
  auto impl = std::make_unique<Solid::Impl>();
  impl->mesh = std::move(mesh);
  return Solid(std::move(impl));
}

bool finite_loops(const Loops& loops) {
  for (const auto& loop : loops)
    for (const auto& p : loop)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  return true;
}

// Triangles covering the loops' region, as (loop, point) numbers flattened
// in loop order; counter-clockwise in the loops' plane.
std::vector<std::uint32_t> cap_triangles(const Loops& loops) {
  std::vector<double> coords;
  std::vector<std::uint32_t> starts;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    if (l > 0) starts.push_back(static_cast<std::uint32_t>(coords.size() / 2));
    for (const auto& p : loops[l]) coords.insert(coords.end(), {p[0], p[1]});
  }
  return earcut::triangulate(coords, starts);
}

std::expected<void, SolidError> check_loops(std::string_view stage, const Loops& loops) {
  if (loops.empty()) return refused(stage, "no loops");
  for (const auto& loop : loops)
    if (loop.size() < 3) return refused(stage, "a loop has fewer than three points");
  if (!finite_loops(loops)) return refused(stage, "a loop has a coordinate that is not a finite number");
  return {};
}

}  // namespace

Solid::Solid() : impl_(std::make_unique<Impl>()) {}
Solid::~Solid() = default;
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(Solid&&) noexcept = default;
Solid::Solid(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Solid Solid::copy() const {
  return make_solid(impl_ ? impl_->mesh : Mesh{});
}
bool Solid::is_empty() const {
  return !impl_ || impl_->mesh.number_of_faces() == 0;
}
std::size_t Solid::triangle_count() const {
  return impl_ ? impl_->mesh.number_of_faces() : 0;
}
std::size_t Solid::vertex_count() const {
  return impl_ ? impl_->mesh.number_of_vertices() : 0;
}
double Solid::volume() const {
  return impl_ ? signed_volume(impl_->mesh) : 0.0;
}

namespace {

// import_mesh() on a record it may take apart (`Record` is MeshRecord) or
// must leave alone (const MeshRecord).
template <class Record>
std::expected<Solid, SolidError> import_record(Record& record) {
  constexpr std::string_view stage = "import";
  if (record.props_per_vertex < 3) return refused(stage, "a vertex needs at least three properties");
  const std::size_t per = record.props_per_vertex;
  if (record.vert_props.size() % per != 0)
    return refused(stage, "the vertex properties don't make whole vertices");
  if (record.tri_verts.size() % 3 != 0)
    return refused(stage, "the triangle indices don't make whole triangles");
  const std::size_t nv = record.vert_props.size() / per;
  if (!std::all_of(record.vert_props.begin(), record.vert_props.end(),
                   [](double v) { return std::isfinite(v); })) {
    // Only x, y and z need to be numbers.
    for (std::size_t i = 0; i < nv; ++i)
      for (std::size_t k = 0; k < 3; ++k)
        if (!std::isfinite(record.vert_props[i * per + k]))
          return refused(stage, "a vertex coordinate is not a finite number");
  }
  for (auto index : record.tri_verts)
    if (index >= nv) return refused(stage, "a triangle refers to a vertex that doesn't exist");
  Soup soup;
  constexpr bool owned = !std::is_const_v<Record>;
  if constexpr (owned) {
    if (per == 3) soup.xyz = std::move(record.vert_props);
    soup.tris = std::move(record.tri_verts);
  } else {
    soup.tris = record.tri_verts;
  }
  if (soup.xyz.empty() && nv > 0) {
    soup.xyz.reserve(nv * 3);
    for (std::size_t i = 0; i < nv; ++i)
      for (std::size_t k = 0; k < 3; ++k) soup.xyz.push_back(record.vert_props[i * per + k]);
    if constexpr (owned) record.vert_props = {};
  }
  return guarded(stage, [&]() -> std::expected<Solid, SolidError> {
    auto mesh = mesh_from_soup(stage, std::move(soup), Checks::kFull);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    return make_solid(std::move(*mesh));
  });
}

}  // namespace

std::expected<Solid, SolidError> import_mesh(const MeshRecord& record) {
  return import_record(record);
}

std::expected<Solid, SolidError> import_mesh(MeshRecord&& record) {
  MeshRecord taken = std::move(record);
  return import_record(taken);
}

// Vertices sorted by their rounded coordinates and triangles by their
// vertex numbers (each started at its lowest number), so that the record
// does not depend on the order in which the boolean made its elements.
MeshRecord export_mesh(const Solid& solid) {
  MeshRecord out;
  if (solid.is_empty()) return out;
  const Mesh& mesh = solid.impl().mesh;
  const std::size_t nv = mesh.number_of_vertices();
  // Ties of equal points keep the order of the vertices.
  std::vector<std::pair<std::array<double, 3>, std::uint32_t>> sorted;
  sorted.reserve(nv);
  for (auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    sorted.push_back({{round_coordinate(p.x()), round_coordinate(p.y()), round_coordinate(p.z())},
                      static_cast<std::uint32_t>(v.idx())});
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> slot(mesh.num_vertices(), SIZE_MAX);
  out.vert_props.reserve(nv * 3);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    slot[sorted[i].second] = i;
    out.vert_props.insert(out.vert_props.end(), sorted[i].first.begin(), sorted[i].first.end());
  }
  sorted = {};
  auto triangle = [&](Mesh::Face_index f) {
    auto h = mesh.halfedge(f);
    std::array<std::uint64_t, 3> t{slot[mesh.source(h).idx()], slot[mesh.target(h).idx()],
                                   slot[mesh.target(mesh.next(h)).idx()]};
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    return t;
  };
  // The triangles by their first vertex, then each vertex's few in order.
  std::vector<std::size_t> first(nv + 1, 0);
  for (auto f : mesh.faces()) ++first[triangle(f)[0] + 1];
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<std::array<std::uint64_t, 3>> tris(mesh.number_of_faces());
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (auto f : mesh.faces()) {
      const auto t = triangle(f);
      tris[next[t[0]]++] = t;
    }
  }
  for (std::size_t v = 0; v < nv; ++v)
    std::sort(tris.begin() + static_cast<std::ptrdiff_t>(first[v]),
              tris.begin() + static_cast<std::ptrdiff_t>(first[v + 1]));
  out.tri_verts.reserve(tris.size() * 3);
  for (const auto& t : tris) out.tri_verts.insert(out.tri_verts.end(), t.begin(), t.end());
  return out;
}

namespace {

// The boolean of two non-empty operands, cut into each other; the result is
// made in the first (the second is freed before the result is rounded).
std::expected<Solid, SolidError> corefined(Mesh first, Mesh second, BooleanOp op) {
  // The corefinement also tells the two meshes apart by their addresses:
  // held side by side, the first ahead, they give one result wherever the
  // allocator put them.
  std::array<Mesh, 2> both{std::move(first), std::move(second)};
  Mesh& ma = both[0];
  Mesh& mb = both[1];
  return guarded("boolean", [&]() -> std::expected<Solid, SolidError> {
    bool ok = false;
    switch (op) {
      case BooleanOp::Union:
        ok = PMP::corefine_and_compute_union(ma, mb, ma);
        break;
      case BooleanOp::Subtract:
        ok = PMP::corefine_and_compute_difference(ma, mb, ma);
        break;
      case BooleanOp::Intersect:
        ok = PMP::corefine_and_compute_intersection(ma, mb, ma);
        break;
    }
    mb = Mesh{};
    if (!ok) return std::unexpected(SolidError::failed("boolean: corefine", kNotManifold));
    ma.collect_garbage();
    if (ma.is_empty()) return Solid{};
    if (!CGAL::is_closed(ma) || !CGAL::is_triangle_mesh(ma))
      return std::unexpected(SolidError::rejected("boolean: result", kNotClosed));
    // Two parts of the result that touch at one point share a vertex that
    // the halfedge structure cannot walk round: each part gets its own.
    PMP::duplicate_non_manifold_vertices(ma);
    {
      Rounding rounding(ma);
      rounding.run();
      const double before = rounding.start_volume();
      const auto [after, area] = rounding.volume_and_area();
      if (!(std::abs(after - before) <= kRoundedVolumeShare * std::abs(before) + kSnapLength * area))
        return std::unexpected(SolidError::rejected(
            std::string(kRoundingStage), "rounding the exact result to doubles changed its volume from " +
                                             numfmt::trimmed(before, 6) + " to " + numfmt::trimmed(after, 6) +
                                             " mm³"));
    }
    ma.collect_garbage();
    return make_solid(std::move(ma));
  });
}

// The answer when an operand is empty (no corefinement needed), or nothing.
std::optional<Solid> with_empty_operand(Solid& a, Solid& b, BooleanOp op) {
  if (!a.is_empty() && !b.is_empty()) return std::nullopt;
  switch (op) {
    case BooleanOp::Union:
      return a.is_empty() ? std::move(b) : std::move(a);
    case BooleanOp::Subtract:
      return std::move(a);
    case BooleanOp::Intersect:
      break;
  }
  return Solid{};
}

// A code from outside the three (a byte read from elsewhere) is refused.
bool known_operation(BooleanOp op) {
  return op == BooleanOp::Union || op == BooleanOp::Subtract || op == BooleanOp::Intersect;
}

}  // namespace

std::expected<Solid, SolidError> boolean(const Solid& a, const Solid& b, BooleanOp op) {
  if (!known_operation(op)) return refused("boolean", "unknown boolean operation");
  if (a.is_empty() || b.is_empty()) {
    Solid ca = a.copy(), cb = b.copy();
    return std::move(*with_empty_operand(ca, cb, op));
  }
  // Corefinement cuts both operands: it works on copies.
  return corefined(a.impl().mesh, b.impl().mesh, op);
}

std::expected<Solid, SolidError> boolean(Solid&& a, Solid&& b, BooleanOp op) {
  if (!known_operation(op)) return refused("boolean", "unknown boolean operation");
  Solid first = std::move(a), second = std::move(b);
  if (auto done = with_empty_operand(first, second, op)) return std::move(*done);
  return corefined(std::move(first.impl().mesh), std::move(second.impl().mesh), op);
}

Solid cube(double x, double y, double z) {
  if (!(x > 0 && y > 0 && z > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
    return Solid{};
  Soup soup;
  for (int i = 0; i < 8; ++i) soup.add_vertex((i & 1) ? x : 0.0, (i & 2) ? y : 0.0, (i & 4) ? z : 0.0);
  // Two triangles per face, counter-clockwise seen from outside.
  static constexpr std::uint64_t kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : kFaces) {
    soup.add_triangle(q[0], q[1], q[2]);
    soup.add_triangle(q[0], q[2], q[3]);
  }
  auto mesh = mesh_from_soup("cube", std::move(soup), Checks::kTrusted);
  return mesh ? make_solid(std::move(*mesh)) : Solid{};
}

namespace {

// The (r, h) loops swept about +z; see revolve(). Validated input only.
Soup revolve_soup(const Loops& loops, double angle_deg, int n) {
  const bool full = angle_deg >= 360.0;
  const int copies = full ? n : n + 1;
  const double step = angle_deg / n * std::numbers::pi / 180.0;
  std::vector<double> cs(copies), sn(copies);
  for (int j = 0; j < copies; ++j) {
    cs[j] = std::cos(step * j);
    sn[j] = std::sin(step * j);
  }
  Soup soup;
  // Vertex numbers: loop point k of copy j is base + j * count + k.
  std::size_t count = 0;
  for (const auto& loop : loops) count += loop.size();
  for (int j = 0; j < copies; ++j)
    for (const auto& loop : loops)
      for (const auto& p : loop) soup.add_vertex(p[0] * cs[j], p[0] * sn[j], p[1]);
  auto vid = [&](int j, std::size_t k) { return static_cast<std::uint64_t>((j % copies) * count + k); };
  std::size_t base = 0;
  for (const auto& loop : loops) {
    const std::size_t m = loop.size();
    for (int j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < m; ++i) {
        const auto p0 = vid(j, base + i), q0 = vid(j, base + (i + 1) % m);
        const auto p1 = vid(j + 1, base + i), q1 = vid(j + 1, base + (i + 1) % m);
        soup.add_triangle(p0, q1, q0);
        soup.add_triangle(p0, p1, q1);
      }
    }
    base += m;
  }
  if (!full) {
    // The profile closes the start (its own orientation faces -y there) and
    // the end (reversed).
    const auto caps = cap_triangles(loops);
    for (std::size_t t = 0; t + 2 < caps.size(); t += 3) {
      soup.add_triangle(vid(0, caps[t]), vid(0, caps[t + 1]), vid(0, caps[t + 2]));
      soup.add_triangle(vid(n, caps[t]), vid(n, caps[t + 2]), vid(n, caps[t + 1]));
    }
  }
  return soup;
}

}  // namespace

Solid sphere(double r, int segments) {
  if (!(r > 0) || !std::isfinite(r) || segments < 3) return Solid{};
  const int rings = std::max(2, segments / 2);
  std::vector<std::array<double, 2>> profile;
  profile.reserve(rings + 1);
  for (int k = 0; k <= rings; ++k) {
    const double t = std::numbers::pi * k / rings;
    const bool pole = k == 0 || k == rings;
    profile.push_back({pole ? 0.0 : r * std::sin(t), k == 0 ? -r : (k == rings ? r : -r * std::cos(t))});
  }
  auto mesh = guarded("sphere", [&]() -> std::expected<Mesh, SolidError> {
    return mesh_from_soup("sphere", revolve_soup({profile}, 360.0, segments), Checks::kTrusted);
  });
  return mesh ? make_solid(std::move(*mesh)) : Solid{};
}

std::expected<Solid, SolidError> revolve(const Loops& loops, double angle_deg, int n) {
  constexpr std::string_view stage = "revolve";
  if (auto ok = check_loops(stage, loops); !ok) return std::unexpected(std::move(ok.error()));
  if (!(angle_deg > 0 && angle_deg <= 360.0))
    return refused(stage, "the angle must be above 0 and at most 360 degrees");
  if (n < 3) return refused(stage, "a revolve needs at least three segments");
  for (const auto& loop : loops)
    for (const auto& p : loop)
      if (p[0] < 0) return refused(stage, "a loop crosses the axis");
  return guarded(stage, [&]() -> std::expected<Solid, SolidError> {
    auto mesh = mesh_from_soup(stage, revolve_soup(loops, angle_deg, n), Checks::kFull);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    return make_solid(std::move(*mesh));
  });
}

std::expected<Solid, SolidError> extrude(const Loops& loops, double h) {
  constexpr std::string_view stage = "extrude";
  if (auto ok = check_loops(stage, loops); !ok) return std::unexpected(std::move(ok.error()));
  if (!(h > 0) || !std::isfinite(h)) return refused(stage, "the height must be above 0");
  return guarded(stage, [&]() -> std::expected<Solid, SolidError> {
    Soup soup;
    std::size_t count = 0;
    for (const auto& loop : loops) count += loop.size();
    for (double z : {0.0, h})
      for (const auto& loop : loops)
        for (const auto& p : loop) soup.add_vertex(p[0], p[1], z);
    std::size_t base = 0;
    for (const auto& loop : loops) {
      const std::size_t m = loop.size();
      for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t p0 = base + i, q0 = base + (i + 1) % m;
        soup.add_triangle(p0, q0, q0 + count);
        soup.add_triangle(p0, q0 + count, p0 + count);
      }
      base += m;
    }
    const auto caps = cap_triangles(loops);
    for (std::size_t t = 0; t + 2 < caps.size(); t += 3) {
      soup.add_triangle(caps[t], caps[t + 2], caps[t + 1]);
      soup.add_triangle(caps[t] + count, caps[t + 1] + count, caps[t + 2] + count);
    }
    auto mesh = mesh_from_soup(stage, std::move(soup), Checks::kFull);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    return make_solid(std::move(*mesh));
  });
}

namespace {

// The determinant of the 3 × 3 part of a column-by-column 3 × 4 matrix.
double determinant(const std::array<double, 12>& c) {
  return c[0] * (c[4] * c[8] - c[7] * c[5]) - c[3] * (c[1] * c[8] - c[7] * c[2]) +
         c[6] * (c[1] * c[5] - c[4] * c[2]);
}

// Applies p → M p + t in double arithmetic to the rounded coordinates; a
// mirroring map turns the faces so that the result stays outward. Placing a
// solid keeps plain double coordinates: exact rationals would make every
// later boolean on it several times slower, and the transforms that place
// bodies (axis-aligned mirrors, rotations by quarter turns, translations by
// short decimals) mostly land on doubles anyway.
Solid map_points(const Solid& solid, const std::array<double, 12>& c) {
  Mesh mesh = solid.impl().mesh;
  for (auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    const double x = round_coordinate(p.x()), y = round_coordinate(p.y()), z = round_coordinate(p.z());
    mesh.point(v) = Point(c[0] * x + c[3] * y + c[6] * z + c[9], c[1] * x + c[4] * y + c[7] * z + c[10],
                          c[2] * x + c[5] * y + c[8] * z + c[11]);
  }
  const double det = determinant(c);
  if (det < 0) PMP::reverse_face_orientations(mesh);
  return make_solid(std::move(mesh));
}

bool finite_columns(const std::array<double, 12>& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

Solid transform(const Solid& solid, const std::array<double, 12>& c) {
  if (solid.is_empty() || !finite_columns(c)) return Solid{};
  const double det = determinant(c);
  if (det == 0) return Solid{};
  return map_points(solid, c);
}

Solid mirror(const Solid& solid, std::array<double, 3> n) {
  if (solid.is_empty()) return Solid{};
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (!(nn > 0) || !std::isfinite(nn)) return Solid{};
  // I − 2 n nᵀ / (n · n), column by column.
  std::array<double, 12> c{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) c[3 * j + i] = (i == j ? 1.0 : 0.0) - 2.0 * n[i] * n[j] / nn;
  return map_points(solid, c);
}

}  // namespace corvantile::mesh_boolean
