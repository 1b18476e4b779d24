#include "engines/fillet/blend/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <numbers>
#include <set>
#include <utility>

#include "engines/brep_core/linear_solve.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

namespace {

using brep_core::Vertex;
using edge_select::oriented_boundary;
using geom3d::cross;
using geom3d::dot;
using geom3d::length;

constexpr double kTangentDot = 0.99984769515639127;  // cos 1°

// A selected edge and what its fillet is made from.
struct BlendEdge {
  EdgeId id = 0;
  FEdge edge;  // as face f0 runs it
  std::size_t f0 = 0;
  std::size_t f1 = 0;
  NurbsSurface s0;
  NurbsSurface s1;
  FilletCurve rail;  // the edge's curve as face f0 runs it
  double t0 = 0.0;
  double t1 = 1.0;
  int side = 1;  // +1 convex (material taken), −1 concave (material added)
};

// One end of a fillet: where its surface is built to, the section forced
// there, and once the surfaces exist, where its two contact curves stop and
// the edge that closes it across.
struct BlendEnd {
  double t_build = 0.0;
  std::optional<BallSection> fixed;
  double v0 = 0.0;  // on row 0 (face f0)
  double v1 = 0.0;  // on the last row (face f1)
  Vertex x0;
  Vertex x1;
  FWire closing;  // from x0 to x1 as the fillet runs it at its start
};

struct Stripe {
  BlendEdge e;
  BlendEnd start;
  BlendEnd end;
  bool closed = false;
  StripeGeometry geometry;
  FEdge contact0;  // along row 0, with the rail
  FEdge contact1;  // along the last row, with the rail
};

// A point of an edge's curve in the curve's stored parameters.
double param_near(const FilletCurve& c, Vec3 p) {
  const auto [a, b] = c.range();
  double best = a;
  double best_d = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= 64; ++i) {
    const double s = a + (b - a) * i / 64.0;
    const double d = length(c.point(s) - p);
    if (d < best_d) {
      best_d = d;
      best = s;
    }
  }
  for (int it = 0; it < 60; ++it) {
    const CurvePoint cp = c.eval(best);
    const double dd = dot(cp.d1, cp.d1);
    if (!(dd > 0.0)) break;
    const double step = dot(p - cp.point, cp.d1) / dd;
    best = std::clamp(best + step, a, b);
    if (std::abs(step) <= 1e-15 * (1.0 + std::abs(best))) break;
  }
  return best;
}

// Solves the n × n system a·x = b by elimination with partial pivoting.
template <std::size_t N>
std::optional<std::array<double, N>> solve_square(std::array<std::array<double, N>, N> a,
                                                  std::array<double, N> b) {
  // A pivot that is not a number leaves the solution not finite, refused
  // below like a vanishing one.
  if (!brep_core::eliminate(a, b, 1e-300)) return std::nullopt;
  for (double x : b)
    if (!std::isfinite(x)) return std::nullopt;
  return b;
}

// Where S(u, v) meets T(a, b) for a fixed u: (v, a, b) by Gauss-Newton
// from a start, damped so that it also settles where the two surfaces touch
// (the meeting curve of two fillets that both roll on one face starts so).
std::optional<std::array<double, 3>> meet_at_u(const NurbsSurface& s, double u, const NurbsSurface& t,
                                               std::array<double, 3> x) {
  for (int it = 0; it < 200; ++it) {
    const brep_core::SurfacePoint sp = s.eval(u, x[0]);
    const brep_core::SurfacePoint tp = t.eval(x[1], x[2]);
    const Vec3 gap = sp.point - tp.point;
    if (length(gap) < 1e-12 * (1.0 + length(sp.point))) return x;
    const std::array<Vec3, 3> j{sp.dv, -1.0 * tp.du, -1.0 * tp.dv};
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3> rhs{};
    double trace = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
      for (std::size_t b = 0; b < 3; ++b) m[a][b] = dot(j[a], j[b]);
      rhs[a] = -dot(j[a], gap);
      trace += m[a][a];
    }
    for (std::size_t a = 0; a < 3; ++a) m[a][a] += 1e-14 * trace;
    const auto d = solve_square(m, rhs);
    if (!d) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) x[k] += (*d)[k];
  }
  return std::nullopt;
}

// A start for the meeting at s from those already found: along the line
// through the two nearest, or from the nearest along a slope.
std::array<double, 3> guess_from(const std::vector<std::pair<double, std::array<double, 3>>>& solved,
                                 double s, const std::array<double, 3>& slope) {
  std::size_t a = 0;
  for (std::size_t i = 1; i < solved.size(); ++i)
    if (std::abs(solved[i].first - s) < std::abs(solved[a].first - s)) a = i;
  std::optional<std::size_t> b;
  for (std::size_t i = 0; i < solved.size(); ++i) {
    if (i == a || !(std::abs(solved[i].first - solved[a].first) > 1e-12)) continue;
    if (!b || std::abs(solved[i].first - s) < std::abs(solved[*b].first - s)) b = i;
  }
  std::array<double, 3> x = solved[a].second;
  const double ds = s - solved[a].first;
  for (std::size_t k = 0; k < 3; ++k) {
    const double d =
        b ? (solved[a].second[k] - solved[*b].second[k]) / (solved[a].first - solved[*b].first) : slope[k];
    x[k] += ds * d;
  }
  return x;
}

Vec3 unit_tangent(const FEdge& e, const Vertex& v) {
  const FilletCurve c = edge_select::oriented_curve(e);
  const auto [a, b] = c.range();
  // Pointing away from v along the edge.
  if (e.start() == v) return brep_core::normalized(c.eval(a).d1);
  return -1.0 * brep_core::normalized(c.eval(b).d1);
}

Vec3 normal_at(const NurbsSurface& s, Vec3 p) {
  const auto uv = brep_core::surface_nearest_parameter(s, p, std::nullopt, 50);
  if (!uv) return {};
  return s.unit_normal((*uv)[0], (*uv)[1]);
}

// The distinct edges that end at each vertex, as some face runs them, with
// their faces: in the order of the shell's faces, wires and edges, the
// first use of each edge. Gathered in one walk of the shell, so that asking
// at every end of a selection costs what the selection costs, not what the
// whole shell does.
struct AtVertex {
  FEdge edge;
  std::vector<std::size_t> faces;
};
class EdgesAtVertices {
 public:
  EdgesAtVertices(const FilletShell& shell, const EdgeFaceMap& map) {
    for (const FFace& f : shell)
      brep_core::for_each_boundary_edge(f, [&](const FEdge& e) {
        add(e.front.id(), e, map);
        if (!(e.back == e.front)) add(e.back.id(), e, map);
      });
  }

  std::vector<AtVertex> at(const Vertex& v) const {
    const auto found = at_.find(v.id());
    return found == at_.end() ? std::vector<AtVertex>{} : found->second;
  }

 private:
  void add(std::uint64_t vertex, const FEdge& e, const EdgeFaceMap& map) {
    if (!seen_.insert({vertex, edge_id(e)}).second) return;
    const auto* faces = map.find(edge_id(e));
    at_[vertex].push_back({e, faces ? *faces : std::vector<std::size_t>{}});
  }

  std::map<std::uint64_t, std::vector<AtVertex>> at_;
  std::set<std::pair<std::uint64_t, EdgeId>> seen_;
};

// Whether every loop is continuous and closed.
bool loops_close(const std::vector<FWire>& loops) {
  for (const FWire& w : loops) {
    if (w.empty()) return false;
    for (std::size_t k = 0; k < w.size(); ++k)
      if (!(w[k].end() == w[(k + 1) % w.size()].start())) return false;
  }
  return true;
}

bool shares(const std::vector<std::size_t>& a, std::size_t f) {
  return std::find(a.begin(), a.end(), f) != a.end();
}

// The face of a two-face list that is not f.
std::size_t other_face(const std::vector<std::size_t>& faces, std::size_t f) {
  return faces[0] == f ? faces[1] : faces[0];
}

}  // namespace

namespace {

// Whether every point of the curve b lies on the circle (or the line) that
// the curve a runs along.
bool on_same_circle(const FilletCurve& a, const FilletCurve& b) {
  const auto [a0, a1] = a.range();
  const Vec3 p = a.point(a0);
  const Vec3 q = a.point(0.5 * (a0 + a1));
  const Vec3 r = a.point(a1);
  const double scale = 1.0 + length(r - p) + length(q - p);
  const double tol = 1e-6 * scale;
  const Vec3 e = q - p;
  const Vec3 f = r - p;
  const Vec3 n = cross(e, f);
  const double nn = dot(n, n);
  const auto [b0, b1] = b.range();
  for (int k = 0; k <= 8; ++k) {
    const Vec3 x = b.point(b0 + (b1 - b0) * k / 8.0);
    if (!(nn > 1e-18 * scale * scale * scale * scale)) {
      // A line through p and r.
      const Vec3 d = brep_core::normalized(f);
      if (!(length(cross(x - p, d)) < tol)) return false;
      continue;
    }
    const Vec3 centre = p + (1.0 / (2.0 * nn)) * (dot(e, e) * cross(f, n) + dot(f, f) * cross(n, e));
    const double radius = length(p - centre);
    if (!(std::abs(length(x - centre) - radius) < tol) || !(std::abs(dot(x - p, n)) < tol * std::sqrt(nn)))
      return false;
  }
  return true;
}

}  // namespace

std::vector<EdgeId> tangent_chains(const FilletShell& shell, const std::vector<EdgeId>& selected) {
  const EdgeFaceMap map = edge_select::build_edge_face_map(shell);
  const EdgesAtVertices around(shell, map);
  std::vector<EdgeId> out;
  std::set<EdgeId> have;
  for (EdgeId id : selected)
    if (have.insert(id).second) out.push_back(id);
  // A face's normal at a vertex (a projection onto its surface), found once
  // for all the edges that meet there: the edges of a chain share theirs.
  std::map<std::pair<std::size_t, std::uint64_t>, Vec3> normals;
  const auto normal_of = [&](std::size_t face, const Vertex& v) {
    const auto [at, fresh] = normals.try_emplace({face, v.id()});
    if (fresh) at->second = normal_at(edge_select::oriented_surface(shell[face]), v.read());
    return at->second;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* faces = map.find(out[i]);
    if (!faces || faces->size() != 2) continue;
    const auto e = edge_select::find_edge_in_face(shell[(*faces)[0]], out[i]);
    if (!e) continue;
    // A closed edge's one vertex is both its ends: it is asked about once.
    const std::array<Vertex, 2> ends{e->start(), e->end()};
    for (std::size_t end = 0; end < (ends[0] == ends[1] ? 1u : 2u); ++end) {
      const Vertex& v = ends[end];
      const Vec3 t = unit_tangent(*e, v);
      std::optional<EdgeId> next;
      int count = 0;
      for (const AtVertex& x : around.at(v)) {
        const EdgeId xid = edge_id(x.edge);
        if (xid == out[i] || x.faces.size() != 2) continue;
        if (!(dot(unit_tangent(x.edge, v), t) < -kTangentDot)) continue;
        // Along the same circle or line, or along the boundary of a face of
        // the edge's (the next edge of that face's wire, as a chain of the
        // face runs): a fillet that stopped there would leave a step.
        const bool face_shared = shares(x.faces, (*faces)[0]) || shares(x.faces, (*faces)[1]);
        if (!face_shared && !on_same_circle(e->curve.read(), x.edge.curve.read())) continue;
        const Vec3 na = normal_of((*faces)[0], v);
        const Vec3 nb = normal_of((*faces)[1], v);
        const Vec3 m0 = normal_of(x.faces[0], v);
        const Vec3 m1 = normal_of(x.faces[1], v);
        const bool same = (dot(m0, na) > kTangentDot && dot(m1, nb) > kTangentDot) ||
                          (dot(m0, nb) > kTangentDot && dot(m1, na) > kTangentDot);
        // A smooth edge between the two sides carries on nothing.
        if (!same || dot(m0, m1) > kTangentDot) continue;
        ++count;
        next = xid;
      }
      if (count == 1 && have.insert(*next).second) out.push_back(*next);
    }
  }
  return out;
}

namespace {

enum class Meeting : std::uint8_t { Smooth, Corner, EndFace, Mitre };

// What happens at one vertex of the selection.
struct VertexPlan {
  Meeting kind = Meeting::Smooth;
  Vertex v;
  std::vector<std::size_t> stripes;  // indices of the stripes ending here
  std::vector<AtVertex> around;      // every edge at the vertex
};

class Blender {
 public:
  Blender(const FilletShell& shell, double r, bool chamfer, SurfaceKinds* kinds,
          const std::set<EdgeId>& short_edges, SourceCurves* sources)
      : shell_(shell),
        map_(edge_select::build_edge_face_map(shell)),
        around_(shell_, map_),
        r_(r),
        chamfer_(chamfer),
        short_edges_(short_edges),
        kinds_(kinds),
        sources_(sources) {}

  bool run(const std::vector<EdgeId>& selected);
  FilletShell result;

 private:
  bool make_edges(const std::vector<EdgeId>& selected);
  bool plan_vertices();
  bool prepare(VertexPlan& plan);
  bool prepare_smooth(VertexPlan& plan);
  bool prepare_corner(VertexPlan& plan);
  bool prepare_extended(VertexPlan& plan);
  // Whether every short edge's fillet ends within the edge at both ends.
  bool short_edges_end_within() const;
  bool sweep();
  bool finish(VertexPlan& plan);
  bool finish_smooth(VertexPlan& plan);
  bool finish_corner(VertexPlan& plan);
  bool finish_chamfer_corner(VertexPlan& plan);
  bool finish_end_face(VertexPlan& plan);
  bool finish_mitre(VertexPlan& plan);
  bool assemble();
  // The elementary surface a stripe sweeps, by how it is made: a ball
  // rolled between two planes sweeps a cylinder about the line of its
  // centres; between a plane and a cylinder or cone standing square to it,
  // a torus about their axis, and a chamfer's segment there a cone about it.
  // Nothing for other stripes, or when a section's centre (a chamfer's
  // ends) leaves that line or those circles.
  std::optional<brep_core::Elementary> swept_kind(const Stripe& s) const;
  // The stripe's contact curves made the line or circle they are on such a
  // surface (a plane's line on a cylinder, a circle about the torus's or the
  // cone's axis), so that they lie on it exactly; false, with them
  // unchanged, where that can't be done.
  bool exact_contacts(const Stripe& s, const brep_core::Elementary& kind) const;

  BlendEnd& end_at(std::size_t s, const Vertex& v, bool second = false) {
    Stripe& st = stripes_[s];
    if (st.closed) return second ? st.end : st.start;
    return st.e.edge.start() == v ? st.start : st.end;
  }
  bool starts_at(std::size_t s, const Vertex& v) const { return stripes_[s].e.edge.start() == v; }
  // Cuts an unselected edge where a fillet's contact meets it near v.
  bool cut_near(const FEdge& e, const Vertex& v, const Vertex& at);
  // The section at parameter t of a stripe, as that stripe's surfaces see it.
  std::optional<BallSection> section_at(const BlendEdge& e, double t, std::optional<UV> h0,
                                        std::optional<UV> h1) const;
  // The same ball position taken over by another stripe: its points and
  // centre kept, its parameters found on that stripe's surfaces.
  std::optional<BallSection> adopted(const BlendEdge& e, Vec3 center, Vec3 on0, Vec3 on1) const;

  const FilletShell& shell_;
  EdgeFaceMap map_;
  EdgesAtVertices around_;
  double r_;
  bool chamfer_;
  const std::set<EdgeId>& short_edges_;
  std::vector<Stripe> stripes_;
  std::map<EdgeId, std::size_t> stripe_of_;
  std::vector<VertexPlan> plans_;
  // Unselected edges cut back: per edge, the new vertex at each old vertex.
  std::map<EdgeId, std::map<std::uint64_t, Vertex>> cuts_;
  std::map<EdgeId, FEdge> cut_edges_;
  // Faces added: the corner pieces.
  std::vector<FFace> corner_faces_;
  // Edges a face gets between two others at a vertex: per face, per vertex.
  std::map<std::size_t, std::map<std::uint64_t, FEdge>> extra_;
  SurfaceKinds* kinds_;
  SourceCurves* sources_;
  // An edge cut back is a piece of the edge's curve: its source goes along.
  void keep_source(const FEdge& old, const FEdge& piece) {
    if (sources_ == nullptr) return;
    if (auto it = sources_->find(old.curve.id()); it != sources_->end()) {
      auto source = it->second;
      sources_->insert_or_assign(piece.curve.id(), std::move(source));
    }
  }
};

bool Blender::exact_contacts(const Stripe& s, const brep_core::Elementary& kind) const {
  std::array<std::optional<NurbsCurve>, 2> made;
  std::array<const FEdge*, 2> contacts{&s.contact0, &s.contact1};
  for (std::size_t k = 0; k < 2; ++k) {
    const FEdge& e = *contacts[k];
    const FilletCurve old = e.curve.read();
    const auto [t0, t1] = old.range();
    const Vec3 a = e.front.read();
    const Vec3 b = e.back.read();
    if (!brep_core::same_point(old.point(t0), a) || !brep_core::same_point(old.point(t1), b)) return false;
    NurbsCurve c;
    if (kind.kind == brep_core::Elementary::Kind::cylinder) {
      c.degree = 1;
      c.knots = {0, 0, 1, 1};
      c.poles = {{a.x, a.y, a.z, 1.0}, {b.x, b.y, b.z, 1.0}};
    } else {
      // About the axis, at the height of the ends.
      const Vec3 centre = kind.centre + dot(a - kind.centre, kind.axis) * kind.axis;
      if (!(std::abs(length(a - centre) - length(b - centre)) <= 1e-7 * (1.0 + length(a)))) return false;
      c.degree = 2;
      if (e.front == e.back) {
        // A whole circle from its one vertex, turning the way the swept
        // curve does: four quarters.
        const double rho = length(a - centre);
        if (!(rho > 0.0)) return false;
        const Vec3 x = (1.0 / rho) * (a - centre);
        Vec3 y = cross(kind.axis, x);
        if (dot(old.point(t0 + 0.25 * (t1 - t0)) - centre, y) < 0.0) y = -1.0 * y;
        const double w = std::sqrt(0.5);
        c.knots = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
        for (int i = 0; i <= 8; ++i) {
          const double turn = i * std::numbers::pi / 4.0;
          const double weight = i % 2 == 0 ? 1.0 : w;
          const Vec3 p = centre + (i % 2 == 0 ? rho : rho / w) * (std::cos(turn) * x + std::sin(turn) * y);
          c.poles.push_back({p.x * weight, p.y * weight, p.z * weight, weight});
        }
        // The last pole is the vertex itself, not a rounding of it.
        c.poles.back() = {a.x, a.y, a.z, 1.0};
      } else {
        c.knots = {0, 0, 0, 1, 1, 1};
        c.poles = ball_arc_poles(centre, a, b);
        if (c.poles.size() != 3) return false;
      }
    }
    // The exact curve runs where the swept one does.
    const Vec3 m = c.eval(0.5).point;
    double nearest = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= 64; ++i)
      nearest = std::min(nearest, length(old.point(t0 + (t1 - t0) * i / 64.0) - m));
    if (!(nearest <= 1e-3 * (1.0 + length(b - a)))) return false;
    made[k] = std::move(c);
  }
  // A whole turn's fillet closes on itself across one section, the seam of
  // its torus: the ball's arc there, as exact as the contacts.
  std::optional<NurbsCurve> seam;
  if (s.closed && kind.kind == brep_core::Elementary::Kind::torus) {
    if (s.start.closing.size() != 1 || !s.start.fixed) return false;
    const FEdge& across = s.start.closing.front();
    const FilletCurve old = across.curve.read();
    const auto [t0, t1] = old.range();
    NurbsCurve c;
    c.degree = 2;
    c.knots = {0, 0, 0, 1, 1, 1};
    c.poles = ball_arc_poles(s.start.fixed->center, across.front.read(), across.back.read());
    if (c.poles.size() != 3) return false;
    if (!(length(c.eval(0.5).point - old.point(0.5 * (t0 + t1))) <= 1e-3 * r_)) return false;
    seam = std::move(c);
  }
  for (std::size_t k = 0; k < 2; ++k) contacts[k]->curve.write(FilletCurve{std::move(*made[k])});
  if (seam) s.start.closing.front().curve.write(FilletCurve{std::move(*seam)});
  return true;
}

// A unit vector square to the unit vector a.
Vec3 square_to(Vec3 a) {
  const Vec3 e = std::abs(a.x) <= std::abs(a.y) && std::abs(a.x) <= std::abs(a.z) ? Vec3{1, 0, 0}
                 : std::abs(a.y) <= std::abs(a.z)                                 ? Vec3{0, 1, 0}
                                                                                  : Vec3{0, 0, 1};
  return brep_core::normalized(cross(a, e));
}

std::optional<brep_core::Elementary> Blender::swept_kind(const Stripe& s) const {
  using Kind = brep_core::Elementary::Kind;
  if (kinds_ == nullptr || s.geometry.sections.empty()) return std::nullopt;
  const auto k0 = kinds_->find(shell_[s.e.f0].surface.id());
  const auto k1 = kinds_->find(shell_[s.e.f1].surface.id());
  if (k0 == kinds_->end() || k1 == kinds_->end()) return std::nullopt;
  const auto& secs = s.geometry.sections;
  const BallSection& mid = secs[secs.size() / 2];
  double scale = 1.0;
  for (const BallSection& b : secs) scale = std::max(scale, length(b.center));
  const double tol = 1e-7 * scale;
  // The part of v square to the unit axis a.
  auto across = [](Vec3 v, Vec3 a) { return v - dot(v, a) * a; };
  brep_core::Elementary out;
  out.minor = r_;
  // Between planes and cylinders that all run along one line (a plane's
  // normal square to it, a cylinder's axis along it) the ball rolls along a
  // line too.
  const auto along = [&]() -> std::optional<Vec3> {
    std::optional<Vec3> axis;
    std::vector<Vec3> normals;
    for (const auto* k : {&k0->second, &k1->second}) {
      if (k->kind == Kind::plane) {
        normals.push_back(k->axis);
      } else if (k->kind != Kind::cylinder) {
        return std::nullopt;
      } else if (!axis) {
        axis = k->axis;
      } else if (!(std::abs(dot(*axis, k->axis)) > 1.0 - 1e-9)) {
        return std::nullopt;
      }
    }
    if (!axis) {
      const Vec3 a = cross(normals[0], normals[1]);
      if (!(length(a) > 1e-6)) return std::nullopt;
      axis = brep_core::normalized(a);
    }
    for (const Vec3& n : normals)
      if (!(std::abs(dot(n, *axis)) < 1e-9)) return std::nullopt;
    return axis;
  };
  if (const auto axis = chamfer_ ? std::nullopt : along()) {
    out.kind = Kind::cylinder;
    out.axis = *axis;
    out.centre = secs.front().center;
    for (const BallSection& b : secs)
      if (!(length(across(b.center - out.centre, out.axis)) <= tol)) return std::nullopt;
    out.radius = r_;
    // Angles start on the far side from the fillet's arc.
    const Vec3 toward = across(0.5 * (mid.p0 + mid.p1) - mid.center, out.axis);
    if (!(length(toward) > 0.0)) return std::nullopt;
    out.x = -1.0 * brep_core::normalized(toward);
    return out;
  }
  const brep_core::Elementary* plane = nullptr;
  const brep_core::Elementary* round = nullptr;
  for (const auto* k : {&k0->second, &k1->second}) {
    if (k->kind == Kind::plane) plane = k;
    if (k->kind == Kind::cylinder || k->kind == Kind::cone) round = k;
  }
  if (plane == nullptr || round == nullptr || !(std::abs(dot(plane->axis, round->axis)) > 1.0 - 1e-12))
    return std::nullopt;
  if (chamfer_) {
    // Each section's segment joins a circle on the plane to one on the round
    // face, both about the axis: the segments sweep a cone about it.
    auto height = [&](Vec3 p) { return dot(p - round->centre, round->axis); };
    auto spread = [&](Vec3 p) { return length(across(p - round->centre, round->axis)); };
    const double h0 = height(secs.front().p0);
    const double h1 = height(secs.front().p1);
    const double rho0 = spread(secs.front().p0);
    const double rho1 = spread(secs.front().p1);
    for (const BallSection& b : secs) {
      if (!(std::abs(height(b.p0) - h0) <= tol) || !(std::abs(height(b.p1) - h1) <= tol)) return std::nullopt;
      if (!(std::abs(spread(b.p0) - rho0) <= tol) || !(std::abs(spread(b.p1) - rho1) <= tol))
        return std::nullopt;
    }
    // A segment across the axis or along it makes a plane or a cylinder, not
    // a cone; neither comes of a chamfer here.
    if (!(std::abs(h1 - h0) > tol) || !(std::abs(rho1 - rho0) > tol) || !(rho0 > tol)) return std::nullopt;
    out.kind = Kind::cone;
    // The axis runs from the circle of p0 to that of p1; the half-angle is
    // how the radius grows along it.
    out.axis = (h1 > h0 ? 1.0 : -1.0) * round->axis;
    out.centre = round->centre + h0 * round->axis;
    out.radius = rho0;
    out.minor = std::atan2(rho1 - rho0, std::abs(h1 - h0));
    const Vec3 radial = across((s.closed ? secs.front() : mid).p0 - out.centre, out.axis);
    out.x = (s.closed ? 1.0 : -1.0) * brep_core::normalized(radial);
    return out;
  }
  out.kind = Kind::torus;
  out.axis = round->axis;
  const double h = dot(secs.front().center - round->centre, out.axis);
  const double rho = length(across(secs.front().center - round->centre, out.axis));
  for (const BallSection& b : secs) {
    if (!(std::abs(dot(b.center - round->centre, out.axis) - h) <= tol)) return std::nullopt;
    if (!(std::abs(length(across(b.center - round->centre, out.axis)) - rho) <= tol)) return std::nullopt;
  }
  // A ring torus, the horn torus whose tube just reaches its axis (a ball
  // rolled round the arc of an earlier fillet twice its radius), or a
  // spindle torus, its tube crossing the axis (round an arc of less than
  // twice its radius).
  if (!(rho > tol)) return std::nullopt;
  out.centre = round->centre + h * out.axis;
  out.radius = rho;
  // Angles round the axis start where a closed fillet starts, else on the
  // far side from the fillet.
  const Vec3 radial = across((s.closed ? secs.front() : mid).center - out.centre, out.axis);
  out.x = (s.closed ? 1.0 : -1.0) * brep_core::normalized(radial);
  return out;
}

std::optional<BallSection> Blender::section_at(const BlendEdge& e, double t, std::optional<UV> h0,
                                               std::optional<UV> h1) const {
  const CurvePoint cp = e.rail.eval(t);
  return stripe_section(e.s0, e.s1, cp.point, cp.d1, r_, e.side, chamfer_, h0, h1);
}

std::optional<BallSection> Blender::adopted(const BlendEdge& e, Vec3 center, Vec3 on0, Vec3 on1) const {
  const auto a = brep_core::surface_nearest_parameter(e.s0, on0, std::nullopt, 50);
  const auto b = brep_core::surface_nearest_parameter(e.s1, on1, std::nullopt, 50);
  if (!a || !b) return std::nullopt;
  const auto fa = foot_on_surface(e.s0, on0, *a);
  const auto fb = foot_on_surface(e.s1, on1, *b);
  if (!fa || !fb) return std::nullopt;
  if (!(length(e.s0.point((*fa)[0], (*fa)[1]) - on0) < 1e-7) ||
      !(length(e.s1.point((*fb)[0], (*fb)[1]) - on1) < 1e-7))
    return std::nullopt;
  return BallSection{
      center, on0, *fa, e.s0.unit_normal((*fa)[0], (*fa)[1]), on1, *fb, e.s1.unit_normal((*fb)[0], (*fb)[1])};
}

bool Blender::make_edges(const std::vector<EdgeId>& selected) {
  for (EdgeId id : selected) {
    const auto* faces = map_.find(id);
    if (!faces || faces->size() != 2) return false;
    BlendEdge b;
    b.id = id;
    b.f0 = (*faces)[0];
    b.f1 = (*faces)[1];
    const auto e = edge_select::find_edge_in_face(shell_[b.f0], id);
    if (!e) return false;
    b.edge = *e;
    b.s0 = edge_select::oriented_surface(shell_[b.f0]);
    b.s1 = edge_select::oriented_surface(shell_[b.f1]);
    b.rail = edge_select::oriented_curve(*e);
    std::tie(b.t0, b.t1) = b.rail.range();
    // Convex where the faces' normals turn about the edge the way it runs.
    const double tm = 0.5 * (b.t0 + b.t1);
    const CurvePoint cp = b.rail.eval(tm);
    const Vec3 n0 = normal_at(b.s0, cp.point);
    const Vec3 n1 = normal_at(b.s1, cp.point);
    const double turn = dot(cross(n0, n1), brep_core::normalized(cp.d1));
    if (!(std::abs(turn) > 1e-3)) return false;
    b.side = turn > 0 ? 1 : -1;
    Stripe s;
    s.e = std::move(b);
    s.closed = s.e.edge.start() == s.e.edge.end();
    s.start.t_build = s.e.t0;
    s.end.t_build = s.e.t1;
    stripe_of_[id] = stripes_.size();
    stripes_.push_back(std::move(s));
  }
  return !stripes_.empty();
}

bool Blender::plan_vertices() {
  std::vector<Vertex> vertices;
  std::set<std::uint64_t> seen;
  for (const Stripe& s : stripes_)
    for (const Vertex& v : {s.e.edge.start(), s.e.edge.end()})
      if (seen.insert(v.id()).second) vertices.push_back(v);
  for (const Vertex& v : vertices) {
    VertexPlan plan;
    plan.v = v;
    plan.around = around_.at(v);
    std::vector<const AtVertex*> chosen;
    std::vector<const AtVertex*> others;
    for (const AtVertex& a : plan.around) {
      const bool picked = stripe_of_.contains(edge_id(a.edge));
      // A seam (one face on both sides) may meet a fillet's end; nothing
      // else but edges between two faces.
      if (a.faces.size() != 2 && (picked || a.faces.size() != 1)) return false;
      (picked ? chosen : others).push_back(&a);
    }
    const bool seams =
        std::any_of(others.begin(), others.end(), [](const AtVertex* a) { return a->faces.size() != 2; });
    for (const AtVertex* a : chosen) plan.stripes.push_back(stripe_of_.at(edge_id(a->edge)));
    const Vec3 p = v.read();
    if (chosen.size() == 1 && stripes_[plan.stripes[0]].closed) {
      plan.kind = Meeting::Smooth;
      // A closed edge runs on into itself without a kink; only edges between
      // the fillet's far faces may meet its ends.
      const BlendEdge& e = stripes_[plan.stripes[0]].e;
      const Vec3 t0 = brep_core::normalized(e.rail.eval(e.t0).d1);
      const Vec3 t1 = brep_core::normalized(e.rail.eval(e.t1).d1);
      if (!(dot(t0, t1) > kTangentDot)) return false;
      for (const AtVertex* o : others)
        if (shares(o->faces, e.f0) && shares(o->faces, e.f1)) return false;
    } else if (chosen.size() == 2) {
      const BlendEdge& a = stripes_[plan.stripes[0]].e;
      const BlendEdge& b = stripes_[plan.stripes[1]].e;
      if (a.side != b.side) return false;
      const bool tangent = dot(unit_tangent(a.edge, v), unit_tangent(b.edge, v)) < -kTangentDot;
      std::vector<std::size_t> common;
      for (std::size_t f : {a.f0, a.f1})
        if (f == b.f0 || f == b.f1) common.push_back(f);
      if (tangent) {
        plan.kind = Meeting::Smooth;
        if (common.empty()) return false;
        // The other edges at the vertex run between the far faces.
        for (const AtVertex* o : others)
          for (std::size_t f : common)
            if (common.size() == 1 && shares(o->faces, f)) return false;
        if (others.size() > 1) return false;
      } else {
        plan.kind = Meeting::Mitre;
        if (common.size() != 1 || others.size() != 1 || seams) return false;
        const std::size_t ba = other_face({a.f0, a.f1}, common[0]);
        const std::size_t bb = other_face({b.f0, b.f1}, common[0]);
        if (!(shares(others[0]->faces, ba) && shares(others[0]->faces, bb))) return false;
      }
    } else if (chosen.size() == 3) {
      plan.kind = Meeting::Corner;
      if (!others.empty()) return false;
      std::set<std::size_t> faces;
      int side = 0;
      for (std::size_t s : plan.stripes) {
        faces.insert(stripes_[s].e.f0);
        faces.insert(stripes_[s].e.f1);
        if (side != 0 && stripes_[s].e.side != side) return false;
        side = stripes_[s].e.side;
      }
      if (faces.size() != 3) return false;
    } else if (chosen.size() == 1) {
      plan.kind = Meeting::EndFace;
      if (others.size() != 2 || seams) return false;
      const BlendEdge& e = stripes_[plan.stripes[0]].e;
      const AtVertex* ea = shares(others[0]->faces, e.f0) ? others[0] : others[1];
      const AtVertex* eb = ea == others[0] ? others[1] : others[0];
      if (!shares(ea->faces, e.f0) || !shares(eb->faces, e.f1)) return false;
      const std::size_t c = other_face(ea->faces, e.f0);
      if (c != other_face(eb->faces, e.f1) || c == e.f0 || c == e.f1) return false;
      // An end face that runs on smoothly from a fillet's face would need
      // the fillet to wrap round it.
      const Vec3 nc = normal_at(edge_select::oriented_surface(shell_[c]), p);
      if (dot(nc, normal_at(e.s0, p)) > kTangentDot || dot(nc, normal_at(e.s1, p)) > kTangentDot)
        return false;
    } else {
      return false;
    }
    plans_.push_back(std::move(plan));
  }
  return true;
}

bool Blender::prepare_smooth(VertexPlan& plan) {
  const Vertex& v = plan.v;
  Stripe& first = stripes_[plan.stripes[0]];
  const BlendEdge& e = first.e;
  const double t = first.closed ? e.t0 : (starts_at(plan.stripes[0], v) ? e.t0 : e.t1);
  const auto s = section_at(e, t, std::nullopt, std::nullopt);
  if (!s) return false;
  if (first.closed) {
    first.start.fixed = *s;
    first.start.t_build = e.t0;
    first.end.t_build = e.t1;
    return true;
  }
  end_at(plan.stripes[0], v).fixed = *s;
  // The neighbour takes the same ball: its face on the first one's f0 side
  // is the shared face or the one tangent to it.
  const std::size_t k = plan.stripes[1];
  const BlendEdge& o = stripes_[k].e;
  const Vec3 n0 = normal_at(o.s0, s->p0);
  const bool same_sides = dot(n0, s->n0) > kTangentDot;
  const auto a = same_sides ? adopted(o, s->center, s->p0, s->p1) : adopted(o, s->center, s->p1, s->p0);
  if (!a) return false;
  end_at(k, v).fixed = *a;
  return true;
}

bool Blender::prepare_corner(VertexPlan& plan) {
  const Vertex& v = plan.v;
  const Vec3 p = v.read();
  // The three faces, each with its surface.
  std::vector<std::size_t> faces;
  for (std::size_t s : plan.stripes)
    for (std::size_t f : {stripes_[s].e.f0, stripes_[s].e.f1})
      if (std::find(faces.begin(), faces.end(), f) == faces.end()) faces.push_back(f);
  std::array<NurbsSurface, 3> surf;
  std::array<UV, 3> hints;
  for (std::size_t i = 0; i < 3; ++i) {
    surf[i] = edge_select::oriented_surface(shell_[faces[i]]);
    const auto uv = brep_core::surface_nearest_parameter(surf[i], p, std::nullopt, 50);
    if (!uv) return false;
    hints[i] = *uv;
  }
  const int side = stripes_[plan.stripes[0]].e.side;
  Vec3 inward{};
  for (std::size_t i = 0; i < 3; ++i) inward = inward + surf[i].unit_normal(hints[i][0], hints[i][1]);
  const auto ball = ball_touching({&surf[0], &surf[1], &surf[2]},
                                  p - (side * r_) * brep_core::normalized(inward), hints, r_, side);
  if (!ball) return false;
  auto contact_on = [&](std::size_t f) {
    for (std::size_t i = 0; i < 3; ++i)
      if (faces[i] == f) return ball->contacts[i];
    return Vec3{};
  };
  for (std::size_t s : plan.stripes) {
    const BlendEdge& e = stripes_[s].e;
    const bool at_start = starts_at(s, v);
    // The rail parameter whose normal plane holds the corner ball's centre.
    double t = at_start ? e.t0 : e.t1;
    for (int it = 0; it < 100; ++it) {
      const CurvePoint cp = e.rail.eval(t);
      const double dd = dot(cp.d1, cp.d1);
      if (!(dd > 0.0)) return false;
      const double step = dot(ball->center - cp.point, cp.d1) / dd;
      t += step;
      if (std::abs(step) <= 1e-14 * (1.0 + std::abs(t))) break;
    }
    if (!(t > e.t0 && t < e.t1)) return false;
    const auto section = adopted(e, ball->center, contact_on(e.f0), contact_on(e.f1));
    if (!section) return false;
    BlendEnd& end = end_at(s, v);
    end.t_build = t;
    end.fixed = *section;
  }
  return true;
}

bool Blender::prepare_extended(VertexPlan& plan) {
  for (std::size_t s : plan.stripes) {
    const BlendEdge& e = stripes_[s].e;
    const bool at_start = starts_at(s, plan.v);
    const double t = at_start ? e.t0 : e.t1;
    const double speed = length(e.rail.eval(t).d1);
    if (!(speed > 0.0)) return false;
    // A flush end face holds the fillet's section at the vertex itself.
    if (plan.kind == Meeting::EndFace) {
      const auto sec = section_at(e, t, std::nullopt, std::nullopt);
      if (!sec) return false;
      std::size_t c = 0;
      for (const AtVertex& a : plan.around)
        if (!stripe_of_.contains(edge_id(a.edge)))
          for (std::size_t f : a.faces)
            if (f != e.f0 && f != e.f1) c = f;
      const NurbsSurface cs = edge_select::oriented_surface(shell_[c]);
      // A flat end face holds the section also where it lies past the face's
      // own patch: a fillet running into an inside corner ends there, and the
      // end face grows by the piece of the corner the fillet leaves.
      const bool flat = kinds_ != nullptr && [&] {
        const auto k = kinds_->find(shell_[c].surface.id());
        return k != kinds_->end() && k->second.kind == brep_core::Elementary::Kind::plane;
      }();
      // Points of the section: along the chamfer's segment, or round the
      // ball's arc from one contact to the other.
      const Vec3 a = sec->p0 - sec->center;
      const Vec3 b = sec->p1 - sec->center;
      const double turn = std::atan2(length(cross(a, b)), dot(a, b));
      const Vec3 up = brep_core::normalized(cross(cross(a, b), a));
      bool flush = true;
      std::optional<UV> hint;
      for (int k = 0; k <= 8 && flush; ++k) {
        const double f = k / 8.0;
        const Vec3 q = chamfer_
                           ? sec->p0 + f * (sec->p1 - sec->p0)
                           : sec->center + std::cos(f * turn) * a + (std::sin(f * turn) * length(a)) * up;
        auto uv = brep_core::surface_nearest_parameter(cs, q, hint, 50);
        if (flat && uv && !(length(cs.point((*uv)[0], (*uv)[1]) - q) < 1e-9 * (1.0 + length(q))))
          uv = foot_on_surface(cs, q, *uv);
        flush = uv && length(cs.point((*uv)[0], (*uv)[1]) - q) < 1e-9 * (1.0 + length(q));
        hint = uv;
      }
      if (flush) {
        BlendEnd& end = end_at(s, plan.v);
        end.t_build = t;
        end.fixed = *sec;
        continue;
      }
    }
    const double reach = 3.0 * r_ / speed;
    end_at(s, plan.v).t_build = at_start ? t - reach : t + reach;
  }
  return true;
}

bool Blender::prepare(VertexPlan& plan) {
  switch (plan.kind) {
    case Meeting::Smooth:
      return prepare_smooth(plan);
    case Meeting::Corner:
      // Three chamfers meet in mitres, like two.
      return chamfer_ ? prepare_extended(plan) : prepare_corner(plan);
    case Meeting::EndFace:
    case Meeting::Mitre:
      return prepare_extended(plan);
  }
  return false;
}

bool Blender::short_edges_end_within() const {
  for (const VertexPlan& plan : plans_)
    for (const std::size_t s : plan.stripes) {
      const Stripe& st = stripes_[s];
      if (!short_edges_.contains(st.e.id)) continue;
      // A whole circle has no ends to hold it: it keeps to the length rule.
      if (st.closed) return false;
      switch (plan.kind) {
        case Meeting::Smooth:
          break;
        case Meeting::Corner:
          // The corner ball's section lies inside the edge (checked when it
          // was placed); from both ends they must not cross (the sweep's
          // range).
          if (chamfer_) return false;
          break;
        case Meeting::EndFace:
          if (!(st.e.edge.start() == plan.v ? st.start : st.end).fixed) return false;
          break;
        case Meeting::Mitre:
          return false;
      }
    }
  return true;
}

// Each stripe is swept from its own surfaces, rail and end sections alone,
// so the stripes are swept side by side on the worker pool, each into its
// own slot. They are taken up in order, as if swept one after another: up
// to the first that can't be swept (a stripe after one with an empty range
// is not swept at all).
bool Blender::sweep() {
  std::vector<StripeRequest> requests;
  for (Stripe& s : stripes_) {
    StripeRequest rq;
    rq.s0 = &s.e.s0;
    rq.s1 = &s.e.s1;
    rq.rail = &s.e.rail;
    rq.r = r_;
    rq.side = s.e.side;
    rq.chamfer = chamfer_;
    rq.t_lo = s.start.t_build;
    rq.t_hi = s.end.t_build;
    rq.first = s.start.fixed;
    rq.last = s.end.fixed;
    rq.closed = s.closed;
    if (!(rq.t_hi > rq.t_lo)) break;
    requests.push_back(std::move(rq));
  }
  std::vector<std::optional<StripeGeometry>> swept(requests.size());
  std::vector<std::exception_ptr> thrown(requests.size());
  brep_core::for_each_index(requests.size(), [&](std::size_t k) {
    try {
      swept[k] = sweep_stripe(requests[k]);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  });
  for (std::size_t k = 0; k < swept.size(); ++k) {
    if (thrown[k]) std::rethrow_exception(thrown[k]);
    if (!swept[k]) return false;
    stripes_[k].geometry = std::move(*swept[k]);
  }
  return requests.size() == stripes_.size();
}

bool Blender::cut_near(const FEdge& e, const Vertex& v, const Vertex& at) {
  if (e.front == e.back) return false;
  auto& cuts = cuts_[edge_id(e)];
  cuts[v.id()] = at;
  return true;
}

// The edge across a stripe at a fixed v: its section.
FEdge section_edge(const NurbsSurface& s, double v, const Vertex& a, const Vertex& b) {
  return FEdge{a, b, CurveHandle::make(FilletCurve{brep_core::surface_curve_at_v(s, v)}), true};
}

bool Blender::finish_smooth(VertexPlan& plan) {
  const Vertex& v = plan.v;
  Stripe& first = stripes_[plan.stripes[0]];
  const BallSection& sec = first.closed ? *first.start.fixed : *end_at(plan.stripes[0], v).fixed;
  const Vertex x0 = Vertex::make(sec.p0);
  const Vertex x1 = Vertex::make(sec.p1);
  const double t = first.closed ? first.e.t0 : (starts_at(plan.stripes[0], v) ? first.e.t0 : first.e.t1);
  // Across the first stripe from its f0 side to its f1 side.
  const FEdge across = section_edge(first.geometry.surface, t, x0, x1);
  auto set = [&](BlendEnd& end, double tv, bool same_sides) {
    end.v0 = end.v1 = tv;
    end.x0 = same_sides ? x0 : x1;
    end.x1 = same_sides ? x1 : x0;
    end.closing = {same_sides ? across : across.inverse()};
  };
  if (first.closed) {
    set(first.start, first.e.t0, true);
    set(first.end, first.e.t1, true);
  } else {
    set(end_at(plan.stripes[0], v), t, true);
    Stripe& second = stripes_[plan.stripes[1]];
    const bool at_start = starts_at(plan.stripes[1], v);
    const BlendEnd& fixed = end_at(plan.stripes[1], v);
    const bool same_sides = length(fixed.fixed->p0 - sec.p0) < length(fixed.fixed->p0 - sec.p1);
    set(end_at(plan.stripes[1], v), at_start ? second.e.t0 : second.e.t1, same_sides);
  }
  // Edges between the far faces are cut where the section touches them.
  for (const AtVertex& a : plan.around) {
    if (stripe_of_.contains(edge_id(a.edge))) continue;
    const bool on0 = shares(a.faces, first.e.f0);
    const Vertex& at = on0 ? x0 : x1;
    if (!cut_near(a.edge, v, at)) return false;
  }
  return true;
}

bool Blender::finish_corner(VertexPlan& plan) {
  const Vertex& v = plan.v;
  // One vertex per face where the ball touches it.
  std::map<std::size_t, Vertex> touch;
  for (std::size_t s : plan.stripes) {
    const Stripe& st = stripes_[s];
    const BallSection& sec = *end_at(s, v).fixed;
    if (!touch.contains(st.e.f0)) touch[st.e.f0] = Vertex::make(sec.p0);
    if (!touch.contains(st.e.f1)) touch[st.e.f1] = Vertex::make(sec.p1);
  }
  std::vector<Vec3> points;
  FWire loop;
  Vec3 center{};
  for (std::size_t s : plan.stripes) {
    Stripe& st = stripes_[s];
    BlendEnd& end = end_at(s, v);
    center = end.fixed->center;
    end.v0 = end.v1 = end.t_build;
    end.x0 = touch[st.e.f0];
    end.x1 = touch[st.e.f1];
    const FEdge closing = section_edge(st.geometry.surface, end.t_build, end.x0, end.x1);
    end.closing = {closing};
    for (int k = 0; k <= 8; ++k)
      points.push_back(brep_core::surface_curve_at_v(st.geometry.surface, end.t_build).eval(k / 8.0).point);
    // The stripe runs the closing edge from x0 to x1 at its start and back
    // at its end; the corner piece the other way.
    loop.push_back(starts_at(s, v) ? closing.inverse() : closing);
  }
  // Chained end to start.
  FWire chained{loop.front()};
  loop.erase(loop.begin());
  while (!loop.empty()) {
    auto it = std::find_if(loop.begin(), loop.end(),
                           [&](const FEdge& e) { return e.start() == chained.back().end(); });
    if (it == loop.end()) return false;
    chained.push_back(*it);
    loop.erase(it);
  }
  if (!(chained.back().end() == chained.front().start())) return false;
  auto patch = sphere_patch(center, r_, points);
  if (!patch) return false;
  FFace f;
  f.surface = SurfaceHandle::make(std::move(*patch));
  if (kinds_ != nullptr) {
    // A piece of the ball itself, its poles square to where it lies and its
    // angles starting on the far side.
    Vec3 sum{};
    for (const Vec3& p : points) sum = sum + brep_core::normalized(p - center);
    const Vec3 m = brep_core::normalized(sum);
    brep_core::Elementary ball;
    ball.kind = brep_core::Elementary::Kind::sphere;
    ball.centre = center;
    ball.axis = square_to(m);
    ball.x = -1.0 * m;
    ball.radius = r_;
    (*kinds_)[f.surface.id()] = ball;
  }
  f.flag = stripes_[plan.stripes[0]].e.side > 0;
  f.wires.push_back(f.flag ? chained : brep_core::reversed(chained));
  corner_faces_.push_back(std::move(f));
  return true;
}

bool Blender::finish_chamfer_corner(VertexPlan& plan) {
  const Vertex& v = plan.v;
  const std::array<std::size_t, 3> ids{plan.stripes[0], plan.stripes[1], plan.stripes[2]};
  std::array<const NurbsSurface*, 3> g;
  std::array<double, 6> x;
  for (std::size_t i = 0; i < 3; ++i) {
    const Stripe& st = stripes_[ids[i]];
    g[i] = &st.geometry.surface;
    x[2 * i] = 0.5;
    x[2 * i + 1] = starts_at(ids[i], v) ? st.e.t0 : st.e.t1;
  }
  // The point all three chamfers pass through: S0 = S1 = S2.
  bool settled = false;
  for (int it = 0; it < 60 && !settled; ++it) {
    std::array<brep_core::SurfacePoint, 3> sp;
    for (std::size_t i = 0; i < 3; ++i) sp[i] = g[i]->eval(x[2 * i], x[2 * i + 1]);
    const Vec3 d01 = sp[0].point - sp[1].point;
    const Vec3 d12 = sp[1].point - sp[2].point;
    if (length(d01) + length(d12) < 1e-12 * (1.0 + length(sp[0].point))) {
      settled = true;
      break;
    }
    std::array<std::array<double, 6>, 6> m{};
    std::array<double, 6> rhs{};
    const auto put = [&](std::size_t row0, std::size_t i, double sign) {
      const Vec3 du = sign * sp[i].du;
      const Vec3 dv = sign * sp[i].dv;
      const double cu[3] = {du.x, du.y, du.z};
      const double cv[3] = {dv.x, dv.y, dv.z};
      for (std::size_t k = 0; k < 3; ++k) {
        m[row0 + k][2 * i] = cu[k];
        m[row0 + k][2 * i + 1] = cv[k];
      }
    };
    put(0, 0, 1.0);
    put(0, 1, -1.0);
    put(3, 1, 1.0);
    put(3, 2, -1.0);
    rhs = {-d01.x, -d01.y, -d01.z, -d12.x, -d12.y, -d12.z};
    const auto step = solve_square(m, rhs);
    if (!step) return false;
    for (std::size_t k = 0; k < 6; ++k) x[k] += (*step)[k];
  }
  if (!settled) return false;
  const Vertex apex = Vertex::make(g[0]->point(x[0], x[1]));
  // The mitre of each pair of chamfers on the face they share, from that
  // face to the common point; one vertex per face.
  std::map<std::size_t, Vertex> touch;
  std::map<std::size_t, FEdge> mitre_on;
  std::map<std::pair<std::size_t, std::size_t>, double> trim;  // (stripe, face) → v
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j) {
      const Stripe& a = stripes_[ids[i]];
      const Stripe& b = stripes_[ids[j]];
      const std::size_t face = a.e.f0 == b.e.f0 || a.e.f0 == b.e.f1 ? a.e.f0 : a.e.f1;
      const double ua = a.e.f0 == face ? 0.0 : 1.0;
      const double ub = b.e.f0 == face ? 0.0 : 1.0;
      std::array<double, 3> last{x[2 * i + 1], ub, x[2 * j + 1]};
      std::optional<double> v_first_a;
      std::optional<double> v_first_b;
      const auto curve = fitted_curve(
          [&](double s) -> std::optional<Vec3> {
            const double u = ua + s * (x[2 * i] - ua);
            std::array<double, 3> start = last;
            if (s == 1.0) start = {x[2 * i + 1], x[2 * j], x[2 * j + 1]};
            const auto got = meet_at_u(*g[i], u, *g[j], start);
            if (!got) return std::nullopt;
            last = *got;
            if (s == 0.0) {
              v_first_a = (*got)[0];
              v_first_b = (*got)[2];
            }
            return g[i]->point(u, (*got)[0]);
          },
          4);
      if (!curve || !v_first_a || !v_first_b) return false;
      if (!(length(curve->eval(1.0).point - apex.read()) < 1e-7)) return false;
      const Vertex on_face = Vertex::make(curve->eval(0.0).point);
      NurbsCurve c = *curve;
      touch[face] = on_face;
      mitre_on[face] = FEdge{on_face, apex, CurveHandle::make(FilletCurve{std::move(c)}), true};
      trim[{ids[i], face}] = *v_first_a;
      trim[{ids[j], face}] = *v_first_b;
    }
  if (touch.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    Stripe& st = stripes_[ids[i]];
    BlendEnd& end = end_at(ids[i], v);
    end.x0 = touch[st.e.f0];
    end.x1 = touch[st.e.f1];
    end.v0 = trim[{ids[i], st.e.f0}];
    end.v1 = trim[{ids[i], st.e.f1}];
    // From the f0 side to the common point, then out to the f1 side.
    end.closing = {mitre_on[st.e.f0], mitre_on[st.e.f1].inverse()};
  }
  return true;
}

bool Blender::finish_end_face(VertexPlan& plan) {
  const Vertex& v = plan.v;
  const std::size_t si = plan.stripes[0];
  Stripe& st = stripes_[si];
  const BlendEdge& e = st.e;
  BlendEnd& end = end_at(si, v);
  const FEdge* ea = nullptr;
  const FEdge* eb = nullptr;
  std::size_t c = 0;
  for (const AtVertex& a : plan.around) {
    if (edge_id(a.edge) == e.id) continue;
    (shares(a.faces, e.f0) ? ea : eb) = &a.edge;
    c = other_face(a.faces, shares(a.faces, e.f0) ? e.f0 : e.f1);
  }
  if (ea == nullptr || eb == nullptr) return false;
  const NurbsSurface& surface = st.geometry.surface;
  if (end.fixed) {
    // Flush: the section at the vertex closes the fillet.
    end.v0 = end.v1 = end.t_build;
    end.x0 = Vertex::make(end.fixed->p0);
    end.x1 = Vertex::make(end.fixed->p1);
    end.closing = {section_edge(surface, end.t_build, end.x0, end.x1)};
  } else {
    const NurbsSurface cs = edge_select::oriented_surface(shell_[c]);
    const double tv = starts_at(si, v) ? e.t0 : e.t1;
    // Where the stripe meets the end face, from its f0 side to its f1 side.
    std::vector<std::pair<double, std::array<double, 3>>> solved;
    auto solve = [&](double u) -> std::optional<std::array<double, 3>> {
      std::array<double, 3> x;
      if (solved.empty()) {
        const Vec3 q = surface.point(u, tv);
        const auto uv = brep_core::surface_nearest_parameter(cs, q, std::nullopt, 50);
        if (!uv) return std::nullopt;
        x = {tv, (*uv)[0], (*uv)[1]};
      } else {
        x = guess_from(solved, u, {0.0, 0.0, 0.0});
      }
      const auto got = meet_at_u(surface, u, cs, x);
      if (got) solved.emplace_back(u, *got);
      return got;
    };
    const auto curve = fitted_curve(
        [&](double u) -> std::optional<Vec3> {
          const auto x = solve(u);
          if (!x) return std::nullopt;
          return surface.point(u, (*x)[0]);
        },
        8);
    if (!curve) return false;
    const auto a = solve(0.0);
    const auto b = solve(1.0);
    if (!a || !b) return false;
    const double lo = std::min(st.start.t_build, st.end.t_build);
    const double hi = std::max(st.start.t_build, st.end.t_build);
    for (const auto& [u, x] : solved)
      if (!(x[0] > lo && x[0] < hi)) return false;
    end.v0 = (*a)[0];
    end.v1 = (*b)[0];
    end.x0 = Vertex::make(curve->eval(0.0).point);
    end.x1 = Vertex::make(curve->eval(1.0).point);
    end.closing = {FEdge{end.x0, end.x1, CurveHandle::make(FilletCurve{*curve}), true}};
  }
  if (!cut_near(*ea, v, end.x0) || !cut_near(*eb, v, end.x1)) return false;
  // The end face runs from the f0 side's cut to the f1 side's or back.
  extra_[c][v.id()] = end.closing.front();
  return true;
}

bool Blender::finish_mitre(VertexPlan& plan) {
  const Vertex& v = plan.v;
  const std::size_t ia = plan.stripes[0];
  const std::size_t ib = plan.stripes[1];
  Stripe& sa = stripes_[ia];
  Stripe& sb = stripes_[ib];
  const std::size_t shared = sa.e.f0 == sb.e.f0 || sa.e.f0 == sb.e.f1 ? sa.e.f0 : sa.e.f1;
  const bool a_on0 = sa.e.f0 == shared;
  const bool b_on0 = sb.e.f0 == shared;
  const NurbsSurface& A = sa.geometry.surface;
  const NurbsSurface& B = sb.geometry.surface;
  const double ta = starts_at(ia, v) ? sa.e.t0 : sa.e.t1;
  const double tb = starts_at(ib, v) ? sb.e.t0 : sb.e.t1;
  // Along the first stripe from the shared face's side: (v on the first,
  // u and v on the second).
  std::vector<std::pair<double, std::array<double, 3>>> solved;
  auto solve = [&](double s) -> std::optional<std::array<double, 3>> {
    const double u = a_on0 ? s : 1.0 - s;
    std::array<double, 3> x{ta, b_on0 ? s : 1.0 - s, tb};
    if (s == 0.0) {
      // Both fillets touch the shared face there: their contact curves on
      // it cross.
      const NurbsCurve ra = brep_core::surface_row(A, a_on0 ? 0 : A.u_count - 1);
      const NurbsCurve rb = brep_core::surface_row(B, b_on0 ? 0 : B.u_count - 1);
      const auto got = brep_core::closest_parameters([&](double t) { return ra.eval(t); },
                                                     [&](double t) { return rb.eval(t); }, ta, tb, 100);
      if (!got || !(length(ra.eval((*got)[0]).point - rb.eval((*got)[1]).point) < 1e-9)) return std::nullopt;
      x = {(*got)[0], b_on0 ? 0.0 : 1.0, (*got)[1]};
      solved.emplace_back(s, x);
      return x;
    }
    if (!solved.empty()) x = guess_from(solved, s, {0.0, b_on0 ? 1.0 : -1.0, 0.0});
    const auto got = meet_at_u(A, u, B, x);
    if (got) solved.emplace_back(s, *got);
    return got;
  };
  const auto curve = fitted_curve(
      [&](double s) -> std::optional<Vec3> {
        const auto x = solve(s);
        if (!x) return std::nullopt;
        return A.point(a_on0 ? s : 1.0 - s, (*x)[0]);
      },
      8);
  if (!curve) return false;
  const auto at0 = solve(0.0);
  const auto at1 = solve(1.0);
  if (!at0 || !at1) return false;
  // The second stripe is met on its own contacts at both ends.
  const double bu0 = b_on0 ? 0.0 : 1.0;
  if (!(std::abs((*at0)[1] - bu0) < 1e-6) || !(std::abs((*at1)[1] - (1.0 - bu0)) < 1e-6)) return false;
  for (const auto& [s, x] : solved) {
    if (!(x[0] > std::min(sa.start.t_build, sa.end.t_build) &&
          x[0] < std::max(sa.start.t_build, sa.end.t_build)))
      return false;
    if (!(x[2] > std::min(sb.start.t_build, sb.end.t_build) &&
          x[2] < std::max(sb.start.t_build, sb.end.t_build)))
      return false;
  }
  const Vertex xs = Vertex::make(curve->eval(0.0).point);  // on the shared face
  const Vertex xo = Vertex::make(curve->eval(1.0).point);  // on the edge between the far faces
  const FEdge mitre{xs, xo, CurveHandle::make(FilletCurve{*curve}), true};
  auto set = [&](BlendEnd& end, bool on0, double v_shared, double v_far) {
    end.v0 = on0 ? v_shared : v_far;
    end.v1 = on0 ? v_far : v_shared;
    end.x0 = on0 ? xs : xo;
    end.x1 = on0 ? xo : xs;
    end.closing = {on0 ? mitre : mitre.inverse()};
  };
  set(end_at(ia, v), a_on0, (*at0)[0], (*at1)[0]);
  set(end_at(ib, v), b_on0, (*at0)[2], (*at1)[2]);
  for (const AtVertex& a : plan.around)
    if (!stripe_of_.contains(edge_id(a.edge))) {
      // The far point must lie on that edge.
      const FilletCurve c = a.edge.curve.read();
      const Vec3 y = xo.read();
      if (!(length(c.point(param_near(c, y)) - y) < 1e-6)) return false;
      if (!cut_near(a.edge, v, xo)) return false;
    }
  return true;
}

bool Blender::finish(VertexPlan& plan) {
  switch (plan.kind) {
    case Meeting::Smooth:
      return finish_smooth(plan);
    case Meeting::Corner:
      return chamfer_ ? finish_chamfer_corner(plan) : finish_corner(plan);
    case Meeting::EndFace:
      return finish_end_face(plan);
    case Meeting::Mitre:
      return finish_mitre(plan);
  }
  return false;
}

bool Blender::assemble() {
  // The contact curves between the stripes' two ends.
  for (Stripe& s : stripes_) {
    const NurbsSurface& g = s.geometry.surface;
    const double lo = std::min(s.start.t_build, s.end.t_build);
    const double hi = std::max(s.start.t_build, s.end.t_build);
    auto piece = [&](std::size_t row, double a, double b) -> std::optional<NurbsCurve> {
      if (!(b - a > 1e-7 * (1.0 + std::abs(hi - lo)))) return std::nullopt;
      if (a < lo - 1e-12 || b > hi + 1e-12) return std::nullopt;
      return brep_core::sub_curve(brep_core::surface_row(g, row), std::max(a, lo), std::min(b, hi));
    };
    const auto c0 = piece(0, s.start.v0, s.end.v0);
    const auto c1 = piece(g.u_count - 1, s.start.v1, s.end.v1);
    if (!c0 || !c1) return false;
    s.contact0 = FEdge{s.start.x0, s.end.x0, CurveHandle::make(FilletCurve{*c0}), true};
    s.contact1 = FEdge{s.start.x1, s.end.x1, CurveHandle::make(FilletCurve{*c1}), true};
  }
  // The unselected edges cut back at their ends, each as the first face in
  // the shell's order that runs it has it (gathered in one walk).
  std::map<EdgeId, FEdge> first_uses;
  if (!cuts_.empty())
    for (const FFace& f : shell_)
      for (const FWire& w : edge_select::oriented_boundary(f))
        for (const FEdge& use : w)
          if (cuts_.contains(edge_id(use))) first_uses.emplace(edge_id(use), use);
  for (const auto& [id, cuts] : cuts_) {
    const auto found = first_uses.find(id);
    if (found == first_uses.end()) return false;
    const FEdge* e = &found->second;
    FilletCurve c = e->curve.read();
    const auto [a, b] = c.range();
    double sa = a;
    double sb = b;
    Vertex front = e->front;
    Vertex back = e->back;
    if (auto it = cuts.find(e->front.id()); it != cuts.end()) {
      sa = param_near(c, it->second.read());
      front = it->second;
    }
    if (auto it = cuts.find(e->back.id()); it != cuts.end()) {
      sb = param_near(c, it->second.read());
      back = it->second;
    }
    const double margin = 1e-6 * (1.0 + std::abs(b - a));
    if (!(sb - sa > margin)) return false;
    const Vec3 p = front.read();
    const Vec3 q = back.read();
    const bool past_front = sa == a && !brep_core::same_point(c.point(a), p, 1e-6);
    const bool past_back = sb == b && !brep_core::same_point(c.point(b), q, 1e-6);
    if (past_front || past_back) {
      // A new end past the old one: a straight edge is stretched along its
      // line to it (where a fillet runs into an inside corner, the edge
      // beyond the corner carries on to the fillet's end); nothing else is.
      const Vec3 from = c.point(a);
      const Vec3 along = c.point(b) - from;
      const double len = length(along);
      if (!(len > 0.0)) return false;
      const Vec3 d = (1.0 / len) * along;
      const double tol = 1e-9 * (1.0 + length(from) + len);
      for (int k = 1; k < 8; ++k)
        if (!(length(cross(c.point(a + (b - a) * k / 8.0) - from, d)) <= tol)) return false;
      if (!(length(cross(p - from, d)) <= tol) || !(length(cross(q - from, d)) <= tol) ||
          !(dot(q - p, d) > 0.0))
        return false;
      NurbsCurve line;
      line.degree = 1;
      line.knots = {0, 0, 1, 1};
      line.poles = {{p.x, p.y, p.z, 1.0}, {q.x, q.y, q.z, 1.0}};
      cut_edges_[id] = FEdge{front, back, CurveHandle::make(FilletCurve{std::move(line)}), true};
      continue;
    }
    if (sb < b - margin) c = c.cut(sb).first;
    if (sa > a + margin) c = c.cut(sa).second;
    cut_edges_[id] = FEdge{front, back, CurveHandle::make(std::move(c)), true};
    keep_source(*e, cut_edges_[id]);
  }
  std::map<std::uint64_t, const VertexPlan*> plan_of;
  for (const VertexPlan& p : plans_) plan_of[p.v.id()] = &p;
  result = shell_;
  // The faces of the solid, each boundary walked as the face runs it.
  for (std::size_t fi = 0; fi < shell_.size(); ++fi) {
    const FFace& face = shell_[fi];
    bool touched = false;
    std::vector<FWire> loops;
    for (const FWire& w : oriented_boundary(face)) {
      FWire out;
      for (std::size_t k = 0; k < w.size(); ++k) {
        const FEdge& e = w[k];
        const EdgeId id = edge_id(e);
        if (auto s = stripe_of_.find(id); s != stripe_of_.end()) {
          const Stripe& st = stripes_[s->second];
          out.push_back(fi == st.e.f0 ? st.contact0 : st.contact1.inverse());
          touched = true;
        } else if (auto c = cut_edges_.find(id); c != cut_edges_.end()) {
          out.push_back(e.flag ? c->second : c->second.inverse());
          touched = true;
        } else {
          out.push_back(e);
        }
        // At the vertex where this edge ends, the face may get an edge of a
        // fillet's closing.
        if (auto x = extra_.find(fi); x != extra_.end())
          if (auto it = x->second.find(e.end().id()); it != x->second.end()) {
            const FEdge& closing = it->second;
            out.push_back(closing.start() == out.back().end() ? closing : closing.inverse());
          }
      }
      loops.push_back(std::move(out));
    }
    if (!touched) continue;
    if (!loops_close(loops)) return false;
    FFace nf;
    nf.flag = face.flag;
    nf.surface = SurfaceHandle::make(face.surface.read());
    for (const FWire& w : loops) nf.wires.push_back(face.flag ? w : brep_core::reversed(w));
    result[fi] = std::move(nf);
  }
  // The fillet faces.
  for (const Stripe& s : stripes_) {
    FWire loop{s.contact0.inverse()};
    loop.insert(loop.end(), s.start.closing.begin(), s.start.closing.end());
    loop.push_back(s.contact1);
    const FWire back = brep_core::reversed(s.end.closing);
    loop.insert(loop.end(), back.begin(), back.end());
    if (!loops_close({loop})) return false;
    FFace f;
    f.surface = SurfaceHandle::make(s.geometry.surface);
    if (auto kind = swept_kind(s); kind && exact_contacts(s, *kind)) (*kinds_)[f.surface.id()] = *kind;
    f.flag = true;
    f.wires.push_back(std::move(loop));
    result.push_back(std::move(f));
  }
  for (FFace& f : corner_faces_) result.push_back(std::move(f));
  return true;
}

const char* meeting_name(Meeting m) {
  switch (m) {
    case Meeting::Smooth:
      return "tangent run";
    case Meeting::Corner:
      return "corner";
    case Meeting::EndFace:
      return "end face";
    case Meeting::Mitre:
      break;
  }
  return "mitre";
}

bool declined(const std::string& why) {
  if (edge_select::debug_enabled()) edge_select::trace("debug fillet blend: declined at " + why + ".");
  return false;
}

bool Blender::run(const std::vector<EdgeId>& selected) {
  if (!make_edges(selected)) return declined("the selected edges");
  if (!plan_vertices()) return declined("the meetings of the fillets");
  for (VertexPlan& p : plans_)
    if (!prepare(p)) return declined(std::string("the ends before the sweep (") + meeting_name(p.kind) + ")");
  if (!short_edges_end_within()) return declined("an edge shorter than twice the radius");
  if (!sweep()) return declined("the sweep");
  for (VertexPlan& p : plans_)
    if (!finish(p)) return declined(std::string("the ends after the sweep (") + meeting_name(p.kind) + ")");
  if (!assemble()) return declined("the faces");
  if (brep_core::shell_condition(result) != brep_core::ShellCondition::Closed &&
      brep_core::shell_condition(shell_) == brep_core::ShellCondition::Closed)
    return declined("the closed shell");
  return true;
}

}  // namespace

Outcome<bool> blend_edges(FilletShell& shell, const std::vector<EdgeId>& selected,
                          const FilletOptions& options, SurfaceKinds* kinds,
                          const std::set<EdgeId>& short_edges, SourceCurves* sources) {
  const auto* constant = std::get_if<RadiusLaw::Constant>(&options.radius.law);
  if (constant == nullptr || !(options.profile.is_round() || options.profile.is_chamfer())) return false;
  if (selected.empty()) return false;
  Blender b(shell, constant->r, options.profile.is_chamfer(), kinds, short_edges, sources);
  if (!b.run(tangent_chains(shell, selected))) return false;
  shell = std::move(b.result);
  return true;
}

}  // namespace corvantile::fillet
