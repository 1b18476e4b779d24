/*
 * Measures a node from the triangles of its evaluated bodies. The node's kind and view decide
 * whether it can be measured and with which options; the bodies then come back already placed in
 * the project. One pass over the vertices grows the box, and one over the triangles sums volume
 * and area, so curved faces are measured by their facets.
 */
#include "doc/measure.h"

#include <cmath>
#include <limits>
#include <variant>

#include "core/geom/vec3.h"
#include "doc/eval.h"
#include "doc/export.h"

namespace corvantile::measure {

namespace {

bool sketch_like(doc::NodeView v) {
  using V = doc::NodeView;
  return v == V::Sketch || v == V::Section || v == V::Project || v == V::TextSketch;
}

// The option set a node is measured with: the defaults for a feature, the
// node's own for a node shown as a solid; none for what has no solid.
std::optional<options::OptionsJson> measuring_options(const doc::Node& node) {
  if (std::holds_alternative<doc::kind::Feature>(node.kind)) return options::default_options();
  if (const auto* i = std::get_if<doc::kind::Import>(&node.kind))
    return sketch_like(i->view) ? std::nullopt : std::optional(i->options);
  if (const auto* t = std::get_if<doc::kind::Text>(&node.kind))
    return sketch_like(t->view) ? std::nullopt : std::optional(t->options);
  if (const auto* s = std::get_if<doc::kind::Sketch>(&node.kind))
    return sketch_like(s->view) ? std::nullopt : std::optional(s->options);
  return std::nullopt;
}

}  // namespace

doc::DocResult<Measurement> measure_node(cache::DocCache& cache, const doc::ProjectModel& project,
                                         const doc::Node& node) {
  auto o = measuring_options(node);
  if (!o) return std::unexpected(doc::DocError::unsupported(node.name + " isn't a solid to measure"));
  // Whatever the node is shown as, its bodies come back as triangles.
  o->mesh_to_solid.format = core::MeshFormat::Stl;
  // These options are a copy, so the node keeps its own output formats.
  o->extrude.format = core::MeshFormat::Stl;
  auto placement = exporting::world_placement(project.nodes, node);
  if (!placement) return std::unexpected(std::move(placement.error()));
  auto solids = eval::node_bodies(cache, project, node, *o, *placement);
  if (!solids) return std::unexpected(std::move(solids.error()));

  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first number met on an axis sets both its ends.
  std::array<double, 3> lo{inf, inf, inf};
  std::array<double, 3> hi{-inf, -inf, -inf};
  double volume = 0.0;
  double area = 0.0;
  for (const model::ExportBody& body : solids->bodies) {
    const auto* mesh = std::get_if<model::MeshPart>(&body.shape);
    if (mesh == nullptr) continue;
    for (const geom3d::Vec3& v : mesh->vertices) {
      const std::array<double, 3> c{v.x, v.y, v.z};
      for (std::size_t k = 0; k < 3; ++k) {
        if (std::isnan(c[k])) continue;
        lo[k] = std::min(lo[k], c[k]);
        hi[k] = std::max(hi[k], c[k]);
      }
    }
    for (const auto& t : mesh->triangles) {
      const geom3d::Vec3& p = mesh->vertices[t[0]];
      const geom3d::Vec3& q = mesh->vertices[t[1]];
      const geom3d::Vec3& r = mesh->vertices[t[2]];
      // Adds the signed volume of the tetrahedron from the origin to the triangle; over a closed,
      // evenly wound mesh the parts outside the solid cancel. Corners (1,0,0), (0,1,0), (0,0,1)
      // add 1/6 to the volume and about 0.866 to the area.
      volume += geom3d::dot(p, geom3d::cross(q, r)) / 6.0;
      area += geom3d::length(geom3d::cross(q - p, r - p)) / 2.0;
    }
  }
  // Without a vertex the box is still inside out and its size would be minus infinity.
  if (lo[0] == inf) return std::unexpected(exporting::no_solid(node));
  Measurement m;
  m.min = lo;
  m.max = hi;
  for (std::size_t k = 0; k < 3; ++k) m.size[k] = hi[k] - lo[k];
  // Triangles wound inward sum to a negative volume, so the sign is dropped after all bodies are
  // added.
  m.volume_mm3 = std::fabs(volume);
  m.area_mm2 = area;
  return m;
}

}  // namespace corvantile::measure
