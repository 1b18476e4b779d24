// The written form of a solid (brep_written.h): groups of faces on one
// analytic surface joined into one face, chains of edges along one line or
// circle into one edge. The solid's own entities are only read: the joined
// faces are new, and so are the edges they take curves on (twins of the
// solid's) and the faces beside them that travel those edges.

#include "kernel/brep_written.h"

#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <ElCLib.hxx>
#include <ElSLib.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_Curve.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_Surface.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Lin.hxx>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/brep_occt.h"
#include "kernel/brep_written_internal.h"

namespace corvantile::brep {

gp_Pnt point_on(const AnalyticSurface& s, double u, double v) {
  switch (s.kind) {
    case Analytic::plane:
      return ElSLib::PlaneValue(u, v, s.frame);
    case Analytic::cylinder:
      return ElSLib::CylinderValue(u, v, s.frame, s.radius);
    case Analytic::cone:
      return ElSLib::ConeValue(u, v, s.frame, s.radius, s.semi_angle);
    case Analytic::sphere:
      return ElSLib::SphereValue(u, v, s.frame, s.radius);
    case Analytic::torus:
      return ElSLib::TorusValue(u, v, s.frame, s.radius, s.minor);
  }
  return {};
}

// A period of 0.0 marks a parameter that doesn't repeat. Only the torus repeats in v; a sphere's
// latitude stops at its poles.
std::pair<double, double> periods_of(Analytic kind) {
  if (kind == Analytic::plane) return {0.0, 0.0};
  return {kFullTurn, kind == Analytic::torus ? kFullTurn : 0.0};
}

// Roughly the length one unit of u and of v covers, so that steps in parameters can be weighed as
// distances: on a cylinder of radius 5, a step of 0.1 in u is 0.5 along the surface. The torus
// takes its outer equator, where u covers the most.
std::pair<double, double> param_scales(const AnalyticSurface& s) {
  switch (s.kind) {
    case Analytic::plane:
      return {1.0, 1.0};
    case Analytic::cylinder:
      return {s.radius, 1.0};
    case Analytic::cone:
      // A cone's width changes along v and its reference radius may be 0 (the frame at the apex),
      // so the scale is held at 1 or more and never vanishes.
      return {std::max(s.radius, 1.0), 1.0};
    case Analytic::sphere:
      return {s.radius, s.radius};
    case Analytic::torus:
      return {s.radius + s.minor, s.minor};
  }
  return {1.0, 1.0};
}

Handle(Geom_Surface) make_surface(const AnalyticSurface& s) {
  switch (s.kind) {
    case Analytic::plane:
      return new Geom_Plane(s.frame);
    case Analytic::cylinder:
      return new Geom_CylindricalSurface(s.frame, s.radius);
    case Analytic::cone:
      // The angle goes before the radius here, the other way round from ElSLib::ConeValue in
      // point_on.
      return new Geom_ConicalSurface(s.frame, s.semi_angle, s.radius);
    case Analytic::sphere:
      return new Geom_SphericalSurface(s.frame, s.radius);
    case Analytic::torus:
      return new Geom_ToroidalSurface(s.frame, s.radius, s.minor);
  }
  return {};
}

namespace {

// Compares sines, cosines and ratios, numbers near 1 in size; lengths are compared with a
// tolerance passed in.
bool same_value(double x, double y) {
  return std::abs(x - y) <= kSameDirection;
}

}  // namespace

// Finds the affine map that takes parameters on `from` to those of the same point on `onto`: u' =
// a*u + b*v + a shift, v' = c*u + d*v + tv. Nothing comes back when the two aren't one surface
// within `tol`, or when no such map links their frames.
std::optional<ParamMap> param_map(const AnalyticSurface& onto, const AnalyticSurface& from, double tol) {
  if (onto.kind != from.kind) return std::nullopt;
  const gp_Vec xs(onto.frame.XDirection());
  const gp_Vec ys(onto.frame.YDirection());
  const gp_Vec zs(onto.frame.Direction());
  const gp_Vec xf(from.frame.XDirection());
  const gp_Vec yf(from.frame.YDirection());
  const gp_Vec zf(from.frame.Direction());
  const gp_Vec shift(onto.frame.Location(), from.frame.Location());
  // The cross product vanishes for opposed axes as well as for equal ones, so both pass; `along`
  // tells them apart further down.
  if (zs.Crossed(zf).Magnitude() > kSameDirection) return std::nullopt;
  const double axial = shift.Dot(zs);
  if (onto.kind == Analytic::plane) {
    if (std::abs(axial) > tol) return std::nullopt;
    // A point u*xf + v*yf from the origin of `from`, measured along xs and ys: the dot products
    // are the matrix, the offset between the origins the shift.
    ParamMap m{xf.Dot(xs), yf.Dot(xs), xf.Dot(ys), yf.Dot(ys), shift.Dot(xs), shift.Dot(ys)};
    // A determinant of -1 is accepted too: it belongs to planes whose parameter axes run round in
    // opposite senses.
    if (!same_value(std::abs(m.a * m.d - m.b * m.c), 1.0)) return std::nullopt;
    return m;
  }
  // The others turn about their axis: the angle round it, and the place
  // along it or the latitude.
  const double along = zs.Dot(zf) > 0.0 ? 1.0 : -1.0;
  // What is left of the offset once its axial part is gone: the distance between the two parallel
  // axes.
  const double radial = (shift - axial * zs).Magnitude();
  const double c1 = xf.Dot(xs);
  const double s1 = xf.Dot(ys);
  const double c2 = yf.Dot(xs);
  const double s2 = yf.Dot(ys);
  double turn = 0.0;
  // The X direction of `from` stands at the angle t = atan2(s1, c1) in the frame of `onto`. If its
  // Y direction is a quarter turn further on, an angle u becomes t + u; if it is a quarter turn
  // back, t - u.
  if (same_value(c2, -s1) && same_value(s2, c1)) {
    turn = 1.0;
  } else if (same_value(c2, s1) && same_value(s2, -c1)) {
    turn = -1.0;
  } else {
    return std::nullopt;
  }
  ParamMap m{turn, 0.0, 0.0, along, std::atan2(s1, c1), 0.0};
  switch (onto.kind) {
    case Analytic::cylinder:
      if (radial > tol || std::abs(onto.radius - from.radius) > tol) return std::nullopt;
      m.tv = axial;
      return m;
    case Analytic::cone: {
      const double cos_s = std::cos(onto.semi_angle);
      // The half-angle changes sign with the axis, as a cone that widens one way narrows the
      // other. The reference radii must fit the distance between the origins: from radius 10 at 30
      // degrees, an origin 5 further along needs 10 + 5 * 0.577 = 12.89.
      if (radial > tol || !same_value(std::sin(from.semi_angle), along * std::sin(onto.semi_angle)) ||
          !same_value(std::cos(from.semi_angle), cos_s) ||
          std::abs(from.radius - (onto.radius + axial * std::tan(onto.semi_angle))) > tol)
        return std::nullopt;
      // A cone's v is measured along its slant, so the axial offset is divided by the cosine: 5 at
      // 30 degrees becomes 5.77.
      m.tv = axial / cos_s;
      return m;
    }
    case Analytic::sphere:
      // Equal centres and radii don't suffice by themselves: spheres with tilted axes were turned
      // away above, since their longitudes and latitudes aren't linked by an affine map.
      if (shift.Magnitude() > tol || std::abs(onto.radius - from.radius) > tol) return std::nullopt;
      return m;
    case Analytic::torus:
      if (shift.Magnitude() > tol || std::abs(onto.radius - from.radius) > tol ||
          std::abs(onto.minor - from.minor) > tol)
        return std::nullopt;
      return m;
    // Planes have returned before the switch; the case is here to name every kind.
    case Analytic::plane:
      break;
  }
  return std::nullopt;
}

namespace {

template <typename Trimmed, typename Curve>
opencascade::handle<Curve> untrimmed_as(opencascade::handle<Curve> c) {
  // Trimmed curves may be nested, so the loop goes down to the first basis that isn't one. A
  // trimmed curve shares its basis's parameters, so values on the one hold on the other. A null
  // handle comes back null.
  while (!c.IsNull()) {
    const opencascade::handle<Trimmed> t = opencascade::handle<Trimmed>::DownCast(c);
    if (t.IsNull()) break;
    c = t->BasisCurve();
  }
  return c;
}

}  // namespace

Handle(Geom_Curve) untrimmed(const Handle(Geom_Curve) & c) {
  return untrimmed_as<Geom_TrimmedCurve>(c);
}
Handle(Geom2d_Curve) untrimmed(const Handle(Geom2d_Curve) & c) {
  return untrimmed_as<Geom2d_TrimmedCurve>(c);
}

namespace {

// The surface a line or circle turned about an axis sweeps, when it is a
// cylinder, cone, sphere or torus: with the map from the revolution's
// parameters (the turn, then the curve's) to that surface's.
std::optional<FaceSurface> revolved_surface(const TopoDS_Face& face,
                                            const Geom_SurfaceOfRevolution& revolution, const gp_Trsf& place,
                                            double tol) {
  const Handle(Geom_Curve) basis = untrimmed(revolution.BasisCurve());
  if (basis.IsNull()) return std::nullopt;
  // Axis and basis curve are both moved by `place`, so the surface found already stands where the
  // face does.
  const gp_Ax1 axis = revolution.Axis().Transformed(place);
  const gp_Vec a(axis.Direction());
  const gp_Pnt on_axis = axis.Location();
  // The nearest point of the axis to p; it serves as the origin of the frames made below.
  const auto foot = [&](const gp_Pnt& p) { return on_axis.Translated(a * gp_Vec(on_axis, p).Dot(a)); };
  FaceSurface out;
  // Marks that the analytic surface is not the face's own geometry, so its parameters have to go
  // through `to_surface`.
  out.own = false;
  if (const Handle(Geom_Line) line = Handle(Geom_Line)::DownCast(basis); !line.IsNull()) {
    const gp_Lin l = line->Lin().Transformed(place);
    const gp_Vec d(l.Direction());
    const gp_Pnt p = l.Location();
    const gp_Pnt o = foot(p);
    const double rho = o.Distance(p);
    const double sense = d.Dot(a) > 0.0 ? 1.0 : -1.0;
    if (d.Crossed(a).Magnitude() <= kSameDirection) {
      // A line lying on the axis itself sweeps no surface.
      if (rho <= tol) return std::nullopt;
      // X points from the axis to the line's own origin, so angle 0 and height 0 fall where the
      // revolution has its zeros. The map then needs no shift, just the line's sense along the
      // axis.
      out.surface = {Analytic::cylinder, gp_Ax3(o, axis.Direction(), gp_Dir(gp_Vec(o, p))), rho, 0.0, 0.0};
      out.to_surface = {1.0, 0.0, 0.0, sense, 0.0, 0.0};
      return out;
    }
    // A line across the axis sweeps a plane, in polar parameters; a line
    // askew to it a hyperboloid.
    if (std::abs(d.Dot(a)) <= kSameDirection) return std::nullopt;
    // The offset measured along the common perpendicular of line and axis is the shortest distance
    // between them; it must be nil for the line to meet the axis.
    if (std::abs(gp_Vec(on_axis, p).Dot(d.Crossed(a).Normalized())) > tol) return std::nullopt;
    // When the line's origin is the apex there is no direction from the axis to it, so X comes
    // from the part of the line's direction that leaves the axis.
    const gp_Vec out_of_axis = rho > tol ? gp_Vec(o, p) : d - d.Dot(a) * a;
    if (out_of_axis.Magnitude() <= kSameDirection) return std::nullopt;
    const gp_Dir x(out_of_axis);
    // The half-angle is taken for travel along the axis, whichever way the line runs. A line going
    // 0.6 inwards and 0.8 against the axis has sense -1 and gives atan2(0.6, 0.8), about 36.9
    // degrees: widening along the axis.
    const double semi = std::atan2(sense * d.Dot(gp_Vec(x)), std::abs(d.Dot(a)));
    out.surface = {Analytic::cone, gp_Ax3(o, axis.Direction(), x), rho > tol ? rho : 0.0, 0.0, semi};
    out.to_surface = {1.0, 0.0, 0.0, sense, 0.0, 0.0};
    return out;
  }
  const Handle(Geom_Circle) circle = Handle(Geom_Circle)::DownCast(basis);
  if (circle.IsNull()) return std::nullopt;
  const gp_Circ c = circle->Circ().Transformed(place);
  const gp_Vec n(c.Axis().Direction());
  // The circle's plane holds the axis.
  if (std::abs(n.Dot(a)) > kSameDirection || std::abs(gp_Vec(on_axis, c.Location()).Dot(n)) > tol)
    return std::nullopt;
  const gp_Pnt centre = c.Location();
  const gp_Pnt o = foot(centre);
  const double rho = o.Distance(centre);
  const double r = c.Radius();
  Analytic kind = Analytic::torus;
  gp_Vec x_dir;
  double u_min = 0.0, u_max = 0.0, v_min = 0.0, v_max = 0.0;
  // Of these bounds just v is used, which on a surface of revolution is the circle's own
  // parameter.
  BRepTools::UVBounds(face, u_min, u_max, v_min, v_max);
  if (rho <= tol) {
    // A sphere: its meridians start on the side of the axis the face's
    // part of the circle lies on.
    kind = Analytic::sphere;
    const gp_Pnt mid = ElCLib::Value(0.5 * (v_min + v_max), c);
    x_dir = gp_Vec(foot(mid), mid);
  } else {
    // A circle that reaches the axis would sweep a torus that meets itself, so it is left as it
    // is.
    if (rho <= r + tol) return std::nullopt;
    x_dir = gp_Vec(o, centre);
  }
  // The middle of the face's arc can fall on the axis, where it gives no direction for a meridian
  // to start in.
  if (x_dir.Magnitude() <= tol) return std::nullopt;
  const gp_Vec x = x_dir.Normalized();
  const gp_Vec xc(c.XAxis().Direction());
  const gp_Vec yc(c.YAxis().Direction());
  // `phi` is the angle, from X towards the axis, at which the circle's parameter is 0. As in
  // param_map, the circle's Y direction then tells whether the angle grows or falls with the
  // parameter, so the new v is sense * v + phi.
  double phi = std::atan2(xc.Dot(a), xc.Dot(x));
  const double c2 = yc.Dot(x);
  const double s2 = yc.Dot(a);
  double sense = 0.0;
  if (same_value(c2, -std::sin(phi)) && same_value(s2, std::cos(phi))) {
    sense = 1.0;
  } else if (same_value(c2, std::sin(phi)) && same_value(s2, -std::cos(phi))) {
    sense = -1.0;
  } else {
    return std::nullopt;
  }
  if (kind == Analytic::sphere) {
    // Latitudes run from -π/2 to π/2: the face's must lie there.
    const double mid = sense * 0.5 * (v_min + v_max) + phi;
    // Whole turns are taken off so that the middle of the face lies nearest to 0. An arc from 5 to
    // 6 with phi 0 has its middle at 5.5, loses one turn and runs from -1.28 to -0.28.
    phi -= kFullTurn * std::round(mid / kFullTurn);
    const double lo = std::min(sense * v_min, sense * v_max) + phi;
    const double hi = std::max(sense * v_min, sense * v_max) + phi;
    if (lo < -0.5 * std::numbers::pi - 1e-9 || hi > 0.5 * std::numbers::pi + 1e-9) return std::nullopt;
  }
  out.surface = {kind, gp_Ax3(o, axis.Direction(), gp_Dir(x)), kind == Analytic::sphere ? r : rho,
                 kind == Analytic::sphere ? 0.0 : r, 0.0};
  out.to_surface = {1.0, 0.0, 0.0, sense, 0.0, phi};
  return out;
}

}  // namespace

// Reads a face's surface as one of the analytic kinds, placed where the face is. The unplaced
// geometry and its location are kept beside it, and any other kind of surface gives nothing.
std::optional<FaceSurface> face_surface_of(const TopoDS_Face& face) {
  TopLoc_Location location;
  Handle(Geom_Surface) s = BRep_Tool::Surface(face, location);
  while (!s.IsNull()) {
    const Handle(Geom_RectangularTrimmedSurface) t = Handle(Geom_RectangularTrimmedSurface)::DownCast(s);
    if (t.IsNull()) break;
    s = t->BasisSurface();
  }
  if (s.IsNull()) return std::nullopt;
  const gp_Trsf place = location.Transformation();
  // Radii are read from the unplaced geometry and the placement isn't applied to them, so one that
  // scales would leave them wrong. A mirror, with factor -1, changes no length and passes.
  if (!same_value(std::abs(place.ScaleFactor()), 1.0)) return std::nullopt;
  const double tol = std::max(BRep_Tool::Tolerance(face), Precision::Confusion());
  std::optional<FaceSurface> out;
  if (const auto p = Handle(Geom_Plane)::DownCast(s); !p.IsNull()) {
    out = FaceSurface{{Analytic::plane, p->Position().Transformed(place)}, {}, true, s, location};
  } else if (const auto c = Handle(Geom_CylindricalSurface)::DownCast(s); !c.IsNull()) {
    out = FaceSurface{
        {Analytic::cylinder, c->Position().Transformed(place), c->Radius()}, {}, true, s, location};
  } else if (const auto k = Handle(Geom_ConicalSurface)::DownCast(s); !k.IsNull()) {
    out = FaceSurface{{Analytic::cone, k->Position().Transformed(place), k->RefRadius(), 0.0, k->SemiAngle()},
                      {},
                      true,
                      s,
                      location};
  } else if (const auto b = Handle(Geom_SphericalSurface)::DownCast(s); !b.IsNull()) {
    out =
        FaceSurface{{Analytic::sphere, b->Position().Transformed(place), b->Radius()}, {}, true, s, location};
  } else if (const auto t = Handle(Geom_ToroidalSurface)::DownCast(s); !t.IsNull()) {
    out = FaceSurface{{Analytic::torus, t->Position().Transformed(place), t->MajorRadius(), t->MinorRadius()},
                      {},
                      true,
                      s,
                      location};
  } else if (const auto r = Handle(Geom_SurfaceOfRevolution)::DownCast(s); !r.IsNull()) {
    out = revolved_surface(face, *r, place, tol);
    if (out) {
      out->geometry = s;
      out->location = location;
    }
  }
  return out;
}

// Numbers the faces by their place in `faces` and the edges in the order first met, with the links
// both ways: the uses of each edge and the edges of each face. A seam is met twice in its face and
// so gets two uses.
ShellTopology topology_of(const std::vector<TopoDS_Face>& faces, bool with_surfaces) {
  ShellTopology t;
  t.faces = faces;
  t.face_edges.resize(faces.size());
  if (with_surfaces) t.surfaces.resize(faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (with_surfaces) t.surfaces[f] = face_surface_of(faces[f]);
    // The face is taken as forward, so the orientations stored are relative to the face itself;
    // whoever needs the sense in the shell adds the face's own, as closes_up does.
    for (TopExp_Explorer x(faces[f].Oriented(TopAbs_FORWARD), TopAbs_EDGE); x.More(); x.Next()) {
      // The map counts from 1, the vectors from 0.
      const auto k = static_cast<std::size_t>(t.edges.Add(x.Current())) - 1;
      if (k >= t.uses.size()) t.uses.resize(k + 1);
      t.uses[k].push_back({f, x.Current().Orientation()});
      t.face_edges[f].emplace_back(k, x.Current().Orientation());
    }
  }
  return t;
}

namespace {

std::vector<TopoDS_Face> faces_in(const TopoDS_Shape& shell) {
  std::vector<TopoDS_Face> out;
  for (TopoDS_Iterator it(shell); it.More(); it.Next())
    if (it.Value().ShapeType() == TopAbs_FACE) out.push_back(TopoDS::Face(it.Value()));
  return out;
}

// Whether every edge (degenerated ones aside) is used once each way.
bool closes_up(const std::vector<TopoDS_Face>& faces) {
  const ShellTopology t = topology_of(faces, false);
  for (std::size_t k = 0; k < t.uses.size(); ++k) {
    // A degenerated edge, such as a sphere's pole, is a point in space and has no neighbour to
    // pair with.
    if (BRep_Tool::Degenerated(TopoDS::Edge(t.edges(static_cast<int>(k) + 1)))) continue;
    int forward = 0;
    int backward = 0;
    for (const EdgeUse& u : t.uses[k]) {
      const TopAbs_Orientation o =
          is_reversed(t.faces[u.face]) ? TopAbs::Reverse(u.orientation) : u.orientation;
      (o == TopAbs_REVERSED ? backward : forward) += 1;
    }
    // A seam passes, as its one face travels it once each way. An open border has one use and
    // fails, and so does an edge shared by more than two faces.
    if (forward != 1 || backward != 1) return false;
  }
  return !faces.empty();
}

}  // namespace

// A new edge with the same curves and the very same vertices. Giving the twin further curves
// leaves the solid's edge alone, and it still meets its neighbours at their vertices.
TopoDS_Edge twin_of(const TopoDS_Edge& edge) {
  const TopoDS_Edge forward = TopoDS::Edge(edge.Oriented(TopAbs_FORWARD));
  TopoDS_Edge twin = TopoDS::Edge(forward.EmptyCopied());
  const BRep_Builder builder;
  for (TopoDS_Iterator v(forward, Standard_False); v.More(); v.Next()) builder.Add(twin, v.Value());
  // The empty copy doesn't carry this flag over.
  twin.Closed(forward.Closed());
  return twin;
}

// Sorts the items into rounds so that no two in one round touch the same shape, and items that
// share one keep their order. With {A, B}, {B, C} and {D}, the first and third go into round 0 and
// the second, held back by B, into round 1.
std::vector<std::vector<std::size_t>> rounds_apart(
    const std::vector<std::vector<const TopoDS_TShape*>>& touched) {
  // Per shape: one after the last round touching it.
  std::unordered_map<const TopoDS_TShape*, std::size_t> next;
  std::vector<std::vector<std::size_t>> rounds;
  for (std::size_t i = 0; i < touched.size(); ++i) {
    std::size_t round = 0;
    for (const TopoDS_TShape* s : touched[i])
      if (const auto found = next.find(s); found != next.end()) round = std::max(round, found->second);
    for (const TopoDS_TShape* s : touched[i]) next[s] = round + 1;
    // The numbers kept are at most one past an existing round, so adding a single round is enough.
    if (round == rounds.size()) rounds.emplace_back();
    rounds[round].push_back(i);
  }
  return rounds;
}

// Lists the edge and its vertices by their underlying shapes, so uses that differ in placement or
// orientation count as one.
void add_touched(std::vector<const TopoDS_TShape*>& touched, const TopoDS_Shape& edge) {
  touched.push_back(edge.TShape().get());
  for (TopoDS_Iterator v(edge, Standard_False, Standard_False); v.More(); v.Next())
    touched.push_back(v.Value().TShape().get());
}

WrittenShape written_shape(const TopoDS_Shape& solid) {
  WrittenShape out{solid, 0};
  if (solid.IsNull() || solid.ShapeType() != TopAbs_SOLID) return out;
  const BRep_Builder builder;
  TopoDS_Solid made;
  builder.MakeSolid(made);
  bool changed = false;
  std::size_t kept_apart = 0;
  for (TopoDS_Iterator it(solid, Standard_False, Standard_False); it.More(); it.Next()) {
    const TopoDS_Shape& shell = it.Value();
    if (shell.ShapeType() != TopAbs_SHELL) return out;
    // The faces as the shell holds them.
    JoinedShell faces = join_faces(faces_in(shell.Located(TopLoc_Location()).Oriented(TopAbs_FORWARD)));
    kept_apart += faces.kept_apart;
    // Chains come after faces: it is the joining of faces that leaves edges running on between the
    // same two.
    EdgeChains chains(std::move(faces.faces));
    std::vector<TopoDS_Face> written = chains.joined();
    if (faces.joined == 0 && !chains.changed()) {
      // An untouched shell goes in as it is and stays shared with the given solid.
      builder.Add(made, shell);
      continue;
    }
    changed = true;
    // One shell that doesn't close gives up the whole rewrite. The given solid comes back, and the
    // groups joined in this shell count as kept apart.
    if (!closes_up(written)) return {solid, kept_apart + faces.joined};
    TopoDS_Shell s;
    builder.MakeShell(s);
    for (const TopoDS_Face& f : written) builder.Add(s, f);
    // This must follow the faces: Add undoes the target's placement and orientation on each child
    // it takes in, which would shift or flip them. The same holds for the solid below.
    take_flags(s, shell);
    builder.Add(made, s);
  }
  if (!changed) return {solid, kept_apart};
  take_flags(made, solid);
  return {made, kept_apart};
}

std::optional<Solid> faces_joined(const Solid& solid) {
  const TopoDS_Shape& shape = platform_shape(solid);
  if (shape.IsNull()) return std::nullopt;
  const WrittenShape written = value_or(WrittenShape{shape, 0}, [&] { return written_shape(shape); });
  // written_shape hands back the given shape itself when nothing changed or the result was
  // refused, so sameness here means there is no joined form to return.
  if (written.shape.IsSame(shape)) return std::nullopt;
  auto joined = solid_of_platform(written.shape);
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

}  // namespace corvantile::brep
