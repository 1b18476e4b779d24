/*
 * Converts kernel shells into working shells, whose edges may also carry intersection curves given
 * as polylines, and converts the resulting faces back. Both directions key their maps by handle
 * id, so an edge or vertex shared by several faces stays shared. The way in files each working
 * handle's kernel source in an Origins, and the way back uses it to return untouched entities
 * under their old identity. Curves of intersection edges gather in a MadeCurves map, which may be
 * filled beforehand in parallel; the conversions make whatever it still lacks. The remaining
 * functions evaluate working curves.
 */
#include "engines/boolean/transversal/shell_pair/working_shell.h"

#include <cmath>
#include <map>
#include <set>

#include "core/util/numfmt.h"
#include "core/util/overloaded.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/search.h"

namespace corvantile::boolean {

std::string point_text(Vec3 p) {
  return "(" + numfmt::shortest_float(p.x) + ", " + numfmt::shortest_float(p.y) + ", " +
         numfmt::shortest_float(p.z) + ")";
}

Vec3 intersection_point(const PolylineIntersectionCurve& c, double t) {
  const auto& q = c.leader;
  if (q.empty()) return {};
  const double last = static_cast<double>(q.size() - 1);
  // Near either end the leader's own point is returned without projection, so the curve's ends are
  // exactly the leader's end points. With five points, t = 3.9999995 already gives the fifth.
  if (std::abs(t) <= 1e-6) return q.front();
  if (std::abs(t - last) <= 1e-6) return q.back();
  const Vec3 L = brep_core::polyline_point(q, t);
  if (auto m = brep_core::onto_meeting(*c.surface0, *c.surface1, L, leader_direction(q, t))) return m->point;
  return L;
}

Vec3 leader_direction(const Polyline& q, double t) {
  // The test is written as a negated "in range" so that a NaN parameter fails it too and never
  // reaches the conversion to an index.
  if (!(q.size() >= 2 && t >= 0.0 && t + 1.0 <= static_cast<double>(q.size()))) return {};
  const std::size_t k = static_cast<std::size_t>(std::floor(t));
  // With four points, t = 2.5 gives k = 2 and the segment from point 2 to point 3; t = 3 gives k =
  // 3, which starts no segment, so the same last one is used.
  return k + 1 < q.size() ? q[k + 1] - q[k] : q[k] - q[k - 1];
}

Vec3 alt_point(const AltCurve& c, double t) {
  return std::visit(Overloaded{[&](const brep_core::Curve& k) { return k.point(t); },
                               [&](const PolylineIntersectionCurve& i) { return intersection_point(i, t); }},
                    c);
}

std::pair<double, double> alt_range(const AltCurve& c) {
  return std::visit(
      Overloaded{[](const brep_core::Curve& k) {
                   return std::pair{k.t0, k.t1};
                 },
                 [](const PolylineIntersectionCurve& i) {
                   // Parameters count leader points: five points give 0 to 4. The size is
                   // unsigned, so subtracting one from an empty leader would wrap around; it gets
                   // the range 0 to 0 instead.
                   return std::pair{0.0, i.leader.empty() ? 0.0 : static_cast<double>(i.leader.size() - 1)};
                 }},
      c);
}

AltShell shell_to_altshell(const brep_core::KShell& shell) {
  Origins origins;
  return shell_to_altshell(shell, origins);
}

AltShell shell_to_altshell(const brep_core::KShell& shell, Origins& origins) {
  std::map<std::uint64_t, AltEdge> emap;
  std::map<std::uint64_t, Vertex> vmap;
  // One new working vertex for each kernel vertex id, with the kernel vertex filed as its origin
  // the first time it is met.
  const auto vertex = [&](const Vertex& v) {
    auto it = vmap.find(v.id());
    if (it == vmap.end()) {
      it = vmap.emplace(v.id(), Vertex::make(v.read())).first;
      origins.vertices.emplace(it->second.id(), v);
    }
    return it->second;
  };
  AltShell out;
  for (const brep_core::KFace& f : shell) {
    AltFace af;
    for (const brep_core::KWire& w : f.wires) {
      AltWire aw;
      for (const brep_core::KEdge& e : w) {
        auto it = emap.find(e.curve.id());
        if (it == emap.end()) {
          Vertex a = vertex(e.front);
          Vertex b = vertex(e.back);
          // Built from front and back with the flag true, whichever way the first wire runs along
          // the edge. Direction is applied only when the edge is added to a wire, so the stored
          // entry serves both uses.
          AltEdge ne{a, b, brep_core::Shared<AltCurve>::make(AltCurve{e.curve.read()}), true};
          it = emap.emplace(e.curve.id(), ne).first;
          origins.edges.emplace(ne.curve.id(), brep_core::KEdge{e.front, e.back, e.curve, true});
        }
        aw.push_back(e.flag ? it->second : it->second.inverse());
      }
      af.wires.push_back(std::move(aw));
    }
    // Each face gets a surface handle of its own, even where kernel faces share one, so that a
    // working surface id identifies a single face.
    af.surface = brep_core::Shared<Surface>::make(f.surface.read());
    origins.surfaces.emplace(af.surface.id(), f.surface);
    af.flag = f.flag;
    out.push_back(std::move(af));
  }
  return out;
}

std::optional<brep_core::NurbsCurve> reduced_leader(const Polyline& leader) {
  if (leader.empty()) return std::nullopt;
  Polyline kept{leader.front()};
  // Each point is compared with the last one kept, not with its neighbour, so small steps add up:
  // at 0, 6e-7 and 1.2e-6 along a line the second is dropped but the third stays.
  for (std::size_t i = 1; i < leader.size(); ++i)
    if (!brep_core::same_point(leader[i], kept.back())) kept.push_back(leader[i]);
  if (kept.size() < 2) return std::nullopt;
  return brep_core::polyline_bspline(kept);
}

namespace {

// The exact meeting of the two surfaces, else a spline through the reduced
// leader; nothing when the leader collapses.
std::optional<brep_core::Curve> made_curve(const PolylineIntersectionCurve& i) {
  if (auto exact =
          brep_core::meeting_curve(Surface{i.surface0, i.origin0}, Surface{i.surface1, i.origin1}, i.leader))
    return exact;
  if (auto n = reduced_leader(i.leader))
    return brep_core::Curve{std::make_shared<const brep_core::NurbsCurve>(std::move(*n)), 0.0, 1.0, nullptr,
                            brep_core::export_memo()};
  return std::nullopt;
}

}  // namespace

// Starts with no made curves and no origins, so vertices, edges and surfaces all come out as new
// handles.
Result<brep_core::KShell> altshell_to_shell(const std::vector<AltFace>& faces) {
  MadeCurves made;
  return altshell_to_shell(faces, made);
}

namespace {

// The curve of an intersection edge from `made`, made and added there when
// it isn't yet; nothing where its leader collapses.
const std::optional<brep_core::Curve>& made_curve_of(const AltEdge& e, const PolylineIntersectionCurve& c,
                                                     MadeCurves& made) {
  // A collapsed leader is stored as an empty entry, so it is not tried again. The returned
  // reference stays valid while more curves are added, since map nodes don't move.
  auto m = made.find(e.curve.id());
  if (m == made.end()) m = made.emplace(e.curve.id(), made_curve(c)).first;
  return m->second;
}

SolidError collapsed_leader(const AltEdge& e) {
  return SolidError::failed("", "the leader of an intersection edge from " +
                                    boolean::point_text(e.front.read()) +
                                    " has fewer than two distinct points");
}

}  // namespace

Result<brep_core::KShell> altshell_to_shell(const std::vector<AltFace>& faces, MadeCurves& made,
                                            const Origins* origins) {
  // Kernel edges by working curve id, stored forward; the faces that meet at an edge thereby share
  // one kernel curve.
  std::map<std::uint64_t, std::optional<brep_core::KEdge>> emap;
  // The kernel vertex of each working vertex: its origin where it still
  // lies at the origin's point, else a new one.
  std::map<std::uint64_t, Vertex> vmap;
  const auto vertex = [&](const Vertex& v) {
    auto it = vmap.find(v.id());
    if (it != vmap.end()) return it->second;
    const Vec3 p = v.read();
    Vertex out;
    if (origins != nullptr)
      if (auto o = origins->vertices.find(v.id()); o != origins->vertices.end()) {
        const Vec3 q = o->second.read();
        // Compared exactly, without a tolerance: a vertex moved by however little gets a new
        // handle and not the kernel's, whose point would differ.
        if (p.x == q.x && p.y == q.y && p.z == q.z) out = o->second;
      }
    if (!out) out = Vertex::make(p);
    return vmap.emplace(v.id(), out).first->second;
  };
  // The kernel edge an edge of an input curve came from, where both its
  // ends are that edge's own.
  const auto origin_edge = [&](const Vertex& a, const Vertex& b,
                               std::uint64_t curve) -> std::optional<brep_core::KEdge> {
    if (origins == nullptr) return std::nullopt;
    auto o = origins->edges.find(curve);
    // Compares handles, not points, so a and b must already have gone through `vertex`. An edge
    // with one end moved or replaced is refused and gets a new kernel edge on the same curve.
    if (o == origins->edges.end() || !(o->second.front == a) || !(o->second.back == b)) return std::nullopt;
    return o->second;
  };
  brep_core::KShell out;
  for (const AltFace& f : faces) {
    brep_core::KFace kf;
    for (const AltWire& w : f.wires) {
      brep_core::KWire kw;
      for (const AltEdge& e : w) {
        auto it = emap.find(e.curve.id());
        if (it == emap.end()) {
          Vertex a = vertex(e.front);
          Vertex b = vertex(e.back);
          std::optional<brep_core::Curve> kc;
          std::optional<brep_core::KEdge> entry;
          const AltCurve c = e.curve.read();
          if (const auto* input = std::get_if<brep_core::Curve>(&c)) {
            // An edge found here is taken whole, with its curve handle; kc then stays empty and
            // the construction below is skipped.
            entry = origin_edge(a, b, e.curve.id());
            if (!entry) kc = *input;
          } else {
            // The meeting of the two surfaces itself where it was found, not
            // the polyline; a memo of this shell's own.
            kc = made_curve_of(e, std::get<PolylineIntersectionCurve>(c), made);
            // kc is a copy, so setting its memo leaves the entry in `made` unchanged for the other
            // shell.
            if (kc) kc->memo = brep_core::export_memo();
          }
          if (kc)
            entry = brep_core::KEdge{a, b, brep_core::Shared<brep_core::Curve>::make(std::move(*kc)), true};
          it = emap.emplace(e.curve.id(), entry).first;
        }
        // Only an intersection edge whose leader collapsed has no entry; input curves got one
        // above either way.
        if (!it->second) return std::unexpected(collapsed_leader(e));
        kw.push_back(e.flag ? *it->second : it->second->inverse());
      }
      kf.wires.push_back(std::move(kw));
    }
    if (origins != nullptr)
      if (auto o = origins->surfaces.find(f.surface.id()); o != origins->surfaces.end())
        kf.surface = o->second;
    // Reached without origins, or for a surface that isn't filed in them.
    if (!kf.surface) kf.surface = brep_core::Shared<Surface>::make(f.surface.read());
    kf.flag = f.flag;
    out.push_back(std::move(kf));
  }
  return out;
}

// Walks faces, wires and edges in order and stops at the first collapsed leader; edges of input
// curves need nothing made and pass.
Result<void> make_shell_curves(const std::vector<AltFace>& faces, MadeCurves& made) {
  for (const AltFace& f : faces)
    for (const AltWire& w : f.wires)
      for (const AltEdge& e : w) {
        const bool collapsed = e.curve.inspect([&](const AltCurve& c) {
          const auto* i = std::get_if<PolylineIntersectionCurve>(&c);
          return i != nullptr && !made_curve_of(e, *i, made);
        });
        if (collapsed) return std::unexpected(collapsed_leader(e));
      }
  return {};
}

void make_curves_beforehand(const std::vector<const std::vector<AltFace>*>& shells, MadeCurves& made) {
  std::vector<AltEdge> pending;
  std::set<std::uint64_t> seen;
  for (const std::vector<AltFace>* faces : shells)
    for (const AltFace& f : *faces)
      for (const AltWire& w : f.wires)
        for (const AltEdge& e : w) {
          const bool crossing = e.curve.inspect(
              [](const AltCurve& c) { return std::holds_alternative<PolylineIntersectionCurve>(c); });
          // An intersection edge turns up once for each face using it, possibly in both shells;
          // `seen` lets only the first into the work list.
          if (crossing && !made.contains(e.curve.id()) && seen.insert(e.curve.id()).second)
            pending.push_back(e);
        }
  // Each task writes only its own slot, and `made` is left alone until all are done, so the map
  // needs no lock.
  std::vector<std::optional<brep_core::Curve>> curves(pending.size());
  brep_core::for_each_index(pending.size(), [&](std::size_t k) {
    curves[k] = pending[k].curve.inspect(
        [](const AltCurve& c) { return made_curve(std::get<PolylineIntersectionCurve>(c)); });
  });
  // Collapsed leaders are filed as empty entries and raise no error here; altshell_to_shell or
  // make_shell_curves reports them on reaching the edge.
  for (std::size_t k = 0; k < pending.size(); ++k) made.emplace(pending[k].curve.id(), std::move(curves[k]));
}

}  // namespace corvantile::boolean
