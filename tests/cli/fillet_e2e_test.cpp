// Fillets and chamfers of everyday parts end to end: each part built with
// `apply` (its edges named as a front end names them), written with
// `project export`, read back by OpenCASCADE, and measured against the
// closed form of its rolling-ball solid.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

using nlohmann::json;

constexpr double kPiRad = std::numbers::pi;
constexpr double kSpandrel = 1 - kPiRad / 4;

json xyz(double x, double y, double z) {
  return json::array({x, y, z});
}

// The stored reference of an edge, its signature as the edge index gives it
// (the box of the body's edges from lo to hi).
json edge_ref(const std::string& curve, std::array<double, 3> mid, double length, std::array<double, 3> dir,
              std::array<std::array<double, 3>, 2> normals, std::array<double, 3> lo,
              std::array<double, 3> hi) {
  json rel = json::array();
  json span = json::array();
  for (int i = 0; i < 3; ++i) {
    rel.push_back((mid[i] - lo[i]) / (hi[i] - lo[i]));
    span.push_back(hi[i] - lo[i]);
  }
  if (normals[1] < normals[0]) std::swap(normals[0], normals[1]);
  return {{"node", 2},
          {"index", 0},
          {"signature",
           {{"curve", curve},
            {"dir", xyz(dir[0], dir[1], dir[2])},
            {"mid_rel", rel},
            {"length_mm", length},
            {"face_normals", json::array({xyz(normals[0][0], normals[0][1], normals[0][2]),
                                          xyz(normals[1][0], normals[1][1], normals[1][2])})},
            {"mid_mm", xyz(mid[0], mid[1], mid[2])},
            {"span_mm", span}}}};
}

// The edges of a box primitive (centred on the z axis, standing on z = 0)
// along the named axes; `top_only` leaves out those of the bottom face.
json box_edges(double x, double y, double z, const std::string& axes, bool top_only = false) {
  json out = json::array();
  const std::array<double, 3> lo{-x / 2, -y / 2, 0};
  const std::array<double, 3> hi{x / 2, y / 2, z};
  for (const double a : {-1.0, 1.0})
    for (const double b : {-1.0, 1.0}) {
      if (axes.find('x') != std::string::npos && (!top_only || b > 0))
        out.push_back(edge_ref("line", {0, a * y / 2, z / 2 + b * z / 2}, x, {1, 0, 0},
                               {{{0, a, 0}, {0, 0, b}}}, lo, hi));
      if (axes.find('y') != std::string::npos && (!top_only || b > 0))
        out.push_back(edge_ref("line", {a * x / 2, 0, z / 2 + b * z / 2}, y, {0, 1, 0},
                               {{{a, 0, 0}, {0, 0, b}}}, lo, hi));
      if (axes.find('z') != std::string::npos)
        out.push_back(
            edge_ref("line", {a * x / 2, b * y / 2, z / 2}, z, {0, 0, 1}, {{{a, 0, 0}, {0, b, 0}}}, lo, hi));
    }
  return out;
}

// The first quarter arc of a cylinder primitive's top rim, as one pick of
// it stores it.
json rim_arc(double r, double h) {
  const double c = std::sqrt(0.5);
  return json::array({edge_ref("arc", {r * c, r * c, h}, 48 * r * std::sin(kPiRad / 96), {0, 0, 0},
                               {{{0, 0, 1}, {c, c, 0}}}, {-r, -r, 0}, {r, r, h})});
}

json node(int id, const std::string& name, std::optional<int> parent, json kind, json at = xyz(0, 0, 0)) {
  json n = {{"id", id},
            {"name", name},
            {"visible", true},
            {"transform", {{"translate", std::move(at)}, {"rotate", xyz(0, 0, 0)}, {"scale", 1}}},
            {"kind", "feature"}};
  if (parent) n["parent"] = *parent;
  n.update(kind);
  return {{"op", "add_node"}, {"node", n}};
}

json rounded(const std::string& feature, double size, json edges, json input) {
  json f = {{"feature", feature}, {"edges", std::move(edges)}};
  f[feature == "fillet" ? "radius" : "distance"] = size;
  return json::array({node(1, "Rounded", std::nullopt, f), node(2, "Input", 1, std::move(input))});
}

json box(double x, double y, double z) {
  return {{"feature", "primitive"}, {"shape", "box"}, {"size", xyz(x, y, z)}};
}

// A 20 mm cube's upright edges rounded by r1, then the loop round its top
// (four lines and the four arcs the first fillet left) rounded by r2: a
// fillet of a fillet's result.
json enclosure(double r1, double r2) {
  const std::array<double, 3> lo{-10, -10, 0};
  const std::array<double, 3> hi{10, 10, 20};
  const double c = std::sqrt(0.5);
  const double k = 10 - r1 + r1 * c;
  json top = json::array();
  for (const double a : {-1.0, 1.0}) {
    top.push_back(
        edge_ref("line", {0, a * 10, 20}, 20 - 2 * r1, {1, 0, 0}, {{{0, a, 0}, {0, 0, 1}}}, lo, hi));
    top.push_back(
        edge_ref("line", {a * 10, 0, 20}, 20 - 2 * r1, {0, 1, 0}, {{{a, 0, 0}, {0, 0, 1}}}, lo, hi));
    for (const double b : {-1.0, 1.0})
      top.push_back(edge_ref("arc", {a * k, b * k, 20}, kPiRad * r1 / 2, {0, 0, 0},
                             {{{a * c, b * c, 0}, {0, 0, 1}}}, lo, hi));
  }
  json out = rounded("fillet", r2, std::move(top),
                     {{"feature", "fillet"}, {"radius", r1}, {"edges", box_edges(20, 20, 20, "z")}});
  out.push_back(node(3, "Box", 2, box(20, 20, 20)));
  return out;
}

// A 40 × 40 × 10 plate with a hole of radius 5 through it (a box minus a
// cylinder), the hole's top rim rounded or bevelled from one quarter arc of
// it, picked on the boolean's result.
json holed_plate_rim(const std::string& feature, double size) {
  const double c = std::sqrt(0.5);
  json arc = json::array({edge_ref("arc", {-5 * c, -5 * c, 10}, 240 * std::sin(kPiRad / 96), {0, 0, 0},
                                   {{{0, 0, 1}, {c, c, 0}}}, {-20, -20, 0}, {20, 20, 10})});
  json out = rounded(feature, size, std::move(arc), {{"feature", "boolean"}, {"combine", "subtract"}});
  out.push_back(node(3, "Plate", 2, box(40, 40, 10)));
  out.push_back(node(4, "Hole", 2,
                     {{"feature", "primitive"}, {"shape", "cylinder"}, {"radius", 5}, {"height", 20}},
                     xyz(0, 0, -5)));
  return out;
}

// The same hole through a plate made of two 20 × 40 × 10 boxes united side
// by side: the seam the union leaves at x = 0 runs across the hole's rim.
json seamed_plate_rim(const std::string& feature, double size) {
  json out = holed_plate_rim(feature, size);
  out[2]["node"].update({{"feature", "boolean"}, {"combine", "union"}});
  out[2]["node"].erase("shape");
  out[2]["node"].erase("size");
  out.push_back(node(5, "Left", 3, box(20, 40, 10), xyz(-10, 0, 0)));
  out.push_back(node(6, "Right", 3, box(20, 40, 10), xyz(10, 0, 0)));
  return out;
}

// A cone primitive (its apex a point when top is 0) and the reference of
// its base rim or, with `top`, of its top rim: one closed edge, named at
// its parameter's middle, on the far side of the axis from where the turn
// starts.
json cone(double radius, double top, double height) {
  return {{"feature", "primitive"},
          {"shape", "cone"},
          {"radius", radius},
          {"top_radius", top},
          {"height", height}};
}
json cone_rim(double radius, double top, double height, bool at_top) {
  const double rho = at_top ? top : radius;
  const double z = at_top ? height : 0;
  const double across = std::hypot(height, radius - top);
  const std::array<double, 3> flat{0, 0, at_top ? 1.0 : -1.0};
  const std::array<double, 3> side{-height / across, 0, (radius - top) / across};
  return json::array({edge_ref("arc", {-rho, 0, z}, 2 * kPiRad * rho, {0, 0, 0}, {{side, flat}},
                               {-radius, -radius, 0}, {radius, radius, height})});
}

// What a ball of radius r rolled in a corner of a turned solid takes off,
// or a chamfer of size r there when `chamfer`: the corner at `at` (distance
// from the axis, height), its faces leaving it along the unit directions d1
// and d2 in that plane; the piece between them and the ball's arc (or the
// chamfer's segment) turned about the axis (Pappus).
double turned_corner(std::array<double, 2> at, std::array<double, 2> d1, std::array<double, 2> d2, double r,
                     bool chamfer = false) {
  const double angle = std::acos(d1[0] * d2[0] + d1[1] * d2[1]);
  if (chamfer) {
    const double rho = at[0] + r * (d1[0] + d2[0]) / 3;
    return 2 * kPiRad * rho * 0.5 * r * r * std::sin(angle);
  }
  const double along = r / std::tan(angle / 2);
  const double b_len = std::hypot(d1[0] + d2[0], d1[1] + d2[1]);
  const std::array<double, 2> b{(d1[0] + d2[0]) / b_len, (d1[1] + d2[1]) / b_len};
  const double centre = at[0] + r / std::sin(angle / 2) * b[0];
  // Two right triangles from the corner to the ball's centre and contacts,
  // less the ball's sector between the contacts.
  const double kite = 0.5 * along * r * ((at[0] + at[0] + along * d1[0] + centre) / 3) +
                      0.5 * along * r * ((at[0] + at[0] + along * d2[0] + centre) / 3);
  const double sector_angle = kPiRad - angle;
  const double sector =
      0.5 * r * r * sector_angle * (centre - 4 * r * std::sin(sector_angle / 2) / (3 * sector_angle) * b[0]);
  return 2 * kPiRad * (kite - sector);
}

// An L extruded 10 up from z = 0, its arms 5 thick and 20 long (the foot
// along x, the upright along y), and one edge of its top rounded or
// bevelled: the one along the upright's inner wall (`along_wall`) or along
// the foot's top, either running into the inside corner at its inner end.
json l_extrusion(const std::string& feature, double size, bool along_wall) {
  const std::array<double, 3> lo{0, 0, 0};
  const std::array<double, 3> hi{20, 20, 10};
  const json edge = along_wall
                        ? edge_ref("line", {5, 12.5, 10}, 15, {0, 1, 0}, {{{0, 0, 1}, {1, 0, 0}}}, lo, hi)
                        : edge_ref("line", {12.5, 5, 10}, 15, {1, 0, 0}, {{{0, 0, 1}, {0, 1, 0}}}, lo, hi);
  json f = {{"op", "add_feature"},
            {"id", 3},
            {"feature", feature},
            {"children", json::array({2})},
            {"edges", json::array({edge})}};
  f[feature == "fillet" ? "radius" : "distance"] = size;
  return json::array(
      {{{"op", "add_sketch"}, {"id", 1}, {"name", "L"}, {"entities", json::array()}},
       {{"op", "sketch_add"},
        {"id", 1},
        {"shapes",
         json::array({{{"type", "polyline"},
                       {"points", json::parse("[[0, 0], [20, 0], [20, 5], [5, 5], [5, 20], [0, 20]]")},
                       {"closed", true}}})}},
       {{"op", "add_feature"}, {"id", 2}, {"feature", "extrude"}, {"distance", 10}, {"from_sketch", 1}},
       f});
}

// A box 50 × 40 × 30, its top edge at the back (y = 20) rounded by 6, then
// its upright edge at x = 25 below that round rounded (or bevelled) by
// `size`, picked alone: the edge runs on without a kink into the round's arc
// and on along the top, and the whole chain is rounded.
json fillet_next_to_fillet(const std::string& feature = "fillet", double size = 3) {
  const std::array<double, 3> lo{-25, -20, 0};
  const std::array<double, 3> hi{25, 20, 30};
  json up = json::array({edge_ref("line", {25, 20, 12}, 24, {0, 0, 1}, {{{1, 0, 0}, {0, 1, 0}}}, lo, hi)});
  json top = json::array({edge_ref("line", {0, 20, 30}, 50, {1, 0, 0}, {{{0, 1, 0}, {0, 0, 1}}}, lo, hi)});
  json out = rounded(feature, size, std::move(up),
                     {{"feature", "fillet"}, {"radius", 6}, {"edges", std::move(top)}});
  out.push_back(node(3, "Box", 2, box(50, 40, 30)));
  return out;
}

// A D-shaft (a cylinder of radius 5, 30 long, cut flat at x = 4), the two
// edges of its flat rounded or bevelled, and the cross-section one of them
// takes off: between the corner K = (4, 3), the flat and the circle.
json d_flat(const std::string& feature, double size) {
  const std::array<double, 3> lo{-5, -5, 0};
  const std::array<double, 3> hi{4, 5, 30};
  json edges = json::array();
  for (const double s : {1.0, -1.0})
    edges.push_back(
        edge_ref("line", {4, 3 * s, 15}, 30, {0, 0, 1}, {{{1, 0, 0}, {0.8, 0.6 * s, 0}}}, lo, hi));
  json out = rounded(feature, size, std::move(edges), {{"feature", "boolean"}, {"combine", "intersect"}});
  out.push_back(
      node(3, "Shaft", 2, {{"feature", "primitive"}, {"shape", "cylinder"}, {"radius", 5}, {"height", 30}}));
  out.push_back(node(4, "Flat", 2, box(20, 20, 40), xyz(-6, 0, -5)));
  return out;
}
double circle_segment(double R, double angle) {
  return 0.5 * R * R * (angle - std::sin(angle));
}
double d_flat_taken(double size, bool chamfer) {
  const double R = 5;
  const double corner = std::atan2(3.0, 4.0);
  if (chamfer) {
    // The triangle of K and the points a chord `size` from it on either
    // face, and the circle's segment over the chord on the round face.
    const double turn = 2 * std::asin(size / (2 * R));
    const double x2 = R * std::cos(corner + turn);
    return 0.5 * size * (4 - x2) + circle_segment(R, turn);
  }
  // The ball's centre C, its contacts P1 on the flat and P2 on the circle:
  // the quadrangle K P1 C P2 less the ball's sector, and the circle's segment
  // over the chord K P2.
  const double r = size;
  const double cx = 4 - r;
  const double cy = std::sqrt((R - r) * (R - r) - cx * cx);
  const double px = cx * R / (R - r);
  const double py = cy * R / (R - r);
  const double quad =
      0.5 * std::abs((4 * cy - 4 * 3) + (4 * cy - cx * cy) + (cx * py - px * cy) + (px * 3 - 4 * py));
  const double sector = 0.5 * r * r * std::acos(cx / (R - r));
  return quad - sector + circle_segment(R, std::atan2(py, px) - corner);
}

// A box with every edge rounded by r: the inner box grown by a ball.
double rolled_box(double a, double b, double c, double r) {
  const double p = a - 2 * r, q = b - 2 * r, s = c - 2 * r;
  return p * q * s + 2 * r * (p * q + q * s + s * p) + kPiRad * r * r * (p + q + s) +
         4.0 / 3.0 * kPiRad * r * r * r;
}

TEST(FilletEndToEnd, EverydayPartsComeOutExactAndValid) {
  const double r = 2.0;
  const double d_shaft = 30 * (25 * kPiRad - (25 * std::acos(0.8) - 12));
  // Round the arc of the r 6 round, a quarter turn: the spandrel of r 3 at
  // its centroid's distance from the round's axis (Pappus).
  const auto round_arc_of = [](double size) {
    return kPiRad / 2 * (6 - size * (5.0 / 6 - kPiRad / 4) / kSpandrel) * kSpandrel * size * size;
  };
  const double round_arc = round_arc_of(3);
  json top_and_up = box_edges(20, 20, 20, "xy", true);
  for (const json& e : box_edges(20, 20, 20, "z")) top_and_up.push_back(e);
  // Its faces by kind. A fillet is a cylinder along a line, a torus round a
  // circle and a piece of the ball where three fillets meet at a corner; a
  // chamfer round a circle (a hole's rim) is a cone; the part's own curved
  // faces keep their kind. Nothing is left over as a B-spline.
  struct Kinds {
    int faces;
    int planes;
    int cylinders = 0;
    int tori = 0;
    int spheres = 0;
    int cones = 0;
  };
  const struct {
    const char* name;
    json commands;
    Kinds kinds;
    double volume;
  } cases[] = {
      {"one edge of a box",
       rounded("fillet", r, json::array({box_edges(20, 20, 20, "z")[0]}), box(20, 20, 20)),
       {7, 6, 1},
       8000 - kSpandrel * r * r * 20},
      {"all twelve edges of a box",
       rounded("fillet", r, box_edges(20, 20, 20, "xyz"), box(20, 20, 20)),
       {26, 6, 12, 0, 8},
       rolled_box(20, 20, 20, r)},
      {"the top and the upright edges of a box",
       rounded("fillet", r, top_and_up, box(20, 20, 20)),
       {18, 6, 8, 0, 4},
       20 * (400 - (4 - kPiRad) * r * r) - 2 * (40 - 4 * r) * kSpandrel * r * r - kPiRad * r * r * r / 3},
      {"the top loop of a box: mitres",
       rounded("fillet", r, box_edges(20, 20, 20, "xy", true), box(20, 20, 20)),
       {10, 6, 4},
       8000 - kSpandrel * r * r * 80 + 4 * r * r * r * (5.0 / 3.0 - kPiRad / 2)},
      // A chamfer between planes along a straight edge is a plane.
      {"all twelve edges of a box chamfered",
       rounded("chamfer", r, box_edges(20, 30, 10, "xyz"), box(20, 30, 10)),
       {18, 18},
       6000 - 2 * r * r * 60 + 6 * r * r * r},
      // The top loop's fillet: straight along the lines, about each corner's
      // axis (Pappus) along the arcs, its spandrel's centroid
      // (5/6 − π/4)·r/(1 − π/4) in from the corner.
      {"an enclosure's top loop after its upright edges",
       enclosure(3, 1),
       {18, 6, 8, 4},
       8000 - (4 - kPiRad) * 9 * 20 - kSpandrel * 4 * 14 -
           2 * kPiRad * (3 * kSpandrel - (5.0 / 6.0 - kPiRad / 4))},
      // One pick stores one quarter of the rim; the rim is rounded all round.
      {"a cylinder's rim from one arc",
       rounded("fillet", r, rim_arc(10, 20),
               {{"feature", "primitive"}, {"shape", "cylinder"}, {"radius", 10}, {"height", 20}}),
       {4, 2, 1, 1},
       kPiRad * 100 * 20 - 2 * kPiRad * ((10 - r) * kSpandrel * r * r + r * r * r / 6)},
      // A hole's rim made by a boolean, rounded or bevelled all round: the
      // spandrel (or the triangle) turned about the hole's axis, its
      // centroid out from the rim by (5/6 − π/4)·r/(1 − π/4) (or d/3).
      {"a boolean-made hole's rim from one arc",
       holed_plate_rim("fillet", r),
       {8, 6, 1, 1},
       16000 - 250 * kPiRad - 2 * kPiRad * (5 * kSpandrel * r * r + (5.0 / 6.0 - kPiRad / 4) * r * r * r)},
      {"a boolean-made hole's rim chamfered",
       holed_plate_rim("chamfer", 1.5),
       {8, 6, 1, 0, 0, 1},
       16000 - 250 * kPiRad - kPiRad * 1.5 * 1.5 * (5 + 1.5 / 3)},
      {"a hole's rim across the seam of two boxes",
       seamed_plate_rim("fillet", r),
       {8, 6, 1, 1},
       16000 - 250 * kPiRad - 2 * kPiRad * (5 * kSpandrel * r * r + (5.0 / 6.0 - kPiRad / 4) * r * r * r)},
      {"a hole's rim across the seam of two boxes chamfered",
       seamed_plate_rim("chamfer", 1.5),
       {8, 6, 1, 0, 0, 1},
       16000 - 250 * kPiRad - kPiRad * 1.5 * 1.5 * (5 + 1.5 / 3)},
      // A cone's rims are whole circles, each one edge: the fillet goes a
      // whole turn, a torus between the flat face and the cone.
      {"a cone's base rim",
       rounded("fillet", r, cone_rim(10, 0, 20, false), cone(10, 0, 20)),
       {3, 1, 0, 1, 0, 1},
       kPiRad * 100 * 20 / 3 - turned_corner({10, 0}, {-1, 0}, {-1 / std::sqrt(5.0), 2 / std::sqrt(5.0)}, r)},
      {"a frustum's top rim",
       rounded("fillet", 1, cone_rim(10, 6, 10, true), cone(10, 6, 10)),
       {4, 2, 0, 1, 0, 1},
       kPiRad * 10 / 3 * (100 + 60 + 36) -
           turned_corner({6, 10}, {-1, 0}, {4 / std::sqrt(116.0), -10 / std::sqrt(116.0)}, 1)},
      {"a cone's base rim chamfered",
       rounded("chamfer", 1.5, cone_rim(10, 0, 20, false), cone(10, 0, 20)),
       {3, 1, 0, 0, 0, 2},
       kPiRad * 100 * 20 / 3 -
           turned_corner({10, 0}, {-1, 0}, {-1 / std::sqrt(5.0), 2 / std::sqrt(5.0)}, 1.5, true)},
      // An edge that runs into an inside corner: the fillet ends flush in the
      // plane of the face it runs into, that face grows by the piece of the
      // corner the fillet leaves, and the edge beyond the corner carries on
      // to the fillet's end; the prism of the spandrel along 15 mm.
      {"an L's top edge along its inner wall",
       l_extrusion("fillet", r, true),
       {9, 8, 1},
       1750 - kSpandrel * r * r * 15},
      {"an L's top edge along its foot", l_extrusion("fillet", 1, false), {9, 8, 1}, 1750 - kSpandrel * 15},
      {"an L's top edge along its inner wall chamfered",
       l_extrusion("chamfer", 1.5, true),
       {9, 9},
       1750 - 0.5 * 1.5 * 1.5 * 15},
      // A thin plate's upright corners, the radius above half their length:
      // their fillets end flush in the top and the bottom, quarter cylinders
      // whatever the radius.
      {"a 3 mm plate's corners rounded by 1.6",
       rounded("fillet", 1.6, box_edges(80, 50, 3, "z"), box(80, 50, 3)),
       {10, 6, 4},
       12000 - 4 * kSpandrel * 1.6 * 1.6 * 3},
      {"a 3 mm plate's corners rounded by 5",
       rounded("fillet", 5, box_edges(80, 50, 3, "z"), box(80, 50, 3)),
       {10, 6, 4},
       12000 - 4 * kSpandrel * 25 * 3},
      {"a 3 mm plate's corners chamfered by 5",
       rounded("chamfer", 5, box_edges(80, 50, 3, "z"), box(80, 50, 3)),
       {10, 10},
       12000 - 4 * 12.5 * 3},
      // A cylinder along the r 3 spans, a horn torus round the r 6 arc (its
      // tube reaches its axis).
      {"an edge running on into an earlier round",
       fillet_next_to_fillet(),
       {10, 6, 3, 1},
       60000 - kSpandrel * 36 * 50 - kSpandrel * 9 * (24 + 34) - round_arc},
      // Larger, the ball's centre passes inside the round's axis: round the
      // arc a spindle torus, which a file holds as its tube's circle turned
      // about the axis (counted as neither torus nor B-spline).
      {"an edge running on into an earlier round by 4",
       fillet_next_to_fillet("fillet", 4),
       {10, 6, 3},
       60000 - kSpandrel * 36 * 50 - kSpandrel * 16 * (24 + 34) - round_arc_of(4)},
      {"an edge running on into an earlier round by 5",
       fillet_next_to_fillet("fillet", 5),
       {10, 6, 3},
       60000 - kSpandrel * 36 * 50 - kSpandrel * 25 * (24 + 34) - round_arc_of(5)},
      // Bevelled, the chain is two planes and, round the arc, a cone: the
      // chamfer's triangle turned a quarter round the round's axis, its
      // centroid 5 from it.
      {"an edge running on into an earlier round chamfered",
       fillet_next_to_fillet("chamfer", 3),
       {10, 8, 1, 0, 0, 1},
       60000 - kSpandrel * 36 * 50 - 4.5 * (24 + 34) - kPiRad / 2 * 5 * 4.5},
      // A ball between the flat and the shaft's cylinder rolls along a line:
      // the fillet is a cylinder, the chamfer a plane; the shaft is written as
      // one cylinder face.
      {"a D-flat's edges rounded", d_flat("fillet", 1), {6, 3, 3}, d_shaft - 60 * d_flat_taken(1, false)},
      {"a D-flat's edges chamfered", d_flat("chamfer", 1), {6, 5, 1}, d_shaft - 60 * d_flat_taken(1, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("part.json", c.commands.dump());
    RunResult made = run_in(dir, {"apply", "part.json", "p.corvantile"});
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult out = run_in(dir, {"project", "export", "p.corvantile", "-o", "p.step", "--json"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err.find("built on meshes"), std::string::npos) << out.err;
    const std::string check = step_check(CORVANTILE_STEP_CHECK, dir / "p.step");
    EXPECT_EQ(step_check_value(check, "valid"), 1) << check;
    EXPECT_EQ(step_check_value(check, "solids"), 1) << check;
    EXPECT_EQ(step_check_value(check, "free_edges"), 0) << check;
    EXPECT_EQ(step_check_value(check, "faces"), c.kinds.faces) << check;
    EXPECT_EQ(step_check_value(check, "planes"), c.kinds.planes) << check;
    EXPECT_EQ(step_check_value(check, "cylinders"), c.kinds.cylinders) << check;
    EXPECT_EQ(step_check_value(check, "tori"), c.kinds.tori) << check;
    EXPECT_EQ(step_check_value(check, "spheres"), c.kinds.spheres) << check;
    EXPECT_EQ(step_check_value(check, "cones"), c.kinds.cones) << check;
    EXPECT_EQ(step_check_value(check, "bsplines"), 0) << check;
    // Every edge, as a reader finds it, on both its faces: its curve and its
    // curves on the faces agree within the tolerance the file is read with.
    EXPECT_EQ(step_check_value(check, "bad_edges"), 0) << check;
    EXPECT_LT(step_check_value(check, "edge_gap"), 1e-7) << check;
    EXPECT_NEAR(step_check_value(check, "volume"), c.volume, 1e-6 * c.volume) << check;
  }
}

// What can't be built as asked says why: the root of a boss is concave
// (both ways refuse it, and the exact way's reason is shown); a shell, always
// built on meshes, says of a box that none of its faces is faceted.
TEST(FilletEndToEnd, MessagesSayWhatHappened) {
  const double c = std::sqrt(0.5);
  json root = json::array({edge_ref("arc", {8 * c, 8 * c, 5}, 4 * kPiRad, {0, 0, 0}, {{{0, 0, 1}, {c, c, 0}}},
                                    {-20, -20, 0}, {20, 20, 15})});
  json boss = rounded("fillet", 2, std::move(root), {{"feature", "boolean"}, {"combine", "union"}});
  boss.push_back(node(3, "Plate", 2, box(40, 40, 5)));
  boss.push_back(node(4, "Boss", 2,
                      {{"feature", "primitive"}, {"shape", "cylinder"}, {"radius", 8}, {"height", 10}},
                      xyz(0, 0, 5)));
  json shell = json::array({node(1, "Hollow", std::nullopt, {{"feature", "shell"}, {"thickness", 2}}),
                            node(2, "Box", 1, box(20, 20, 20))});
  const struct {
    const char* name;
    json commands;
    int status;
    const char* says;
  } cases[] = {
      {"a boss's root", boss, 1,
       "a picked edge is concave: only edges that stick out can be rounded or chamfered"},
      {"a box's shell", shell, 0,
       "the shell was built on meshes: its faces are all flat, so none is faceted"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    dir.write("part.json", k.commands.dump());
    ASSERT_EQ(run_in(dir, {"apply", "part.json", "p.corvantile"}).status, 0);
    const RunResult out = run_in(dir, {"project", "export", "p.corvantile", "-o", "p.step"});
    EXPECT_EQ(out.status, k.status) << out.err;
    EXPECT_NE(out.err.find(k.says), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("curved faces are faceted"), std::string::npos) << out.err;
  }
}

}  // namespace
}  // namespace corvantile::testing
