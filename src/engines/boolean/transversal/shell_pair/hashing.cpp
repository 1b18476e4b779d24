/*
 * Turns a point's coordinates into a repeatable unit direction: coordinates are hashed in pairs,
 * the three results are mixed into two fractions, and these become an angle and a height on the
 * unit sphere.
 */
#include "engines/boolean/transversal/shell_pair/hashing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvantile::boolean {

namespace {

double frac(double x) {
  return x - std::floor(x);
}

}  // namespace

double point_hash(double s) {
  return frac(220.6786200836378 * std::sin(61.909685033545934 * s + 8.436303256302796));
}

// The order of the arguments matters, as each has its own factor.
double pair_hash(double a, double b) {
  return frac(81.49907289737997 *
              std::sin(68.94807014710901 * point_hash(b) + 9.784225605373198 * point_hash(a)));
}

brep_core::Vec3 ray_direction_of_point(brep_core::Vec3 p) {
  const double w1 = pair_hash(p.y, p.z);
  const double w2 = pair_hash(p.z, p.x);
  const double w3 = pair_hash(p.x, p.y);
  const double a = frac(280.4659654793662 *
                        std::sin(98.54090184430027 * w1 + 67.78141684128485 * w2 + 2.0948068876946224 * w3));
  const double b = frac(65.41804793662531 *
                        std::sin(31.298218789251166 * w1 + 20.629869323489913 * w2 + 49.45405453340679 * w3));
  const double theta = 2.0 * std::numbers::pi * a;
  // Equal steps of height cut equal areas of the sphere, so directions don't crowd at the poles.
  // For a = 0.25 and b = 0.5, z is 0 and the direction is about (0, 1, 0).
  const double z = 2.0 * b - 1.0;
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  return {r * std::cos(theta), r * std::sin(theta), z};
}

}  // namespace corvantile::boolean
