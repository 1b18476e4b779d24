#pragma once

// The modelling kernel as feature evaluation calls it: one table of the
// kernel operations (the real kernel unless a test put another in place on
// its thread), and the document's records in the kernel's form.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/geom/geom3d.h"
#include "core/model/solid_error.h"
#include "doc/records.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/body.h"
#include "kernel/lib/transform.h"
#include "kernel/records.h"

namespace corvantile::eval {

// What the kernel's operations give: the body, or the record of the failure
// that left none (made text where it is stored: `note_build`).
using Made = solid_error::Result<lib::BuiltBody>;
using geom3d::Vec3;

struct Kernel {
  std::function<Made(const kernel::PrimitiveShape&, double tolerance)> build_primitive;
  std::function<Made(const std::vector<kernel::ProfileLoop>&, const kernel::PlaneFrame&, double from,
                     double to, double draft_deg)>
      extrude_profile;
  std::function<Made(const std::vector<kernel::ProfileLoop>&, const kernel::PlaneFrame&, kernel::Point2 a,
                     kernel::Point2 b, double angle_deg, double tolerance)>
      revolve_profile;
  // The first body and the second united, the second subtracted from the
  // first, or both intersected.
  std::function<Made(const lib::Body&, const lib::Body&, doc::BooleanOp)> apply_boolean;
  // `apply_boolean` whose exact result is checked for its closure and volume
  // alone, and the check it leaves out (whether the result is valid as a
  // body). Without both, every boolean is checked in full.
  std::function<Made(const lib::Body&, const lib::Body&, doc::BooleanOp)> apply_boolean_unchecked;
  std::function<bool(const lib::Body&)> boolean_result_valid;
  // The first of the bodies combined with each further one in turn, exact
  // all the way and checked once at the end; why not when that does not give
  // an accepted exact result (the caller then goes step by step with
  // `apply_boolean`).
  std::function<solid_error::Result<lib::Body>(const std::vector<lib::Body>&, doc::BooleanOp)>
      exact_boolean_chain;
  std::function<Made(const lib::Body&, Vec3 point, Vec3 normal, double distance)> push_pull_face;
  std::function<edit::EdgeIndex(const lib::Body&)> index_body_edges;
  std::function<Made(const lib::Body&, const std::vector<Vec3>& picks, double size, bool chamfer,
                     double tolerance)>
      fillet_edges;
  std::function<Made(const lib::Body&, double thickness, const std::vector<kernel::FacePoint>& open)>
      shell_body;
  std::function<solid_error::Result<lib::Body>(const lib::Body&, Vec3 point, Vec3 normal)> mirror_body;
  std::function<Made(const std::vector<lib::Body>&)> combine_bodies;
  std::function<lib::Body(const lib::Body&, const lib::Affine&)> transform_body;
};

// The kernel of the program.
const Kernel& real_kernel();

// The kernel evaluation on this thread calls: the one a `KernelOverride`
// put in place, else the real one.
const Kernel& active_kernel();

// Puts a kernel in place for evaluation on the calling thread while it
// lives (tests count and fake kernel calls with it).
class KernelOverride {
 public:
  explicit KernelOverride(const Kernel& kernel);
  ~KernelOverride();
  KernelOverride(const KernelOverride&) = delete;
  KernelOverride& operator=(const KernelOverride&) = delete;

 private:
  const Kernel* previous_;
};

// ---- records in the kernel's form -------------------------------------------

inline Vec3 vec3(const doc::Point3& p) {
  return {p[0], p[1], p[2]};
}
kernel::PrimitiveShape kernel_shape(const doc::PrimitiveShape& shape);
kernel::Profile kernel_profile(const doc::ProfileLoop& loop);
std::vector<kernel::ProfileLoop> kernel_regions(const std::vector<doc::ProfileRegion>& regions);
kernel::FacePoint kernel_face(const doc::FacePoint& face);
// The sketch plane of a placement: origin its translation, directions the
// columns of its rotation; its scale is not part of the plane.
kernel::PlaneFrame sketch_plane(const geom3d::Affine3& a);
// The 3 × 4 matrix [s·R | t] of a placement.
lib::Affine kernel_matrix(const geom3d::Affine3& a);
// The placement of a node transform.
geom3d::Affine3 transform_affine(const doc::Transform& t);

}  // namespace corvantile::eval
