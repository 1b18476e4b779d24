#include <gtest/gtest.h>

#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "support/pooled.h"

namespace corvantile::boolean_test {
namespace {

using boolean::BooleanOp;

struct Case {
  const char* name;
  TopoDS_Shape a;
  TopoDS_Shape b;
  BooleanOp op;
  int shells;  // boundary shells of the exact result
};

void expect_exact(const Case& c, double relative = 1e-3) {
  SCOPED_TRACE(c.name);
  const Outcome o = run(c.op, c.a, c.b);
  ASSERT_TRUE(o.exact) << o.error;
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.shells, c.shells);
  EXPECT_NEAR(o.volume, o.oracle, relative * std::max(1.0, o.oracle));
  auto r = exact_result(c.op, c.a, c.b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(membership_mismatch(c.op, c.a, c.b, *r, 200, 7), 0.0);
}

// An exact, valid result of one shell and of the closed-form volume, every
// sample point on the side the operation puts it.
void expect_exact_of_volume(BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b, double volume) {
  const Outcome o = run(op, a, b);
  EXPECT_TRUE(o.exact) << o.error;
  if (!o.exact) return;
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.shells, 1);
  EXPECT_NEAR(o.volume, volume, 1e-6 * volume);
  auto made = exact_result(op, a, b);
  EXPECT_TRUE(made.has_value());
  if (made) {
    EXPECT_EQ(membership_mismatch(op, a, b, *made, 200, 7), 0.0);
  }
}

// Shells that do not touch: every face is decided by the ray test.
TEST(BooleanEngineCases, ShellsThatDoNotTouch) {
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

TEST(BooleanEngineCases, DisjointIntersectionLeavesNothing) {
  auto r = boolean::apply_solid_boolean(BooleanOp::Intersect, kernel_solid(box(0, 0, 0, 1, 1, 1)),
                                        kernel_solid(box(5, 5, 5, 1, 1, 1)));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->shells.empty());
}

// Two boxes overlapping in a corner, in general position.
TEST(BooleanEngineCases, HalfOverlappingBoxes) {
  const TopoDS_Shape a = box(0, 0, 0, 10, 10, 10);
  const TopoDS_Shape b = box(5, 5, 5, 10, 10, 10);
  const Case cases[] = {
      {"union", a, b, BooleanOp::Union, 1},
      {"subtraction", a, b, BooleanOp::Subtract, 1},
      {"intersection", a, b, BooleanOp::Intersect, 1},
  };
  for (const Case& c : cases) expect_exact(c);
}

// A cylinder through a plate: closed crossing curves on the plate's faces
// give an annulus and a disc on each.
TEST(BooleanEngineCases, CylinderThroughPlate) {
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

// A plate less a grid of pins in one subtraction: each pin leaves a hole
// on both of the plate's faces, whose pieces are sampled side by side; pins
// flush with the plate's top and bottom have their ends on the plate's
// faces, which the pieces' samples are placed on side by side. The result
// is the same shape on one thread as on the whole pool, of the closed-form
// volume.
TEST(BooleanEngineCases, PinnedPlatesAreTheSameOnOneThreadAsOnThePool) {
  struct PinCase {
    const char* name;
    double bottom, height;
  };
  const PinCase cases[] = {{"pins through the plate", -5, 15}, {"pins flush with both faces", 0, 5}};
  const TopoDS_Shape plate = box(0, 0, 0, 60, 60, 5);
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    TopoDS_Compound pins;
    BRep_Builder builder;
    builder.MakeCompound(pins);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        builder.Add(pins, cylinder(10 + 20 * i, 10 + 20 * j, c.bottom, 4, c.height));
    const auto written = [&]() -> std::string {
      const auto r = exact_result(BooleanOp::Subtract, plate, pins);
      EXPECT_TRUE(r.has_value()) << r.error();
      if (!r) return "";
      EXPECT_NEAR(volume_of(*r), 60.0 * 60.0 * 5.0 - 9.0 * std::numbers::pi * 16.0 * 5.0,
                  1e-6 * 60.0 * 60.0 * 5.0);
      std::ostringstream out;
      BRepTools::Write(*r, out);
      return std::move(out).str();
    };
    const auto [alone, pooled] = same_on_pool::alone_then_pooled(written);
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(alone, pooled);
  }
}

// Curved against curved: a sphere pierced by a cylinder, two cylinders
// crossing off their axes. Each comes out exact, of the oracle's volume and
// with the right points inside.
TEST(BooleanEngineCases, CurvedAgainstCurved) {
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
  for (const Case& c : cases) expect_exact(c, 1e-4);
}

// Spheres, cones and tori as the kernel revolves them (every face closed on
// itself along a seam, poles and an apex on the sphere and the cone), against
// boxes and cylinders: exact and valid, the oracle's volume to 1e-6.
TEST(BooleanEngineCases, PolesApexesAndSeams) {
  const Case cases[] = {
      {"sphere minus a box over its top", revolved_sphere(10), box(-15, -15, 2, 30, 30, 20),
       BooleanOp::Subtract, 1},
      {"box minus a half sphere: the top cuts its equator", box(-15, -15, 0, 30, 30, 10),
       placed(revolved_sphere(6), 1, 0, 0, 90, 0, 0, 10), BooleanOp::Subtract, 1},
      {"sphere and a cylinder through its top", revolved_sphere(8), cylinder(0, 0, 0, 3, 20),
       BooleanOp::Union, 1},
      // Small pieces of the sphere's faces between the cylinder, a zone's
      // rim and a meridian: faces of a fraction of a square millimetre.
      {"sphere and a cylinder off its axes", placed(revolved_sphere(6), 1, 0, 0, 0, 0, 0, 5),
       cylinder(2, 1, -10, 2.5, 30), BooleanOp::Union, 1},
      {"cone and a box over its base", revolved_cone(10, 20), box(-20, -20, -5, 40, 40, 15),
       BooleanOp::Intersect, 1},
      {"torus minus a box along its outer and inner equators", revolved_torus(10, 3),
       box(-20, -20, 0, 40, 40, 20), BooleanOp::Subtract, 1},
      {"OpenCASCADE's sphere minus a box", sphere(1, 2, 3, 6), box(0, 0, 0, 20, 20, 20), BooleanOp::Subtract,
       1},
  };
  for (const Case& c : cases) expect_exact(c, 1e-6);
}

// Flat faces running through both poles of a sphere: the great circle they
// cut runs along the meridians that bound the sphere's halves and through
// the poles between them, or across the halves, where it cuts each pole's
// stretch of parameters in two.
TEST(BooleanEngineCases, FlatFacesThroughThePoles) {
  const TopoDS_Shape ball = revolved_sphere(10);
  const TopoDS_Shape beyond = box(0, -15, -15, 20, 30, 30);
  const Case cases[] = {
      {"sphere minus a half space through both poles", ball, beyond, BooleanOp::Subtract, 1},
      {"sphere and a half space through both poles", ball, beyond, BooleanOp::Intersect, 1},
      {"sphere minus the other half space", ball, box(-20, -15, -15, 20, 30, 30), BooleanOp::Subtract, 1},
      {"OpenCASCADE's sphere minus a half space through its poles", sphere(0, 0, 0, 10),
       box(-15, 0, -15, 30, 15, 30), BooleanOp::Subtract, 1},
      {"sphere and a half space across the halves", ball, box(-15, -15, 0, 30, 30, 15), BooleanOp::Intersect,
       1},
      {"sphere minus a half space across the halves", ball, box(-15, -15, 0, 30, 30, 15), BooleanOp::Subtract,
       1},
      {"sphere minus a half space through both poles at 30 degrees", ball,
       placed(box(0, -15, -15, 20, 30, 30), 0, 1, 0, 30, 0, 0, 0), BooleanOp::Subtract, 1},
      // Both faces end on the axis: two curves end at each pole of a half.
      {"sphere minus a wedge about its axis", ball, placed(box(0, -15, 0, 20, 30, 15), 0, 1, 0, 30, 0, 0, 0),
       BooleanOp::Subtract, 1},
  };
  for (const Case& c : cases) expect_exact(c, 1e-6);
}

// Flat faces reaching one pole of a sphere but not the other: a box whose
// face x = 0 runs from the pole to where it stops short of the other one,
// on a zone's rim (where the box's side lies in the rim's plane, so only the
// box's edge tells where its curve ends on the rim) or inside a zone.
TEST(BooleanEngineCases, FlatFacesThroughOnePole) {
  const TopoDS_Shape ball = revolved_sphere(10);
  const TopoDS_Shape top_quarter = box(0, -5, -15, 20, 20, 15);
  const TopoDS_Shape bottom_quarter = box(0, -15, 0, 20, 20, 15);
  const TopoDS_Shape short_half = box(0, -7, -15, 20, 20, 30);
  const Case cases[] = {
      {"sphere and a quarter to the top pole", ball, top_quarter, BooleanOp::Intersect, 1},
      {"sphere minus a quarter to the top pole", ball, top_quarter, BooleanOp::Subtract, 1},
      {"sphere and a quarter to the bottom pole", ball, bottom_quarter, BooleanOp::Intersect, 1},
      {"sphere minus a quarter to the bottom pole", ball, bottom_quarter, BooleanOp::Subtract, 1},
      {"sphere and a half stopping inside a zone", ball, short_half, BooleanOp::Intersect, 1},
      {"sphere minus a half stopping inside a zone", ball, short_half, BooleanOp::Subtract, 1},
      {"sphere and a half stopping inside a zone, united", ball, short_half, BooleanOp::Union, 1},
  };
  for (const Case& c : cases) expect_exact(c, 1e-6);
}

// A plane through one pole of a sphere, tilted: the circle it cuts leaves
// the pole along a meridian it then curves away from, and may cross the
// sphere's seam and its zones' rims on the way round.
TEST(BooleanEngineCases, PlanesThroughOnePole) {
  const TopoDS_Shape ball = revolved_sphere(10);
  auto tilted = [](double about_x, double about_y) {
    return placed(placed(box(-30, -30, 0, 60, 60, 30), 1, 0, 0, about_x, 0, 0, 0), 0, 1, 0, about_y, 0, 10,
                  0);
  };
  const Case cases[] = {
      {"sphere minus a half space at 30 degrees", ball, tilted(30, 0), BooleanOp::Subtract, 1},
      {"sphere and a half space at 30 degrees", ball, tilted(30, 0), BooleanOp::Intersect, 1},
      {"sphere and a half space at -30 degrees, united", ball, tilted(-30, 0), BooleanOp::Union, 1},
      {"sphere minus a half space at 60 degrees", ball, tilted(60, 0), BooleanOp::Subtract, 1},
      {"sphere minus a half space turned about both axes", ball, tilted(30, 70), BooleanOp::Subtract, 1},
      {"sphere and a half space turned about both axes", ball, tilted(30, 70), BooleanOp::Intersect, 1},
      {"the sphere turned a half turn minus a half space at 30 degrees", placed(ball, 0, 1, 0, 180, 0, 0, 0),
       tilted(30, 0), BooleanOp::Subtract, 1},
  };
  for (const Case& c : cases) expect_exact(c, 1e-6);
}

// A plane through one pole turned about both of the sphere's x and y axes:
// the circle it cuts leaves the pole inside a half of a cap, so the piece of
// that half between the circle and the meridian bounding the half has a
// loop that starts at the pole as the circle leaves it. At the top pole and
// the bottom one, in the three operations; the last rows came out right
// before the loop's start was mended and stay so.
TEST(BooleanEngineCases, PlanesThroughOnePoleTurnedAboutBothAxes) {
  const TopoDS_Shape ball = revolved_sphere(10);
  struct Row {
    const char* name;
    double pole;  // y of the pole the plane passes through
    double about_x;
    double about_y;
    BooleanOp op;
  };
  const Row rows[] = {
      {"top pole, 15 and -110 degrees, subtracted", 10, 15, -110, BooleanOp::Subtract},
      {"top pole, 45 and -110 degrees, subtracted", 10, 45, -110, BooleanOp::Subtract},
      {"top pole, -30 and 45 degrees, intersected", 10, -30, 45, BooleanOp::Intersect},
      {"top pole, -15 and 70 degrees, intersected", 10, -15, 70, BooleanOp::Intersect},
      {"top pole, 15 and -110 degrees, united", 10, 15, -110, BooleanOp::Union},
      {"top pole, 45 and -110 degrees, united", 10, 45, -110, BooleanOp::Union},
      {"bottom pole, -30 and -70 degrees, subtracted", -10, -30, -70, BooleanOp::Subtract},
      {"bottom pole, -15 and -70 degrees, subtracted", -10, -15, -70, BooleanOp::Subtract},
      {"bottom pole, 15 and 110 degrees, intersected", -10, 15, 110, BooleanOp::Intersect},
      {"bottom pole, -30 and -70 degrees, united", -10, -30, -70, BooleanOp::Union},
      {"bottom pole, -15 and -70 degrees, united", -10, -15, -70, BooleanOp::Union},
      // Turned 60 degrees about x, the circle touches the rim of the cap's
      // zone without crossing it; the rim is cut where it touches, and the
      // pieces of the cap beside the circle meet there.
      {"top pole, -60 and -25 degrees, subtracted", 10, -60, -25, BooleanOp::Subtract},
      {"top pole, 60 and 160 degrees, intersected", 10, 60, 160, BooleanOp::Intersect},
      {"top pole, -60 and 45 degrees, united", 10, -60, 45, BooleanOp::Union},
      {"bottom pole, -60 and 45 degrees, intersected", -10, -60, 45, BooleanOp::Intersect},
      {"bottom pole, 60 and 20 degrees, united", -10, 60, 20, BooleanOp::Union},
      {"top pole, 15 and -25 degrees, intersected", 10, 15, -25, BooleanOp::Intersect},
      {"bottom pole, -30 and 45 degrees, intersected", -10, -30, 45, BooleanOp::Intersect},
      {"bottom pole, -15 and 110 degrees, united", -10, -15, 110, BooleanOp::Union},
      // Turned 75 degrees about x, the circle stays close round the pole and
      // crosses the seam of the cap's halves near it; the meshes' points of
      // the piece from the pole to the seam run a little past the seam.
      {"top pole, 75 and 110 degrees, subtracted", 10, 75, 110, BooleanOp::Subtract},
      {"top pole, -75 and -110 degrees, intersected", 10, -75, -110, BooleanOp::Intersect},
      {"top pole, 75 and -110 degrees, united", 10, 75, -110, BooleanOp::Union},
      {"bottom pole, -75 and 110 degrees, subtracted", -10, -75, 110, BooleanOp::Subtract},
      {"bottom pole, -75 and -110 degrees, united", -10, -75, -110, BooleanOp::Union},
      // Turned 135 or -45 degrees about y, the circle crosses the meridian
      // where the sphere is split in halves, close by the pole: the crossing
      // is found on that meridian's circle, which a fitted curve misses there
      // by more than its tolerance.
      {"top pole, -75 and -45 degrees, subtracted", 10, -75, -45, BooleanOp::Subtract},
      {"top pole, -75 and -45 degrees, united", 10, -75, -45, BooleanOp::Union},
      {"top pole, 75 and 135 degrees, intersected", 10, 75, 135, BooleanOp::Intersect},
      {"bottom pole, 75 and -45 degrees, subtracted", -10, 75, -45, BooleanOp::Subtract},
      {"bottom pole, 75 and -45 degrees, united", -10, 75, -45, BooleanOp::Union},
      {"bottom pole, -75 and 135 degrees, intersected", -10, -75, 135, BooleanOp::Intersect},
  };
  // OpenCASCADE's own boolean misses the cap in some of these positions, so
  // the volume is held to the closed form: the box's bottom face, through
  // the pole, leaves on the box's side a cap whose height the turn about x
  // alone sets.
  const double pi = std::acos(-1.0);
  auto cap = [&](double h) { return pi * h * h * (30 - h) / 3; };
  const double whole = 4 * pi * 1000 / 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TopoDS_Shape tool = placed(placed(box(-30, -30, 0, 60, 60, 30), 1, 0, 0, r.about_x, 0, 0, 0), 0, 1,
                                     0, r.about_y, 0, r.pole, 0);
    const double inside = cap(10 + r.pole * std::sin(r.about_x * pi / 180));
    const double volume = r.op == BooleanOp::Intersect  ? inside
                          : r.op == BooleanOp::Subtract ? whole - inside
                                                        : whole + 108000 - inside;
    expect_exact_of_volume(r.op, ball, tool, volume);
  }
}

// A box taking a quarter of the sphere off, whose edge across the sphere
// (where its faces x = 0 and y = 0 meet, along the sphere's z axis) ends at
// two corners on the sphere, its edges there grazing it. The meshes put the
// curves' ends just inside that edge rather than at its corners; they end
// at the corners exactly. A box at each corner of the sphere's quarters, in
// the three operations.
TEST(BooleanEngineCases, BoxWithCornersOnTheSphere) {
  const TopoDS_Shape ball = revolved_sphere(10);
  struct Row {
    const char* name;
    double x;  // the box's lowest corner in x and y
    double y;
    BooleanOp op;
  };
  const Row rows[] = {
      {"x and y above 0, subtracted", 0, 0, BooleanOp::Subtract},
      {"x below 0, subtracted", -20, 0, BooleanOp::Subtract},
      {"y below 0, subtracted", 0, -20, BooleanOp::Subtract},
      {"x and y below 0, subtracted", -20, -20, BooleanOp::Subtract},
      {"x and y above 0, intersected", 0, 0, BooleanOp::Intersect},
      {"x below 0, intersected", -20, 0, BooleanOp::Intersect},
      {"y below 0, intersected", 0, -20, BooleanOp::Intersect},
      {"x and y below 0, intersected", -20, -20, BooleanOp::Intersect},
      {"x and y above 0, united", 0, 0, BooleanOp::Union},
      {"x below 0, united", -20, 0, BooleanOp::Union},
      {"y below 0, united", 0, -20, BooleanOp::Union},
      {"x and y below 0, united", -20, -20, BooleanOp::Union},
  };
  const double whole = 4 * std::acos(-1.0) * 1000 / 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TopoDS_Shape tool = box(r.x, r.y, -10, 20, 20, 20);
    const double volume = r.op == BooleanOp::Intersect  ? whole / 4
                          : r.op == BooleanOp::Subtract ? 3 * whole / 4
                                                        : 8000 + 3 * whole / 4;
    expect_exact_of_volume(r.op, ball, tool, volume);
  }
}

// A box whose face y = 0 through the sphere's centre reaches a tenth or
// three tenths of a millimetre past the sphere's meridians at x = 0: the
// face's edges at z = -10 and 10 touch the sphere inside them, the box's
// bottom and top tangent to it there, and the circle the face cuts ends at
// those points, where it meets the meridians. United, the face keeps beside
// its big piece two slivers between the circle and those edges, each
// meeting the big piece at a touching point only.
TEST(BooleanEngineCases, BoxEdgesGrazingTheSphereInsideThem) {
  const TopoDS_Shape ball = revolved_sphere(10);
  struct Row {
    const char* name;
    double x;  // the box's lowest corner in x and y
    double y;
    double past;  // how far the face reaches past x = 0, or past y = 0
  };
  const Row rows[] = {
      {"x below 0, y above 0, a tenth past", -19.9, 0, 0.1},
      {"x below 0, y below 0, a tenth past", -19.9, -20, 0.1},
      {"x below 0, y above 0, three tenths past", -19.7, 0, 0.3},
      {"x below 0, y below 0, three tenths past", -19.7, -20, 0.3},
      {"x above 0, y above 0, a tenth past", -0.1, 0, 0.1},
      {"x above 0, y below 0, a tenth past", -0.1, -20, 0.1},
      {"x above 0, y above 0, three tenths past", -0.3, 0, 0.3},
      {"x above 0, y below 0, three tenths past", -0.3, -20, 0.3},
      // The box's face x = 0 in the sphere's plane of its meridians instead,
      // its face across y reaching past y = 0: the great circle the face
      // x = 0 cuts runs along the sphere's own meridian edges, and touches
      // the face's edges at z = -10 and 10 on the equator.
      {"face x = 0, x above 0, y below 0, a tenth past", 0, -19.9, 0.1},
      {"face x = 0, x above 0, y below 0, three tenths past", 0, -19.7, 0.3},
      {"face x = 0, x below 0, y below 0, a tenth past", -20, -19.9, 0.1},
      {"face x = 0, x below 0, y below 0, three tenths past", -20, -19.7, 0.3},
      {"face x = 0, x above 0, y above 0, a tenth past", 0, -0.1, 0.1},
      {"face x = 0, x above 0, y above 0, three tenths past", 0, -0.3, 0.3},
      {"face x = 0, x below 0, y above 0, a tenth past", -20, -0.1, 0.1},
      {"face x = 0, x below 0, y above 0, three tenths past", -20, -0.3, 0.3},
  };
  const double pi = std::acos(-1.0);
  const double whole = 4 * pi * 1000 / 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The box holds a quarter of the sphere and the slice of the other
    // quarter on its side of y = 0 as far as the face reaches past x = 0
    // (or on its side of x = 0, as far as it reaches past y = 0).
    const double h = 10 - r.past;
    const double inside = (whole - pi * h * h * (30 - h) / 3) / 2;
    expect_exact_of_volume(BooleanOp::Union, ball, box(r.x, r.y, -10, 20, 20, 20), 8000 + whole - inside);
  }
}

// A plane through one pole along the sphere's z axis, its normal turned off
// the y axis about z: the circle it cuts passes through the pole alone, so
// it goes in as two pieces, cut at the pole and halfway round. The union's
// box is small enough that the cap's volume shows within the bound.
TEST(BooleanEngineCases, PlanesAlongTheZAxisThroughOnePole) {
  const TopoDS_Shape ball = revolved_sphere(10);
  auto upright = [](double about_z) {
    return placed(placed(box(-30, -30, 0, 60, 60, 30), 1, 0, 0, 90, 0, 0, 0), 0, 0, 1, about_z, 0, 10, 0);
  };
  auto small = [](double about_z) {
    return placed(placed(box(-15, -15, 0, 30, 30, 15), 1, 0, 0, 90, 0, 0, 0), 0, 0, 1, about_z, 0, 10, 0);
  };
  // Through the bottom pole instead.
  auto below = [](double about_z) {
    return placed(placed(box(-30, -30, 0, 60, 60, 30), 1, 0, 0, 90, 0, 0, 0), 0, 0, 1, about_z, 0, -10, 0);
  };
  const Case cases[] = {
      {"sphere minus a half space at 30 degrees", ball, upright(30), BooleanOp::Subtract, 1},
      {"sphere and a half space at -30 degrees, united", ball, small(-30), BooleanOp::Union, 1},
      {"sphere minus a half space at -30 degrees", ball, upright(-30), BooleanOp::Subtract, 1},
      {"sphere minus a half space at 45 degrees", ball, upright(45), BooleanOp::Subtract, 1},
      // At 30 degrees the circle touches the rim of the cap's zone halfway
      // round: it goes in as two pieces cut at the pole and at the touching
      // point, and the pieces of the cap's half on either side of it each
      // pass through the pole without the pole's edge.
      {"sphere and a half space at 30 degrees", ball, upright(30), BooleanOp::Intersect, 1},
      {"sphere and a half space at -30 degrees", ball, upright(-30), BooleanOp::Intersect, 1},
      {"sphere and a half space at 60 degrees", ball, upright(60), BooleanOp::Intersect, 1},
      {"sphere minus a half space through the bottom pole at 30 degrees", ball, below(30),
       BooleanOp::Subtract, 1},
  };
  for (const Case& c : cases) expect_exact(c, 1e-6);
}

// A plane through the bottom pole along the sphere's z axis, turned less
// than 30 degrees about z the way that puts the middle of the circle it cuts
// at the pole: there the side of each face along the circle is read from
// the sphere's normal at the pole, which the rounding of the revolved
// sphere's poles once turned astray, swapping inside and outside. In each
// operation, against the closed form: the box's side of the plane holds a
// cap of height 10 − 10 cos(turn).
TEST(BooleanEngineCases, PlanesAlongTheZAxisThroughTheBottomPole) {
  const TopoDS_Shape ball = revolved_sphere(10);
  struct Row {
    const char* name;
    double about_z;
    BooleanOp op;
  };
  const Row rows[] = {
      {"-15 degrees, subtracted", -15, BooleanOp::Subtract},
      {"-20 degrees, subtracted", -20, BooleanOp::Subtract},
      {"-15 degrees, intersected", -15, BooleanOp::Intersect},
      {"-20 degrees, intersected", -20, BooleanOp::Intersect},
      {"-15 degrees, united", -15, BooleanOp::Union},
      {"-20 degrees, united", -20, BooleanOp::Union},
  };
  const double pi = std::acos(-1.0);
  auto cap = [&](double h) { return pi * h * h * (30 - h) / 3; };
  const double whole = 4 * pi * 1000 / 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TopoDS_Shape tool =
        placed(placed(box(-30, -30, 0, 60, 60, 30), 1, 0, 0, 90, 0, 0, 0), 0, 0, 1, r.about_z, 0, -10, 0);
    const double inside = cap(10 - 10 * std::cos(r.about_z * pi / 180));
    const double volume = r.op == BooleanOp::Intersect  ? inside
                          : r.op == BooleanOp::Subtract ? whole - inside
                                                        : whole + 108000 - inside;
    expect_exact_of_volume(r.op, ball, tool, volume);
  }
}

// Faces lying on faces of the other solid, at positions where the answer
// once depended on a hash of the first vertex: every face is placed from a
// point inside it, and coincident seams become one edge.
TEST(BooleanEngineCases, FacesLyingOnEachOther) {
  const TopoDS_Shape plate = box(-20, -20, 0, 40, 40, 5);
  std::vector<Case> cases;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {2.0, 2.0}, {-4.5, 10.0}, {9.0, -1.0}, {3.0, 0.0}})
    cases.push_back(
        {"a cube standing on a plate", plate, box(x - 5, y - 5, 5, 10, 10, 10), BooleanOp::Union, 1});
  const TopoDS_Shape cube = box(0, 0, 0, 10, 10, 10);
  cases.push_back({"two boxes sharing a face", cube, box(10, 0, 0, 10, 10, 10), BooleanOp::Union, 1});
  cases.push_back(
      {"a box sharing the top, bottom and a side", cube, box(5, 0, 0, 10, 10, 10), BooleanOp::Union, 1});
  cases.push_back({"a pocket flush with the top", cube, box(2, 2, 5, 6, 6, 5), BooleanOp::Subtract, 1});
  cases.push_back({"a block inside on the bottom", cube, box(2, 2, 0, 6, 6, 5), BooleanOp::Intersect, 1});
  cases.push_back({"the same cube", cube, box(0, 0, 0, 10, 10, 10), BooleanOp::Union, 1});
  cases.push_back({"a boss on a plate", plate, cylinder(0, 0, 5, 8, 10), BooleanOp::Union, 1});
  cases.push_back({"a plate minus a hole flush with its top and bottom", plate, cylinder(3, 4, 0, 5, 5),
                   BooleanOp::Subtract, 1});
  for (const Case& c : cases) expect_exact(c, 1e-6);
  // Touching face to face, the bodies have no volume in common.
  auto touching = boolean::apply_solid_boolean(BooleanOp::Intersect, kernel_solid(cube),
                                               kernel_solid(box(10, 0, 0, 10, 10, 10)));
  ASSERT_TRUE(touching.has_value()) << touching.error();
  EXPECT_TRUE(touching->shells.empty());
}

// Curved bodies meeting on a shared circle or touching along a circle or a
// line: their meeting is put together from the closed form of the
// surfaces'. Each result is exact and valid, of its closed-form volume,
// every sample point on the side the operation puts it.
TEST(BooleanEngineCases, CurvedBodiesMeetingOnASharedCircleOrTouching) {
  const double pi = std::acos(-1.0);
  const auto on_top = [](const TopoDS_Shape& s, double z) { return placed(s, 0, 0, 1, 0, 0, 0, z); };
  const double ball8 = 4 * pi * 512 / 3;
  const struct {
    const char* name;
    BooleanOp op;
    TopoDS_Shape a;
    TopoDS_Shape b;
    double volume;
  } rows[] = {
      // A sphere touching the cylinder's side along its rim, the rim in the
      // plane through its centre.
      {"a sphere on the end of a cylinder of its radius", BooleanOp::Union, cylinder(0, 0, 0, 8, 20),
       on_top(revolved_sphere(8), 20), pi * 64 * 20 + ball8 / 2},
      {"a cylinder less a sphere of its radius at its end", BooleanOp::Subtract, cylinder(0, 0, 0, 8, 20),
       on_top(revolved_sphere(8), 20), pi * 64 * 20 - ball8 / 2},
      {"a sphere less a cylinder of its radius", BooleanOp::Subtract, revolved_sphere(8),
       cylinder(0, 0, 0, 8, 20), ball8 / 2},
      // A cone on the rim both share, its base on the cylinder's top.
      {"a pointed cone on a cylinder of its radius", BooleanOp::Union, cylinder(0, 0, 0, 5, 20),
       on_top(revolved_cone(5, 10), 20), pi * 25 * 20 + pi * 25 * 10 / 3},
      {"a cylinder less a cone of its radius from its end", BooleanOp::Subtract, cylinder(0, 0, 0, 5, 20),
       placed(revolved_cone(5, 10), 1, 0, 0, 180, 0, 0, 20), pi * 25 * 20 - pi * 25 * 10 / 3},
      // The box's sides touch the cylinder along lines.
      {"a box along a cylinder", BooleanOp::Intersect, box(-10, -10, 0, 20, 20, 10),
       cylinder(0, 0, -5, 10, 20), 1000 * pi},
      // Crossing at a shallow angle, the meshes' crossing points come a
      // little out of order.
      {"a sphere r 9 on a cylinder r 8", BooleanOp::Union, cylinder(0, 0, 0, 8, 30),
       on_top(revolved_sphere(9), 30),
       pi * 64 * 30 + 4 * pi * 729 / 3 - 2 * pi * (729 - 17 * std::sqrt(17.0)) / 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    expect_exact_of_volume(r.op, r.a, r.b, r.volume);
  }
}

}  // namespace
}  // namespace corvantile::boolean_test
