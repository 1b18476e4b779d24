// The edge index of exact bodies reads the faces' normals and whether an
// edge sticks out from the exact surfaces: OpenCASCADE's classifier agrees
// on every edge of bodies with convex and concave edges, straight and
// round, and the normals are those of the face meshes to within the facets'
// tilt.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fillet_fixtures.h"
#include "fixtures.h"
#include "kernel/brep.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/body.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::edit {
namespace {

using geom3d::dot;
using geom3d::length;
using kernel_ops_test::convex_by_oracle;
using kernel_ops_test::exact_box;
using kernel_ops_test::exact_cylinder;

lib::Body combined(const lib::Body& a, const lib::Body& b, BooleanOp op) {
  auto r = lib::apply_boolean(a, b, op);
  EXPECT_TRUE(r && r->kind == lib::BuildKind::exact);
  return r ? r->body : lib::Body{};
}

// The face meshes' normal nearest the middle of each face of an edge, as the
// index read them before the surfaces.
std::vector<lib::BodyMesh> face_meshes(const brep::Solid& solid) {
  std::vector<lib::BodyMesh> faces;
  for (const auto& shell : *brep::kept_tessellation(solid, 0.05)) {
    for (const brep::FaceMesh& fm : shell) {
      brep::PolyMesh oriented;
      if (fm.mesh) lib::append_polygons(oriented, *fm.mesh, fm.flag);
      faces.push_back(lib::fan_polygons(oriented));
    }
  }
  return faces;
}

TEST(ExactEdgeIndex, ConvexityAndNormalsFromTheSurfaces) {
  const lib::Body plate = exact_box({-20, -20, 0}, {40, 40, 5});
  struct Case {
    const char* name;
    lib::Body body;
    std::size_t concave;  // edges that don't stick out
  };
  const Case cases[] = {
      {"box", exact_box({0, 0, 0}, {10, 20, 30}), 0},
      {"L", kernel_ops_test::exact_l(), 1},
      {"turned boss on a plate", kernel_ops_test::exact_boss(), 1},
      {"plate with a hole", combined(plate, exact_cylinder({0, 0, -5}, 4, 15), BooleanOp::Subtract), 0},
      // The boss's foot is a circle of quarter arcs.
      {"plate with a boss", combined(plate, exact_cylinder({5, 5, 4}, 3, 6), BooleanOp::Union), 4},
      {"plate with a pocket", combined(plate, exact_box({-5, -5, 2}, {10, 10, 5}), BooleanOp::Subtract), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeIndex index = index_body_edges(c.body);
    ASSERT_FALSE(index.empty());
    const std::vector<lib::BodyMesh> faces = face_meshes(std::get<brep::Solid>(c.body));
    const auto shells = brep::shell_edges(std::get<brep::Solid>(c.body));
    std::size_t concave = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
      const IndexedEdge& rec = index[i];
      SCOPED_TRACE(i);
      ASSERT_TRUE(rec.convex.has_value());
      EXPECT_EQ(*rec.convex, convex_by_oracle(c.body, rec));
      concave += !*rec.convex;
      for (const Vec3 n : rec.normals) EXPECT_NEAR(length(n), 1.0, 1e-9);
    }
    EXPECT_EQ(concave, c.concave);
    // Each record's normals are its faces' meshes' near its middle, to
    // within the facets' tilt.
    std::size_t matched = 0;
    for (const auto& shell : shells) {
      for (const brep::ShellEdge& edge : shell) {
        if (edge.faces.size() != 2) continue;
        const auto [t0, t1] = edge.curve.range();
        const Vec3 mid = edge.curve.value(0.5 * (t0 + t1));
        for (const IndexedEdge& rec : index) {
          if (!(length(rec.mid - mid) < 1e-9)) continue;
          ++matched;
          for (std::size_t k = 0; k < 2; ++k)
            EXPECT_GT(dot(rec.normals[k], face_normal_near(faces[edge.faces[k]], mid)), 0.99);
        }
      }
    }
    EXPECT_EQ(matched, index.size());
  }
}

}  // namespace
}  // namespace corvantile::edit
