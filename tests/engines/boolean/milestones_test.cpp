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
      {"disjoint subtraction", big, small, BooleanOp::Subtraction, 1},
      {"small minus big", small, big, BooleanOp::Subtraction, 1},
      {"void by subtraction", big, inner, BooleanOp::Subtraction, 2},
      {"union with an inner box", big, inner, BooleanOp::Union, 1},
      {"intersection with an inner box", big, inner, BooleanOp::Intersection, 1},
  };
  for (const Case& c : cases) expect_exact(c);
}

TEST(BooleanMilestones, DisjointIntersectionLeavesNothing) {
  auto r = classic::apply_solid_boolean(BooleanOp::Intersection, kernel_solid(box(0, 0, 0, 1, 1, 1)),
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
      {"subtraction", a, b, BooleanOp::Subtraction, 1},
      {"intersection", a, b, BooleanOp::Intersection, 1},
  };
  for (const Case& c : cases) expect_exact(c);
}

}  // namespace
}  // namespace corvantile::boolean_test
