#include <gtest/gtest.h>

#include "engines/mesh_boolean/mesh_boolean.h"
#include "mesh_checks.h"

namespace corvantile::mesh_boolean {
namespace {

TEST(MeshBooleanPrimitives, CubeIsClosedAndOutward) {
  const auto facts = testing::inspect(export_mesh(cube(1, 2, 3)));
  EXPECT_TRUE(facts.edge_balanced);
  EXPECT_DOUBLE_EQ(facts.volume, 6.0);
  EXPECT_EQ(facts.triangles, 12u);
}

}  // namespace
}  // namespace corvantile::mesh_boolean
