#pragma once

#include <string>
#include <vector>

#include "engines/mesh_boolean/mesh_boolean.h"

namespace corvantile::mesh_boolean::testing {

// Two operands of the robustness table. `same` means the second operand is
// the first solid itself (a body against itself).
struct OperandPair {
  std::string name;
  Solid a;
  Solid b;
  bool same = false;
};

// The table's operand pairs, built the same way on every call (small
// rotations come from a fixed-seed generator).
std::vector<OperandPair> robustness_pairs();

// Rotation by `angle` radians about the unit `axis` through `centre`.
Solid rotated(const Solid& s, std::array<double, 3> axis, double angle, std::array<double, 3> centre);
Solid translated(const Solid& s, double x, double y, double z);

}  // namespace corvantile::mesh_boolean::testing
