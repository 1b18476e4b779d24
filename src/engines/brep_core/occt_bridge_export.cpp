// Kernel to OpenCASCADE: kernel solids written as shapes, curves and
// surfaces as the platform's, curves on faces made and their tolerances
// measured.

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepLib_CheckCurveOnSurface.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <ElCLib.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Curve.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <GeomProjLib.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <ShapeAnalysis_Curve.hxx>
#include <ShapeFix_Edge.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <utility>

#include "engines/brep_core/elementary_meeting.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/occt_bridge_internal.h"
#include "engines/brep_core/occt_shape.h"

namespace corvantile::brep_core {

std::shared_ptr<ExportMemo> export_memo() {
  return std::make_shared<ExportMemo>();
}

namespace {

// The curve on the surface the memo holds for a range that covers [t0, t1],
// put on the edge; false when the memo has none.
bool recall_curve_on_surface(ExportMemo& memo, std::uint64_t surface, const Curve& c, const TopoDS_Edge& edge,
                             const Handle(Geom_Surface) & on, BRep_Builder& builder) {
  std::lock_guard lock(memo.mutex);
  for (const auto& o : memo.on_surfaces) {
    if (o.surface != surface || o.first > c.t0 || o.last < c.t1) continue;
    builder.UpdateEdge(edge, o.curve, on, TopLoc_Location(), 1e-7);
    return true;
  }
  return false;
}

void remember_curve_on_surface(ExportMemo& memo, std::uint64_t surface, const TopoDS_Edge& edge,
                               const TopoDS_Face& face) {
  double first = 0.0;
  double last = 0.0;
  Handle(Geom2d_Curve) curve = BRep_Tool::CurveOnSurface(edge, face, first, last);
  if (curve.IsNull()) return;
  std::lock_guard lock(memo.mutex);
  memo.on_surfaces.push_back({surface, curve, first, last});
}

// ---- kernel to OpenCASCADE -------------------------------------------------

void split_knots(const std::vector<double>& flat, TColStd_Array1OfReal*& knots,
                 TColStd_Array1OfInteger*& mults) {
  std::vector<double> k;
  std::vector<int> m;
  for (double x : flat) {
    if (!k.empty() && x == k.back())
      ++m.back();
    else {
      k.push_back(x);
      m.push_back(1);
    }
  }
  knots = new TColStd_Array1OfReal(1, static_cast<int>(k.size()));
  mults = new TColStd_Array1OfInteger(1, static_cast<int>(m.size()));
  for (std::size_t i = 0; i < k.size(); ++i) {
    (*knots)(static_cast<int>(i) + 1) = k[i];
    (*mults)(static_cast<int>(i) + 1) = m[i];
  }
}

// OpenCASCADE takes no interior knot of multiplicity degree + 1: such a
// break whose two poles agree is lowered first (the curve stays the same).
Handle(Geom_BSplineCurve) export_curve(const NurbsCurve& curve) {
  const auto merged = without_breaks(curve, 1e-6);
  if (!merged) throw Standard_Failure("curve with a gap");
  const NurbsCurve& c = *merged;
  TColgp_Array1OfPnt poles(1, static_cast<int>(c.poles.size()));
  TColStd_Array1OfReal weights(1, static_cast<int>(c.poles.size()));
  bool rational = false;
  for (std::size_t i = 0; i < c.poles.size(); ++i) {
    const auto& h = c.poles[i];
    poles(static_cast<int>(i) + 1) = gp_Pnt(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
    weights(static_cast<int>(i) + 1) = h[3];
    rational = rational || std::abs(h[3] - c.poles[0][3]) > 1e-15;
  }
  TColStd_Array1OfReal* knots = nullptr;
  TColStd_Array1OfInteger* mults = nullptr;
  split_knots(c.knots, knots, mults);
  std::unique_ptr<TColStd_Array1OfReal> k(knots);
  std::unique_ptr<TColStd_Array1OfInteger> m(mults);
  if (rational) return new Geom_BSplineCurve(poles, weights, *k, *m, c.degree);
  return new Geom_BSplineCurve(poles, *k, *m, c.degree);
}

Vec3 cartesian(const HPoint& h) {
  return Vec3{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// The plane a surface lies in when all its poles do (its weights being
// positive, each point is a weighted mean of poles): a flat face swept
// along a straight edge held as a curve of higher degree, a ruled patch
// between two lines of one plane. Placed at the first pole, its x axis
// along the first row of poles, its normal the way the surface's runs.
std::optional<gp_Ax3> plane_of_poles(const NurbsSurface& s) {
  if (s.poles.size() < 3 || s.u_count < 2 || s.v_count < 2 || s.u_closed || s.v_closed) return std::nullopt;
  std::vector<Vec3> p;
  p.reserve(s.poles.size());
  for (const HPoint& h : s.poles) {
    if (!(h[3] > 0.0)) return std::nullopt;
    p.push_back(cartesian(h));
  }
  auto at = [&](std::size_t i, std::size_t j) { return p[i * s.v_count + j]; };
  double size = 0.0;
  for (const Vec3& q : p) size = std::max(size, geom3d::length(q - p.front()));
  const double tol = 1e-9 * (1.0 + size);
  // A net that closes on itself or shrinks a side to a point (a disc turned
  // about its centre) has a seam or a pole a plane can't hold: it stays.
  const std::size_t lu = s.u_count - 1;
  const std::size_t lv = s.v_count - 1;
  auto side_alike = [&](auto pair, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      const auto [a, b] = pair(k);
      if (!same_point(a, b, tol)) return false;
    }
    return true;
  };
  if (side_alike(
          [&](std::size_t j) {
            return std::pair{at(0, j), at(lu, j)};
          },
          s.v_count) ||
      side_alike(
          [&](std::size_t i) {
            return std::pair{at(i, 0), at(i, lv)};
          },
          s.u_count))
    return std::nullopt;
  for (const std::size_t i : {std::size_t{0}, lu})
    if (side_alike([&](std::size_t j) { return std::pair{at(i, 0), at(i, j)}; }, s.v_count))
      return std::nullopt;
  for (const std::size_t j : {std::size_t{0}, lv})
    if (side_alike([&](std::size_t i) { return std::pair{at(0, j), at(i, j)}; }, s.u_count))
      return std::nullopt;
  // The normal summed over the cells of the net, each cell's turning from
  // its u side to its v side: the surface's own normal where it is flat.
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i + 1 < s.u_count; ++i)
    for (std::size_t j = 0; j + 1 < s.v_count; ++j)
      n = n + geom3d::cross(at(i + 1, j) - at(i, j), at(i, j + 1) - at(i, j)) +
          geom3d::cross(at(i + 1, j + 1) - at(i, j + 1), at(i + 1, j + 1) - at(i + 1, j));
  const double norm = geom3d::length(n);
  if (!(norm > 1e-9 * size * size)) return std::nullopt;
  const Vec3 unit = (1.0 / norm) * n;
  for (const Vec3& q : p)
    if (!(std::abs(geom3d::dot(q - p.front(), unit)) <= tol)) return std::nullopt;
  Vec3 x = at(lu, 0) - p.front();
  if (!(geom3d::length(geom3d::cross(x, unit)) > tol)) x = at(0, lv) - p.front();
  if (!(geom3d::length(geom3d::cross(x, unit)) > tol)) return std::nullopt;
  return gp_Ax3(pnt(p.front()), gp_Dir(unit.x, unit.y, unit.z), gp_Dir(x.x, x.y, x.z));
}

// A degree-1 patch whose four corners form a parallelogram is a plane, and
// so is any patch whose poles all lie in one.
Handle(Geom_Surface) export_surface(const NurbsSurface& surface) {
  const auto merged = without_breaks(surface, 1e-6);
  if (!merged) throw Standard_Failure("surface with a gap");
  const NurbsSurface& s = *merged;
  if (s.u_degree == 1 && s.v_degree == 1 && s.u_count == 2 && s.v_count == 2) {
    const Vec3 p00 = cartesian(s.poles[0]);
    const Vec3 p01 = cartesian(s.poles[1]);
    const Vec3 p10 = cartesian(s.poles[2]);
    const Vec3 p11 = cartesian(s.poles[3]);
    const Vec3 x = p10 - p00;
    const Vec3 y = p01 - p00;
    const Vec3 n = geom3d::cross(x, y);
    const double size = geom3d::length(x) + geom3d::length(y);
    if (geom3d::length(n) > 1e-9 * size * size && same_point(p11, p10 + y, 1e-9 * (1.0 + size))) {
      // Unit axes: one unit of the plane's parameters is one millimetre.
      const gp_Dir N(n.x, n.y, n.z);
      const gp_Dir X(x.x, x.y, x.z);
      return new Geom_Plane(gp_Ax3(pnt(p00), N, X));
    }
  }
  if (auto plane = plane_of_poles(s)) return new Geom_Plane(*plane);
  const int nu = static_cast<int>(s.u_count);
  const int nv = static_cast<int>(s.v_count);
  TColgp_Array2OfPnt poles(1, nu, 1, nv);
  TColStd_Array2OfReal weights(1, nu, 1, nv);
  bool rational = false;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const HPoint& h = s.poles[static_cast<std::size_t>(i) * s.v_count + static_cast<std::size_t>(j)];
      poles(i + 1, j + 1) = gp_Pnt(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
      weights(i + 1, j + 1) = h[3];
      rational = rational || std::abs(h[3] - s.poles[0][3]) > 1e-15;
    }
  TColStd_Array1OfReal* uk = nullptr;
  TColStd_Array1OfInteger* um = nullptr;
  TColStd_Array1OfReal* vk = nullptr;
  TColStd_Array1OfInteger* vm = nullptr;
  split_knots(s.u_knots, uk, um);
  split_knots(s.v_knots, vk, vm);
  std::unique_ptr<TColStd_Array1OfReal> a(uk);
  std::unique_ptr<TColStd_Array1OfInteger> b(um);
  std::unique_ptr<TColStd_Array1OfReal> c(vk);
  std::unique_ptr<TColStd_Array1OfInteger> d(vm);
  if (rational) return new Geom_BSplineSurface(poles, weights, *a, *c, *b, *d, s.u_degree, s.v_degree);
  return new Geom_BSplineSurface(poles, *a, *c, *b, *d, s.u_degree, s.v_degree);
}

// The elementary surface as OpenCASCADE's, turned so that its normal runs
// the NURBS's way; the NURBS when the two part by more than a micrometre
// (the elementary surface is then not what the NURBS was made as).
Handle(Geom_Surface) elementary_surface(const Elementary& e, const NurbsSurface& n) {
  const gp_Dir Z(e.axis.x, e.axis.y, e.axis.z);
  const gp_Dir X(e.x.x, e.x.y, e.x.z);
  const gp_Ax3 frame(pnt(e.centre), Z, X);
  Handle(Geom_Surface) g;
  switch (e.kind) {
    case Elementary::Kind::plane:
      g = new Geom_Plane(frame);
      break;
    case Elementary::Kind::cylinder:
      g = new Geom_CylindricalSurface(frame, e.radius);
      break;
    case Elementary::Kind::cone:
      g = new Geom_ConicalSurface(frame, e.minor, e.radius);
      break;
    case Elementary::Kind::sphere:
      g = new Geom_SphericalSurface(frame, e.radius);
      break;
    case Elementary::Kind::torus:
      if (e.radius < e.minor) {
        // A spindle torus, its tube crossing the axis, is no torus a file
        // holds: the arc of the tube's circle on the far side of the axis
        // (from the axis round to the axis again) turned about the axis.
        const gp_Dir across = Z.Crossed(X);
        const Handle(Geom_Curve) tube =
            new Geom_Circle(gp_Ax2(pnt(e.centre + e.radius * e.x), across, X), e.minor);
        const double reach = std::acos(-e.radius / e.minor);
        g = new Geom_SurfaceOfRevolution(new Geom_TrimmedCurve(tube, -reach, reach),
                                         gp_Ax1(pnt(e.centre), Z));
      } else {
        g = new Geom_ToroidalSurface(frame, e.radius, e.minor);
      }
      break;
  }
  const double scale = 1.0 + geom3d::length(n.point(n.u_first(), n.v_first()));
  // How far a point lies from the surface, in closed form; nothing for a
  // cone (its apex side) or a spindle torus, which are projected.
  const auto off_surface = [&](Vec3 p) -> std::optional<double> {
    if (e.kind == Elementary::Kind::cone) return std::nullopt;
    if (e.kind == Elementary::Kind::torus && !(e.radius > e.minor)) return std::nullopt;
    return std::abs(signed_distance(e, p));
  };
  bool turned = false;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j) {
      const double u = n.u_first() + (n.u_last() - n.u_first()) * (0.1 + 0.2 * i);
      const double v = n.v_first() + (n.v_last() - n.v_first()) * (0.1 + 0.2 * j);
      const Vec3 p = n.point(u, v);
      // Only the middle point's foot is needed (for the normal there); the
      // others ask only how far they lie off the surface.
      const bool middle = i == 2 && j == 2;
      if (const std::optional<double> off = middle ? std::nullopt : off_surface(p)) {
        if (*off > 1e-6 * scale) return export_surface(n);
        continue;
      }
      GeomAPI_ProjectPointOnSurf proj(pnt(p), g);
      if (proj.NbPoints() == 0 || proj.LowerDistance() > 1e-6 * scale) return export_surface(n);
      if (!middle) continue;
      double gu = 0.0;
      double gv = 0.0;
      proj.LowerDistanceParameters(gu, gv);
      gp_Pnt q;
      gp_Vec du;
      gp_Vec dv;
      g->D1(gu, gv, q, du, dv);
      const gp_Vec gn = du.Crossed(dv);
      const Vec3 nn = n.unit_normal(u, v);
      turned = gn.Dot(gp_Vec(nn.x, nn.y, nn.z)) < 0.0;
    }
  if (turned) g->UReverse();
  return g;
}

}  // namespace

Handle(Geom_Surface) occt_surface(const Surface& s) {
  if (s.origin) return s.origin->surface;
  return s.elementary ? elementary_surface(*s.elementary, *s.nurbs) : export_surface(*s.nurbs);
}

namespace {

// A curve made here that is a straight segment or an arc of a circle (every
// point within a nanometre or so of the line or circle through its ends and
// its middle, in its order), as that line or circle over the stretch the
// curve runs; nothing for another curve.
std::optional<Trimmed> line_or_arc(const Curve& c) {
  constexpr int kSamples = 24;
  std::vector<Vec3> pts;
  double size = 0.0;
  for (int i = 0; i <= kSamples; ++i) {
    pts.push_back(c.point(c.t0 + (c.t1 - c.t0) * i / kSamples));
    size = std::max({size, std::abs(pts.back().x), std::abs(pts.back().y), std::abs(pts.back().z)});
  }
  const double tol = 1e-9 * (1.0 + size);
  const Vec3 a = pts.front();
  const Vec3 b = pts.back();
  const double chord = length(b - a);
  // Along the line through the ends, in order.
  if (chord > 1e3 * tol) {
    const Vec3 d = (1.0 / chord) * (b - a);
    bool straight = true;
    double prev = -tol;
    for (const Vec3& p : pts) {
      const double s = dot(p - a, d);
      straight = straight && length(p - a - s * d) <= tol && s >= prev - tol;
      prev = s;
    }
    if (straight) return Trimmed{new Geom_Line(pnt(a), gp_Dir(d.x, d.y, d.z)), 0.0, chord};
  }
  // Round the circle through the ends and the middle (a closed curve: through
  // its start and the points a third and two thirds along).
  const bool closed = chord <= 1e3 * tol;
  const Vec3 q = closed ? pts[kSamples / 3] : pts[kSamples / 2];
  const Vec3 r = closed ? pts[2 * kSamples / 3] : b;
  const Vec3 e = q - a;
  const Vec3 f = r - a;
  const Vec3 n = cross(e, f);
  const double nn = dot(n, n);
  if (!(nn > 1e-12 * dot(e, e) * dot(f, f))) return std::nullopt;
  const Vec3 centre = a + (1.0 / (2.0 * nn)) * (dot(e, e) * cross(f, n) + dot(f, f) * cross(n, e));
  const double radius = length(a - centre);
  if (!(radius > 1e3 * tol) || !(radius < 1e6 * (1.0 + size))) return std::nullopt;
  const Vec3 axis = (1.0 / std::sqrt(nn)) * n;
  const Vec3 x = (1.0 / radius) * (a - centre);
  const gp_Circ circle(gp_Ax2(pnt(centre), gp_Dir(axis.x, axis.y, axis.z), gp_Dir(x.x, x.y, x.z)), radius);
  double prev = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec3& p = pts[i];
    if (!(std::abs(length(p - centre) - radius) <= tol) || !(std::abs(dot(p - centre, axis)) <= tol))
      return std::nullopt;
    double t = ElCLib::Parameter(circle, pnt(p));
    if (i == 0) t = 0.0;
    if (closed && i + 1 == pts.size()) t = 2.0 * std::numbers::pi;
    if (t < prev - 1e-9) return std::nullopt;
    prev = t;
  }
  if (!(prev > 0.0)) return std::nullopt;
  return Trimmed{new Geom_Circle(circle), 0.0, prev};
}

// The whole periods nearest to `gap` (none when the parameter does not
// repeat, `period` 0).
double whole_periods(double gap, double period) {
  return period > 0.0 ? period * std::round(gap / period) : 0.0;
}

// On a surface that repeats, the curves on the face of a wire's edges may
// come a period apart (each projected on its own): each is moved by whole
// periods to start where the one before it ends, in the wire's order.
void align_periods(const TopoDS_Face& face, const Handle(Geom_Surface) & gs) {
  const double pu = gs->IsUPeriodic() ? gs->UPeriod() : 0.0;
  const double pv = gs->IsVPeriodic() ? gs->VPeriod() : 0.0;
  const TopoDS_Face fwd = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  BRep_Builder builder;
  for (TopoDS_Iterator wi(fwd); wi.More(); wi.Next()) {
    if (wi.Value().ShapeType() != TopAbs_WIRE) continue;
    gp_Pnt2d prev;
    bool after = false;  // an edge before this one set `prev`
    for (TopoDS_Iterator ei(wi.Value()); ei.More(); ei.Next()) {
      const TopoDS_Edge e = TopoDS::Edge(ei.Value());
      double f = 0.0;
      double l = 0.0;
      Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, fwd, f, l);
      if (pc.IsNull() || BRep_Tool::IsClosed(e, fwd)) {
        after = false;
        continue;
      }
      const bool rev = e.Orientation() == TopAbs_REVERSED;
      gp_Pnt2d start = pc->Value(rev ? l : f);
      gp_Pnt2d end = pc->Value(rev ? f : l);
      if (after) {
        const gp_Vec2d by(whole_periods(prev.X() - start.X(), pu), whole_periods(prev.Y() - start.Y(), pv));
        if (by.Magnitude() > 0.0) {
          Handle(Geom2d_Curve) moved = Handle(Geom2d_Curve)::DownCast(pc->Translated(by));
          builder.UpdateEdge(e, moved, fwd, BRep_Tool::Tolerance(e));
          end.Translate(by);
        }
      }
      prev = end;
      after = true;
    }
  }
}

// A wire that crosses its face's seam once (a fillet or bevel round a whole
// circle, between a seam edge's two sides) closes in the parameters only
// when the seam's two curves on the face lie on the sides the wire runs
// them and the edges between lie in the period they join: where the wire
// does not close, the seam's curves are tried both ways round and the other
// edges moved by whole periods to follow them, and the first way that
// closes the wire is kept. Wires that close already are left as they are.
void seat_seams(const TopoDS_Face& face, const Handle(Geom_Surface) & gs) {
  const double pu = gs->IsUPeriodic() ? gs->UPeriod() : 0.0;
  const double pv = gs->IsVPeriodic() ? gs->VPeriod() : 0.0;
  const TopoDS_Face fwd = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  constexpr double kGap = 1e-6;
  struct Run {
    TopoDS_Edge edge;
    bool seam = false;
    gp_Pnt2d start;
    gp_Pnt2d end;
  };
  // Where the edge's curve on the face starts and ends as the wire runs it,
  // the seam's other side taken when `other`.
  auto ends = [&](const TopoDS_Edge& e, bool other) -> std::optional<std::pair<gp_Pnt2d, gp_Pnt2d>> {
    const TopoDS_Edge side = other ? TopoDS::Edge(e.Reversed()) : e;
    double f = 0.0;
    double l = 0.0;
    const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(side, fwd, f, l);
    if (pc.IsNull()) return std::nullopt;
    const bool rev = e.Orientation() == TopAbs_REVERSED;
    return std::pair{pc->Value(rev ? l : f), pc->Value(rev ? f : l)};
  };
  BRep_Builder builder;
  for (TopoDS_Iterator wi(fwd); wi.More(); wi.Next()) {
    if (wi.Value().ShapeType() != TopAbs_WIRE) continue;
    std::vector<Run> runs;
    bool usable = true;
    for (TopoDS_Iterator ei(wi.Value()); ei.More() && usable; ei.Next()) {
      const TopoDS_Edge e = TopoDS::Edge(ei.Value());
      const auto at = ends(e, false);
      if (!at) usable = false;
      if (usable) runs.push_back({e, BRep_Tool::IsClosed(e, fwd), at->first, at->second});
    }
    if (!usable || runs.size() < 3) continue;
    bool closes = true;
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (runs[i].end.Distance(runs[(i + 1) % runs.size()].start) > kGap) closes = false;
    if (closes) continue;
    // One seam edge, run once each way.
    std::optional<std::size_t> first;
    int seams = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (runs[i].seam) {
        if (!first) first = i;
        if (!runs[i].edge.IsSame(runs[*first].edge)) usable = false;
        ++seams;
      }
    if (!usable || seams != 2) continue;
    for (const bool swap : {false, true}) {
      std::vector<Run> tried = runs;
      std::vector<gp_Vec2d> moves(runs.size(), gp_Vec2d(0.0, 0.0));
      if (swap)
        for (Run& r : tried)
          if (r.seam) {
            const auto other = ends(r.edge, true);
            if (!other) usable = false;
            if (usable) std::tie(r.start, r.end) = *other;
          }
      if (!usable) break;
      bool ok = true;
      gp_Pnt2d prev = tried[*first].end;
      for (std::size_t k = 1; k <= runs.size() && ok; ++k) {
        const std::size_t i = (*first + k) % runs.size();
        if (tried[i].seam) {
          ok = tried[i].start.Distance(prev) <= kGap;
          prev = tried[i].end;
          continue;
        }
        moves[i] = gp_Vec2d(whole_periods(prev.X() - tried[i].start.X(), pu),
                            whole_periods(prev.Y() - tried[i].start.Y(), pv));
        ok = tried[i].start.Translated(moves[i]).Distance(prev) <= kGap;
        prev = tried[i].end.Translated(moves[i]);
      }
      if (!ok) continue;
      if (swap) {
        const TopoDS_Edge e = TopoDS::Edge(runs[*first].edge.Oriented(TopAbs_FORWARD));
        double f = 0.0;
        double l = 0.0;
        const Handle(Geom2d_Curve) on_forward = BRep_Tool::CurveOnSurface(e, fwd, f, l);
        const Handle(Geom2d_Curve) on_reversed =
            BRep_Tool::CurveOnSurface(TopoDS::Edge(e.Reversed()), fwd, f, l);
        builder.UpdateEdge(e, on_reversed, on_forward, fwd, BRep_Tool::Tolerance(e));
      }
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].seam || !(moves[i].Magnitude() > 0.0)) continue;
        double f = 0.0;
        double l = 0.0;
        const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(runs[i].edge, fwd, f, l);
        builder.UpdateEdge(runs[i].edge, Handle(Geom2d_Curve)::DownCast(pc->Translated(moves[i])), fwd,
                           BRep_Tool::Tolerance(runs[i].edge));
      }
      break;
    }
  }
}

// The largest distance between the edge's curve and its curve on the face,
// point by point at the same parameter.
double curve_on_surface_gap(const TopoDS_Edge& edge, const TopoDS_Face& face) {
  double f = 0.0;
  double l = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(edge, f, l);
  double pf = 0.0;
  double pl = 0.0;
  const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, pf, pl);
  const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
  if (c.IsNull() || pc.IsNull() || s.IsNull() || !(l > f)) return 0.0;
  double gap = 0.0;
  for (int i = 0; i <= 128; ++i) {
    const double t = f + (l - f) * i / 128.0;
    const gp_Pnt2d uv = pc->Value(pf + (pl - pf) * (t - f) / (l - f));
    gap = std::max(gap, c->Value(t).Distance(s->Value(uv.X(), uv.Y())));
  }
  return gap;
}

// The curve on the surface of a line or circle that lies on it, put on the
// edge when it keeps to the curve within 1e-7; false, with nothing put,
// else. An iso-line of a cylinder, cone, sphere or torus is made exactly;
// another (a great circle of a sphere across its parameter lines) is
// followed by a cubic in the surface parameters, made denser until it keeps
// that close.
bool exact_on(const Trimmed& t, const TopoDS_Edge& edge, const TopoDS_Face& face,
              const Handle(Geom_Surface) & gs) {
  double tol = 1e-9;
  Handle(Geom2d_Curve) pc = GeomProjLib::Curve2d(t.curve, t.first, t.last, gs, tol);
  // A fit through evenly spread points is checked between them (at 128
  // samples, up to 64 points); past that, or where the surface's
  // parameters turn sharply over a short stretch (by a pole), points are
  // put where the fit strays.
  const auto keeps = [&](const Handle(Geom2d_Curve) & c) {
    return !c.IsNull() && alike_gap_or_sampled(t, c, gs) <= 1e-8 && meets_poles_along_meridians(t, *c, gs);
  };
  bool fitted = keeps(pc);
  for (int n = 16; n <= 64 && !fitted; n *= 2)
    if (Handle(Geom2d_Curve) fit = interpolated_on(t, gs, n); !fit.IsNull()) {
      pc = fit;
      fitted = keeps(pc);
    }
  if (!fitted)
    if (const auto fit = refined_on(t, gs, 1e-8)) pc = fit->curve;
  if (pc.IsNull() || !(alike_gap_or_sampled(t, pc, gs) <= 1e-7)) return false;
  BRep_Builder().UpdateEdge(edge, pc, face, 1e-7);
  return true;
}

// The same for a seam of the face that runs along one parameter line where
// the surface closes on itself (the meridian where a torus made round a
// whole circle meets itself): the curve on the face and its copy a period
// along, on the sides `seat_seams` sorts out.
bool exact_seam_on(const Trimmed& t, const TopoDS_Edge& edge, const TopoDS_Face& face,
                   const Handle(Geom_Surface) & gs) {
  double tol = 1e-9;
  Handle(Geom2d_Curve) pc = GeomProjLib::Curve2d(t.curve, t.first, t.last, gs, tol);
  if (pc.IsNull() || !(trimmed_gap(t, *pc, *gs) <= 1e-7)) return false;
  const gp_Pnt2d a = pc->Value(t.first);
  const gp_Pnt2d b = pc->Value(0.5 * (t.first + t.last));
  const gp_Pnt2d c = pc->Value(t.last);
  gp_Vec2d period(0.0, 0.0);
  if (gs->IsUPeriodic() && std::abs(a.X() - b.X()) <= 1e-9 && std::abs(a.X() - c.X()) <= 1e-9)
    period.SetX(gs->UPeriod());
  else if (gs->IsVPeriodic() && std::abs(a.Y() - b.Y()) <= 1e-9 && std::abs(a.Y() - c.Y()) <= 1e-9)
    period.SetY(gs->VPeriod());
  else
    return false;
  const Handle(Geom2d_Curve) other = Handle(Geom2d_Curve)::DownCast(pc->Translated(period));
  BRep_Builder().UpdateEdge(edge, pc, other, face, 1e-7);
  return true;
}

}  // namespace

TopoDS_Vertex Exporter::vertex(const Vertex& v) {
  auto it = vertices.find(v.id());
  if (it != vertices.end()) return it->second;
  TopoDS_Vertex out;
  builder.MakeVertex(out, pnt(v.read()), 1e-6);
  vertices.emplace(v.id(), out);
  return out;
}

TopoDS_Edge Exporter::edge(const KEdge& e) {
  auto it = edges.find(e.curve.id());
  if (it != edges.end()) return it->second;
  TopoDS_Vertex a = vertex(e.front);
  TopoDS_Vertex b = vertex(e.back);
  const Curve c = e.curve.read();
  TopoDS_Edge out;
  if (c.degenerate && c.origin) {
    // A pole or an apex: no curve in space, its curve on its face.
    builder.MakeEdge(out);
    for (const auto& o : c.origin->on_surfaces) {
      auto found = surfaces.find(o.surface);
      if (found != surfaces.end()) builder.UpdateEdge(out, o.curve, found->second, TopLoc_Location(), 1e-7);
    }
    builder.Add(out, a.Oriented(TopAbs_FORWARD));
    builder.Add(out, b.Oriented(TopAbs_REVERSED));
    builder.Range(out, c.t0, c.t1);
    builder.Degenerated(out, true);
    builder.SameRange(out, true);
    builder.SameParameter(out, true);
  } else if (c.origin) {
    // The imported curve over the part of its range this edge keeps; its
    // curves on the imported surfaces go along.
    const ForeignCurve& fc = *c.origin;
    auto param = [&](double t, bool at_first) {
      if (t == (at_first ? c.nurbs->first() : c.nurbs->last())) return at_first ? fc.first : fc.last;
      gp_Pnt proj;
      double p = 0.0;
      ShapeAnalysis_Curve().Project(fc.curve, pnt(c.point(t)), 1e-7, proj, p, fc.first, fc.last, true);
      return p;
    };
    const double pa = param(c.t0, true);
    const double pb = param(c.t1, false);
    builder.MakeEdge(out, fc.curve, 1e-7);
    for (const auto& o : fc.on_surfaces) {
      auto found = surfaces.find(o.surface);
      if (found == surfaces.end()) continue;
      if (o.other_side.IsNull())
        builder.UpdateEdge(out, o.curve, found->second, TopLoc_Location(), o.tolerance);
      else
        builder.UpdateEdge(out, o.curve, o.other_side, found->second, TopLoc_Location(), o.tolerance);
    }
    builder.Add(out, a.Oriented(TopAbs_FORWARD));
    builder.Add(out, b.Oriented(TopAbs_REVERSED));
    builder.Range(out, pa, pb);
    builder.SameRange(out, true);
    builder.SameParameter(out, !fc.made_here);
    if (fc.made_here) made.push_back(out);
  } else if (auto t = on_elementary.contains(e.curve.id()) ? line_or_arc(c) : std::nullopt) {
    // Its curves on the faces are made from the line or circle, on the
    // same parameter.
    builder.MakeEdge(out, t->curve, 1e-7);
    builder.Add(out, a.Oriented(TopAbs_FORWARD));
    builder.Add(out, b.Oriented(TopAbs_REVERSED));
    builder.Range(out, t->first, t->last);
    builder.SameRange(out, true);
    conics.emplace(e.curve.id(), *t);
    made.push_back(out);
  } else {
    builder.MakeEdge(out, export_curve(*c.nurbs), 1e-7);
    builder.Add(out, a.Oriented(TopAbs_FORWARD));
    builder.Add(out, b.Oriented(TopAbs_REVERSED));
    builder.Range(out, c.t0, c.t1);
    made.push_back(out);
  }
  edges.emplace(e.curve.id(), out);
  return out;
}

void Exporter::cover_curves_on_faces(const TopoDS_Shape& shell) {
  TopTools_IndexedDataMapOfShapeListOfShape faces_of;
  TopExp::MapShapesAndAncestors(shell, TopAbs_EDGE, TopAbs_FACE, faces_of);
  std::vector<double> needed(made.size(), 0.0);
  for (std::size_t k = 0; k < made.size(); ++k) {
    const TopoDS_Edge& e = made[k];
    const TopTools_ListOfShape* faces = faces_of.Seek(e);
    if (faces == nullptr || BRep_Tool::Degenerated(e)) continue;
    double worst = 0.0;
    for (const TopoDS_Shape& f : *faces) {
      const TopoDS_Face face = TopoDS::Face(f);
      // A seam has a curve on each side of its face.
      for (const TopAbs_Orientation o : {TopAbs_FORWARD, TopAbs_REVERSED}) {
        const TopoDS_Edge oriented = TopoDS::Edge(e.Oriented(o));
        // Curves alike within a nanometre need no search: the tolerance
        // they would ask for stays below the one the edge has.
        const std::optional<double> bound = alike_curves_gap_bound(oriented, face);
        if (bound && *bound <= kAlikeWithin) {
          worst = std::max(worst, *bound);
        } else {
          BRepLib_CheckCurveOnSurface check(oriented, face);
          check.Perform();
          if (check.IsDone()) worst = std::max(worst, check.MaxDistance());
        }
        if (!BRep_Tool::IsClosed(e, face)) break;
      }
    }
    needed[k] = 1.05 * worst;
  }
  for (std::size_t k = 0; k < made.size(); ++k)
    if (needed[k] > BRep_Tool::Tolerance(made[k])) builder.UpdateEdge(made[k], needed[k]);
  made.clear();
}

namespace {

// Whether an edge read in with its curve bounds a face on a surface its
// curve wasn't read on: a face of the other solid that it lies in only as
// nearly as the two solids' faces lie in one another (a cap placed a
// fraction of a micrometre inside a face), which its tolerance must cover.
bool bounds_another_surface(const KEdge& e, const Surface& surface) {
  return e.curve.inspect([&](const Curve& c) {
    if (!c.origin || c.degenerate || c.origin->made_here) return false;
    if (!surface.origin) return true;
    return std::none_of(
        c.origin->on_surfaces.begin(), c.origin->on_surfaces.end(),
        [&](const ForeignCurve::OnSurface& o) { return o.surface == surface.origin->serial; });
  });
}

}  // namespace

TopoDS_Shell Exporter::shell(const KShell& shell) {
  TopoDS_Shell out;
  builder.MakeShell(out);
  std::vector<const KFace*> all;
  all.reserve(shell.size());
  for (const KFace& f : shell) all.push_back(&f);
  add_faces(all, out, true);
  out.Closed(true);
  return out;
}

void Exporter::add_faces(const std::vector<const KFace*>& shell, TopoDS_Shape& container, bool every_edge) {
  std::set<std::uint64_t> seams;
  for (const KFace* each : shell) {
    const KFace& f = *each;
    const Surface surf = f.surface.read();
    if (surf.origin) surfaces.emplace(surf.origin->serial, surf.origin->surface);
    std::map<std::uint64_t, int> uses;
    for (const auto& w : f.wires)
      for (const auto& e : w) uses[e.curve.id()] += 1;
    // A torus or cone made here round a whole circle meets itself along
    // a meridian's arc or line: a seam written as that curve (below).
    const bool whole_turn =
        !surf.origin && surf.elementary &&
        (surf.elementary->kind == Elementary::Kind::torus || surf.elementary->kind == Elementary::Kind::cone);
    for (const auto& [id, n] : uses) {
      if (n > 1 && !whole_turn) seams.insert(id);
      if (!surf.origin && surf.elementary) on_elementary.insert(id);
    }
  }
  // Any other seam needs a curve on each side of its face; it keeps the
  // way of other curves.
  for (std::uint64_t id : seams) on_elementary.erase(id);
  // The edges these faces make or give curves on surfaces to, fixed below
  // (a plane's curves are not kept on its edges).
  std::set<std::uint64_t> bounding;
  for (const KFace* each : shell) {
    const KFace& f = *each;
    const Surface surf = f.surface.read();
    Handle(Geom_Surface) gs = occt_surface(surf);
    TopoDS_Face face;
    builder.MakeFace(face, gs, 1e-7);
    std::map<std::uint64_t, int> uses;
    for (const auto& w : f.wires)
      for (const auto& e : w) uses[e.curve.id()] += 1;
    for (const auto& w : f.wires) {
      TopoDS_Wire wire;
      builder.MakeWire(wire);
      for (const auto& e : w) {
        if (!edges.contains(e.curve.id())) bounding.insert(e.curve.id());
        TopoDS_Edge oe = edge(e);
        builder.Add(wire, e.flag ? oe : TopoDS::Edge(oe.Reversed()));
        if (bounds_another_surface(e, surf)) read_elsewhere.insert(e.curve.id());
      }
      wire.Closed(true);
      builder.Add(face, wire);
    }
    if (Handle(Geom_Plane)::DownCast(gs).IsNull()) {
      ShapeFix_Edge fix;
      std::map<std::uint64_t, bool> done;
      for (const auto& w : f.wires)
        for (const auto& e : w) {
          if (done[e.curve.id()]) continue;
          done[e.curve.id()] = true;
          bounding.insert(e.curve.id());
          double pf = 0.0;
          double pl = 0.0;
          const TopoDS_Edge& oe = edges[e.curve.id()];
          if (!BRep_Tool::CurveOnSurface(oe, face, pf, pl).IsNull()) continue;
          const bool seam = uses[e.curve.id()] > 1;
          if (auto k = conics.find(e.curve.id()); k != conics.end()) {
            if (!seam && exact_on(k->second, oe, face, gs)) continue;
            if (seam && exact_seam_on(k->second, oe, face, gs)) continue;
          }
          // A curve made here crosses many times (every later boolean
          // tessellates it again): its projection onto a face is made once.
          const Curve c = e.curve.read();
          const bool memo = !seam && c.memo && surf.origin;
          if (memo && recall_curve_on_surface(*c.memo, surf.origin->serial, c, oe, gs, builder)) continue;
          fix.FixAddPCurve(oe, face, seam, 1e-7);
          if (memo) remember_curve_on_surface(*c.memo, surf.origin->serial, oe, face);
          // A curve made on the NURBS lies on the elementary surface only
          // as near as the NURBS does: its tolerance is measured below.
          if (!surf.origin && surf.elementary) measured.emplace_back(oe, face);
        }
    }
    if (gs->IsUPeriodic() || gs->IsVPeriodic()) {
      align_periods(face, gs);
      seat_seams(face, gs);
    }
    face.Orientation(f.flag ? TopAbs_FORWARD : TopAbs_REVERSED);
    builder.Add(container, face);
    faces.push_back(face);
  }
  std::vector<TopoDS_Edge> to_fix;
  if (every_edge) {
    to_fix.reserve(edges.size());
    for (const auto& [id, e] : edges)
      if (!BRep_Tool::Degenerated(e)) to_fix.push_back(e);
  } else {
    to_fix.reserve(bounding.size());
    for (std::uint64_t id : bounding)
      if (const TopoDS_Edge& e = edges[id]; !BRep_Tool::Degenerated(e)) to_fix.push_back(e);
  }
  fix_same_parameter(to_fix);
  for (const auto& [e, face] : measured) {
    const double gap = curve_on_surface_gap(e, face);
    if (gap > BRep_Tool::Tolerance(e)) builder.UpdateEdge(e, 1.5 * gap);
  }
  measured.clear();
  // Edges read in with a body that now bound a face of the other are
  // measured against every face they bound, as made edges are.
  std::vector<TopoDS_Edge> read_in;
  for (const std::uint64_t id : read_elsewhere) {
    made.push_back(edges[id]);
    read_in.push_back(edges[id]);
  }
  read_elsewhere.clear();
  cover_curves_on_faces(container);
  if (every_edge) {
    BRepLib::UpdateTolerances(container);
    return;
  }
  // Faces added to faces made before: only the edges these faces made or
  // gave curves to, those read in and covered above (and their vertices)
  // may need a larger tolerance; the others met their faces already.
  TopoDS_Compound touched;
  builder.MakeCompound(touched);
  for (const TopoDS_Edge& e : to_fix) builder.Add(touched, e);
  for (const TopoDS_Edge& e : read_in) builder.Add(touched, e);
  BRepLib::UpdateTolerances(touched);
}

Result<OcctShape> export_solid(const KSolid& solid) {
  return guarded("export", [&] {
    Exporter ex;
    // Outer skins (positive volume) each make a solid; a void's skin joins
    // the first outer skin whose box holds it. Several solids form a compound.
    std::vector<TopoDS_Shell> outer;
    std::vector<TopoDS_Shell> voids;
    for (const KShell& sh : solid.shells) {
      TopoDS_Shell s = ex.shell(sh);
      // A lone skin makes the one solid whichever way it turns: no volume
      // is needed to place it.
      if (solid.shells.size() == 1) {
        outer.push_back(s);
        break;
      }
      TopoDS_Solid probe;
      ex.builder.MakeSolid(probe);
      ex.builder.Add(probe, s);
      GProp_GProps props;
      BRepGProp::VolumeProperties(probe, props);
      (props.Mass() < 0.0 ? voids : outer).push_back(s);
    }
    std::vector<TopoDS_Solid> solids;
    std::vector<Bnd_Box> boxes;
    for (const TopoDS_Shell& s : outer) {
      TopoDS_Solid so;
      ex.builder.MakeSolid(so);
      ex.builder.Add(so, s);
      solids.push_back(so);
      // The boxes only place voids.
      Bnd_Box b;
      if (!voids.empty()) BRepBndLib::Add(s, b);
      boxes.push_back(b);
    }
    if (solids.empty()) {
      TopoDS_Solid so;
      ex.builder.MakeSolid(so);
      solids.push_back(so);
      boxes.emplace_back();
    }
    for (const TopoDS_Shell& v : voids) {
      Bnd_Box b;
      BRepBndLib::Add(v, b);
      std::size_t k = 0;
      for (std::size_t i = 0; i < boxes.size(); ++i)
        if (!boxes[i].IsOut(b.CornerMin()) && !boxes[i].IsOut(b.CornerMax())) {
          k = i;
          break;
        }
      ex.builder.Add(solids[k], v);
    }
    if (solids.size() == 1) return wrap_shape(solids.front());
    TopoDS_Compound c;
    ex.builder.MakeCompound(c);
    for (const TopoDS_Solid& so : solids) ex.builder.Add(c, so);
    return wrap_shape(c);
  });
}

}  // namespace corvantile::brep_core
