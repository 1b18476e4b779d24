/*
 * Connects the evaluator to the modelling kernel in two ways: a table of callable operations, and
 * converters from document records to kernel types. Callers take the table from active_kernel,
 * which yields the real one unless a KernelOverride is alive on the same thread. The converters
 * are plain copies that do not validate their input, so shapes, profiles and matrices reach the
 * kernel with the values the document holds.
 */
#include "doc/eval_kernel.h"

#include <array>
#include <cstddef>
#include <span>
#include <variant>

#include "kernel/cases/primitive.h"
#include "kernel/edit/mirror.h"
#include "kernel/feature/draft.h"
#include "kernel/feature/revolve.h"
#include "kernel_ops/edit/combine.h"
#include "kernel_ops/edit/fillet.h"
#include "kernel_ops/edit/shell.h"
#include "kernel_ops/feature/push_pull.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::eval {
namespace {

// Null means no override. It is per thread, so work handed to another thread does not see an
// override set on this one.
thread_local const Kernel* t_override = nullptr;

// The wrappers give each operation the exact signature of its slot and leave default arguments,
// such as the result check of apply_boolean, to the kernel function.
Kernel make_real_kernel() {
  Kernel k;
  k.build_primitive = [](const kernel::PrimitiveShape& s, double t) { return cases::build_primitive(s, t); };
  k.extrude_profile = [](const std::vector<kernel::ProfileLoop>& loops, const kernel::PlaneFrame& plane,
                         double from, double to,
                         double draft) { return draft::extrude_profile(loops, plane, from, to, draft); };
  k.revolve_profile = [](const std::vector<kernel::ProfileLoop>& loops, const kernel::PlaneFrame& plane,
                         kernel::Point2 a, kernel::Point2 b, double angle,
                         double t) { return feature::revolve_profile(loops, plane, a, b, angle, t); };
  k.apply_boolean = [](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
    return lib::apply_boolean(a, b, op);
  };
  // Differs from the slot above only in naming the result check to run. The slot
  // boolean_result_valid can then be called separately on the finished body.
  k.apply_boolean_unchecked = [](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
    return lib::apply_boolean(a, b, op, lib::ResultCheck::closed_and_volume);
  };
  k.boolean_result_valid = [](const lib::Body& b) { return lib::boolean_result_valid(b); };
  k.exact_boolean_chain = [](const std::vector<lib::Body>& bodies,
                             doc::BooleanOp op) -> solid_error::Result<lib::Body> {
    // The first body is the start of the chain and the rest are applied to it, so an empty list
    // has to be refused before front() is called. A single body gives a chain with an empty rest.
    if (bodies.empty())
      return std::unexpected(solid_error::SolidError::refused("boolean chain", "nothing to combine"));
    return lib::apply_boolean_chain(bodies.front(), std::span(bodies).subspan(1), op);
  };
  k.push_pull_face = [](const lib::Body& b, Vec3 p, Vec3 n, double d) {
    return feature::push_pull_face(b, p, n, d);
  };
  k.index_body_edges = [](const lib::Body& b) { return edit::index_body_edges(b); };
  k.fillet_edges = [](const lib::Body& b, const std::vector<Vec3>& picks, double size, bool chamfer,
                      double t) { return edit::fillet_edges(b, picks, size, chamfer, t); };
  k.shell_body = [](const lib::Body& b, double thickness, const std::vector<kernel::FacePoint>& open) {
    return edit::shell_body(b, thickness, open);
  };
  k.mirror_body = [](const lib::Body& b, Vec3 p, Vec3 n) { return edit::mirror_body(b, p, n); };
  k.combine_bodies = [](const std::vector<lib::Body>& bodies) { return edit::combine_bodies(bodies); };
  k.transform_body = [](const lib::Body& b, const lib::Affine& m) { return lib::transform_body(b, m); };
  return k;
}

kernel::Point2 pt(const doc::Point2& p) {
  return {p[0], p[1]};
}

}  // namespace

const Kernel& real_kernel() {
  // Built on the first call and kept until the program ends; the language makes this first
  // initialisation safe when several threads arrive together.
  static const Kernel kernel = make_real_kernel();
  return kernel;
}

const Kernel& active_kernel() {
  return t_override != nullptr ? *t_override : real_kernel();
}

// Keeps the address and not a copy, so the table passed in has to outlive this object; a temporary
// would leave a dangling pointer.
KernelOverride::KernelOverride(const Kernel& kernel) : previous_(t_override) {
  t_override = &kernel;
}

// Puts back what was active before, which makes nesting work as long as overrides end in reverse
// order and on the thread that made them.
KernelOverride::~KernelOverride() {
  t_override = previous_;
}

kernel::PrimitiveShape kernel_shape(const doc::PrimitiveShape& shape) {
  return std::visit(
      [](const auto& s) -> kernel::PrimitiveShape {
        using S = std::decay_t<decltype(s)>;
        // The last branch has no test of its own, so it takes whatever alternative is left. A
        // shape added to the variant needs its own branch before it.
        if constexpr (std::is_same_v<S, doc::prim::Box>)
          return kernel::BoxShape{{s.size[0], s.size[1], s.size[2]}};
        else if constexpr (std::is_same_v<S, doc::prim::Cylinder>)
          return kernel::CylinderShape{s.radius, s.height};
        else if constexpr (std::is_same_v<S, doc::prim::Sphere>)
          return kernel::SphereShape{s.radius};
        else if constexpr (std::is_same_v<S, doc::prim::Cone>)
          return kernel::ConeShape{s.radius, s.top_radius, s.height};
        else
          return kernel::TorusShape{s.radius, s.tube};
      },
      shape);
}

kernel::Profile kernel_profile(const doc::ProfileLoop& loop) {
  kernel::Profile out;
  // A segment stores only where it ends and begins where the previous one stopped, so the order
  // must be kept. Start (0, 0) with lines to (10, 0) and (10, 5) describes two joined sides.
  out.start = pt(loop.start);
  out.segs.reserve(loop.segs.size());
  for (const doc::ProfileSeg& seg : loop.segs) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, doc::seg::Line>)
            out.segs.emplace_back(kernel::LineSeg{pt(s.to)});
          else if constexpr (std::is_same_v<S, doc::seg::Cubic>)
            out.segs.emplace_back(kernel::CubicSeg{pt(s.c1), pt(s.c2), pt(s.to)});
          else
            out.segs.emplace_back(kernel::ArcSeg{pt(s.via), pt(s.to)});
        },
        seg);
  }
  return out;
}

std::vector<kernel::ProfileLoop> kernel_regions(const std::vector<doc::ProfileRegion>& regions) {
  std::vector<kernel::ProfileLoop> out;
  out.reserve(regions.size());
  for (const doc::ProfileRegion& r : regions) {
    // Keeps regions and their holes in document order, one kernel loop per region, with each hole
    // attached to its own outer outline.
    kernel::ProfileLoop loop;
    loop.outer = kernel_profile(r.outer);
    for (const doc::ProfileLoop& h : r.holes) loop.holes.push_back(kernel_profile(h));
    out.push_back(std::move(loop));
  }
  return out;
}

kernel::FacePoint kernel_face(const doc::FacePoint& face) {
  return {vec3(face.point), vec3(face.normal)};
}

kernel::PlaneFrame sketch_plane(const geom3d::Affine3& a) {
  kernel::PlaneFrame p;
  p.origin = a.t;
  // The axes are the columns of the matrix, not its rows: a quarter turn about z gives x = (0, 1,
  // 0) and y = (-1, 0, 0). The scale factor of the placement is not applied here.
  p.x = {a.m[0][0], a.m[1][0], a.m[2][0]};
  p.y = {a.m[0][1], a.m[1][1], a.m[2][1]};
  p.normal = {a.m[0][2], a.m[1][2], a.m[2][2]};
  return p;
}

lib::Affine kernel_matrix(const geom3d::Affine3& a) {
  lib::Affine m{};
  const std::array<double, 3> t{a.t.x, a.t.y, a.t.z};
  for (std::size_t r = 0; r < 3; ++r) {
    // Fills a 3 by 4 matrix row by row, with the translation at entries 3, 7 and 11. The scale
    // multiplies the rotation part only: scale 2, no rotation and a shift of 5 in x give a first
    // row of 2, 0, 0, 5.
    for (std::size_t c = 0; c < 3; ++c) m[r * 4 + c] = a.s * a.m[r][c];
    m[r * 4 + 3] = t[r];
  }
  return m;
}

geom3d::Affine3 transform_affine(const doc::Transform& t) {
  // The rotation is passed on in degrees as stored, and the single scale factor applies equally to
  // all three axes.
  return geom3d::affine_from_euler_degrees(vec3(t.translate), vec3(t.rotate), t.scale);
}

}  // namespace corvantile::eval
