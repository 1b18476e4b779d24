/*
 * Decides from a feature's parameters alone whether it can be built, before its inputs are looked
 * at or the kernel is called. The entry point visits the feature's variant and tests the fields of
 * the type it holds, using small predicates for numbers, directions and faces. Primitive shapes
 * and pattern kinds are variants themselves and have their own checks. The first test that fails
 * decides the message, so the order of the tests matters. Nothing here keeps state.
 */
#include "doc/feature_check.h"

#include <cmath>
#include <string>

namespace corvantile::feature {

namespace {

namespace f = doc::feature;

using Check = doc::DocResult<void>;

Check fail(const char* text) {
  return std::unexpected(doc::DocError::invalid(text));
}

bool finite(double v) {
  return std::isfinite(v);
}
// Infinity is refused as well as zero, negatives and NaN, so a size that passes can be used in
// arithmetic as it is.
bool positive(double v) {
  return finite(v) && v > 0.0;
}
bool finite3(const doc::Point3& p) {
  return finite(p[0]) && finite(p[1]) && finite(p[2]);
}
// The vector need not have unit length. The bound is on the squared length, so a length of about
// 1e-6 is the least accepted: {0, 0, 0.001} gives 1e-6 and passes, {0, 0, 1e-7} gives 1e-14 and
// fails.
bool direction(const doc::Point3& p) {
  return finite3(p) && p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 1e-12;
}
bool face_point(const doc::FacePoint& fp) {
  return finite3(fp.point) && direction(fp.normal);
}

constexpr const char* kPrimitive = "a primitive's sizes are positive, a torus's tube smaller than its radius";
constexpr const char* kFacePlane = "a face or plane is a point and a direction";
constexpr const char* kCount = "a pattern makes 2 to 1000 copies";
constexpr const char* kAxis = "a pattern needs a direction or axis";

bool primitive_ok(const doc::PrimitiveShape& s) {
  return std::visit(
      [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, doc::prim::Box>) {
          return positive(p.size[0]) && positive(p.size[1]) && positive(p.size[2]);
        } else if constexpr (std::is_same_v<P, doc::prim::Cylinder>) {
          return positive(p.radius) && positive(p.height);
        } else if constexpr (std::is_same_v<P, doc::prim::Sphere>) {
          return positive(p.radius);
        } else if constexpr (std::is_same_v<P, doc::prim::Cone>) {
          // Unlike the base radius, the top radius may be zero, which gives a pointed cone.
          return positive(p.radius) && finite(p.top_radius) && p.top_radius >= 0.0 && positive(p.height);
        } else {
          return positive(p.radius) && positive(p.tube) && p.radius > p.tube;
        }
      },
      s);
}

// The count includes the body in its own place, since the first placement is at step zero; 2
// therefore means one added copy.
bool count_ok(std::uint32_t c) {
  return c >= 2 && c <= 1000;
}

Check check_pattern(const doc::PatternKind& k) {
  if (const auto* l = std::get_if<doc::pattern::Linear>(&k)) {
    if (!count_ok(l->count)) return fail(kCount);
    if (!direction(l->direction)) return fail(kAxis);
    // The sign is free: a spacing of -5 steps against the direction. Only a step too small to part
    // the copies is refused.
    if (!finite(l->spacing) || std::abs(l->spacing) < 1e-9) return std::unexpected(err_pattern_step_zero());
    return {};
  }
  const auto& c = std::get<doc::pattern::Circular>(k);
  // An angle that is not a number passes here and fails the last check.
  if (!finite3(c.origin) || std::abs(c.angle) > 360.0) return fail("a circular pattern turns at most 360°");
  if (!count_ok(c.count)) return fail(kCount);
  if (!direction(c.axis)) return fail(kAxis);
  if (!finite(c.angle) || std::abs(c.angle) < 1e-9) return std::unexpected(err_pattern_step_zero());
  return {};
}

}  // namespace

doc::DocError err_pattern_step_zero() {
  return doc::DocError::invalid("a pattern's spacing or angle isn't zero");
}

doc::DocResult<void> check_feature(const doc::Feature& feat) {
  return std::visit(
      [](const auto& x) -> Check {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, f::Primitive>) {
          if (!primitive_ok(x.shape)) return fail(kPrimitive);
        } else if constexpr (std::is_same_v<X, f::Extrude>) {
          if (!finite(x.distance) || std::abs(x.distance) < 1e-6)
            return fail("an extrusion needs a distance");
          if (!finite(x.draft) || std::abs(x.draft) > 89.0) return fail("a draft is between -89° and 89°");
        } else if constexpr (std::is_same_v<X, f::Revolve>) {
          // Exactly 1e-6 is refused here, while an extrusion accepts that distance. Negative
          // angles pass down to -360.
          if (!finite(x.angle) || std::abs(x.angle) > 360.0 || !(std::abs(x.angle) > 1e-6)) {
            return fail("a revolution turns between 0 and 360°");
          }
          // The two points are read for a Line axis only; the evaluator takes its fixed directions
          // for the other kinds.
          if (x.axis.kind == doc::Axis::Kind::Line) {
            const auto& a = x.axis.a;
            const auto& b = x.axis.b;
            const bool ok = finite(a[0]) && finite(a[1]) && finite(b[0]) && finite(b[1]) &&
                            std::hypot(a[0] - b[0], a[1] - b[1]) >= 1e-9;
            if (!ok) return fail("a revolution's axis needs two different points");
          }
        } else if constexpr (std::is_same_v<X, f::PushPull>) {
          if (!finite(x.distance) || std::abs(x.distance) < 1e-6)
            return fail("a push or pull needs a distance");
          if (!face_point(x.face)) return fail("a face is a point and a direction");
        } else if constexpr (std::is_same_v<X, f::Fillet> || std::is_same_v<X, f::Chamfer>) {
          if (x.edges.empty()) return fail("pick an edge or more to round or chamfer");
          double size = 0.0;
          // Chosen at compile time, so each type needs only the field it is read for.
          if constexpr (std::is_same_v<X, f::Fillet>) {
            size = x.radius;
          } else {
            size = x.distance;
          }
          if (!positive(size)) return fail("a fillet's radius or a chamfer's distance is above zero");
        } else if constexpr (std::is_same_v<X, f::Shell>) {
          if (!positive(x.thickness)) return fail("a shell's walls are thicker than zero");
          // An empty list passes, leaving a shell with no open face.
          for (const auto& o : x.open) {
            if (!face_point(o)) return fail(kFacePlane);
          }
        } else if constexpr (std::is_same_v<X, f::Mirror>) {
          if (!face_point(x.plane)) return fail(kFacePlane);
        } else if constexpr (std::is_same_v<X, f::Pattern>) {
          return check_pattern(x.pattern);
        }
        // A feature type with no branch above, such as Boolean, also ends here and is accepted, so
        // a new type goes unchecked until it gets a branch.
        return {};
      },
      feat);
}

}  // namespace corvantile::feature
