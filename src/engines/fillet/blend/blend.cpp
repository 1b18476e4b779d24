#include "engines/fillet/blend/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <numbers>
#include <set>
#include <utility>

#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/blend/blend_internal.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

namespace {

constexpr double kTangentDot = 0.99984769515639127;  // cos 1°

}  // namespace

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

namespace {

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

}  // namespace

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

std::size_t other_face(const std::vector<std::size_t>& faces, std::size_t f) {
  return faces[0] == f ? faces[1] : faces[0];
}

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

namespace {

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

}  // namespace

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
