/*
 * Checks the volume and the fault message of bodies built from known outlines. Lines and arcs are
 * gathered into loops, the loops are extruded into a solid's faces, and both the signed volume and
 * the wording of the fault are compared with values worked out by hand. The mesh cases start from
 * one sound tetrahedron and spoil a copy of it in one way each. No fault is an empty optional, and
 * a second optional argument brings in the volume to compare with.
 */
#include "core/solid/body_check.h"

#include <gtest/gtest.h>

#include <numbers>

#include "core/extrude/extrude.h"

namespace corvantile::body_check {
namespace {

using extrude::EdgeKind;
using extrude::EdgeLoop;
using extrude::LoopEdge;
using geom2d::Point2;

LoopEdge line(Point2 a, Point2 b) {
  LoopEdge e;
  e.start = a;
  e.end = b;
  return e;
}

// A full circle about (cx, cy), counter-clockwise unless `cw`.
LoopEdge circle(double cx, double cy, double r, bool cw) {
  LoopEdge e;
  e.kind = EdgeKind::Arc;
  e.ccw = !cw;
  // Start and end coincide, so the points alone can't tell a full turn from none; the sweep of ±2π
  // does.
  e.start = e.end = {cx + r, cy};
  e.centre = {cx, cy};
  e.radius = r;
  e.sweep = cw ? -2 * std::numbers::pi : 2 * std::numbers::pi;
  return e;
}

EdgeLoop square(double side, bool cw) {
  EdgeLoop l{line({0, 0}, {side, 0}), line({side, 0}, {side, side}), line({side, side}, {0, side}),
             line({0, side}, {0, 0})};
  if (cw) {
    EdgeLoop back;
    // Both the order of the edges and the ends of each are swapped. Doing only one would leave
    // edges that no longer join end to start.
    for (auto it = l.rbegin(); it != l.rend(); ++it) back.push_back(line(it->end, it->start));
    return back;
  }
  return l;
}

model::ExportBody solid_of(const std::vector<EdgeLoop>& loops, double depth) {
  return {model::SolidShape{extrude::region_faces(loops, depth), {}}, "part", std::nullopt};
}

TEST(BodyCheck, VolumeOfFacesAndFaults) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    std::vector<EdgeLoop> loops;
    double volume;
    std::optional<std::string> fault;
  };
  // All are extruded by 3, so the plate is 100 × 3 = 300. The volume is signed: a clockwise
  // outline counts as negative, and a hole turned counter-clockwise adds its 4π instead of taking
  // it away.
  const Case cases[] = {
      {"a square plate", {square(10, false)}, 300, std::nullopt},
      {"a round rod, one cylindrical face", {{circle(0, 0, 2, false)}}, 3 * pi * 4, std::nullopt},
      {"a plate with a round hole",
       {square(10, false), {circle(5, 5, 2, true)}},
       3 * (100 - 4 * pi),
       std::nullopt},
      // Its faces' loops turn the wrong way: the shell check says so first.
      {"a plate turned inside out",
       {square(10, true)},
       -300,
       "its faces don't close up into a shell, or their outlines cross, touch or turn the wrong way"},
      {"a hole turned the wrong way",
       {square(10, false), {circle(5, 5, 2, false)}},
       3 * (100 + 4 * pi),
       "its faces don't close up into a shell, or their outlines cross, touch or turn the wrong way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::ExportBody body = solid_of(c.loops, 3);
    EXPECT_NEAR(solid_volume(std::get<model::SolidShape>(body.shape)), c.volume, 1e-9);
    EXPECT_EQ(body_fault(body, std::nullopt), c.fault);
  }
}

TEST(BodyCheck, ExpectedVolumeAndMeshes) {
  const model::ExportBody plate = solid_of({square(10, false)}, 3);
  EXPECT_EQ(body_fault(plate, ExpectedVolume{300, 1e-6}), std::nullopt);
  // The tolerance is in mm³, not a ratio: the gap of 50 is over 1, though it is only 0.2 of 250.
  EXPECT_EQ(body_fault(plate, ExpectedVolume{250, 1}),
            "its volume is 300 mm³ where its outline's area × depth is 250 mm³");

  // A unit tetrahedron, then with a face missing and with one turned round.
  model::MeshPart tet{
      "t", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}, {}};
  EXPECT_EQ(body_fault({tet, "t", {}}, ExpectedVolume{1.0 / 6, 1e-12}), std::nullopt);
  model::MeshPart open = tet;
  // Without (0, 3, 2) its edges 0–3, 3–2 and 2–0 are each run by one triangle only.
  open.triangles.pop_back();
  EXPECT_EQ(body_fault({open, "t", {}}, std::nullopt),
            "its triangles don't close up, each edge run once each way");
  model::MeshPart inside_out = tet;
  // Turning every triangle keeps the edges paired, so only the sign of the volume, -1/6, gives it
  // away.
  for (auto& t : inside_out.triangles) std::swap(t[1], t[2]);
  EXPECT_EQ(body_fault({inside_out, "t", {}}, std::nullopt), "it is turned inside out (volume -0.1667 mm³)");
}

}  // namespace
}  // namespace corvantile::body_check
