#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"
#include "mesh_body_fixtures.h"

namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;
using lib::Vec3;

// Seeded random pairs of fine meshes: UV spheres, cylinders and tori of
// 10^4 to 2 · 10^4 triangles in the blocks that run with the suite and up
// to 10^5 in the longer run, at random sizes, rotations and offsets, so
// that they cross, nest or lie apart. Every operation of every pair goes
// the faceted way (both bodies are meshes). Each result must be a closed
// solid that the mesh-boolean library takes again as an operand (rounded
// to doubles without crossing faces), and the volumes must add up within
// 0.05 % to the operands' own polyhedral volumes, which the test computes
// from the triangles it made: union + intersection = both operands,
// difference + intersection = the first. Blocks of pairs, two with the
// suite, as many as CORVANTILE_RANDOM_BLOCKS says for a longer run.
class MeshBooleanRandomRun : public testing::TestWithParam<int> {};

int mesh_random_blocks() {
  const char* v = std::getenv("CORVANTILE_RANDOM_BLOCKS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 2;
}

struct Shape {
  std::string name;
  lib::BodyMesh mesh;
};

// A shape of about `triangles` triangles and a size between 4 and 10 mm.
Shape random_shape(std::mt19937& rng, double triangles) {
  std::uniform_real_distribution<double> size(4.0, 10.0);
  const double r = size(rng);
  switch (rng() % 3) {
    case 0: {
      // 2 · s · (s/2 − 1) triangles.
      const int s = static_cast<int>(std::sqrt(triangles));
      return {"sphere " + std::to_string(s), uv_sphere(r, s)};
    }
    case 1: {
      // 2 · sides · (stacks + 1) triangles, the side quads about square.
      // (Caps fanned from a centre of thousands of needles make every box
      // test quadratic, which is not what this run is about.)
      const int sides = static_cast<int>(std::sqrt(triangles * 3));
      const int stacks = std::max(1, static_cast<int>(triangles / (2 * sides)) - 1);
      return {"cylinder " + std::to_string(sides) + "x" + std::to_string(stacks),
              cylinder(r * 0.6, r * 1.5, sides, stacks)};
    }
    default: {
      const int sides = static_cast<int>(std::sqrt(triangles / 8));
      return {"torus " + std::to_string(4 * sides) + "x" + std::to_string(sides),
              torus(r * 0.7, r * 0.3, 4 * sides, sides)};
    }
  }
}

Vec3 random_axis(std::mt19937& rng) {
  std::normal_distribution<double> n;
  const Vec3 v{n(rng), n(rng), n(rng)};
  const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / len, v.y / len, v.z / len};
}

TEST_P(MeshBooleanRandomRun, ClosedWithVolumesThatAddUp) {
  const int block = GetParam();
  std::mt19937 rng(20270115u + static_cast<unsigned>(block));
  // The blocks of the suite keep to 2 · 10^4 triangles: the sanitizers make
  // each boolean about ten times slower.
  const double most = block < 2 ? 2e4 : 1e5;
  std::uniform_real_distribution<double> log_size(4.0, std::log10(most));
  std::uniform_real_distribution<double> angle(0.0, 360.0);
  std::uniform_real_distribution<double> offset(-8.0, 8.0);
  const int pairs = 2;
  for (int i = 0; i < pairs; ++i) {
    const Shape sa = random_shape(rng, std::pow(10.0, log_size(rng)));
    const Shape sb = random_shape(rng, std::pow(10.0, log_size(rng)));
    // One draw after the other: the order of a call's arguments is open.
    const Vec3 axis_a = random_axis(rng);
    const double degrees_a = angle(rng);
    const Vec3 axis_b = random_axis(rng);
    const double degrees_b = angle(rng);
    const Vec3 move{offset(rng), offset(rng), offset(rng)};
    const lib::BodyMesh a = placed_mesh(sa.mesh, axis_a, degrees_a, {0, 0, 0});
    const lib::BodyMesh b = placed_mesh(sb.mesh, axis_b, degrees_b, move);
    SCOPED_TRACE(testing::Message() << "block " << block << " pair " << i << ": " << sa.name << " and "
                                    << sb.name);
    const double va = polyhedral_volume(a), vb = polyhedral_volume(b);
    double v[3] = {};
    for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Subtract, BooleanOp::Intersect}) {
      SCOPED_TRACE(static_cast<int>(op));
      auto r = lib::apply_boolean(lib::Body{a}, lib::Body{b}, op);
      if (!r) {
        // Apart: no intersection. Inside the other: nothing left.
        EXPECT_TRUE(r.error().text() == "the bodies don't overlap" || r.error().text() == "nothing is left")
            << r.error();
        continue;
      }
      EXPECT_EQ(r->kind, lib::BuildKind::faceted);
      EXPECT_TRUE(lib::is_closed_solid(r->body));
      auto again = lib::to_boolean_solid(std::get<lib::BodyMesh>(r->body));
      EXPECT_TRUE(again) << (again ? "" : again.error().text());
      v[static_cast<int>(op)] = lib::body_volume(r->body);
    }
    std::printf(
        "mesh random run block %d pair %d: %s, %s: volumes %.3f %.3f; union %.3f, difference %.3f, "
        "intersection %.3f\n",
        block, i, sa.name.c_str(), sb.name.c_str(), va, vb, v[0], v[1], v[2]);
    EXPECT_NEAR(v[0] + v[2], va + vb, 5e-4 * (va + vb));
    EXPECT_NEAR(v[1] + v[2], va, 5e-4 * va);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, MeshBooleanRandomRun, testing::Range(0, mesh_random_blocks()));

}  // namespace
}  // namespace corvantile::kernel_ops_test
