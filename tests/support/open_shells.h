#pragma once

// A mesh of many small separate open shells, as a scanned or exported scene
// of loose parts comes: `count` boxes of 1 mm without their tops, three
// millimetres apart on a square grid, as OBJ text (8 vertices and 10
// triangles each). `split --surface-body` writes one file per box.

#include <cmath>
#include <string>

namespace corvantile::testing {

inline std::string open_shells_obj(int count) {
  static constexpr int kFaces[10][3] = {{0, 2, 3}, {0, 3, 1}, {0, 1, 5}, {0, 5, 4}, {1, 3, 7},
                                        {1, 7, 5}, {3, 2, 6}, {3, 6, 7}, {2, 0, 4}, {2, 4, 6}};
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  std::string obj;
  obj.reserve(static_cast<std::size_t>(count) * 300);
  for (int s = 0; s < count; ++s) {
    const int x = (s % side) * 3;
    const int y = (s / side) * 3;
    for (int corner = 0; corner < 8; ++corner) {
      obj += "v " + std::to_string(x + (corner & 1)) + " " + std::to_string(y + ((corner >> 1) & 1)) + " " +
             std::to_string((corner >> 2) & 1) + "\n";
    }
    const int base = s * 8 + 1;
    for (const auto& f : kFaces)
      obj += "f " + std::to_string(base + f[0]) + " " + std::to_string(base + f[1]) + " " +
             std::to_string(base + f[2]) + "\n";
  }
  return obj;
}

}  // namespace corvantile::testing
