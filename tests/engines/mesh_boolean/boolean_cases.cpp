#include "boolean_cases.h"

#include <cmath>
#include <random>

namespace corvantile::mesh_boolean::testing {

Solid translated(const Solid& s, double x, double y, double z) {
  return transform(s, {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z});
}

Solid rotated(const Solid& s, std::array<double, 3> u, double angle, std::array<double, 3> c) {
  // Rodrigues' rotation matrix; its columns are the images of the axes.
  const double co = std::cos(angle), si = std::sin(angle), t = 1 - co;
  double m[3][3] = {{co + u[0] * u[0] * t, u[0] * u[1] * t - u[2] * si, u[0] * u[2] * t + u[1] * si},
                    {u[1] * u[0] * t + u[2] * si, co + u[1] * u[1] * t, u[1] * u[2] * t - u[0] * si},
                    {u[2] * u[0] * t - u[1] * si, u[2] * u[1] * t + u[0] * si, co + u[2] * u[2] * t}};
  std::array<double, 12> cols{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) cols[3 * j + i] = m[i][j];
  // Translation keeps the centre in place: c − M c.
  for (int i = 0; i < 3; ++i) cols[9 + i] = c[i] - (m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2]);
  return transform(s, cols);
}

namespace {

std::vector<std::vector<std::array<double, 2>>> pentagon() {
  return {{{4, 3}, {7, 3}, {8, 6}, {5.5, 8}, {3, 6}}};
}

}  // namespace

std::vector<OperandPair> robustness_pairs() {
  std::vector<OperandPair> pairs;
  auto add = [&](std::string name, Solid a, Solid b) {
    pairs.push_back({std::move(name), std::move(a), std::move(b)});
  };
  const auto box = [] { return cube(10, 10, 10); };
  add("half_overlap", box(), translated(box(), 5, 2.5, 1.25));
  // A prism standing on the top face, and one sunk into the block with its
  // top flush with the block's top (the push and pull cases).
  add("prism_on_face", cube(12, 12, 10), translated(*extrude(pentagon(), 5), 0, 0, 10));
  add("prism_sunk_flush", cube(12, 12, 10), translated(*extrude(pentagon(), 5), 0, 0, 5));
  add("coincident_edges", cube(20, 10, 10), translated(box(), 5, 0, 0));
  add("edge_contact", box(), translated(box(), 10, 10, 0));
  add("vertex_contact", box(), translated(box(), 10, 10, 10));
  add("identical", sphere(10, 16), sphere(10, 16));
  add("disjoint", box(), translated(box(), 30, 0, 0));
  {
    OperandPair self{"self", sphere(10, 12), Solid{}, true};
    pairs.push_back(std::move(self));
  }
  // Small rotations about random axes; the exponent spreads the angles
  // from 1e-2 down to 1e-10 radians, where faces are nearly coplanar.
  std::mt19937 gen(20261214);
  auto unit = [&] { return static_cast<double>(gen()) / 4294967296.0; };
  for (int k = 0; k < 5; ++k) {
    std::array<double, 3> axis{unit() - 0.5, unit() - 0.5, unit() - 0.5};
    const double len = std::hypot(axis[0], axis[1], axis[2]);
    for (auto& v : axis) v /= len;
    const double angle = (0.5 + unit()) * std::pow(10.0, -2 - 2 * k);
    add("rotated_" + std::to_string(k), box(), rotated(translated(box(), 5, 5, 0), axis, angle, {10, 10, 5}));
    add("rotated_same_" + std::to_string(k), box(), rotated(box(), axis, angle, {5, 5, 5}));
  }
  // Results of booleans as operands again: thin slivers and intersection
  // points that an inexact kernel would have rounded.
  auto result = [](const Solid& a, const Solid& b, BooleanOp op) {
    auto r = boolean(a, b, op);
    return r ? std::move(*r) : Solid{};
  };
  {
    const Solid slivers =
        result(box(), rotated(box(), {0.48, 0.6, 0.64}, 3e-9, {5, 5, 5}), BooleanOp::Subtract);
    add("slivers_chained", slivers.copy(),
        rotated(translated(box(), 5, 5, 5), {0, 0.6, 0.8}, 2e-9, {10, 10, 10}));
    add("slivers_cut", slivers.copy(), rotated(box(), {0.8, 0, 0.6}, 5e-9, {5, 5, 5}));
  }
  add("union_chained",
      result(box(), rotated(translated(box(), 5, 5, 5), {0, 0.6, 0.8}, 1e-3, {10, 10, 10}), BooleanOp::Union),
      rotated(translated(box(), 2.5, 2.5, 2.5), {0.6, 0.8, 0}, 1e-9, {7.5, 7.5, 7.5}));
  add("spheres_rotated", sphere(10, 32),
      rotated(translated(sphere(10, 32), 5, 0, 0), {0, 0.6, 0.8}, 1e-7, {0, 0, 0}));
  return pairs;
}

}  // namespace corvantile::mesh_boolean::testing
