#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixtures.h"

namespace corvantile::fillet_test {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(ChainExplore, Print) {
  struct Case {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    double r;
  };
  const double s = std::sqrt(0.5) * 5;
  std::vector<Case> cases = {
      {"rim4", cylinder(0, 0, 0, 5, 10, 4), {{s, s, 10}, {-s, s, 10}, {-s, -s, 10}, {s, -s, 10}}, 1.0},
      {"rim2", cylinder(0, 0, 0, 5, 10, 2), {{0, 5, 10}, {0, -5, 10}}, 1.0},
      {"rim2 one half", cylinder(0, 0, 0, 5, 10, 2), {{0, 5, 10}}, 1.0},
      {"box top", box(0, 0, 0, 10, 10, 10), {{5, 0, 10}, {10, 5, 10}, {5, 10, 10}, {0, 5, 10}}, 1.0},
      {"box two top", box(0, 0, 0, 10, 10, 10), {{5, 0, 10}, {10, 5, 10}}, 1.0},
      {"box 12", box(0, 0, 0, 10, 10, 10),
       {{5, 0, 10}, {10, 5, 10}, {5, 10, 10}, {0, 5, 10}, {5, 0, 0}, {10, 5, 0}, {5, 10, 0}, {0, 5, 0},
        {0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}},
       1.0},
  };
  for (const auto& c : cases) {
    const Result r = run(c.solid, c.picks, c.r, false);
    const auto o = oracle_volume(c.solid, c.picks, c.r, false);
    std::printf("%s: error='%s' valid=%d faces=%d volume=%.6f oracle=%.6f\n", c.name, r.error.c_str(), r.valid,
                r.faces, r.volume, o ? *o : -1.0);
  }
  (void)kPi;
}

}  // namespace
}  // namespace corvantile::fillet_test
