// The blend's last phases: each vertex of the selection finished (smooth
// runs, ball corners, chamfer corners, end faces, mitres), unselected edges
// cut back, and the shell assembled from the faces cut and the fillets.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/blend/blend.h"
#include "engines/fillet/blend/blend_internal.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

bool Blender::cut_near(const FEdge& e, const Vertex& v, const Vertex& at) {
  if (e.front == e.back) return false;
  auto& cuts = cuts_[edge_id(e)];
  cuts[v.id()] = at;
  return true;
}

namespace {

// The edge across a stripe at a fixed v: its section.
FEdge section_edge(const NurbsSurface& s, double v, const Vertex& a, const Vertex& b) {
  return FEdge{a, b, CurveHandle::make(FilletCurve{brep_core::surface_curve_at_v(s, v)}), true};
}

}  // namespace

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

}  // namespace corvantile::fillet
