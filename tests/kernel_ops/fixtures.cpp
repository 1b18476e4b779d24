#include "fixtures.h"

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kernel/brep_occt.h"
#include "kernel/cases/primitive.h"
#include "kernel/lib/checks.h"
#include "kernel/lib/transform.h"

namespace corvantile::kernel_ops_test {

namespace {

lib::Body primitive(const kernel::PrimitiveShape& shape) {
  auto built = cases::build_primitive(shape, 0.05);
  if (!built || built->kind != lib::BuildKind::exact) throw std::runtime_error("no exact primitive");
  return std::move(built->body);
}

lib::Body moved(const lib::Body& body, Vec3 d) {
  return lib::transform_body(body, {1, 0, 0, d.x, 0, 1, 0, d.y, 0, 0, 1, d.z});
}

}  // namespace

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

lib::Body placed(const lib::Body& body, Vec3 axis, double degrees, Vec3 move) {
  const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const double x = axis.x / n;
  const double y = axis.y / n;
  const double z = axis.z / n;
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double t = 1 - c;
  return lib::transform_body(body, {t * x * x + c, t * x * y - s * z, t * x * z + s * y, move.x,   //
                                    t * x * y + s * z, t * y * y + c, t * y * z - s * x, move.y,   //
                                    t * x * z - s * y, t * y * z + s * x, t * z * z + c, move.z});
}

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
  if (r.IsNull()) return 0.0;
  GProp_GProps props;
  BRepGProp::VolumeProperties(r, props, 1e-9);
  return props.Mass();
}

double volume_of(const lib::Body& body) {
  if (const auto* s = std::get_if<brep::Solid>(&body)) return brep::exact_volume(*s);
  return lib::body_volume(body);
}

}  // namespace corvantile::kernel_ops_test
