#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "boolean_cases.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "mesh_checks.h"

namespace corvantile::mesh_boolean {
namespace {

// Not a test: writes every operand pair of the robustness table as ASCII
// STL files into $CORVANTILE_MESH_BOOLEAN_DUMP for
// openscad_reference.sh, which computes the reference volumes below.
TEST(MeshBooleanTable, DISABLED_WriteOperands) {
  const char* dir = std::getenv("CORVANTILE_MESH_BOOLEAN_DUMP");
  ASSERT_NE(dir, nullptr);
  for (const auto& pair : testing::robustness_pairs()) {
    const Solid& b = pair.same ? pair.a : pair.b;
    testing::write_stl(export_mesh(pair.a), std::string(dir) + "/" + pair.name + "_a.stl");
    testing::write_stl(export_mesh(b), std::string(dir) + "/" + pair.name + "_b.stl");
  }
}

struct Reference {
  const char* name;
  double volume[3];  // union, first minus second, intersection
};

// OpenSCAD 2021.01 on the same operand meshes, volumes read back from float
// STL files by admesh (openscad_reference.sh): good to about 1e-7 of the
// operands' size, so tiny results are compared at that scale.
constexpr Reference kReferences[] = {
    {"coincident_edges", 2000.000122, 1000.000061, 1000.000061},
    {"disjoint", 2000.000000, 1000.000061, 0},
    {"edge_contact", 2000.000122, 1000.000061, 0},
    {"half_overlap", 1671.875000, 671.875000, 328.125000},
    {"identical", 3926.596924, 0, 3926.596924},
    {"prism_on_face", 1525.000122, 1440.000000, 0.000000},
    {"prism_sunk_flush", 1440.000000, 1355.000000, 85.000008},
    {"rotated_0", 1750.233398, 750.233337, 249.766663},
    {"rotated_1", 1750.007935, 750.007996, 249.992065},
    {"rotated_2", 1750.000122, 750.000000, 250.000000},
    {"rotated_3", 1750.000000, 749.999878, 250.000031},
    {"rotated_4", 1750.000000, 750.000000, 250.000046},
    {"rotated_same_0", 1007.365234, 7.365449, 992.634460},
    {"rotated_same_1", 1000.053833, 0.053973, 999.946106},
    {"rotated_same_2", 1000.000366, 0.000498, 999.999451},
    {"rotated_same_3", 1000.000061, 0.000178, 999.999878},
    {"rotated_same_4", 1000.000061, 0.000168, 999.999878},
    {"self", 3732.050293, 0, 3732.050293},
    {"slivers_chained", 1000.000061, 0, 0},
    {"slivers_cut", 999.999878, 0, 0},
    {"spheres_rotated", 5644.923340, 1522.983032, 2598.958252},
    {"union_chained", 2156.250000, 1156.249512, 718.750061},
    {"vertex_contact", 2000.000000, 1000.000061, 0},
};

const char* const kOpNames[] = {"union", "subtract", "intersect"};
constexpr BooleanOp kOps[] = {BooleanOp::Union, BooleanOp::Subtract, BooleanOp::Intersect};

// Results that are not manifold: two cubes joined along an edge only. The
// exact answer would need an edge shared by four faces, so the kernel
// refuses instead of returning an open or pinched mesh (OpenSCAD keeps it).
bool refused(const std::string& name, BooleanOp op) {
  return name == "edge_contact" && op == BooleanOp::Union;
}

// Exact results whose record, rounded to doubles, is no longer a valid
// solid. Two cubes joined at one corner keep that corner twice; merged on
// import it pinches the surface. Cutting slivers 3e-8 thick with a third
// nearly coplanar face makes points closer than double spacing: the
// rounding mends the union and the intersection, but in the difference
// slivers stay stacked through each other where no flip or collapse within
// the snap length takes them apart.
bool record_refused(const std::string& name, BooleanOp op) {
  return (name == "vertex_contact" && op == BooleanOp::Union) ||
         (name == "slivers_cut" && op == BooleanOp::Subtract);
}

// Differences that keep triangles without area: cutting the slivers leaves
// needles and caps inside a stack of slivers 3e-8 thick that no flip or
// collapse takes away without moving volume or pinching the surface.
bool keeps_flat_triangles(const std::string& name, BooleanOp op) {
  return (name == "slivers_cut" || name == "slivers_chained") && op == BooleanOp::Subtract;
}

TEST(MeshBooleanTable, ResultsAreClosedOutwardWithTheReferenceVolume) {
  std::map<std::string, const Reference*> refs;
  for (const auto& r : kReferences) refs[r.name] = &r;
  for (const auto& pair : testing::robustness_pairs()) {
    ASSERT_TRUE(refs.contains(pair.name)) << pair.name;
    const Solid& b = pair.same ? pair.a : pair.b;
    const double scale = std::max(pair.a.volume(), b.volume());
    for (int op = 0; op < 3; ++op) {
      SCOPED_TRACE(pair.name + " " + kOpNames[op]);
      const double expected = refs[pair.name]->volume[op];
      auto result = boolean(pair.a, b, kOps[op]);
      if (refused(pair.name, kOps[op])) {
        ASSERT_FALSE(result.has_value());
        // The error names the stage and why: the corefinement finds no
        // manifold result.
        EXPECT_EQ(result.error().stage, "boolean: corefine") << result.error();
        EXPECT_TRUE(result.error().detail.starts_with("the exact result isn't a manifold surface"))
            << result.error();
        continue;
      }
      if (!result) {
        ADD_FAILURE() << result.error();
        continue;
      }
      const auto record = export_mesh(*result);
      const auto facts = testing::inspect(record);
      EXPECT_TRUE(facts.edge_balanced);
      // No result keeps a triangle without area but the differences of
      // the slivers, where slivers thinner than double spacing stay stacked.
      if (!keeps_flat_triangles(pair.name, kOps[op])) {
        EXPECT_EQ(facts.flat_triangles, 0u);
      }
      EXPECT_NEAR(facts.volume, expected, 1e-6 * std::max(std::abs(expected), scale));
      EXPECT_EQ(result->is_empty(), facts.triangles == 0);
      if (facts.triangles > 0) {
        EXPECT_GT(facts.volume, 0);
        // The rounded record is a valid solid again: closed and free of
        // self-intersections.
        auto back = import_mesh(record);
        EXPECT_EQ(back.has_value(), !record_refused(pair.name, kOps[op]))
            << (back ? std::string() : back.error().text());
      }
    }
  }
}

// Two faceted spheres side by side along x: the meshes are mirror images
// across the plane where they cross, and the corefinement leaves triangles
// without area along the crossing (hundreds in a union of 70 000), which
// every result drops, a difference's too where the crossing runs straight
// through a triangle, every flip of its faces without area making another.
// Spheres placed about the origin (centres at ±dx/2, by a translation or a
// mirror) put points of both meshes within a few units in the last place of
// each other, three or more joined by edges and to one far point; with 24
// segments a point of each lies on the plane x = 0, where rounded faces of
// the two meet at an angle and cross (flipping them away cut wedges off the
// difference and the intersection; with 16 segments 10 apart the volumes
// were off by up to 5e-4). The volumes keep their identities:
// a ∪ b + a ∩ b = a + b and a − b = a − a ∩ b; the records are valid solids.
TEST(MeshBooleanTable, SpheresSideBySideLeaveNoTrianglesWithoutArea) {
  // The first sphere at the origin and the second moved by dx, or both
  // about the origin, the second a translated or a mirrored copy.
  enum class Layout { kFromOrigin, kCentred, kMirrored };
  struct Case {
    int segments;
    double dx;
    Layout layout;
  };
  constexpr Case kCases[] = {
      {64, 3.0, Layout::kFromOrigin},  {64, 5.0, Layout::kFromOrigin},  {64, 7.3, Layout::kFromOrigin},
      {128, 3.0, Layout::kFromOrigin}, {128, 5.0, Layout::kFromOrigin}, {128, 7.3, Layout::kFromOrigin},
      {16, 10.0, Layout::kFromOrigin}, {24, 5.0, Layout::kCentred},     {48, 5.0, Layout::kCentred},
      {96, 5.0, Layout::kCentred},     {24, 5.0, Layout::kMirrored},    {96, 5.0, Layout::kMirrored}};
  const char* const kLayoutNames[] = {"from the origin", "centred", "mirrored"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.segments) + " segments, " + std::to_string(c.dx) + " apart, " +
                 kLayoutNames[static_cast<int>(c.layout)]);
    const Solid s = sphere(10, c.segments);
    const Solid a = c.layout == Layout::kFromOrigin ? s.copy() : testing::translated(s, -c.dx / 2, 0, 0);
    const Solid b = c.layout == Layout::kMirrored  ? mirror(a, {1, 0, 0})
                    : c.layout == Layout::kCentred ? testing::translated(s, c.dx / 2, 0, 0)
                                                   : testing::translated(s, c.dx, 0, 0);
    double volume[3] = {0, 0, 0};
    for (int op = 0; op < 3; ++op) {
      SCOPED_TRACE(kOpNames[op]);
      auto result = boolean(a, b, kOps[op]);
      ASSERT_TRUE(result.has_value()) << result.error();
      const auto record = export_mesh(*result);
      const auto facts = testing::inspect(record);
      EXPECT_TRUE(facts.edge_balanced);
      EXPECT_EQ(facts.flat_triangles, 0u);
      EXPECT_TRUE(import_mesh(record).has_value());
      volume[op] = facts.volume;
    }
    EXPECT_NEAR(volume[0] + volume[2], a.volume() + b.volume(), 1e-9 * a.volume());
    EXPECT_NEAR(volume[1], a.volume() - volume[2], 1e-9 * a.volume());
  }
}

}  // namespace
}  // namespace corvantile::mesh_boolean
