#pragma once

#include <TopoDS_Shape.hxx>
#include <expected>
#include <string>

#include "engines/boolean/boolean.h"
#include "engines/brep_core/kernel.h"

namespace corvantile::boolean_test {

TopoDS_Shape box(double x0, double y0, double z0, double dx, double dy, double dz);
// A cylinder along z with its base centre at (x, y, z0).
TopoDS_Shape cylinder(double x, double y, double z0, double r, double h);
TopoDS_Shape sphere(double x, double y, double z, double r);
// As the kernel makes them, by revolving a profile a full turn: a sphere of
// three zones (a semicircle of three arcs about the y axis), a pointed cone
// standing on z = 0 along z, a torus about z of a tube of four arcs. Each
// face closes on itself along a seam; the sphere and the cone have poles.
TopoDS_Shape revolved_sphere(double r);
TopoDS_Shape revolved_cone(double r, double h);
TopoDS_Shape revolved_torus(double R, double r);
// The shape turned about an axis through `centre` (degrees) and moved.
TopoDS_Shape placed(const TopoDS_Shape& s, double ax, double ay, double az, double degrees, double dx,
                    double dy, double dz);
brep_core::KSolid kernel_solid(const TopoDS_Shape& s);

struct Outcome {
  bool exact = false;
  std::string error;
  double volume = 0.0;  // of our result, through OpenCASCADE's properties
  bool valid = false;   // OpenCASCADE's shape check on our result
  int shells = 0;
  double oracle = 0.0;  // OpenCASCADE's own boolean volume
};

Outcome run(boolean::BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b);
double volume_of(const TopoDS_Shape& s);
// Fraction of seeded random points in the common bounding box whose
// membership in the result differs from inside(a) op inside(b).
double membership_mismatch(boolean::BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b,
                           const TopoDS_Shape& result, int samples, unsigned seed);
std::expected<TopoDS_Shape, std::string> exact_result(boolean::BooleanOp op, const TopoDS_Shape& a,
                                                      const TopoDS_Shape& b);

}  // namespace corvantile::boolean_test
