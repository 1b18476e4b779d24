/*
 * Builds exact test bodies by making a primitive at its home position and shifting or turning it
 * with one matrix passed to `lib::transform_body`. The oracle functions take the same bodies,
 * fetch their solids through `solid_of` and measure what OpenCASCADE makes of them, so a kernel
 * result can be compared with a second computation. A body that can't be built exactly, or a mesh
 * passed where a solid is needed, throws `std::runtime_error`; a failed hollowing returns NaN
 * instead.
 */
#include "fixtures.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepGProp.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRepOffset_Mode.hxx>
#include <GProp_GProps.hxx>
#include <GeomAbs_JoinType.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "kernel/brep_occt.h"
#include "kernel/cases/primitive.h"
#include "kernel/lib/checks.h"
#include "kernel/lib/transform.h"
#include "kernel_ops/edit/combine.h"

namespace corvantile::kernel_ops_test {

namespace {

// A faceted result is refused here, because `solid_of` could not take it later.
lib::Body primitive(const kernel::PrimitiveShape& shape) {
  auto built = cases::build_primitive(shape, 0.05);
  if (!built || built->kind != lib::BuildKind::exact) throw std::runtime_error("no exact primitive");
  return std::move(built->body);
}

// The twelve numbers are three rows of a 3 × 4 matrix, with the shift in each row's fourth place.
lib::Body moved(const lib::Body& body, Vec3 d) {
  return lib::transform_body(body, {1, 0, 0, d.x, 0, 1, 0, d.y, 0, 0, 1, d.z});
}

}  // namespace

// Only x and y need half the size added. With min (-1, -2, -3) and size (2, 4, 6) the shift is (0,
// 0, -3).
lib::Body exact_box(Vec3 min, Vec3 size) {
  // The primitive is centred on the z axis, standing on z = 0.
  return moved(primitive(kernel::BoxShape{{size.x, size.y, size.z}}), min + Vec3{size.x / 2, size.y / 2, 0});
}

lib::Body exact_cylinder(Vec3 base, double r, double h) {
  return moved(primitive(kernel::CylinderShape{r, h}), base);
}

lib::Body exact_sphere(Vec3 centre, double r) {
  return moved(primitive(kernel::SphereShape{r}), centre);
}

lib::Body holed_plate(int n) {
  std::vector<lib::Body> pins;
  // The pins run from z = -5 to 15, past both faces of the plate, so no pin cap lies in a plate
  // face. For n = 2 the centres fall at 10 and 30 on a plate 40 wide, leaving 6 to the edge and 12
  // between holes.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) pins.push_back(exact_cylinder({10.0 + 20 * i, 10.0 + 20 * j, -5}, 4, 20));
  auto tools = edit::combine_bodies(pins);
  if (!tools) throw std::runtime_error("the pins don't combine");
  auto r = lib::apply_boolean(exact_box({0, 0, 0}, {20.0 * n, 20.0 * n, 10}), tools->body,
                              lib::BooleanOp::Subtract);
  if (!r || r->kind != lib::BuildKind::exact) throw std::runtime_error("no exact holed plate");
  return std::move(r->body);
}

lib::Body placed(const lib::Body& body, Vec3 axis, double degrees, Vec3 move) {
  // The axis may have any length but zero, since it is divided by its length here.
  const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const double x = axis.x / n;
  const double y = axis.y / n;
  const double z = axis.z / n;
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double t = 1 - c;
  // The turn comes first and the move is added after it. A quarter turn about z has c = 0, s = 1,
  // t = 1, which takes (1, 0, 0) to (0, 1, 0).
  return lib::transform_body(body, {t * x * x + c, t * x * y - s * z, t * x * z + s * y, move.x,  //
                                    t * x * y + s * z, t * y * y + c, t * y * z - s * x, move.y,  //
                                    t * x * z - s * y, t * y * z + s * x, t * z * z + c, move.z});
}

// The reference points into `body`, so it must not outlive it.
const brep::Solid& solid_of(const lib::Body& body) {
  const auto* s = std::get_if<brep::Solid>(&body);
  if (s == nullptr) throw std::runtime_error("not an exact body");
  return *s;
}

double oracle_volume(lib::BooleanOp op, const lib::Body& a, const lib::Body& b) {
  const TopoDS_Shape& sa = brep::platform_shape(solid_of(a));
  const TopoDS_Shape& sb = brep::platform_shape(solid_of(b));
  TopoDS_Shape r;
  switch (op) {
    case lib::BooleanOp::Union:
      r = BRepAlgoAPI_Fuse(sa, sb).Shape();
      break;
    case lib::BooleanOp::Subtract:
      r = BRepAlgoAPI_Cut(sa, sb).Shape();
      break;
    case lib::BooleanOp::Intersect:
      r = BRepAlgoAPI_Common(sa, sb).Shape();
      break;
  }
  // A null shape counts as an empty result of volume 0.
  if (r.IsNull()) return 0.0;
  GProp_GProps props;
  BRepGProp::VolumeProperties(r, props, 1e-9);
  return props.Mass();
}

double oracle_thick_volume(const lib::Body& body, double t, const std::vector<Vec3>& open_normals) {
  const TopoDS_Shape& s = brep::platform_shape(solid_of(body));
  TopTools_ListOfShape open;
  for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face& f = TopoDS::Face(ex.Current());
    BRepAdaptor_Surface surface(f);
    if (surface.GetType() != GeomAbs_Plane) continue;
    gp_Dir n = surface.Plane().Axis().Direction();
    // The plane's axis ignores the face's orientation, so a reversed face needs it flipped to
    // point out of the solid.
    if (f.Orientation() == TopAbs_REVERSED) n.Reverse();
    // The bound 0.9999 accepts about 0.8 degrees of tilt and presumes that the open normals have
    // unit length.
    for (const Vec3& o : open_normals)
      if (n.X() * o.x + n.Y() * o.y + n.Z() * o.z > 0.9999) open.Append(f);
  }
  BRepOffsetAPI_MakeThickSolid thick;
  // The offset is negated so that a positive t grows the wall inward.
  thick.MakeThickSolidByJoin(s, open, -t, 1e-6, BRepOffset_Skin, Standard_False, Standard_False,
                             GeomAbs_Intersection);
  // NaN fails every tolerance comparison, so a failed hollowing can't pass for a volume.
  if (!thick.IsDone()) return std::nan("");
  GProp_GProps props;
  BRepGProp::VolumeProperties(thick.Shape(), props, 1e-9);
  // Without an open face the platform gives the inner body alone.
  if (open.IsEmpty()) return volume_of(body) - std::abs(props.Mass());
  return std::abs(props.Mass());
}

double volume_of(const lib::Body& body) {
  if (const auto* s = std::get_if<brep::Solid>(&body)) return brep::exact_volume(*s);
  return lib::body_volume(body);
}

}  // namespace corvantile::kernel_ops_test
