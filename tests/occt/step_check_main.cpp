// corvantile_step_check FILE…: reads each STEP file with OpenCASCADE and
// prints one line of what it found, for the tests that check our writer
// against an independent reader.
#include <cstdio>

#include "occt_check.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const corvantile::occt_check::StepReport r = corvantile::occt_check::read_step(argv[i]);
    std::printf(
        "read=%d solids=%d shells=%d faces=%d planes=%d cylinders=%d bsplines=%d cones=%d spheres=%d tori=%d "
        "valid=%d free_edges=%d bad_edges=%d edge_gap=%.3g over_tolerance=%d volume=%.17g product=%s\n",
        r.read ? 1 : 0, r.solids, r.shells, r.faces, r.planes, r.cylinders, r.bsplines, r.cones, r.spheres,
        r.tori, r.valid ? 1 : 0, r.free_edges, r.bad_edges, r.edge_gap, r.over_tolerance, r.volume,
        r.product.c_str());
  }
  return 0;
}
