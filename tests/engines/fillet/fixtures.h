#pragma once

#include <TopoDS_Edge.hxx>
#include <TopoDS_Shape.hxx>
#include <expected>
#include <string>
#include <vector>

#include "core/geom/vec3.h"
#include "engines/brep_core/kernel.h"
#include "engines/fillet/fillet.h"

namespace corvantile::fillet_test {

using geom3d::Vec3;

TopoDS_Shape box(double x0, double y0, double z0, double dx, double dy, double dz);
// As the kernel makes it: a disc bounded by `arcs` equal arcs, swept along z.
TopoDS_Shape cylinder(double x, double y, double z0, double r, double h, int arcs = 4);
// A D: the half disc of radius r on y ≥ 0 (its arc drawn before its
// diameter), swept along z by h.
TopoDS_Shape d_prism(double r, double h);
// An L: a 20 × 10 × 5 foot and a 5 × 10 × 20 wall; its inner edge runs
// along y at x = 5, z = 5.
TopoDS_Shape ell();
// A 20 × 20 × 5 plate with a cylinder of radius 3 standing on it at (10, 10).
TopoDS_Shape boss();
// A 10k × 10k × 5 plate with k × k holes of radius 2 (four arcs each), and
// one pick on every arc of the holes' top rims.
TopoDS_Shape holed_plate(int k);
std::vector<Vec3> top_rim_picks(int k);
brep_core::KSolid kernel_solid(const TopoDS_Shape& s);
double volume_of(const TopoDS_Shape& s);
bool valid(const TopoDS_Shape& s);

struct Result {
  std::string error;  // empty on success
  TopoDS_Shape shape;
  double volume = 0.0;
  bool valid = false;  // OpenCASCADE's check of our result
  int faces = 0;
};

// Our engine on the solid with these picks and options.
Result run(const TopoDS_Shape& solid, const std::vector<Vec3>& picks, const fillet::FilletOptions& options);
Result run(const TopoDS_Shape& solid, const std::vector<Vec3>& picks, double size, bool chamfer);
// OpenCASCADE's edges nearest the picks by their midpoints.
std::vector<TopoDS_Edge> picked_edges(const TopoDS_Shape& solid, const std::vector<Vec3>& picks);
// OpenCASCADE's own fillet or chamfer of the edges nearest the picks (by
// their midpoints), or why not.
std::expected<TopoDS_Shape, std::string> oracle_solid(const TopoDS_Shape& solid,
                                                      const std::vector<Vec3>& picks, double size,
                                                      bool chamfer, double end_size = 0.0);
// Its volume.
std::expected<double, std::string> oracle_volume(const TopoDS_Shape& solid, const std::vector<Vec3>& picks,
                                                 double size, bool chamfer, double end_size = 0.0);

}  // namespace corvantile::fillet_test
