// Areas of unions, differences, intersections and offsets of generated
// profiles, checked against Shapely (GEOS) on the same shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/geom/clip.h"
#include "core/geom/curve_fit.h"
#include "core/geom/offset_profiles.h"
#include "core/geom/polyline.h"
#include "core/util/math_constants.h"
#include "core/util/numfmt.h"
#include "support/run_binary.h"

namespace corvantile::clip {
namespace {

using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Point2;

// A 64-bit linear congruential generator whose unsigned overflow wraps by definition. The draws
// depend on the seed alone, so a failing seed can be replayed.
struct Rng {
  std::uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 53 bits and divides by 2^53, which gives an exact double from 0 up to but not
    // including 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// One shape in two forms, path for the code under test and json for the script, which must
// describe the same outline. The bounds serve only the nesting check in random_list.
struct Shape {
  Path2D path;
  std::string json;
  double min_x, min_y, max_x, max_y;
};

std::string num(double v) {
  return numfmt::shortest_plain(v);
}

// A rotated rectangle, a triangle or a circle somewhere in a 60 mm field.
Shape random_shape(Rng& rng) {
  // Braces evaluate from left to right, so x is drawn before y. Adding or reordering draws changes
  // every later shape of a seed.
  const Point2 c{rng.next() * 60, rng.next() * 60};
  // The draw stays below 1, so kind is 0, 1 or 2: a draw of 0.7 gives 2.1 and thus a circle.
  const int kind = static_cast<int>(rng.next() * 3);
  Shape s;
  s.path.closed = true;
  if (kind == 2) {
    const double r = 3 + rng.next() * 10;
    s.path.start = {c.x + r, c.y};
    // Two half turns, because area() goes through bulges: a bulge is the tangent of a quarter of
    // the sweep, 1 for a half turn but unbounded for a full one.
    s.path.segs = {ArcSeg{c, r, 0, kPi, true}, ArcSeg{c, r, kPi, 2 * kPi, true}};
    s.json = "{\"circle\":[" + num(c.x) + "," + num(c.y) + "," + num(r) + "]}";
    s.min_x = c.x - r, s.min_y = c.y - r, s.max_x = c.x + r, s.max_y = c.y + r;
    return s;
  }
  std::vector<Point2> pts;
  if (kind == 0) {
    const double w = 4 + rng.next() * 20, h = 4 + rng.next() * 20, a = rng.next() * kPi;
    // Corners in counter-clockwise order, scaled to half the width and height, then turned by a
    // about the centre.
    for (const auto& [u, v] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
      const double x = u * w / 2, y = v * h / 2;
      pts.push_back({c.x + x * std::cos(a) - y * std::sin(a), c.y + x * std::sin(a) + y * std::cos(a)});
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      // Corners sit 120 degrees apart, each moved on by less than 1 radian. The gaps stay between
      // about 1.09 and 3.09 radians, under half a turn, so the triangle is counter-clockwise and
      // holds its centre.
      const double a = 2 * kPi * k / 3 + rng.next(), r = 5 + rng.next() * 12;
      pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
  }
  s.path.start = pts[0];
  // Runs one past the last index, where the modulo leads back to pts[0], so the closing edge is a
  // segment of its own.
  for (std::size_t k = 1; k <= pts.size(); ++k) s.path.segs.emplace_back(LineSeg{pts[k % pts.size()]});
  s.json = "{\"poly\":[";
  s.min_x = s.min_y = 1e300;
  s.max_x = s.max_y = -1e300;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    s.json += (k ? ",[" : "[") + num(pts[k].x) + "," + num(pts[k].y) + "]";
    s.min_x = std::min(s.min_x, pts[k].x), s.max_x = std::max(s.max_x, pts[k].x);
    s.min_y = std::min(s.min_y, pts[k].y), s.max_y = std::max(s.max_y, pts[k].y);
  }
  s.json += "]}";
  return s;
}

// Shapes of one list never hold one another: nested loops of one list count
// as holes, while Shapely's union would fill them.
std::vector<Shape> random_list(Rng& rng, int n) {
  std::vector<Shape> out;
  while (static_cast<int>(out.size()) < n) {
    Shape s = random_shape(rng);
    bool nested = false;
    for (const Shape& o : out) {
      // Compares bounding boxes only. A shape inside another always has its box inside too, so no
      // nesting slips through, though some pairs that merely overlap are rejected as well.
      const bool in = s.min_x >= o.min_x && s.max_x <= o.max_x && s.min_y >= o.min_y && s.max_y <= o.max_y;
      const bool holds = o.min_x >= s.min_x && o.max_x <= s.max_x && o.min_y >= s.min_y && o.max_y <= s.max_y;
      nested = nested || in || holds;
    }
    if (!nested) out.push_back(std::move(s));
  }
  return out;
}

// Adds signed areas, so a hole that runs against its outline is taken off the total.
double area(const std::vector<Path2D>& paths) {
  double a = 0;
  for (const Path2D& p : paths) {
    polyline::BulgePolyline pl{geom2d::path_to_bulges(p.start, p.segs), true};
    // The last vertex repeats the start, and the closed flag already supplies the edge back to it.
    pl.vertices.pop_back();
    a += polyline::signed_area(pl);
  }
  return a;
}

// Prints union, difference, intersection and then one area per offset, in the order the test reads
// them. With 4096 segments per quarter a circle's area is short by only about 2.5e-8 of itself,
// well within the test's tolerance.
constexpr const char* kScript = R"(
import json, sys
from shapely.geometry import Point, Polygon
from shapely.ops import unary_union
data = json.loads(sys.argv[1])
Q = 4096
def shape(s):
    if "circle" in s:
        x, y, r = s["circle"]
        return Point(x, y).buffer(r, Q)
    return Polygon(s["poly"])
a = [shape(s) for s in data["a"]]
b = [shape(s) for s in data["b"]]
ua, ub = unary_union(a), unary_union(b)
out = [ua.union(ub).area, ua.difference(ub).area, ua.intersection(ub).area]
# Each profile is offset on its own and the offsets united. For growing this
# equals buffering the union (dilation distributes over union), and GEOS is
# more robust on the single shapes at this resolution.
for d in data["offsets"]:
    out.append(unary_union([s.buffer(d, Q) for s in a]).area)
print(" ".join(repr(v) for v in out))
)";

TEST(BooleansAgainstShapely, Areas) {
  // The script offsets each shape alone before uniting. For the negative distance that is not the
  // same as shrinking the union, so the sign matters when these values change.
  const double offsets[] = {0.75, 2.5, -0.6};
  for (const std::uint64_t seed : {1ULL, 7ULL, 42ULL}) {
    SCOPED_TRACE(seed);
    Rng rng{seed};
    const std::vector<Shape> sa = random_list(rng, 10);
    const std::vector<Shape> sb = random_list(rng, 10);
    std::vector<Path2D> a, b;
    std::string json = "{\"a\":[";
    for (std::size_t i = 0; i < sa.size(); ++i) {
      json += (i ? "," : "") + sa[i].json;
      a.push_back(sa[i].path);
    }
    json += "],\"b\":[";
    for (std::size_t i = 0; i < sb.size(); ++i) {
      json += (i ? "," : "") + sb[i].json;
      b.push_back(sb[i].path);
    }
    json += "],\"offsets\":[";
    for (std::size_t i = 0; i < std::size(offsets); ++i) json += (i ? "," : "") + num(offsets[i]);
    json += "]}";
    const testing::RunResult r = testing::run_python(kScript, {json});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    // Numbers the script fails to print stay 0, and the tolerance below is then 0 too, so a real
    // area cannot pass by accident.
    double want[6] = {};
    for (double& w : want) in >> w;

    // The order must match both the script's output and the names below.
    const double got[] = {
        area(boolean_paths(a, b, BooleanOp::Union, 0.01)),
        area(boolean_paths(a, b, BooleanOp::Subtract, 0.01)),
        area(boolean_paths(a, b, BooleanOp::Intersect, 0.01)),
        area(plines::offset_paths(a, offsets[0], 0.01)),
        area(plines::offset_paths(a, offsets[1], 0.01)),
        area(plines::offset_paths(a, offsets[2], 0.01)),
    };
    const char* names[] = {"union",        "difference",  "intersection",
                           "offset +0.75", "offset +2.5", "offset -0.6"};
    // The tolerance is relative, one part in a million: an area of 2000 may differ by 0.002.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-6 * want[k]) << names[k];
  }
}

}  // namespace
}  // namespace corvantile::clip
