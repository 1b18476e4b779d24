#pragma once

#include <cstddef>
#include <string>
#include <vector>

// STEP files made by the solid modelling library's own writer, and that
// library's reading of a STEP file as solids: the independent side of the
// STEP tests. Only step_fixtures.cpp includes the library's headers.
namespace corvantile::occt_fixtures {

// A box from the origin to (dx, dy, dz), in millimetres.
std::string box_step(double dx, double dy, double dz);

// A cylinder of radius r and height h (mm) standing on the origin, axis +z,
// written in the library's length unit `unit` ("MM", "M", "INCH" …).
std::string cylinder_step(double r, double h, const char* unit = "MM");

// The cylinder of `cylinder_step` with faces that share no edge, its top
// cap lifted by `gap`: a shell open along the top circle until it is sewn.
std::string gapped_cylinder_step(double r, double h, double gap);

// A 60 × 40 × 8 plate from the origin with two through holes of radius 5
// (at (15, 20) and (45, 20)).
std::string plate_with_holes_step();

// A cube of side 1 inch from the origin, written in inches.
std::string inch_cube_step();

// An assembly: a 10 mm cube used twice (moved by (100, 0, 0) and by
// (0, 100, 0)) and a cylinder of radius 5 and height 20 used once (moved by
// (0, 0, 100)).
std::string assembly_step();

// The library's reading of a STEP file as solids.
struct SolidCheck {
  bool read = false;
  std::size_t solids = 0;
  std::size_t shells = 0;
  std::size_t faces = 0;
  // Every solid passes the library's validity check.
  bool valid = false;
  // Edges of the shells used by only one face (degenerate edges not
  // counted).
  std::size_t free_edges = 0;
  double volume = 0.0;
  // The radius of every cylindrical face, in face order.
  std::vector<double> cylinder_radii;
};
SolidCheck check_step(const std::string& text);

}  // namespace corvantile::occt_fixtures
