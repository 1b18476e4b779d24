// The platform's B-rep kernel (OpenCASCADE) behind the adapter of brep.h.
// Nothing else in the tree includes its headers.
#include "kernel/brep.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_GTransform.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRepLProp_SLProps.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_CylinderRangeSplitter.hxx>
#include <BRepMesh_DefaultRangeSplitter.hxx>
#include <BRepMesh_DelaunayBaseMeshAlgo.hxx>
#include <BRepMesh_DelaunayNodeInsertionMeshAlgo.hxx>
#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BSplCLib.hxx>
#include <Bnd_Box.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomConvert.hxx>
#include <GeomFill_Generator.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <ShapeFix_Edge.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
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
#include <exception>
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
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

#include "core/occt/occt_mesh.h"
#include "core/util/hugepages.h"
#include "core/util/leftovers.h"
#include "core/util/pool.h"
#include "kernel/brep_check.h"
#include "kernel/brep_occt.h"

namespace corvantile::brep {

struct Shape::Impl {
  TopoDS_Shape shape;
};
// The measurement and the tessellation kept with a solid and the copies that
// share its faces.
struct MeasuredSlot {
  std::mutex mutex;
  std::optional<Solid::Measured> value;
  // The last tessellation made, at `mesh_tolerance`.
  double mesh_tolerance = 0.0;
  std::shared_ptr<const std::vector<std::vector<FaceMesh>>> meshes;
  // The last positions of a tessellation made without it, at
  // `positions_tolerance`.
  double positions_tolerance = 0.0;
  std::shared_ptr<const std::vector<Vec3>> positions;
  // The answers of the validity analysis of the shells and of the volume
  // integral, for the shape each was made for (the solid or a copy of it:
  // the copies share this slot).
  TopoDS_Shape valid_shape;
  std::optional<bool> valid;
  TopoDS_Shape volume_shape;
  std::optional<double> volume;
  // Each face's part of that integral by the face's geometry (`FaceKey`),
  // for a solid made from this one (`elementary_volume(solid, source)`).
  std::shared_ptr<const std::map<std::vector<std::int64_t>, double>> face_volumes;
  // The parts of the faces' integrals their edges give (`EdgeKey`), for the
  // faces of a solid made from this one that its faces' parts don't hold.
  std::shared_ptr<const std::map<std::vector<std::int64_t>, double>> edge_volumes;
  // The bounding box, once asked for (a box of the faces: the copies share
  // it).
  std::optional<std::optional<std::array<double, 6>>> box;
  // A STEP text written ahead, of `text_shape`, until it is taken.
  TopoDS_Shape text_shape;
  std::optional<StepText> text;
  // What an engine started ahead for the solid's next use, until it is
  // taken (`keep_engine_ahead`).
  std::shared_ptr<void> engine_ahead;
};
struct Solid::Impl {
  TopoDS_Shape shape;  // a TopoDS_Solid, or null for a solid without shells
  std::shared_ptr<MeasuredSlot> measured = std::make_shared<MeasuredSlot>();
};
struct Curve::Impl {
  Handle(Geom_Curve) curve;
  double first = 0.0;
  double last = 0.0;
};
struct Surface::Impl {
  Handle(Geom_Surface) surface;
};

// The platform prints its messages on standard output, which may carry the
// program's own output; the printers go once, before the first operation,
// and the heap keeps slack for the mesher's large blocks.
void silence_platform() {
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

Shape wrap(const TopoDS_Shape& s) {
  return Shape(std::make_unique<Shape::Impl>(Shape::Impl{s}));
}
Solid wrap_solid(const TopoDS_Shape& s) {
  return Solid(std::make_unique<Solid::Impl>(Solid::Impl{s}));
}

gp_Pnt pnt(Vec3 p) {
  return {p.x, p.y, p.z};
}
gp_Vec vec(Vec3 v) {
  return {v.x, v.y, v.z};
}
Vec3 from_pnt(const gp_Pnt& p) {
  return {p.X(), p.Y(), p.Z()};
}

// An input a step does not take, and a platform step that did not work out;
// the guard of each operation puts its stage in front.
std::unexpected<SolidError> refuse(std::string text) {
  return std::unexpected(SolidError::refused("", std::move(text)));
}
std::unexpected<SolidError> fail(std::string text) {
  return std::unexpected(SolidError::failed("", std::move(text)));
}

Result<TopoDS_Shape> of_kind(const Shape& s, TopAbs_ShapeEnum kind, const char* what) {
  const TopoDS_Shape& shape = s.impl().shape;
  if (shape.IsNull() || shape.ShapeType() != kind) return refuse(std::string("not a ") + what);
  return shape;
}

// The shells of a solid in order, with their orientation composed into their
// faces: faces are read from the solid down, so a face's flag is its
// orientation as the solid sees it.
std::vector<TopoDS_Shape> shells_of(const TopoDS_Shape& solid) {
  std::vector<TopoDS_Shape> out;
  if (solid.IsNull()) return out;
  for (TopoDS_Iterator it(solid); it.More(); it.Next()) {
    if (it.Value().ShapeType() == TopAbs_SHELL) out.push_back(it.Value());
  }
  return out;
}

std::vector<TopoDS_Face> faces_of(const TopoDS_Shape& shell) {
  std::vector<TopoDS_Face> out;
  for (TopoDS_Iterator it(shell); it.More(); it.Next()) {
    if (it.Value().ShapeType() == TopAbs_FACE) out.push_back(TopoDS::Face(it.Value()));
  }
  return out;
}

bool face_flag(const TopoDS_Face& f) {
  return f.Orientation() != TopAbs_REVERSED;
}

// New solid and shell lists over the given faces (per shell), shells marked
// closed when they are.
TopoDS_Solid build_solid(const std::vector<std::vector<TopoDS_Face>>& shells);

ShellCondition condition_of(const TopoDS_Shape& shell) {
  TopTools_IndexedMapOfShape edges;
  std::vector<std::pair<int, int>> uses;  // forward, reversed
  for (const TopoDS_Face& face : faces_of(shell)) {
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
      if (BRep_Tool::Degenerated(e)) continue;
      const int i = edges.Add(e);
      if (static_cast<std::size_t>(i) > uses.size()) uses.resize(static_cast<std::size_t>(i), {0, 0});
      auto& u = uses[static_cast<std::size_t>(i - 1)];
      (e.Orientation() == TopAbs_REVERSED ? u.second : u.first) += 1;
    }
  }
  bool inconsistent = false;
  bool open = false;
  for (const auto& [fwd, rev] : uses) {
    if (fwd + rev > 2) return ShellCondition::Irregular;
    if (fwd == 2 || rev == 2) inconsistent = true;
    if (fwd + rev == 1) open = true;
  }
  if (inconsistent) return ShellCondition::Regular;
  if (open || uses.empty()) return ShellCondition::Oriented;
  return ShellCondition::Closed;
}

TopoDS_Solid build_solid(const std::vector<std::vector<TopoDS_Face>>& shells) {
  BRep_Builder b;
  TopoDS_Solid solid;
  b.MakeSolid(solid);
  for (const auto& faces : shells) {
    TopoDS_Shell shell;
    b.MakeShell(shell);
    for (const TopoDS_Face& f : faces) b.Add(shell, f);
    shell.Closed(condition_of(shell) == ShellCondition::Closed);
    b.Add(solid, shell);
  }
  return solid;
}

std::vector<std::vector<TopoDS_Face>> face_lists(const TopoDS_Shape& solid) {
  std::vector<std::vector<TopoDS_Face>> out;
  for (const TopoDS_Shape& shell : shells_of(solid)) out.push_back(faces_of(shell));
  return out;
}

// Points of a face's triangulation with its location applied.
std::optional<PolyMesh> face_mesh(const TopoDS_Face& face) {
  TopLoc_Location loc;
  const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
  if (tri.IsNull() || tri->NbTriangles() == 0) return std::nullopt;
  PolyMesh m;
  const gp_Trsf t = loc.Transformation();
  m.positions.reserve(static_cast<std::size_t>(tri->NbNodes()));
  for (int i = 1; i <= tri->NbNodes(); ++i) m.positions.push_back(from_pnt(tri->Node(i).Transformed(t)));
  m.triangles.reserve(static_cast<std::size_t>(tri->NbTriangles()));
  for (int i = 1; i <= tri->NbTriangles(); ++i) {
    int a = 0, b = 0, c = 0;
    tri->Triangle(i).Get(a, b, c);
    m.triangles.push_back({static_cast<std::uint32_t>(a - 1), static_cast<std::uint32_t>(b - 1),
                           static_cast<std::uint32_t>(c - 1)});
  }
  return m;
}

// Faces below which the platform's worker pool costs more than it saves.
constexpr std::size_t kParallelFaces = 16;

IMeshTools_Parameters mesh_parameters(double tolerance, std::size_t faces) {
  IMeshTools_Parameters p;
  p.Deflection = tolerance;
  p.Angle = kAngularDeflection;
  p.Relative = false;
  p.InParallel = faces >= kParallelFaces;
  return p;
}

using occt_mesh::mesh_shape;
using occt_mesh::mesh_with;
using occt_mesh::PlaneMeshAlgo;

// Points on a circle about the axis line through `origin` along `axis`,
// starting at `p`, at the given angles (radians, right-handed).
struct AxisCircle {
  gp_Ax2 frame;
  double radius = 0.0;
};

Result<AxisCircle> circle_about(Vec3 p, Vec3 origin, Vec3 axis) {
  const gp_Vec a = vec(axis);
  if (a.Magnitude() < 1e-300) return refuse("the axis has no direction");
  const gp_Dir d(a);
  const gp_Vec op(pnt(origin), pnt(p));
  const gp_Pnt centre = pnt(origin).Translated(gp_Vec(d) * op.Dot(gp_Vec(d)));
  const gp_Vec radial(centre, pnt(p));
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
    const bool closed = std::abs(turn - 2.0 * std::numbers::pi) < 1e-12;
    BRepBuilderAPI_MakeWire wire;
    TopoDS_Vertex prev = first;
    for (int k = 1; k <= arcs; ++k) {
      const double u0 = turn * (k - 1) / arcs;
      const double u1 = turn * k / arcs;
      const TopoDS_Vertex next =
          (closed && k == arcs) ? first : BRepBuilderAPI_MakeVertex(geom->Value(u1)).Vertex();
      BRepBuilderAPI_MakeEdge edge(geom, prev, next, u0, u1);
      if (!edge.IsDone()) return fail("an arc of the circle could not be made");
      wire.Add(edge.Edge());
      if (!wire.IsDone()) return fail("the arcs do not join");
      prev = next;
    }
    return wrap(wire.Wire());
  });
}

// The faces of a prism's shell reordered: the swept face, one side face per
// boundary edge in wire order, the translated face; faces keep their
// orientation in the shell.
TopoDS_Solid ordered_prism(BRepPrimAPI_MakePrism& prism, const TopoDS_Face& face) {
  const TopoDS_Shape solid = prism.Shape();
  std::vector<std::vector<TopoDS_Face>> lists = face_lists(solid);
  if (lists.size() != 1) return TopoDS::Solid(solid);
  std::vector<TopoDS_Face>& shell = lists[0];
  std::vector<TopoDS_Face> order;
  std::vector<bool> taken(shell.size(), false);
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
  for (std::size_t i = 0; i < shell.size(); ++i) {
    if (!taken[i]) order.push_back(shell[i]);
  }
  return build_solid({order});
}

}  // namespace

// --- handles ------------------------------------------------------------------

Shape::Shape() : impl_(std::make_unique<Impl>()) {}
Shape::~Shape() = default;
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
Solid::Solid(const Solid& o) : impl_(std::make_unique<Impl>()) {
  if (!o.impl_->shape.IsNull()) impl_->shape = build_solid(face_lists(o.impl_->shape));
  // The copy has the same faces with the same flags.
  impl_->measured = o.impl_->measured;
}
Solid& Solid::operator=(const Solid& o) {
  if (this != &o) *this = Solid(o);
  return *this;
}
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(Solid&&) noexcept = default;
Solid::Solid(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::size_t Solid::shell_count() const {
  return shells_of(impl_->shape).size();
}

namespace {

// The last measurement kept with the solid, at whatever tolerance.
std::optional<Solid::Measured> last_measurement(const Solid& solid) {
  const std::lock_guard lock(solid.impl().measured->mutex);
  return solid.impl().measured->value;
}

}  // namespace

std::optional<Solid::Measured> Solid::measured(double tolerance) const {
  const std::optional<Measured> m = last_measurement(*this);
  if (m && m->tolerance == tolerance) return m;
  return std::nullopt;
}

void Solid::remember_measured(const Measured& m) const {
  std::lock_guard lock(impl_->measured->mutex);
  impl_->measured->value = m;
}

namespace {

bool same_placing(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  return a.Orientation() == b.Orientation() && a.Location().IsEqual(b.Location()) &&
         a.TShape()->Closed() == b.TShape()->Closed();
}

// Whether two solids hold the same faces (the same entities, placed and
// turned alike) in shells that are placed, turned and marked alike: the
// solid and its copies, which differ only in the solid and shell entities
// themselves. Writers see the one as the other.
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

// The answer `made` gives for the solid, kept in its slot (`answer`, for
// the shape `shape`) and taken from there while the solid, or a copy of it,
// is built alike. Two threads asking at once may both make it; they make
// the same.
template <class T, class Make>
T kept_answer(const Solid& solid, TopoDS_Shape MeasuredSlot::*shape, std::optional<T> MeasuredSlot::*answer,
              Make made) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if ((slot.*answer).has_value() && same_build(slot.*shape, solid.impl().shape)) return *(slot.*answer);
  }
  const T value = made();
  std::lock_guard lock(slot.mutex);
  slot.*shape = solid.impl().shape;
  slot.*answer = value;
  return value;
}

}  // namespace

std::vector<std::vector<bool>> Solid::face_flags() const {
  std::vector<std::vector<bool>> out;
  for (const auto& faces : face_lists(impl_->shape)) {
    auto& flags = out.emplace_back();
    for (const TopoDS_Face& f : faces) flags.push_back(face_flag(f));
  }
  return out;
}

// --- construction -------------------------------------------------------------

Shape make_vertex(Vec3 p) {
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
    if (!a || !b) return refuse("an edge joins two vertices");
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
    BRepBuilderAPI_MakeEdge e(curve->BasisCurve(), va, vb, curve->FirstParameter(), curve->LastParameter());
    if (!e.IsDone()) return fail("the arc edge could not be made");
    return wrap(e.Edge());
  });
}

Result<Shape> make_wire(const std::vector<Shape>& edges) {
  return guarded("wire", [&]() -> Result<Shape> {
    if (edges.empty()) return refuse("a wire needs an edge");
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
    return a.XDirection().Crossed(a.YDirection()).Dot(*up) < 0;
  };
  BRepBuilderAPI_MakeFace base(TopoDS::Wire(*outer), Standard_True);
  if (!base.IsDone()) return refuse("the wire does not bound a planar face");
  TopoDS_Face face = base.Face();
  // The outer wire must leave the face's region on its left.
  const std::optional<bool> outer_turned = turned(face);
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
  const std::optional<bool> holes_turned = turned(face);
  BRepBuilderAPI_MakeFace holed(face);
  for (std::size_t i = 1; i < wires.size(); ++i) {
    auto hole = of_kind(wires[i], TopAbs_WIRE, "wire");
    if (!hole) return std::unexpected(std::move(hole.error()));
    TopoDS_Wire w = TopoDS::Wire(*hole);
    BRepBuilderAPI_MakeFace alone(surface, w, Standard_False);
    if (!alone.IsDone()) return refuse("a hole does not lie in the face's plane");
    // A hole runs clockwise: the point at infinity is inside its region.
    const bool counter_clockwise =
        holes_turned ? *holes_turned
                     : BRepTopAdaptor_FClass2d(alone.Face(), Precision::Confusion()).PerformInfinitePoint() !=
                           TopAbs_IN;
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
    return wrap_solid(ordered_prism(prism, TopoDS::Face(*f)));
  });
}

Result<Shape> revolve_vertex_full(const Shape& vertex, Vec3 origin, Vec3 axis) {
  return arc_wire(vertex, origin, axis, 4, 2.0 * std::numbers::pi);
}

Result<Shape> revolve_vertex_half(const Shape& vertex, Vec3 origin, Vec3 axis) {
  return arc_wire(vertex, origin, axis, 3, std::numbers::pi);
}

Result<Shape> revolve_wire(const Shape& wire, Vec3 origin, Vec3 axis) {
  return guarded("wire revolution", [&]() -> Result<Shape> {
    auto w = of_kind(wire, TopAbs_WIRE, "wire");
    if (!w) return std::unexpected(std::move(w.error()));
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
    BRepPrimAPI_MakeRevol revol =
        angle_rad ? BRepPrimAPI_MakeRevol(*f, ax, *angle_rad) : BRepPrimAPI_MakeRevol(*f, ax);
    if (!revol.IsDone()) return fail("the face could not be revolved");
    const TopoDS_Shape s = revol.Shape();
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
      if (check && condition_of(*shell) != ShellCondition::Closed)
        return refuse("a shell of the solid is not closed");
      lists.push_back(faces_of(*shell));
    }
    return wrap_solid(build_solid(lists));
  });
}

namespace {

// The measurement of solids gathered into one: their signed volumes summed,
// when every one of them was measured at one tolerance.
std::optional<Solid::Measured> summed_measurement(std::span<const Solid* const> solids) {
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
      for (const TopoDS_Shape& shell : shells_of(s->impl().shape)) {
        if (check && condition_of(shell) != ShellCondition::Closed)
          return refuse("a shell of the solid is not closed");
        lists.push_back(faces_of(shell));
      }
    }
    Solid out = wrap_solid(build_solid(lists));
    if (const auto m = summed_measurement(solids)) out.remember_measured(*m);
    return out;
  });
}

Result<Solid> solid_from_solids(const std::vector<Solid>& solids, bool check) {
  std::vector<const Solid*> all;
  all.reserve(solids.size());
  for (const Solid& s : solids) all.push_back(&s);
  return solid_from_solids(std::span<const Solid* const>(all), check);
}

// --- ruled construction ------------------------------------------------------------

Shape reversed(const Shape& shape) {
  return wrap(shape.impl().shape.Reversed());
}

std::uintptr_t entity_key(const Shape& shape) {
  return reinterpret_cast<std::uintptr_t>(shape.impl().shape.TShape().get());
}

namespace {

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
  Handle(Geom_BSplineCurve) b = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(c, first, last));
  if (e.Orientation() == TopAbs_REVERSED) b->Reverse();
  TColStd_Array1OfReal knots(1, b->NbKnots());
  b->Knots(knots);
  BSplCLib::Reparametrize(0.0, 1.0, knots);
  b->SetKnots(knots);
  return b;
}

}  // namespace

std::vector<Shape> wire_edges(const Shape& wire) {
  return value_or(std::vector<Shape>{}, [&]() -> std::vector<Shape> {
    const TopoDS_Shape& w = wire.impl().shape;
    if (w.IsNull() || w.ShapeType() != TopAbs_WIRE) return {};
    return explore_wire(w);
  });
}

std::vector<Shape> face_outer_edges(const Shape& face) {
  return value_or(std::vector<Shape>{}, [&]() -> std::vector<Shape> {
    const TopoDS_Shape& f = face.impl().shape;
    if (f.IsNull() || f.ShapeType() != TopAbs_FACE) return {};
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
    const TopoDS_Vertex v =
        last ? TopExp::LastVertex(te, Standard_True) : TopExp::FirstVertex(te, Standard_True);
    if (v.IsNull()) return fail("the edge has no end");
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

bool is_line(const TopoDS_Edge& e) {
  double first = 0.0, last = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(e, first, last);
  return !c.IsNull() && GeomAdaptor_Curve(c).GetType() == GeomAbs_Line;
}

// Puts on the face the edge's curve from `from` to `to`, linear in the
// edge's own parameter (ends swapped for a reversed edge).
void put_linear_pcurve(BRep_Builder& b, const TopoDS_Edge& e, const TopoDS_Face& face, gp_Pnt2d from,
                       gp_Pnt2d to, double tol, double from_weight = 1.0, double to_weight = 1.0) {
  double first = 0.0, last = 0.0;
  BRep_Tool::Range(e, first, last);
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
  if (auto t = Handle(Geom_TrimmedCurve)::DownCast(c); !t.IsNull()) c = t->BasisCurve();
  return Handle(Geom_Circle)::DownCast(c);
}

// Where an edge starts and ends as travelled, and its circle parameters there.
struct Travel {
  gp_Pnt start;
  gp_Pnt end;
  double t_start = 0.0;
  double t_end = 0.0;
};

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
  if (!c1->Axis().IsParallel(c2->Axis(), 1e-9)) return std::nullopt;
  gp_Dir z = c1->Axis().Direction();
  const gp_Vec along(c1->Location(), c2->Location());
  double h = along.Dot(gp_Vec(z));
  if (std::abs(h) < 1e-9) return std::nullopt;
  if (h < 0) {
    z.Reverse();
    h = -h;
  }
  const double scale = 1.0 + c1->Radius() + c2->Radius() + h;
  if ((along - h * gp_Vec(z)).Magnitude() > 1e-9 * scale) return std::nullopt;
  const Travel lower = travel_of(l);
  const Travel upper = travel_of(u);
  gp_Vec x(c1->Location(), lower.start);
  x -= x.Dot(gp_Vec(z)) * gp_Vec(z);
  if (x.Magnitude() < 1e-9 * scale) return std::nullopt;
  gp_Ax3 frame(c1->Location(), z, gp_Dir(x));
  // u runs the way the lower arc is travelled.
  const double s1 = c1->Axis().Direction().Dot(z) > 0 ? 1.0 : -1.0;
  const double s2 = c2->Axis().Direction().Dot(z) > 0 ? 1.0 : -1.0;
  double span = s1 * (lower.t_end - lower.t_start);
  if (span < 0) {
    frame.YReverse();
    span = -span;
  }
  const double way = frame.Direct() ? 1.0 : -1.0;
  // The upper arc starts above the lower one's start and turns as far.
  const double upper_span = way * s2 * (upper.t_end - upper.t_start);
  gp_Vec x2(c2->Location(), upper.start);
  x2 -= x2.Dot(gp_Vec(z)) * gp_Vec(z);
  if (x2.Magnitude() < 1e-9 * scale || !gp_Dir(x2).IsEqual(gp_Dir(x), 1e-9)) return std::nullopt;
  if (std::abs(upper_span - span) > 1e-9 || !(span > 0) || span > 2 * M_PI) return std::nullopt;
  const double slope = (c2->Radius() - c1->Radius()) / h;
  Handle(Geom_Surface) surface;
  if (std::abs(slope) < 1e-12)
    surface = new Geom_CylindricalSurface(frame, c1->Radius());
  else
    surface = new Geom_ConicalSurface(frame, std::atan(slope), c1->Radius());
  const double top = lower.start.Distance(upper.start);
  BRep_Builder b;
  TopoDS_Wire wire;
  b.MakeWire(wire);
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
      if (side_of_constant_v_off(*surface, *c1) > side_of_constant_u_off(*surface, *c1))
        surface->ExchangeUV();
      c1->D1(0.5, p, tangent);
      surface->Bounds(u0, u1, v0, v1);
      TColStd_Array1OfReal uk(1, surface->NbUKnots());
      TColStd_Array1OfReal vk(1, surface->NbVKnots());
      surface->UKnots(uk);
      surface->VKnots(vk);
      BSplCLib::Reparametrize(0.0, 1.0, uk);
      BSplCLib::Reparametrize(0.0, 1.0, vk);
      surface->SetUKnots(uk);
      surface->SetVKnots(vk);
      surface->D1(0.5, 0.0, p, du, dv);
      if (du.Dot(tangent) < 0) surface->UReverse();
      surface->D1(0.5, 0.0, p, du, dv);
      gp_Pnt top;
      c2->D0(0.5, top);
      if (dv.Dot(gp_Vec(p, top)) < 0) surface->VReverse();
    }
    BRep_Builder b;
    TopoDS_Wire wire;
    b.MakeWire(wire);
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
      const bool one_step = surface->VDegree() == 1 && surface->NbVPoles() == 2;
      const double wa = one_step ? surface->Weight(column, 1) : 1.0;
      const double wb = one_step ? surface->Weight(column, 2) : 1.0;
      put_linear_pcurve(b, TopoDS::Edge(e.Oriented(TopAbs_FORWARD)), face, {at, 0}, {at, 1}, tol, wb, wa);
    };
    ruling(TopoDS::Edge(*sc), 0, 1);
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

Result<void> replace_face_surface_by_plane(const Shape& face, Vec3 o, Vec3 p, Vec3 q) {
  return guarded("plane in place of a surface", [&]() -> Result<void> {
    auto f = of_kind(face, TopAbs_FACE, "face");
    if (!f) return std::unexpected(std::move(f.error()));
    const gp_Vec x(pnt(o), pnt(p));
    const gp_Vec n = x.Crossed(gp_Vec(pnt(o), pnt(q)));
    if (n.Magnitude() < 1e-300 || x.Magnitude() < 1e-300)
      return refuse("the three points do not make a plane");
    const TopoDS_Face target = TopoDS::Face(f->Oriented(TopAbs_FORWARD));
    TopLoc_Location loc;
    const Handle(Geom_Surface) old = BRep_Tool::Surface(target, loc);
    const Handle(Geom_Plane) plane = new Geom_Plane(gp_Ax3(pnt(o), gp_Dir(n), gp_Dir(x)));
    BRep_Builder b;
    // Curves of the boundary on the old surface go; the plane needs none.
    for (TopExp_Explorer ex(target, TopAbs_EDGE); ex.More(); ex.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
      if (BRep_Tool::IsClosed(e, target)) {
        b.UpdateEdge(e, Handle(Geom2d_Curve)(), Handle(Geom2d_Curve)(), old, loc, BRep_Tool::Tolerance(e));
      } else {
        b.UpdateEdge(e, Handle(Geom2d_Curve)(), old, loc, BRep_Tool::Tolerance(e));
      }
    }
    b.UpdateFace(target, plane, TopLoc_Location(), BRep_Tool::Tolerance(target));
    for (TopExp_Explorer ex(target, TopAbs_EDGE); ex.More(); ex.Next()) {
      BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(ex.Current()), target);
    }
    return {};
  });
}

std::vector<Shape> solid_faces(const Solid& solid) {
  return value_or(std::vector<Shape>{}, [&] {
    std::vector<Shape> out;
    for (const auto& faces : face_lists(solid.impl().shape))
      for (const TopoDS_Face& f : faces) out.push_back(wrap(f));
    return out;
  });
}

bool face_flag(const Shape& face) {
  const TopoDS_Shape& f = face.impl().shape;
  return f.IsNull() || f.ShapeType() != TopAbs_FACE || face_flag(TopoDS::Face(f));
}

std::optional<PolyMesh> tessellate_face(const Shape& face, double tolerance) {
  const TopoDS_Shape& f = face.impl().shape;
  if (f.IsNull() || f.ShapeType() != TopAbs_FACE) return std::nullopt;
  silence_platform();
  return value_or(std::optional<PolyMesh>{}, [&] {
    const TopoDS_Face copy = TopoDS::Face(BRepBuilderAPI_Copy(f, Standard_True, Standard_False).Shape());
    mesh_shape(copy, mesh_parameters(tolerance, 1));
    std::optional<PolyMesh> m = face_mesh(copy);
    if (m && !face_flag(copy)) {
      for (auto& t : m->triangles) std::swap(t[1], t[2]);
    }
    return m;
  });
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
      b.Add(shell, *f);
    }
    shell.Closed(condition_of(shell) == ShellCondition::Closed);
    return wrap(shell);
  });
}

// --- the crossing for adapters above the kernel ------------------------------

const TopoDS_Shape& platform_shape(const Solid& solid) {
  return solid.impl().shape;
}

void keep_step_text(const Solid& solid, StepText text) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  slot.text_shape = solid.impl().shape;
  slot.text = std::move(text);
}

std::optional<StepText> take_step_text(const Solid& solid) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  if (!slot.text || !slot.text_shape.IsEqual(solid.impl().shape)) return std::nullopt;
  std::optional<StepText> out = std::move(slot.text);
  slot.text.reset();
  slot.text_shape.Nullify();
  return out;
}

void keep_engine_ahead(const Solid& solid, std::shared_ptr<void> ahead) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  slot.engine_ahead = std::move(ahead);
}

std::shared_ptr<void> take_engine_ahead(const Solid& solid) {
  MeasuredSlot& slot = *solid.impl().measured;
  const std::lock_guard lock(slot.mutex);
  return std::exchange(slot.engine_ahead, nullptr);
}

Result<Solid> solid_of_platform(const TopoDS_Shape& shape) {
  return guarded("solid of a shape", [&]() -> Result<Solid> {
    std::vector<std::vector<TopoDS_Face>> lists;
    // Depth first through compounds; the iterator composes orientations, so
    // every face arrives as the outermost shape sees it.
    auto walk = [&](auto&& self, const TopoDS_Shape& s) -> void {
      if (s.IsNull()) return;
      if (s.ShapeType() == TopAbs_SHELL) {
        lists.push_back(faces_of(s));
        return;
      }
      if (s.ShapeType() != TopAbs_COMPOUND && s.ShapeType() != TopAbs_COMPSOLID &&
          s.ShapeType() != TopAbs_SOLID)
        return;
      for (TopoDS_Iterator it(s); it.More(); it.Next()) self(self, it.Value());
    };
    walk(walk, shape);
    if (lists.empty()) return Solid();
    return wrap_solid(build_solid(lists));
  });
}

// --- inspection -----------------------------------------------------------------

std::vector<ShellCondition> shell_conditions(const Solid& solid) {
  std::vector<ShellCondition> out;
  const bool read = value_or(false, [&] {
    for (const TopoDS_Shape& shell : shells_of(solid.impl().shape)) out.push_back(condition_of(shell));
    return true;
  });
  // A shell that cannot be read makes every condition irregular.
  if (!read) out.assign(out.size() + 1, ShellCondition::Irregular);
  return out;
}

bool all_shells_closed(const Solid& solid) {
  const auto conditions = shell_conditions(solid);
  return !conditions.empty() && std::all_of(conditions.begin(), conditions.end(),
                                            [](ShellCondition c) { return c == ShellCondition::Closed; });
}

namespace {

// The faces of a copy `mesh_copy` meshes (a solid or one shell), per shell.
std::vector<std::vector<TopoDS_Face>> copied_faces(const TopoDS_Shape& copy) {
  if (copy.ShapeType() == TopAbs_SHELL) return {faces_of(copy)};
  return face_lists(copy);
}

// The meshes of the faces of a copy of `shape` (a solid or one shell), in the
// copy's face order per shell; a face the run over the whole shape left
// without a mesh gets one try alone.
void mesh_copy(const TopoDS_Shape& shape, const IMeshTools_Parameters& params,
               std::vector<std::vector<FaceMesh>>& out, std::size_t first_shell) {
  // The faces met before a failure of the platform keep their meshes; the
  // rest have none.
  (void)value_or(false, [&] {
    const TopoDS_Shape copy = occt_mesh::meshing_copy(shape);
    // Only the faces' meshes are read; the edges' polygons are needed only
    // for a face tried again alone.
    mesh_shape(copy, params, occt_mesh::EdgePolygons::WhereAFaceFailed);
    const auto copied = copied_faces(copy);
    for (std::size_t s = 0; s < copied.size() && first_shell + s < out.size(); ++s) {
      auto& shell = out[first_shell + s];
      for (std::size_t f = 0; f < copied[s].size() && f < shell.size(); ++f) {
        const TopoDS_Face& face = copied[s][f];
        std::optional<PolyMesh> m = face_mesh(face);
        if (!m) {
          // A face the whole-shape run left without a mesh gets one try alone.
          m = value_or(std::optional<PolyMesh>{}, [&] {
            mesh_shape(face, params);
            return face_mesh(face);
          });
        }
        shell[f].mesh = std::move(m);
      }
    }
    return true;
  });
}

// Whether no edge belongs to two shells: then each shell meshes as it does
// within the whole solid (an edge's points depend on the faces that use it).
bool shells_apart(const std::vector<TopoDS_Shape>& shells) {
  TopTools_IndexedMapOfShape seen;
  for (const TopoDS_Shape& shell : shells) {
    TopTools_IndexedMapOfShape own;
    TopExp::MapShapes(shell, TopAbs_EDGE, own);
    for (int i = 1; i <= own.Extent(); ++i) {
      const int before = seen.Extent();
      seen.Add(own(i));
      if (seen.Extent() == before) return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// How a solid is meshed: as a whole, or, where its shells share no edge and
// it has faces enough, each shell as a copy of its own side by side (the
// meshes are those of the whole solid's run).
struct MeshRun {
  std::vector<std::vector<TopoDS_Face>> faces;  // per shell, in order
  std::size_t face_count = 0;
  double chord = 0.05;
  std::vector<TopoDS_Shape> shells;
  bool apart = false;
};

MeshRun mesh_run(const TopoDS_Shape& source, double tolerance) {
  MeshRun run;
  run.faces = face_lists(source);
  run.chord = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0.05;
  for (const auto& shell : run.faces) run.face_count += shell.size();
  run.shells = shells_of(source);
  if (run.shells.size() >= 2 && run.shells.size() == run.faces.size() && run.face_count >= kParallelFaces) {
    run.apart = value_or(false, [&] { return shells_apart(run.shells); });
  }
  return run;
}

std::vector<std::vector<FaceMesh>> tessellate_copy(const Solid& solid, double tolerance) {
  std::vector<std::vector<FaceMesh>> out;
  const TopoDS_Shape& source = solid.impl().shape;
  if (source.IsNull()) return out;
  silence_platform();
  const MeshRun run = mesh_run(source, tolerance);
  // Flags come from the source: the copy keeps the structure and order.
  for (const auto& faces : run.faces) {
    auto& shell = out.emplace_back();
    for (const TopoDS_Face& f : faces) shell.push_back(FaceMesh{face_flag(f), std::nullopt});
  }
  if (!run.apart) {
    mesh_copy(source, mesh_parameters(run.chord, run.face_count), out, 0);
    return out;
  }
  pool::run_chunks(run.shells.size(), [&](std::size_t k) {
    mesh_copy(run.shells[k], mesh_parameters(run.chord, run.faces[k].size()), out, k);
  });
  return out;
}

// --- positions without the planar and cylindrical faces' triangles ---------

// The nodes of the planar and cylindrical faces of one meshing run, face by
// face, gathered where the triangulation would begin.
struct PlaneNodes {
  std::mutex mutex;
  // Keyed by the face's shared part, for finding a face again only.
  std::map<const TopoDS_TShape*, std::vector<Vec3>> faces;
};

// The nodes registered for the face, in the order the mesh numbers them.
void sink_nodes(PlaneNodes& sink, const TopoDS_Face& face,
                const Handle(BRepMesh_BaseMeshAlgo::VectorOfPnt) & map) {
  std::vector<Vec3> nodes;
  nodes.reserve(static_cast<std::size_t>(map->Size()));
  for (Standard_Integer i = 0; i < map->Size(); ++i) nodes.push_back(from_pnt(map->Value(i)));
  const std::lock_guard lock(sink.mutex);
  sink.faces[face.TShape().get()] = std::move(nodes);
}

// The platform's own algorithm for a planar face (as its default factory
// makes it), stopped where the triangulation would begin. Its face gets no
// triangulation; the nodes registered so far go to `PlaneNodes`. A plane
// has no surface nodes, so these are the boundary's, in the order the mesh
// would number them, and the triangles join them alone. A face that
// registers any other node, or that the platform would move by a
// location, is triangulated after all.
class PlaneNodeAlgo : public PlaneMeshAlgo {
 public:
  explicit PlaneNodeAlgo(PlaneNodes& sink) : sink_(sink) {}

 protected:
  Standard_Integer registerNode(const gp_Pnt& point, const gp_Pnt2d& uv,
                                const BRepMesh_DegreeOfFreedom movability,
                                const Standard_Boolean force) override {
    if (movability != BRepMesh_Frontier) other_nodes_ = true;
    return PlaneMeshAlgo::registerNode(point, uv, movability, force);
  }

  void generateMesh(const Message_ProgressRange& range) override {
    const TopoDS_Face& face = getDFace()->GetFace();
    if (other_nodes_ || !face.Location().IsIdentity()) {
      PlaneMeshAlgo::generateMesh(range);
      return;
    }
    sink_nodes(sink_, face, getNodesMap());
  }

 private:
  PlaneNodes& sink_;
  bool other_nodes_ = false;
};

// The platform's algorithm for a cylindrical face, as its default factory
// makes it.
using CylinderAlgo =
    BRepMesh_DelaunayNodeInsertionMeshAlgo<BRepMesh_CylinderRangeSplitter, BRepMesh_DelaunayBaseMeshAlgo>;

// `CylinderAlgo` stopped where the triangulation would begin. The platform
// triangulates the boundary's nodes, then adds the surface nodes its range
// splitter makes that lie inside the face, registered one after another
// behind the boundary's; here they are registered as it registers them,
// in its order, and all the face's nodes go to `PlaneNodes`. As for a
// plane, a face that registers any node but the boundary's before, that
// the platform would move by a location, or whose surface nodes would go
// in ahead of the triangulation, is triangulated after all.
class CylinderNodeAlgo : public CylinderAlgo {
 public:
  explicit CylinderNodeAlgo(PlaneNodes& sink) : sink_(sink) {}

 protected:
  Standard_Integer registerNode(const gp_Pnt& point, const gp_Pnt2d& uv,
                                const BRepMesh_DegreeOfFreedom movability,
                                const Standard_Boolean force) override {
    if (movability != BRepMesh_Frontier && !surface_nodes_) other_nodes_ = true;
    return CylinderAlgo::registerNode(point, uv, movability, force);
  }

  void generateMesh(const Message_ProgressRange& range) override {
    const TopoDS_Face& face = getDFace()->GetFace();
    if (other_nodes_ || !face.Location().IsIdentity() || IsPreProcessSurfaceNodes()) {
      CylinderAlgo::generateMesh(range);
      return;
    }
    surface_nodes_ = true;
    const Handle(IMeshData::ListOfPnt2d) surface = getRangeSplitter().GenerateSurfaceNodes(getParameters());
    if (!surface.IsNull()) {
      for (IMeshData::ListOfPnt2d::Iterator it(*surface); it.More(); it.Next()) {
        const gp_Pnt2d& uv = it.Value();
        if (getClassifier()->Perform(uv) == TopAbs_IN)
          registerNode(getRangeSplitter().Point(uv), uv, BRepMesh_Free, Standard_False);
      }
    }
    sink_nodes(sink_, face, getNodesMap());
  }

 private:
  PlaneNodes& sink_;
  bool other_nodes_ = false;
  bool surface_nodes_ = false;
};

class PlaneNodeFactory : public IMeshTools_MeshAlgoFactory {
 public:
  explicit PlaneNodeFactory(PlaneNodes& sink) : sink_(sink) {}

  Handle(IMeshTools_MeshAlgo)
      GetAlgo(const GeomAbs_SurfaceType type, const IMeshTools_Parameters& parameters) const override {
    if (type == GeomAbs_Plane && parameters.InternalVerticesMode) return new PlaneNodeAlgo(sink_);
    if (type == GeomAbs_Cylinder && parameters.InternalVerticesMode) return new CylinderNodeAlgo(sink_);
    return platform_.GetAlgo(type, parameters);
  }

 private:
  PlaneNodes& sink_;
  BRepMesh_MeshAlgoFactory platform_;
};

// What making the positions of one copy leaves: the meshed copy and the
// mesher's model of it. Freeing them took a tenth of the positions of a
// plate through which 400 holes go, paid by whoever waits for them.
struct MeshedCopy {
  TopoDS_Shape copy;
  Handle(IMeshData_Model) model;
};

// What a solid's positions leave (`MeshedCopy`, one for each copy meshed),
// kept until the positions of a solid are made next (leftovers.h).
struct PositionsLeftovers {
  std::vector<MeshedCopy> copies;
};

// The positions of the meshes `mesh_copy` makes of `shape`, face by face
// in the copy's order, with the planar and cylindrical faces' nodes from
// `PlaneNodes`, into `out`; false when a face is left without a mesh
// (`mesh_copy` would try it alone) or the platform fails. Only the faces' nodes are read, and no face
// is meshed again: the edges' polygons are left out. The copy and the
// mesher's model go to `left`.
bool positions_copy(const TopoDS_Shape& shape, const IMeshTools_Parameters& params, std::vector<Vec3>& out,
                    MeshedCopy& left) {
  return value_or(false, [&] {
    const TopoDS_Shape copy = left.copy = occt_mesh::meshing_copy(shape);
    PlaneNodes planes;
    mesh_with(copy, params, new PlaneNodeFactory(planes), occt_mesh::EdgePolygons::None, &left.model);
    const auto copied = copied_faces(copy);
    for (const auto& shell : copied) {
      for (const TopoDS_Face& face : shell) {
        if (std::optional<PolyMesh> m = face_mesh(face)) {
          out.insert(out.end(), m->positions.begin(), m->positions.end());
          continue;
        }
        const auto found = planes.faces.find(face.TShape().get());
        if (found == planes.faces.end()) return false;
        out.insert(out.end(), found->second.begin(), found->second.end());
      }
    }
    return true;
  });
}

// The positions `tessellate_copy` would make, in its order, or false.
bool positions_of_copy(const Solid& solid, double tolerance, std::vector<Vec3>& out) {
  const TopoDS_Shape& source = solid.impl().shape;
  if (source.IsNull()) return true;
  silence_platform();
  // The last positions' leftovers go before this one's are made.
  (void)leftovers::take<PositionsLeftovers>();
  auto left = std::make_unique<PositionsLeftovers>();
  const auto answer = [&](bool made) {
    leftovers::keep(std::move(left));
    return made;
  };
  // As `tessellate_copy` meshes: the whole solid, or its shells side by side.
  const MeshRun run = mesh_run(source, tolerance);
  if (!run.apart) {
    left->copies.resize(1);
    return answer(positions_copy(source, mesh_parameters(run.chord, run.face_count), out, left->copies[0]));
  }
  std::vector<std::vector<Vec3>> parts(run.shells.size());
  std::vector<char> made(run.shells.size(), 0);
  left->copies.resize(run.shells.size());
  pool::run_chunks(run.shells.size(), [&](std::size_t k) {
    made[k] = positions_copy(run.shells[k], mesh_parameters(run.chord, run.faces[k].size()), parts[k],
                             left->copies[k])
                  ? 1
                  : 0;
  });
  for (std::size_t k = 0; k < run.shells.size(); ++k) {
    if (made[k] == 0) return answer(false);
    out.insert(out.end(), parts[k].begin(), parts[k].end());
  }
  return answer(true);
}

std::vector<Vec3> positions_of(const std::vector<std::vector<FaceMesh>>& meshes) {
  std::vector<Vec3> out;
  for (const auto& shell : meshes)
    for (const FaceMesh& face : shell)
      if (face.mesh) out.insert(out.end(), face.mesh->positions.begin(), face.mesh->positions.end());
  return out;
}

}  // namespace

std::vector<Vec3> tessellation_positions(const Solid& solid, double tolerance) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.meshes && slot.mesh_tolerance == tolerance) return positions_of(*slot.meshes);
    if (slot.positions && slot.positions_tolerance == tolerance) return *slot.positions;
  }
  std::vector<Vec3> positions;
  if (!positions_of_copy(solid, tolerance, positions))
    return positions_of(*kept_tessellation(solid, tolerance));
  auto kept = std::make_shared<const std::vector<Vec3>>(positions);
  std::lock_guard lock(slot.mutex);
  slot.positions_tolerance = tolerance;
  slot.positions = std::move(kept);
  return positions;
}

std::shared_ptr<const std::vector<std::vector<FaceMesh>>> kept_tessellation(const Solid& solid,
                                                                            double tolerance) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.meshes && slot.mesh_tolerance == tolerance) return slot.meshes;
  }
  // The meshes depend on the faces, their flags and the tolerance alone:
  // the solid and its copies measure, check and export from one run.
  auto made = std::make_shared<const std::vector<std::vector<FaceMesh>>>(tessellate_copy(solid, tolerance));
  std::lock_guard lock(slot.mutex);
  slot.mesh_tolerance = tolerance;
  slot.meshes = made;
  return made;
}

std::vector<std::vector<FaceMesh>> tessellate(const Solid& solid, double tolerance) {
  return *kept_tessellation(solid, tolerance);
}

double signed_volume(const Solid& solid, double tolerance) {
  double sum = 0.0;
  const auto meshes = kept_tessellation(solid, tolerance);
  for (const auto& shell : *meshes) {
    for (const FaceMesh& fm : shell) {
      if (!fm.mesh) continue;
      const auto& p = fm.mesh->positions;
      for (const auto& t : fm.mesh->triangles) {
        const Vec3 a = p[t[0]];
        const Vec3 b = fm.flag ? p[t[1]] : p[t[2]];
        const Vec3 c = fm.flag ? p[t[2]] : p[t[1]];
        sum += geom3d::dot(a, geom3d::cross(b, c)) / 6.0;
      }
    }
  }
  return sum;
}

// --- curves and surfaces -------------------------------------------------------------

Curve::Curve() : impl_(std::make_unique<Impl>()) {}
Curve::~Curve() = default;
Curve::Curve(const Curve& o) : impl_(std::make_unique<Impl>(*o.impl_)) {
  if (!impl_->curve.IsNull()) impl_->curve = Handle(Geom_Curve)::DownCast(impl_->curve->Copy());
}
Curve& Curve::operator=(const Curve& o) {
  if (this != &o) *this = Curve(o);
  return *this;
}
Curve::Curve(Curve&&) noexcept = default;
Curve& Curve::operator=(Curve&&) noexcept = default;
Curve::Curve(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Curve::Range Curve::range() const {
  return {impl_->first, impl_->last};
}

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
    impl->first = impl_->curve->ReversedParameter(impl_->last);
    impl->last = impl_->curve->ReversedParameter(impl_->first);
    return true;
  });
  if (!done) impl->curve.Nullify();
  return Curve(std::move(impl));
}

Surface::Surface() : impl_(std::make_unique<Impl>()) {}
Surface::~Surface() = default;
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
  if (!std::isfinite(u0 + u1 + v0 + v1)) return std::nullopt;
  return normal(0.5 * (u0 + u1), 0.5 * (v0 + v1));
}

std::optional<Vec3> Surface::normal(double u, double v) const {
  if (impl_->surface.IsNull()) return std::nullopt;
  return value_or(std::optional<Vec3>{}, [&]() -> std::optional<Vec3> {
    GeomLProp_SLProps props(impl_->surface, u, v, 1, Precision::Confusion());
    if (!props.IsNormalDefined()) return std::nullopt;
    const gp_Dir n = props.Normal();
    return Vec3{n.X(), n.Y(), n.Z()};
  });
}

std::vector<Curve> edge_curves(const Solid& solid) {
  std::vector<Curve> out;
  // The curves met before a failure of the platform are kept.
  (void)value_or(false, [&] {
    TopTools_IndexedMapOfShape seen;
    for (const auto& faces : face_lists(solid.impl().shape)) {
      for (const TopoDS_Face& face : faces) {
        for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
          const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
          if (BRep_Tool::Degenerated(e) || seen.Contains(e)) continue;
          seen.Add(e);
          auto impl = std::make_unique<Curve::Impl>();
          TopLoc_Location loc;
          const Handle(Geom_Curve) c = BRep_Tool::Curve(e, loc, impl->first, impl->last);
          if (c.IsNull()) continue;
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
    const gp_Pnt2d uv = pc->Value(0.5 * (first + last));
    const BRepAdaptor_Surface surface(face, Standard_False);
    BRepLProp_SLProps props(surface, uv.X(), uv.Y(), 1, 1e-9);
    if (!props.IsNormalDefined()) return std::nullopt;
    gp_Dir n = props.Normal();
    if (face.Orientation() == TopAbs_REVERSED) n.Reverse();
    return Vec3{n.X(), n.Y(), n.Z()};
  });
}
}  // namespace

std::vector<std::vector<ShellEdge>> shell_edges(const Solid& solid) {
  std::vector<std::vector<ShellEdge>> out;
  // The edges met before a failure of the platform are kept.
  (void)value_or(false, [&] {
    std::size_t face_number = 0;
    for (const auto& faces : face_lists(solid.impl().shape)) {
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
          if (!flag) std::reverse(edges.begin(), edges.end());
          for (const TopoDS_Edge& e : edges) {
            if (BRep_Tool::Degenerated(e)) continue;
            const auto index = static_cast<std::size_t>(seen.Add(e));
            if (index > slot.size()) {
              slot.resize(index, std::string::npos);
              auto impl = std::make_unique<Curve::Impl>();
              TopLoc_Location loc;
              const Handle(Geom_Curve) c = BRep_Tool::Curve(e, loc, impl->first, impl->last);
              if (c.IsNull()) continue;
              impl->curve = Handle(Geom_Curve)::DownCast(c->Transformed(loc.Transformation()));
              Curve curve(std::move(impl));
              if (e.Orientation() == TopAbs_REVERSED) curve = curve.reversed();
              slot[index - 1] = list.size();
              list.push_back(ShellEdge{std::move(curve), {}, {}});
            }
            if (slot[index - 1] == std::string::npos) continue;
            ShellEdge& entry = list[slot[index - 1]];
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
    for (const auto& faces : face_lists(solid.impl().shape)) {
      auto& list = out.emplace_back();
      for (const TopoDS_Face& face : faces) {
        auto impl = std::make_unique<Surface::Impl>();
        TopLoc_Location loc;
        const Handle(Geom_Surface) s = BRep_Tool::Surface(face, loc);
        if (!s.IsNull()) impl->surface = Handle(Geom_Surface)::DownCast(s->Transformed(loc.Transformation()));
        list.emplace_back(std::move(impl));
      }
    }
    return true;
  });
  return out;
}

// --- changes -------------------------------------------------------------------------

Solid flip_faces(const Solid& solid) {
  auto lists = face_lists(solid.impl().shape);
  if (solid.impl().shape.IsNull()) return Solid();
  for (auto& faces : lists) {
    for (TopoDS_Face& f : faces) f = TopoDS::Face(f.Reversed());
  }
  return wrap_solid(build_solid(lists));
}

Solid orient_outward(const Solid& solid) {
  if (signed_volume(solid, 0.1) < 0.0) return flip_faces(solid);
  return Solid(solid);
}

namespace {

std::optional<std::array<double, 6>> box_of(const TopoDS_Shape& source) {
  if (source.IsNull()) return std::nullopt;
  silence_platform();
  try {
    Bnd_Box box;
    BRepBndLib::Add(source, box, Standard_False);
    if (box.IsVoid()) return std::nullopt;
    std::array<double, 6> out{};
    box.Get(out[0], out[1], out[2], out[3], out[4], out[5]);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::array<double, 6>> bounding_box(const Solid& solid) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.box) return *slot.box;
  }
  const std::optional<std::array<double, 6>> box = box_of(solid.impl().shape);
  std::lock_guard lock(slot.mutex);
  slot.box = box;
  return box;
}

std::vector<std::array<double, 6>> shell_boxes(const Solid& solid) {
  std::vector<std::array<double, 6>> out;
  const std::vector<TopoDS_Shape> shells = shells_of(solid.impl().shape);
  silence_platform();
  try {
    for (const TopoDS_Shape& shell : shells) {
      Bnd_Box box;
      BRepBndLib::Add(shell, box, Standard_False);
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
  const TopoDS_Shape& source = solid.impl().shape;
  if (source.IsNull()) return Solid();
  silence_platform();
  return value_or(Solid(), [&] {
    const gp_Mat lin(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    const gp_XYZ shift(m[3], m[7], m[11]);
    // A similarity (rotation, reflection and uniform scale) maps planes to
    // planes and circles to circles; any other map goes through the general
    // affine path, which turns surfaces into splines.
    const gp_Mat gram = lin.Transposed().Multiplied(lin);
    const double s2 = (gram(1, 1) + gram(2, 2) + gram(3, 3)) / 3.0;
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
        const TopoDS_Shape fwd = f.Oriented(TopAbs_FORWARD);
        const TopoDS_Shape img = rigid ? rigid->ModifiedShape(fwd) : general->ModifiedShape(fwd);
        f = TopoDS::Face(img.Oriented(f.Orientation()));
      }
    }
    Solid out = wrap_solid(build_solid(lists));
    // A rigid map moves the measuring tessellation with the faces: the
    // volume stays, its sign turned by a reflection.
    if (similar && std::abs(s2 - 1.0) <= 1e-12) {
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
  if (solid.impl().shape.IsNull()) return false;
  return value_or(false, [&] { return static_cast<bool>(BRepCheck_Analyzer(solid.impl().shape).IsValid()); });
}

bool shells_valid(const Solid& solid) {
  const auto shells = shells_of(solid.impl().shape);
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

double exact_volume(const Solid& solid) {
  if (solid.impl().shape.IsNull()) return 0.0;
  return value_or(std::nan(""), [&] {
    GProp_GProps props;
    BRepGProp::VolumeProperties(solid.impl().shape, props, 1e-9);
    return props.Mass();
  });
}

double integrated_volume(const Solid& solid) {
  if (solid.impl().shape.IsNull()) return 0.0;
  return value_or(std::nan(""), [&] {
    GProp_GProps props;
    BRepGProp::VolumeProperties(solid.impl().shape, props, Standard_True);
    return props.Mass();
  });
}

bool on_elementary_surfaces(const Solid& solid) {
  const TopoDS_Shape& shape = solid.impl().shape;
  if (shape.IsNull()) return false;
  return value_or(false, [&] {
    bool any = false;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
      TopLoc_Location loc;
      const Handle(Geom_Surface) s = BRep_Tool::Surface(TopoDS::Face(ex.Current()), loc);
      if (s.IsNull()) return false;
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
      any = true;
    }
    return any;
  });
}

namespace {

// A face's geometry as numbers on a grid of 1e-9 (millimetres, radians and
// curve parameters alike): its orientation, its surface (a plane, cylinder,
// cone, sphere or torus: its placement and radii), and each wire with each
// edge in order (orientation, its line, circle or ellipse, its range). Two
// faces of one key bound the same region of one surface within rounding, so
// their parts of a volume integral agree to far below what a volume check
// allows. None for a face placed by a location, on another surface, or with
// an edge of another curve or none (a pole's).
using FaceKey = std::vector<std::int64_t>;
using FaceVolumes = std::map<FaceKey, double>;

bool put(FaceKey& key, double x) {
  if (!std::isfinite(x) || std::abs(x) > 1e9) return false;
  key.push_back(std::llround(x * 1e9));
  return true;
}
bool put(FaceKey& key, const gp_XYZ& p) {
  return put(key, p.X()) && put(key, p.Y()) && put(key, p.Z());
}
bool put(FaceKey& key, const gp_Ax2& a) {
  return put(key, a.Location().XYZ()) && put(key, a.Direction().XYZ()) && put(key, a.XDirection().XYZ());
}
bool put(FaceKey& key, const gp_Ax3& a) {
  key.push_back(a.Direct() ? 1 : 0);
  return put(key, a.Location().XYZ()) && put(key, a.Direction().XYZ()) && put(key, a.XDirection().XYZ());
}

// The numbers that define a plane, cylinder, cone, sphere or torus, its
// placement first, each given to `put`; false for another surface or when
// `put` refuses a number.
template <class Put>
bool put_surface_numbers(const GeomAdaptor_Surface& s, Put&& put) {
  switch (s.GetType()) {
    case GeomAbs_Plane:
      return put(s.Plane().Position());
    case GeomAbs_Cylinder:
      return put(s.Cylinder().Position()) && put(s.Cylinder().Radius());
    case GeomAbs_Cone:
      return put(s.Cone().Position()) && put(s.Cone().RefRadius()) && put(s.Cone().SemiAngle());
    case GeomAbs_Sphere:
      return put(s.Sphere().Position()) && put(s.Sphere().Radius());
    case GeomAbs_Torus:
      return put(s.Torus().Position()) && put(s.Torus().MajorRadius()) && put(s.Torus().MinorRadius());
    default:
      return false;
  }
}

bool put_surface(FaceKey& key, const GeomAdaptor_Surface& s) {
  key.push_back(static_cast<std::int64_t>(s.GetType()));
  return put_surface_numbers(s, [&](const auto& x) { return put(key, x); });
}

bool put_edge(FaceKey& key, const TopoDS_Edge& e) {
  if (BRep_Tool::Degenerated(e)) return false;
  TopLoc_Location loc;
  double first = 0.0;
  double last = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(e, loc, first, last);
  if (c.IsNull() || !loc.IsIdentity()) return false;
  key.push_back(static_cast<std::int64_t>(e.Orientation()));
  const GeomAdaptor_Curve a(c);
  key.push_back(static_cast<std::int64_t>(a.GetType()));
  bool ok = false;
  switch (a.GetType()) {
    case GeomAbs_Line:
      ok = put(key, a.Line().Location().XYZ()) && put(key, a.Line().Direction().XYZ());
      break;
    case GeomAbs_Circle:
      ok = put(key, a.Circle().Position()) && put(key, a.Circle().Radius());
      break;
    case GeomAbs_Ellipse:
      ok = put(key, a.Ellipse().Position()) && put(key, a.Ellipse().MajorRadius()) &&
           put(key, a.Ellipse().MinorRadius());
      break;
    default:
      return false;
  }
  return ok && put(key, first) && put(key, last);
}

std::optional<FaceKey> face_key(const TopoDS_Face& face) {
  TopLoc_Location loc;
  const Handle(Geom_Surface) s = BRep_Tool::Surface(face, loc);
  if (s.IsNull() || !loc.IsIdentity()) return std::nullopt;
  FaceKey key;
  key.push_back(static_cast<std::int64_t>(face.Orientation()));
  if (!put_surface(key, GeomAdaptor_Surface(s))) return std::nullopt;
  for (TopoDS_Iterator w(face); w.More(); w.Next()) {
    if (w.Value().ShapeType() != TopAbs_WIRE) return std::nullopt;
    // A wire starts with a mark no number on the grid takes.
    key.push_back(std::numeric_limits<std::int64_t>::min());
    key.push_back(static_cast<std::int64_t>(w.Value().Orientation()));
    for (TopoDS_Iterator e(w.Value()); e.More(); e.Next()) {
      if (e.Value().ShapeType() != TopAbs_EDGE || !put_edge(key, TopoDS::Edge(e.Value())))
        return std::nullopt;
    }
  }
  return key;
}

// A face's part of the volume integral about `origin`, at the platform's
// fixed quadrature order (as `integrated_volume` takes it); NaN when the
// platform throws.
double face_volume(const TopoDS_Face& face, const gp_Pnt& origin) {
  return value_or(std::nan(""), [&] {
    BRepGProp_Face surface(face);
    BRepGProp_Vinert part;
    part.SetLocation(origin);
    if (TopoDS_Iterator(face).More()) {
      BRepGProp_Domain domain(face);
      part.Perform(surface, domain);
    } else {
      part.Perform(surface);
    }
    return part.Mass();
  });
}

// The exact inputs of one edge's part of a face's volume integral: the
// platform integrates a face edge by edge (for each edge, over the face's
// parameters from the lower bound in u to the edge), each edge's part made
// apart from the others' and the parts added up in the order the face lists
// its edges. An edge's part depends on the face's surface and orientation,
// the bounds of its parameters, the origin, and the edge's orientation, its
// curve on the surface and its range: each as its exact bits, so that two
// edges of one key give the same part to the last bit.
using EdgeKey = std::vector<std::int64_t>;
using EdgeVolumes = std::map<EdgeKey, double>;

void put_bits(EdgeKey& key, double x) {
  key.push_back(std::bit_cast<std::int64_t>(x));
}
void put_bits(EdgeKey& key, const gp_XYZ& p) {
  put_bits(key, p.X());
  put_bits(key, p.Y());
  put_bits(key, p.Z());
}
void put_bits(EdgeKey& key, const gp_Ax3& a) {
  put_bits(key, a.Location().XYZ());
  put_bits(key, a.Direction().XYZ());
  put_bits(key, a.XDirection().XYZ());
  put_bits(key, a.YDirection().XYZ());
}
void put_bits(EdgeKey& key, const gp_Trsf& t) {
  key.push_back(static_cast<std::int64_t>(t.Form()));
  put_bits(key, t.ScaleFactor());
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) put_bits(key, t.HVectorialPart().Value(r, c));
  put_bits(key, t.TranslationPart());
}
void put_bits(EdgeKey& key, const gp_XY& p) {
  put_bits(key, p.X());
  put_bits(key, p.Y());
}

bool put_surface_bits(EdgeKey& key, const GeomAdaptor_Surface& s) {
  key.push_back(static_cast<std::int64_t>(s.GetType()));
  return put_surface_numbers(s, [&](const auto& x) {
    put_bits(key, x);
    return true;
  });
}

// A curve on a surface as its exact bits: a line, a circle or a B-spline
// curve (its degree, poles, weights, knots and multiplicities); false for
// any other kind.
bool put_pcurve_bits(EdgeKey& key, const Handle(Geom2d_Curve) & c) {
  if (c.IsNull()) return false;
  if (c->DynamicType() == STANDARD_TYPE(Geom2d_Line)) {
    const gp_Ax2d a = Handle(Geom2d_Line)::DownCast(c)->Position();
    key.push_back(1);
    put_bits(key, a.Location().XY());
    put_bits(key, a.Direction().XY());
    return true;
  }
  if (c->DynamicType() == STANDARD_TYPE(Geom2d_Circle)) {
    const gp_Circ2d circle = Handle(Geom2d_Circle)::DownCast(c)->Circ2d();
    const gp_Ax22d& a = circle.Axis();
    key.push_back(2);
    put_bits(key, a.Location().XY());
    put_bits(key, a.XDirection().XY());
    put_bits(key, a.YDirection().XY());
    put_bits(key, circle.Radius());
    return true;
  }
  if (c->DynamicType() == STANDARD_TYPE(Geom2d_BSplineCurve)) {
    const auto b = Handle(Geom2d_BSplineCurve)::DownCast(c);
    key.push_back(3);
    key.push_back(b->Degree());
    key.push_back(b->IsPeriodic() ? 1 : 0);
    key.push_back(b->IsRational() ? 1 : 0);
    key.push_back(b->NbPoles());
    for (int i = 1; i <= b->NbPoles(); ++i) {
      put_bits(key, b->Pole(i).XY());
      if (b->IsRational()) put_bits(key, b->Weight(i));
    }
    key.push_back(b->NbKnots());
    for (int i = 1; i <= b->NbKnots(); ++i) {
      put_bits(key, b->Knot(i));
      key.push_back(b->Multiplicity(i));
    }
    return true;
  }
  return false;
}

// The face's part of the volume integral about `origin` from its edges'
// parts: those `source` holds are taken from it, the others integrated one
// edge at a time; every edge's part goes into `kept`. The parts are added
// in the face's order of its edges, as the platform adds them, so the sum
// is `face_volume` to the last bit. None for a face of fewer than
// `kEdgesApart` edges, off the elementary surfaces, with an edge without a
// curve in space or with a curve on the surface of another kind, and where
// an edge's part may hide a part too small for the platform to give (it
// gives none below 1e-30) while the sum passes close enough to zero for
// such a part to count. A face whose edges all give none has none,
// `hidden`: the platform may give it a part below 1e-30 times its edges.
constexpr std::size_t kEdgesApart = 8;
struct EdgesSum {
  double value = 0.0;
  bool hidden = false;
};
std::optional<EdgesSum> face_volume_by_edges(const TopoDS_Face& face, const gp_Pnt& origin,
                                             const EdgeVolumes* source, EdgeVolumes& kept) {
  if (!TopoDS_Iterator(face).More()) return std::nullopt;
  // A face of few edges (a facet, a side of a box) is integrated whole: its
  // edges cost more alone than together, and are few to save.
  std::size_t edges = 0;
  for (TopExp_Explorer x(face, TopAbs_EDGE); x.More() && edges < kEdgesApart; x.Next()) ++edges;
  if (edges < kEdgesApart) return std::nullopt;
  TopLoc_Location loc;
  const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
  if (surface.IsNull()) return std::nullopt;
  EdgeKey prefix;
  prefix.push_back(static_cast<std::int64_t>(face.Orientation()));
  if (!put_surface_bits(prefix, GeomAdaptor_Surface(surface))) return std::nullopt;
  put_bits(prefix, loc.Transformation());
  BRepGProp_Face gface(face);
  double u1 = 0.0;
  double u2 = 0.0;
  double v1 = 0.0;
  double v2 = 0.0;
  gface.Bounds(u1, u2, v1, v2);
  for (double x : {u1, u2, v1, v2}) {
    if (Precision::IsInfinite(x)) return std::nullopt;
    put_bits(prefix, x);
  }
  put_bits(prefix, origin.XYZ());
  std::vector<std::pair<EdgeKey, double>> parts;
  BRep_Builder builder;
  // Each edge alone, as the platform meets it in the face: a copy of the
  // face (its surface, location and orientation) holding a copy of the
  // edge's wire (its location and orientation) that holds the edge as the
  // wire does. The builder places what it adds relative to its container's
  // location and orientation, so each container gets its own once filled.
  for (TopoDS_Iterator w(face, false, false); w.More(); w.Next()) {
    const TopoDS_Shape& in_face = w.Value();
    if (in_face.ShapeType() != TopAbs_WIRE) return std::nullopt;
    for (TopoDS_Iterator e(in_face, false, false); e.More(); e.Next()) {
      if (e.Value().ShapeType() != TopAbs_EDGE) return std::nullopt;
      const TopoDS_Edge& edge = TopoDS::Edge(e.Value());
      TopLoc_Location eloc;
      double first = 0.0;
      double last = 0.0;
      if (BRep_Tool::Curve(edge, eloc, first, last).IsNull()) return std::nullopt;
      TopoDS_Shape wire = in_face.EmptyCopied();
      wire.Location(TopLoc_Location());
      wire.Orientation(TopAbs_FORWARD);
      {
        // Adding marks the edge (shared with the faces integrated side by
        // side) as not free, which it already is: one thread at a time.
        static std::mutex adding;
        std::lock_guard lock(adding);
        builder.Add(wire, edge);
      }
      wire.Location(in_face.Location());
      wire.Orientation(in_face.Orientation());
      TopoDS_Shape alone = face.EmptyCopied();
      alone.Location(TopLoc_Location());
      alone.Orientation(TopAbs_FORWARD);
      builder.Add(alone, wire);
      alone.Location(face.Location());
      alone.Orientation(face.Orientation());
      EdgeKey key = prefix;
      key.push_back(static_cast<std::int64_t>(in_face.Orientation()));
      put_bits(key, in_face.Location().Transformation());
      key.push_back(static_cast<std::int64_t>(edge.Orientation()));
      put_bits(key, edge.Location().Transformation());
      // Its curves on the surface for either way along it (two on a seam).
      for (const TopAbs_Orientation o : {TopAbs_FORWARD, TopAbs_REVERSED}) {
        const Handle(Geom2d_Curve) pcurve =
            BRep_Tool::CurveOnSurface(TopoDS::Edge(edge.Oriented(o)), face, first, last);
        if (!put_pcurve_bits(key, pcurve)) return std::nullopt;
        put_bits(key, first);
        put_bits(key, last);
      }
      const auto known = source != nullptr ? source->find(key) : EdgeVolumes::const_iterator{};
      if (source != nullptr && known != source->end()) {
        parts.emplace_back(std::move(key), known->second);
        continue;
      }
      BRepGProp_Domain domain(TopoDS::Face(alone));
      BRepGProp_Vinert part;
      part.SetLocation(origin);
      part.Perform(gface, domain);
      parts.emplace_back(std::move(key), part.Mass());
    }
  }
  // A part given as none may be one below 1e-30. Added to a sum of at least
  // 1e-6 it changes nothing; added to a sum of zero it is carried on, and
  // the next part of at least 1e-6 absorbs it. So where the sum after such
  // a part is zero or at least 1e-6 at every step, and not zero at the end,
  // it is the platform's.
  double sum = 0.0;
  bool hidden = false;  // whether a part so far was given as none
  bool some = false;    // whether a part so far was given
  for (const auto& [key, part] : parts) {
    hidden = hidden || part == 0.0;
    some = some || part != 0.0;
    sum += part;
    if (hidden && sum != 0.0 && std::abs(sum) < 1e-6) return std::nullopt;
  }
  if (hidden && some && sum == 0.0) return std::nullopt;
  for (auto& [key, part] : parts) kept.insert_or_assign(std::move(key), part);
  return EdgesSum{std::abs(sum) >= 1e-30 ? sum : 0.0, !some};
}

// Solids of more faces than this (a faceted part read from a file) keep no
// parts: their keys would take more memory than the solid's steps save.
constexpr std::size_t kKeptFaceParts = 20000;

// The parts of its own integral the solid keeps, if it has one: its faces'
// and their edges'.
struct KeptParts {
  std::shared_ptr<const FaceVolumes> faces;
  std::shared_ptr<const EdgeVolumes> edges;
};
KeptParts kept_parts(const Solid& solid) {
  MeasuredSlot& slot = *solid.impl().measured;
  std::lock_guard lock(slot.mutex);
  if (!slot.volume.has_value() || !same_build(slot.volume_shape, solid.impl().shape)) return {};
  return {slot.face_volumes, slot.edge_volumes};
}

// The volume integral of the faces of the solid's closed shells (the ones
// `integrated_volume` counts), face by face in order; a face whose key the
// source's parts hold takes that part, the others are integrated side by
// side, edge by edge where they may be (`face_volume_by_edges`: the edges
// the source's parts hold are not integrated again). Each face's part is
// kept with the solid by its key, and the parts of the edges of the faces
// integrated edge by edge by theirs (up to `kKeptFaceParts` faces); NaN
// when the platform throws.
double integrate_faces(const Solid& solid, const KeptParts& source) {
  const TopoDS_Shape& shape = solid.impl().shape;
  struct Integral {
    double sum = std::nan("");
    std::shared_ptr<const FaceVolumes> parts;
    std::shared_ptr<const EdgeVolumes> edge_parts;
  };
  const Integral integral = value_or(Integral{}, [&] {
    gp_Pnt origin(0.0, 0.0, 0.0);
    origin.Transform(shape.Location().Transformation());
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer sx(shape, TopAbs_SHELL); sx.More(); sx.Next()) {
      if (!BRep_Tool::IsClosed(sx.Current())) continue;
      for (TopExp_Explorer fx(sx.Current(), TopAbs_FACE); fx.More(); fx.Next())
        faces.push_back(TopoDS::Face(fx.Current()));
    }
    const bool keyed = faces.size() <= kKeptFaceParts;
    const FaceVolumes* known_faces = source.faces.get();
    std::vector<std::optional<FaceKey>> keys(faces.size());
    std::vector<double> parts(faces.size(), 0.0);
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      if (keyed) keys[k] = face_key(faces[k]);
      const auto known =
          known_faces != nullptr && keys[k] ? known_faces->find(*keys[k]) : FaceVolumes::const_iterator{};
      if (known_faces != nullptr && keys[k] && known != known_faces->end()) {
        parts[k] = known->second;
      } else {
        open.push_back(k);
      }
    }
    std::vector<EdgeVolumes> edge_parts(open.size());
    std::vector<char> hidden(faces.size(), 0);
    pool::run_chunks(open.size(), [&](std::size_t q) {
      const TopoDS_Face& face = faces[open[q]];
      const std::optional<EdgesSum> by_edges =
          keyed ? value_or(
                      std::optional<EdgesSum>{},
                      [&] { return face_volume_by_edges(face, origin, source.edges.get(), edge_parts[q]); })
                : std::nullopt;
      if (!by_edges) edge_parts[q].clear();
      parts[open[q]] = by_edges ? by_edges->value : face_volume(face, origin);
      hidden[open[q]] = by_edges && by_edges->hidden ? 1 : 0;
    });
    // A face whose edges all gave none may have a part below 1e-30 times
    // its edges from the platform: as an edge's in a face, it changes
    // nothing where the sum after it is zero or at least 1e-6 at every step
    // and not zero at the end. Where it might, such faces are integrated
    // whole. Their parts are not kept, as they may not be the platform's.
    bool seen = false;
    bool exact = true;
    double sum = 0.0;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      seen = seen || hidden[k] != 0;
      sum += parts[k];
      if (seen && sum != 0.0 && std::abs(sum) < 1e-6) exact = false;
    }
    if (seen && sum == 0.0) exact = false;
    std::vector<std::size_t> whole;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      if (hidden[k] == 0) continue;
      keys[k].reset();
      if (!exact) whole.push_back(k);
    }
    pool::run_chunks(whole.size(),
                     [&](std::size_t q) { parts[whole[q]] = face_volume(faces[whole[q]], origin); });
    auto kept = std::make_shared<FaceVolumes>();
    auto kept_edges = std::make_shared<EdgeVolumes>();
    Integral out;
    out.sum = 0.0;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      out.sum += parts[k];
      if (keys[k]) kept->emplace(std::move(*keys[k]), parts[k]);
    }
    for (EdgeVolumes& e : edge_parts) kept_edges->merge(e);
    out.parts = std::move(kept);
    out.edge_parts = std::move(kept_edges);
    return out;
  });
  MeasuredSlot& slot = *solid.impl().measured;
  std::lock_guard lock(slot.mutex);
  slot.face_volumes = integral.parts;
  slot.edge_volumes = integral.edge_parts;
  return integral.sum;
}

std::optional<double> elementary_volume_from(const Solid& solid, const Solid* source) {
  if (!on_elementary_surfaces(solid)) return std::nullopt;
  const double v = kept_answer<double>(solid, &MeasuredSlot::volume_shape, &MeasuredSlot::volume, [&] {
    return integrate_faces(solid, source != nullptr ? kept_parts(*source) : KeptParts{});
  });
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> elementary_volume(const Solid& solid) {
  return elementary_volume_from(solid, nullptr);
}

double integrated_volume_face_by_face(const Solid& solid) {
  const TopoDS_Shape& shape = solid.impl().shape;
  return value_or(std::nan(""), [&] {
    gp_Pnt origin(0.0, 0.0, 0.0);
    origin.Transform(shape.Location().Transformation());
    double sum = 0.0;
    for (TopExp_Explorer sx(shape, TopAbs_SHELL); sx.More(); sx.Next()) {
      if (!BRep_Tool::IsClosed(sx.Current())) continue;
      for (TopExp_Explorer fx(sx.Current(), TopAbs_FACE); fx.More(); fx.Next())
        sum += face_volume(TopoDS::Face(fx.Current()), origin);
    }
    return sum;
  });
}

std::optional<double> elementary_volume(const Solid& solid, const Solid& source) {
  return elementary_volume_from(solid, &source);
}

TopologyCounts topology(const Solid& solid) {
  TopologyCounts c;
  const TopoDS_Shape& s = solid.impl().shape;
  if (s.IsNull()) return c;
  TopTools_IndexedMapOfShape shells, faces, edges, vertices;
  TopExp::MapShapes(s, TopAbs_SHELL, shells);
  TopExp::MapShapes(s, TopAbs_FACE, faces);
  TopExp::MapShapes(s, TopAbs_EDGE, edges);
  TopExp::MapShapes(s, TopAbs_VERTEX, vertices);
  c.shells = static_cast<std::size_t>(shells.Extent());
  c.faces = static_cast<std::size_t>(faces.Extent());
  c.edges = static_cast<std::size_t>(edges.Extent());
  c.vertices = static_cast<std::size_t>(vertices.Extent());
  for (int i = 1; i <= edges.Extent(); ++i) {
    if (BRep_Tool::Degenerated(TopoDS::Edge(edges(i)))) ++c.degenerated_edges;
  }
  for (int i = 1; i <= faces.Extent(); ++i) {
    if (BRepAdaptor_Surface(TopoDS::Face(faces(i))).GetType() == GeomAbs_Plane) ++c.plane_faces;
  }
  return c;
}

}  // namespace corvantile::brep
