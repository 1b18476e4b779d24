// An edge's tolerances brought up to the distance between its curve in space
// and its curves on surfaces, with that distance kept for the curves' next
// edge: a body that goes through the engine step after step is built for
// OpenCASCADE twice a step (for the mesher, then as the result), and each
// time the edges it keeps unchanged carry the very curves they had before.
#include <BRep_Builder.hxx>
#include <BRep_CurveRepresentation.hxx>
#include <BRep_GCurve.hxx>
#include <BRep_ListIteratorOfListOfCurveRepresentation.hxx>
#include <BRep_TEdge.hxx>
#include <BRep_TVertex.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <ShapeAnalysis_Edge.hxx>
#include <ShapeFix_Edge.hxx>
#include <ShapeFix_ShapeTolerance.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Vertex.hxx>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/util/bounded_memo.h"
#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/parallel.h"

namespace corvantile::brep_core {

bool put_elementary_definition(std::vector<std::uint64_t>& words, const Handle(Geom_Surface) & s) {
  const auto word = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const Standard_Type* t = s.IsNull() ? nullptr : s->DynamicType().get();
  std::uint64_t kind = 0;
  if (t == STANDARD_TYPE(Geom_Plane).get()) kind = 10;
  if (t == STANDARD_TYPE(Geom_CylindricalSurface).get()) kind = 11;
  if (t == STANDARD_TYPE(Geom_ConicalSurface).get()) kind = 12;
  if (t == STANDARD_TYPE(Geom_SphericalSurface).get()) kind = 13;
  if (t == STANDARD_TYPE(Geom_ToroidalSurface).get()) kind = 14;
  if (kind == 0) return false;
  words.push_back(kind);
  const gp_Ax3& a = static_cast<const Geom_ElementarySurface*>(s.get())->Position();
  for (const gp_XYZ& xyz :
       {a.Location().XYZ(), a.Direction().XYZ(), a.XDirection().XYZ(), a.YDirection().XYZ()})
    words.insert(words.end(), {word(xyz.X()), word(xyz.Y()), word(xyz.Z())});
  if (kind == 11) words.push_back(word(static_cast<const Geom_CylindricalSurface*>(s.get())->Radius()));
  if (kind == 12) {
    const auto* cone = static_cast<const Geom_ConicalSurface*>(s.get());
    words.insert(words.end(), {word(cone->RefRadius()), word(cone->SemiAngle())});
  }
  if (kind == 13) words.push_back(word(static_cast<const Geom_SphericalSurface*>(s.get())->Radius()));
  if (kind == 14) {
    const auto* torus = static_cast<const Geom_ToroidalSurface*>(s.get());
    words.insert(words.end(), {word(torus->MajorRadius()), word(torus->MinorRadius())});
  }
  return true;
}

namespace {

// What the deviation of an edge is read from: each of its representations
// in order, as its kind, the objects it holds (by address, or a line or a
// circle on a surface and an elementary surface by their definitions) and
// its range.
struct DeviationKey {
  std::vector<std::uint64_t> words;
  // The objects named in `words`, held so that no other object takes their
  // addresses while the key is kept.
  std::vector<Handle(Standard_Transient)> held;
};

std::uint64_t word(const Standard_Transient* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

std::uint64_t word(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// A line, a circle, or one of them trimmed, by what defines it (a curve on
// a plane that isn't stored with its edge is made anew each time it is
// asked for, the same each time); any other curve by the object itself.
void put_curve_on_surface(DeviationKey& key, const Handle(Geom2d_Curve) & c) {
  const Standard_Type* t = c.IsNull() ? nullptr : c->DynamicType().get();
  if (t == STANDARD_TYPE(Geom2d_TrimmedCurve).get()) {
    const auto* trimmed = static_cast<const Geom2d_TrimmedCurve*>(c.get());
    key.words.insert(key.words.end(), {4, word(trimmed->FirstParameter()), word(trimmed->LastParameter())});
    put_curve_on_surface(key, trimmed->BasisCurve());
  } else if (t == STANDARD_TYPE(Geom2d_Line).get()) {
    const gp_Ax2d& a = static_cast<const Geom2d_Line*>(c.get())->Position();
    key.words.insert(key.words.end(), {5, word(a.Location().X()), word(a.Location().Y()),
                                       word(a.Direction().X()), word(a.Direction().Y())});
  } else if (t == STANDARD_TYPE(Geom2d_Circle).get()) {
    const auto* circle = static_cast<const Geom2d_Circle*>(c.get());
    const gp_Ax22d& a = circle->Position();
    key.words.insert(key.words.end(),
                     {6, word(a.Location().X()), word(a.Location().Y()), word(a.XDirection().X()),
                      word(a.XDirection().Y()), word(a.YDirection().X()), word(a.YDirection().Y()),
                      word(circle->Radius())});
  } else {
    key.words.push_back(7);
    key.words.push_back(word(c.get()));
    if (!c.IsNull()) key.held.push_back(c);
  }
}

// A plane, cylinder, cone, sphere or torus by what defines it (the export
// makes such a surface anew each time it builds its face); any other
// surface by the object itself.
void put_surface(DeviationKey& key, const Handle(Geom_Surface) & s) {
  if (put_elementary_definition(key.words, s)) return;
  key.words.push_back(9);
  key.words.push_back(word(s.get()));
  if (!s.IsNull()) key.held.push_back(s);
}

// The key of an edge whose curves run on the same parameter and range, none
// placed; nothing for any other edge, or one with a representation other
// than its curve in space and its curves on surfaces.
std::optional<DeviationKey> deviation_key(const TopoDS_Edge& edge) {
  if (!edge.Location().IsIdentity()) return std::nullopt;
  const Handle(BRep_TEdge) te = Handle(BRep_TEdge)::DownCast(edge.TShape());
  if (te.IsNull() || te->Degenerated() || !te->SameParameter() || !te->SameRange()) return std::nullopt;
  DeviationKey key;
  const auto hold = [&](const Handle(Standard_Transient) & h) {
    key.words.push_back(word(h.get()));
    if (!h.IsNull()) key.held.push_back(h);
  };
  for (BRep_ListIteratorOfListOfCurveRepresentation it(te->Curves()); it.More(); it.Next()) {
    const Handle(BRep_CurveRepresentation)& cr = it.Value();
    const Handle(BRep_GCurve) gc = Handle(BRep_GCurve)::DownCast(cr);
    if (gc.IsNull() || !cr->Location().IsIdentity()) return std::nullopt;
    if (cr->IsCurve3D()) {
      key.words.push_back(1);
      hold(cr->Curve3D());
    } else if (cr->IsCurveOnClosedSurface()) {
      key.words.push_back(3);
      put_curve_on_surface(key, cr->PCurve());
      put_curve_on_surface(key, cr->PCurve2());
      put_surface(key, cr->Surface());
    } else if (cr->IsCurveOnSurface()) {
      key.words.push_back(2);
      put_curve_on_surface(key, cr->PCurve());
      put_surface(key, cr->Surface());
    } else {
      return std::nullopt;
    }
    double first = 0.0;
    double last = 0.0;
    gc->Range(first, last);
    key.words.push_back(word(first));
    key.words.push_back(word(last));
  }
  return key;
}

// Deviations found, by key, its objects held while kept.
using DeviationMemo = memo::BoundedMemo<double, 1 << 16, std::vector<Handle(Standard_Transient)>>;

DeviationMemo& deviation_memo() {
  static DeviationMemo memo;
  return memo;
}

// The deviation of a keyed edge's curves: kept, or measured and kept.
double deviation_of(const TopoDS_Edge& edge, DeviationKey key) {
  DeviationMemo& memo = deviation_memo();
  if (const auto known = memo.find(key.words)) return *known;
  double deviation = 0.0;
  ShapeAnalysis_Edge().CheckSameParameter(edge, TopoDS_Face(), deviation);
  memo.keep(std::move(key.words), deviation, std::move(key.held));
  return deviation;
}

// The platform's fix of an edge that runs on the same parameter and range
// measures the deviation of its curves on surfaces from its curve in space
// (at its fixed count of samples), raises its vertices to it and, where it
// exceeds the edge's own tolerance, the edge and its vertices. This is the
// raising, from the deviation.
void raise_to(const TopoDS_Edge& edge, double deviation) {
  ShapeAnalysis_Edge sae;
  const TopoDS_Vertex v1 = sae.FirstVertex(edge);
  const TopoDS_Vertex v2 = sae.LastVertex(edge);
  const double tol_first = v1.IsNull() ? 0.0 : BRep_Tool::Tolerance(v1);
  const double tol_last = v2.IsNull() ? 0.0 : BRep_Tool::Tolerance(v2);
  const double tol = BRep_Tool::Tolerance(edge);
  ShapeFix_ShapeTolerance sfst;
  if (!v1.IsNull()) sfst.SetTolerance(v1, std::max(deviation, tol_first), TopAbs_VERTEX);
  if (!v2.IsNull()) sfst.SetTolerance(v2, std::max(deviation, tol_last), TopAbs_VERTEX);
  if (deviation > tol) {
    BRep_Builder().UpdateEdge(edge, deviation);
    ShapeFix_Edge().FixVertexTolerance(edge);
  }
}

// The platform's fix of an edge without a key, made on a copy of the edge
// with vertices of its own, and given to the edge afterwards. The fix
// reads the edge's curves, range, flags and tolerance, none of which
// another edge's fix changes; it replaces curves of the edge (never
// changing a curve in place: what it reworks, it reworks on copies of its
// own) and sets each vertex's tolerance to the larger of its tolerance
// before and the deviation it measured, then raises it to cover the edge
// where the edge's tolerance went up. It reads no vertex's tolerance for
// anything else, so a vertex of the copy ends at the largest of its
// tolerance when copied and what the fix asks of it, and the edge's own
// vertex, whose tolerance only grows while edges are fixed, takes the
// larger of its own and the copy's.
class FixedApart {
 public:
  explicit FixedApart(const TopoDS_Edge& edge) : copy_(TopoDS::Edge(edge.EmptyCopied())) {
    BRep_Builder builder;
    std::vector<std::pair<const TopoDS_TShape*, TopoDS_Shape>> made;
    for (TopoDS_Iterator it(edge, Standard_False, Standard_False); it.More(); it.Next()) {
      const TopoDS_Shape& v = it.Value();
      const auto same = std::ranges::find(made, v.TShape().get(), &decltype(made)::value_type::first);
      TopoDS_Shape own;
      if (same != made.end()) {
        own = same->second;
      } else {
        own = v.EmptyCopied();
        const Handle(BRep_TVertex) from = Handle(BRep_TVertex)::DownCast(v.TShape());
        const Handle(BRep_TVertex) to = Handle(BRep_TVertex)::DownCast(own.TShape());
        if (!from.IsNull() && !to.IsNull()) to->ChangePoints() = from->Points();
        made.emplace_back(v.TShape().get(), own);
      }
      own.Location(v.Location());
      own.Orientation(v.Orientation());
      builder.Add(copy_, own);
      vertices_.push_back(own);
    }
    ShapeFix_Edge().FixSameParameter(copy_);
  }

  void give_to(const TopoDS_Edge& edge) const {
    const Handle(BRep_TEdge) to = Handle(BRep_TEdge)::DownCast(edge.TShape());
    const Handle(BRep_TEdge) from = Handle(BRep_TEdge)::DownCast(copy_.TShape());
    to->ChangeCurves() = from->Curves();
    to->Tolerance(from->Tolerance());
    to->SameParameter(from->SameParameter());
    to->SameRange(from->SameRange());
    to->Modified(Standard_True);
    std::size_t n = 0;
    for (TopoDS_Iterator it(edge, Standard_False, Standard_False); it.More(); it.Next(), ++n) {
      const Handle(BRep_TVertex) v = Handle(BRep_TVertex)::DownCast(it.Value().TShape());
      const double reached = Handle(BRep_TVertex)::DownCast(vertices_[n].TShape())->Tolerance();
      if (reached > v->Tolerance()) v->Tolerance(reached);
    }
  }

 private:
  TopoDS_Edge copy_;
  // The copy's vertices, in the order the edge holds its own.
  std::vector<TopoDS_Shape> vertices_;
};

}  // namespace

void fix_same_parameter(const TopoDS_Edge& edge) {
  std::optional<DeviationKey> key = deviation_key(edge);
  if (!key) {
    ShapeFix_Edge().FixSameParameter(edge);
    return;
  }
  raise_to(edge, deviation_of(edge, std::move(*key)));
}

void fix_same_parameter(std::span<const TopoDS_Edge> edges) {
  // The deviations are measured on the pool: a measure reads the edge's
  // curves and range alone, which no fix changes (a fix raises tolerances,
  // and the platform's fix of an edge without a key changes that edge's
  // own curves). The platform's fix of an edge without a key runs there
  // too, on a copy of the edge (see `FixedApart`). The tolerances are then
  // raised and the fixed curves taken one edge after another in the order
  // given, as fixing the edges one by one does.
  std::vector<std::optional<double>> deviations(edges.size());
  std::vector<std::optional<FixedApart>> fixed(edges.size());
  for_each_index(edges.size(), [&](std::size_t k) {
    if (std::optional<DeviationKey> key = deviation_key(edges[k]))
      deviations[k] = deviation_of(edges[k], std::move(*key));
    else
      fixed[k] = FixedApart(edges[k]);
  });
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (deviations[k])
      raise_to(edges[k], *deviations[k]);
    else
      fixed[k]->give_to(edges[k]);
  }
}

}  // namespace corvantile::brep_core
