/*
 * Measures shapes for export and builds the faces that are written: bounding boxes, face counts,
 * transformed faces and faces made from planar mesh regions. The box functions widen one box point
 * by point and return nothing when no point was met. Circular edges also add their furthest
 * points, since the ends of an arc can miss its bulge. The functions that make faces return new
 * ones and leave their input as it was.
 */
#include "core/model/export_records.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/util/math_constants.h"

namespace corvantile::model {

using geom3d::apply_direction;
using geom3d::apply_point;

namespace {

void fold(Box3& box, bool& seen, Vec3 p) {
  if (!seen) {
    // Start from infinities so that a NaN coordinate of the first point is
    // ignored like any other.
    constexpr double inf = std::numeric_limits<double>::infinity();
    box = {{inf, inf, inf}, {-inf, -inf, -inf}};
    seen = true;
  }
  // std::fmin and std::fmax return the other operand when one is NaN, so a bad coordinate leaves
  // the box unchanged.
  box.min.x = std::fmin(box.min.x, p.x);
  box.min.y = std::fmin(box.min.y, p.y);
  box.min.z = std::fmin(box.min.z, p.z);
  box.max.x = std::fmax(box.max.x, p.x);
  box.max.y = std::fmax(box.max.y, p.y);
  box.max.z = std::fmax(box.max.z, p.z);
}

// The points of a circular edge where it reaches furthest along x, y or z
// (the turns of its circle that lie within the arc), folded into the box.
// The edge runs from its start counter-clockwise about its axis when its
// sense is set, clockwise otherwise; an end on its start is a whole circle.
void fold_arc_extremes(Box3& box, bool& seen, const Edge& e) {
  const double axis_len = length(e.axis);
  // Written as negated comparisons so that a NaN length or radius also leaves here.
  if (!(axis_len > 1e-15) || !(e.radius > 0.0) || !std::isfinite(e.radius)) return;
  const Vec3 n = (1.0 / axis_len) * e.axis;
  Vec3 u = e.start - e.centre;
  // Dropping the part along the axis puts u in the plane of the circle. With v a quarter turn
  // counter-clockwise from it, angles are measured from the edge's start.
  u = u - dot(u, n) * n;
  const double u_len = length(u);
  if (!(u_len > 1e-12) || !std::isfinite(u_len)) return;
  u = (1.0 / u_len) * u;
  const Vec3 v = cross(n, u);
  const Vec3 w = e.end - e.centre;
  double to_end = std::atan2(dot(w, v), dot(w, u));
  if (!std::isfinite(to_end)) return;
  // Brings the end angle into one positive turn. An end at -90 degrees becomes 270; the sweep is
  // then 270 with the sense set and 270 - 360 = -90 without it.
  if (to_end <= 1e-12) to_end += kTwoPi;
  const double sweep = e.sense ? to_end : to_end - kTwoPi;
  const bool whole = to_end >= kTwoPi - 1e-12;
  // Moves the angle to the sign of the sweep before comparing. For a sweep of -90 degrees, 270
  // becomes -90 and is inside, 180 becomes -180 and is outside.
  const auto within = [&](double a) {
    if (whole) return true;
    a = std::fmod(a, kTwoPi);
    if (e.sense) return (a < 0.0 ? a + kTwoPi : a) <= sweep;
    return (a > 0.0 ? a - kTwoPi : a) >= sweep;
  };
  const std::array<std::pair<double, double>, 3> components{{{u.x, v.x}, {u.y, v.y}, {u.z, v.z}}};
  for (const auto& [cu, cv] : components) {
    // Along one coordinate the circle follows cu * cos(a) + cv * sin(a), which is largest at this
    // angle and smallest half a turn on.
    const double peak = std::atan2(cv, cu);
    for (const double a : {peak, peak + kPi}) {
      if (within(a)) fold(box, seen, e.centre + e.radius * (std::cos(a) * u + std::sin(a) * v));
    }
  }
}

}  // namespace

std::optional<Box3> points_bounds(std::span<const Vec3> points) {
  Box3 box;
  bool seen = false;
  for (const Vec3& v : points) fold(box, seen, v);
  if (!seen) return std::nullopt;
  return box;
}

// A solid counts its outer faces and those of its voids, so a box with a box-shaped cavity gives
// 12. A mesh counts its triangles.
std::uint64_t face_count(const ExportShape& shape) {
  if (const auto* solid = std::get_if<SolidShape>(&shape)) {
    std::uint64_t n = solid->faces.size();
    for (const auto& v : solid->voids) n += v.size();
    return n;
  }
  if (const auto* mesh = std::get_if<MeshPart>(&shape)) return mesh->triangles.size();
  std::uint64_t n = 0;
  for (const auto& line : std::get<EntityShape>(shape).lines)
    if (line.second.starts_with("ADVANCED_FACE")) ++n;
  return n;
}

std::optional<Box3> output_bounds(const ExportShape& shape) {
  if (const auto* e = std::get_if<EntityShape>(&shape)) return e->bounds;
  if (const auto* mesh = std::get_if<MeshPart>(&shape)) return points_bounds(mesh->vertices);
  Box3 box;
  bool seen = false;
  if (const auto* solid = std::get_if<SolidShape>(&shape)) {
    for (const Face& f : solid->faces) {
      for (const auto& loop : f.loops) {
        for (const Edge& e : loop) {
          // The start is enough in a closed loop, where each edge ends at the start of the next.
          // Voids are not visited, as a cavity inside the outer faces cannot widen the box.
          fold(box, seen, e.start);
          if (e.kind == EdgeKind::Circle) fold_arc_extremes(box, seen, e);
        }
      }
    }
  }
  if (!seen) return std::nullopt;
  return box;
}

Face transform_output(const Affine3& a, const Face& face) {
  Face out = face;
  out.point = apply_point(a, face.point);
  out.direction = apply_direction(a, face.direction);
  if (face.kind == FaceKind::Cylinder) out.radius = face.radius * a.s;
  for (auto& loop : out.loops) {
    for (Edge& e : loop) {
      e.start = apply_point(a, e.start);
      e.end = apply_point(a, e.end);
      if (e.kind != EdgeKind::Circle) continue;
      e.centre = apply_point(a, e.centre);
      e.radius *= a.s;
      const Vec3 turned = apply_direction(a, e.axis);
      const double len = length(turned);
      // An axis of no length becomes the zero vector; the dot product below is then 0 and the
      // sense stays as it is.
      Vec3 d = len < 1e-15 ? Vec3{} : (1.0 / len) * turned;
      for (double c : {d.z, d.y, d.x}) {
        if (std::abs(c) > 1e-9) {
          // Gives the axis one fixed direction: the first of z, y and x that is clearly not zero
          // is made positive.
          if (c < 0.0) d = -d;
          break;
        }
      }
      // A reversed axis would trace the other way round, so the sense flips with it: (0, 0, -1)
      // becomes (0, 0, 1) and the arc stays the same.
      if (dot(d, turned) < 0.0) e.sense = !e.sense;
      e.axis = d;
    }
  }
  return out;
}

std::vector<Face> faces_from_planar(const std::vector<Vec3>& vertices,
                                    const std::vector<mesh::PlanarFace>& faces) {
  std::vector<Face> out;
  out.reserve(faces.size());
  for (const mesh::PlanarFace& pf : faces) {
    Face face;
    face.kind = FaceKind::Plane;
    // Any point of the plane serves here; taking this one requires a first loop with at least one
    // vertex.
    face.point = vertices[pf.loops.front().front()];
    face.direction = pf.normal;
    face.loops.reserve(pf.loops.size());
    for (const std::vector<std::uint32_t>& loop : pf.loops) {
      std::vector<Edge>& edges = face.loops.emplace_back();
      edges.reserve(loop.size());
      for (std::size_t i = 0; i < loop.size(); ++i) {
        Edge e;
        e.start = vertices[loop[i]];
        // The remainder closes the loop: of four vertices, edge 3 runs from vertex 3 back to
        // vertex 0.
        e.end = vertices[loop[(i + 1) % loop.size()]];
        edges.push_back(e);
      }
    }
    out.push_back(std::move(face));
  }
  return out;
}

}  // namespace corvantile::model
