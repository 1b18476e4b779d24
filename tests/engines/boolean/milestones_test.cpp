#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

namespace corvantile::boolean_test {
namespace {

using classic::BooleanOp;

struct Case {
  const char* name;
  TopoDS_Shape a;
  TopoDS_Shape b;
  BooleanOp op;
  int shells;  // boundary shells of the exact result
};

void expect_exact(const Case& c) {
  SCOPED_TRACE(c.name);
  const Outcome o = run(c.op, c.a, c.b);
  ASSERT_TRUE(o.exact) << o.error;
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.shells, c.shells);
  EXPECT_NEAR(o.volume, o.oracle, 1e-3 * std::max(1.0, o.oracle));
  auto r = exact_result(c.op, c.a, c.b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(membership_mismatch(c.op, c.a, c.b, *r, 200, 7), 0.0);
}

// Shells that do not touch: every face is decided by the ray test.
TEST(BooleanMilestones, ShellsThatDoNotTouch) {
  const TopoDS_Shape big = box(0, 0, 0, 10, 10, 10);
  const TopoDS_Shape small = box(20, 1, 1, 2, 3, 4);
  const TopoDS_Shape inner = box(3, 3, 3, 2, 2, 2);
  const Case cases[] = {
      {"disjoint union", big, small, BooleanOp::Union, 2},
      {"disjoint subtraction", big, small, BooleanOp::Subtract, 1},
      {"small minus big", small, big, BooleanOp::Subtract, 1},
      {"void by subtraction", big, inner, BooleanOp::Subtract, 2},
      {"union with an inner box", big, inner, BooleanOp::Union, 1},
      {"intersection with an inner box", big, inner, BooleanOp::Intersect, 1},
  };
  for (const Case& c : cases) expect_exact(c);
}

TEST(BooleanMilestones, DisjointIntersectionLeavesNothing) {
  auto r = classic::apply_solid_boolean(BooleanOp::Intersect, kernel_solid(box(0, 0, 0, 1, 1, 1)),
                                        kernel_solid(box(5, 5, 5, 1, 1, 1)));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->shells.empty());
}

// Two boxes overlapping in a corner, in general position.
TEST(BooleanMilestones, HalfOverlappingBoxes) {
  const TopoDS_Shape a = box(0, 0, 0, 10, 10, 10);
  const TopoDS_Shape b = box(5, 5, 5, 10, 10, 10);
  const Case cases[] = {
      {"union", a, b, BooleanOp::Union, 1},
      {"subtraction", a, b, BooleanOp::Subtract, 1},
      {"intersection", a, b, BooleanOp::Intersect, 1},
  };
  for (const Case& c : cases) expect_exact(c);
}

}  // namespace
}  // namespace corvantile::boolean_test

namespace corvantile::boolean_test {
namespace {

// A cylinder through a plate: closed crossing curves on the plate's faces
// give an annulus and a disc on each.
TEST(BooleanMilestones, CylinderThroughPlate) {
  const TopoDS_Shape plate = box(0, 0, 0, 20, 20, 5);
  const TopoDS_Shape pin = cylinder(10, 10, -5, 3, 15);
  const Case cases[] = {
      {"hole", plate, pin, BooleanOp::Subtract, 1},
      {"union", plate, pin, BooleanOp::Union, 1},
      {"intersection", plate, pin, BooleanOp::Intersect, 1},
      {"pin minus plate: two pieces", pin, plate, BooleanOp::Subtract, 2},
  };
  for (const Case& c : cases) expect_exact(c);
}

// Curved against curved. Where the engine gives an exact solid it must hold
// the oracle's volume and the right points; otherwise it answers an error and
// the kernel falls back to meshes. A wrong exact solid is the one outcome
// that must never happen.
void expect_never_wrong(const Case& c, int& exact) {
  SCOPED_TRACE(c.name);
  const Outcome o = run(c.op, c.a, c.b);
  if (!o.exact) {
    EXPECT_FALSE(o.error.empty());
    return;
  }
  ++exact;
  EXPECT_NEAR(o.volume, o.oracle, 1e-2 * std::max(1.0, o.oracle));
  auto r = exact_result(c.op, c.a, c.b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(membership_mismatch(c.op, c.a, c.b, *r, 200, 11), 0.0);
}

TEST(BooleanMilestones, CurvedAgainstCurved) {
  const TopoDS_Shape ball = sphere(0, 0, 5, 6);
  const TopoDS_Shape post = cylinder(2, 1, -10, 2.5, 30);
  const TopoDS_Shape across = placed(cylinder(0, 0, -12, 3, 24), 1, 0, 0, 90, 0.5, 0, 5);
  const TopoDS_Shape upright = cylinder(0.3, 0.2, -2, 4, 14);
  const Case cases[] = {
      {"sphere and cylinder union", ball, post, BooleanOp::Union, 1},
      {"sphere minus cylinder", ball, post, BooleanOp::Subtract, 1},
      {"crossing cylinders union", upright, across, BooleanOp::Union, 1},
      {"crossing cylinders intersection", upright, across, BooleanOp::Intersect, 1},
  };
  int exact = 0;
  for (const Case& c : cases) expect_never_wrong(c, exact);
  // The crossing cylinders come out exact.
  EXPECT_GE(exact, 2);
}

}  // namespace
}  // namespace corvantile::boolean_test
