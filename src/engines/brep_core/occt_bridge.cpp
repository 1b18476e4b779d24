// OpenCASCADE to kernel: shapes read into kernel solids, faces and edges
// read ahead on the pool, closed faces split on the way.

#include "engines/brep_core/occt_bridge.h"

#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_TEdge.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomConvert.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <ShapeAnalysis.hxx>
#include <ShapeUpgrade_ShapeDivideClosed.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>
#include <utility>

#include "core/util/bounded_memo.h"
#include "engines/brep_core/occt_bridge_internal.h"
#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/search.h"

namespace corvantile::brep_core {

OcctShape::OcctShape() : impl_(std::make_shared<const Impl>()) {}
OcctShape::OcctShape(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

namespace {

// ---- OpenCASCADE to kernel -------------------------------------------------

std::vector<double> flat_knots(const TColStd_Array1OfReal& seq) {
  std::vector<double> out;
  for (int i = seq.Lower(); i <= seq.Upper(); ++i) out.push_back(seq(i));
  return out;
}

}  // namespace

NurbsCurve curve_from(const Handle(Geom_BSplineCurve) & bs) {
  NurbsCurve c;
  c.degree = bs->Degree();
  TColStd_Array1OfReal seq(1, bs->NbPoles() + bs->Degree() + 1);
  bs->KnotSequence(seq);
  c.knots = flat_knots(seq);
  for (int i = 1; i <= bs->NbPoles(); ++i) {
    const gp_Pnt p = bs->Pole(i);
    const double w = bs->Weight(i);
    c.poles.push_back({p.X() * w, p.Y() * w, p.Z() * w, w});
  }
  return c;
}

namespace {

// Conversions to NURBS of the circles and elementary surfaces the import
// meets, kept by what defines them. A shape made from an earlier result
// holds that result's circles and surfaces again (each step of a chain of
// cuts reads every earlier hole anew), and a conversion is a function of the
// definition and of the range or patch asked for alone: a kept conversion
// is the one made afresh. The NURBS is shared, as the pieces of a cut curve
// share theirs. The memo starts afresh past a bound.
template <class Value>
using ConversionMemo = memo::BoundedMemo<Value, 1 << 14>;

ConversionMemo<Curve>& circle_memo() {
  static ConversionMemo<Curve> memo;
  return memo;
}

ConversionMemo<std::shared_ptr<const NurbsSurface>>& surface_memo() {
  static ConversionMemo<std::shared_ptr<const NurbsSurface>> memo;
  return memo;
}

void put_words(std::vector<std::uint64_t>& key, std::initializer_list<double> xs) {
  for (double x : xs) key.push_back(std::bit_cast<std::uint64_t>(x));
}

void put_axes(std::vector<std::uint64_t>& key, const gp_Ax3& a) {
  for (const gp_XYZ& xyz :
       {a.Location().XYZ(), a.Direction().XYZ(), a.XDirection().XYZ(), a.YDirection().XYZ()})
    put_words(key, {xyz.X(), xyz.Y(), xyz.Z()});
}

// The key of a circle (of the platform's own kind, not one derived from it)
// over [first, last]; empty for any other curve.
std::vector<std::uint64_t> circle_key(const Handle(Geom_Curve) & c, double first, double last) {
  std::vector<std::uint64_t> key;
  if (c.IsNull() || c->DynamicType() != STANDARD_TYPE(Geom_Circle)) return key;
  const auto* circle = static_cast<const Geom_Circle*>(c.get());
  key.push_back(1);
  put_axes(key, gp_Ax3(circle->Position()));
  put_words(key, {circle->Radius(), first, last});
  return key;
}

// The key of a plane, cylinder, cone, sphere or torus (of the platform's own
// kinds) over the patch [u0, u1] × [v0, v1]; empty for any other surface.
std::vector<std::uint64_t> surface_key(const Handle(Geom_Surface) & s, double u0, double u1, double v0,
                                       double v1) {
  std::vector<std::uint64_t> key;
  if (!put_elementary_definition(key, s)) return key;
  put_words(key, {u0, u1, v0, v1});
  return key;
}

// The edge's curve over [f, l] as NURBS, converted when it is not one.
Curve converted_curve(const Handle(Geom_Curve) & c, double f, double l) {
  Handle(Geom_BSplineCurve) bs = Handle(Geom_BSplineCurve)::DownCast(c);
  if (bs.IsNull() || bs->IsPeriodic() || bs->FirstParameter() > f || bs->LastParameter() < l)
    bs = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(c, f, l));
  else
    bs = Handle(Geom_BSplineCurve)::DownCast(bs->Copy());
  if (bs->IsPeriodic()) bs->SetNotPeriodic();
  NurbsCurve n = curve_from(bs);
  // The converted curve may be parameterised anew: its range is the edge.
  const double t0 = n.first();
  const double t1 = n.last();
  if (f < l && bs->FirstParameter() <= f && bs->LastParameter() >= l && std::abs(t0 - f) > 1e-12) {
    return Curve{std::make_shared<const NurbsCurve>(std::move(n)), f, l, nullptr};
  }
  return Curve{std::make_shared<const NurbsCurve>(std::move(n)), t0, t1, nullptr};
}

Curve import_curve(const TopoDS_Edge& e) {
  double f = 0.0;
  double l = 0.0;
  Handle(Geom_Curve) c = BRep_Tool::Curve(e, f, l);
  if (c.IsNull()) throw Standard_Failure("edge without a curve");
  if (auto line = Handle(Geom_Line)::DownCast(c); !line.IsNull()) {
    NurbsCurve n;
    n.degree = 1;
    n.knots = {f, f, l, l};
    for (double t : {f, l}) {
      const gp_Pnt p = line->Value(t);
      n.poles.push_back({p.X(), p.Y(), p.Z(), 1.0});
    }
    return Curve{std::make_shared<const NurbsCurve>(std::move(n)), f, l, nullptr};
  }
  std::vector<std::uint64_t> key = circle_key(c, f, l);
  if (!key.empty())
    if (std::optional<Curve> kept = circle_memo().find(key)) return *kept;
  Curve out = converted_curve(c, f, l);
  if (!key.empty()) circle_memo().keep(std::move(key), out);
  return out;
}

NurbsSurface surface_from(const Handle(Geom_BSplineSurface) & bs) {
  NurbsSurface s;
  s.u_degree = bs->UDegree();
  s.v_degree = bs->VDegree();
  TColStd_Array1OfReal us(1, bs->NbUPoles() + bs->UDegree() + 1);
  TColStd_Array1OfReal vs(1, bs->NbVPoles() + bs->VDegree() + 1);
  bs->UKnotSequence(us);
  bs->VKnotSequence(vs);
  s.u_knots = flat_knots(us);
  s.v_knots = flat_knots(vs);
  s.u_count = static_cast<std::size_t>(bs->NbUPoles());
  s.v_count = static_cast<std::size_t>(bs->NbVPoles());
  for (int i = 1; i <= bs->NbUPoles(); ++i)
    for (int j = 1; j <= bs->NbVPoles(); ++j) {
      const gp_Pnt p = bs->Pole(i, j);
      const double w = bs->Weight(i, j);
      s.poles.push_back({p.X() * w, p.Y() * w, p.Z() * w, w});
    }
  s.u_closed = bs->IsUClosed();
  s.v_closed = bs->IsVClosed();
  return s;
}

}  // namespace

// A trimmed surface's or curve's basis; any other as it is.
Handle(Geom_Surface) untrimmed(const Handle(Geom_Surface) & s) {
  if (auto tr = Handle(Geom_RectangularTrimmedSurface)::DownCast(s); !tr.IsNull()) return tr->BasisSurface();
  return s;
}
Handle(Geom2d_Curve) untrimmed(const Handle(Geom2d_Curve) & c) {
  if (auto tr = Handle(Geom2d_TrimmedCurve)::DownCast(c); !tr.IsNull()) return tr->BasisCurve();
  return c;
}

namespace {

// What a face's surface becomes before it has a serial: the patch of the
// surface that holds the face, with a margin in every direction the surface
// allows, as NURBS, and a copy of the surface of the face's own.
struct SurfaceRead {
  std::shared_ptr<const NurbsSurface> nurbs;
  Handle(Geom_Surface) own;
};

SurfaceRead read_surface(const TopoDS_Face& face) {
  Handle(Geom_Surface) s = BRep_Tool::Surface(face);
  if (s.IsNull()) throw Standard_Failure("face without a surface");
  s = untrimmed(s);
  double u0 = 0;
  double u1 = 0;
  double v0 = 0;
  double v1 = 0;
  BRepTools::UVBounds(face, u0, u1, v0, v1);
  double su0 = 0;
  double su1 = 0;
  double sv0 = 0;
  double sv1 = 0;
  s->Bounds(su0, su1, sv0, sv1);
  auto widen = [](double& a, double& b, double lo, double hi, bool periodic, double period) {
    const double m = 0.05 * (b - a) + 1e-3;
    if (periodic) {
      if (b - a + 2 * m < period) {
        a -= m;
        b += m;
      } else {
        b = a + period;
      }
      return;
    }
    a = std::max(lo, a - m);
    b = std::min(hi, b + m);
  };
  widen(u0, u1, su0, su1, s->IsUPeriodic(), s->IsUPeriodic() ? s->UPeriod() : 0.0);
  widen(v0, v1, sv0, sv1, s->IsVPeriodic(), s->IsVPeriodic() ? s->VPeriod() : 0.0);
  // Each face keeps a surface of its own: faces that shared one (halves of a
  // split face) would otherwise make every edge between them a seam.
  const Handle(Geom_Surface) own = Handle(Geom_Surface)::DownCast(s->Copy());
  std::vector<std::uint64_t> key = surface_key(s, u0, u1, v0, v1);
  if (!key.empty())
    if (std::optional<std::shared_ptr<const NurbsSurface>> kept = surface_memo().find(key))
      return SurfaceRead{*kept, own};
  Handle(Geom_BSplineSurface) bs =
      GeomConvert::SurfaceToBSplineSurface(new Geom_RectangularTrimmedSurface(s, u0, u1, v0, v1));
  if (bs->IsUPeriodic()) bs->SetUNotPeriodic();
  if (bs->IsVPeriodic()) bs->SetVNotPeriodic();
  std::shared_ptr<const NurbsSurface> nurbs = std::make_shared<const NurbsSurface>(surface_from(bs));
  if (!key.empty()) surface_memo().keep(std::move(key), nurbs);
  return SurfaceRead{std::move(nurbs), own};
}

// An edge as a face's wire meets it (oriented so), with its curve on the
// face over its range there and, on a seam, its curve on the face's other
// side: none for a pole or an apex.
struct EdgeUse {
  TopoDS_Edge edge;
  bool degenerate = false;
  Handle(Geom2d_Curve) on_face;
  double first = 0.0;
  double last = 0.0;
  Handle(Geom2d_Curve) other_side;
};

// What the import reads off a face alone: its surface and its wires' edges
// in the order the wire explorer walks them, the outer wire first.
struct FaceRead {
  SurfaceRead surface;
  std::vector<std::vector<EdgeUse>> wires;
};

FaceRead read_face(const TopoDS_Face& fwd) {
  FaceRead out;
  out.surface = read_surface(fwd);
  const TopoDS_Wire outer = BRepTools::OuterWire(fwd);
  std::vector<TopoDS_Wire> wires;
  if (!outer.IsNull()) wires.push_back(outer);
  for (TopExp_Explorer wx(fwd, TopAbs_WIRE); wx.More(); wx.Next())
    if (!wx.Current().IsSame(outer)) wires.push_back(TopoDS::Wire(wx.Current()));
  for (const TopoDS_Wire& w : wires) {
    std::vector<EdgeUse>& uses = out.wires.emplace_back();
    for (BRepTools_WireExplorer ex(w, fwd); ex.More(); ex.Next()) {
      EdgeUse& use = uses.emplace_back();
      use.edge = ex.Current();
      use.degenerate = BRep_Tool::Degenerated(use.edge);
      if (use.degenerate) continue;
      const TopoDS_Edge ef = TopoDS::Edge(use.edge.Oriented(TopAbs_FORWARD));
      use.on_face = BRep_Tool::CurveOnSurface(ef, fwd, use.first, use.last);
      if (!use.on_face.IsNull() && BRep_Tool::IsClosed(use.edge, fwd)) {
        double rf = 0.0;
        double rl = 0.0;
        use.other_side =
            BRep_Tool::CurveOnSurface(TopoDS::Edge(use.edge.Oriented(TopAbs_REVERSED)), fwd, rf, rl);
      }
    }
  }
  return out;
}

// What an edge's curve becomes before it is shared: the kernel curve, and
// the edge's own curve with its range.
struct CurveRead {
  Curve curve;
  Handle(Geom_Curve) own;
  double first = 0.0;
  double last = 0.0;
};

CurveRead read_curve(const TopoDS_Edge& fwd) {
  CurveRead out{import_curve(fwd), {}, 0.0, 0.0};
  out.own = BRep_Tool::Curve(fwd, out.first, out.last);
  return out;
}

// Below this many faces a shape's faces and edges are read one after
// another as the import meets them: the pool's hand-off costs more than it
// saves.
constexpr std::size_t kFacesReadAhead = 16;

// The faces of a shape, and of its edges those met first in them in order,
// read side by side on the pool ahead of the import, which takes each when
// it meets it. A face or an edge whose reading fails is left unread, to be
// read (and fail) where the import meets it, as it would without reading
// ahead.
struct ReadAhead {
  std::vector<std::optional<FaceRead>> faces;
  TopTools_IndexedMapOfShape edge_index;
  std::vector<std::optional<CurveRead>> curves;

  explicit ReadAhead(const std::vector<TopoDS_Face>& forward) : faces(forward.size()) {
    for_each_index(forward.size(), [&](std::size_t k) {
      try {
        faces[k] = read_face(forward[k]);
      } catch (...) {
        faces[k].reset();
      }
    });
    for (const auto& face : faces) {
      if (!face) continue;
      for (const auto& wire : face->wires)
        for (const EdgeUse& use : wire)
          if (!use.degenerate) edge_index.Add(use.edge);
    }
    curves.resize(static_cast<std::size_t>(edge_index.Extent()));
    for_each_index(curves.size(), [&](std::size_t k) {
      try {
        curves[k] = read_curve(TopoDS::Edge(edge_index(static_cast<int>(k) + 1).Oriented(TopAbs_FORWARD)));
      } catch (...) {
        curves[k].reset();
      }
    });
  }

  // The edge's curve read ahead, taken out; none when it wasn't.
  std::optional<CurveRead> take_curve(const TopoDS_Edge& e) {
    const int k = edge_index.FindIndex(e);
    if (k == 0) return std::nullopt;
    return std::exchange(curves[static_cast<std::size_t>(k - 1)], std::nullopt);
  }
};

struct Importer {
  TopTools_IndexedMapOfShape vertex_index;
  std::vector<Vertex> vertices;
  TopTools_IndexedMapOfShape edge_index;
  std::vector<KEdge> edges;
  std::vector<std::shared_ptr<ForeignCurve>> foreign;
  std::uint64_t surfaces = 0;

  Vertex vertex(const TopoDS_Vertex& v) {
    const int k = vertex_index.FindIndex(v);
    if (k > 0) return vertices[static_cast<std::size_t>(k - 1)];
    vertex_index.Add(v);
    vertices.push_back(Vertex::make(vec(BRep_Tool::Pnt(v))));
    return vertices.back();
  }

  KEdge edge(const TopoDS_Edge& e, ReadAhead* ahead) {
    const int k = edge_index.FindIndex(e);
    if (k > 0) return edges[static_cast<std::size_t>(k - 1)];
    const TopoDS_Edge fwd = TopoDS::Edge(e.Oriented(TopAbs_FORWARD));
    Vertex front = vertex(TopExp::FirstVertex(fwd));
    Vertex back = vertex(TopExp::LastVertex(fwd));
    std::optional<CurveRead> read = ahead ? ahead->take_curve(e) : std::nullopt;
    if (!read) read = read_curve(fwd);
    Curve c = std::move(read->curve);
    auto fc = std::make_shared<ForeignCurve>();
    fc->curve = read->own;
    fc->first = read->first;
    fc->last = read->last;
    c.origin = fc;
    foreign.push_back(fc);
    edge_index.Add(e);
    edges.push_back(KEdge{front, back, Shared<Curve>::make(std::move(c)), true});
    return edges.back();
  }

  // A pole or an apex of a face: its vertex, its curve on the face's surface
  // and the stretch of the face's NURBS parameters it spans.
  std::optional<KEdge> degenerate_edge(const TopoDS_Edge& e, const TopoDS_Face& face, const Surface& surface,
                                       std::uint64_t serial) {
    const TopoDS_Edge ef = TopoDS::Edge(e.Oriented(TopAbs_FORWARD));
    double pf = 0.0;
    double pl = 0.0;
    Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(ef, face, pf, pl);
    if (pc.IsNull() || !(pl > pf)) return std::nullopt;
    const Vertex v = vertex(TopExp::FirstVertex(ef));
    const Vec3 pole = v.read();
    const gp_Pnt2d a = pc->Value(pf);
    const gp_Pnt2d b = pc->Value(pl);
    double u0 = 0.0;
    double u1 = 0.0;
    double v0 = 0.0;
    double v1 = 0.0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    const Handle(Geom_Surface) gs = BRep_Tool::Surface(face);
    const NurbsSurface& ns = *surface.nurbs;
    if (a.Distance(b) <= 0.0) return std::nullopt;
    const auto at_pole = surface_nearest_parameter(ns, pole, std::nullopt, 100);
    if (!at_pole) return std::nullopt;
    // The running parameter at each end, read off a point of the face's
    // middle on the same iso-line (near the pole it is ill-defined).
    const bool along_u = std::abs(b.X() - a.X()) >= std::abs(b.Y() - a.Y());
    auto nurbs_end = [&](const gp_Pnt2d& q) -> std::optional<std::array<double, 2>> {
      const gp_Pnt2d inside = along_u ? gp_Pnt2d(q.X(), 0.5 * (v0 + v1)) : gp_Pnt2d(0.5 * (u0 + u1), q.Y());
      const auto uv =
          surface_nearest_parameter(ns, vec(gs->Value(inside.X(), inside.Y())), std::nullopt, 100);
      if (!uv) return std::nullopt;
      return along_u ? std::array<double, 2>{(*uv)[0], (*at_pole)[1]}
                     : std::array<double, 2>{(*at_pole)[0], (*uv)[1]};
    };
    const auto na = nurbs_end(a);
    const auto nb = nurbs_end(b);
    if (!na || !nb) return std::nullopt;
    NurbsCurve n;
    n.degree = 1;
    n.knots = {pf, pf, pl, pl};
    n.poles = {{pole.x, pole.y, pole.z, 1.0}, {pole.x, pole.y, pole.z, 1.0}};
    auto fc = std::make_shared<ForeignCurve>();
    fc->first = pf;
    fc->last = pl;
    fc->on_surfaces.push_back({serial, pc});
    Curve c{std::make_shared<const NurbsCurve>(std::move(n)), pf, pl, fc};
    c.degenerate = std::array<std::array<double, 2>, 2>{*na, *nb};
    const KEdge ke{v, v, Shared<Curve>::make(std::move(c)), true};
    return e.Orientation() == TopAbs_REVERSED ? ke.inverse() : ke;
  }

  // The shell of the given faces (as the shell holds them), each face read
  // here unless `ahead` holds it at `first` on.
  KShell shell(const std::vector<TopoDS_Face>& faces, ReadAhead* ahead, std::size_t first) {
    KShell out;
    for (std::size_t n = 0; n < faces.size(); ++n) {
      const TopoDS_Face& face = faces[n];
      const TopoDS_Face fwd = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
      KFace k;
      k.flag = face.Orientation() != TopAbs_REVERSED;
      // Serials unique in the process: shells of different imports meet in
      // one result.
      surfaces = next_serial();
      std::optional<FaceRead> ahead_read;
      if (ahead) ahead_read = std::move(ahead->faces[first + n]);
      const FaceRead read = ahead_read ? std::move(*ahead_read) : read_face(fwd);
      const Surface surface{read.surface.nurbs, std::make_shared<const ForeignSurface>(
                                                    ForeignSurface{read.surface.own, surfaces})};
      k.surface = Shared<Surface>::make(surface);
      for (const std::vector<EdgeUse>& uses : read.wires) {
        KWire kw;
        for (const EdgeUse& use : uses) {
          const TopoDS_Edge& e = use.edge;
          if (use.degenerate) {
            if (auto d = degenerate_edge(e, fwd, surface, surfaces)) kw.push_back(*d);
            continue;
          }
          KEdge ke = edge(e, ahead);
          auto& fc = foreign[static_cast<std::size_t>(edge_index.FindIndex(e) - 1)];
          bool known = false;
          for (const auto& o : fc->on_surfaces) known = known || o.surface == surfaces;
          if (!use.on_face.IsNull() && !known && std::abs(use.first - fc->first) < 1e-9 &&
              std::abs(use.last - fc->last) < 1e-9) {
            ForeignCurve::OnSurface on{surfaces, use.on_face};
            on.other_side = use.other_side;
            fc->on_surfaces.push_back(on);
          }
          kw.push_back(e.Orientation() == TopAbs_REVERSED ? ke.inverse() : ke);
        }
        if (!kw.empty()) k.wires.push_back(std::move(kw));
      }
      out.push_back(std::move(k));
    }
    return out;
  }
};

}  // namespace

std::optional<Elementary> elementary_of(const Surface& s) {
  if (!s.origin) return std::nullopt;
  const Handle(Geom_Surface)& g = s.origin->surface;
  auto of = [](const gp_Ax3& a, Elementary::Kind kind) {
    Elementary e;
    e.kind = kind;
    e.centre = vec(a.Location());
    e.axis = {a.Direction().X(), a.Direction().Y(), a.Direction().Z()};
    e.x = {a.XDirection().X(), a.XDirection().Y(), a.XDirection().Z()};
    return e;
  };
  if (auto p = Handle(Geom_Plane)::DownCast(g); !p.IsNull())
    return of(p->Position(), Elementary::Kind::plane);
  if (auto c = Handle(Geom_CylindricalSurface)::DownCast(g); !c.IsNull()) {
    Elementary e = of(c->Position(), Elementary::Kind::cylinder);
    e.radius = c->Radius();
    return e;
  }
  if (auto c = Handle(Geom_ConicalSurface)::DownCast(g); !c.IsNull()) {
    Elementary e = of(c->Position(), Elementary::Kind::cone);
    e.radius = c->RefRadius();
    e.minor = c->SemiAngle();
    return e;
  }
  if (auto c = Handle(Geom_SphericalSurface)::DownCast(g); !c.IsNull()) {
    Elementary e = of(c->Position(), Elementary::Kind::sphere);
    e.radius = c->Radius();
    return e;
  }
  if (auto c = Handle(Geom_ToroidalSurface)::DownCast(g); !c.IsNull()) {
    Elementary e = of(c->Position(), Elementary::Kind::torus);
    e.radius = c->MajorRadius();
    e.minor = c->MinorRadius();
    return e;
  }
  return std::nullopt;
}

namespace {

// The iso-line of an elementary surface as the curve the line `line` of its
// parameters runs along (u = const or v = const), with the line's own
// parameter: a circle turned to start where the line does and run its way,
// or a straight line. Nothing for a line of another slope, or an iso-line
// of another kind.
Handle(Geom_Curve) iso_along(const Handle(Geom_Surface) & gs, const Geom2d_Line& line) {
  const gp_Pnt2d o = line.Location();
  const gp_Dir2d d = line.Direction();
  const bool along_v = std::abs(d.X()) <= 1e-12;
  if (!along_v && std::abs(d.Y()) > 1e-12) return {};
  const double s = (along_v ? d.Y() : d.X()) > 0.0 ? 1.0 : -1.0;
  const double start = along_v ? o.Y() : o.X();
  Handle(Geom_Curve) iso = along_v ? gs->UIso(o.X()) : gs->VIso(o.Y());
  // A sphere's meridian comes trimmed to its half.
  if (auto tr = Handle(Geom_TrimmedCurve)::DownCast(iso); !tr.IsNull()) iso = tr->BasisCurve();
  if (auto k = Handle(Geom_Circle)::DownCast(iso); !k.IsNull()) {
    const gp_Circ c = k->Circ();
    const gp_Dir x = c.XAxis().Direction();
    const gp_Dir y = c.YAxis().Direction();
    const gp_Vec x0 = gp_Vec(x) * std::cos(start) + gp_Vec(y) * std::sin(start);
    const gp_Vec y0 = (gp_Vec(x) * -std::sin(start) + gp_Vec(y) * std::cos(start)) * s;
    return new Geom_Circle(gp_Ax2(c.Location(), gp_Dir(x0.Crossed(y0)), gp_Dir(x0)), c.Radius());
  }
  if (auto l = Handle(Geom_Line)::DownCast(iso); !l.IsNull()) {
    const gp_Lin n = l->Lin();
    const gp_Pnt at = n.Location().Translated(gp_Vec(n.Direction()) * start);
    return new Geom_Line(at, gp_Dir(gp_Vec(n.Direction()) * s));
  }
  return {};
}

// The pieces of a split closed face meet along an iso-line of its surface
// (a sphere's or a torus's meridian, a torus's parallel) whose curve on each
// face is a line u = const or v = const but whose 3D curve the split fits as
// a B-spline, a little off the surface. The 3D curve becomes the iso-line
// itself, running with the same parameter as the curves on the faces.
void exact_split_meridians(const TopoDS_Shape& before, const TopoDS_Shape& after) {
  TopTools_IndexedMapOfShape old_edges;
  TopExp::MapShapes(before, TopAbs_EDGE, old_edges);
  TopTools_IndexedDataMapOfShapeListOfShape faces_of;
  TopExp::MapShapesAndAncestors(after, TopAbs_EDGE, TopAbs_FACE, faces_of);
  BRep_Builder builder;
  for (int k = 1; k <= faces_of.Extent(); ++k) {
    const TopoDS_Edge e = TopoDS::Edge(faces_of.FindKey(k));
    if (old_edges.Contains(e) || BRep_Tool::Degenerated(e)) continue;
    double f = 0.0;
    double l = 0.0;
    const Handle(Geom_Curve) c = BRep_Tool::Curve(e, f, l);
    if (Handle(Geom_BSplineCurve)::DownCast(c).IsNull() || !(l > f)) continue;
    // The iso-line through the line on one face; the curves on the others
    // must lie on it, and the fitted curve near it.
    Handle(Geom_Curve) exact;
    bool agree = true;
    for (const TopoDS_Shape& fs : faces_of.FindFromIndex(k)) {
      const TopoDS_Face face = TopoDS::Face(fs);
      const Handle(Geom_Surface) gs = untrimmed(BRep_Tool::Surface(face));
      const bool round = !Handle(Geom_SphericalSurface)::DownCast(gs).IsNull() ||
                         !Handle(Geom_ToroidalSurface)::DownCast(gs).IsNull();
      double pf = 0.0;
      double pl = 0.0;
      Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, face, pf, pl);
      pc = untrimmed(pc);
      const auto line = Handle(Geom2d_Line)::DownCast(pc);
      if (!round || line.IsNull() || std::abs(pf - f) > 1e-12 || std::abs(pl - l) > 1e-12) {
        agree = false;
        break;
      }
      if (exact.IsNull()) exact = iso_along(gs, *line);
      if (exact.IsNull()) {
        agree = false;
        break;
      }
      for (int i = 0; i <= 8; ++i) {
        const double t = f + (l - f) * i / 8.0;
        const gp_Pnt2d uv = line->Value(t);
        if (exact->Value(t).Distance(gs->Value(uv.X(), uv.Y())) > 1e-9) agree = false;
      }
    }
    if (!agree || exact.IsNull()) continue;
    for (int i = 0; i <= 8; ++i) {
      const double t = f + (l - f) * i / 8.0;
      if (exact->Value(t).Distance(c->Value(t)) > 1e-4) agree = false;
    }
    if (!agree) continue;
    const TopLoc_Location loc = e.Location();
    builder.UpdateEdge(e, Handle(Geom_Curve)::DownCast(exact->Transformed(loc.Transformation().Inverted())),
                       loc, 0.0);
    Handle(BRep_TEdge)::DownCast(e.TShape())->Tolerance(Precision::Confusion());
  }
}

// Whether the division of closed faces may split `face`: it splits a face
// along the seam it holds (an edge met twice) or, on a surface closed in a
// direction, one that spans that direction whole. A face of neither kind is
// left as it was, so a shape of such faces only is passed over.
bool may_divide_closed(const TopoDS_Face& face) {
  std::set<const TopoDS_TShape*> edges;
  for (TopExp_Explorer x(face, TopAbs_EDGE); x.More(); x.Next())
    if (!edges.insert(x.Current().TShape().get()).second) return true;
  TopLoc_Location loc;
  const Handle(Geom_Surface)& gs = BRep_Tool::Surface(face, loc);
  if (gs.IsNull()) return true;
  if (!Handle(Geom_Plane)::DownCast(gs).IsNull()) return false;
  // The face's span as the division reads it, from points on its edges'
  // curves on the surface: for straight ones their ends hold it already.
  constexpr double inf = std::numeric_limits<double>::infinity();
  double uf = inf;
  double ul = -inf;
  double vf = inf;
  double vl = -inf;
  bool straight = true;
  for (TopExp_Explorer x(face, TopAbs_EDGE); x.More() && straight; x.Next()) {
    double f = 0.0;
    double l = 0.0;
    const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(TopoDS::Edge(x.Current()), face, f, l);
    if (pc.IsNull()) continue;
    if (Handle(Geom2d_Line)::DownCast(untrimmed(pc)).IsNull()) {
      straight = false;
      break;
    }
    for (const double t : {f, l}) {
      const gp_Pnt2d p = pc->Value(t);
      uf = std::min(uf, p.X());
      ul = std::max(ul, p.X());
      vf = std::min(vf, p.Y());
      vl = std::max(vl, p.Y());
    }
  }
  if (!straight || !(ul >= uf && vl >= vf)) ShapeAnalysis::GetFaceUVBounds(face, uf, ul, vf, vl);
  double u1 = 0.0;
  double u2 = 0.0;
  double v1 = 0.0;
  double v2 = 0.0;
  gs->Bounds(u1, u2, v1, v2);
  // The division takes a face as whole within the surface's resolution of
  // the confusion distance; far more than that is left as a sure margin.
  const GeomAdaptor_Surface adaptor(gs);
  const double du = 1e-6 + 4.0 * adaptor.UResolution(Precision::Confusion());
  const double dv = 1e-6 + 4.0 * adaptor.VResolution(Precision::Confusion());
  return !((u2 - u1) - (ul - uf) > du) || !((v2 - v1) - (vl - vf) > dv);
}

bool may_divide_closed_faces(const TopoDS_Shape& shape) {
  for (TopExp_Explorer x(shape, TopAbs_FACE); x.More(); x.Next())
    if (may_divide_closed(TopoDS::Face(x.Current()))) return true;
  return false;
}

// The faces below a shape, as it holds them.
std::vector<TopoDS_Face> faces_of_shell(const TopoDS_Shape& shape) {
  std::vector<TopoDS_Face> out;
  for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next())
    out.push_back(TopoDS::Face(fx.Current()));
  return out;
}

}  // namespace

// The faces of each shell of the shape, as the import takes them (the
// shape's own when it holds no shell).
std::vector<std::vector<TopoDS_Face>> faces_by_shell(const TopoDS_Shape& s) {
  std::vector<std::vector<TopoDS_Face>> shells;
  for (TopExp_Explorer sx(s, TopAbs_SHELL); sx.More(); sx.Next())
    shells.push_back(faces_of_shell(sx.Current()));
  if (shells.empty()) shells.push_back(faces_of_shell(s));
  return shells;
}

// `import_solid`, telling in `divided` whether closed faces were split.
Result<KSolid> import_shape(const OcctShape& shape, bool split_closed_faces, bool& divided) {
  divided = false;
  return guarded("import", [&] {
    Importer imp;
    KSolid out;
    TopoDS_Shape s = shape.impl().shape;
    if (split_closed_faces && may_divide_closed_faces(s)) {
      divided = true;
      // Halves of a face that closes on itself along a seam (a sphere, a
      // cone, a torus, a revolved face): a closed curve around it then
      // crosses edges, not a seam.
      ShapeUpgrade_ShapeDivideClosed divide(s);
      divide.SetNbSplitPoints(1);
      divide.Perform();
      if (divide.Status(ShapeExtend_DONE)) {
        const TopoDS_Shape whole = s;
        s = divide.Result();
        exact_split_meridians(whole, s);
      }
    }
    const std::vector<std::vector<TopoDS_Face>> shells = faces_by_shell(s);
    std::size_t count = 0;
    for (const auto& faces : shells) count += faces.size();
    std::optional<ReadAhead> ahead;
    if (count >= kFacesReadAhead) {
      std::vector<TopoDS_Face> forward;
      forward.reserve(count);
      for (const auto& faces : shells)
        for (const TopoDS_Face& f : faces) forward.push_back(TopoDS::Face(f.Oriented(TopAbs_FORWARD)));
      ahead.emplace(forward);
    }
    std::size_t first = 0;
    for (const auto& faces : shells) {
      out.shells.push_back(imp.shell(faces, ahead ? &*ahead : nullptr, first));
      first += faces.size();
    }
    return out;
  });
}

Result<KSolid> import_solid(const OcctShape& shape, bool split_closed_faces) {
  bool divided = false;
  return import_shape(shape, split_closed_faces, divided);
}

}  // namespace corvantile::brep_core
