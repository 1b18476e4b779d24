#pragma once

#include <cstdint>
#include <string>

#include "engines/mesh_boolean/mesh_boolean.h"

namespace corvantile::mesh_boolean::testing {

// What an independent look at an exported record finds.
struct RecordFacts {
  bool indices_valid = true;
  // Every directed edge occurs once and its reverse once: closed and
  // consistently oriented.
  bool edge_balanced = true;
  double volume = 0;  // signed, from the record's doubles
  std::size_t triangles = 0;
  // Triangles without area at the precision of doubles: twice their area
  // over their longest edge squared below 1e-12 (their corners on one line
  // but for the rounding of their coordinates).
  std::size_t flat_triangles = 0;
};

RecordFacts inspect(const MeshRecord& record);

// Writes the record as an ASCII STL file with round-trip precision.
void write_stl(const MeshRecord& record, const std::string& path);

}  // namespace corvantile::mesh_boolean::testing
