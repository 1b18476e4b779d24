#include "core/preview/preview_input.h"

#include <utility>
#include <vector>

#include "core/mesh/coplanar.h"
#include "core/preview/picture.h"
#include "core/progress.h"
#include "core/section/mesh_sketch.h"
#include "core/vector/svg.h"

namespace corvantile::preview_input {

namespace {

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
  // The preparation's notes are not shown; voids are not drawn.
  core::CoreResult<mesh::PreparedModel> placed = mesh_sketch::load_placed(bytes, kind, mesh);
  if (!placed) return std::unexpected(std::move(placed.error()));
  std::vector<preview::PreviewBody> bodies;
  bodies.reserve(placed->bodies.size());
  for (mesh::PreparedMesh& p : placed->bodies) {
    preview::PreviewBody b;
    b.name = std::move(p.name);
    // Flat sides drawn as one face each, whether or not the conversion
    // would merge them.
    for (mesh::PlanarFace& f : mesh::merge_coplanar_faces(p.outer, mesh).faces)
      b.faces.push_back({std::move(f.loops), f.normal});
    // A cancelled merge gives no faces: no picture is better than a blank one.
    if (progress::cancel_requested()) return std::unexpected(core::CoreError::cancelled());
    b.mesh = std::move(p.outer);
    b.colour = p.colour;
    bodies.push_back(std::move(b));
  }
  return preview::render_mesh_picture(bodies, picture);
}

}  // namespace corvantile::preview_input
