#include "core/model/export_records.h"

#include <cmath>
#include <limits>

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
  box.min.x = std::fmin(box.min.x, p.x);
  box.min.y = std::fmin(box.min.y, p.y);
  box.min.z = std::fmin(box.min.z, p.z);
  box.max.x = std::fmax(box.max.x, p.x);
  box.max.y = std::fmax(box.max.y, p.y);
  box.max.z = std::fmax(box.max.z, p.z);
}

}  // namespace

std::optional<Box3> points_bounds(std::span<const Vec3> points) {
  Box3 box;
  bool seen = false;
  for (const Vec3& v : points) fold(box, seen, v);
  if (!seen) return std::nullopt;
  return box;
}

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
        for (const Edge& e : loop) fold(box, seen, e.start);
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
      Vec3 d = len < 1e-15 ? Vec3{} : (1.0 / len) * turned;
      for (double c : {d.z, d.y, d.x}) {
        if (std::abs(c) > 1e-9) {
          if (c < 0.0) d = -d;
          break;
        }
      }
      if (dot(d, turned) < 0.0) e.sense = !e.sense;
      e.axis = d;
    }
  }
  return out;
}

}  // namespace corvantile::model

namespace corvantile::step {

using model::Edge;
using model::Face;
using model::FaceKind;
using model::Vec3;

std::vector<Face> faces_from_planar(const std::vector<Vec3>& vertices,
                                    const std::vector<mesh::PlanarFace>& faces) {
  std::vector<Face> out;
  out.reserve(faces.size());
  for (const mesh::PlanarFace& pf : faces) {
    Face face;
    face.kind = FaceKind::Plane;
    face.point = vertices[pf.loops.front().front()];
    face.direction = pf.normal;
    face.loops.reserve(pf.loops.size());
    for (const std::vector<std::uint32_t>& loop : pf.loops) {
      std::vector<Edge>& edges = face.loops.emplace_back();
      edges.reserve(loop.size());
      for (std::size_t i = 0; i < loop.size(); ++i) {
        Edge e;
        e.start = vertices[loop[i]];
        e.end = vertices[loop[(i + 1) % loop.size()]];
        edges.push_back(e);
      }
    }
    out.push_back(std::move(face));
  }
  return out;
}

}  // namespace corvantile::step
