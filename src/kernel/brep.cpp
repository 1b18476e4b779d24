// The platform's B-rep kernel (OpenCASCADE) behind the adapter of brep.h.
// Nothing else in the tree includes its headers.
#include "kernel/brep.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_GTransform.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepLib.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BSplCLib.hxx>
#include <Bnd_Box.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomConvert.hxx>
#include <GeomFill_Generator.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Message.hxx>
#include <Message_Printer.hxx>
#include <Precision.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <algorithm>
#include <cmath>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_GTrsf.hxx>
#include <gp_Mat.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

#include "core/util/hugepages.h"
#include "kernel/brep_check.h"
#include "kernel/brep_internal.h"

namespace corvantile::brep {

// The platform prints its messages on standard output, which may carry the
// program's own output; the printers go once, before the first operation,
// and the heap keeps slack for the mesher's large blocks.
void silence_platform() {
  // call_once makes a second thread wait until the first has finished, so no caller goes on while
  // the printers are still being removed.
  static std::once_flag once;
  std::call_once(once, [] {
    hugepages::keep_heap_slack();
    // A messenger that cannot let its printers go keeps them.
    (void)value_or(false, [] {
      Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_Printer));
      return true;
    });
  });
}

namespace {

// The new handle shares the TShape of `s`: a later edit through BRep_Builder shows in both, while
// orientation and location belong to each handle alone.
Shape wrap(const TopoDS_Shape& s) {
  return Shape(std::make_unique<Shape::Impl>(Shape::Impl{s}));
}
// Takes the shape as it is, without regrouping or checking. Callers pass what build_solid made, so
// that a Solid holds shells of its own over faces it may share with other solids.
Solid wrap_solid(const TopoDS_Shape& s) {
  return Solid(std::make_unique<Solid::Impl>(s));
}

gp_Pnt pnt(Vec3 p) {
  return {p.x, p.y, p.z};
}
gp_Vec vec(Vec3 v) {
  return {v.x, v.y, v.z};
}

// An input a step does not take, and a platform step that did not work out;
// the guard of each operation puts its stage in front.
std::unexpected<SolidError> refuse(std::string text) {
  return std::unexpected(SolidError::refused("", std::move(text)));
}
std::unexpected<SolidError> fail(std::string text) {
  return std::unexpected(SolidError::failed("", std::move(text)));
}

// The gate for shapes coming in from callers: a null or wrongly typed shape becomes a refusal
// before a TopoDS cast could throw on it. The shape returned keeps its orientation and location.
Result<TopoDS_Shape> of_kind(const Shape& s, TopAbs_ShapeEnum kind, const char* what) {
  const TopoDS_Shape& shape = s.impl().shape;
  if (shape.IsNull() || shape.ShapeType() != kind) return refuse(std::string("not a ") + what);
  return shape;
}

// New solid and shell lists over the given faces (per shell), shells marked
// closed when they are.
TopoDS_Solid build_solid(const std::vector<std::vector<TopoDS_Face>>& shells);

// Counts how often each edge is run forward and reversed by the shell's faces, then grades the
// counts, worst first. In a closed box each of the 12 edges has one use each way, (1, 1), which
// gives Closed; with one face taken away, four edges have a single use and the result is Oriented.
ShellCondition condition_of(const TopoDS_Shape& shell) {
  TopTools_IndexedMapOfShape edges;
  std::vector<std::pair<int, int>> uses;  // forward, reversed
  for (const TopoDS_Face& face : faces_of(shell)) {
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
      // A degenerated edge, such as the one at the tip of a cone, has no second face to pair with;
      // counted, it would make a closed shell look open.
      if (BRep_Tool::Degenerated(e)) continue;
      // The map compares by TShape and location and ignores orientation, so both uses of a shared
      // edge get one number. Numbers start at 1, hence the i - 1 below. Two edges that merely
      // coincide in space stay apart and count as open.
      const int i = edges.Add(e);
      if (static_cast<std::size_t>(i) > uses.size()) uses.resize(static_cast<std::size_t>(i), {0, 0});
      // The explorer composes the edge's orientation with the face's, so turning a face over swaps
      // the ways its edges count. The seam of a full cylinder is met twice in one face, once each
      // way, and so pairs with itself.
      auto& u = uses[static_cast<std::size_t>(i - 1)];
      (e.Orientation() == TopAbs_REVERSED ? u.second : u.first) += 1;
    }
  }
  bool inconsistent = false;
  bool open = false;
  for (const auto& [fwd, rev] : uses) {
    // A third use settles the answer whatever the other edges do, so it returns at once; the two
    // weaker findings wait until the whole list has been read.
    if (fwd + rev > 2) return ShellCondition::Irregular;
    if (fwd == 2 || rev == 2) inconsistent = true;
    if (fwd + rev == 1) open = true;
  }
  // An edge run twice the same way outranks an open one: a shell with both comes out as Regular,
  // not Oriented.
  if (inconsistent) return ShellCondition::Regular;
  // A shell without a countable edge, an empty one for example, is never reported as closed.
  if (open || uses.empty()) return ShellCondition::Oriented;
  return ShellCondition::Closed;
}

// Makes a new solid and new shells but puts the given faces in as they are, so faces are shared
// with their source while shell flags and shell membership are not. List order becomes shell and
// face order, which other functions here rely on when they match faces by position.
TopoDS_Solid build_solid(const std::vector<std::vector<TopoDS_Face>>& shells) {
  BRep_Builder b;
  TopoDS_Solid solid;
  b.MakeSolid(solid);
  for (const auto& faces : shells) {
    TopoDS_Shell shell;
    b.MakeShell(shell);
    for (const TopoDS_Face& f : faces) b.Add(shell, f);
    // The flag is worked out from the edge uses, not taken from the source, so a list of faces
    // that leaves a gap gives a shell marked open.
    shell.Closed(condition_of(shell) == ShellCondition::Closed);
    b.Add(solid, shell);
  }
  return solid;
}

// Points on a circle about the axis line through `origin` along `axis`,
// starting at `p`, at the given angles (radians, right-handed).
struct AxisCircle {
  // The X direction points from the centre to the starting point, so parameter 0 of a circle on
  // this frame is that point and angles grow right-handed about the axis.
  gp_Ax2 frame;
  double radius = 0.0;
};

// Drops the point onto the axis to find the centre. With the origin at 0, axis (0, 0, 2) and p =
// (3, 4, 5): the unit direction is (0, 0, 1), the projection 5, the centre (0, 0, 5), the radial
// vector (3, 4, 0) and the radius 5. The axis need not have unit length.
Result<AxisCircle> circle_about(Vec3 p, Vec3 origin, Vec3 axis) {
  const gp_Vec a = vec(axis);
  // Checked before gp_Dir is made, whose constructor throws on a vector without length.
  if (a.Magnitude() < 1e-300) return refuse("the axis has no direction");
  const gp_Dir d(a);
  const gp_Vec op(pnt(origin), pnt(p));
  const gp_Pnt centre = pnt(origin).Translated(gp_Vec(d) * op.Dot(gp_Vec(d)));
  const gp_Vec radial(centre, pnt(p));
  // With no radius there is neither a circle nor an X direction for the frame.
  if (radial.Magnitude() < 1e-9) return refuse("the vertex lies on the axis");
  return AxisCircle{gp_Ax2(centre, d, gp_Dir(radial)), radial.Magnitude()};
}

// A wire of `arcs` equal arcs of one circle from `start` through `turn`
// radians, the first arc beginning at the given vertex; a full turn ends at
// the first vertex.
Result<Shape> arc_wire(const Shape& vertex, Vec3 origin, Vec3 axis, int arcs, double turn) {
  return guarded("arc wire", [&]() -> Result<Shape> {
    auto v0 = of_kind(vertex, TopAbs_VERTEX, "vertex");
    if (!v0) return std::unexpected(std::move(v0.error()));
    const TopoDS_Vertex first = TopoDS::Vertex(*v0);
    auto circle = circle_about(from_pnt(BRep_Tool::Pnt(first)), origin, axis);
    if (!circle) return std::unexpected(std::move(circle.error()));
    const Handle(Geom_Circle) geom = new Geom_Circle(circle->frame, circle->radius);
    // Decides whether the last arc returns to the first vertex; a turn even slightly off 2π beyond
    // this tolerance ends at a vertex of its own.
    const bool closed = std::abs(turn - 2.0 * std::numbers::pi) < 1e-12;
    BRepBuilderAPI_MakeWire wire;
    TopoDS_Vertex prev = first;
    for (int k = 1; k <= arcs; ++k) {
      // Both ends are computed from k rather than by adding up steps, so neighbouring arcs agree
      // on their common parameter. For a full turn in 4 arcs, k = 2 runs from π/2 to π.
      const double u0 = turn * (k - 1) / arcs;
      const double u1 = turn * k / arcs;
      // The full turn ends on the very vertex it began with, so the wire closes through one shared
      // vertex and not through two that happen to coincide.
      const TopoDS_Vertex next =
          (closed && k == arcs) ? first : BRepBuilderAPI_MakeVertex(geom->Value(u1)).Vertex();
      BRepBuilderAPI_MakeEdge edge(geom, prev, next, u0, u1);
      if (!edge.IsDone()) return fail("an arc of the circle could not be made");
      wire.Add(edge.Edge());
      if (!wire.IsDone()) return fail("the arcs do not join");
      // The next arc starts at the same vertex object, which is what joins the edges in the wire.
      prev = next;
    }
    return wrap(wire.Wire());
  });
}

// The faces of a prism's shell reordered: the swept face, one side face per
// boundary edge in wire order, the translated face; faces keep their
// orientation in the shell.
TopoDS_Solid ordered_prism(BRepPrimAPI_MakePrism& prism, const TopoDS_Face& face) {
  // The order is read off the sweep's own history: FirstShape, then what each boundary edge
  // generated, then LastShape. A square face gives 1 + 4 + 1 = 6 faces in that order, so callers
  // can address a side by its edge's position.
  const TopoDS_Shape solid = prism.Shape();
  std::vector<std::vector<TopoDS_Face>> lists = face_lists(solid);
  // Only a sweep with a single shell is reordered; otherwise the platform's solid is returned in
  // its own order.
  if (lists.size() != 1) return TopoDS::Solid(solid);
  std::vector<TopoDS_Face>& shell = lists[0];
  std::vector<TopoDS_Face> order;
  std::vector<bool> taken(shell.size(), false);
  // Matches with IsSame, which ignores orientation, but pushes the shell's own copy of the face,
  // so the face keeps the flag it has in the solid and not the one in the sweep's history. The
  // `taken` marks stop a face from entering twice.
  auto take = [&](const TopoDS_Shape& s) {
    for (std::size_t i = 0; i < shell.size(); ++i) {
      if (!taken[i] && shell[i].IsSame(s)) {
        taken[i] = true;
        order.push_back(shell[i]);
        return;
      }
    }
  };
  take(prism.FirstShape());
  for (TopExp_Explorer w(face, TopAbs_WIRE); w.More(); w.Next()) {
    for (TopExp_Explorer e(w.Current(), TopAbs_EDGE); e.More(); e.Next()) {
      for (const TopoDS_Shape& g : prism.Generated(e.Current())) take(g);
    }
  }
  take(prism.LastShape());
  // Faces the history did not name go to the end, so the reordered shell has as many faces as the
  // original.
  for (std::size_t i = 0; i < shell.size(); ++i) {
    if (!taken[i]) order.push_back(shell[i]);
  }
  return build_solid({order});
}

}  // namespace

// Looks at direct children only: shells deeper inside a compound are not found here, and
// solid_of_platform is the function that descends. The iterator composes the solid's orientation
// and location into each shell. A null shape gives an empty list.
std::vector<TopoDS_Shape> shells_of(const TopoDS_Shape& solid) {
  std::vector<TopoDS_Shape> out;
  if (solid.IsNull()) return out;
  for (TopoDS_Iterator it(solid); it.More(); it.Next()) {
    if (it.Value().ShapeType() == TopAbs_SHELL) out.push_back(it.Value());
  }
  return out;
}

// The faces come in stored order, with the shell's orientation and location already composed in,
// so a reversed shell yields faces with turned flags.
std::vector<TopoDS_Face> faces_of(const TopoDS_Shape& shell) {
  std::vector<TopoDS_Face> out;
  for (TopoDS_Iterator it(shell); it.More(); it.Next()) {
    if (it.Value().ShapeType() == TopAbs_FACE) out.push_back(TopoDS::Face(it.Value()));
  }
  return out;
}

// True for each orientation but REVERSED, which includes the rare INTERNAL and EXTERNAL.
bool face_flag(const TopoDS_Face& f) {
  return f.Orientation() != TopAbs_REVERSED;
}

std::vector<std::vector<TopoDS_Face>> face_lists(const TopoDS_Shape& solid) {
  std::vector<std::vector<TopoDS_Face>> out;
  for (const TopoDS_Shape& shell : shells_of(solid)) out.push_back(faces_of(shell));
  return out;
}

// --- handles ------------------------------------------------------------------

Shape::Shape() : impl_(std::make_unique<Impl>()) {}
Shape::~Shape() = default;
// Copies the platform handle into an Impl of its own; the geometry behind it stays shared. It
// reads o.impl_, which a moved-from Shape no longer has, so such an object may only be assigned to
// or destroyed.
Shape::Shape(const Shape& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Shape& Shape::operator=(const Shape& o) {
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
Shape::Shape(Shape&&) noexcept = default;
Shape& Shape::operator=(Shape&&) noexcept = default;
Shape::Shape(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Solid::Solid() : impl_(std::make_unique<Impl>()) {}
Solid::~Solid() = default;
// Copying an already built solid makes new shells over the same faces, so the copy's TShape
// differs from the source's; same_build is the comparison that sees through this. The measurement
// slot is shared by pointer: what one of the two remembers later, the other finds too.
Solid::Solid(const Solid& o) : impl_(std::make_unique<Impl>()) {
  // A deferred solid's copies share its shape, made once for them all.
  if (o.impl_->deferral)
    impl_->deferral = o.impl_->deferral;
  else if (!o.impl_->shape_.IsNull())
    impl_->shape_ = build_solid(face_lists(o.impl_->shape_));
  // The copy has the same faces with the same flags.
  impl_->measured = o.impl_->measured;
}
Solid& Solid::operator=(const Solid& o) {
  if (this != &o) *this = Solid(o);
  // The copy is completed before anything is replaced, so a throw while copying leaves this solid
  // as it was.
  return *this;
}
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(Solid&&) noexcept = default;
Solid::Solid(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::size_t Solid::shell_count() const {
  // A deferred solid knows its shells from the maker's flags, one list per shell, so counting them
  // does not force the shape to be made.
  if (const DeferredSolid* maker = impl_->maker()) return maker->face_flags().size();
  return shells_of(impl_->shape()).size();
}

namespace {

// The last measurement kept with the solid, at whatever tolerance.
std::optional<Solid::Measured> last_measurement(const Solid& solid) {
  // The value is copied out under the lock, so the caller's copy does not change when another
  // thread remembers a new one.
  const std::lock_guard lock(solid.impl().measured->mutex);
  return solid.impl().measured->value;
}

}  // namespace

std::optional<Solid::Measured> Solid::measured(double tolerance) const {
  const std::optional<Measured> m = last_measurement(*this);
  // Tolerances must match exactly: a measurement taken at 0.1 is no answer for 0.05, nor for a
  // value that differs only by rounding.
  if (m && m->tolerance == tolerance) return m;
  return std::nullopt;
}

void Solid::remember_measured(const Measured& m) const {
  std::lock_guard lock(impl_->measured->mutex);
  // One slot, so a measurement at a new tolerance replaces the previous one, also for the copies
  // that share the slot.
  impl_->measured->value = m;
}

namespace {

// Compares what lies outside the faces: orientation, location and the closed flag. The TShapes
// themselves may differ.
bool same_placing(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  return a.Orientation() == b.Orientation() && a.Location().IsEqual(b.Location()) &&
         a.TShape()->Closed() == b.TShape()->Closed();
}

}  // namespace

// True for two solids whose shells hold the same face objects in the same order with the same
// flags, even though the solids were assembled separately, as a copy is. It compares by position:
// the same faces listed in another order count as a different build.
bool same_build(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  if (a.IsNull() || b.IsNull() || !same_placing(a, b)) return false;
  const std::vector<TopoDS_Shape> sa = shells_of(a);
  const std::vector<TopoDS_Shape> sb = shells_of(b);
  if (sa.size() != sb.size()) return false;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    if (!same_placing(sa[i], sb[i])) return false;
    const std::vector<TopoDS_Face> fa = faces_of(sa[i]);
    const std::vector<TopoDS_Face> fb = faces_of(sb[i]);
    if (fa.size() != fb.size()) return false;
    for (std::size_t j = 0; j < fa.size(); ++j)
      if (!fa[j].IsEqual(fb[j])) return false;
  }
  return true;
}

std::vector<std::vector<bool>> Solid::face_flags() const {
  // Reads the flags from the maker when the solid is deferred, which avoids building the shape for
  // them.
  if (const DeferredSolid* maker = impl_->maker()) return maker->face_flags();
  std::vector<std::vector<bool>> out;
  for (const auto& faces : face_lists(impl_->shape())) {
    auto& flags = out.emplace_back();
    for (const TopoDS_Face& f : faces) flags.push_back(face_flag(f));
  }
  return out;
}

// --- construction -------------------------------------------------------------

Shape make_vertex(Vec3 p) {
  // This may be the first call into the platform, and it does not go through guarded, so the
  // printers are dealt with here.
  silence_platform();
  BRep_Builder b;
  TopoDS_Vertex v;
  b.MakeVertex(v, pnt(p), Precision::Confusion());
  return wrap(v);
}

Result<Shape> line_edge(const Shape& from, const Shape& to) {
  return guarded("line edge", [&]() -> Result<Shape> {
    auto a = of_kind(from, TopAbs_VERTEX, "vertex");
    auto b = of_kind(to, TopAbs_VERTEX, "vertex");
    // Either operand failing the check gives this one message; of_kind's own text is dropped.
    if (!a || !b) return refuse("an edge joins two vertices");
    // Compares identity, not position. Two different vertices at one point pass here and are
    // caught by IsDone below, since no line runs through coincident points.
    if (a->IsSame(*b)) return refuse("an edge from a vertex to itself");
    BRepBuilderAPI_MakeEdge e(TopoDS::Vertex(*a), TopoDS::Vertex(*b));
    if (!e.IsDone()) return fail("the line edge could not be made");
    return wrap(e.Edge());
  });
}

Result<Shape> bezier_edge(const Shape& from, Vec3 c1, Vec3 c2, const Shape& to) {
  return guarded("cubic edge", [&]() -> Result<Shape> {
    auto a = of_kind(from, TopAbs_VERTEX, "vertex");
    auto b = of_kind(to, TopAbs_VERTEX, "vertex");
    if (!a || !b) return refuse("an edge joins two vertices");
    if (a->IsSame(*b)) return refuse("an edge from a vertex to itself");
    const TopoDS_Vertex va = TopoDS::Vertex(*a);
    const TopoDS_Vertex vb = TopoDS::Vertex(*b);
    // Platform arrays here are numbered from 1. The end poles are read from the vertices
    // themselves, so the curve meets them exactly at its parameters 0 and 1.
    TColgp_Array1OfPnt poles(1, 4);
    poles(1) = BRep_Tool::Pnt(va);
    poles(2) = pnt(c1);
    poles(3) = pnt(c2);
    poles(4) = BRep_Tool::Pnt(vb);
    const Handle(Geom_BezierCurve) curve = new Geom_BezierCurve(poles);
    BRepBuilderAPI_MakeEdge e(curve, va, vb, 0.0, 1.0);
    if (!e.IsDone()) return fail("the cubic edge could not be made");
    return wrap(e.Edge());
  });
}

Result<Shape> arc_edge(const Shape& from, Vec3 via, const Shape& to) {
  return guarded("arc edge", [&]() -> Result<Shape> {
    auto a = of_kind(from, TopAbs_VERTEX, "vertex");
    auto b = of_kind(to, TopAbs_VERTEX, "vertex");
    if (!a || !b) return refuse("an edge joins two vertices");
    if (a->IsSame(*b)) return refuse("an edge from a vertex to itself");
    const TopoDS_Vertex va = TopoDS::Vertex(*a);
    const TopoDS_Vertex vb = TopoDS::Vertex(*b);
    GC_MakeArcOfCircle arc(BRep_Tool::Pnt(va), pnt(via), BRep_Tool::Pnt(vb));
    if (!arc.IsDone()) return refuse("the three points of the arc are collinear");
    const Handle(Geom_TrimmedCurve) curve = arc.Value();
    // The edge is laid on the full circle with the arc's parameter range, not on the trimmed
    // curve, so its curve can be recognised as a circle directly.
    BRepBuilderAPI_MakeEdge e(curve->BasisCurve(), va, vb, curve->FirstParameter(), curve->LastParameter());
    if (!e.IsDone()) return fail("the arc edge could not be made");
    return wrap(e.Edge());
  });
}

Result<Shape> make_wire(const std::vector<Shape>& edges) {
  return guarded("wire", [&]() -> Result<Shape> {
    if (edges.empty()) return refuse("a wire needs an edge");
    // The edges are added in the given order, and each has to connect to the wire built so far; a
    // gap is reported at the edge where it appears.
    BRepBuilderAPI_MakeWire w;
    for (const Shape& e : edges) {
      auto edge = of_kind(e, TopAbs_EDGE, "edge");
      if (!edge) return std::unexpected(std::move(edge.error()));
      w.Add(TopoDS::Edge(*edge));
      if (!w.IsDone()) return refuse("the edges of the wire do not join");
    }
    return wrap(w.Wire());
  });
}

namespace {

// The planar face of the wires (the first outer, the others holes). A wire's
// sense on a plane comes from `up` when given (the outer counter-clockwise
// about it, the holes clockwise), else from classifying the point at
// infinity against the wire.
Result<Shape> planar_face_of(const std::vector<Shape>& wires, const std::optional<gp_Dir>& up) {
  // Works in three steps: a face from the outer wire, remade from the reversed wire if its region
  // came out as the unbounded side, then each hole turned where needed and added. The later steps
  // use the final face's surface, so their order cannot be changed.
  if (wires.empty()) return refuse("a face needs a wire");
  auto outer = of_kind(wires[0], TopAbs_WIRE, "wire");
  if (!outer) return std::unexpected(std::move(outer.error()));
  // Whether a wire that runs counter-clockwise about `up` runs clockwise in
  // the face's plane's parameters (its axes may make a left-handed frame);
  // none without `up` or a plane.
  const auto turned = [&](const TopoDS_Face& f) -> std::optional<bool> {
    if (!up) return std::nullopt;
    const Handle(Geom_Plane) plane = Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(f));
    if (plane.IsNull()) return std::nullopt;
    const gp_Ax3& a = plane->Position();
    // With X = (1, 0, 0), Y = (0, -1, 0) and up = (0, 0, 1), X × Y is (0, 0, -1) and the product
    // is -1: a wire that is counter-clockwise seen from `up` reads as clockwise in this plane's
    // parameters.
    return a.XDirection().Crossed(a.YDirection()).Dot(*up) < 0;
  };
  // The second argument accepts planes only, so a wire that is not flat fails here instead of
  // getting a curved surface.
  BRepBuilderAPI_MakeFace base(TopoDS::Wire(*outer), Standard_True);
  if (!base.IsDone()) return refuse("the wire does not bound a planar face");
  TopoDS_Face face = base.Face();
  // The outer wire must leave the face's region on its left.
  const std::optional<bool> outer_turned = turned(face);
  // With `up` the answer rests on the caller's promise about the wires' sense and costs one cross
  // product. Without it the wire is classified: if the point at infinity counts as inside, the
  // wire encloses the outside and has to be reversed.
  const bool outer_inside_out =
      outer_turned
          ? *outer_turned
          : BRepTopAdaptor_FClass2d(face, Precision::Confusion()).PerformInfinitePoint() == TopAbs_IN;
  if (outer_inside_out) {
    BRepBuilderAPI_MakeFace flipped(TopoDS::Wire(outer->Reversed()), Standard_True);
    if (!flipped.IsDone()) return refuse("the wire does not bound a planar face");
    face = flipped.Face();
  }
  const Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
  // Asked again because the face may have been remade from the reversed wire, and its plane need
  // not have the same axes.
  const std::optional<bool> holes_turned = turned(face);
  BRepBuilderAPI_MakeFace holed(face);
  for (std::size_t i = 1; i < wires.size(); ++i) {
    auto hole = of_kind(wires[i], TopAbs_WIRE, "wire");
    if (!hole) return std::unexpected(std::move(hole.error()));
    TopoDS_Wire w = TopoDS::Wire(*hole);
    // A throwaway face of the hole's wire on the common surface. The last argument keeps the
    // platform from correcting the wire's sense, which is the very thing being tested below.
    BRepBuilderAPI_MakeFace alone(surface, w, Standard_False);
    if (!alone.IsDone()) return refuse("a hole does not lie in the face's plane");
    // A hole runs clockwise: the point at infinity is inside its region.
    const bool counter_clockwise =
        holes_turned ? *holes_turned
                     : BRepTopAdaptor_FClass2d(alone.Face(), Precision::Confusion()).PerformInfinitePoint() !=
                           TopAbs_IN;
    // Given `up`, a hole is clockwise about it, so it reads as counter-clockwise just when the
    // plane is turned. Either way the wire added runs clockwise in the face's parameters.
    if (counter_clockwise) w = TopoDS::Wire(w.Reversed());
    holed.Add(w);
    if (!holed.IsDone()) return fail("a hole could not be added to the face");
  }
  return wrap(holed.Face());
}

}  // namespace

Result<Shape> planar_face(const std::vector<Shape>& wires) {
  return guarded("planar face", [&] { return planar_face_of(wires, std::nullopt); });
}

Result<Shape> planar_face_about(const std::vector<Shape>& wires, Vec3 up) {
  return guarded("planar face", [&]() -> Result<Shape> {
    // Written as a negated comparison so that a NaN length is refused along with zero.
    if (!(geom3d::length(up) > 0)) return refuse("a face's side needs a direction");
    return planar_face_of(wires, gp_Dir(vec(up)));
  });
}

namespace {

// The translational sweep of a vertex or an edge.
Result<Shape> sweep_shape(const Shape& shape, Vec3 d, TopAbs_ShapeEnum kind, const char* what) {
  return guarded("sweep", [&]() -> Result<Shape> {
    auto s = of_kind(shape, kind, what);
    if (!s) return std::unexpected(std::move(s.error()));
    // Sweeping raises the dimension by one: a vertex gives an edge, an edge gives a face. Both
    // public sweeps come through here and differ only in the kind they accept.
    BRepPrimAPI_MakePrism prism(*s, vec(d));
    if (!prism.IsDone()) return fail(std::string("the ") + what + " could not be swept");
    return wrap(prism.Shape());
  });
}

}  // namespace

Result<Shape> sweep_vertex(const Shape& vertex, Vec3 d) {
  return sweep_shape(vertex, d, TopAbs_VERTEX, "vertex");
}

Result<Shape> sweep_edge(const Shape& edge, Vec3 d) {
  return sweep_shape(edge, d, TopAbs_EDGE, "edge");
}

Result<Solid> sweep_face(const Shape& face, Vec3 d) {
  return guarded("face sweep", [&]() -> Result<Solid> {
    auto f = of_kind(face, TopAbs_FACE, "face");
    if (!f) return std::unexpected(std::move(f.error()));
    BRepPrimAPI_MakePrism prism(*f, vec(d));
    if (!prism.IsDone()) return fail("the face could not be swept");
    // The platform's face order is replaced by the fixed one of ordered_prism, in which the face
    // passed in is the reference for the sides.
    return wrap_solid(ordered_prism(prism, TopoDS::Face(*f)));
  });
}

Result<Shape> revolve_vertex_full(const Shape& vertex, Vec3 origin, Vec3 axis) {
  // Four quarter arcs that close on the given vertex, so the wire has four vertices.
  return arc_wire(vertex, origin, axis, 4, 2.0 * std::numbers::pi);
}

Result<Shape> revolve_vertex_half(const Shape& vertex, Vec3 origin, Vec3 axis) {
  // Three arcs of π/3 each; the wire stays open and ends at a new vertex opposite the given one.
  return arc_wire(vertex, origin, axis, 3, std::numbers::pi);
}

Result<Shape> revolve_wire(const Shape& wire, Vec3 origin, Vec3 axis) {
  return guarded("wire revolution", [&]() -> Result<Shape> {
    auto w = of_kind(wire, TopAbs_WIRE, "wire");
    if (!w) return std::unexpected(std::move(w.error()));
    // Without an angle the platform revolves through a full turn.
    BRepPrimAPI_MakeRevol revol(*w, gp_Ax1(pnt(origin), gp_Dir(vec(axis))));
    if (!revol.IsDone()) return fail("the wire could not be revolved");
    const TopoDS_Shape s = revol.Shape();
    if (s.ShapeType() == TopAbs_SHELL) return wrap(s);
    // A single face comes back alone: hold it in a shell.
    BRep_Builder b;
    TopoDS_Shell shell;
    b.MakeShell(shell);
    for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) b.Add(shell, ex.Current());
    return wrap(shell);
  });
}

Result<Solid> revolve_face(const Shape& face, Vec3 origin, Vec3 axis, std::optional<double> angle_rad) {
  return guarded("face revolution", [&]() -> Result<Solid> {
    auto f = of_kind(face, TopAbs_FACE, "face");
    if (!f) return std::unexpected(std::move(f.error()));
    const gp_Ax1 ax(pnt(origin), gp_Dir(vec(axis)));
    // No angle means a full turn, which is its own constructor: it closes on itself and has no end
    // caps, unlike a partial turn.
    BRepPrimAPI_MakeRevol revol =
        angle_rad ? BRepPrimAPI_MakeRevol(*f, ax, *angle_rad) : BRepPrimAPI_MakeRevol(*f, ax);
    if (!revol.IsDone()) return fail("the face could not be revolved");
    const TopoDS_Shape s = revol.Shape();
    // Rebuilt over the same faces, so the shells get their closed flags from condition_of, as for
    // the other solids made here.
    if (s.ShapeType() == TopAbs_SOLID) return wrap_solid(build_solid(face_lists(s)));
    return fail("the revolution gave no solid");
  });
}

Result<Solid> solid_from_shells(const std::vector<Shape>& shells, bool check) {
  return guarded("solid from shells", [&]() -> Result<Solid> {
    std::vector<std::vector<TopoDS_Face>> lists;
    for (const Shape& s : shells) {
      auto shell = of_kind(s, TopAbs_SHELL, "shell");
      if (!shell) return std::unexpected(std::move(shell.error()));
      // With `check` off, open shells are let in and are merely marked as open by build_solid.
      if (check && condition_of(*shell) != ShellCondition::Closed)
        return refuse("a shell of the solid is not closed");
      // faces_of composes the shell's orientation into its faces, so a reversed shell keeps its
      // meaning although the new shell is made forward.
      lists.push_back(faces_of(*shell));
    }
    return wrap_solid(build_solid(lists));
  });
}

namespace {

// The measurement of solids gathered into one: their signed volumes summed,
// when every one of them was measured at one tolerance.
std::optional<Solid::Measured> summed_measurement(std::span<const Solid* const> solids) {
  // Stays empty for an empty list. Volumes of 8 and -1, both measured at 0.1, give 7 at 0.1; one
  // solid without a measurement, or with another tolerance, leaves no sum at all, because a
  // partial sum would pass for the whole.
  std::optional<Solid::Measured> sum;
  for (const Solid* s : solids) {
    const std::optional<Solid::Measured> m = last_measurement(*s);
    if (!m || (sum && m->tolerance != sum->tolerance)) return std::nullopt;
    if (!sum) sum = Solid::Measured{m->tolerance, 0.0, false};
    sum->signed_volume += m->signed_volume;
    sum->has_triangles = sum->has_triangles || m->has_triangles;
  }
  return sum;
}

}  // namespace

Result<Solid> solid_from_solids(std::span<const Solid* const> solids, bool check) {
  return guarded("solid from solids", [&]() -> Result<Solid> {
    std::vector<std::vector<TopoDS_Face>> lists;
    for (const Solid* s : solids) {
      // Collects shells without joining or cutting them: solids that overlap stay overlapping
      // shells of one solid. Asking for the shape makes a deferred solid's shape now.
      for (const TopoDS_Shape& shell : shells_of(s->impl().shape())) {
        if (check && condition_of(shell) != ShellCondition::Closed)
          return refuse("a shell of the solid is not closed");
        lists.push_back(faces_of(shell));
      }
    }
    Solid out = wrap_solid(build_solid(lists));
    // The sum holds because the faces and their flags go over unchanged; it spares the gathered
    // solid a measurement of its own.
    if (const auto m = summed_measurement(solids)) out.remember_measured(*m);
    return out;
  });
}

Result<Solid> solid_from_solids(const std::vector<Solid>& solids, bool check) {
  // The pointers refer to the caller's vector, which outlives this call; no Solid is copied.
  std::vector<const Solid*> all;
  all.reserve(solids.size());
  for (const Solid& s : solids) all.push_back(&s);
  return solid_from_solids(std::span<const Solid* const>(all), check);
}

// --- ruled construction ------------------------------------------------------------

Shape reversed(const Shape& shape) {
  // Only the flag of the new handle turns. The TShape is shared with the argument, so entity_key
  // gives the same value for both.
  return wrap(shape.impl().shape.Reversed());
}

std::uintptr_t entity_key(const Shape& shape) {
  // The address of the shared TShape, so copies and reversed handles of one entity agree whatever
  // their orientation or location. The key means something only while a shape still holds the
  // entity: once freed, its address can be used again.
  return reinterpret_cast<std::uintptr_t>(shape.impl().shape.TShape().get());
}

namespace {

// The explorer follows the edges from vertex to vertex, so the list is in order of travel and not
// in the order in which the edges were stored.
std::vector<Shape> explore_wire(const TopoDS_Shape& wire) {
  std::vector<Shape> out;
  for (BRepTools_WireExplorer ex(TopoDS::Wire(wire)); ex.More(); ex.Next()) out.push_back(wrap(ex.Current()));
  return out;
}

// The edge's curve over its range as a B-spline in its direction of travel,
// its parameter mapped onto 0..1.
Handle(Geom_BSplineCurve) travelled_curve(const TopoDS_Edge& e) {
  double first = 0.0, last = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(e, first, last);
  if (c.IsNull()) return nullptr;
  // Trimming first limits the conversion to the edge's range; a circle would otherwise be
  // converted as a whole.
  Handle(Geom_BSplineCurve) b = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(c, first, last));
  // Afterwards parameter 0 is where the travel starts, also for a reversed edge.
  if (e.Orientation() == TopAbs_REVERSED) b->Reverse();
  TColStd_Array1OfReal knots(1, b->NbKnots());
  b->Knots(knots);
  // Scales the knots without changing their proportions: 2, 3, 6 become 0, 0.25, 1. With both
  // curves on 0..1, the ruled surface pairs points of equal parameter.
  BSplCLib::Reparametrize(0.0, 1.0, knots);
  b->SetKnots(knots);
  return b;
}

}  // namespace

std::vector<Shape> wire_edges(const Shape& wire) {
  return value_or(std::vector<Shape>{}, [&]() -> std::vector<Shape> {
    const TopoDS_Shape& w = wire.impl().shape;
    // Anything but a wire gives an empty list and no error, the same answer as a failed
    // exploration.
    if (w.IsNull() || w.ShapeType() != TopAbs_WIRE) return {};
    return explore_wire(w);
  });
}

std::vector<Shape> face_outer_edges(const Shape& face) {
  return value_or(std::vector<Shape>{}, [&]() -> std::vector<Shape> {
    const TopoDS_Shape& f = face.impl().shape;
    if (f.IsNull() || f.ShapeType() != TopAbs_FACE) return {};
    // Returns the first wire stored in the face. planar_face_of puts the outer wire first and adds
    // the holes after it.
    for (TopoDS_Iterator it(f); it.More(); it.Next()) {
      if (it.Value().ShapeType() == TopAbs_WIRE) return explore_wire(it.Value());
    }
    return {};
  });
}

namespace {

// The vertex an edge starts (or ends) at as travelled.
Result<Shape> edge_vertex(const Shape& edge, bool last) {
  return guarded("edge end", [&]() -> Result<Shape> {
    auto e = of_kind(edge, TopAbs_EDGE, "edge");
    if (!e) return std::unexpected(std::move(e.error()));
    const TopoDS_Edge te = TopoDS::Edge(*e);
    // The True argument takes the edge's orientation into account, so first and last follow the
    // travel and swap for a reversed edge.
    const TopoDS_Vertex v =
        last ? TopExp::LastVertex(te, Standard_True) : TopExp::FirstVertex(te, Standard_True);
    if (v.IsNull()) return fail("the edge has no end");
    // An edge holds its end vertex reversed. The flag is normalised so that the vertex comes back
    // the same way from whichever edge it is asked of.
    return wrap(v.Oriented(TopAbs_FORWARD));
  });
}

}  // namespace

Result<Shape> edge_start(const Shape& edge) {
  return edge_vertex(edge, false);
}

Result<Shape> edge_end(const Shape& edge) {
  return edge_vertex(edge, true);
}

Result<Vec3> vertex_point(const Shape& vertex) {
  return guarded("vertex point", [&]() -> Result<Vec3> {
    auto v = of_kind(vertex, TopAbs_VERTEX, "vertex");
    if (!v) return std::unexpected(std::move(v.error()));
    return from_pnt(BRep_Tool::Pnt(TopoDS::Vertex(*v)));
  });
}

namespace {

// Goes by the type of the curve, not by its shape: a B-spline that happens to be straight is not a
// line here.
bool is_line(const TopoDS_Edge& e) {
  double first = 0.0, last = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(e, first, last);
  return !c.IsNull() && GeomAdaptor_Curve(c).GetType() == GeomAbs_Line;
}

// Puts on the face the edge's curve from `from` to `to`, linear in the
// edge's own parameter (ends swapped for a reversed edge).
void put_linear_pcurve(BRep_Builder& b, const TopoDS_Edge& e, const TopoDS_Face& face, gp_Pnt2d from,
                       gp_Pnt2d to, double tol, double from_weight = 1.0, double to_weight = 1.0) {
  // The curve's parameter range is the edge's own, so equal parameters mean equal places on both.
  // The curve is stored in the edge's shared TShape, so other handles of that edge see it as well.
  double first = 0.0, last = 0.0;
  BRep_Tool::Range(e, first, last);
  // A reversed edge's parameter runs against its travel, so the ends, and the weights with them,
  // change places.
  const bool reversed = e.Orientation() == TopAbs_REVERSED;
  TColgp_Array1OfPnt2d poles(1, 2);
  poles(1) = reversed ? to : from;
  poles(2) = reversed ? from : to;
  TColStd_Array1OfReal knots(1, 2);
  knots(1) = first;
  knots(2) = last;
  TColStd_Array1OfInteger mults(1, 2);
  mults.Init(2);
  if (from_weight == to_weight) {
    b.UpdateEdge(e, new Geom2d_BSplineCurve(poles, knots, mults, 1), face, tol);
    return;
  }
  // With weights w1 and w2 the curve passes t·w2 / ((1 − t)·w1 + t·w2) of the way at fraction t:
  // for weights 1 and 3 it is already at 0.75 halfway through the range. The path is still
  // straight and only the pace changes.
  TColStd_Array1OfReal weights(1, 2);
  weights(1) = reversed ? to_weight : from_weight;
  weights(2) = reversed ? from_weight : to_weight;
  b.UpdateEdge(e, new Geom2d_BSplineCurve(poles, weights, knots, mults, 1), face, tol);
}

// The circle an edge runs along, or none.
Handle(Geom_Circle) circle_of(const TopoDS_Edge& e) {
  double first = 0.0, last = 0.0;
  Handle(Geom_Curve) c = BRep_Tool::Curve(e, first, last);
  if (c.IsNull()) return nullptr;
  // A trimmed curve hides its circle, so the basis curve is looked at instead.
  if (auto t = Handle(Geom_TrimmedCurve)::DownCast(c); !t.IsNull()) c = t->BasisCurve();
  return Handle(Geom_Circle)::DownCast(c);
}

// Where an edge starts and ends as travelled, and its circle parameters there.
struct Travel {
  gp_Pnt start;
  gp_Pnt end;
  // For a reversed edge t_start is the larger value: over 0..π/2 it is π/2 and t_end is 0, so the
  // difference t_end - t_start carries the sense of travel.
  double t_start = 0.0;
  double t_end = 0.0;
};

// The edge must have a curve, which is used here without a test; coaxial_arcs_face has already
// found circles on both edges when it calls this.
Travel travel_of(const TopoDS_Edge& e) {
  double first = 0.0, last = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(e, first, last);
  const bool reversed = e.Orientation() == TopAbs_REVERSED;
  const double ts = reversed ? last : first;
  const double te = reversed ? first : last;
  return {c->Value(ts), c->Value(te), ts, te};
}

// Two arcs about one axis joined by straight connectors, each connector on
// one line through the axis, bound a piece of a cone (of a cylinder where the
// radii agree): that face on that surface, exactly, its normal the travel
// along the lower arc crossed with the ruling; none for other edges.
std::optional<TopoDS_Face> coaxial_arcs_face(const TopoDS_Edge& l, const TopoDS_Edge& u,
                                             const TopoDS_Edge& sc, const TopoDS_Edge& ec) {
  const Handle(Geom_Circle) c1 = circle_of(l);
  const Handle(Geom_Circle) c2 = circle_of(u);
  if (c1.IsNull() || c2.IsNull() || !is_line(sc) || !is_line(ec)) return std::nullopt;
  // Parallel includes opposite directions; s1 and s2 below account for circles whose axes point
  // against each other.
  if (!c1->Axis().IsParallel(c2->Axis(), 1e-9)) return std::nullopt;
  gp_Dir z = c1->Axis().Direction();
  const gp_Vec along(c1->Location(), c2->Location());
  double h = along.Dot(gp_Vec(z));
  // Arcs at the same height would make a flat ring, which neither a cylinder nor a cone describes;
  // ruled_face then goes on to its general construction.
  if (std::abs(h) < 1e-9) return std::nullopt;
  // From here on z points from the lower arc to the upper one, so heights are positive.
  if (h < 0) {
    z.Reverse();
    h = -h;
  }
  // Makes the length tolerances grow with the size of the piece: radii 10 and 5 at height 20 give
  // 36, so the centres may be 3.6e-8 off the common axis.
  const double scale = 1.0 + c1->Radius() + c2->Radius() + h;
  if ((along - h * gp_Vec(z)).Magnitude() > 1e-9 * scale) return std::nullopt;
  const Travel lower = travel_of(l);
  const Travel upper = travel_of(u);
  // The direction from the axis to the lower arc's start, with any part along z removed, becomes u
  // = 0 of the surface.
  gp_Vec x(c1->Location(), lower.start);
  x -= x.Dot(gp_Vec(z)) * gp_Vec(z);
  if (x.Magnitude() < 1e-9 * scale) return std::nullopt;
  gp_Ax3 frame(c1->Location(), z, gp_Dir(x));
  // u runs the way the lower arc is travelled.
  const double s1 = c1->Axis().Direction().Dot(z) > 0 ? 1.0 : -1.0;
  const double s2 = c2->Axis().Direction().Dot(z) > 0 ? 1.0 : -1.0;
  // The turn as seen about z. An arc from 0 to π/2 on a circle whose axis points against z gives
  // -π/2; the frame's Y axis is then reversed, which makes it left-handed, and the span becomes
  // π/2.
  double span = s1 * (lower.t_end - lower.t_start);
  if (span < 0) {
    frame.YReverse();
    span = -span;
  }
  const double way = frame.Direct() ? 1.0 : -1.0;
  // The upper arc starts above the lower one's start and turns as far.
  const double upper_span = way * s2 * (upper.t_end - upper.t_start);
  // The upper arc must start in the same half plane through the axis as the lower one, or the
  // start connector would cross the surface at a slant instead of being one of its rulings.
  gp_Vec x2(c2->Location(), upper.start);
  x2 -= x2.Dot(gp_Vec(z)) * gp_Vec(z);
  if (x2.Magnitude() < 1e-9 * scale || !gp_Dir(x2).IsEqual(gp_Dir(x), 1e-9)) return std::nullopt;
  if (std::abs(upper_span - span) > 1e-9 || !(span > 0) || span > 2 * M_PI) return std::nullopt;
  // Radii 5 below and 2 above at height 4 give a slope of -0.75; its arctangent is the cone's half
  // angle, negative where the piece narrows upwards.
  const double slope = (c2->Radius() - c1->Radius()) / h;
  Handle(Geom_Surface) surface;
  if (std::abs(slope) < 1e-12)
    surface = new Geom_CylindricalSurface(frame, c1->Radius());
  else
    surface = new Geom_ConicalSurface(frame, std::atan(slope), c1->Radius());
  // On a cone v is measured along the ruling, not along the axis, so the upper arc lies at the
  // slant length: 5 for a radius change of 3 over a height of 4.
  const double top = lower.start.Distance(upper.start);
  BRep_Builder b;
  TopoDS_Wire wire;
  b.MakeWire(wire);
  // Along the lower arc, up the end connector, back along the upper arc and down the start
  // connector. Both connectors have to run from the lower edge to the upper one in their forward
  // sense, whatever flag they arrive with.
  b.Add(wire, l);
  b.Add(wire, ec.Oriented(TopAbs_FORWARD));
  b.Add(wire, u.Reversed());
  b.Add(wire, sc.Oriented(TopAbs_REVERSED));
  wire.Closed(Standard_True);
  TopoDS_Face face;
  b.MakeFace(face, surface, Precision::Confusion());
  b.Add(face, wire);
  // Curves on the surface: the arcs along v = 0 and v = top, the connectors
  // along u = 0 and u = span, each linear in its edge's own parameter.
  auto put = [&](const TopoDS_Edge& e, gp_Pnt2d from, gp_Pnt2d to) {
    put_linear_pcurve(b, e, face, from, to, Precision::Confusion());
  };
  put(l, {0, 0}, {span, 0});
  put(u, {0, top}, {span, top});
  put(TopoDS::Edge(sc.Oriented(TopAbs_FORWARD)), {0, 0}, {0, top});
  put(TopoDS::Edge(ec.Oriented(TopAbs_FORWARD)), {span, 0}, {span, top});
  // Compares the curves on the surface with the edges' curves in space and settles the edges'
  // flags and tolerances.
  BRepLib::SameParameter(face, Precision::Confusion());
  return face;
}

// How far the curve (its start, middle and end) lies from the nearer side
// of constant v of the surface, either way along it. A ruled surface's
// rulings can lean further along the curves than the curves reach, so the
// sides are told apart by where they lie, not by their derivatives.
double side_of_constant_v_off(const Geom_BSplineSurface& s, const Geom_Curve& c) {
  double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  s.Bounds(u0, u1, v0, v1);
  const gp_Pnt a = c.Value(c.FirstParameter());
  const gp_Pnt m = c.Value(0.5 * (c.FirstParameter() + c.LastParameter()));
  const gp_Pnt z = c.Value(c.LastParameter());
  // Each side is tried in both directions. An attempt scores its worst of three distances, so
  // offsets of 0.1, 0.3 and 0.2 count as 0.3, and the best attempt wins.
  double best = std::numeric_limits<double>::infinity();
  for (const double v : {v0, v1}) {
    const gp_Pnt sm = s.Value(0.5 * (u0 + u1), v);
    const gp_Pnt s0 = s.Value(u0, v);
    const gp_Pnt s1 = s.Value(u1, v);
    const double mid = sm.Distance(m);
    best = std::min(best, std::max({mid, s0.Distance(a), s1.Distance(z)}));
    best = std::min(best, std::max({mid, s0.Distance(z), s1.Distance(a)}));
  }
  return best;
}

// The same for the sides of constant u.
double side_of_constant_u_off(const Geom_BSplineSurface& s, const Geom_Curve& c) {
  // The exchange changes a surface in place, so it is done on a copy; the caller's surface keeps
  // its parameters until ruled_face decides.
  const Handle(Geom_BSplineSurface) turned = Handle(Geom_BSplineSurface)::DownCast(s.Copy());
  turned->ExchangeUV();
  return side_of_constant_v_off(*turned, c);
}

}  // namespace

bool is_line_edge(const Shape& edge) {
  return value_or(false, [&] {
    const TopoDS_Shape& e = edge.impl().shape;
    return !e.IsNull() && e.ShapeType() == TopAbs_EDGE && is_line(TopoDS::Edge(e));
  });
}

Result<Shape> ruled_face(const Shape& lower, const Shape& upper, const Shape& start_connector,
                         const Shape& end_connector) {
  return guarded("ruled face", [&]() -> Result<Shape> {
    auto lo = of_kind(lower, TopAbs_EDGE, "edge");
    auto up = of_kind(upper, TopAbs_EDGE, "edge");
    auto sc = of_kind(start_connector, TopAbs_EDGE, "edge");
    auto ec = of_kind(end_connector, TopAbs_EDGE, "edge");
    if (!lo || !up || !sc || !ec) return refuse("a ruled face is bounded by four edges");
    const TopoDS_Edge l = TopoDS::Edge(*lo);
    const TopoDS_Edge u = TopoDS::Edge(*up);
    // Tried first, because a cylinder or a cone holds the piece exactly and stays recognisable as
    // an elementary surface; the spline construction below is for the remaining edges.
    if (auto cone = coaxial_arcs_face(l, u, TopoDS::Edge(*sc), TopoDS::Edge(*ec))) return wrap(*cone);
    const Handle(Geom_BSplineCurve) c1 = travelled_curve(l);
    const Handle(Geom_BSplineCurve) c2 = travelled_curve(u);
    if (c1.IsNull() || c2.IsNull()) return refuse("an edge of the ruled face has no curve");
    GeomFill_Generator gen;
    gen.AddCurve(c1);
    gen.AddCurve(c2);
    gen.Perform(Precision::PConfusion());
    Handle(Geom_BSplineSurface) surface = Handle(Geom_BSplineSurface)::DownCast(gen.Surface());
    if (surface.IsNull()) return fail("the ruled surface could not be made");
    // First parameter along the curves: the lower curve is a side of
    // constant v, and the derivative there follows the curve's tangent.
    {
      gp_Pnt p;
      gp_Vec du, dv, tangent;
      double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
      // Compares how well the lower curve fits either pair of sides. If it lies on a side of
      // constant u, the parameters change places so that u runs along the curves.
      if (side_of_constant_v_off(*surface, *c1) > side_of_constant_u_off(*surface, *c1))
        surface->ExchangeUV();
      c1->D1(0.5, p, tangent);
      surface->Bounds(u0, u1, v0, v1);
      // Done after any exchange, since the knot counts belong to the directions as they are now.
      // With both ranges at 0..1, the corner coordinates used for the boundary curves below hold.
      TColStd_Array1OfReal uk(1, surface->NbUKnots());
      TColStd_Array1OfReal vk(1, surface->NbVKnots());
      surface->UKnots(uk);
      surface->VKnots(vk);
      BSplCLib::Reparametrize(0.0, 1.0, uk);
      BSplCLib::Reparametrize(0.0, 1.0, vk);
      surface->SetUKnots(uk);
      surface->SetVKnots(vk);
      surface->D1(0.5, 0.0, p, du, dv);
      // u has to grow along the lower edge's travel, because that edge's curve on the surface is
      // put from (0, 0) to (1, 0).
      if (du.Dot(tangent) < 0) surface->UReverse();
      surface->D1(0.5, 0.0, p, du, dv);
      gp_Pnt top;
      c2->D0(0.5, top);
      if (dv.Dot(gp_Vec(p, top)) < 0) surface->VReverse();
    }
    BRep_Builder b;
    TopoDS_Wire wire;
    b.MakeWire(wire);
    // The same order of travel, and the same demand on the connectors, as in coaxial_arcs_face.
    b.Add(wire, l);
    b.Add(wire, TopoDS::Edge(*ec).Oriented(TopAbs_FORWARD));
    b.Add(wire, u.Reversed());
    b.Add(wire, TopoDS::Edge(*sc).Oriented(TopAbs_REVERSED));
    wire.Closed(Standard_True);
    TopoDS_Face face;
    b.MakeFace(face, surface, Precision::Confusion());
    b.Add(face, wire);
    // Curves on the surface, known from the construction: the level edges
    // run along v = 0 and v = 1, the connectors along u = 0 and u = 1. Each
    // is linear in the edge's own parameter, which is exact for straight
    // edges; an arc's is then fitted to its edge.
    const double tol = Precision::Confusion();
    auto put = [&](const TopoDS_Edge& e, gp_Pnt2d from, gp_Pnt2d to, bool fit) {
      put_linear_pcurve(b, e, face, from, to, tol);
      if (fit) {
        // The flag is cleared first because the fitting passes over an edge that already claims
        // matching parameters.
        b.SameParameter(e, Standard_False);
        BRepLib::SameParameter(e, tol);
      }
    };
    put(l, {0, 0}, {1, 0}, !is_line(l));
    put(u, {0, 1}, {1, 1}, !is_line(u));
    // A ruling of a rational surface (the arcs' weights differ between the
    // curves) is a straight line, but the surface runs along it at a pace
    // set by its two poles' weights wa (v = 0) and wb (v = 1): the point a
    // fraction s of the way up the connector is at v = s·wa / ((1 − s)·wb +
    // s·wa), the line's curve on the surface weighted wb, wa.
    auto ruling = [&](const TopoDS_Edge& e, double at, int column) {
      // Two poles in v mean one linear step, for which two weights describe the pace. With wa = 1
      // and wb = 3, the middle of the connector is at v = 0.5 / (1.5 + 0.5) = 0.25, which the
      // curve weighted 3, 1 reaches at half its range. Otherwise equal weights give a plain linear
      // curve.
      const bool one_step = surface->VDegree() == 1 && surface->NbVPoles() == 2;
      const double wa = one_step ? surface->Weight(column, 1) : 1.0;
      const double wb = one_step ? surface->Weight(column, 2) : 1.0;
      put_linear_pcurve(b, TopoDS::Edge(e.Oriented(TopAbs_FORWARD)), face, {at, 0}, {at, 1}, tol, wb, wa);
    };
    ruling(TopoDS::Edge(*sc), 0, 1);
    // The end connector lies along the last column of poles, as the start connector lies along the
    // first.
    ruling(TopoDS::Edge(*ec), 1, surface->NbUPoles());
    return wrap(face);
  });
}

Result<Surface> face_surface(const Shape& face) {
  return guarded("face surface", [&]() -> Result<Surface> {
    auto f = of_kind(face, TopAbs_FACE, "face");
    if (!f) return std::unexpected(std::move(f.error()));
    TopLoc_Location loc;
    const Handle(Geom_Surface) s = BRep_Tool::Surface(TopoDS::Face(*f), loc);
    if (s.IsNull()) return refuse("the face has no surface");
    return Surface(std::make_unique<Surface::Impl>(Surface::Impl{s}));
  });
}

// Changes the face in place: the new surface goes into the shared TShape, so each handle of this
// face, in whatever shell or solid, gets the plane.
Result<void> replace_face_surface_by_plane(const Shape& face, Vec3 o, Vec3 p, Vec3 q) {
  return guarded("plane in place of a surface", [&]() -> Result<void> {
    auto f = of_kind(face, TopAbs_FACE, "face");
    if (!f) return std::unexpected(std::move(f.error()));
    const gp_Vec x(pnt(o), pnt(p));
    // The normal is (p − o) × (q − o): for o = 0, p = (1, 0, 0) and q = (0, 1, 0) it is (0, 0, 1).
    // The order of the points thus decides which side the plane faces, and three points on a line
    // give no normal.
    const gp_Vec n = x.Crossed(gp_Vec(pnt(o), pnt(q)));
    if (n.Magnitude() < 1e-300 || x.Magnitude() < 1e-300)
      return refuse("the three points do not make a plane");
    const TopoDS_Face target = TopoDS::Face(f->Oriented(TopAbs_FORWARD));
    TopLoc_Location loc;
    // The old surface and its location are fetched before the face is updated, because they are
    // the key under which the edges hold the curves to be removed.
    const Handle(Geom_Surface) old = BRep_Tool::Surface(target, loc);
    const Handle(Geom_Plane) plane = new Geom_Plane(gp_Ax3(pnt(o), gp_Dir(n), gp_Dir(x)));
    BRep_Builder b;
    // Curves of the boundary on the old surface go; the plane needs none.
    for (TopExp_Explorer ex(target, TopAbs_EDGE); ex.More(); ex.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
      // A seam has two curves on its surface, one for each side, and needs the overload that
      // clears the pair.
      if (BRep_Tool::IsClosed(e, target)) {
        b.UpdateEdge(e, Handle(Geom2d_Curve)(), Handle(Geom2d_Curve)(), old, loc, BRep_Tool::Tolerance(e));
      } else {
        b.UpdateEdge(e, Handle(Geom2d_Curve)(), old, loc, BRep_Tool::Tolerance(e));
      }
    }
    b.UpdateFace(target, plane, TopLoc_Location(), BRep_Tool::Tolerance(target));
    // A second pass, since the curves are built on the face's present surface and so can only
    // follow UpdateFace.
    for (TopExp_Explorer ex(target, TopAbs_EDGE); ex.More(); ex.Next()) {
      BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(ex.Current()), target);
    }
    return {};
  });
}

std::vector<Shape> solid_faces(const Solid& solid) {
  return value_or(std::vector<Shape>{}, [&] {
    std::vector<Shape> out;
    for (const auto& faces : face_lists(solid.impl().shape()))
      for (const TopoDS_Face& f : faces) out.push_back(wrap(f));
    return out;
  });
}

bool face_flag(const Shape& face) {
  const TopoDS_Shape& f = face.impl().shape;
  // A null shape or one that is not a face answers true, as a forward face does.
  return f.IsNull() || f.ShapeType() != TopAbs_FACE || face_flag(TopoDS::Face(f));
}

Result<Shape> copy_face(const Shape& face) {
  return guarded("face copy", [&]() -> Result<Shape> {
    auto f = of_kind(face, TopAbs_FACE, "face");
    if (!f) return std::unexpected(std::move(f.error()));
    // Boundary copied, geometry shared.
    return wrap(BRepBuilderAPI_Copy(*f, Standard_False, Standard_False).Shape());
  });
}

Result<Shape> make_shell(const std::vector<Shape>& faces) {
  return guarded("shell", [&]() -> Result<Shape> {
    BRep_Builder b;
    TopoDS_Shell shell;
    b.MakeShell(shell);
    for (const Shape& s : faces) {
      auto f = of_kind(s, TopAbs_FACE, "face");
      if (!f) return std::unexpected(std::move(f.error()));
      // Each face keeps the orientation it comes with; whether neighbours agree shows only in the
      // condition worked out below.
      b.Add(shell, *f);
    }
    shell.Closed(condition_of(shell) == ShellCondition::Closed);
    return wrap(shell);
  });
}

// --- the crossing for adapters above the kernel ------------------------------

const TopoDS_Shape& platform_shape(const Solid& solid) {
  // Makes a deferred solid's shape on first use. The reference points into the solid or its shared
  // deferral and must not outlive them.
  return solid.impl().shape();
}

Solid deferred_solid(std::shared_ptr<const DeferredSolid> maker) {
  // Nothing is built here: the maker waits until something asks for the shape, and copies of this
  // solid share the one Deferral.
  return Solid(std::make_unique<Solid::Impl>(std::make_shared<Deferral>(std::move(maker))));
}

std::shared_ptr<const DeferredSolid> deferred_maker(const Solid& solid) {
  return solid.impl().deferral ? solid.impl().deferral->maker : nullptr;
}

const TopoDS_Shape& Solid::Impl::shape() const {
  // An ordinary solid answers directly; the rest concerns deferred ones alone.
  if (!deferral) return shape_;
  Deferral& d = *deferral;
  // Threads asking at the same time wait for a single making and then read the same shape. A
  // failed making also uses up the flag: the shape stays null and later calls do not try again.
  std::call_once(d.once, [&] {
    // As `solid_of_platform` takes the shape the maker makes; nothing when
    // either fails.
    const TopoDS_Shape made = value_or(TopoDS_Shape(), [&] { return d.maker->make(); });
    // The maker's shape is regrouped like a foreign one, so a deferred solid has the same layout
    // of shells and faces as one built at once.
    auto solid = solid_of_platform(made);
    if (solid) d.shape = solid->impl().shape_;
  });
  return d.shape;
}

void keep_step_text(const Solid& solid, StepText text) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  // Records which shape the text belongs to, since the slot may be shared by copies with shapes of
  // their own. Note that a deferred solid is made here while the slot's lock is held, so its maker
  // must not use this slot.
  slot.text_shape = solid.impl().shape();
  slot.text = std::move(text);
}

std::optional<StepText> take_step_text(const Solid& solid) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  // A copy of a built solid shares the slot but has another TShape, so it does not receive text
  // that was kept for the original; the text then stays for its owner.
  if (!slot.text || !slot.text_shape.IsEqual(solid.impl().shape())) return std::nullopt;
  std::optional<StepText> out = std::move(slot.text);
  // The text is handed out once. Clearing the shape as well lets go of the reference that kept it
  // alive.
  slot.text.reset();
  slot.text_shape.Nullify();
  return out;
}

void keep_engine_ahead(const Solid& solid, std::shared_ptr<void> ahead) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  // The slot holds one such object; keeping another releases its share in the earlier one.
  slot.engine_ahead = std::move(ahead);
}

std::shared_ptr<void> take_engine_ahead(const Solid& solid) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  // Taken and emptied in one step under the lock, so of two callers only one receives the object.
  return std::exchange(slot.engine_ahead, nullptr);
}

// Flattens whatever nesting the shape has into one solid with a list of shells: a compound of a
// plain solid and a solid with one cavity gives three shells.
Result<Solid> solid_of_platform(const TopoDS_Shape& shape) {
  return guarded("solid of a shape", [&]() -> Result<Solid> {
    std::vector<std::vector<TopoDS_Face>> lists;
    // Depth first through compounds; the iterator composes orientations, so
    // every face arrives as the outermost shape sees it.
    auto walk = [&](auto&& self, const TopoDS_Shape& s) -> void {
      // The lambda receives itself as a parameter because it cannot name itself inside its own
      // body.
      if (s.IsNull()) return;
      if (s.ShapeType() == TopAbs_SHELL) {
        lists.push_back(faces_of(s));
        return;
      }
      // Faces, wires and smaller parts lying loose outside a shell are passed over without an
      // error.
      if (s.ShapeType() != TopAbs_COMPOUND && s.ShapeType() != TopAbs_COMPSOLID &&
          s.ShapeType() != TopAbs_SOLID)
        return;
      for (TopoDS_Iterator it(s); it.More(); it.Next()) self(self, it.Value());
    };
    walk(walk, shape);
    // A shape without shells is a success with an empty solid, so callers have to test for that
    // apart from the error.
    if (lists.empty()) return Solid();
    return wrap_solid(build_solid(lists));
  });
}

// --- inspection -----------------------------------------------------------------

std::vector<ShellCondition> shell_conditions(const Solid& solid) {
  // A maker that vouches for closed shells spares both making the shape and counting its edges.
  if (const DeferredSolid* maker = solid.impl().maker(); maker != nullptr && maker->closed())
    return std::vector<ShellCondition>(maker->face_flags().size(), ShellCondition::Closed);
  std::vector<ShellCondition> out;
  // On a failure `out` holds the shells read so far: if the second shell fails, its size is 1 and
  // two Irregular entries come back, so the list is never empty after a failure.
  const bool read = value_or(false, [&] {
    for (const TopoDS_Shape& shell : shells_of(solid.impl().shape())) out.push_back(condition_of(shell));
    return true;
  });
  // A shell that cannot be read makes every condition irregular.
  if (!read) out.assign(out.size() + 1, ShellCondition::Irregular);
  return out;
}

bool all_shells_closed(const Solid& solid) {
  const auto conditions = shell_conditions(solid);
  // The test for emptiness matters: all_of is true for an empty list, and a solid without shells
  // would pass as closed.
  return !conditions.empty() && std::all_of(conditions.begin(), conditions.end(),
                                            [](ShellCondition c) { return c == ShellCondition::Closed; });
}

// --- changes -------------------------------------------------------------------------

Solid flip_faces(const Solid& solid) {
  auto lists = face_lists(solid.impl().shape());
  if (solid.impl().shape().IsNull()) return Solid();
  for (auto& faces : lists) {
    // Turns the handles in the local lists only, so the source solid keeps its flags. The result
    // starts without a measurement, since the volume's sign no longer fits.
    for (TopoDS_Face& f : faces) f = TopoDS::Face(f.Reversed());
  }
  return wrap_solid(build_solid(lists));
}

Solid orient_outward(const Solid& solid) {
  // Only the sign counts, so a coarse tolerance is enough. A volume of exactly zero leaves the
  // solid as it is.
  if (signed_volume(solid, 0.1) < 0.0) return flip_faces(solid);
  return Solid(solid);
}

namespace {

std::optional<std::array<double, 6>> box_of(const TopoDS_Shape& source) {
  if (source.IsNull()) return std::nullopt;
  silence_platform();
  try {
    Bnd_Box box;
    // The last argument leaves any stored triangulation out, so the box comes from the geometry
    // and does not depend on whether the solid has been meshed.
    BRepBndLib::Add(source, box, Standard_False);
    if (box.IsVoid()) return std::nullopt;
    std::array<double, 6> out{};
    // The order is the three minima and then the three maxima, with the box's tolerance gap
    // included.
    box.Get(out[0], out[1], out[2], out[3], out[4], out[5]);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::array<double, 6>> bounding_box(const Solid& solid) {
  // The lock is let go while the box is computed. Two threads may then both compute it, but
  // neither holds up other users of the slot, and both store the same box.
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.box) return *slot.box;
  }
  const DeferredSolid* maker = solid.impl().maker();
  // A deferred solid's box comes from its maker, without the shape being made.
  const std::optional<std::array<double, 6>> box =
      maker != nullptr ? maker->box() : box_of(solid.impl().shape());
  std::lock_guard lock(slot.mutex);
  slot.box = box;
  return box;
}

std::vector<std::array<double, 6>> shell_boxes(const Solid& solid) {
  std::vector<std::array<double, 6>> out;
  const std::vector<TopoDS_Shape> shells = shells_of(solid.impl().shape());
  silence_platform();
  try {
    for (const TopoDS_Shape& shell : shells) {
      Bnd_Box box;
      BRepBndLib::Add(shell, box, Standard_False);
      // All or nothing: leaving out one shell would shift the later boxes against the shells they
      // belong to.
      if (box.IsVoid()) return {};
      std::array<double, 6>& b = out.emplace_back();
      box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
    }
  } catch (...) {
    return {};
  }
  return out;
}

Solid transform(const Solid& solid, const std::array<double, 12>& m) {
  const TopoDS_Shape& source = solid.impl().shape();
  if (source.IsNull()) return Solid();
  silence_platform();
  return value_or(Solid(), [&] {
    // The twelve numbers are three rows of four: the linear part in the first three columns and
    // the shift in the fourth.
    const gp_Mat lin(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    const gp_XYZ shift(m[3], m[7], m[11]);
    // A similarity (rotation, reflection and uniform scale) maps planes to
    // planes and circles to circles; any other map goes through the general
    // affine path, which turns surfaces into splines.
    const gp_Mat gram = lin.Transposed().Multiplied(lin);
    const double s2 = (gram(1, 1) + gram(2, 2) + gram(3, 3)) / 3.0;
    // Rejects the zero matrix and values that are not finite, for which the relative comparison
    // below would mean nothing.
    bool similar = s2 > 0.0 && std::isfinite(s2);
    for (int i = 1; i <= 3 && similar; ++i) {
      for (int j = 1; j <= 3; ++j) {
        if (std::abs(gram(i, j) - (i == j ? s2 : 0.0)) > 1e-12 * s2) similar = false;
      }
    }
    std::optional<BRepBuilderAPI_Transform> rigid;
    std::optional<BRepBuilderAPI_GTransform> general;
    if (similar) {
      gp_Trsf t;
      t.SetValues(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
      rigid.emplace(source, t, Standard_True);
      if (!rigid->IsDone()) return Solid();
    } else {
      gp_GTrsf g(lin, shift);
      general.emplace(source, g, Standard_True);
      if (!general->IsDone()) return Solid();
    }
    // Each face of the result takes the flag of its source face: the map is
    // applied as given, so a reflection leaves the solid inside out.
    std::vector<std::vector<TopoDS_Face>> lists = face_lists(source);
    for (auto& faces : lists) {
      for (TopoDS_Face& f : faces) {
        // The image is asked for the forward face and the source's flag is put on afterwards, so
        // an orientation the platform chose for its own result does not get in.
        const TopoDS_Shape fwd = f.Oriented(TopAbs_FORWARD);
        const TopoDS_Shape img = rigid ? rigid->ModifiedShape(fwd) : general->ModifiedShape(fwd);
        f = TopoDS::Face(img.Oriented(f.Orientation()));
      }
    }
    Solid out = wrap_solid(build_solid(lists));
    // A rigid map moves the measuring tessellation with the faces: the
    // volume stays, its sign turned by a reflection.
    if (similar && std::abs(s2 - 1.0) <= 1e-12) {
      // Only a scale of 1 gets this far. Mirroring a solid of volume 8 gives a determinant of -1
      // and a remembered volume of -8, in keeping with faces that now point inwards; the tolerance
      // is carried over.
      std::optional<Solid::Measured> kept = last_measurement(solid);
      if (kept) {
        if (lin.Determinant() < 0.0) kept->signed_volume = -kept->signed_volume;
        out.remember_measured(*kept);
      }
    }
    return out;
  });
}

// --- independent checks -------------------------------------------------------------

bool is_valid(const Solid& solid) {
  // An empty solid is not valid, and neither is one whose analysis fails.
  if (solid.impl().shape().IsNull()) return false;
  return value_or(false,
                  [&] { return static_cast<bool>(BRepCheck_Analyzer(solid.impl().shape()).IsValid()); });
}

bool shells_valid(const Solid& solid) {
  const auto shells = shells_of(solid.impl().shape());
  // Without this an empty solid would pass, since the loop below finds no bad shell in it.
  if (shells.empty()) return false;
  // The analysis of a shell's sub-shapes runs on the worker pool; its
  // answer does not depend on the order.
  return kept_answer<bool>(solid, &MeasuredSlot::valid_shape, &MeasuredSlot::valid, [&] {
    return value_or(false, [&] {
      for (const TopoDS_Shape& shell : shells)
        if (!analysed_valid(shell)) return false;
      return true;
    });
  });
}

bool on_elementary_surfaces(const Solid& solid) {
  // For a deferred solid, the maker being able to state a volume stands for this property, so no
  // shape is made.
  if (const DeferredSolid* maker = solid.impl().maker()) return maker->volume().has_value();
  const TopoDS_Shape& shape = solid.impl().shape();
  if (shape.IsNull()) return false;
  return value_or(false, [&] {
    bool any = false;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
      TopLoc_Location loc;
      const Handle(Geom_Surface) s = BRep_Tool::Surface(TopoDS::Face(ex.Current()), loc);
      if (s.IsNull()) return false;
      // The adaptor looks through a trimmed surface to the one beneath. The test goes by type, so
      // a flat B-spline surface still counts as not elementary.
      switch (GeomAdaptor_Surface(s).GetType()) {
        case GeomAbs_Plane:
        case GeomAbs_Cylinder:
        case GeomAbs_Cone:
        case GeomAbs_Sphere:
        case GeomAbs_Torus:
          break;
        default:
          return false;
      }
      // A shape without faces has no surface to judge and answers false.
      any = true;
    }
    return any;
  });
}

}  // namespace corvantile::brep
