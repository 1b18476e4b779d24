#include "engines/brep_core/occt_bridge.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepLib_CheckCurveOnSurface.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_TEdge.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_Add3dCurve.hxx>
#include <Bnd_Box.hxx>
#include <ElCLib.hxx>
#include <ElSLib.hxx>
#include <GProp_GProps.hxx>
#include <Geom2dAPI_Interpolate.hxx>
#include <Geom2dAPI_ProjectPointOnCurve.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Geometry.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <GeomAPI_IntSS.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomConvert.hxx>
#include <GeomProjLib.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Hyperbola.hxx>
#include <Geom_Line.hxx>
#include <Geom_Parabola.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshData_Model.hxx>
#include <IMeshTools_ModelAlgo.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <ShapeAnalysis.hxx>
#include <ShapeAnalysis_Curve.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <ShapeFix_Edge.hxx>
#include <ShapeUpgrade_ShapeDivideClosed.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TColgp_HArray1OfPnt2d.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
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
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <utility>

#include "core/mesh/mesh_edges.h"
#include "core/occt/occt_fault.h"
#include "core/occt/occt_mesh.h"
#include "core/util/bounded_memo.h"
#include "core/util/hugepages.h"
#include "core/util/pool.h"
#include "engines/brep_core/elementary_meeting.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/search.h"

namespace corvantile::brep_core {

OcctShape::OcctShape() : impl_(std::make_shared<const Impl>()) {}
OcctShape::OcctShape(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

struct ForeignSurface {
  Handle(Geom_Surface) surface;
  std::uint64_t serial = 0;
};

struct ForeignCurve {
  // Its curve on one face's surface; a seam of that face has a second one,
  // for the other side (`curve` for the edge taken forward in the face).
  struct OnSurface {
    std::uint64_t surface = 0;
    Handle(Geom2d_Curve) curve;
    Handle(Geom2d_Curve) other_side = {};
    double tolerance = 1e-7;
  };
  Handle(Geom_Curve) curve;
  double first = 0.0;
  double last = 0.0;
  std::vector<OnSurface> on_surfaces;
  // Made here (a meeting of two surfaces), not read in: its curves on the
  // faces are made to follow its parameter when it goes out.
  bool made_here = false;
};

struct ExportMemo {
  struct OnSurface {
    std::uint64_t surface = 0;
    Handle(Geom2d_Curve) curve;
    double first = 0.0;
    double last = 0.0;
  };
  std::mutex mutex;
  std::vector<OnSurface> on_surfaces;
};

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

Vec3 vec(const gp_Pnt& p) {
  return {p.X(), p.Y(), p.Z()};
}
gp_Pnt pnt(Vec3 v) {
  return {v.x, v.y, v.z};
}

// One call to OpenCASCADE: its value, or the Fault of what it threw at
// `stage`. The heap keeps slack for the mesher first.
template <class F>
auto guarded(std::string_view stage, F&& f) {
  hugepages::keep_heap_slack();
  return solid_error::guarded_value<occt_fault::Describer>(stage, std::forward<F>(f));
}

// ---- OpenCASCADE to kernel -------------------------------------------------

std::vector<double> flat_knots(const TColStd_Array1OfReal& seq) {
  std::vector<double> out;
  for (int i = seq.Lower(); i <= seq.Upper(); ++i) out.push_back(seq(i));
  return out;
}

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

// A trimmed surface's or curve's basis; any other as it is.
Handle(Geom_Surface) untrimmed(const Handle(Geom_Surface) & s) {
  if (auto tr = Handle(Geom_RectangularTrimmedSurface)::DownCast(s); !tr.IsNull()) return tr->BasisSurface();
  return s;
}
Handle(Geom2d_Curve) untrimmed(const Handle(Geom2d_Curve) & c) {
  if (auto tr = Handle(Geom2d_TrimmedCurve)::DownCast(c); !tr.IsNull()) return tr->BasisCurve();
  return c;
}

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
  // Where asked for: the edge each kernel edge was read from (forward), by
  // the id of its curve, once each, as the edges are made.
  std::vector<std::pair<std::uint64_t, TopoDS_Edge>>* read_from = nullptr;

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
    if (read_from) read_from->emplace_back(edges.back().curve.id(), fwd);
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
            if (auto d = degenerate_edge(e, fwd, surface, surfaces)) {
              kw.push_back(*d);
              if (read_from) read_from->emplace_back(d->curve.id(), TopoDS::Edge(e.Oriented(TopAbs_FORWARD)));
            }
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

// A degree-1 patch whose four corners form a parallelogram is a plane.
Handle(Geom_Surface) export_surface(const NurbsSurface& surface) {
  const auto merged = without_breaks(surface, 1e-6);
  if (!merged) throw Standard_Failure("surface with a gap");
  const NurbsSurface& s = *merged;
  auto cart = [](const HPoint& h) { return Vec3{h[0] / h[3], h[1] / h[3], h[2] / h[3]}; };
  if (s.u_degree == 1 && s.v_degree == 1 && s.u_count == 2 && s.v_count == 2) {
    const Vec3 p00 = cart(s.poles[0]);
    const Vec3 p01 = cart(s.poles[1]);
    const Vec3 p10 = cart(s.poles[2]);
    const Vec3 p11 = cart(s.poles[3]);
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

// ---- meeting curves ----------------------------------------------------------

bool elementary(const Handle(Geom_Surface) & s) {
  return !Handle(Geom_Plane)::DownCast(s).IsNull() ||
         !Handle(Geom_CylindricalSurface)::DownCast(s).IsNull() ||
         !Handle(Geom_ConicalSurface)::DownCast(s).IsNull() ||
         !Handle(Geom_SphericalSurface)::DownCast(s).IsNull();
}

Handle(Geom_Surface) occt_surface(const Surface& s) {
  if (s.origin) return s.origin->surface;
  return s.elementary ? elementary_surface(*s.elementary, *s.nurbs) : export_surface(*s.nurbs);
}

// The parameter of a point on a line or a conic (the point lies on it or
// near it); nothing for another kind of curve.
std::optional<double> conic_parameter(const Handle(Geom_Curve) & c, const gp_Pnt& p) {
  if (auto l = Handle(Geom_Line)::DownCast(c); !l.IsNull()) return ElCLib::Parameter(l->Lin(), p);
  if (auto k = Handle(Geom_Circle)::DownCast(c); !k.IsNull()) return ElCLib::Parameter(k->Circ(), p);
  if (auto e = Handle(Geom_Ellipse)::DownCast(c); !e.IsNull()) return ElCLib::Parameter(e->Elips(), p);
  if (auto h = Handle(Geom_Hyperbola)::DownCast(c); !h.IsNull()) return ElCLib::Parameter(h->Hypr(), p);
  if (auto q = Handle(Geom_Parabola)::DownCast(c); !q.IsNull()) return ElCLib::Parameter(q->Parab(), p);
  return std::nullopt;
}

struct Trimmed {
  Handle(Geom_Curve) curve;
  double first = 0.0;
  double last = 0.0;
};

// How far back along a curve a point of a crossing's leader may lie from the
// one before it (mm): the meshes' crossing points, moved onto the meeting,
// can come a little out of order where the meshes cross at a shallow angle.
constexpr double kLeaderJitter = 0.1;

// The stretch of a line or conic that runs through the points in their
// order, or nothing when a point lies off it. With a slack, an inner point
// within that distance of an end may lie just past it: a crossing's leader
// can overshoot an end that was moved onto a boundary edge's exact meeting
// with the other surface. The points away from the ends still pick the
// stretch, and at least one of them must lie on it. Where the points of a
// periodic curve are not strictly in order either way round, the way they
// run on the whole is taken, each point allowed to lie up to
// kLeaderJitter behind the farthest one before it.
std::optional<Trimmed> conic_through(Handle(Geom_Curve) c, const std::vector<gp_Pnt>& pts, double tol,
                                     double slack = 0.0) {
  const bool periodic = c->IsPeriodic();
  const double period = periodic ? c->Period() : 0.0;
  auto ahead = [&](double from, double to) {
    double d = to - from;
    if (periodic) d -= period * std::floor(d / period);
    return d;
  };
  // The points' parameters on `c`; nothing when one lies off it.
  auto parameters = [&](const Handle(Geom_Curve) & on) -> std::optional<std::vector<double>> {
    std::vector<double> t;
    for (const gp_Pnt& p : pts) {
      const auto u = conic_parameter(on, p);
      if (!u || on->Value(*u).Distance(p) > tol) return std::nullopt;
      t.push_back(*u);
    }
    return t;
  };
  const bool closed = periodic && pts.front().Distance(pts.back()) <= tol;
  // The stretch from the first point on, when every inner point lies in it
  // at or past the farthest before it (less `behind`, in the curve's length,
  // a point's allowance); `t` the parameters on `on`.
  auto stretch = [&](const Handle(Geom_Curve) & on, const std::vector<double>& t,
                     double behind) -> std::optional<Trimmed> {
    const double span = closed ? period : ahead(t.front(), t.back());
    bool ordered = span > 0.0;
    double prev = 0.0;
    std::size_t inner = 0;
    for (std::size_t k = 1; k + 1 < t.size() && ordered; ++k) {
      double allowance = 1e-9;
      if (behind > 0.0) {
        gp_Pnt at;
        gp_Vec d;
        on->D1(t[k], at, d);
        if (d.Magnitude() > 0.0) allowance = std::max(allowance, behind / d.Magnitude());
      }
      double a = ahead(t.front(), t[k]);
      // A point just behind the start lies a whole turn ahead of it.
      if (behind > 0.0 && a > span + allowance && period - a <= allowance) a -= period;
      const bool in_order = a >= prev - allowance && a <= span + allowance;
      if (!in_order && slack > 0.0 &&
          std::min(pts[k].Distance(pts.front()), pts[k].Distance(pts.back())) <= slack)
        continue;
      ordered = in_order;
      prev = std::max(prev, a);
      ++inner;
    }
    if (ordered && (inner > 0 || span < period * 0.5 + 1e-9)) return Trimmed{on, t.front(), t.front() + span};
    return std::nullopt;
  };
  for (int pass = 0; pass < 2; ++pass) {
    const auto t = parameters(c);
    if (!t) return std::nullopt;
    if (!periodic) {
      if (t->back() > t->front()) return Trimmed{c, t->front(), t->back()};
    } else if (auto found = stretch(c, *t, 0.0)) {
      return found;
    }
    c = c->Reversed();
  }
  if (!periodic || pts.size() < 3) return std::nullopt;
  // The way the points run on the whole: the sum of the steps between
  // neighbours, each taken the short way round. It must pass several
  // allowances, else the way is not told.
  const auto t = parameters(c);
  if (!t) return std::nullopt;
  double run = 0.0;
  for (std::size_t k = 0; k + 1 < t->size(); ++k) {
    double d = ahead((*t)[k], (*t)[k + 1]);
    if (d > 0.5 * period) d -= period;
    run += d;
  }
  gp_Pnt at;
  gp_Vec d;
  c->D1(t->front(), at, d);
  if (!(std::abs(run) * d.Magnitude() > 4.0 * kLeaderJitter)) return std::nullopt;
  if (run < 0.0) c = c->Reversed();
  const auto u = run < 0.0 ? parameters(c) : t;
  if (!u) return std::nullopt;
  return stretch(c, *u, kLeaderJitter);
}

// The leader without the points at which it turns back on itself: where the
// meshes cross at a shallow angle, their crossing points moved onto the
// meeting can come a little out of order, and a curve through them all
// would wave back and forth. Its ends stay.
Polyline forward_leader(const Polyline& leader) {
  Polyline out;
  for (const Vec3& p : leader) {
    while (out.size() >= 2 && dot(out.back() - out[out.size() - 2], p - out.back()) < 0.0) out.pop_back();
    out.push_back(p);
  }
  return out;
}

// A smooth B-spline through the leader's points and the points of the
// meeting found between them.
Handle(Geom_BSplineCurve) interpolated_meeting(const Surface& s0, const Surface& s1, const Polyline& raw) {
  const Polyline leader = forward_leader(raw);
  Polyline pts{leader.front()};
  for (std::size_t k = 0; k + 1 < leader.size(); ++k) {
    const Vec3 a = leader[k];
    const Vec3 b = leader[k + 1];
    Vec3 mid = 0.5 * (a + b);
    if (auto m = project_on_meeting(*s0.nurbs, *s1.nurbs, mid, b - a)) mid = m->point;
    if (!same_point(mid, pts.back())) pts.push_back(mid);
    if (!same_point(b, pts.back())) pts.push_back(b);
  }
  if (pts.size() < 2) return {};
  Handle(TColgp_HArray1OfPnt) arr = new TColgp_HArray1OfPnt(1, static_cast<int>(pts.size()));
  for (std::size_t k = 0; k < pts.size(); ++k) arr->SetValue(static_cast<int>(k) + 1, pnt(pts[k]));
  GeomAPI_Interpolate interp(arr, false, 1e-9);
  interp.Perform();
  if (!interp.IsDone()) return {};
  return interp.Curve();
}

double trimmed_gap(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs, int samples = 128);
double alike_gap_or_sampled(const Trimmed& t, const Handle(Geom2d_Curve) & pc,
                            const Handle(Geom_Surface) & gs, int samples = 128);
bool meets_poles_along_meridians(const Trimmed& t, const Geom2d_Curve& pc, const Handle(Geom_Surface) & gs);
bool within_bounds(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs);
Handle(Geom2d_Curve) interpolated_on(const Trimmed& t, const Handle(Geom_Surface) & gs, int n);
struct FitOn {
  Handle(Geom2d_Curve) curve;
  double gap = 0.0;
};
std::optional<FitOn> refined_on(const Trimmed& t, const Handle(Geom_Surface) & gs, double keep);

// The elementary surface a surface is: read off an imported one, or the one
// a surface made here was made as.
std::optional<Elementary> elementary_any(const Surface& s) {
  if (auto e = elementary_of(s)) return e;
  if (s.elementary) return *s.elementary;
  return std::nullopt;
}

// A part of a closed-form meeting as the platform's line or circle.
Handle(Geom_Curve) part_curve(const MeetingPart& part) {
  const gp_Dir axis(part.axis.x, part.axis.y, part.axis.z);
  if (part.kind == MeetingPart::Kind::line) return new Geom_Line(pnt(part.centre), axis);
  return new Geom_Circle(gp_Circ(gp_Ax2(pnt(part.centre), axis), part.radius));
}

double near_period(double x, double to, double period);

// The parameters of a point on an elementary surface of the platform, in
// closed form, the repeating ones moved by whole periods nearest to `near`;
// nothing for another kind of surface.
std::optional<gp_Pnt2d> elementary_parameters(const Handle(Geom_Surface) & gs, Vec3 p,
                                              std::optional<gp_Pnt2d> near) {
  double u = 0.0;
  double v = 0.0;
  const gp_Pnt q = pnt(p);
  if (auto pl = Handle(Geom_Plane)::DownCast(gs); !pl.IsNull())
    ElSLib::Parameters(pl->Pln(), q, u, v);
  else if (auto cy = Handle(Geom_CylindricalSurface)::DownCast(gs); !cy.IsNull())
    ElSLib::Parameters(cy->Cylinder(), q, u, v);
  else if (auto co = Handle(Geom_ConicalSurface)::DownCast(gs); !co.IsNull())
    ElSLib::Parameters(co->Cone(), q, u, v);
  else if (auto sp = Handle(Geom_SphericalSurface)::DownCast(gs); !sp.IsNull())
    ElSLib::Parameters(sp->Sphere(), q, u, v);
  else if (auto to = Handle(Geom_ToroidalSurface)::DownCast(gs); !to.IsNull())
    ElSLib::Parameters(to->Torus(), q, u, v);
  else
    return std::nullopt;
  if (near) {
    if (gs->IsUPeriodic()) u = near_period(u, near->X(), gs->UPeriod());
    if (gs->IsVPeriodic()) v = near_period(v, near->Y(), gs->VPeriod());
  }
  return gp_Pnt2d(u, v);
}

// A meeting of two elementary surfaces that is no line or conic, with its
// curves on both faces' surfaces: the three are cubics through the same
// points of the meeting at the same parameters (their lengths along it),
// points added between neighbours until every curve keeps to the others
// and to both surfaces within 2e-8 between them. Built from the leader's
// points, each put on the meeting by Newton's steps.
struct PreciseMeeting {
  Handle(Geom_BSplineCurve) curve;
  Handle(Geom2d_Curve) on[2];
  double gap = 0.0;
};

std::optional<PreciseMeeting> precise_meeting_curves(const Handle(Geom_Surface) (&gs)[2],
                                                     const Elementary& e0, const Elementary& e1,
                                                     const Polyline& leader) {
  constexpr double kKeep = 2e-8;
  constexpr std::size_t kMostPoints = 8192;
  const Polyline ahead = forward_leader(leader);
  if (ahead.size() < 2) return std::nullopt;
  // The points, ends as they are, the others on the meeting.
  std::vector<Vec3> pts{ahead.front()};
  for (std::size_t k = 1; k < ahead.size(); ++k) {
    const bool last = k + 1 == ahead.size();
    Vec3 p = ahead[k];
    if (!last) {
      const auto m = meeting_point(e0, e1, p, ahead[k + 1] - ahead[k - 1]);
      if (!m) return std::nullopt;
      p = *m;
    }
    if (!same_point(p, pts.back(), 1e-7))
      pts.push_back(p);
    else if (last)
      pts.back() = p;
  }
  if (pts.size() < 2) return std::nullopt;
  std::vector<double> at{0.0};
  for (std::size_t k = 1; k < pts.size(); ++k) at.push_back(at.back() + length(pts[k] - pts[k - 1]));
  if (!(at.back() > 0.0)) return std::nullopt;
  auto parameters_of = [&](int side) -> std::optional<std::vector<gp_Pnt2d>> {
    std::vector<gp_Pnt2d> out;
    for (const Vec3& p : pts) {
      const auto uv =
          elementary_parameters(gs[side], p, out.empty() ? std::nullopt : std::optional(out.back()));
      if (!uv) return std::nullopt;
      out.push_back(*uv);
    }
    return out;
  };
  PreciseMeeting best;
  best.gap = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 10; ++round) {
    const auto uv0 = parameters_of(0);
    const auto uv1 = parameters_of(1);
    if (!uv0 || !uv1) return std::nullopt;
    const int n = static_cast<int>(pts.size());
    Handle(TColgp_HArray1OfPnt) p3 = new TColgp_HArray1OfPnt(1, n);
    Handle(TColgp_HArray1OfPnt2d) p0 = new TColgp_HArray1OfPnt2d(1, n);
    Handle(TColgp_HArray1OfPnt2d) p1 = new TColgp_HArray1OfPnt2d(1, n);
    Handle(TColStd_HArray1OfReal) ts = new TColStd_HArray1OfReal(1, n);
    for (int k = 0; k < n; ++k) {
      p3->SetValue(k + 1, pnt(pts[static_cast<std::size_t>(k)]));
      p0->SetValue(k + 1, (*uv0)[static_cast<std::size_t>(k)]);
      p1->SetValue(k + 1, (*uv1)[static_cast<std::size_t>(k)]);
      ts->SetValue(k + 1, at[static_cast<std::size_t>(k)]);
    }
    GeomAPI_Interpolate i3(p3, ts, false, 1e-12);
    Geom2dAPI_Interpolate i0(p0, ts, false, 1e-12);
    Geom2dAPI_Interpolate i1(p1, ts, false, 1e-12);
    i3.Perform();
    i0.Perform();
    i1.Perform();
    if (!i3.IsDone() || !i0.IsDone() || !i1.IsDone()) return std::nullopt;
    const Handle(Geom_BSplineCurve) c = i3.Curve();
    const Handle(Geom2d_Curve) on[2] = {Handle(Geom2d_Curve)(i0.Curve()), Handle(Geom2d_Curve)(i1.Curve())};
    // The gap between neighbours: the curve against both surfaces and both
    // curves on them, at the middle and the quarters.
    std::vector<std::size_t> wide;
    double gap = 0.0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      double here = 0.0;
      for (const double f : {0.25, 0.5, 0.75}) {
        const double t = at[k] + f * (at[k + 1] - at[k]);
        const gp_Pnt x = c->Value(t);
        here = std::max({here, std::abs(signed_distance(e0, vec(x))), std::abs(signed_distance(e1, vec(x)))});
        for (int side = 0; side < 2; ++side) {
          const gp_Pnt2d uv = on[side]->Value(t);
          here = std::max(here, gs[side]->Value(uv.X(), uv.Y()).Distance(x));
        }
      }
      gap = std::max(gap, here);
      if (here > kKeep) wide.push_back(k);
    }
    if (gap < best.gap) best = PreciseMeeting{c, {on[0], on[1]}, gap};
    if (wide.empty() || pts.size() + wide.size() > kMostPoints) break;
    // A point of the meeting in the middle of each wide stretch.
    std::vector<Vec3> more;
    std::vector<double> more_at;
    std::size_t w = 0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      more.push_back(pts[k]);
      more_at.push_back(at[k]);
      if (w < wide.size() && wide[w] == k) {
        ++w;
        const double t = 0.5 * (at[k] + at[k + 1]);
        gp_Pnt x;
        gp_Vec d;
        c->D1(t, x, d);
        const auto m = meeting_point(e0, e1, vec(x), Vec3{d.X(), d.Y(), d.Z()});
        if (!m) return best.curve.IsNull() ? std::nullopt : std::optional(best);
        more.push_back(*m);
        more_at.push_back(t);
      }
    }
    pts = std::move(more);
    at = std::move(more_at);
  }
  if (best.curve.IsNull()) return std::nullopt;
  return best;
}

Curve curve_of_trimmed(const Trimmed& t, const std::vector<const Surface*>& on = {}) {
  Handle(Geom_BSplineCurve) bs;
  NurbsCurve n;
  if (auto line = Handle(Geom_Line)::DownCast(t.curve); !line.IsNull()) {
    n.degree = 1;
    n.knots = {t.first, t.first, t.last, t.last};
    for (double u : {t.first, t.last}) {
      const gp_Pnt p = line->Value(u);
      n.poles.push_back({p.X(), p.Y(), p.Z(), 1.0});
    }
  } else {
    bs = Handle(Geom_BSplineCurve)::DownCast(t.curve);
    if (bs.IsNull() || bs->FirstParameter() != t.first || bs->LastParameter() != t.last)
      bs = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(t.curve, t.first, t.last));
    if (bs->IsPeriodic()) bs->SetNotPeriodic();
    n = curve_from(bs);
  }
  auto fc = std::make_shared<ForeignCurve>();
  fc->curve = t.curve;
  fc->first = t.first;
  fc->last = t.last;
  fc->made_here = true;
  // Its curves on the surfaces it lies on, parameterised as it is; the
  // largest distance they keep from it becomes the edge's tolerance.
  for (const Surface* s : on) {
    if (!s->origin) continue;
    double tol = 1e-9;
    Handle(Geom2d_Curve) pc = GeomProjLib::Curve2d(t.curve, t.first, t.last, s->origin->surface, tol);
    if (pc.IsNull()) continue;
    // At a pole the projection may end on any meridian (the pole's edge
    // meets the curve on the one it leaves the pole by), and it may run
    // out of the surface's bounds: a cubic through the surface's
    // parameters of the curve's points keeps to both.
    const bool kept =
        meets_poles_along_meridians(t, *pc, s->origin->surface) && within_bounds(t, *pc, *s->origin->surface);
    // Fits through evenly spread points are checked between those points
    // too (at 128 samples, up to 64 of them); where none keeps, or where
    // the surface's parameters turn sharply over a short stretch (a circle
    // passing by a pole), points are put where the fit strays.
    bool fitted = kept;
    for (int k = 16; k <= 64 && !fitted; k *= 2) {
      Handle(Geom2d_Curve) fit = interpolated_on(t, s->origin->surface, k);
      if (fit.IsNull()) continue;
      const double gap = trimmed_gap(t, *fit, *s->origin->surface);
      if (!(gap <= 1e-8)) continue;
      pc = fit;
      tol = gap;
      fitted = true;
    }
    if (!fitted)
      if (const auto fit = refined_on(t, s->origin->surface, 1e-8)) {
        pc = fit->curve;
        tol = fit->gap;
      }
    // A projection that strays from the curve farther than a reader takes
    // up without widening the edge's tolerance (a hyperbola on a cone) is
    // followed by cubics through the surface's parameters of its points,
    // made denser until they keep within 2e-8 (at eight points between
    // neighbours, up to 512 of them), else by points put where they stray.
    if (kept) {
      double gap = alike_gap_or_sampled(t, pc, s->origin->surface, 4096);
      for (int k = 16; k <= 512 && gap > 2e-8; k *= 2) {
        Handle(Geom2d_Curve) fit = interpolated_on(t, s->origin->surface, k);
        if (fit.IsNull()) continue;
        const double g = trimmed_gap(t, *fit, *s->origin->surface, 8 * k);
        if (!(g < gap)) continue;
        pc = fit;
        gap = g;
        tol = g;
      }
      if (gap > 2e-8)
        if (const auto fit = refined_on(t, s->origin->surface, 1e-8); fit && fit->gap < gap) {
          pc = fit->curve;
          tol = fit->gap;
        }
    }
    fc->on_surfaces.push_back({s->origin->serial, pc, {}, std::max(tol, 1e-7)});
  }
  const double a = n.first();
  const double b = n.last();
  return Curve{std::make_shared<const NurbsCurve>(std::move(n)), a, b, fc, export_memo()};
}

// The meeting of two imported elementary surfaces that is no line or conic,
// as precise_meeting_curves makes it: its curves on both faces go with it.
std::optional<Curve> precise_meeting(const Surface& s0, const Surface& s1, const Elementary& e0,
                                     const Elementary& e1, const Polyline& leader) {
  const Handle(Geom_Surface) gs[2] = {s0.origin->surface, s1.origin->surface};
  const auto made = precise_meeting_curves(gs, e0, e1, leader);
  if (!made) return std::nullopt;
  NurbsCurve n = curve_from(made->curve);
  auto fc = std::make_shared<ForeignCurve>();
  fc->curve = made->curve;
  fc->first = made->curve->FirstParameter();
  fc->last = made->curve->LastParameter();
  fc->made_here = true;
  const double tolerance = std::max(1e-7, 1.5 * made->gap);
  fc->on_surfaces.push_back({s0.origin->serial, made->on[0], {}, tolerance});
  fc->on_surfaces.push_back({s1.origin->serial, made->on[1], {}, tolerance});
  const double a = n.first();
  const double b = n.last();
  return Curve{std::make_shared<const NurbsCurve>(std::move(n)), a, b, fc, export_memo()};
}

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

// `x` moved by whole periods to lie nearest to `to` (as it is when the
// parameter does not repeat).
double near_period(double x, double to, double period) {
  return period > 0.0 ? x + period * std::round((to - x) / period) : x;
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

// How near a curve and its curve on a face must keep by
// `alike_curves_gap_bound` for the platform's search along the whole edge
// to be left out: far below the 1e-7 every edge's tolerance starts at.
constexpr double kAlikeWithin = 1e-9;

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

// The largest distance between the curve and its curve on the surface at
// the same parameters, at `samples` + 1 evenly spread.
double trimmed_gap(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs, int samples) {
  double gap = 0.0;
  for (int i = 0; i <= samples; ++i) {
    const double u = t.first + (t.last - t.first) * i / samples;
    const gp_Pnt2d uv = pc.Value(u);
    gap = std::max(gap, t.curve->Value(u).Distance(gs.Value(uv.X(), uv.Y())));
  }
  return gap;
}

// The largest distance `trimmed_gap` finds, or where `alike_curves_gap_bound`
// keeps the two within a nanometre, that bound: the samples can't find more,
// and every caller asks only whether the gap stays under a limit above it.
double alike_gap_or_sampled(const Trimmed& t, const Handle(Geom2d_Curve) & pc,
                            const Handle(Geom_Surface) & gs, int samples) {
  if (const auto bound = alike_curves_gap_bound(t.curve, t.first, t.last, pc, gs);
      bound && *bound <= kAlikeWithin)
    return *bound;
  return trimmed_gap(t, *pc, *gs, samples);
}

// Where the curve starts (at_end false) or ends at a pole of the surface,
// given there as uv (a point where one parameter runs without moving, as
// round a sphere's pole): which parameter that is and its value along the
// meridian the curve leaves the pole by, a period from uv's at most; nothing
// at another point. A point a little way along the curve's tangent lies in
// that meridian's plane, so the surface's parameters of that point tell it.
std::optional<std::pair<int, double>> pole_parameter(const Trimmed& t, const Handle(Geom_Surface) & gs,
                                                     bool at_end, gp_Pnt2d uv) {
  gp_Pnt p;
  gp_Vec du;
  gp_Vec dv;
  gs->D1(uv.X(), uv.Y(), p, du, dv);
  const double scale = 1e-9 * (1.0 + std::max(du.Magnitude(), dv.Magnitude()));
  const int free = du.Magnitude() <= scale ? 0 : dv.Magnitude() <= scale ? 1 : -1;
  if (free < 0) return std::nullopt;
  gp_Pnt at;
  gp_Vec d;
  t.curve->D1(at_end ? t.last : t.first, at, d);
  const double speed = d.Magnitude();
  if (!(speed > 0.0)) return std::nullopt;
  const double h = 1e-3 * speed * (t.last - t.first);
  const gp_Pnt beside = at.Translated((at_end ? -h / speed : h / speed) * d);
  ShapeAnalysis_Surface sas(gs);
  const gp_Pnt2d q = sas.ValueOfUV(beside, 1e-10);
  const bool periodic = free == 0 ? gs->IsUPeriodic() : gs->IsVPeriodic();
  const double period = periodic ? (free == 0 ? gs->UPeriod() : gs->VPeriod()) : 0.0;
  const double x = free == 0 ? q.X() : q.Y();
  const double to = free == 0 ? uv.X() : uv.Y();
  return std::pair{free, near_period(x, to, period)};
}

// Whether the curve on the surface meets each pole the curve ends at along
// the meridian the curve leaves it by (within 1e-9).
bool meets_poles_along_meridians(const Trimmed& t, const Geom2d_Curve& pc, const Handle(Geom_Surface) & gs) {
  for (bool at_end : {false, true}) {
    const gp_Pnt2d uv = pc.Value(at_end ? t.last : t.first);
    const auto pole = pole_parameter(t, gs, at_end, uv);
    if (pole && std::abs((pole->first == 0 ? uv.X() : uv.Y()) - pole->second) > 1e-9) return false;
  }
  return true;
}

// Whether the curve on the surface stays within the surface's bounds in
// each parameter that does not repeat (a projection may run past a sphere's
// pole onto the far side of its parameters).
bool within_bounds(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs) {
  double u0 = 0.0;
  double u1 = 0.0;
  double v0 = 0.0;
  double v1 = 0.0;
  gs.Bounds(u0, u1, v0, v1);
  for (int i = 0; i <= 32; ++i) {
    const gp_Pnt2d uv = pc.Value(t.first + (t.last - t.first) * i / 32.0);
    if (!gs.IsUPeriodic() && (uv.X() < u0 - 1e-9 || uv.X() > u1 + 1e-9)) return false;
    if (!gs.IsVPeriodic() && (uv.Y() < v0 - 1e-9 || uv.Y() > v1 + 1e-9)) return false;
  }
  return true;
}

// A cubic through the surface parameters of the curve's points at the given
// parameters of the curve (in order, from its first to its last), each
// parameter carried on from the one before across the surface's period;
// nothing when a point has no parameters.
Handle(Geom2d_Curve)
    interpolated_at(const Trimmed& t, const Handle(Geom_Surface) & gs, const std::vector<double>& at) {
  const int n = static_cast<int>(at.size()) - 1;
  if (n < 1) return {};
  ShapeAnalysis_Surface sas(gs);
  Handle(TColgp_HArray1OfPnt2d) uvs = new TColgp_HArray1OfPnt2d(1, n + 1);
  Handle(TColStd_HArray1OfReal) params = new TColStd_HArray1OfReal(1, n + 1);
  const double pu = gs->IsUPeriodic() ? gs->UPeriod() : 0.0;
  const double pv = gs->IsVPeriodic() ? gs->VPeriod() : 0.0;
  std::optional<gp_Pnt2d> prev;
  for (int i = 0; i <= n; ++i) {
    const double u = at[static_cast<std::size_t>(i)];
    gp_Pnt2d uv =
        prev ? sas.NextValueOfUV(*prev, t.curve->Value(u), 1e-10) : sas.ValueOfUV(t.curve->Value(u), 1e-10);
    if (sas.Gap() > 1e-7) return {};
    if (prev) uv.SetCoord(near_period(uv.X(), prev->X(), pu), near_period(uv.Y(), prev->Y(), pv));
    // At a pole either parameter fits the point: the curve's end takes the
    // one of the meridian it leaves the pole by.
    if (i == 0 || i == n) {
      if (const auto pole = pole_parameter(t, gs, i == n, uv)) {
        const double now = pole->first == 0 ? uv.X() : uv.Y();
        if (std::abs(now - pole->second) > 1e-9) uv.SetCoord(pole->first + 1, pole->second);
      }
    }
    prev = uv;
    uvs->SetValue(i + 1, uv);
    params->SetValue(i + 1, u);
  }
  Geom2dAPI_Interpolate interp(uvs, params, false, 1e-12);
  interp.Perform();
  if (!interp.IsDone()) return {};
  return Handle(Geom2d_Curve)(interp.Curve().get());
}

// The same through n + 1 points evenly spread in the curve's parameter.
Handle(Geom2d_Curve) interpolated_on(const Trimmed& t, const Handle(Geom_Surface) & gs, int n) {
  std::vector<double> at;
  for (int i = 0; i <= n; ++i) at.push_back(i == n ? t.last : t.first + (t.last - t.first) * i / n);
  return interpolated_at(t, gs, at);
}

// A curve on the surface that keeps to the curve within `keep`, for curves
// whose surface parameters turn sharply somewhere (a circle passing close
// by a sphere's pole, where the longitude sweeps half a turn over a short
// stretch), which evenly spread points follow badly: the cubic through
// points of the curve is checked between each pair of neighbours at seven
// points, and a point is added in the middle of every stretch that strays,
// until none does or 8192 points are used. The curve with the smallest
// largest distance found, and that distance; nothing when a point has no
// parameters.
std::optional<FitOn> refined_on(const Trimmed& t, const Handle(Geom_Surface) & gs, double keep) {
  constexpr std::size_t kMostPoints = 8192;
  std::vector<double> at;
  for (int i = 0; i <= 16; ++i) at.push_back(i == 16 ? t.last : t.first + (t.last - t.first) * i / 16);
  std::optional<FitOn> best;
  while (true) {
    Handle(Geom2d_Curve) fit = interpolated_at(t, gs, at);
    if (fit.IsNull()) return best;
    std::vector<bool> wide(at.size() - 1, false);
    std::size_t count = 0;
    double gap = 0.0;
    for (std::size_t k = 0; k + 1 < at.size(); ++k) {
      for (int j = 1; j < 8; ++j) {
        const double u = at[k] + (at[k + 1] - at[k]) * j / 8.0;
        const gp_Pnt2d uv = fit->Value(u);
        const double d = t.curve->Value(u).Distance(gs->Value(uv.X(), uv.Y()));
        gap = std::max(gap, d);
        if (d > keep && !wide[k]) {
          wide[k] = true;
          ++count;
        }
      }
    }
    if (!best || gap < best->gap) best = FitOn{fit, gap};
    if (count == 0 || at.size() + count > kMostPoints) return best;
    std::vector<double> more;
    more.reserve(at.size() + count);
    for (std::size_t k = 0; k < at.size(); ++k) {
      more.push_back(at[k]);
      if (k < wide.size() && wide[k]) more.push_back(0.5 * (at[k] + at[k + 1]));
    }
    at = std::move(more);
  }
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

struct Exporter {
  BRep_Builder builder;
  // Edges on elementary surfaces made here, with their faces: their
  // tolerance is measured once the shell is built.
  std::vector<std::pair<TopoDS_Edge, TopoDS_Face>> measured;
  // Curves made here that bound a face made here as an elementary surface:
  // written as the line or circle they are, where they are one.
  std::set<std::uint64_t> on_elementary;
  std::map<std::uint64_t, Trimmed> conics;
  std::map<std::uint64_t, TopoDS_Vertex> vertices;
  std::map<std::uint64_t, TopoDS_Edge> edges;
  std::vector<TopoDS_Face> faces;
  std::map<std::uint64_t, Handle(Geom_Surface)> surfaces;
  // Edges whose curves were made here rather than read in, in the order
  // they were made: their tolerances are measured once the shell is built.
  std::vector<TopoDS_Edge> made;

  TopoDS_Vertex vertex(const Vertex& v) {
    auto it = vertices.find(v.id());
    if (it != vertices.end()) return it->second;
    TopoDS_Vertex out;
    builder.MakeVertex(out, pnt(v.read()), 1e-6);
    vertices.emplace(v.id(), out);
    return out;
  }

  TopoDS_Edge edge(const KEdge& e) {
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

  // Each edge made here gets a tolerance that covers the largest distance
  // between its curve in space and its curves on its faces, as the
  // platform's own check finds it (searched along the whole edge, not only
  // at samples), with a margin of a twentieth. The edges are measured one
  // after another on this thread: the check takes a process-wide lock for
  // every point it tries (its error handlers' list), so on the worker pool
  // the checks wait on each other longer than they run (1200 fillet edges:
  // 0.25 s here, 0.6-0.7 s on eight threads).
  void cover_curves_on_faces(const TopoDS_Shell& shell) {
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

  TopoDS_Shell shell(const KShell& shell) {
    TopoDS_Shell out;
    builder.MakeShell(out);
    std::set<std::uint64_t> seams;
    for (const KFace& f : shell) {
      const Surface surf = f.surface.read();
      if (surf.origin) surfaces.emplace(surf.origin->serial, surf.origin->surface);
      std::map<std::uint64_t, int> uses;
      for (const auto& w : f.wires)
        for (const auto& e : w) uses[e.curve.id()] += 1;
      // A torus or cone made here round a whole circle meets itself along
      // a meridian's arc or line: a seam written as that curve (below).
      const bool whole_turn = !surf.origin && surf.elementary &&
                              (surf.elementary->kind == Elementary::Kind::torus ||
                               surf.elementary->kind == Elementary::Kind::cone);
      for (const auto& [id, n] : uses) {
        if (n > 1 && !whole_turn) seams.insert(id);
        if (!surf.origin && surf.elementary) on_elementary.insert(id);
      }
    }
    // Any other seam needs a curve on each side of its face; it keeps the
    // way of other curves.
    for (std::uint64_t id : seams) on_elementary.erase(id);
    for (const KFace& f : shell) {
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
          TopoDS_Edge oe = edge(e);
          builder.Add(wire, e.flag ? oe : TopoDS::Edge(oe.Reversed()));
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
      builder.Add(out, face);
      faces.push_back(face);
    }
    std::vector<TopoDS_Edge> to_fix;
    to_fix.reserve(edges.size());
    for (const auto& [id, e] : edges)
      if (!BRep_Tool::Degenerated(e)) to_fix.push_back(e);
    fix_same_parameter(to_fix);
    for (const auto& [e, face] : measured) {
      const double gap = curve_on_surface_gap(e, face);
      if (gap > BRep_Tool::Tolerance(e)) builder.UpdateEdge(e, 1.5 * gap);
    }
    measured.clear();
    cover_curves_on_faces(out);
    BRepLib::UpdateTolerances(out);
    out.Closed(true);
    return out;
  }
};

Polyline sample_curve(const Curve& c) {
  Polyline out;
  const auto breaks = c.breaks();
  for (std::size_t k = 0; k + 1 < breaks.size(); ++k)
    for (int i = 0; i < 8; ++i) out.push_back(c.point(breaks[k] + (breaks[k + 1] - breaks[k]) * i / 8.0));
  out.push_back(c.point(c.t1));
  return out;
}

// The curve on the surface `serial` that an imported curve was read in
// with; null when it has none there.
Handle(Geom2d_Curve) curve_read_on(const ForeignCurve& fc, std::uint64_t serial) {
  Handle(Geom2d_Curve) pc;
  for (const auto& o : fc.on_surfaces)
    if (o.surface == serial) pc = o.curve;
  return pc;
}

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

std::optional<double> degenerate_parameter(const Curve& pole, const Surface& face, Vec3 toward) {
  if (!pole.degenerate || !pole.origin || !face.origin) return std::nullopt;
  auto found = guarded("pole", [&]() -> std::optional<double> {
    Handle(Geom2d_Curve) pc = curve_read_on(*pole.origin, face.origin->serial);
    pc = untrimmed(pc);
    // A pole's curve on a face of revolution is a straight line across the
    // parameters; a curve of another kind is not cut.
    if (Handle(Geom2d_Line)::DownCast(pc).IsNull()) return std::nullopt;
    const Handle(Geom_Surface)& gs = face.origin->surface;
    const gp_Pnt2d uv = ShapeAnalysis_Surface(gs).ValueOfUV(pnt(toward), 1e-7);
    const gp_Pnt2d a = pc->Value(pole.t0);
    const gp_Pnt2d b = pc->Value(pole.t1);
    const bool along_u = std::abs(b.X() - a.X()) >= std::abs(b.Y() - a.Y());
    const double x0 = along_u ? a.X() : a.Y();
    const double x1 = along_u ? b.X() : b.Y();
    double x = along_u ? uv.X() : uv.Y();
    if (along_u ? gs->IsUPeriodic() : gs->IsVPeriodic()) {
      const double period = along_u ? gs->UPeriod() : gs->VPeriod();
      const double lo = std::min(x0, x1);
      x -= period * std::floor((x - lo) / period);
    }
    const double t = pole.t0 + (x - x0) / (x1 - x0) * (pole.t1 - pole.t0);
    const double margin = 1e-6 * std::abs(pole.t1 - pole.t0);
    if (!(std::min(t - pole.t0, pole.t1 - t) > margin)) return std::nullopt;
    return t;
  });
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Vec3> meeting_along_face(const Curve& c, const Surface& face, const Surface& other, Vec3 near) {
  if (!c.origin || !face.origin || !other.origin) return std::nullopt;
  const Handle(Geom2d_Curve) pc = curve_read_on(*c.origin, face.origin->serial);
  if (pc.IsNull()) return std::nullopt;
  auto found = guarded("meeting along a face", [&]() -> std::optional<Vec3> {
    const Handle(Geom_Surface)& gs = face.origin->surface;
    const Handle(Geom_Surface)& go = other.origin->surface;
    const double first = c.origin->first;
    const double last = c.origin->last;
    // From the curve's parameter nearest to `near` on the face and the
    // other surface's parameters of `near`, Newton's steps on the gap
    // between the curve's point on the face and the other surface's point.
    Geom2dAPI_ProjectPointOnCurve onto(ShapeAnalysis_Surface(gs).ValueOfUV(pnt(near), 1e-10), pc, first,
                                       last);
    if (onto.NbPoints() == 0) return std::nullopt;
    double s = onto.LowerDistanceParameter();
    gp_Pnt2d q = ShapeAnalysis_Surface(go).ValueOfUV(pnt(near), 1e-10);
    gp_Pnt p;
    double gap = std::numeric_limits<double>::infinity();
    for (int it = 0; it < 50; ++it) {
      gp_Pnt2d w;
      gp_Vec2d dw;
      pc->D1(s, w, dw);
      gp_Vec su;
      gp_Vec sv;
      gs->D1(w.X(), w.Y(), p, su, sv);
      gp_Pnt o;
      gp_Vec ou;
      gp_Vec ov;
      go->D1(q.X(), q.Y(), o, ou, ov);
      const gp_Vec d(o, p);
      gap = d.Magnitude();
      if (gap < 1e-13 * (1.0 + p.XYZ().Modulus())) break;
      // (ps, -ou, -ov) (ds, du, dv) = -d, by Cramer's rule.
      const gp_Vec ps = dw.X() * su + dw.Y() * sv;
      const double det = ps.Dot(ou.Crossed(ov));
      if (!(std::abs(det) > 0.0)) return std::nullopt;
      const gp_Vec r = -d;
      const double ds = r.Dot(ou.Crossed(ov)) / det;
      const double du = -ps.Dot(r.Crossed(ov)) / det;
      const double dv = -ps.Dot(ou.Crossed(r)) / det;
      s = std::clamp(s + ds, first, last);
      q.SetCoord(q.X() + du, q.Y() + dv);
    }
    if (!(gap <= 1e-9) || p.Distance(pnt(near)) > 0.5) return std::nullopt;
    return vec(p);
  });
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Curve> meeting_curve(const Surface& s0, const Surface& s1, const Polyline& leader) {
  Polyline kept;
  for (const Vec3& p : leader)
    if (kept.empty() || !same_point(p, kept.back())) kept.push_back(p);
  if (kept.size() < 2) return std::nullopt;
  auto made = guarded("meeting curve", [&]() -> std::optional<Curve> {
    std::vector<gp_Pnt> pts;
    double size = 0.0;
    for (const Vec3& p : kept) {
      pts.push_back(pnt(p));
      size = std::max({size, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
    }
    const double tol = 1e-6 * (1.0 + size);
    const Handle(Geom_Surface) a = occt_surface(s0);
    const Handle(Geom_Surface) b = occt_surface(s1);
    const auto e0 = elementary_any(s0);
    const auto e1 = elementary_any(s1);
    // The circles and lines of a meeting known in closed form (tori among
    // the surfaces), then those the platform finds.
    if (e0 && e1)
      if (const auto meeting = elementary_meeting(*e0, *e1))
        for (const double slack : {0.0, 1e-2 * (1.0 + size)})
          for (const MeetingPart& part : meeting->parts) {
            if (part.tangent || part.kind == MeetingPart::Kind::point) continue;
            if (auto t = conic_through(part_curve(part), pts, tol, slack))
              return curve_of_trimmed(*t, {&s0, &s1});
          }
    if (elementary(a) && elementary(b)) {
      GeomAPI_IntSS meet(a, b, 1e-9);
      // The line or conic of the meeting that the leader's points follow in
      // order; failing that, one they follow but for points near an end
      // that run a little past it (by less than a hundredth of the part's
      // size).
      for (const double slack : {0.0, 1e-2 * (1.0 + size)})
        for (int k = 1; meet.IsDone() && k <= meet.NbLines(); ++k) {
          Handle(Geom_Curve) c = meet.Line(k);
          if (auto tr = Handle(Geom_TrimmedCurve)::DownCast(c); !tr.IsNull()) c = tr->BasisCurve();
          if (auto t = conic_through(c, pts, tol, slack)) return curve_of_trimmed(*t, {&s0, &s1});
        }
    }
    if (e0 && e1 && s0.origin && s1.origin)
      if (auto precise = precise_meeting(s0, s1, *e0, *e1, kept)) return std::move(*precise);
    Handle(Geom_BSplineCurve) bs = interpolated_meeting(s0, s1, kept);
    if (bs.IsNull()) return std::nullopt;
    return curve_of_trimmed(Trimmed{bs, bs->FirstParameter(), bs->LastParameter()}, {&s0, &s1});
  });
  if (!made) return std::nullopt;
  return *made;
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

// The faces of each shell of the shape, as the import takes them (the
// shape's own when it holds no shell).
std::vector<std::vector<TopoDS_Face>> faces_by_shell(const TopoDS_Shape& s) {
  std::vector<std::vector<TopoDS_Face>> shells;
  for (TopExp_Explorer sx(s, TopAbs_SHELL); sx.More(); sx.Next())
    shells.push_back(faces_of_shell(sx.Current()));
  if (shells.empty()) shells.push_back(faces_of_shell(s));
  return shells;
}

// `import_solid`, telling in `divided` whether closed faces were split and,
// where `read_from` is given, the edge each kernel edge was read from.
Result<KSolid> import_shape(const OcctShape& shape, bool split_closed_faces, bool& divided,
                            std::vector<std::pair<std::uint64_t, TopoDS_Edge>>* read_from = nullptr) {
  divided = false;
  return guarded("import", [&] {
    Importer imp;
    imp.read_from = read_from;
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

}  // namespace

Result<KSolid> import_solid(const OcctShape& shape, bool split_closed_faces) {
  bool divided = false;
  return import_shape(shape, split_closed_faces, divided);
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

namespace {

// The mesher's face stage for the chosen faces only: the others are marked
// as already meshed, which the face stage and the storing of edge polygons
// pass over. Everything before it (the edges' division over the whole
// shell, the healing of face boundaries) runs as for a full tessellation.
class ChosenFaceDiscret : public IMeshTools_ModelAlgo {
 public:
  ChosenFaceDiscret(Handle(IMeshTools_ModelAlgo) faces, std::set<const TopoDS_TShape*> chosen)
      : faces_(std::move(faces)), chosen_(std::move(chosen)) {}

 protected:
  Standard_Boolean performInternal(const Handle(IMeshData_Model) & model,
                                   const IMeshTools_Parameters& parameters,
                                   const Message_ProgressRange& range) override {
    for (Standard_Integer k = 0; k < model->FacesNb(); ++k) {
      const IMeshData::IFaceHandle& f = model->GetFace(k);
      if (!chosen_.contains(f->GetFace().TShape().get())) f->SetStatus(IMeshData_Reused);
    }
    return faces_->Perform(model, parameters, range);
  }

 private:
  Handle(IMeshTools_ModelAlgo) faces_;
  std::set<const TopoDS_TShape*> chosen_;
};

// The box of a face from its surface over its parameters (its edges for a
// plane) and from its edges' curves, each grown by its tolerance.
std::optional<Box> face_box(const TopoDS_Face& face) {
  Bnd_Box b;
  BRepBndLib::Add(face, b, false);
  // A plane's box is its edges' already.
  if (BRepAdaptor_Surface(face, false).GetType() != GeomAbs_Plane)
    for (TopExp_Explorer x(face, TopAbs_EDGE); x.More(); x.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(x.Current());
      if (BRep_Tool::IsGeometric(e)) BndLib_Add3dCurve::Add(BRepAdaptor_Curve(e), BRep_Tool::Tolerance(e), b);
    }
  if (b.IsVoid() || b.IsOpen()) return std::nullopt;
  return Box{vec(b.CornerMin()), vec(b.CornerMax())};
}

// A kernel shell built as OpenCASCADE's, for the mesher; `built` is false
// when the building failed.
struct BuiltShell {
  explicit BuiltShell(const KShell& shell) {
    built = static_cast<bool>(guarded("tessellate", [&] {
      oshell = ex.shell(shell);
      return true;
    }));
  }

  // The shell just read as `shell` from `from`, a shape `export_solid`
  // wrote (`faces` its first shell's faces, in the kernel shell's order;
  // `read_from` the edge each kernel edge was read from), copied instead of
  // built again: building it again gives back its faces and edges on the
  // same geometry, which the mesher meshes alike. The meshing copy leaves
  // any mesh of the shape's faces behind.
  BuiltShell(const KShell& shell, const TopoDS_Shape& from, const std::vector<TopoDS_Face>& faces,
             const std::vector<std::pair<std::uint64_t, TopoDS_Edge>>& read_from) {
    built = static_cast<bool>(guarded("tessellate", [&] {
      if (faces.size() != shell.size()) return false;
      TopExp_Explorer x(from, TopAbs_SHELL);
      if (!x.More() || !x.Current().Location().IsIdentity()) return false;
      TopTools_DataMapOfShapeShape copies;
      oshell = TopoDS::Shell(occt_mesh::meshing_copy(x.Current(), &copies));
      // A part's copy, placed and turned as the part.
      const auto copy_of = [&](const TopoDS_Shape& part) {
        return copies.Find(part).Located(part.Location()).Oriented(part.Orientation());
      };
      for (const TopoDS_Face& f : faces) ex.faces.push_back(TopoDS::Face(copy_of(f)));
      for (const auto& [id, e] : read_from) ex.edges.emplace(id, TopoDS::Edge(copy_of(e)));
      return true;
    }));
  }

  Exporter ex;
  TopoDS_Shell oshell;
  bool built = false;
};

// The shell's faces in groups that share no edge and no vertex (a
// pattern's copies side by side), each group's in shell order; one group
// when the faces all hang together.
std::vector<std::vector<std::size_t>> face_groups(const KShell& shell) {
  // Faces joined through the curves and vertices of their edges.
  mesh_edges::UnionFind sets(shell.size());
  std::map<std::uint64_t, std::uint32_t> first_curve;
  std::map<std::uint64_t, std::uint32_t> first_vertex;
  const auto join = [&](std::map<std::uint64_t, std::uint32_t>& first, std::uint64_t id, std::uint32_t f) {
    const auto [it, fresh] = first.emplace(id, f);
    if (!fresh) sets.unite(f, it->second);
  };
  for (std::uint32_t f = 0; f < shell.size(); ++f)
    for (const auto& w : shell[f].wires)
      for (const auto& e : w) {
        join(first_curve, e.curve.id(), f);
        join(first_vertex, e.front.id(), f);
        join(first_vertex, e.back.id(), f);
      }
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::uint32_t, std::size_t> group_of_set;
  for (std::uint32_t f = 0; f < shell.size(); ++f) {
    const auto [it, fresh] = group_of_set.emplace(sets.find(f), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(f);
  }
  return groups;
}

// The mesher run over `shape` at the settings, the faces outside `chosen`
// (TShapes; every face when empty) left without a mesh.
void mesh_shape(const TopoDS_Shape& shape, const MeshSettings& settings,
                const std::set<const TopoDS_TShape*>* chosen) {
  // The mesher shares out faces and edges as the pool does items, and keeps
  // them in place when the pool's items are.
  // The platform's algorithms with the coarser grid of circles for planar
  // faces (occt_mesh): a planar face with many holes, such as a plate a
  // chain of cuts goes through, is meshed in a fraction of the time, to the
  // same mesh.
  BRepMesh_IncrementalMesh mesher;
  mesher.SetShape(shape);
  IMeshTools_Parameters& p = mesher.ChangeParameters();
  p.Deflection = settings.chordal;
  p.Angle = settings.angular;
  p.Relative = false;
  p.InParallel = !items_in_place();
  Handle(BRepMesh_Context) context = new BRepMesh_Context(p.MeshAlgo);
  // (Runs side by side on the pool each build their model without a lock.)
  context->SetModelBuilder(new occt_mesh::SerialModelBuilder);
  context->SetModelHealer(new occt_mesh::ClearWiresHealer(context->GetModelHealer()));
  Handle(IMeshTools_ModelAlgo) faces = new BRepMesh_FaceDiscret(new occt_mesh::MeshAlgoFactory);
  if (chosen != nullptr) faces = new ChosenFaceDiscret(faces, *chosen);
  context->SetFaceDiscret(faces);
  mesher.Perform(context);
}

// The meshes of the built shell's faces (those `chosen` when it isn't
// empty) and the polylines of their edges, as the kernel shell's
// tessellation. Groups of faces that share no edge or vertex are meshed
// side by side, each as a shell of its own over the same faces: the mesher
// divides an edge by the faces along it and meshes a face within its own
// boundary, so every mesh and polyline is the one a run over the whole
// shell gives.
TessShell mesh_built(const KShell& shell, BuiltShell& made, const MeshSettings& settings,
                     const std::vector<bool>& chosen) {
  Exporter& ex = made.ex;
  const TopoDS_Shell& oshell = made.oshell;
  bool built = made.built;
  if (built) {
    std::set<const TopoDS_TShape*> faces;
    for (std::size_t f = 0; f < ex.faces.size() && f < chosen.size(); ++f)
      if (chosen[f]) faces.insert(ex.faces[f].TShape().get());
    const std::set<const TopoDS_TShape*>* only = chosen.empty() ? nullptr : &faces;
    const auto groups =
        ex.faces.size() == shell.size() ? face_groups(shell) : std::vector<std::vector<std::size_t>>{};
    if (groups.size() < 2) {
      built = static_cast<bool>(guarded("tessellate", [&] {
        mesh_shape(oshell, settings, only);
        return true;
      }));
    } else {
      std::vector<char> done(groups.size(), 0);
      for_each_index(groups.size(), [&](std::size_t g) {
        done[g] = static_cast<bool>(guarded("tessellate",
                                            [&] {
                                              TopoDS_Shell part;
                                              BRep_Builder b;
                                              b.MakeShell(part);
                                              for (std::size_t f : groups[g]) b.Add(part, ex.faces[f]);
                                              mesh_shape(part, settings, only);
                                              return true;
                                            }))
                      ? 1
                      : 0;
      });
      built = std::find(done.begin(), done.end(), 0) == done.end();
    }
  }
  // Meshes and boundary polylines, face by face.
  std::vector<OptMesh> meshes(shell.size());
  std::map<std::uint64_t, Polyline> lines;
  if (built && ex.faces.size() == shell.size()) {
    for (std::size_t f = 0; f < shell.size(); ++f) {
      auto got = guarded("mesh", [&] {
        TopLoc_Location loc;
        const TopoDS_Face fwd = TopoDS::Face(ex.faces[f].Oriented(TopAbs_FORWARD));
        Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(fwd, loc);
        if (tri.IsNull()) return false;
        const gp_Trsf tr = loc.Transformation();
        Mesh m;
        for (int i = 1; i <= tri->NbNodes(); ++i) m.positions.push_back(vec(tri->Node(i).Transformed(tr)));
        for (int i = 1; i <= tri->NbTriangles(); ++i) {
          int a = 0;
          int b = 0;
          int c = 0;
          tri->Triangle(i).Get(a, b, c);
          m.triangles.push_back({static_cast<std::uint32_t>(a - 1), static_cast<std::uint32_t>(b - 1),
                                 static_cast<std::uint32_t>(c - 1)});
        }
        meshes[f] = std::move(m);
        for (const auto& w : shell[f].wires)
          for (const auto& e : w) {
            if (lines.count(e.curve.id())) continue;
            const TopoDS_Edge oe = ex.edges[e.curve.id()];
            Handle(Poly_PolygonOnTriangulation) poly = BRep_Tool::PolygonOnTriangulation(oe, tri, loc);
            if (poly.IsNull()) continue;
            Polyline pl;
            for (int i = 1; i <= poly->NbNodes(); ++i)
              pl.push_back(vec(tri->Node(poly->Node(i)).Transformed(tr)));
            if (pl.size() < 2) continue;
            const Vec3 front = e.front.read();
            const Vec3 back = e.back.read();
            if (geom3d::length(pl.front() - back) + geom3d::length(pl.back() - front) <
                geom3d::length(pl.front() - front) + geom3d::length(pl.back() - back))
              std::reverse(pl.begin(), pl.end());
            lines.emplace(e.curve.id(), std::move(pl));
          }
        return true;
      });
      (void)got;
    }
  }
  // The tessellated shell mirrors the kernel shell's sharing.
  std::map<std::uint64_t, TessEdge> emap;
  VertexCopies vertex;
  TessShell out;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    TessFace tf;
    tf.flag = shell[f].flag;
    tf.surface = Shared<OptMesh>::make(meshes[f]);
    for (const auto& w : shell[f].wires) {
      Wire<Polyline> tw;
      for (const auto& e : w) {
        auto it = emap.find(e.curve.id());
        if (it == emap.end()) {
          Vertex a = vertex(e.front);
          Vertex b = vertex(e.back);
          auto l = lines.find(e.curve.id());
          Polyline pl = l != lines.end() ? l->second : sample_curve(e.curve.read());
          it = emap.emplace(e.curve.id(), TessEdge{a, b, Shared<Polyline>::make(std::move(pl)), true}).first;
        }
        tw.push_back(e.flag ? it->second : it->second.inverse());
      }
      tf.wires.push_back(std::move(tw));
    }
    out.push_back(std::move(tf));
  }
  return out;
}

}  // namespace

TessShell tessellate(const KShell& shell, const MeshSettings& settings) {
  BuiltShell built(shell);
  return mesh_built(shell, built, settings, {});
}

namespace {

// The boxes of the built shell's faces (`ShellTessellator::face_boxes`).
std::vector<std::optional<Box>> face_boxes_of(const KShell& shell, const BuiltShell& built) {
  std::vector<std::optional<Box>> boxes(shell.size());
  // Each face's box reads that face and its edges alone: the faces are
  // boxed side by side (the faces of a plate a chain of cuts went through
  // bound hundreds of edges each).
  if (built.built && built.ex.faces.size() == shell.size()) {
    for_each_index(shell.size(), [&](std::size_t f) {
      auto b = guarded("box", [&] { return face_box(built.ex.faces[f]); });
      if (b) boxes[f] = *b;
    });
  }
  return boxes;
}

// A shell of an import made ahead, built for the mesher and its faces
// boxed as `ShellTessellator` builds and boxes it, waiting for the
// tessellator of that very shell (the same object, told by its address,
// its size and the serial of its first face's surface).
struct BuiltAhead {
  const KShell* shell = nullptr;
  std::uint64_t first_surface = 0;
  std::size_t faces = 0;
  std::shared_ptr<BuiltShell> built;
  std::vector<std::optional<Box>> boxes;
};

std::mutex& built_ahead_mutex() {
  static std::mutex m;
  return m;
}

// One at a time: the last one kept.
std::optional<BuiltAhead>& built_ahead() {
  static std::optional<BuiltAhead> kept;
  return kept;
}

void keep_built_ahead(BuiltAhead ahead) {
  const std::lock_guard lock(built_ahead_mutex());
  built_ahead() = std::move(ahead);
}

std::optional<BuiltAhead> take_built_ahead(const KShell& shell) {
  const std::lock_guard lock(built_ahead_mutex());
  std::optional<BuiltAhead>& kept = built_ahead();
  if (!kept || kept->shell != &shell || kept->faces != shell.size() || shell.empty() ||
      kept->first_surface != shell.front().surface.id())
    return std::nullopt;
  return std::exchange(kept, std::nullopt);
}

}  // namespace

ShellTessellator::ShellTessellator(const KShell& shell) : shell_(&shell) {
  if (std::optional<BuiltAhead> ahead = take_built_ahead(shell)) {
    built_ = std::move(ahead->built);
    boxes_ = std::move(ahead->boxes);
    return;
  }
  auto built = std::make_shared<BuiltShell>(shell);
  boxes_ = face_boxes_of(shell, *built);
  built_ = std::move(built);
}

TessShell ShellTessellator::tessellate(const MeshSettings& settings, const std::vector<bool>& chosen) {
  const bool all = std::find(chosen.begin(), chosen.end(), false) == chosen.end();
  return mesh_built(*shell_, *static_cast<BuiltShell*>(built_.get()), settings,
                    all ? std::vector<bool>{} : chosen);
}

struct ImportAhead::Impl {
  // The faces of the shape imported, shell by shell.
  std::vector<std::vector<TopoDS_Face>> faces;
  // The import and whether closed faces were split in it.
  struct Made {
    Result<KSolid> solid;
    bool divided = false;
    // The first shell built for the mesher (a `BuiltShell`), with its
    // faces' boxes.
    std::shared_ptr<void> built;
    std::vector<std::optional<Box>> boxes;
  };
  Made made;
  bool taken = false;
  // Last: it ends (waiting for the work) before what the work writes.
  std::optional<pool::Ahead> work;
};

ImportAhead::ImportAhead(const OcctShape& shape, bool written) : impl_(std::make_unique<Impl>()) {
  impl_->faces = faces_by_shell(shape.impl().shape);
  impl_->work.emplace([made = &impl_->made, faces = &impl_->faces, shape, written] {
    Impl::Made& m = *made;
    std::vector<std::pair<std::uint64_t, TopoDS_Edge>> read_from;
    m.solid = import_shape(shape, true, m.divided, written ? &read_from : nullptr);
    // The boolean that takes the solid builds its first shell for the mesher
    // before anything else of it.
    if (!m.divided && m.solid && !m.solid->shells.empty()) {
      std::shared_ptr<BuiltShell> built;
      if (written)
        built = std::make_shared<BuiltShell>(m.solid->shells.front(), shape.impl().shape, faces->front(),
                                             read_from);
      if (!built || !built->built) built = std::make_shared<BuiltShell>(m.solid->shells.front());
      m.boxes = face_boxes_of(m.solid->shells.front(), *built);
      m.built = std::move(built);
    }
  });
}

ImportAhead::~ImportAhead() {
  // An import no boolean took is not made for nothing where no worker has
  // begun it yet (the solid's last copy ending before its next boolean).
  if (!impl_->taken) impl_->work->drop();
  impl_->work.reset();
}

std::optional<Result<KSolid>> ImportAhead::take(const OcctShape& shape) {
  if (impl_->taken) return std::nullopt;
  impl_->taken = true;
  impl_->work->wait();
  Impl::Made& m = impl_->made;
  // Where no face was split, the import reads the faces of each shell and
  // nothing else of the shape: a shape of the very same faces in the same
  // shells, each as the shape holds it, imports alike. Whether a face is
  // split depends on the face alone.
  if (m.divided) return std::nullopt;
  const std::vector<std::vector<TopoDS_Face>> faces = faces_by_shell(shape.impl().shape);
  const bool same = std::ranges::equal(faces, impl_->faces, [](const auto& a, const auto& b) {
    return std::ranges::equal(a, b, [](const TopoDS_Face& x, const TopoDS_Face& y) { return x.IsEqual(y); });
  });
  if (!same) return std::nullopt;
  // The shells move out with the solid, each staying where it is.
  if (m.built) {
    const KShell& first = m.solid->shells.front();
    keep_built_ahead(BuiltAhead{&first, first.front().surface.id(), first.size(),
                                std::static_pointer_cast<BuiltShell>(std::move(m.built)),
                                std::move(m.boxes)});
  }
  return std::move(m.solid);
}

namespace {

// How far a point of the surface moves at most per unit of (u, v): the
// largest length of ∂u cos a + ∂v sin a over the whole surface. None for a
// surface whose stretch has no bound (a cone's grows along its side) or
// that isn't one of these.
std::optional<double> parameter_stretch(const Handle(Geom_Surface) & s) {
  if (!Handle(Geom_Plane)::DownCast(s).IsNull()) return 1.0;
  if (const auto c = Handle(Geom_CylindricalSurface)::DownCast(s); !c.IsNull())
    return std::hypot(c->Radius(), 1.0);
  if (const auto c = Handle(Geom_SphericalSurface)::DownCast(s); !c.IsNull())
    return std::sqrt(2.0) * c->Radius();
  if (const auto c = Handle(Geom_ToroidalSurface)::DownCast(s); !c.IsNull())
    return std::hypot(c->MajorRadius() + c->MinorRadius(), c->MinorRadius());
  return std::nullopt;
}

// A spline curve on a face that runs, within `off` in (u, v), along a line
// of one parameter at one unit per unit of its own parameter over [first,
// last]: that line, and `off`. A spline keeps within the largest distance
// of its poles from the line at their Greville abscissae (a spline with
// those as poles is the line, and a spline's points are weighted means of
// its poles); the few units in the last place the curve runs past its
// knots' ends, as the edge's own range may, are taken by its slope there.
// Null for a rational or periodic spline, or one off any such line.
Handle(Geom2d_Line) line_under(const Geom2d_BSplineCurve& spline, double first, double last, double& off) {
  if (spline.IsRational() || spline.IsPeriodic() || spline.Degree() < 1) return nullptr;
  const int p = spline.Degree();
  const int n = spline.NbPoles();
  const TColStd_Array1OfReal& knots = spline.KnotSequence();
  if (knots.Lower() != 1 || knots.Length() != n + p + 1) return nullptr;
  const double a = spline.FirstParameter();
  const double b = spline.LastParameter();
  const double past = std::max({0.0, a - first, last - b});
  if (!(past <= 1e-12 * (1.0 + std::abs(a) + std::abs(b)))) return nullptr;
  const auto greville = [&](int i) {
    double sum = 0.0;
    for (int k = i + 1; k <= i + p; ++k) sum += knots(k);
    return sum / p;
  };
  const gp_Pnt2d p0 = spline.Pole(1);
  const gp_Pnt2d pn = spline.Pole(n);
  const bool along_u = std::abs(pn.X() - p0.X()) >= std::abs(pn.Y() - p0.Y());
  const double step = along_u ? pn.X() - p0.X() : pn.Y() - p0.Y();
  if (!(std::abs(step) > 0.0)) return nullptr;
  const double sign = step > 0.0 ? 1.0 : -1.0;
  const gp_Dir2d dir(along_u ? sign : 0.0, along_u ? 0.0 : sign);
  const double xi0 = greville(1);
  const gp_Pnt2d origin(p0.X() - xi0 * dir.X(), p0.Y() - xi0 * dir.Y());
  double worst = 0.0;
  double size = 0.0;
  double slope = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double xi = greville(i);
    const gp_Pnt2d on(origin.X() + xi * dir.X(), origin.Y() + xi * dir.Y());
    worst = std::max(worst, spline.Pole(i).Distance(on));
    size = std::max({size, std::abs(spline.Pole(i).X()), std::abs(spline.Pole(i).Y()), std::abs(xi)});
    if (i < n) {
      const double span = knots(i + p + 1) - knots(i + 1);
      if (span > 0.0) slope = std::max(slope, p * spline.Pole(i + 1).Distance(spline.Pole(i)) / span);
    }
  }
  // Past its ends the spline goes on along its last span, its slope there
  // within twice the largest its poles give.
  off = worst + 64.0 * std::numeric_limits<double>::epsilon() * size + past * (2.0 * slope + 1.0);
  if (!(off <= 1e-6)) return nullptr;
  return new Geom2d_Line(origin, dir);
}

}  // namespace

std::optional<double> alike_curves_gap_bound(const Handle(Geom_Curve) & curve, double first, double last,
                                             const Handle(Geom2d_Curve) & on_face,
                                             const Handle(Geom_Surface) & s) {
  enum class Form { straight, round };
  if (curve.IsNull() || on_face.IsNull() || s.IsNull()) return std::nullopt;
  // A trimmed curve runs on its basis's parameter.
  Handle(Geom_Curve) c = curve;
  while (const auto trimmed = Handle(Geom_TrimmedCurve)::DownCast(c)) c = trimmed->BasisCurve();
  Handle(Geom2d_Curve) pc = on_face;
  while (const auto trimmed = Handle(Geom2d_TrimmedCurve)::DownCast(pc)) pc = trimmed->BasisCurve();
  // A spline fitted along a parameter line is taken as that line, its
  // distance from it carried onto the surface by the surface's stretch.
  double off_line = 0.0;
  if (const auto spline = Handle(Geom2d_BSplineCurve)::DownCast(pc); !spline.IsNull()) {
    const std::optional<double> stretch = parameter_stretch(s);
    double off = 0.0;
    const Handle(Geom2d_Line) line = stretch ? line_under(*spline, first, last, off) : nullptr;
    if (line.IsNull()) return std::nullopt;
    pc = line;
    off_line = *stretch * off;
  }
  std::optional<Form> in_space;
  if (c->DynamicType() == STANDARD_TYPE(Geom_Line)) in_space = Form::straight;
  if (c->DynamicType() == STANDARD_TYPE(Geom_Circle)) in_space = Form::round;
  std::optional<Form> in_face;
  const Handle(Standard_Type) kind = s->DynamicType();
  if (kind == STANDARD_TYPE(Geom_Plane)) {
    if (pc->DynamicType() == STANDARD_TYPE(Geom2d_Line)) in_face = Form::straight;
    if (pc->DynamicType() == STANDARD_TYPE(Geom2d_Circle)) in_face = Form::round;
  } else if (pc->DynamicType() == STANDARD_TYPE(Geom2d_Line)) {
    const gp_Dir2d d = Handle(Geom2d_Line)::DownCast(pc)->Direction();
    const bool along_u = d.Y() == 0.0 && std::abs(d.X()) == 1.0;
    const bool along_v = d.X() == 0.0 && std::abs(d.Y()) == 1.0;
    const bool sided =
        kind == STANDARD_TYPE(Geom_CylindricalSurface) || kind == STANDARD_TYPE(Geom_ConicalSurface);
    const bool turned =
        kind == STANDARD_TYPE(Geom_SphericalSurface) || kind == STANDARD_TYPE(Geom_ToroidalSurface);
    if ((sided || turned) && along_u) in_face = Form::round;
    if (sided && along_v) in_face = Form::straight;
    if (turned && along_v) in_face = Form::round;
  }
  if (!in_space || in_space != in_face) return std::nullopt;
  // Each evaluation, and each one a sampler would make, is off by a few
  // units in the last place of the points' coordinates: the bound carries
  // that, so it is never below a sampled distance.
  double scale = 0.0;
  const auto apart = [&](double t) {
    const gp_Pnt2d uv = pc->Value(t);
    const gp_Pnt on_surface = s->Value(uv.X(), uv.Y());
    const gp_Pnt in_space_at = c->Value(t);
    scale = std::max({scale, on_surface.XYZ().Modulus(), in_space_at.XYZ().Modulus()});
    return gp_Vec(on_surface, in_space_at);
  };
  const auto rounding = [&] { return 64.0 * std::numeric_limits<double>::epsilon() * scale; };
  if (*in_space == Form::straight) {
    const double ends = std::max(apart(first).Magnitude(), apart(last).Magnitude());
    return ends + rounding() + off_line;
  }
  const gp_Vec at0 = apart(0.0);
  const gp_Vec at_half = apart(0.5 * std::numbers::pi);
  const gp_Vec at_pi = apart(std::numbers::pi);
  const gp_Vec a = 0.5 * (at0 + at_pi);
  const gp_Vec b = 0.5 * (at0 - at_pi);
  const gp_Vec cs = at_half - a;
  return a.Magnitude() + std::sqrt(b.SquareMagnitude() + cs.SquareMagnitude()) + rounding() + off_line;
}

std::optional<double> alike_curves_gap_bound(const TopoDS_Edge& edge, const TopoDS_Face& face) {
  TopLoc_Location at_edge;
  double f = 0.0;
  double l = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(edge, at_edge, f, l);
  TopLoc_Location at_face;
  const Handle(Geom_Surface) s = BRep_Tool::Surface(face, at_face);
  double pf = 0.0;
  double pl = 0.0;
  const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, pf, pl);
  if (!at_edge.IsIdentity() || !at_face.IsIdentity() || !face.Location().IsIdentity()) return std::nullopt;
  return alike_curves_gap_bound(c, f, l, pc, s);
}

}  // namespace corvantile::brep_core
