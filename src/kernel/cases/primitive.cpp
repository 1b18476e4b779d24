/*
 * Turns a primitive's sizes into a body, trying an exact B-rep first and falling back to a mesh.
 * build_primitive drives this: it refuses bad sizes, has the solid swept or revolved up from a
 * single vertex or a profile, and compares it with the closed-form volume. When that fails, the
 * faceted route builds a polygonal solid and checks it against the volume of its own polygons,
 * which differs from the closed form for curved shapes. Verdicts on boxes and cylinders are kept
 * in a map shared by the whole process and guarded by a mutex.
 */
#include "kernel/cases/primitive.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>

#include "core/util/overloaded.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/feature/result_check.h"
#include "kernel/feature/revolve.h"

namespace corvantile::cases {

namespace {

using brep::Vec3;
using feature::Polygon;

bool positive(double v) {
  // NaN and infinity fail isfinite, so neither reaches the constructions below.
  return std::isfinite(v) && v > 0;
}

// Stops the chain at the first refusal of the kernel.
template <typename T, typename F>
auto then(brep::Result<T> r, F&& f) -> decltype(f(std::move(*r))) {
  // The error must be returned before r is dereferenced. Both the early return and f's own return
  // convert to f's result type, so f has to return a brep::Result itself.
  if (!r) return std::unexpected(r.error());
  return f(std::move(*r));
}

brep::Result<brep::Solid> box(double x, double y, double z) {
  // Starting at minus half of x and y centres the box on the z axis with its base at z = 0. For
  // sizes 4, 2, 3 it spans x from -2 to 2, y from -1 to 1 and z from 0 to 3.
  const brep::Shape v = brep::make_vertex({-x / 2, -y / 2, 0});
  return then(brep::sweep_vertex(v, {x, 0, 0}), [&](brep::Shape edge) {
    return then(brep::sweep_edge(edge, {0, y, 0}), [&](brep::Shape face) {
      return brep::sweep_face(face, {0, 0, z});
    });
  });
}

brep::Result<brep::Solid> cylinder(double r, double h) {
  const brep::Shape v = brep::make_vertex({r, 0, 0});
  return then(brep::revolve_vertex_full(v, {0, 0, 0}, {0, 0, 1}), [&](brep::Shape circle) {
    // The revolved vertex gives only the rim; it has to be filled to a disk before the sweep along
    // z can make a solid.
    return then(brep::planar_face({circle}), [&](brep::Shape disk) {
      return brep::sweep_face(disk, {0, 0, h});
    });
  });
}

brep::Result<brep::Solid> sphere(double r) {
  // The vertex starts on the y axis, so the half turn about x ends at (0, -r, 0). Both ends of the
  // half circle then lie on the axis of the second turn, which closes the surface at the poles.
  const brep::Shape v = brep::make_vertex({0, r, 0});
  return then(brep::revolve_vertex_half(v, {0, 0, 0}, {1, 0, 0}), [&](brep::Shape half) {
    return then(brep::revolve_wire(half, {0, 0, 0}, {0, 1, 0}),
                [&](brep::Shape shell) { return brep::solid_from_shells({shell}, true); });
  });
}

brep::Result<brep::Solid> cone(double r, double t, double h) {
  std::vector<Vec3> points{{0, 0, h}};
  // The profile runs from the axis at the top, down the slant and back to the axis at the base.
  // With t = 0 the apex is already the first point, and adding it again would make an edge of zero
  // length.
  if (t > 0) points.push_back({t, 0, h});
  points.push_back({r, 0, 0});
  points.push_back({0, 0, 0});
  std::vector<brep::Shape> vertices;
  for (const Vec3& p : points) vertices.push_back(brep::make_vertex(p));
  std::vector<brep::Shape> edges;
  for (std::size_t i = 0; i + 1 < vertices.size(); ++i) {
    // Neighbouring edges share the same vertex shape, which lets make_wire join them end to end.
    auto e = brep::line_edge(vertices[i], vertices[i + 1]);
    if (!e) return std::unexpected(e.error());
    edges.push_back(std::move(*e));
  }
  return then(brep::make_wire(edges), [&](brep::Shape wire) {
    return then(brep::revolve_wire(wire, {0, 0, 0}, {0, 0, 1}),
                [&](brep::Shape shell) { return brep::solid_from_shells({shell}, true); });
  });
}

brep::Result<brep::Solid> torus(double big, double tube) {
  // The tube's circle is drawn about an axis parallel to y through (big, 0, 0), so it lies in the
  // xz plane; turning it about z then makes the ring.
  const brep::Shape v = brep::make_vertex({big + tube, 0, 0});
  return then(brep::revolve_vertex_full(v, {big, 0, 0}, {0, 1, 0}), [&](brep::Shape circle) {
    return then(brep::revolve_wire(circle, {0, 0, 0}, {0, 0, 1}),
                [&](brep::Shape shell) { return brep::solid_from_shells({shell}, true); });
  });
}

// A full turn of (r, h) loops in n segments, with the volume of the
// polygonal solid it makes.
struct Faceted {
  mesh_boolean::Solid solid;
  double volume = 0.0;
};

Faceted revolved(const std::vector<Polygon>& loops, int n) {
  auto made = mesh_boolean::revolve(loops, 360.0, n);
  // A failed revolve yields an empty solid but keeps the expected volume, so the failure is left
  // to the volume check in faceted_primitive.
  return {made ? std::move(*made) : mesh_boolean::Solid(), feature::revolved_polygon_volume(loops, 360.0, n)};
}

// The library's sphere has `segments` steps around the axis and half as many
// (at least 2) rings from pole to pole: a full turn of the half polygon
// through those ring points.
double faceted_sphere_volume(double r, int segments) {
  // With 8 segments there are 4 rings, so phi takes 0, 45, 90, 135 and 180 degrees and the half
  // polygon has 5 points from (0, -r) to (0, r).
  const int rings = std::max(segments / 2, 2);
  Polygon half;
  for (int k = 0; k <= rings; ++k) {
    const double phi = std::numbers::pi * k / rings;
    half.push_back({r * std::sin(phi), -r * std::cos(phi)});
  }
  return feature::revolved_polygon_volume({half}, 360.0, segments);
}

}  // namespace

double primitive_volume(const kernel::PrimitiveShape& shape) {
  return std::visit(
      Overloaded{
          [](const kernel::BoxShape& b) { return b.size[0] * b.size[1] * b.size[2]; },
          [](const kernel::CylinderShape& c) { return std::numbers::pi * c.radius * c.radius * c.height; },
          [](const kernel::SphereShape& s) { return 4.1887902047863905 * s.radius * s.radius * s.radius; },
          [](const kernel::ConeShape& c) {
            // The frustum formula covers both limits: a top radius of 0 gives a third of the
            // cylinder's volume, and equal radii give the whole cylinder. Radius 2, top 1 and
            // height 3 give 3π(4 + 2 + 1) / 3 = 7π.
            return std::numbers::pi * c.height *
                   (c.radius * c.radius + c.radius * c.top_radius + c.top_radius * c.top_radius) / 3.0;
          },
          [](const kernel::TorusShape& t) { return 19.739208802178716 * t.radius * t.tube * t.tube; }},
      shape);
}

bool sizes_valid(const kernel::PrimitiveShape& shape) {
  return std::visit(
      Overloaded{[](const kernel::BoxShape& b) {
                   return positive(b.size[0]) && positive(b.size[1]) && positive(b.size[2]);
                 },
                 [](const kernel::CylinderShape& c) { return positive(c.radius) && positive(c.height); },
                 [](const kernel::SphereShape& s) { return positive(s.radius); },
                 [](const kernel::ConeShape& c) {
                   // The top radius may be zero, which makes a pointed cone, so it can't go
                   // through positive().
                   return positive(c.radius) && positive(c.height) && std::isfinite(c.top_radius) &&
                          c.top_radius >= 0;
                 },
                 [](const kernel::TorusShape& t) {
                   // The strict comparison keeps the tube clear of the axis; at equality the ring
                   // would touch itself in the centre.
                   return positive(t.radius) && positive(t.tube) && t.radius > t.tube;
                 }},
      shape);
}

brep::Result<brep::Solid> exact_primitive(const kernel::PrimitiveShape& shape) {
  // Adding 0.0 to the cone's top radius turns a negative zero, which passes the size check, into a
  // plain zero.
  auto made = std::visit(
      Overloaded{[](const kernel::BoxShape& b) { return box(b.size[0], b.size[1], b.size[2]); },
                 [](const kernel::CylinderShape& c) { return cylinder(c.radius, c.height); },
                 [](const kernel::SphereShape& s) { return sphere(s.radius); },
                 [](const kernel::ConeShape& c) { return cone(c.radius, c.top_radius + 0.0, c.height); },
                 [](const kernel::TorusShape& t) { return torus(t.radius, t.tube); }},
      shape);
  if (!made) return std::unexpected(made.error().within("primitive"));
  return made;
}

solid_error::Result<lib::BuiltBody> faceted_primitive(const kernel::PrimitiveShape& shape, double tolerance) {
  auto n = [&](double radius) { return feature::revolve_segments(radius, tolerance); };
  Faceted f = std::visit(
      Overloaded{
          [&](const kernel::BoxShape& b) {
            const auto [x, y, z] = b.size;
            // The first nine numbers are the identity and the last three the translation, which
            // moves the cube by half its x and y sizes as box() does.
            const std::array<double, 12> shift{1, 0, 0, 0, 1, 0, 0, 0, 1, -x / 2, -y / 2, 0};
            return Faceted{mesh_boolean::transform(mesh_boolean::cube(x, y, z), shift), x * y * z};
          },
          [&](const kernel::CylinderShape& c) {
            return revolved({{{0, 0}, {c.radius, 0}, {c.radius, c.height}, {0, c.height}}}, n(c.radius));
          },
          [&](const kernel::SphereShape& s) {
            // The mesh and its expected volume must come from the same segment count, or the check
            // would compare two different polyhedra.
            const int segments = n(s.radius);
            return Faceted{mesh_boolean::sphere(s.radius, segments),
                           faceted_sphere_volume(s.radius, segments)};
          },
          [&](const kernel::ConeShape& c) {
            Polygon section{{0, 0}, {c.radius, 0}, {c.top_radius + 0.0, c.height}};
            // A pointed cone's third point already lies on the axis, so a fourth would only
            // duplicate it.
            if (c.top_radius > 0) section.push_back({0, c.height});
            return revolved({section}, n(c.radius));
          },
          [&](const kernel::TorusShape& t) {
            const int m = n(t.tube);
            Polygon tube;
            for (int k = 0; k < m; ++k) {
              const double a = 2.0 * std::numbers::pi * k / m;
              tube.push_back({t.radius + t.tube * std::cos(a), t.tube * std::sin(a)});
            }
            // The ring's segments are counted from the outermost radius, where a chord strays
            // furthest from the arc. For radius 10 and tube 3 the ring uses 13, while the tube's
            // section uses 3.
            return revolved({tube}, n(t.radius + t.tube));
          }},
      shape);
  return feature::check_mesh_result(f.solid, f.volume, "primitive");
}

namespace {

// What the check of a box's or a cylinder's exact construction found: the
// construction is the same for the same sizes, so a pattern's copies of one
// primitive are checked once per process. Whether it passed, and whether it
// was turned outward.
struct ClosedFormVerdict {
  bool passed = false;
  bool flipped = false;
};
using ClosedFormKey = std::array<double, 4>;  // kind, sizes

// Once the map is full, new sizes are no longer remembered and are checked each time; nothing is
// evicted, and results don't change.
constexpr std::size_t kMaxVerdicts = 1024;

std::mutex& verdicts_mutex() {
  static std::mutex m;
  return m;
}
// Callers hold verdicts_mutex() while they touch the returned map.
std::map<ClosedFormKey, ClosedFormVerdict>& verdicts() {
  static std::map<ClosedFormKey, ClosedFormVerdict> v;
  return v;
}

// The leading kind keeps a box and a cylinder with equal numbers apart: a cylinder of radius 5 and
// height 10 has the key {1, 5, 10, 0}. Sizes must not be NaN, which would break the map's
// ordering; build_primitive checks them beforehand.
std::optional<ClosedFormKey> closed_form_key(const kernel::PrimitiveShape& shape) {
  if (const auto* b = std::get_if<kernel::BoxShape>(&shape))
    return ClosedFormKey{0, b->size[0], b->size[1], b->size[2]};
  if (const auto* c = std::get_if<kernel::CylinderShape>(&shape))
    return ClosedFormKey{1, c->radius, c->height, 0};
  return std::nullopt;
}

std::optional<lib::Body> checked_closed_form(const kernel::PrimitiveShape& shape, const ClosedFormKey& key) {
  std::optional<ClosedFormVerdict> known;
  {
    // The verdict is copied out so that the lock isn't held during construction. Two threads may
    // therefore check the same sizes at once, and emplace keeps whichever verdict arrives first.
    const std::lock_guard lock(verdicts_mutex());
    if (const auto it = verdicts().find(key); it != verdicts().end()) known = it->second;
  }
  if (known) {
    if (!known->passed) return std::nullopt;
    auto made = exact_primitive(shape);
    if (!made) return std::nullopt;
    // The map holds verdicts, not solids, so the solid is built anew and the recorded flip applied
    // again; without it a copy could come out inside out.
    return lib::Body{known->flipped ? brep::flip_faces(*made) : std::move(*made)};
  }
  ClosedFormVerdict verdict;
  auto checked =
      feature::check_exact_closed_form(exact_primitive(shape), primitive_volume(shape), verdict.flipped);
  // A refusal is recorded as well, so later copies of these sizes go to the faceted route without
  // another construction.
  verdict.passed = checked.has_value();
  const std::lock_guard lock(verdicts_mutex());
  if (verdicts().size() < kMaxVerdicts) verdicts().emplace(key, verdict);
  return checked;
}

}  // namespace

solid_error::Result<lib::BuiltBody> build_primitive(const kernel::PrimitiveShape& shape, double tolerance) {
  // This has to come first, since the cache key and both constructions rely on finite sizes in
  // range.
  if (!sizes_valid(shape)) {
    return std::unexpected(solid_error::SolidError::refused(
        "primitive", "a primitive's sizes are positive (a torus's tube smaller than its radius)"));
  }
  // A box's or a cylinder's measuring tessellation comes within the band of
  // the volume check whenever its construction is sound, so those two are
  // checked on their exact geometry, without meshing them; the curved
  // faces of the others are checked as they will be measured.
  const std::optional<ClosedFormKey> closed_form = closed_form_key(shape);
  auto exact = closed_form ? checked_closed_form(shape, *closed_form)
                           : feature::check_exact_result(exact_primitive(shape), primitive_volume(shape));
  if (exact) return lib::BuiltBody{std::move(*exact), lib::BuildKind::exact};
  // The tolerance matters only here, which is why it is absent from the cache key.
  return faceted_primitive(shape, tolerance);
}

}  // namespace corvantile::cases
