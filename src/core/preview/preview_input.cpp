#include "core/preview/preview_input.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/preview/picture.h"
#include "core/section/mesh_sketch.h"
#include "core/vector/svg.h"

namespace corvantile::preview_input {

namespace {

using geom3d::Vec3;

// One face per triangle, its unit normal from the corners (zero for a
// triangle without area, which no view then shows).
std::vector<preview::BodyFace> triangle_faces(const mesh::TriMesh& m) {
  std::vector<preview::BodyFace> faces;
  faces.reserve(m.triangles.size());
  for (const mesh::Tri& t : m.triangles) {
    const Vec3 a = m.vertices[t[0]];
    const Vec3 b = m.vertices[t[1]];
    const Vec3 c = m.vertices[t[2]];
    const Vec3 n = geom3d::cross(b - a, c - a);
    const double len = geom3d::length(n);
    const Vec3 unit = len > 0 && std::isfinite(len) ? Vec3{n.x / len, n.y / len, n.z / len} : Vec3{};
    faces.push_back({{{t[0], t[1], t[2]}}, unit});
  }
  return faces;
}

bool is_vector_art(core::InputFormat kind) {
  return kind == core::InputFormat::Svg || kind == core::InputFormat::Dxf;
}

}  // namespace

core::CoreResult<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                 const options::VectorOptions& vector,
                                                 const options::MeshOptions& mesh,
                                                 const options::PictureOptions& picture) {
  if (is_vector_art(kind)) {
    core::CoreResult<geom2d::VectorSketch> sketch = svg::import_vector(bytes, kind, vector, {});
    if (!sketch) return std::unexpected(std::move(sketch.error()));
    return preview::render_vector_picture(*sketch, picture);
  }
  core::CoreResult<mesh_sketch::PlacedBodies> placed = mesh_sketch::load_placed(bytes, kind, mesh);
  if (!placed) return std::unexpected(std::move(placed.error()));
  std::vector<preview::PreviewBody> bodies;
  bodies.reserve(placed->bodies.size());
  for (mesh::MeshObject& o : placed->bodies) {
    preview::PreviewBody b;
    b.name = std::move(o.name);
    b.faces = triangle_faces(o.mesh);
    b.mesh = std::move(o.mesh);
    b.colour = o.color;
    bodies.push_back(std::move(b));
  }
  return preview::render_mesh_picture(bodies, picture);
}

}  // namespace corvantile::preview_input
