/*
 * Tests shell_body, which hollows a body to walls of a given thickness and leaves open the faces
 * picked by a point and a normal. Refusals come first, then volumes worked out by hand for a cube,
 * the text the result carries about its faces, and a comparison with the platform's thick solid.
 * The last test calls wall_displacement directly, with planes and offsets in place of a body.
 */
#include "kernel_ops/edit/shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "kernel/lib/checks.h"

namespace corvantile::edit {
namespace {

using kernel::FacePoint;
using kernel_ops_test::exact_box;
using kernel_ops_test::oracle_thick_volume;

// The centre of the 20 mm cube's top. The normal's length of 3 doesn't matter, as only its
// direction picks the face.
const FacePoint kTop{{10, 10, 20}, {0, 0, 3}};

TEST(ShellBody, RefusalsInOrder) {
  const lib::Body cube = exact_box({0, 0, 0}, {20, 20, 20});
  struct Case {
    const char* name;
    double t;
    std::vector<FacePoint> open;
    const char* message;
  };
  const char* thickness = "a shell needs a wall thickness";
  const char* not_flat = "a face to leave open isn't a flat face of the body";
  // The NaN case has two faults, and the thickness is the one reported. With 12 mm walls the inner
  // side is 20 - 24 = -4, a signed volume of -64; at 10 mm it is 0 and no cavity is left.
  const Case cases[] = {
      {"zero", 0, {}, thickness},
      {"negative", -2, {}, thickness},
      {"NaN beats a bad face", std::nan(""), {FacePoint{{0, 0, 50}, {0, 0, 1}}}, thickness},
      {"infinite", std::numeric_limits<double>::infinity(), {}, thickness},
      {"a plane off the body", 2, {FacePoint{{0, 0, 50}, {0, 0, 1}}}, not_flat},
      {"the top's plane facing down", 2, {FacePoint{{10, 10, 20}, {0, 0, -1}}}, not_flat},
      // Past half the cube the inner wall turns inside out: its signed
      // volume is negative, however large its magnitude.
      {"12 mm walls in a 20 mm cube", 12, {}, "the walls are too thick for this body"},
      {"exactly half", 10, {}, "the walls are too thick for this body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = shell_body(cube, c.t, c.open);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(ShellBody, HollowsBoxes) {
  const lib::Body cube = exact_box({0, 0, 0}, {20, 20, 20});
  struct Case {
    const char* name;
    double t;
    std::vector<FacePoint> open;
    double volume;
  };
  // Closed, the cavity is 16 x 16 x 16, leaving 8000 - 4096 = 3904. With the top open it is 18
  // high, leaving 8000 - 4608 = 3392. A pick that matches no face is passed over when another one
  // matches, though alone it is refused.
  const Case cases[] = {
      {"closed", 2, {}, 3904},
      {"top open", 2, {kTop}, 3392},
      // Open faces move at least 1 mm out: 19 × 19 × 20 inside.
      {"thin walls, top open", 0.5, {kTop}, 8000 - 19 * 19 * 19.5},
      {"a missing face beside a real one", 2, {FacePoint{{0, 0, 50}, {0, 0, 1}}, kTop}, 3392},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = shell_body(cube, c.t, c.open);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    EXPECT_NEAR(lib::body_volume(r->body), c.volume, 1e-6 * c.volume);
  }
}

// A shell is always built on meshes; what it says of its faces depends on
// the body: an exact body of flat faces loses nothing of its shape.
TEST(ShellBody, SaysWhatBecameOfItsFaces) {
  const struct {
    const char* name;
    lib::Body body;
    const char* faces;
  } cases[] = {
      {"exact box", exact_box({0, 0, 0}, {20, 20, 20}), "its faces are all flat, so none is faceted"},
      {"exact cylinder", kernel_ops_test::exact_cylinder({0, 0, 0}, 10, 20), ""},
      {"mesh box", lib::tessellate_body(exact_box({0, 0, 0}, {20, 20, 20}), 0.05), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = shell_body(c.body, 2, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    EXPECT_EQ(r->faceted_faces, c.faces);
  }
}

TEST(ShellBody, AgreesWithThePlatformsThickSolid) {
  struct Case {
    const char* name;
    lib::Body body;
    double t;
    std::vector<FacePoint> open;
    // The oracle takes open faces by normal, shell_body by point and normal, so both lists in a
    // case must name the same faces.
    std::vector<lib::Vec3> open_normals;
  };
  // The slab spans x from -5 to 25, so the pick is on its +x side. The cavity grows from 27 x 9 x
  // 5 to 28.5 x 9 x 5 when that side is open.
  const Case cases[] = {
      {"slab", exact_box({-5, 3, 1}, {30, 12, 8}), 1.5, {}, {}},
      {"slab open at the side",
       exact_box({-5, 3, 1}, {30, 12, 8}),
       1.5,
       {FacePoint{{25, 5, 3}, {1, 0, 0}}},
       {{1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = shell_body(c.body, c.t, c.open);
    ASSERT_TRUE(r) << r.error();
    const double oracle = oracle_thick_volume(c.body, c.t, c.open_normals);
    // The platform trims open walls flush with the face; ours pierce it, which
    // removes the same material.
    EXPECT_NEAR(lib::body_volume(r->body), oracle, 1e-3 * oracle);
  }
}

TEST(ShellBody, WallDisplacementSolvesThePlanes) {
  // Each entry is a plane's normal and how far the plane moves along it. The corner's shift must
  // meet all three at once: two walls go 2 inward and an open face goes 1 outward.
  const lib::Vec3 corner = wall_displacement({{{1, 0, 0}, -2}, {{0, 1, 0}, -2}, {{0, 0, 1}, 1}});
  EXPECT_NEAR(corner.x, -2, 1e-6);
  EXPECT_NEAR(corner.y, -2, 1e-6);
  EXPECT_NEAR(corner.z, 1, 1e-6);
  const lib::Vec3 none = wall_displacement({});
  EXPECT_EQ(none.x, 0.0);
}

}  // namespace
}  // namespace corvantile::edit
