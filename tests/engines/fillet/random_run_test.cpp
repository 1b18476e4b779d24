#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <cmath>
#include <cstdio>
#include <random>

#include "fixtures.h"

namespace corvantile::fillet_test {
namespace {

// Seeded random boxes, cylinders and boxes with a hole, random edges and
// sizes: every outcome is an exact solid OpenCASCADE accepts, or an error
// value; never a crash, a hang, or material taken where the oracle adds it.
TEST(FilletRandomRun, ExactOrAnErrorNeverANotch) {
  std::mt19937 rng(20261214);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  int exact = 0;
  int refused = 0;
  int oracle_agrees = 0;
  const int runs = 36;
  for (int run_index = 0; run_index < runs; ++run_index) {
    TopoDS_Shape solid;
    switch (run_index % 3) {
      case 0: {
        const double dx = uniform(4, 30);
        const double dy = uniform(4, 30);
        const double dz = uniform(4, 30);
        solid = box(0, 0, 0, dx, dy, dz);
        break;
      }
      case 1:
        solid = cylinder(0, 0, 0, uniform(2, 10), uniform(4, 30), run_index % 2 ? 4 : 2);
        break;
      default: {
        const double w = uniform(12, 30);
        const double d = uniform(12, 30);
        solid = BRepAlgoAPI_Cut(box(0, 0, 0, w, d, uniform(4, 20)),
                                cylinder(w / 2, d / 2, -1, uniform(2, 0.3 * std::min(w, d)), 40))
                    .Shape();
      }
    }
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(solid, TopAbs_EDGE, edges);
    std::vector<Vec3> picks;
    const int count = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int k = 0; k < count; ++k) {
      const int i = std::uniform_int_distribution<int>(1, edges.Extent())(rng);
      BRepAdaptor_Curve c(TopoDS::Edge(edges(i)));
      const gp_Pnt m = c.Value(0.5 * (c.FirstParameter() + c.LastParameter()));
      picks.push_back({m.X(), m.Y(), m.Z()});
    }
    const double size = uniform(0.2, 2.5);
    const bool chamfer = rng() % 4 == 0;
    SCOPED_TRACE(testing::Message() << "run " << run_index << " size " << size << (chamfer ? " chamfer" : ""));
    const Result r = run(solid, picks, size, chamfer);
    if (!r.error.empty()) {
      ++refused;
      continue;
    }
    ++exact;
    EXPECT_TRUE(r.valid);
    const double before = volume_of(solid);
    const auto oracle = oracle_volume(solid, picks, size, chamfer);
    if (oracle && std::abs(*oracle - before) > 1e-9) {
      EXPECT_GT((r.volume - before) * (*oracle - before), 0.0);
      oracle_agrees += std::abs((r.volume - before) - (*oracle - before)) <= 0.2 * std::abs(*oracle - before);
    }
  }
  std::printf("random run: %d runs, %d exact, %d refused with an error, %d exact within 20%% of the oracle\n", runs,
              exact, refused, oracle_agrees);
  EXPECT_EQ(exact + refused, runs);
}

}  // namespace
}  // namespace corvantile::fillet_test
