#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/flat_map.h"
#include "engines/boolean/transversal/shell_pair/loops_status.h"
#include "engines/boolean/transversal/shell_pair/working_shell.h"

namespace corvantile::boolean {

// One loop of a face with the status of its left-hand side.
template <class C>
struct StoreLoop {
  brep_core::Wire<C> wire;
  OpStatus status = OpStatus::Unknown;
};

template <class C>
using FaceLoops = std::vector<StoreLoop<C>>;
template <class C>
using LoopsStore = std::vector<FaceLoops<C>>;

using GeoStore = LoopsStore<AltCurve>;
using PolyStore = LoopsStore<Polyline>;

// Each face's stored wires as loops with status Unknown, sharing the wires'
// vertices and edges.
template <class C, class S>
LoopsStore<C> face_loops_of_shell(const std::vector<brep_core::Face<C, S>>& faces) {
  LoopsStore<C> out;
  out.reserve(faces.size());
  for (const auto& f : faces) {
    FaceLoops<C> loops;
    for (const auto& w : f.wires) loops.push_back(StoreLoop<C>{w, OpStatus::Unknown});
    out.push_back(std::move(loops));
  }
  return out;
}

// Which faces of a store have held an edge (by its curve's serial number)
// or a vertex. A face is filed as an edge comes into it and never taken out,
// so it may no longer hold what it is filed under; every face that holds it
// is filed. The maps are only looked up, never walked.
class FaceIndex {
 public:
  template <class C>
  static FaceIndex of(const LoopsStore<C>& store) {
    FaceIndex index;
    index.loops_.resize(store.size());
    for (std::size_t f = 0; f < store.size(); ++f) {
      index.loops_[f].tracked = true;
      for (const auto& loop : store[f]) {
        index.file(f, loop.wire);
        index.loop_added(f, loop.wire);
      }
    }
    return index;
  }
  template <class C>
  void file(std::size_t face, const brep_core::Edge<C>& e) {
    const bool fresh = add(curves_, e.curve.id(), face);
    if constexpr (std::is_same_v<C, Polyline>) {
      if (fresh) {
        if (near_.size() <= face) near_.resize(face + 1);
        near_[face].push_back(NearEdge{box_of(e), e.curve});
      }
    } else if constexpr (std::is_same_v<C, AltCurve>) {
      if (fresh && e.curve.inspect([](const AltCurve& c) { return is_degenerate(c); })) {
        if (poles_.size() <= face) poles_.resize(face + 1, false);
        poles_[face] = true;
      }
    }
    add(vertices_, e.front.id(), face);
    add(vertices_, e.back.id(), face);
  }
  template <class C>
  void file(std::size_t face, const brep_core::Wire<C>& w) {
    for (const auto& e : w) file(face, e);
  }
  // Within a face of the store the index was made `of`, which of its loops
  // hold a vertex (at an end of an edge) or a curve, by how many of their
  // edges: kept exact by the functions here that change the store as they
  // put edges in and take them out, add a loop, cut one in two, join two and
  // move the last loop into the gap. A loop is known by a number that
  // follows it as it moves; of two loops joined, or the two parts of one
  // cut, the larger keeps its number and only the smaller's edges are filed
  // again. Faces of an index made otherwise aren't followed loop by loop.
  bool tracks_loops(std::size_t face) const { return face < loops_.size() && loops_[face].tracked; }
  // The positions of the face's loops holding the vertex or the curve,
  // ascending; nothing where the face's loops aren't followed.
  std::optional<std::vector<std::size_t>> loops_of_vertex(std::size_t face, std::uint64_t id) const {
    if (!tracks_loops(face)) return std::nullopt;
    return positions(face, id);
  }
  std::optional<std::vector<std::size_t>> loops_of_curve(std::size_t face, std::uint64_t id) const {
    if (!tracks_loops(face)) return std::nullopt;
    return positions(face, id);
  }
  // The edge has been put in (taken out of) the face's loop at `loop`.
  template <class C>
  void edge_in(std::size_t face, std::size_t loop, const brep_core::Edge<C>& e) {
    if (tracks_loops(face)) count(face, loops_[face].number_at[loop], e, 1);
  }
  template <class C>
  void edge_out(std::size_t face, std::size_t loop, const brep_core::Edge<C>& e) {
    if (tracks_loops(face)) count(face, loops_[face].number_at[loop], e, -1);
  }
  // A loop holding the wire has been put after the face's last.
  template <class C>
  void loop_added(std::size_t face, const brep_core::Wire<C>& w) {
    if (!tracks_loops(face)) return;
    LoopKeys& keys = loops_[face];
    const auto number = static_cast<std::uint32_t>(keys.position_of.size());
    keys.position_of.push_back(static_cast<std::uint32_t>(keys.number_at.size()));
    keys.number_at.push_back(number);
    for (const auto& e : w) count(face, number, e, 1);
  }
  // The loop at `at` has been cut in two by a new edge: it holds `kept`
  // (the new edge first), and a loop holding `parted` (its reverse last)
  // has been put after the face's last.
  template <class C>
  void loop_split(std::size_t face, std::size_t at, const brep_core::Wire<C>& kept,
                  const brep_core::Wire<C>& parted) {
    if (!tracks_loops(face)) return;
    LoopKeys& keys = loops_[face];
    const std::uint32_t old = keys.number_at[at];
    const auto fresh = static_cast<std::uint32_t>(keys.position_of.size());
    const std::size_t back = keys.number_at.size();
    keys.position_of.push_back(0);
    keys.number_at.push_back(0);
    const bool part_moves = parted.size() <= kept.size();
    const brep_core::Wire<C>& moving = part_moves ? parted : kept;
    const std::size_t skip = part_moves ? moving.size() - 1 : 0;
    for (std::size_t k = 0; k < moving.size(); ++k) {
      if (k != skip) count(face, old, moving[k], -1);
      count(face, fresh, moving[k], 1);
    }
    count(face, old, part_moves ? kept.front() : parted.back(), 1);
    const std::size_t fresh_at = part_moves ? back : at;
    keys.number_at[fresh_at] = fresh;
    keys.position_of[fresh] = static_cast<std::uint32_t>(fresh_at);
    if (!part_moves) {
      keys.number_at[back] = old;
      keys.position_of[old] = static_cast<std::uint32_t>(back);
    }
  }
  // The loops at i0 and i1 are about to become one at i0, the last loop
  // then taking i1's place (unless i1 is the last): `w0` is the loop at i0
  // with the new edge put first and its reverse last, `w1` the loop at i1.
  template <class C>
  void loops_joined(std::size_t face, std::size_t i0, std::size_t i1, const brep_core::Wire<C>& w0,
                    const brep_core::Wire<C>& w1) {
    if (!tracks_loops(face)) return;
    LoopKeys& keys = loops_[face];
    const std::uint32_t n0 = keys.number_at[i0];
    const std::uint32_t n1 = keys.number_at[i1];
    const bool first_larger = w0.size() - 2 >= w1.size();
    const std::uint32_t big = first_larger ? n0 : n1;
    const std::uint32_t small = first_larger ? n1 : n0;
    if (first_larger) {
      for (const auto& e : w1) {
        count(face, small, e, -1);
        count(face, big, e, 1);
      }
    } else {
      for (std::size_t k = 1; k + 1 < w0.size(); ++k) {
        count(face, small, w0[k], -1);
        count(face, big, w0[k], 1);
      }
    }
    count(face, big, w0.front(), 1);
    count(face, big, w0.back(), 1);
    keys.number_at[i0] = big;
    keys.position_of[big] = static_cast<std::uint32_t>(i0);
    keys.position_of[small] = kGone;
    const std::size_t last = keys.number_at.size() - 1;
    if (i1 != last) {
      keys.number_at[i1] = keys.number_at[last];
      keys.position_of[keys.number_at[i1]] = static_cast<std::uint32_t>(i1);
    }
    keys.number_at.pop_back();
  }
  // Whether the faces' loops are followed as an index made afresh `of` the
  // store follows them: the same loops holding each vertex and curve by as
  // many edges.
  bool same_loops_as(const FaceIndex& fresh) const {
    if (loops_.size() != fresh.loops_.size()) return false;
    for (std::size_t f = 0; f < loops_.size(); ++f)
      if (loops_[f].tracked != fresh.loops_[f].tracked ||
          loops_[f].number_at.size() != fresh.loops_[f].number_at.size())
        return false;
    return held_by_position() == fresh.held_by_position();
  }
  // The faces filed under the curve or the vertex, in store order.
  std::vector<std::size_t> faces_of_curve(std::uint64_t id) const { return faces(curves_, id); }
  std::vector<std::size_t> faces_of_vertex(std::uint64_t id) const { return faces(vertices_, id); }
  // Whether a degenerate edge (a pole's) has been filed under the face:
  // where not, its loops hold none.
  bool may_hold_pole(std::size_t face) const { return face < poles_.size() && poles_[face]; }
  // Whether the face is filed under the vertex: where not, no edge of its
  // loops starts or ends there.
  bool files_vertex(std::size_t face, std::uint64_t id) const {
    const Filed* filed = vertices_.find(id);
    if (filed == nullptr) return false;
    if (filed->more == kNone) return filed->first == face;
    const std::vector<std::size_t>& list = lists_[filed->more];
    return std::binary_search(list.begin(), list.end(), face);
  }
  // Whether p may lie within 1e-6 of a polyline edge: inside the box of its
  // points padded by more than that, worked out once per curve (a store's
  // curves are replaced by new ones, never rewritten). A curve with a point
  // that isn't finite is always looked at.
  bool may_touch(const brep_core::Edge<Polyline>& e, Vec3 p) { return near(box_of(e), p); }
  // The curves of the polyline edges filed under the face that may lie
  // within 1e-6 of p, by the same boxes as may_touch, in filing order: an
  // edge the face's loops hold passes may_touch exactly when its curve is
  // among them, provided the index files every edge they hold. The boxes lie
  // side by side per face, so a face of many loops is passed over without
  // reading its edges; once a face has many, only those in p's cell of a
  // grid over them are tested (see NearGrid).
  void curves_near(std::size_t face, Vec3 p, std::vector<brep_core::Shared<Polyline>>& out) {
    out.clear();
    if (face >= near_.size()) return;
    const std::vector<NearEdge>& edges = near_[face];
    if (grids_.size() <= face) grids_.resize(face + 1);
    NearGrid& grid = grids_[face];
    if (edges.size() >= NearGrid::kFrom && edges.size() >= 2 * grid.built) grid.build(edges);
    std::optional<std::uint64_t> cell = grid.built > 0 ? grid.cell_of(p) : std::nullopt;
    if (!cell) {
      for (const NearEdge& n : edges)
        if (near(n.box, p)) out.push_back(n.curve);
      return;
    }
    // The boxes filed since the grid was made are tested one by one, after
    // those it holds; those found are put back in filing order.
    std::vector<std::uint32_t>& found = grid.found;
    found.clear();
    auto test = [&](std::uint32_t k) {
      if (near(edges[k].box, p)) found.push_back(k);
    };
    for (const std::uint32_t k : grid.always) test(k);
    for (auto it = std::lower_bound(grid.cells.begin(), grid.cells.end(), std::pair{*cell, std::uint32_t{0}});
         it != grid.cells.end() && it->first == *cell; ++it)
      test(it->second);
    std::sort(found.begin(), found.end());
    for (const std::uint32_t k : found) out.push_back(edges[k].curve);
    for (std::size_t k = grid.built; k < edges.size(); ++k)
      if (near(edges[k].box, p)) out.push_back(edges[k].curve);
  }

 private:
  struct IdHash {
    std::uint64_t operator()(std::uint64_t id) const { return flat_map::mix(id); }
  };
  // The faces filed under a key: most keys are filed under one face, held
  // in place; a key filed under more has them all in a list of `lists_`.
  struct Filed {
    std::size_t first;
    std::uint32_t more;
  };
  using Map = flat_map::FlatMap<std::uint64_t, Filed, IdHash>;
  // Each list is kept in store order as faces are filed, so a look-up only
  // copies it. True where the face is new to the key's list.
  bool add(Map& map, std::uint64_t key, std::size_t face) {
    const auto [filed, fresh] = map.find_or_insert(key, Filed{face, kNone});
    if (fresh) return true;
    if (filed.more == kNone) {
      if (filed.first == face) return false;
      const auto more = static_cast<std::uint32_t>(lists_.size());
      lists_.push_back({std::min(filed.first, face), std::max(filed.first, face)});
      map.insert_or_assign(key, Filed{filed.first, more});
      return true;
    }
    std::vector<std::size_t>& list = lists_[filed.more];
    const auto at = std::lower_bound(list.begin(), list.end(), face);
    if (at != list.end() && *at == face) return false;
    list.insert(at, face);
    return true;
  }
  std::vector<std::size_t> faces(const Map& map, std::uint64_t key) const {
    const Filed* filed = map.find(key);
    if (filed == nullptr) return {};
    if (filed->more == kNone) return {filed->first};
    return lists_[filed->more];
  }
  struct PointBox {
    Vec3 lo;
    Vec3 hi;
  };
  // The box of a polyline edge's points, worked out once per curve (a
  // store's curves are replaced by new ones, never rewritten); a curve with
  // a point that isn't finite has the box of all space.
  PointBox box_of(const brep_core::Edge<Polyline>& e) {
    if (const PointBox* found = boxes_.find(e.curve.id()); found != nullptr) return *found;
    constexpr double inf = std::numeric_limits<double>::infinity();
    PointBox b{{inf, inf, inf}, {-inf, -inf, -inf}};
    e.curve.inspect([&](const Polyline& line) {
      for (const Vec3& q : line) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
          b = PointBox{{-inf, -inf, -inf}, {inf, inf, inf}};
          return;
        }
        b.lo = {std::min(b.lo.x, q.x), std::min(b.lo.y, q.y), std::min(b.lo.z, q.z)};
        b.hi = {std::max(b.hi.x, q.x), std::max(b.hi.y, q.y), std::max(b.hi.z, q.z)};
      }
    });
    boxes_.insert_or_assign(e.curve.id(), b);
    return b;
  }
  // Whether p lies in the box padded by more than 1e-6.
  static constexpr double kPad = 1e-5;
  static bool near(const PointBox& b, Vec3 p) {
    return p.x >= b.lo.x - kPad && p.x <= b.hi.x + kPad && p.y >= b.lo.y - kPad && p.y <= b.hi.y + kPad &&
           p.z >= b.lo.z - kPad && p.z <= b.hi.z + kPad;
  }
  Map curves_;
  Map vertices_;
  std::vector<std::vector<std::size_t>> lists_;
  // A loop (by its number) of a face holding a key (a vertex or a curve:
  // their serial numbers are never shared), by so many edges; the holdings
  // of a key are chained from the key's first. A holding taken out is kept
  // for the next one put in.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kGone = kNone;
  struct Holding {
    std::uint64_t key;
    std::uint32_t face;
    std::uint32_t loop;
    std::uint32_t edges;  // none once taken out
    std::uint32_t next;
  };
  struct LoopKeys {
    bool tracked = false;
    std::vector<std::uint32_t> number_at;    // by position
    std::vector<std::uint32_t> position_of;  // by number; kGone once joined into another
  };
  void count(std::uint32_t face, std::uint32_t loop, std::uint64_t key, int by) {
    const std::uint32_t first = held_.find_or_insert(key, kNone).first;
    std::uint32_t before = kNone;
    std::uint32_t h = first;
    while (h != kNone && (holdings_[h].face != face || holdings_[h].loop != loop)) {
      before = h;
      h = holdings_[h].next;
    }
    if (h == kNone) {
      if (by <= 0) return;
      std::uint32_t fresh = spare_;
      if (fresh != kNone) {
        spare_ = holdings_[fresh].next;
      } else {
        fresh = static_cast<std::uint32_t>(holdings_.size());
        holdings_.emplace_back();
      }
      holdings_[fresh] = Holding{key, face, loop, static_cast<std::uint32_t>(by), first};
      held_.insert_or_assign(key, fresh);
      return;
    }
    Holding& held = holdings_[h];
    if (by > 0 || held.edges > static_cast<std::uint32_t>(-by)) {
      held.edges = static_cast<std::uint32_t>(static_cast<std::int64_t>(held.edges) + by);
      return;
    }
    if (before == kNone)
      held_.insert_or_assign(key, held.next);
    else
      holdings_[before].next = held.next;
    held.edges = 0;
    held.next = spare_;
    spare_ = h;
  }
  template <class C>
  void count(std::size_t face, std::uint32_t loop, const brep_core::Edge<C>& e, int by) {
    const auto f = static_cast<std::uint32_t>(face);
    count(f, loop, e.curve.id(), by);
    count(f, loop, e.front.id(), by);
    count(f, loop, e.back.id(), by);
  }
  std::vector<std::size_t> positions(std::size_t face, std::uint64_t key) const {
    std::vector<std::size_t> out;
    const std::uint32_t* first = held_.find(key);
    for (std::uint32_t h = first != nullptr ? *first : kNone; h != kNone; h = holdings_[h].next)
      if (holdings_[h].face == face) out.push_back(loops_[face].position_of[holdings_[h].loop]);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every holding as (key, face, loop position, edges), in that order.
  std::vector<std::array<std::uint64_t, 4>> held_by_position() const {
    std::vector<std::array<std::uint64_t, 4>> out;
    for (const Holding& h : holdings_)
      if (h.edges > 0) out.push_back({h.key, h.face, loops_[h.face].position_of[h.loop], h.edges});
    std::sort(out.begin(), out.end());
    return out;
  }
  flat_map::FlatMap<std::uint64_t, std::uint32_t, IdHash> held_;
  std::vector<Holding> holdings_;
  std::uint32_t spare_ = kNone;
  std::vector<LoopKeys> loops_;
  // Looked up for every edge of a face each time a point is placed on it.
  flat_map::FlatMap<std::uint64_t, PointBox, IdHash> boxes_;
  // Per face, the polyline edges' curves filed under it with their boxes,
  // in filing order.
  struct NearEdge {
    PointBox box;
    brep_core::Shared<Polyline> curve;
  };
  std::vector<std::vector<NearEdge>> near_;
  // Per face, the first `built` of its boxes filed in a uniform grid of
  // cubes: a box (padded as `near` pads it) is listed in every cell it
  // reaches, so that a point in a cell can only lie in the padded boxes
  // listed there; one that reaches many cells, or lies off the grid's range,
  // is tested for every point. Made again as the face's boxes double. The
  // listings are (cell, box) pairs in one sorted table, a cell's boxes
  // side by side in filing order.
  struct NearGrid {
    static constexpr std::size_t kFrom = 64;
    static constexpr std::int64_t kMostCells = 8;
    static constexpr double kRange = 1e6;
    double side = 1.0;
    std::size_t built = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cells;
    std::vector<std::uint32_t> always;
    std::vector<std::uint32_t> found;

    // The cell's coordinate along an axis; nothing off the grid's range
    // (or not finite).
    std::optional<std::int64_t> at(double x) const {
      const double c = std::floor(x / side);
      if (!(c >= -kRange && c <= kRange)) return std::nullopt;
      return static_cast<std::int64_t>(c);
    }
    // Coordinates within the range take 21 bits each: no two cells share a key.
    static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
      auto bits = [](std::int64_t c) { return static_cast<std::uint64_t>(c + (std::int64_t{1} << 20)); };
      return bits(x) << 42 | bits(y) << 21 | bits(z);
    }
    std::optional<std::uint64_t> cell_of(Vec3 p) const {
      const auto x = at(p.x);
      const auto y = at(p.y);
      const auto z = at(p.z);
      if (!x || !y || !z) return std::nullopt;
      return key(*x, *y, *z);
    }
    void build(const std::vector<NearEdge>& edges) {
      cells.clear();
      always.clear();
      built = edges.size();
      // Cubes as wide as the median box's widest side.
      std::vector<double> widths;
      widths.reserve(edges.size());
      for (const NearEdge& n : edges) {
        const double w =
            std::max({n.box.hi.x - n.box.lo.x, n.box.hi.y - n.box.lo.y, n.box.hi.z - n.box.lo.z});
        if (std::isfinite(w)) widths.push_back(w + 2.0 * kPad);
      }
      side = 1.0;
      if (!widths.empty()) {
        std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2),
                         widths.end());
        const double w = widths[widths.size() / 2];
        if (std::isfinite(w) && w > 0.0) side = w;
      }
      for (std::uint32_t k = 0; k < edges.size(); ++k) {
        const PointBox& b = edges[k].box;
        const auto x0 = at(b.lo.x - kPad);
        const auto y0 = at(b.lo.y - kPad);
        const auto z0 = at(b.lo.z - kPad);
        const auto x1 = at(b.hi.x + kPad);
        const auto y1 = at(b.hi.y + kPad);
        const auto z1 = at(b.hi.z + kPad);
        if (!x0 || !y0 || !z0 || !x1 || !y1 || !z1 || *x1 - *x0 >= kMostCells || *y1 - *y0 >= kMostCells ||
            *z1 - *z0 >= kMostCells) {
          always.push_back(k);
          continue;
        }
        for (std::int64_t x = *x0; x <= *x1; ++x)
          for (std::int64_t y = *y0; y <= *y1; ++y)
            for (std::int64_t z = *z0; z <= *z1; ++z) cells.emplace_back(key(x, y, z), k);
      }
      std::sort(cells.begin(), cells.end());
    }
  };
  std::vector<NearGrid> grids_;
  // Per face, whether a degenerate edge has been filed under it.
  std::vector<bool> poles_;
};

// The faces of the store to look in for a curve or a vertex, in store
// order: those the index files under it, or every face without an index.
template <class C>
std::vector<std::size_t> faces_to_search(const LoopsStore<C>& store, const FaceIndex* index, bool vertex,
                                         std::uint64_t id) {
  if (index != nullptr) return vertex ? index->faces_of_vertex(id) : index->faces_of_curve(id);
  std::vector<std::size_t> all(store.size());
  for (std::size_t f = 0; f < all.size(); ++f) all[f] = f;
  return all;
}

// The positions of the face's loops to look in for a vertex or a curve,
// ascending: those the index finds holding it, or every loop where the
// index doesn't follow the face's loops (or there is none).
template <class C>
std::vector<std::size_t> loops_to_search(const FaceLoops<C>& loops, const FaceIndex* index, std::size_t face,
                                         bool vertex, std::uint64_t id) {
  if (index != nullptr)
    if (auto found = vertex ? index->loops_of_vertex(face, id) : index->loops_of_curve(face, id))
      return std::move(*found);
  std::vector<std::size_t> all(loops.size());
  for (std::size_t l = 0; l < all.size(); ++l) all[l] = l;
  return all;
}

enum class HitKind : std::uint8_t { CurveStart, CurveEnd, Interior };

struct BoundaryHit {
  std::size_t loop = 0;
  std::size_t edge = 0;
  HitKind kind = HitKind::Interior;
  double parameter = 0.0;
};

// Replacement edges by the identity of the edge they replace, in their
// curve's own direction; shared by both shells' stores of one kind.
template <class C>
using EdgeReplacementMap = std::map<std::uint64_t, brep_core::Edge<C>>;

// The first place on the face's loops within 1e-6 of p; an index (of the
// store the loops are in) lets edges whose points lie far from p be passed
// over unread, and with the loops' face in that store (whose every edge the
// index files) only the edges whose curves it finds near p are read.
std::optional<BoundaryHit> locate_on_loops(const FaceLoops<Polyline>& loops, Vec3 p,
                                           FaceIndex* index = nullptr,
                                           std::optional<std::size_t> face = std::nullopt);
// The functions that change a store keep its index (when given one) filing
// every face that holds an edge or a vertex.
std::optional<BoundaryHit> attach_vertex_polygonal(PolyStore& store, std::size_t face, const Vertex& vertex,
                                                   EdgeReplacementMap<Polyline>& map,
                                                   FaceIndex* index = nullptr);
// As attach_vertex_polygonal at a place already found on the face's loops.
std::optional<BoundaryHit> attach_vertex_polygonal_at(PolyStore& store, std::size_t face,
                                                      const BoundaryHit& at, const Vertex& vertex,
                                                      EdgeReplacementMap<Polyline>& map,
                                                      FaceIndex* index = nullptr);
// Where an edge's curve (by its serial number) meets a surface, searched
// from a point: found once, it is taken up again for the same curve and
// point against the same surface rather than searched for anew.
struct EdgeMeeting {
  std::uint64_t curve = 0;
  Vec3 from;
  std::optional<brep_core::CurveSurfaceMeeting> meet;

  bool holds(std::uint64_t id, Vec3 p) const {
    return curve == id && from.x == p.x && from.y == p.y && from.z == p.z;
  }
};
// Which end of the boundary edge at `loop`, `edge` the edge's exact curve
// meets the other surface at, searching from `from`; nothing where it meets
// it inside, not at all, or lies on it. A crossing curve whose end the meshes put just
// inside an edge (by as much as the meshes are off the surfaces) ends at
// that vertex exactly: a box's edge through a sphere, whose corner lies on
// it. With `found`, the meeting searched for goes there.
std::optional<HitKind> meeting_at_edge_end(const GeoStore& store, std::size_t face, std::size_t loop,
                                           std::size_t edge, Vec3 from, const Surface& other,
                                           EdgeMeeting* found = nullptr);
// Puts the vertex where the boundary edge at `loop`, `edge` of the face (of
// surface `own`) meets the other surface, cutting the edge there, or onto
// the edge's end that `kind` names; false when the edge doesn't meet it.
// `known`, a meeting with the same other surface, is taken up where it
// holds the edge's curve and the vertex's point.
bool attach_vertex_geometric(GeoStore& store, std::size_t face, std::size_t loop, std::size_t edge,
                             HitKind kind, const Vertex& vertex, const Surface& own, const Surface& other,
                             EdgeReplacementMap<AltCurve>& map, FaceIndex* index = nullptr,
                             const EdgeMeeting* known = nullptr);
// As attach_vertex_geometric where the boundary edge lies on the other
// face's surface (a sphere's zone rim in the plane that cuts it there), so
// the meeting can't tell the end: the edge is cut where it passes nearest to
// the vertex, which the other face's boundary has already put in place.
bool attach_vertex_geometric_at(GeoStore& store, std::size_t face, std::size_t loop, std::size_t edge,
                                const Vertex& vertex, FaceIndex* index = nullptr);
// The curve keeps the part up to t; the part from t on is returned.
PolylineIntersectionCurve cut_intersection_curve(PolylineIntersectionCurve& curve, double t);

// Puts the new vertex in the place of the old one in every edge of the store
// (at both ends of an edge that starts and ends there, as a pole does).
// Edges are known by serial numbers that are never given out again, so an
// entry of the map never outlives its meaning and none is dropped.
template <class C>
void replace_vertex(LoopsStore<C>& store, const Vertex& old_vertex, const Vertex& new_vertex,
                    EdgeReplacementMap<C>& map, FaceIndex* index = nullptr) {
  for (const std::size_t f : faces_to_search(store, index, true, old_vertex.id()))
    for (const std::size_t l : loops_to_search(store[f], index, f, true, old_vertex.id()))
      for (auto& e : store[f][l].wire) {
        const bool at_front = e.front == old_vertex;
        const bool at_back = e.back == old_vertex;
        if (!at_front && !at_back) continue;
        auto it = map.find(e.curve.id());
        if (it == map.end()) {
          brep_core::Edge<C> r{at_front ? new_vertex : e.front, at_back ? new_vertex : e.back,
                               brep_core::Shared<C>::make(e.curve.read()), true};
          it = map.emplace(e.curve.id(), r).first;
        }
        if (index != nullptr) index->edge_out(f, l, e);
        e = e.flag ? it->second : it->second.inverse();
        if (index != nullptr) {
          index->edge_in(f, l, e);
          index->file(f, it->second);
        }
      }
}

// Puts e0 then e1 (in the old edge's own direction) in the place of the
// first occurrence of the old edge in every wire of the store.
template <class C>
void split_edge_everywhere(LoopsStore<C>& store, std::uint64_t old_curve, const brep_core::Edge<C>& e0,
                           const brep_core::Edge<C>& e1, FaceIndex* index = nullptr) {
  for (const std::size_t f : faces_to_search(store, index, false, old_curve))
    for (const std::size_t l : loops_to_search(store[f], index, f, false, old_curve)) {
      auto& loop = store[f][l];
      for (auto at = loop.wire.begin(); at != loop.wire.end(); ++at) {
        if (at->curve.id() != old_curve) continue;
        const bool flag = at->flag;
        if (index != nullptr) index->edge_out(f, l, *at);
        auto pos = loop.wire.erase(at);
        if (flag) {
          pos = loop.wire.insert(pos, e1);
          loop.wire.insert(pos, e0);
        } else {
          pos = loop.wire.insert(pos, e0.inverse());
          loop.wire.insert(pos, e1.inverse());
        }
        if (index != nullptr) {
          index->edge_in(f, l, e0);
          index->edge_in(f, l, e1);
          index->file(f, e0);
          index->file(f, e1);
        }
        break;
      }
    }
}

template <class C>
void rotate_left(brep_core::Wire<C>& w, std::size_t by) {
  std::rotate(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(by), w.end());
}

// A place in a face's loops: the loop and the position in its wire of the
// edge that starts at the vertex an edge joins there.
struct JoinPlace {
  std::size_t loop = 0;
  std::size_t edge = 0;
};

// Where a vertex starts several edges of a face's polygonal loops (a point
// at which the crossing curve touches the face's boundary, the loops already
// passing through it more than once), the place an edge leaving it along
// `leaving` (its points from the vertex on) joins: the corner whose gap,
// turning from the edge going out to the edge coming in, holds the new
// edge's direction. A loop has its face on its left as the parameters turn,
// so the directions are taken in the surface's tangent plane at the vertex
// about du × dv. Each is taken towards the edge's next point rather than
// along its tangent: a curve touching a straight edge there leaves along
// it, but on its own side. Nothing where the vertex starts fewer than two
// edges, the surface has no normal there, or not exactly one corner holds
// the direction; the loops' own order decides then.
// Given the index of the loops' store and their face in it, only the loops
// it finds holding the vertex are looked in.
std::optional<JoinPlace> corner_holding(const FaceLoops<Polyline>& loops, const Vertex& v,
                                        const Polyline& leaving, const Surface& surface,
                                        const FaceIndex* index = nullptr, std::size_t face = 0);

// The first place (loop, then edge in its wire) in the face's loops at the
// given positions (ascending) whose edge passes `pred`, the wires walked in
// place.
template <class C, class P>
std::optional<std::pair<std::size_t, std::size_t>> first_place(const FaceLoops<C>& loops,
                                                               const std::vector<std::size_t>& positions,
                                                               const P& pred) {
  for (const std::size_t i : positions) {
    std::size_t j = 0;
    for (const auto& x : loops[i].wire) {
      if (pred(x)) return std::pair{i, j};
      ++j;
    }
  }
  return std::nullopt;
}

// Adds the edge e to the loops of one face: a new loop, a slit, the split
// of one loop or the join of two. Where a vertex starts several edges of the
// loops (a pole starts both pieces of its cut degenerate edge), `at_start`
// and `at_end` name the edge whose start e's start and end join, or
// `place_start` and `place_end` the place (where the loops pass through a
// point the curve touches more than once, chosen by their directions there).
// Given the index of the loops' store and their face in it, a vertex the
// face isn't filed under is known to start none of their edges unread, only
// the loops holding a vertex are looked in for it, and the index follows
// the loops as they change.
template <class C>
void insert_intersection_edge(FaceLoops<C>& loops, const brep_core::Edge<C>& e, OpStatus s,
                              std::optional<std::uint64_t> at_start = std::nullopt,
                              std::optional<std::uint64_t> at_end = std::nullopt,
                              std::optional<JoinPlace> place_start = std::nullopt,
                              std::optional<JoinPlace> place_end = std::nullopt, FaceIndex* index = nullptr,
                              std::size_t face = 0) {
  auto placed = [&](const Vertex& v, std::optional<JoinPlace> at) {
    return at && at->loop < loops.size() && at->edge < loops[at->loop].wire.size() &&
           loops[at->loop].wire[at->edge].start() == v;
  };
  if (!placed(e.start(), place_start)) place_start.reset();
  if (!placed(e.end(), place_end)) place_end.reset();
  auto search = [&](const Vertex& v, std::optional<std::uint64_t> named,
                    std::optional<JoinPlace> at) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (at) return std::pair{at->loop, at->edge};
    if (index != nullptr && !index->files_vertex(face, v.id())) return std::nullopt;
    const std::vector<std::size_t> holding = loops_to_search(loops, index, face, true, v.id());
    if (named) {
      const auto found = first_place(loops, holding, [&](const brep_core::Edge<C>& x) {
        return x.start() == v && x.curve.id() == *named;
      });
      if (found) return found;
    }
    return first_place(loops, holding, [&](const brep_core::Edge<C>& x) { return x.start() == v; });
  };
  auto a = search(e.end(), at_end, place_end);
  auto b = search(e.start(), at_start, place_start);
  // A vertex that starts edges of two loops (where a curve already ends at a
  // point at which it touched the boundary) is taken in the loop that holds
  // the edge's other end, which the edge then splits.
  auto in_loop = [&](const Vertex& v, std::size_t i) -> std::optional<std::size_t> {
    std::size_t j = 0;
    for (const auto& x : loops[i].wire) {
      if (x.start() == v) return j;
      ++j;
    }
    return std::nullopt;
  };
  if (a && b && a->first != b->first) {
    if (!at_start && !place_start)
      if (auto j = in_loop(e.start(), a->first)) b = std::pair{a->first, *j};
    if (a->first != b->first && !at_end && !place_end)
      if (auto j = in_loop(e.end(), b->first)) a = std::pair{b->first, *j};
  }
  if (!a && !b) {
    loops.push_back(StoreLoop<C>{brep_core::Wire<C>{e.inverse(), e}, OpStatus::Unknown});
    if (index != nullptr) index->loop_added(face, loops.back().wire);
    return;
  }
  if (a && !b) {
    auto& w = loops[a->first].wire;
    rotate_left(w, a->second);
    w.push_front(e);
    w.push_back(e.inverse());
    if (index != nullptr) {
      index->edge_in(face, a->first, e);
      index->edge_in(face, a->first, e);
    }
    return;
  }
  if (!a && b) {
    auto& w = loops[b->first].wire;
    rotate_left(w, b->second);
    w.push_front(e.inverse());
    w.push_back(e);
    if (index != nullptr) {
      index->edge_in(face, b->first, e);
      index->edge_in(face, b->first, e);
    }
    return;
  }
  const auto [i0, j0] = *a;
  const auto [i1, j1] = *b;
  if (i0 == i1) {
    auto& w = loops[i0].wire;
    const std::size_t n = w.size();
    rotate_left(w, j0);
    const std::size_t k = (j1 + n - j0) % n;
    brep_core::Wire<C> rest(w.begin() + static_cast<std::ptrdiff_t>(k), w.end());
    rest.push_back(e.inverse());
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(k), w.end());
    w.push_front(e);
    loops[i0].status = s;
    loops.push_back(StoreLoop<C>{std::move(rest), opposite(s)});
    if (index != nullptr) index->loop_split(face, i0, loops[i0].wire, loops.back().wire);
    return;
  }
  brep_core::Wire<C> w0 = loops[i0].wire;
  rotate_left(w0, j0);
  w0.push_front(e);
  w0.push_back(e.inverse());
  const brep_core::Wire<C>& w1 = loops[i1].wire;
  brep_core::Wire<C> joined(w1.begin(), w1.begin() + static_cast<std::ptrdiff_t>(j1));
  joined.insert(joined.end(), w0.begin(), w0.end());
  joined.insert(joined.end(), w1.begin() + static_cast<std::ptrdiff_t>(j1), w1.end());
  const OpStatus status1 = loops[i1].status;
  if (index != nullptr) index->loops_joined(face, i0, i1, w0, w1);
  loops[i0] = StoreLoop<C>{std::move(joined), status1};
  if (i1 + 1 != loops.size()) loops[i1] = std::move(loops.back());
  loops.pop_back();
}

struct LoopsStores {
  GeoStore geo0;
  PolyStore poly0;
  GeoStore geo1;
  PolyStore poly1;
  // Per shell, the geometric edges that run along a part of a pair's
  // meeting put in from the closed form along the faces' boundaries: a face
  // beside such an edge may lie on either side of the other solid, whatever
  // its neighbour across it does.
  std::set<std::uint64_t> along_edges[2];
  // The stores' indexes, in the same order, kept by the loops' builder.
  FaceIndex geo0_index;
  FaceIndex poly0_index;
  FaceIndex geo1_index;
  FaceIndex poly1_index;

  // The stores and indexes of shell 0 or 1.
  GeoStore& geo(int shell) { return shell == 0 ? geo0 : geo1; }
  PolyStore& poly(int shell) { return shell == 0 ? poly0 : poly1; }
  FaceIndex& geo_index(int shell) { return shell == 0 ? geo0_index : geo1_index; }
  FaceIndex& poly_index(int shell) { return shell == 0 ? poly0_index : poly1_index; }
};

// The four stores with every face pair's intersection curves inserted, face
// i of shell 0 against each face j of shell 1, row by row; the error names
// the first pair that failed ("faces 2 and 5: …"). With `chosen0` and
// `chosen1` (an entry a face), a face left out of them may lack its mesh:
// its box meets no face of the other shell.
Result<LoopsStores> create_loops_stores(const AltShell& shell0, const brep_core::TessShell& tess0,
                                        const AltShell& shell1, const brep_core::TessShell& tess1,
                                        const std::vector<bool>& chosen0 = {},
                                        const std::vector<bool>& chosen1 = {});

}  // namespace corvantile::boolean
