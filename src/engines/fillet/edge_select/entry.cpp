#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "core/util/numfmt.h"
#include "core/util/total_order.h"
#include "engines/fillet/edge_select/edge_select.h"

namespace corvantile::edge_select {

namespace {

using brep_core::KShell;
using brep_core::KSolid;

struct Matched {
  std::uint64_t id = 0;  // kernel curve identity
  Vec3 a;
  Vec3 b;
  // The same edge in the working shell, where the conversion keeps it.
  std::size_t face = 0;
  std::size_t wire = 0;
  std::size_t index = 0;
};

bool close(Vec3 p, Vec3 q) {
  return std::abs(p.x - q.x) <= 1e-6 && std::abs(p.y - q.y) <= 1e-6 && std::abs(p.z - q.z) <= 1e-6;
}

// Whether every edge is used exactly twice, once each way.
bool is_closed(const FilletShell& shell) {
  std::map<EdgeId, std::pair<int, int>> uses;
  for (const FFace& f : shell)
    for (const FWire& w : oriented_boundary(f))
      for (const FEdge& e : w)
        (e.flag ? uses[fillet::edge_id(e)].first : uses[fillet::edge_id(e)].second) += 1;
  for (const auto& [id, u] : uses)
    if (u.first != 1 || u.second != 1) return false;
  return true;
}

// Whether two edges of one flat face that the fillets made or changed cross
// each other: where fillets or chamfers of nearby edges run into each other
// on a face, their contact curves cross there, and the faces they bound
// would overlap. Each edge is followed as 16 chords, in the plane's own
// axes; only chords that cross strictly count, so edges meeting at a
// vertex never do.
bool flat_boundaries_cross(const FilletShell& shell, const FilletShell& before) {
  std::set<std::uint64_t> old_curves;
  for (const FFace& f : before)
    for (const FWire& w : f.wires)
      for (const FEdge& e : w) old_curves.insert(e.curve.id());
  struct Chord {
    std::array<double, 2> a, b;
  };
  auto side = [](const std::array<double, 2>& p, const std::array<double, 2>& q,
                 const std::array<double, 2>& r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  for (const FFace& f : shell) {
    const NurbsSurface s = f.surface.read();
    if (s.u_degree != 1 || s.v_degree != 1 || s.u_count != 2 || s.v_count != 2) continue;
    bool changed = false;
    for (const FWire& w : f.wires)
      for (const FEdge& e : w) changed = changed || !old_curves.contains(e.curve.id());
    if (!changed) continue;
    const Vec3 o = s.point(s.u_first(), s.v_first());
    const Vec3 du = s.point(s.u_last(), s.v_first()) - o;
    const Vec3 n = geom3d::cross(du, s.point(s.u_first(), s.v_last()) - o);
    if (!(geom3d::length(du) > 0.0) || !(geom3d::length(n) > 0.0)) continue;
    const Vec3 x = (1.0 / geom3d::length(du)) * du;
    const Vec3 y = (1.0 / geom3d::length(n)) * geom3d::cross(n, x);
    // Each edge's chords, and the box round them (lo x, lo y, hi x, hi y).
    std::vector<std::vector<Chord>> chords;
    std::vector<std::array<double, 4>> boxes;
    double extent = 0.0;
    for (const FWire& w : f.wires)
      for (const FEdge& e : w) {
        const FilletCurve c = e.curve.read();
        const auto [t0, t1] = c.range();
        std::vector<Chord> mine;
        std::array<double, 4> box{
            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        std::array<double, 2> prev{};
        for (int k = 0; k <= 16; ++k) {
          const Vec3 p = c.point(t0 + (t1 - t0) * k / 16.0) - o;
          const std::array<double, 2> q{geom3d::dot(p, x), geom3d::dot(p, y)};
          extent = std::max({extent, std::abs(q[0]), std::abs(q[1])});
          box = {std::min(box[0], q[0]), std::min(box[1], q[1]), std::max(box[2], q[0]),
                 std::max(box[3], q[1])};
          if (k > 0) mine.push_back({prev, q});
          prev = q;
        }
        chords.push_back(std::move(mine));
        boxes.push_back(box);
      }
    const double eps = 1e-9 * (1.0 + extent) * (1.0 + extent);
    for (std::size_t a = 0; a < chords.size(); ++a)
      for (std::size_t b = a + 1; b < chords.size(); ++b) {
        if (boxes[a][0] > boxes[b][2] || boxes[b][0] > boxes[a][2] || boxes[a][1] > boxes[b][3] ||
            boxes[b][1] > boxes[a][3])
          continue;
        for (const Chord& p : chords[a])
          for (const Chord& q : chords[b]) {
            const double s1 = side(p.a, p.b, q.a);
            const double s2 = side(p.a, p.b, q.b);
            const double s3 = side(q.a, q.b, p.a);
            const double s4 = side(q.a, q.b, p.b);
            if (((s1 > eps && s2 < -eps) || (s1 < -eps && s2 > eps)) &&
                ((s3 > eps && s4 < -eps) || (s3 < -eps && s4 > eps)))
              return true;
          }
      }
  }
  return false;
}

// An error of the engine's phases as the entry reports it: "fillet: {text}".
SolidError fillet_error(const FilletError& e) {
  using K = FilletError::Kind;
  switch (e.kind) {
    case K::GeometryFailed:
    case K::FilletSurfaceFailed:
    case K::SharedFaceNotFound:
    case K::AdjacentFacesNotFound:
      return SolidError::failed("fillet", e.text());
    case K::VariableRadiusOnClosedWire:
    case K::WireNotContinuous:
    case K::NonManifoldEdge:
    case K::EdgeNotFound:
    case K::UnsupportedGeometry:
    case K::EdgeTooShort:
    case K::PerEdgeRadiusCount:
      break;
  }
  return SolidError::refused("fillet", e.text());
}

}  // namespace

Result<KSolid> fillet_edges_with(KSolid solid, std::span<const Vec3> picks, const FilletOptions& options) {
  // The shells alone; the fillets go on the first.
  std::vector<KShell> shells = std::move(solid.shells);
  if (shells.empty()) return std::unexpected(SolidError::refused("", "no shell"));
  const KShell& first = shells.front();
  // Each pick takes the edge use whose parameter midpoint is nearest (the
  // first of equals, in the order of faces, wires and edges); its place in
  // the shell is where the working shell holds it too. The uses and their
  // midpoints are read once for all the picks.
  struct Use {
    Matched edge;
    Vec3 mid;
  };
  std::vector<Use> uses;
  for (std::size_t f = 0; f < first.size(); ++f) {
    const auto wires = brep_core::boundaries(first[f]);
    for (std::size_t w = 0; w < wires.size(); ++w)
      for (std::size_t k = 0; k < wires[w].size(); ++k) {
        const brep_core::KEdge& e = wires[w][k];
        const brep_core::Curve c = e.curve.read();
        uses.push_back(
            {Matched{e.curve.id(), e.start().read(), e.end().read(), f, w, k}, c.point(0.5 * (c.t0 + c.t1))});
      }
  }
  std::vector<Matched> matched;
  for (const Vec3& p : picks) {
    const Use* best = nullptr;
    double best_key = 0.0;
    for (const Use& u : uses) {
      const Vec3 d = u.mid - p;
      const double key = geom3d::dot(d, d);
      if (best == nullptr || total_order::less(key, best_key)) {
        best = &u;
        best_key = key;
      }
    }
    if (best == nullptr) return std::unexpected(SolidError::refused("", "no edge"));
    const bool known =
        std::any_of(matched.begin(), matched.end(), [&](const Matched& m) { return m.id == best->edge.id; });
    if (!known) matched.push_back(best->edge);
  }
  // The face count before the fillets: each filleted edge adds a face.
  const std::size_t start_faces = first.size();
  // The first shell as the engine's working shell.
  fillet::SourceCurves sources;
  auto working = fillet::to_fillet_shell(first, &sources);
  if (!working)
    return std::unexpected(
        fillet_error(FilletError::unsupported("failed to convert shell curves or surfaces to NURBS")));
  // The matched edges in the working shell: by the place they held (the
  // conversion keeps every face, wire and edge where it was), checked by
  // their end points; by end points alone when that does not hold. Two
  // halves of a circle between the same two vertices stay apart this way.
  std::vector<EdgeId> ids;
  for (const Matched& m : matched) {
    std::optional<EdgeId> found;
    auto ends_match = [&](const FEdge& e) {
      const Vec3 s = e.start().read();
      const Vec3 t = e.end().read();
      return (close(s, m.a) && close(t, m.b)) || (close(s, m.b) && close(t, m.a));
    };
    if (m.face < working->size()) {
      const auto wires = oriented_boundary((*working)[m.face]);
      if (m.wire < wires.size() && m.index < wires[m.wire].size() && ends_match(wires[m.wire][m.index]))
        found = fillet::edge_id(wires[m.wire][m.index]);
    }
    for (const FFace& f : *working) {
      if (found) break;
      for (const FWire& w : oriented_boundary(f)) {
        for (const FEdge& e : w)
          if (ends_match(e)) {
            found = fillet::edge_id(e);
            break;
          }
        if (found) break;
      }
    }
    if (!found) return std::unexpected(fillet_error(FilletError::of(FilletError::Kind::EdgeNotFound)));
    ids.push_back(*found);
  }
  // A copy to go back to, then the fillets.
  const FilletShell rollback = *working;
  // The elementary surfaces the faces came with, for the fillets made
  // between them.
  fillet::SurfaceKinds kinds;
  for (std::size_t f = 0; f < first.size() && f < working->size(); ++f)
    if (auto k = brep_core::elementary_of(first[f].surface.read())) kinds[(*working)[f].surface.id()] = *k;
  if (auto done = fillet_shell_edges(*working, ids, options, &kinds, &sources); !done)
    return std::unexpected(fillet_error(done.error()));
  if (flat_boundaries_cross(*working, rollback))
    return std::unexpected(
        fillet_error(FilletError::unsupported("fillets that run into each other on a face")));
  // With LW_FILLET_STRICT_CLOSED present, a result that is not closed is
  // dropped for the copy.
  if (!is_closed(*working) && std::getenv("LW_FILLET_STRICT_CLOSED") != nullptr) {
    if (debug_enabled())
      trace("debug fillet generic: rollback to original shell (non-closed result, strict mode).");
    *working = rollback;
  }
  // Back into kernel faces, in place of the first shell's.
  auto back = fillet::from_fillet_shell(*working, &first, &sources, &kinds);
  if (!back)
    return std::unexpected(
        fillet_error(FilletError::unsupported("failed to convert internal shell back to external types")));
  shells.front() = std::move(*back);
  // Every matched edge must have added a face.
  const std::size_t now = shells.front().size();
  const std::size_t applied = now > start_faces ? now - start_faces : 0;
  if (applied < matched.size())
    return std::unexpected(SolidError::rejected("", "fillet silently skipped: " + numfmt::integer(applied) +
                                                        " of " + numfmt::integer(matched.size()) +
                                                        " edge(s) applied (Ok returned)"));
  // Every shell must bound a solid.
  for (const KShell& s : shells)
    if (const auto defect = brep_core::check_solid_shell(s))
      return std::unexpected(SolidError::rejected("solid", std::string(brep_core::defect_text(*defect))));
  return KSolid{std::move(shells)};
}

Result<KSolid> fillet_edges_generic(KSolid solid, const Vec3* picks, std::size_t pick_count, double size,
                                    bool chamfer) {
  FilletOptions options;
  options.profile.shape = chamfer ? fillet::FilletProfile::Shape{fillet::FilletProfile::Chamfer{}}
                                  : fillet::FilletProfile::Shape{fillet::FilletProfile::Round{}};
  options.radius = fillet::RadiusLaw::constant(size);
  return fillet_edges_with(std::move(solid), std::span<const Vec3>(picks, pick_count), options);
}

Result<brep_core::OcctShape> fillet_edges_generic(const brep_core::OcctShape& solid,
                                                  std::span<const Vec3> picks, double size, bool chamfer) {
  auto in = brep_core::import_solid(solid);
  if (!in) return std::unexpected(in.error());
  auto out = fillet_edges_generic(std::move(*in), picks.data(), picks.size(), size, chamfer);
  if (!out) return std::unexpected(out.error());
  return brep_core::export_solid(*out);
}

}  // namespace corvantile::edge_select
