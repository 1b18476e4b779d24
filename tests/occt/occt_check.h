#pragma once

#include <filesystem>
#include <map>
#include <string>

// What OpenCASCADE, read independently of our writer, makes of a STEP
// file.
namespace corvantile::occt_check {

struct StepReport {
  bool read = false;  // the reader took the file and transferred it
  int solids = 0;
  int shells = 0;
  int faces = 0;
  int planes = 0;
  int cylinders = 0;
  int bsplines = 0;  // faces on B-spline surfaces
  int cones = 0;
  int spheres = 0;
  int tori = 0;
  bool valid = false;  // BRepCheck_Analyzer finds nothing wrong
  int free_edges = 0;  // edges of a shell used by one face only
  // Edge uses (an edge on a face) whose 3D curve and curve on the face,
  // sampled at the same parameters, lie farther apart than twice the edge's
  // tolerance (and 1e-7 mm), and the largest such distance over all uses.
  int bad_edges = 0;
  double edge_gap = 0.0;
  // Edge uses whose largest distance between the 3D curve and the curve on
  // the face, as the platform's curve-on-surface check searches it along the
  // whole edge, exceeds the edge's tolerance as the reader set it: what a
  // boolean's argument check reports as an invalid curve on a surface.
  int over_tolerance = 0;
  double volume = 0.0;
  std::string product;  // the PRODUCT name as the reader decoded it
};

StepReport read_step(const std::filesystem::path& path);

}  // namespace corvantile::occt_check
