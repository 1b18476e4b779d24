// What a solid's curves, surfaces, edges and topology are, read off the
// platform's shapes.

#include <BRepAdaptor_Surface.hxx>
#include <BRepLProp_SLProps.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <algorithm>
#include <cmath>
#include <gp_Pnt2d.hxx>
#include <utility>

#include "kernel/brep.h"
#include "kernel/brep_internal.h"

namespace corvantile::brep {

// --- curves and surfaces -------------------------------------------------------------

Curve::Curve() : impl_(std::make_unique<Impl>()) {}
Curve::~Curve() = default;
// Copying the `Impl` copies only the handle, which would leave both objects on one platform curve,
// so the geometry itself is duplicated next. The source must still own an `Impl`: one that was
// moved from can't be copied.
Curve::Curve(const Curve& o) : impl_(std::make_unique<Impl>(*o.impl_)) {
  if (!impl_->curve.IsNull()) impl_->curve = Handle(Geom_Curve)::DownCast(impl_->curve->Copy());
}
Curve& Curve::operator=(const Curve& o) {
  // The copy is made in full as a temporary and then moved in, so a copy that throws leaves this
  // curve as it was.
  if (this != &o) *this = Curve(o);
  return *this;
}
// A move leaves the source without an `Impl`. The methods below dereference it unchecked, so a
// moved-from curve may only be assigned to or destroyed; the same holds for `Surface`.
Curve::Curve(Curve&&) noexcept = default;
Curve& Curve::operator=(Curve&&) noexcept = default;
Curve::Curve(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Curve::Range Curve::range() const {
  return {impl_->first, impl_->last};
}

// An empty curve answers a default `Vec3`, a platform failure NaNs, so callers can tell the two
// apart. `t` isn't held to `range()`.
Vec3 Curve::value(double t) const {
  if (impl_->curve.IsNull()) return {};
  return value_or(Vec3{std::nan(""), std::nan(""), std::nan("")},
                  [&] { return from_pnt(impl_->curve->Value(t)); });
}

Curve Curve::reversed() const {
  auto impl = std::make_unique<Impl>();
  if (impl_->curve.IsNull()) return Curve(std::move(impl));
  const bool done = value_or(false, [&] {
    impl->curve = impl_->curve->Reversed();
    // The ends swap as they are mapped, so that the range still rises. A line maps u to -u: the
    // range 2 to 5 becomes -5 to -2, and the new start, -5, is the old end.
    impl->first = impl_->curve->ReversedParameter(impl_->last);
    impl->last = impl_->curve->ReversedParameter(impl_->first);
    return true;
  });
  // A throw may come after the curve was set but before its range was, so the half-made result is
  // emptied.
  if (!done) impl->curve.Nullify();
  return Curve(std::move(impl));
}

Surface::Surface() : impl_(std::make_unique<Impl>()) {}
Surface::~Surface() = default;
// Unlike a copied `Curve`, a copied `Surface` shares the platform's surface through the handle;
// code that changed that surface in place would change every copy.
Surface::Surface(const Surface& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Surface& Surface::operator=(const Surface& o) {
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;
Surface::Surface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool Surface::is_plane() const {
  if (impl_->surface.IsNull()) return false;
  return value_or(false, [&] { return GeomAdaptor_Surface(impl_->surface).GetType() == GeomAbs_Plane; });
}

bool Surface::is_bspline() const {
  if (impl_->surface.IsNull()) return false;
  return value_or(false,
                  [&] { return GeomAdaptor_Surface(impl_->surface).GetType() == GeomAbs_BSplineSurface; });
}

std::optional<Vec3> Surface::middle_normal() const {
  if (impl_->surface.IsNull()) return std::nullopt;
  double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  const bool bounded = value_or(false, [&] {
    impl_->surface->Bounds(u0, u1, v0, v1);
    return true;
  });
  if (!bounded) return std::nullopt;
  // One sum tests all four bounds, as an infinity or NaN in any of them carries through. The
  // platform's own "infinite" is the finite 2e100, so an unbounded plane passes: its bounds of
  // -2e100 and 2e100 have their middle at 0.
  if (!std::isfinite(u0 + u1 + v0 + v1)) return std::nullopt;
  return normal(0.5 * (u0 + u1), 0.5 * (v0 + v1));
}

// The normal is the surface's own, with no face orientation applied. There is none where the first
// derivatives span no plane, as at a cone's apex.
std::optional<Vec3> Surface::normal(double u, double v) const {
  if (impl_->surface.IsNull()) return std::nullopt;
  return value_or(std::optional<Vec3>{}, [&]() -> std::optional<Vec3> {
    GeomLProp_SLProps props(impl_->surface, u, v, 1, Precision::Confusion());
    if (!props.IsNormalDefined()) return std::nullopt;
    const gp_Dir n = props.Normal();
    return Vec3{n.X(), n.Y(), n.Z()};
  });
}

// Gives one curve per distinct edge over all shells, in the edge's own direction. The map ignores
// orientation, so a box's 24 edge uses give 12 curves.
std::vector<Curve> edge_curves(const Solid& solid) {
  std::vector<Curve> out;
  // The curves met before a failure of the platform are kept.
  (void)value_or(false, [&] {
    TopTools_IndexedMapOfShape seen;
    for (const auto& faces : face_lists(solid.impl().shape())) {
      for (const TopoDS_Face& face : faces) {
        for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
          const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
          if (BRep_Tool::Degenerated(e) || seen.Contains(e)) continue;
          seen.Add(e);
          auto impl = std::make_unique<Curve::Impl>();
          TopLoc_Location loc;
          const Handle(Geom_Curve) c = BRep_Tool::Curve(e, loc, impl->first, impl->last);
          if (c.IsNull()) continue;
          // The curve comes without the edge's placement, which is applied here. `Transformed`
          // returns a new curve, so the result shares no geometry with the solid.
          impl->curve = Handle(Geom_Curve)::DownCast(c->Transformed(loc.Transformation()));
          out.emplace_back(std::move(impl));
        }
      }
    }
    return true;
  });
  return out;
}

namespace {
// The outward normal of `face` at the middle of `edge`, through the edge's
// curve on the face's surface.
std::optional<Vec3> normal_along(const TopoDS_Edge& edge, const TopoDS_Face& face) {
  return value_or(std::optional<Vec3>{}, [&]() -> std::optional<Vec3> {
    double first = 0.0, last = 0.0;
    const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, first, last);
    if (pc.IsNull()) return std::nullopt;
    // The parameter range is the edge's, so its middle gives a surface point on the edge itself,
    // not merely on the face.
    const gp_Pnt2d uv = pc->Value(0.5 * (first + last));
    // `Standard_False` skips working out the face's parameter bounds, which evaluating at a known
    // point doesn't need.
    const BRepAdaptor_Surface surface(face, Standard_False);
    BRepLProp_SLProps props(surface, uv.X(), uv.Y(), 1, 1e-9);
    if (!props.IsNormalDefined()) return std::nullopt;
    gp_Dir n = props.Normal();
    // The platform's normal ignores the face's orientation. If the surface gives +z on a reversed
    // bottom face, the flip makes it -z.
    if (face.Orientation() == TopAbs_REVERSED) n.Reverse();
    return Vec3{n.X(), n.Y(), n.Z()};
  });
}
}  // namespace

std::vector<std::vector<ShellEdge>> shell_edges(const Solid& solid) {
  std::vector<std::vector<ShellEdge>> out;
  // The edges met before a failure of the platform are kept.
  (void)value_or(false, [&] {
    // Counts on across shells while `seen` starts afresh in each: after a first shell of 6 faces,
    // the second shell's faces start at 6.
    std::size_t face_number = 0;
    for (const auto& faces : face_lists(solid.impl().shape())) {
      auto& list = out.emplace_back();
      TopTools_IndexedMapOfShape seen;  // edge identity, whatever the direction
      std::vector<std::size_t> slot;    // map index - 1 -> position in `list`, or npos
      for (const TopoDS_Face& face : faces) {
        const bool flag = face_flag(face);
        for (TopoDS_Iterator wires(face); wires.More(); wires.Next()) {
          if (wires.Value().ShapeType() != TopAbs_WIRE) continue;
          // Orientations compose on the way down: each edge comes with the
          // direction in which this face runs it.
          std::vector<TopoDS_Edge> edges;
          for (TopoDS_Iterator it(wires.Value()); it.More(); it.Next()) {
            if (it.Value().ShapeType() == TopAbs_EDGE) edges.push_back(TopoDS::Edge(it.Value()));
          }
          // Reversal flips each edge's direction but not the stored order. Edges stored head to
          // tail as a, b, c must be read c, b, a to run head to tail again.
          if (!flag) std::reverse(edges.begin(), edges.end());
          for (const TopoDS_Edge& e : edges) {
            if (BRep_Tool::Degenerated(e)) continue;
            // `Add` returns a 1-based index, the old one for an edge already met. An index beyond
            // `slot` therefore means a new edge: the third gives 3 while `slot` holds 2. Skipping
            // degenerated edges before this keeps the two in step.
            const auto index = static_cast<std::size_t>(seen.Add(e));
            if (index > slot.size()) {
              slot.resize(index, std::string::npos);
              auto impl = std::make_unique<Curve::Impl>();
              TopLoc_Location loc;
              const Handle(Geom_Curve) c = BRep_Tool::Curve(e, loc, impl->first, impl->last);
              // The slot stays `npos`, so later uses of an edge without a curve in space are
              // skipped too.
              if (c.IsNull()) continue;
              impl->curve = Handle(Geom_Curve)::DownCast(c->Transformed(loc.Transformation()));
              Curve curve(std::move(impl));
              // The first face to use the edge fixes the curve's direction; later uses leave it
              // alone.
              if (e.Orientation() == TopAbs_REVERSED) curve = curve.reversed();
              slot[index - 1] = list.size();
              list.push_back(ShellEdge{std::move(curve), {}, {}});
            }
            if (slot[index - 1] == std::string::npos) continue;
            ShellEdge& entry = list[slot[index - 1]];
            // `faces` and `normals` grow together, an undefined normal keeping its place as an
            // empty entry. A seam is met twice in one face and lists that face twice.
            entry.faces.push_back(face_number);
            entry.normals.push_back(normal_along(e, face));
          }
        }
        ++face_number;
      }
    }
    return true;
  });
  return out;
}

std::vector<std::vector<Surface>> face_surfaces(const Solid& solid) {
  std::vector<std::vector<Surface>> out;
  // The surfaces met before a failure of the platform are kept.
  (void)value_or(false, [&] {
    for (const auto& faces : face_lists(solid.impl().shape())) {
      auto& list = out.emplace_back();
      for (const TopoDS_Face& face : faces) {
        auto impl = std::make_unique<Surface::Impl>();
        TopLoc_Location loc;
        const Handle(Geom_Surface) s = BRep_Tool::Surface(face, loc);
        // A face without a surface still gets an empty `Surface` below, so positions in `list`
        // match the shell's faces.
        if (!s.IsNull()) impl->surface = Handle(Geom_Surface)::DownCast(s->Transformed(loc.Transformation()));
        list.emplace_back(std::move(impl));
      }
    }
    return true;
  });
  return out;
}

TopologyCounts topology(const Solid& solid) {
  TopologyCounts c;
  const TopoDS_Shape& s = solid.impl().shape();
  if (s.IsNull()) return c;
  // Each map holds a shared shape once, whatever its orientation: a box counts 6 faces, 12 edges
  // and 8 vertices.
  TopTools_IndexedMapOfShape shells, faces, edges, vertices;
  TopExp::MapShapes(s, TopAbs_SHELL, shells);
  TopExp::MapShapes(s, TopAbs_FACE, faces);
  TopExp::MapShapes(s, TopAbs_EDGE, edges);
  TopExp::MapShapes(s, TopAbs_VERTEX, vertices);
  c.shells = static_cast<std::size_t>(shells.Extent());
  c.faces = static_cast<std::size_t>(faces.Extent());
  c.edges = static_cast<std::size_t>(edges.Extent());
  c.vertices = static_cast<std::size_t>(vertices.Extent());
  // The maps are indexed from 1. Degenerated edges are also part of `c.edges`: a full sphere has 3
  // edges, 2 of them degenerated at the poles.
  for (int i = 1; i <= edges.Extent(); ++i) {
    if (BRep_Tool::Degenerated(TopoDS::Edge(edges(i)))) ++c.degenerated_edges;
  }
  for (int i = 1; i <= faces.Extent(); ++i) {
    if (BRepAdaptor_Surface(TopoDS::Face(faces(i))).GetType() == GeomAbs_Plane) ++c.plane_faces;
  }
  return c;
}

}  // namespace corvantile::brep
