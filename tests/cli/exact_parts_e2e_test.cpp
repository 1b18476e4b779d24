// Everyday parts built with `apply` and written by `project export`, read
// back by OpenCASCADE: each comes out exact (no note of meshes, analytic
// faces and few of them), one valid closed solid whose every edge's curve in
// space and curves on its faces agree (within the edge's tolerance as the
// reader gives it, searched along the whole edge), of its closed-form volume
// to 0.01 % (to a millionth where the row says).
// The rows that take long run when CORVANTILE_HEAVY_PARTS is set.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

constexpr double kPi = std::numbers::pi;

std::string num(double v) {
  std::string s = std::to_string(v);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string vec(double x, double y, double z) {
  return "[" + num(x) + ", " + num(y) + ", " + num(z) + "]";
}

// A primitive placed by its node's transform, its shape's keys given as JSON.
std::string prim(int id, const std::string& shape_keys, double x = 0, double y = 0, double z = 0,
                 double rx = 0, double ry = 0, double rz = 0) {
  return R"({"op": "add_feature", "id": )" + std::to_string(id) + R"(, "feature": "primitive", )" +
         shape_keys + R"(, "transform": {"translate": )" + vec(x, y, z) + R"(, "rotate": )" +
         vec(rx, ry, rz) + "}}";
}

std::string feature(int id, const std::string& keys, const std::vector<int>& children) {
  std::string list;
  for (int c : children) list += (list.empty() ? "" : ", ") + std::to_string(c);
  return R"({"op": "add_feature", "id": )" + std::to_string(id) + ", " + keys + R"(, "children": [)" + list +
         "]}";
}

std::string boolean(int id, const char* op, const std::vector<int>& children) {
  return feature(id, R"("feature": "boolean", "combine": ")" + std::string(op) + "\"", children);
}

std::string box(int id, double sx, double sy, double sz, double x = 0, double y = 0, double z = 0) {
  return prim(id, R"("shape": "box", "size": )" + vec(sx, sy, sz), x, y, z);
}

std::string cyl(int id, double r, double h, double x = 0, double y = 0, double z = 0, double ry = 0) {
  return prim(id, R"("shape": "cylinder", "radius": )" + num(r) + R"(, "height": )" + num(h), x, y, z, 0, ry);
}

std::string commands(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const std::string& c : list) out += (out.size() > 1 ? ",\n" : "\n") + c;
  return out + "\n]";
}

double cap(double R, double h) {
  return kPi * h * h * (3 * R - h) / 3;
}

struct Part {
  std::string name;
  std::string commands;
  double volume;
  int max_faces;
  // Faces of these kinds the solid must have at least (planes, cylinders,
  // cones, spheres, tori).
  std::vector<std::pair<std::string, int>> kinds;
  bool heavy = false;
  // The largest difference from `volume` allowed, relative to it.
  double relative = 1e-4;
};

std::string holed_plate(int per_side) {
  std::vector<std::string> list{box(1, 200, 200, 10)};
  std::vector<int> ids{1};
  const double step = 200.0 / per_side;
  for (int a = 0; a < per_side; ++a)
    for (int b = 0; b < per_side; ++b) {
      const int id = 2 + a * per_side + b;
      list.push_back(cyl(id, 4, 20, -100 + step * (a + 0.5), -100 + step * (b + 0.5), -5));
      ids.push_back(id);
    }
  list.push_back(boolean(2 + per_side * per_side, "subtract", ids));
  return commands(list);
}

std::vector<Part> parts() {
  std::vector<Part> out;
  const std::string sphere10 = R"("shape": "sphere", "radius": 10)";
  out.push_back({"sphere minus a box over its top",
                 commands({prim(1, sphere10), box(2, 30, 30, 20, 0, 0, 2), boolean(3, "subtract", {1, 2})}),
                 4 * kPi * 1000 / 3 - cap(10, 8),
                 12,
                 {{"spheres", 1}}});
  out.push_back({"box minus a half sphere",
                 commands({box(1, 30, 30, 10), prim(2, R"("shape": "sphere", "radius": 6)", 0, 0, 10, 90),
                           boolean(3, "subtract", {1, 2})}),
                 9000 - 2 * kPi * 216 / 3,
                 14,
                 {{"spheres", 1}}});
  const double h = 8 - std::sqrt(55.0);
  // The top face passes half a millimetre from both poles of the sphere.
  out.push_back({"box minus a sphere by its poles",
                 commands({box(1, 30, 30, 10), prim(2, R"("shape": "sphere", "radius": 6)", 0, 0, 10.5),
                           boolean(3, "subtract", {1, 2})}),
                 9000 - cap(6, 5.5),
                 14,
                 {{"spheres", 1}}});
  // The box's face x = 0 holds both poles and runs along the meridians
  // where the sphere's surface closes on itself.
  out.push_back(
      {"sphere minus a box through both poles",
       commands({prim(1, sphere10), box(2, 20, 30, 30, 10, 0, -15), boolean(3, "subtract", {1, 2})}),
       2 * kPi * 1000 / 3,
       4,
       {{"spheres", 1}, {"planes", 1}}});
  out.push_back(
      {"sphere and a box through both poles",
       commands({prim(1, sphere10), box(2, 20, 30, 30, 10, 0, -15), boolean(3, "intersect", {1, 2})}),
       2 * kPi * 1000 / 3,
       4,
       {{"spheres", 1}, {"planes", 1}}});
  // The box's top z = 0 holds both poles and crosses both halves.
  out.push_back({"sphere and a box across both poles",
                 commands({prim(1, sphere10), box(2, 30, 30, 15), boolean(3, "intersect", {1, 2})}),
                 2 * kPi * 1000 / 3,
                 8,
                 {{"spheres", 1}, {"planes", 1}}});
  // Two faces ending on the axis: a quarter taken out about it.
  out.push_back({"sphere minus a wedge about its axis",
                 commands({prim(1, sphere10), box(2, 20, 30, 15, 10), boolean(3, "subtract", {1, 2})}),
                 kPi * 1000,
                 10,
                 {{"spheres", 1}, {"planes", 2}}});
  // The box's face x = 0 reaches one pole and stops short of the other:
  // inside the zone by that pole, or on a zone's rim, where the box's side
  // lies in the rim's plane.
  const double ball = 4 * kPi * 1000 / 3;
  out.push_back(
      {"sphere minus a box whose side stops short of a pole",
       commands({prim(1, sphere10), box(2, 20, 20, 30, 10, 3, -15), boolean(3, "subtract", {1, 2})}),
       (ball + cap(10, 3)) / 2,
       6,
       {{"spheres", 1}, {"planes", 2}}});
  out.push_back(
      {"sphere and a quarter box reaching one pole",
       commands({prim(1, sphere10), box(2, 20, 20, 15, 10, 5, -15), boolean(3, "intersect", {1, 2})}),
       (ball - cap(10, 5)) / 4,
       5,
       {{"spheres", 1}, {"planes", 3}}});
  out.push_back({"sphere minus a quarter box reaching the other pole",
                 commands({prim(1, sphere10), box(2, 20, 20, 15, 10, -5, 0), boolean(3, "subtract", {1, 2})}),
                 ball - (ball - cap(10, 5)) / 4,
                 9,
                 {{"spheres", 1}, {"planes", 3}}});
  // The box's bottom face, turned about the pole (0, 10, 0), passes through
  // that pole alone: the circle it cuts leaves the pole along a meridian and
  // curves away from it, across the zones' rims and the seam.
  auto tilted = [&](int id, double rx, double ry) {
    return prim(id, R"("shape": "box", "size": [60, 60, 30])", 0, 10, 0, rx, ry);
  };
  out.push_back({"sphere minus a box tilted through one pole",
                 commands({prim(1, sphere10), tilted(2, 30, 0), boolean(3, "subtract", {1, 2})}),
                 cap(10, 5),
                 5,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere and a box tilted steeply through one pole",
                 commands({prim(1, sphere10), tilted(2, 60, 0), boolean(3, "intersect", {1, 2})}),
                 ball - cap(10, 10 - 5 * std::sqrt(3.0)),
                 7,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere and a box tilted the other way through one pole",
                 commands({prim(1, sphere10), tilted(2, -30, 0), boolean(3, "union", {1, 2})}),
                 108000 + ball - cap(10, 5),
                 12,
                 {{"spheres", 1}, {"planes", 5}}});
  out.push_back({"sphere minus a box turned about two axes through one pole",
                 commands({prim(1, sphere10), tilted(2, 30, 70), boolean(3, "subtract", {1, 2})}),
                 cap(10, 5),
                 5,
                 {{"spheres", 1}, {"planes", 1}}});
  // Turned about both the x and the y axis, the circle leaves the pole inside
  // a half of the cap: the piece of that half between the circle and the
  // half's meridian starts its loop at the pole.
  auto turned = [&](int id, double y, double rx, double ry) {
    return prim(id, R"("shape": "box", "size": [60, 60, 30])", 0, y, 0, rx, ry);
  };
  out.push_back({"sphere minus a box turned about two axes, leaving the pole inside a half",
                 commands({prim(1, sphere10), turned(2, 10, 30, -70), boolean(3, "subtract", {1, 2})}),
                 cap(10, 5),
                 5,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere and a box turned about two axes, leaving the pole inside a half",
                 commands({prim(1, sphere10), turned(2, 10, -15, -70), boolean(3, "intersect", {1, 2})}),
                 cap(10, 10 - 10 * std::sin(15 * kPi / 180)),
                 6,
                 {{"spheres", 1}, {"planes", 1}}});
  // Its circle touches the upper rim of the sphere's zones, so the piece of
  // the zone beside it comes in two faces that meet at the touching point.
  out.push_back({"sphere and a box turned about two axes through the bottom pole, united",
                 commands({prim(1, sphere10), turned(2, -10, 30, 45), boolean(3, "union", {1, 2})}),
                 108000 + ball - cap(10, 5),
                 13,
                 {{"spheres", 1}, {"planes", 6}}});
  // Turned 60 or 30 degrees about x, the circle the face cuts touches a rim
  // of the sphere's zones without crossing it: the rim and the circle meet
  // at one vertex there.
  out.push_back({"sphere minus a box whose circle touches the upper rim",
                 commands({prim(1, sphere10), turned(2, 10, -60, -25), boolean(3, "subtract", {1, 2})}),
                 ball - cap(10, 10 - 5 * std::sqrt(3.0)),
                 8,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere and a box whose circle touches the lower rim, united",
                 commands({prim(1, sphere10), turned(2, 10, -30, 25), boolean(3, "union", {1, 2})}),
                 108000 + ball - cap(10, 5),
                 13,
                 {{"spheres", 1}, {"planes", 6}}});
  out.push_back({"sphere and a box through the bottom pole whose circle touches a rim",
                 commands({prim(1, sphere10), turned(2, -10, -60, 45), boolean(3, "intersect", {1, 2})}),
                 cap(10, 10 + 5 * std::sqrt(3.0)),
                 8,
                 {{"spheres", 1}, {"planes", 1}}});
  // Turned 75 degrees about x, the circle stays close round the pole and
  // crosses the seam of the cap's halves near it, leaving a thin cap.
  out.push_back({"sphere minus a box turned 75 degrees about x through one pole",
                 commands({prim(1, sphere10), turned(2, 10, 75, 110), boolean(3, "subtract", {1, 2})}),
                 cap(10, 10 - 10 * std::sin(75 * kPi / 180)),
                 3,
                 {{"spheres", 1}, {"planes", 1}}});
  // A quarter of the sphere taken off by a box whose edge along the z axis
  // ends at two corners on the sphere, the box's edges there grazing it.
  out.push_back(
      {"sphere minus a box with two corners on it",
       commands({prim(1, sphere10), box(2, 20, 20, 20, 10, 10, -10), boolean(3, "subtract", {1, 2})}),
       3 * ball / 4,
       7,
       {{"spheres", 1}, {"planes", 2}}});
  out.push_back(
      {"sphere and a box with two corners on it",
       commands({prim(1, sphere10), box(2, 20, 20, 20, -10, -10, -10), boolean(3, "intersect", {1, 2})}),
       ball / 4,
       4,
       {{"spheres", 1}, {"planes", 2}}});
  out.push_back({"sphere and a box with two corners on it, united",
                 commands({prim(1, sphere10), box(2, 20, 20, 20, 10, -10, -10), boolean(3, "union", {1, 2})}),
                 8000 + 3 * ball / 4,
                 11,
                 {{"spheres", 1}, {"planes", 6}}});
  // The box's face y = 0 reaches a tenth or three tenths of a millimetre
  // past x = 0: its edges at z = -10 and 10 touch the sphere inside them.
  // United, the face keeps two slivers beside its big piece, meeting it at
  // the touching points.
  const auto past = [&](double a) { return 8000 + ball - (ball - cap(10, 10 - a)) / 2; };
  out.push_back(
      {"sphere and a box whose edges graze it inside them, united",
       commands({prim(1, sphere10), box(2, 20, 20, 20, -9.9, -10, -10), boolean(3, "union", {1, 2})}),
       past(0.1),
       13,
       {{"spheres", 1}, {"planes", 6}}});
  out.push_back({"sphere and a box whose edges graze it inside them on the other side, united",
                 commands({prim(1, sphere10), box(2, 20, 20, 20, 9.7, 10, -10), boolean(3, "union", {1, 2})}),
                 past(0.3),
                 13,
                 {{"spheres", 1}, {"planes", 6}}});
  // Its face x = 0 in the sphere's plane of its halves' meridians instead,
  // the face across y reaching past y = 0: the circle the face cuts runs
  // along those meridians and touches its edges at z = -10 and 10.
  out.push_back(
      {"sphere and a box in the plane of its meridians whose edges graze it, united",
       commands({prim(1, sphere10), box(2, 20, 20, 20, 10, -9.9, -10), boolean(3, "union", {1, 2})}),
       past(0.1),
       13,
       {{"spheres", 1}, {"planes", 6}}});
  out.push_back(
      {"sphere and a box in the plane of its meridians whose edges graze it on the other side, united",
       commands({prim(1, sphere10), box(2, 20, 20, 20, -10, 9.7, -10), boolean(3, "union", {1, 2})}),
       past(0.3),
       13,
       {{"spheres", 1}, {"planes", 6}}});
  // The box keeps its face's pieces outside the sphere, as the union does.
  out.push_back(
      {"box minus a sphere in the plane of whose meridians its edges graze it",
       commands({prim(1, sphere10), box(2, 20, 20, 20, 10, -9.9, -10), boolean(3, "subtract", {2, 1})}),
       8000 - (ball - cap(10, 9.9)) / 2,
       10,
       {{"spheres", 1}, {"planes", 6}}});
  // Turned about z, the face leaves the pole along the meridians where the
  // sphere's caps are cut in halves.
  auto upright = [&](int id, double y, double rz) {
    return prim(id, R"("shape": "box", "size": [60, 60, 30])", 0, y, 0, 90, 0, rz);
  };
  out.push_back({"sphere minus a box leaving one pole along the halves' meridians",
                 commands({prim(1, sphere10), upright(2, 10, 60), boolean(3, "subtract", {1, 2})}),
                 cap(10, 5),
                 3,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere and a box leaving the other pole along the halves' meridians",
                 commands({prim(1, sphere10), upright(2, -10, -70), boolean(3, "intersect", {1, 2})}),
                 cap(10, 10 - 10 * std::cos(70 * kPi / 180)),
                 4,
                 {{"spheres", 1}, {"planes", 1}}});
  // Turned 25 degrees through the top pole or 44 through the bottom one, the
  // side of the faces along the circle is read where it passes through the
  // pole, from the sphere's normal there.
  const double tip = cap(10, 10 - 10 * std::cos(25 * kPi / 180));
  const double foot = cap(10, 10 - 10 * std::cos(44 * kPi / 180));
  const struct {
    double pole;
    double turn;
    const char* op;
    double volume;
    int faces;
    int planes;
  } through_pole[] = {
      {10, 25, "subtract", tip, 2, 1},       {10, 25, "intersect", ball - tip, 7, 1},
      {10, 25, "union", 108000 + tip, 7, 6}, {-10, -44, "subtract", ball - foot, 8, 1},
      {-10, -44, "intersect", foot, 3, 1},   {-10, -44, "union", 108000 + ball - foot, 13, 6},
  };
  for (const auto& r : through_pole)
    out.push_back({"sphere and a box through one pole turned " + num(r.turn) + " degrees about z, " + r.op,
                   commands({prim(1, sphere10), upright(2, r.pole, r.turn), boolean(3, r.op, {1, 2})}),
                   r.volume,
                   r.faces,
                   {{"spheres", 1}, {"planes", r.planes}}});
  // Turned 30 degrees, the face cuts a circle through the pole alone, made
  // of two edges that meet at the pole and halfway round.
  const double low = 10 - 10 * std::cos(kPi / 6);
  out.push_back({"sphere minus a box through one pole 30 degrees off its axis",
                 commands({prim(1, sphere10), upright(2, 10, 30), boolean(3, "subtract", {1, 2})}),
                 cap(10, low),
                 3,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere and a box through one pole 30 degrees the other way, united",
                 commands({prim(1, sphere10), upright(2, 10, -30), boolean(3, "union", {1, 2})}),
                 108000 + cap(10, low),
                 8,
                 {{"spheres", 1}, {"planes", 6}}});
  // Halfway round, that circle touches the rim of the cap's zone: the rim is
  // cut there, and the pieces of the cap's half beside the circle pass
  // through the pole without the pole's edge.
  out.push_back({"sphere and a box through one pole 30 degrees off its axis",
                 commands({prim(1, sphere10), upright(2, 10, 30), boolean(3, "intersect", {1, 2})}),
                 ball - cap(10, low),
                 8,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back({"sphere minus a box through the bottom pole 30 degrees off its axis",
                 commands({prim(1, sphere10), upright(2, -10, 30), boolean(3, "subtract", {1, 2})}),
                 ball - cap(10, low),
                 8,
                 {{"spheres", 1}, {"planes", 1}}});
  out.push_back(
      {"sphere and a cylinder",
       commands({prim(1, R"("shape": "sphere", "radius": 8)"), cyl(2, 3, 20), boolean(3, "union", {1, 2})}),
       4 * kPi * 512 / 3 + 180 * kPi - (9 * kPi * std::sqrt(55.0) + cap(8, h)),
       14,
       {{"spheres", 1}, {"cylinders", 1}}});
  out.push_back({"cone and a box",
                 commands({prim(1, R"("shape": "cone", "radius": 10, "height": 20)"),
                           box(2, 40, 40, 15, 0, 0, -5), boolean(3, "intersect", {1, 2})}),
                 kPi * 10 / 3 * (100 + 50 + 25),
                 8,
                 {{"cones", 1}}});
  out.push_back({"torus minus a box",
                 commands({prim(1, R"("shape": "torus", "radius": 10, "tube": 3)"), box(2, 40, 40, 20),
                           boolean(3, "subtract", {1, 2})}),
                 kPi * kPi * 90,
                 10,
                 {{"tori", 1}}});
  const double segment = 25 * std::acos(0.8) - 12;
  out.push_back({"D-shaft",
                 commands({cyl(1, 5, 30), box(2, 20, 20, 40, -6, 0, -5), boolean(3, "intersect", {1, 2})}),
                 30 * (25 * kPi - segment),
                 8,
                 {{"cylinders", 1}}});
  // A drafted circle is a cone: its walls are conical faces, not B-splines.
  const double top = 10 - 10 * std::tan(5 * kPi / 180);
  out.push_back(
      {"drafted circle",
       commands(
           {R"({"op": "add_sketch", "id": 1, "name": "C", "entities": []})",
            R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "circle", "center": [0, 0], "radius": 10}]})",
            R"({"op": "add_feature", "id": 2, "feature": "extrude", "distance": 10, "draft": 5, "from_sketch": 1})"}),
       kPi * 10 / 3 * (100 + 10 * top + top * top),
       8,
       {{"cones", 1}}});
  out.push_back({"boss on a plate",
                 commands({box(1, 40, 40, 5), cyl(2, 8, 10, 0, 0, 5), boolean(3, "union", {1, 2})}),
                 8000 + 640 * kPi,
                 12,
                 {{"cylinders", 1}}});
  {
    std::vector<std::string> list{box(1, 50, 40, 5)};
    for (int k = 0; k < 5; ++k) list.push_back(box(2 + k, 2, 40, 20, -20 + 10 * k, 0, 5));
    list.push_back(boolean(10, "union", {1, 2, 3, 4, 5, 6}));
    out.push_back({"heat-sink fins", commands(list), 18000, 40, {}});
  }
  out.push_back(
      {"gusset joining two plates",
       commands(
           {box(1, 40, 40, 5), box(2, 40, 5, 40, 0, 17.5, 5),
            R"({"op": "add_sketch", "id": 3, "name": "G", "transform": {"rotate": [90, 0, 90]}})",
            R"({"op": "sketch_add", "id": 3, "shapes": [{"type": "polyline", "points": [[15, 5], [15, 25], [-5, 5]], "closed": true}]})",
            R"({"op": "add_feature", "id": 4, "feature": "extrude", "distance": 4, "symmetric": true, "from_sketch": 3})",
            boolean(5, "union", {1, 2, 4})}),
       16800,
       16,
       {}});
  out.push_back(
      {"push/pull of a face",
       commands(
           {box(1, 20, 20, 10),
            feature(
                2,
                R"("feature": "push_pull", "face": {"point": [0, 0, 10], "normal": [0, 0, 1]}, "distance": 5)",
                {1})}),
       6000,
       12,
       {}});
  out.push_back(
      {"mirror whose halves meet",
       commands(
           {box(1, 10, 20, 10, 5),
            feature(2, R"("feature": "mirror", "plane": {"point": [0, 0, 0], "normal": [1, 0, 0]})", {1})}),
       4000,
       12,
       {}});
  out.push_back(
      {"linear pattern of holes",
       commands({box(1, 80, 20, 5), cyl(2, 3, 15, -30, 0, -5),
                 feature(3, R"("feature": "pattern", "pattern": "linear", "count": 5, "spacing": 15)", {2}),
                 boolean(4, "subtract", {1, 3})}),
       8000 - 5 * 45 * kPi,
       30,
       {{"cylinders", 5}}});
  for (int n : {6, 4})
    out.push_back(
        {"circular pattern of " + std::to_string(n) + " holes",
         commands({box(1, 60, 60, 5), cyl(2, 3, 15, 20, 0, -5),
                   feature(3, R"("feature": "pattern", "pattern": "circular", "count": )" + std::to_string(n),
                           {2}),
                   boolean(4, "subtract", {1, 3})}),
         18000 - n * 45 * kPi,
         6 + 4 * n + 2,
         {{"cylinders", n}}});
  out.push_back(
      {"revolved groove",
       commands(
           {cyl(1, 10, 30),
            R"({"op": "add_sketch", "id": 2, "name": "G", "transform": {"rotate": [90, 0, 0]}})",
            R"({"op": "sketch_add", "id": 2, "shapes": [{"type": "rect", "a": [8, 10], "b": [12, 14]}]})",
            R"({"op": "add_feature", "id": 3, "feature": "revolve", "combine": "cut", "children": [2, 1]})"}),
       3000 * kPi - 144 * kPi,
       18,
       {{"cylinders", 2}}});
  out.push_back(
      {"two equal cylinders in a tee",
       commands({cyl(1, 5, 40, 0, 0, -20), cyl(2, 5, 20, 0, 0, 0, 90), boolean(3, "union", {1, 2})}),
       1500 * kPi - 1000.0 / 3,
       16,
       {{"cylinders", 2}}});
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {2.0, 2.0}, {-4.5, 10.0}, {9.0, -1.0}, {3.0, 0.0}})
    out.push_back({"cube on a plate at " + num(x) + ", " + num(y),
                   commands({box(1, 40, 40, 5), box(2, 10, 10, 10, x, y, 5), boolean(3, "union", {1, 2})}),
                   9000,
                   11,
                   {}});
  // Curved bodies meeting on a shared circle or touching along one, put
  // together from the closed form of their surfaces' meeting, and meetings
  // that are no circle (two cylinders crossing) or circles of a torus, whose
  // edges' curves keep to their faces within the tolerance a reader gives
  // them; each to a millionth of its volume.
  const auto cone = [](int id, double r, double top_r, double height, double z, double rx = 0) {
    return prim(id,
                R"("shape": "cone", "radius": )" + num(r) + R"(, "top_radius": )" + num(top_r) +
                    R"(, "height": )" + num(height),
                0, 0, z, rx);
  };
  const auto sphere_at = [](int id, double r, double z) {
    return prim(id, R"("shape": "sphere", "radius": )" + num(r), 0, 0, z);
  };
  const double ball8 = 4 * kPi * 512 / 3;
  out.push_back(
      {"capsule",
       commands({cyl(1, 8, 20), sphere_at(2, 8, 0), sphere_at(3, 8, 20), boolean(4, "union", {1, 2, 3})}),
       kPi * 64 * 20 + ball8,
       16,
       {{"cylinders", 1}, {"spheres", 2}},
       false,
       1e-6});
  out.push_back({"pin",
                 commands({cyl(1, 5, 20), cone(2, 5, 0, 10, 20), boolean(3, "union", {1, 2})}),
                 kPi * 25 * 20 + kPi * 25 * 10 / 3,
                 7,
                 {{"cylinders", 1}, {"cones", 1}},
                 false,
                 1e-6});
  out.push_back({"frustum on a cylinder of its base's radius",
                 commands({cyl(1, 5, 20), cone(2, 5, 2, 10, 20), boolean(3, "union", {1, 2})}),
                 kPi * 25 * 20 + kPi * 10 / 3 * (25 + 10 + 4),
                 8,
                 {{"cylinders", 1}, {"cones", 1}},
                 false,
                 1e-6});
  out.push_back({"cylinder minus a sphere of its radius at its top",
                 commands({cyl(1, 8, 20), sphere_at(2, 8, 20), boolean(3, "subtract", {1, 2})}),
                 kPi * 64 * 20 - ball8 / 2,
                 11,
                 {{"cylinders", 1}, {"spheres", 1}},
                 false,
                 1e-6});
  out.push_back({"sphere minus a cylinder of its radius",
                 commands({sphere_at(1, 8, 0), cyl(2, 8, 20), boolean(3, "subtract", {1, 2})}),
                 ball8 / 2,
                 7,
                 {{"spheres", 1}, {"planes", 1}},
                 false,
                 1e-6});
  out.push_back({"cylinder minus a cone of its radius from its top",
                 commands({cyl(1, 5, 20), cone(2, 5, 0, 10, 20, 180), boolean(3, "subtract", {1, 2})}),
                 kPi * 25 * 20 - kPi * 25 * 10 / 3,
                 7,
                 {{"cylinders", 1}, {"cones", 1}},
                 false,
                 1e-6});
  // A sphere r 9 on the top of a cylinder r 8, crossing its side at a
  // shallow angle: the cylinder, the sphere, less the sphere's part inside
  // the cylinder below its top (half a sphere with a ring taken out).
  out.push_back({"sphere r 9 on a cylinder r 8",
                 commands({cyl(1, 8, 30), sphere_at(2, 9, 30), boolean(3, "union", {1, 2})}),
                 kPi * 64 * 30 + 4 * kPi * 729 / 3 - 2 * kPi * (729 - 17 * std::sqrt(17.0)) / 3,
                 11,
                 {{"cylinders", 1}, {"spheres", 1}},
                 false,
                 1e-6});
  out.push_back({"box along a cylinder",
                 commands({box(1, 20, 20, 10), cyl(2, 10, 20, 0, 0, -5), boolean(3, "intersect", {1, 2})}),
                 1000 * kPi,
                 6,
                 {{"cylinders", 1}},
                 false,
                 1e-6});
  // Volumes of meetings that are no circle: integrals taken to thirty
  // digits.
  out.push_back(
      {"tee of cylinders r 10 and r 6",
       commands({cyl(1, 10, 40, 0, 0, -20), cyl(2, 6, 20, 0, 0, 0, 90), boolean(3, "union", {1, 2})}),
       13750.83601483157963702627,
       11,
       {{"cylinders", 2}},
       false,
       1e-6});
  out.push_back({"cylinder pierced off-centre",
                 commands({cyl(1, 10, 20), cyl(2, 3, 30, -15, 4, 10, 90), boolean(3, "subtract", {1, 2})}),
                 5773.406103979557477182694,
                 10,
                 {{"cylinders", 2}},
                 false,
                 1e-6});
  {
    const double r = 8.5 / std::cos(kPi / 6);
    const double apex = 8 + 9.2 / std::sqrt(3.0);
    std::string corners;
    for (int k = 0; k < 6; ++k)
      corners +=
          (k ? ", [" : "[") + num(r * std::cos(k * kPi / 3)) + ", " + num(r * std::sin(k * kPi / 3)) + "]";
    // A hexagon across flats 17, 8 thick with a hole r 5, its top corners
    // chamfered by a cone of half-angle 60 degrees: hyperbolas on its sides.
    out.push_back(
        {"hex nut's chamfer",
         commands({R"({"op": "add_sketch", "id": 1, "name": "H", "entities": []})",
                   R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "polyline", "points": [)" + corners +
                       R"(], "closed": true}, {"type": "circle", "center": [0, 0], "radius": 5}]})",
                   R"({"op": "add_feature", "id": 2, "feature": "extrude", "distance": 8, "from_sketch": 1})",
                   cone(3, apex * std::sqrt(3.0), 0, apex, 0), boolean(4, "intersect", {2, 3})}),
         1373.440707773740149584064,
         20,
         {{"cones", 6}, {"cylinders", 1}},
         false,
         1e-6});
  }
  {
    // A hex standoff 10 across flats and 20 tall with a hole r 1.6, its six
    // top edges chamfered 0.5: the chamfers are planes whichever way each
    // edge runs. The top is a frustum of the hexagon, 2√3 a² for apothem a.
    const double r = 10 / std::sqrt(3.0);
    std::string corners;
    std::string edges;
    for (int k = 0; k < 6; ++k) {
      corners +=
          (k ? ", [" : "[") + num(r * std::cos(k * kPi / 3)) + ", " + num(r * std::sin(k * kPi / 3)) + "]";
      const double a = kPi / 6 + k * kPi / 3;
      const double dx = std::abs(std::sin(a)) < 1e-9 ? 0.0 : -std::sin(a);
      const double sign = dx < 0 || (dx == 0 && std::cos(a) < 0) ? -1.0 : 1.0;
      edges += std::string(k ? ", " : "") +
               R"({"node": 2, "index": 0, "signature": {"curve": "line", "dir": )" +
               vec(sign * dx, sign * std::cos(a), 0) + R"(, "mid_rel": )" +
               vec((5 * std::cos(a) + r) / (2 * r), (5 * std::sin(a) + 5) / 10, 1) + R"(, "length_mm": )" +
               num(r) + R"(, "face_normals": [)" + vec(std::cos(a), std::sin(a), 0) + R"(, [0, 0, 1]]}})";
    }
    const auto hexagon = [](double apothem) { return 2 * std::sqrt(3.0) * apothem * apothem; };
    const double crown = 0.5 / 3 * (hexagon(5) + hexagon(4.5) + std::sqrt(hexagon(5) * hexagon(4.5)));
    out.push_back(
        {"hex standoff with its top edges chamfered",
         commands(
             {R"({"op": "add_sketch", "id": 1, "name": "H"})",
              R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "polyline", "points": [)" + corners +
                  R"(], "closed": true}, {"type": "circle", "center": [0, 0], "radius": 1.6}]})",
              R"({"op": "add_feature", "id": 2, "feature": "extrude", "distance": 20, "from_sketch": 1})",
              feature(3, R"("feature": "chamfer", "distance": 0.5, "edges": [)" + edges + "]", {2})}),
         hexagon(5) * 19.5 + crown - kPi * 1.6 * 1.6 * 20,
         15,
         {{"planes", 14}, {"cylinders", 1}},
         false,
         1e-6});
  }
  const auto torus = [](int id) { return prim(id, R"("shape": "torus", "radius": 10, "tube": 3)"); };
  out.push_back({"torus cut by a plane square to its axis",
                 commands({torus(1), box(2, 40, 40, 10, 0, 0, 1), boolean(3, "subtract", {1, 2})}),
                 40 * kPi * (0.5 * std::sqrt(8.0) + 4.5 * std::asin(1.0 / 3) + 4.5 * kPi / 2),
                 9,
                 {{"tori", 1}},
                 false,
                 1e-6});
  out.push_back({"torus and a sphere about its axis",
                 commands({torus(1), sphere_at(2, 10, 0), boolean(3, "union", {1, 2})}),
                 5246.062363199052907016397,
                 20,
                 {{"tori", 1}, {"spheres", 1}},
                 false,
                 1e-6});
  out.push_back(
      {"plate with 25 holes", holed_plate(5), 400000 - 25 * 160 * kPi, 106, {{"cylinders", 25}}, true});
  out.push_back(
      {"plate with 100 holes", holed_plate(10), 400000 - 100 * 160 * kPi, 406, {{"cylinders", 100}}, true});
  return out;
}

// Bodies turned by quarter turns (and compositions of them) or revolved,
// whose caps or flat faces lie in a face of the other body, flush or a
// fraction of a micrometre off it: the common placements of hinge knuckles,
// pins, notches and clamp ears.
std::vector<Part> turned_and_flush() {
  std::vector<Part> out;
  // A knuckle r 3 along an edge of a 2 mm leaf, its axis in the leaf's
  // middle plane: the part of its section outside the leaf.
  const double inside = std::sqrt(8.0) + 9 * std::asin(1.0 / 3);
  const double knuckle = 12 * (9 * kPi - inside);
  const std::string leaf = box(1, 60, 20, 2);
  const std::string knuckle_keys = R"("shape": "cylinder", "radius": 3, "height": 12)";
  out.push_back(
      {"hinge leaf with three knuckles turned 90 degrees, the last cap flush with its end",
       commands({leaf, prim(2, knuckle_keys, -30, 10, 1, 0, 90), prim(3, knuckle_keys, -6, 10, 1, 0, 90),
                 prim(4, knuckle_keys, 18, 10, 1, 0, 90), boolean(5, "union", {1, 2, 3, 4})}),
       2400 + 3 * knuckle,
       14,
       {{"cylinders", 3}},
       false,
       1e-6});
  out.push_back({"knuckle turned -90 degrees, its cap flush with the leaf's other end",
                 commands({leaf, prim(2, knuckle_keys, -18, 10, 1, 0, -90), boolean(3, "union", {1, 2})}),
                 2400 + knuckle,
                 8,
                 {{"cylinders", 1}},
                 false,
                 1e-6});
  // Turned 90 degrees about x and then y: its axis runs along -y.
  out.push_back(
      {"knuckle turned about two axes, its cap flush with the leaf's end",
       commands({box(1, 20, 60, 2), prim(2, knuckle_keys, 10, -18, 1, 90, 90), boolean(3, "union", {1, 2})}),
       2400 + knuckle,
       8,
       {{"cylinders", 1}},
       false,
       1e-6});
  out.push_back(
      {"circle sketched on a turned plane, extruded up to the leaf's end",
       commands(
           {leaf,
            R"({"op": "add_sketch", "id": 2, "name": "K", "transform": {"translate": [18, 0, 0], "rotate": [0, 90, 0]}})",
            R"({"op": "sketch_add", "id": 2, "shapes": [{"type": "circle", "center": [-1, 10], "radius": 3}]})",
            R"({"op": "add_feature", "id": 3, "feature": "extrude", "distance": 12, "from_sketch": 2})",
            boolean(4, "union", {1, 3})}),
       2400 + knuckle,
       8,
       {{"cylinders", 1}},
       false,
       1e-6});
  // A cap a fifth of a micrometre inside the end, or half a micrometre
  // short of it: closer than a point is taken to lie on a face.
  const auto knuckle_at = [&](const char* x) {
    return R"({"op": "add_feature", "id": 2, "feature": "primitive", )" + knuckle_keys +
           R"(, "transform": {"translate": [)" + x + R"(, 10, 1], "rotate": [0, 90, 0]}})";
  };
  out.push_back({"knuckle whose cap lies a fifth of a micrometre inside the leaf's end",
                 commands({leaf, knuckle_at("17.9999998"), boolean(3, "union", {1, 2})}),
                 2400 + knuckle,
                 8,
                 {{"cylinders", 1}},
                 false,
                 1e-6});
  out.push_back({"groove cut by a cylinder whose cap stops half a micrometre short of the leaf's end",
                 commands({leaf, knuckle_at("17.9999995"), boolean(3, "subtract", {1, 2})}),
                 2400 - 12 * inside,
                 8,
                 {{"cylinders", 1}},
                 false,
                 1e-6});
  // A notch r 3 a millimetre into a box's edge, from its top or (turned
  // half a turn) from its bottom; the disc's part inside the box.
  const double notch = 5 * (9 * kPi - 9 * std::acos(1.0 / 3) + std::sqrt(8.0));
  const std::string cube = box(1, 20, 20, 10);
  const std::string notch_keys = R"("shape": "cylinder", "radius": 3, "height": 5)";
  for (const char* op : {"subtract", "intersect"})
    out.push_back({std::string("notch at a box's edge, its cap flush with the top, ") + op,
                   commands({cube, prim(2, notch_keys, 9, 0, 5), boolean(3, op, {1, 2})}),
                   op == std::string("subtract") ? 4000 - notch : notch,
                   op == std::string("subtract") ? 9 : 4,
                   {{"cylinders", 1}},
                   false,
                   1e-6});
  out.push_back({"notch turned half a turn, its cap flush with the bottom",
                 commands({cube, prim(2, notch_keys, 9, 0, 5, 0, 180), boolean(3, "subtract", {1, 2})}),
                 4000 - notch,
                 9,
                 {{"cylinders", 1}},
                 false,
                 1e-6});
  // A half ring r 10 to 14, 8 wide, revolved about y, its flat ends in z = 0;
  // ears 10 × 8 × 3 under them, their tops in that plane. Each ear holds
  // the ring's end section where x ≥ 12 and z ≥ −3.
  const double lap = 1.5 * std::sqrt(187.0) + 98 * std::asin(3.0 / 14) - 36;
  out.push_back(
      {"half-ring clamp with ears whose tops lie in its flat ends",
       commands(
           {R"({"op": "add_sketch", "id": 1, "name": "P"})",
            R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "rect", "a": [10, 0], "b": [14, 8]}]})",
            R"({"op": "add_feature", "id": 2, "feature": "revolve", "children": [1], "axis": "y", "angle": 180})",
            box(3, 10, 8, 3, 17, 4, -3), box(4, 10, 8, 3, -17, 4, -3), boolean(5, "union", {2, 3, 4})}),
       4 * kPi * 96 + 2 * (240 - 8 * lap),
       10,
       {{"cylinders", 2}},
       false,
       1e-6});
  return out;
}

class ExactParts : public ::testing::TestWithParam<Part> {};

TEST_P(ExactParts, ComeOutExactValidAndOfTheirVolume) {
  const Part& part = GetParam();
  if (part.heavy && std::getenv("CORVANTILE_HEAVY_PARTS") == nullptr)
    GTEST_SKIP() << "set CORVANTILE_HEAVY_PARTS";
  TempDir dir;
  RunResult r = exported_part(dir, part.commands);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("built on meshes"), std::string::npos) << r.err;
  const std::string read = step_check(CORVANTILE_STEP_CHECK, dir / "p.step");
  EXPECT_EQ(step_check_value(read, "solids"), 1) << read;
  EXPECT_EQ(step_check_value(read, "shells"), 1) << read;
  EXPECT_EQ(step_check_value(read, "valid"), 1) << read;
  EXPECT_EQ(step_check_value(read, "free_edges"), 0) << read;
  EXPECT_EQ(step_check_value(read, "bad_edges"), 0) << read;
  EXPECT_EQ(step_check_value(read, "over_tolerance"), 0) << read;
  EXPECT_LE(step_check_value(read, "faces"), part.max_faces) << read;
  for (const auto& [kind, least] : part.kinds) EXPECT_GE(step_check_value(read, kind), least) << kind << read;
  EXPECT_NEAR(step_check_value(read, "volume"), part.volume, part.relative * part.volume) << read;
}

std::string row_name(const ::testing::TestParamInfo<Part>& row) {
  std::string name;
  for (char c : row.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Everyday, ExactParts, ::testing::ValuesIn(parts()), row_name);
INSTANTIATE_TEST_SUITE_P(TurnedAndFlush, ExactParts, ::testing::ValuesIn(turned_and_flush()), row_name);

// A sphere r 9 a millimetre off the axis of a cylinder r 8 touches its
// side at one point, where the two loops of their meeting run into one
// another (or, a micrometre larger, pass 0.27 mm apart). Each comes out
// valid and of its volume (worked out by quadrature of the discs' overlap
// along the axis), never a solid of another volume; exact where the result
// is one manifold body or bodies apart. A cylinder less the sphere r 9 is
// two bodies touching at the point, and the sphere less the cylinder is
// pinched there: no solid of manifold skins holds them, and they are built
// on meshes.
struct TouchingPart {
  std::string name;
  double radius;
  const char* op;
  bool cylinder_first;
  double volume;
  bool exact;
  int solids;
  // Where the sphere's centre lies off the axis, a millimetre away: off
  // x, the touching point lies inside a face of the cylinder rather than on
  // the edge between two.
  double x = 1;
  double y = 0;
  // The most faces an exact result is written with, where the row says: one
  // per surface patch, a band pinched to the point included.
  int faces = 0;
  // The reader's volume integral takes a fixed number of points on each
  // face: on faces bounded by the curves that pass close to the touching
  // point it strays by a few millionths (taken to convergence it agrees
  // with the closed form to 1e-9).
  double relative = 1e-6;
};

class TouchingParts : public ::testing::TestWithParam<TouchingPart> {};

TEST_P(TouchingParts, ComeOutValidAndOfTheirVolume) {
  const TouchingPart& part = GetParam();
  const std::string ball = prim(1, R"("shape": "sphere", "radius": )" + num(part.radius), part.x, part.y, 15);
  const std::string column = cyl(2, 8, 30);
  const std::vector<int> order = part.cylinder_first ? std::vector<int>{2, 1} : std::vector<int>{1, 2};
  TempDir dir;
  RunResult r = exported_part(dir, commands({ball, column, boolean(3, part.op, order)}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("built on meshes") == std::string::npos, part.exact) << r.err;
  const std::string read = step_check(CORVANTILE_STEP_CHECK, dir / "p.step");
  EXPECT_EQ(step_check_value(read, "solids"), part.solids) << read;
  EXPECT_EQ(step_check_value(read, "valid"), 1) << read;
  EXPECT_EQ(step_check_value(read, "free_edges"), 0) << read;
  if (!part.exact) {
    // Faceted, the curved sides lie inside their surfaces by up to the
    // meshes' chordal tolerance.
    EXPECT_NEAR(step_check_value(read, "volume"), part.volume, 1e-2 * part.volume) << read;
    return;
  }
  EXPECT_EQ(step_check_value(read, "bad_edges"), 0) << read;
  EXPECT_EQ(step_check_value(read, "over_tolerance"), 0) << read;
  EXPECT_EQ(step_check_value(read, "bsplines"), 0) << read;
  EXPECT_GE(step_check_value(read, "spheres"), 1) << read;
  EXPECT_GE(step_check_value(read, "cylinders"), 1) << read;
  if (part.faces > 0) {
    EXPECT_LE(step_check_value(read, "faces"), part.faces) << read;
  }
  EXPECT_NEAR(step_check_value(read, "volume"), part.volume, part.relative * part.volume) << read;
}

// Cylinder 1920π; sphere 4π r³ / 3; their common part by quadrature.
INSTANTIATE_TEST_SUITE_P(
    SphereOffACylindersAxis, TouchingParts,
    ::testing::Values(
        TouchingPart{"union", 9, "union", false, 6378.231166425, true, 1},
        TouchingPart{"union_cylinder_first", 9, "union", true, 6378.231166425, true, 1},
        TouchingPart{"cylinder_less_the_sphere", 9, "subtract", true, 3324.603107136, false, 1},
        TouchingPart{"sphere_less_the_cylinder", 9, "subtract", false, 346.373271533, false, 1},
        TouchingPart{"intersection", 9, "intersect", false, 2707.254787757, true, 1, 1, 0, 3},
        TouchingPart{"intersection_cylinder_first", 9, "intersect", true, 2707.254787757, true, 1, 1, 0, 3},
        TouchingPart{"intersection_cylinder_first_touching_inside_a_face", 9, "intersect", true,
                     2707.254787757, true, 1, 0.6, 0.8, 3},
        TouchingPart{"union_a_micrometre_larger", 9.001, "union", false, 6378.655362465, true, 1},
        TouchingPart{"cylinder_less_a_micrometre_larger", 9.001, "subtract", true, 3324.009314055, true, 2},
        TouchingPart{"intersection_a_micrometre_larger", 9.001, "intersect", false, 2707.848580838, true, 1},
        TouchingPart{"sphere_less_a_micrometre_larger", 9.001, "subtract", false, 346.797467573, true, 1, 1,
                     0, 7, 3e-6},
        TouchingPart{"union_touching_inside_a_face", 9, "union", false, 6378.231166425, true, 1, 0.6, 0.8},
        TouchingPart{"cylinder_less_a_micrometre_larger_inside_a_face", 9.001, "subtract", true,
                     3324.009314055, true, 2, 0.6, 0.8}),
    [](const ::testing::TestParamInfo<TouchingPart>& row) { return row.param.name; });

// Text engraved a millimetre into a 100 × 30 × 5 plate by a cut reaching
// through its top both ways (the letters' curved sides cross the top, where
// the meeting is each side's curve carried onto it), or through the whole
// plate: one valid solid whose edges keep to their faces, of the plate's
// volume less the letters' prism alone (their outlines times the depth).
TEST(EngravedText, ComesOutValidAndOfThePlateLessTheLetters) {
  const std::string text =
      R"({"op": "add_text", "id": 2, "options": {"text": {"text": "Sg 8", "size_mm": 10},
           "sketch": {"origin": "center"}}, "transform": {"translate": [0, 0, 5]}})";
  const std::string plate = box(1, 100, 30, 5);
  const struct {
    const char* name;
    const char* cut;
    double depth;
    int solids;
  } cases[] = {
      {"a millimetre deep", R"("distance": 2, "symmetric": true)", 1, 1},
      {"through the plate", R"("distance": 20, "symmetric": true)", 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir letters;
    RunResult alone = exported_part(
        letters, commands({text, feature(3, R"("feature": "extrude", "distance": )" + num(-c.depth), {2})}));
    ASSERT_EQ(alone.status, 0) << alone.err;
    const double prism = step_check_value(step_check(CORVANTILE_STEP_CHECK, letters / "p.step"), "volume");
    ASSERT_GT(prism, 0.0);
    TempDir dir;
    RunResult r = exported_part(
        dir,
        commands({plate, text,
                  feature(3, R"("feature": "extrude", "combine": "cut", )" + std::string(c.cut), {2, 1})}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("built on meshes"), std::string::npos) << r.err;
    const std::string read = step_check(CORVANTILE_STEP_CHECK, dir / "p.step");
    EXPECT_EQ(step_check_value(read, "solids"), c.solids) << read;
    EXPECT_EQ(step_check_value(read, "valid"), 1) << read;
    EXPECT_EQ(step_check_value(read, "free_edges"), 0) << read;
    EXPECT_EQ(step_check_value(read, "bad_edges"), 0) << read;
    EXPECT_EQ(step_check_value(read, "over_tolerance"), 0) << read;
    EXPECT_NEAR(step_check_value(read, "volume"), 15000 - prism, 1e-9 * 15000) << read;
  }
}

}  // namespace
}  // namespace corvantile::testing
