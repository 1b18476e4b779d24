/*
 * Splits writer output into lines and builds the export request shared by the writer tests. The
 * request reuses two cubes for several kinds of body: triangle_faces turns them into planar
 * shells, which serve both the solid made of faces and the pending planar solid, while the mesh
 * body takes the outer cube's triangles directly.
 */
#include "step_test_support.h"

#include "../mesh/mesh_fixtures.h"

namespace corvantile::step_test {

// A line feed ends a line and opens no new one: "a\nb\n" gives two lines, "a\n\nb" three, and
// empty text none.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

namespace {

// One planar face per triangle of the mesh.
model::PlanarShell triangle_faces(const mesh::TriMesh& m) {
  model::PlanarShell shell;
  shell.mesh = m;
  for (const mesh::Tri& t : m.triangles) {
    const geom3d::Vec3 n =
        geom3d::cross(m.vertices[t[1]] - m.vertices[t[0]], m.vertices[t[2]] - m.vertices[t[0]]);
    // Scales the normal to length 1; a triangle without area would divide by zero.
    const double len = geom3d::length(n);
    shell.faces.push_back({{{t[0], t[1], t[2]}}, {n.x / len, n.y / len, n.z / len}, 1});
  }
  return shell;
}

}  // namespace

model::ExportRequest mixed_request() {
  model::ExportRequest r;
  r.name = "mixed";
  const mesh::TriMesh outer = mesh_fixtures::cube({0, 0, 0}, 10);
  mesh::TriMesh inner = mesh_fixtures::cube({3, 3, 3}, 2);
  const model::PlanarShell outer_shell = triangle_faces(outer);
  model::PlanarShell inner_shell = triangle_faces(inner);

  model::ExportBody solid;
  solid.name = "faces";
  solid.shape = model::SolidShape{model::faces_from_planar(outer.vertices, outer_shell.faces),
                                  {model::faces_from_planar(inner.vertices, inner_shell.faces)}};
  r.bodies.push_back(solid);

  model::ExportBody mesh;
  mesh.name = "mesh";
  mesh.colour = model::Rgb{10, 200, 30};
  mesh.shape = model::MeshPart{"mesh", outer.vertices, outer.triangles, std::nullopt};
  r.bodies.push_back(mesh);

  model::ExportBody entities;
  entities.name = "kernel";
  // Record 5 refers to #7 before record 7 appears, so renumbering has to cope with forward
  // references.
  entities.shape =
      model::EntityShape{std::nullopt, {{5, "MANIFOLD_SOLID_BREP('x',#7)"}, {7, "CLOSED_SHELL('',())"}}, {5}};
  r.bodies.push_back(entities);

  r.pending.push_back({"planar", outer_shell, {inner_shell}, model::Rgb{1, 2, 3}});
  return r;
}

}  // namespace corvantile::step_test
