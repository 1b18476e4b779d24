// Independent check of the offsetter and the polygon adapter against
// Shapely (GEOS): generated loops are offset and combined here, the same
// inputs are buffered and combined by Shapely, and areas and symmetric
// differences are compared.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/geom/pline_intersect.h"
#include "core/geom/pline_offset.h"
#include "core/geom/polyclip.h"
#include "core/geom/polyline.h"
#include "core/util/math_constants.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile {
namespace {

using polyline::BulgePolyline;
using polyline::Point;

// Uniform doubles from a fixed generator, the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(gen_() >> 11) * 0x1.0p-53;
  }
  int integer(int lo, int hi) { return lo + static_cast<int>(uniform(0.0, 1.0) * (hi - lo + 1) * 0.999999); }

 private:
  std::mt19937_64 gen_;
};

// A star-shaped loop (simple by construction), counter-clockwise; with
// `arcs`, some of its edges bulge.
BulgePolyline star(Rng& rng, Point c, double r_lo, double r_hi, bool arcs) {
  const int n = rng.integer(5, 36);
  BulgePolyline p;
  p.closed = true;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * kPi * (k + rng.uniform(-0.3, 0.3)) / n;
    const double r = rng.uniform(r_lo, r_hi);
    const double b = arcs && rng.uniform(0, 1) < 0.4 ? rng.uniform(-0.35, 0.35) : 0.0;
    p.vertices.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a), b});
  }
  return p;
}

nlohmann::json bulges_json(const BulgePolyline& p) {
  nlohmann::json v = nlohmann::json::array();
  for (const auto& q : p.vertices) v.push_back({q.x, q.y, q.bulge});
  return v;
}

nlohmann::json loop_json(const polyclip::PointLoop& loop) {
  nlohmann::json pts = nlohmann::json::array();
  for (const Point& q : loop) pts.push_back({q.x, q.y});
  return pts;
}

// Runs a script on a JSON input file and parses its JSON output.
nlohmann::json run_shapely(const std::string& script, const nlohmann::json& input) {
  testing::TempDir dir;
  const auto path = dir.write("input.json", input.dump());
  const testing::RunResult r = testing::run_python(script, {path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// Shapely's buffer simplifies its input at 1% of the distance first and goes
// wrong on densely flattened curves (it fills gaps that stay open and eats
// into corners), so the reference for every input is built from plain
// polygon booleans: the input together with (to grow) or without (to
// shrink) the band around each of its segments (a rectangle or an annular
// wedge) and the disc around each vertex. The Python side reads the bulge
// polylines itself and flattens arcs with vertices on a radius that keeps
// each sector's area. Straight-edged inputs are also buffered by Shapely.
const std::string kOffsetScript = R"PY(
import json, math, sys
from shapely.geometry import Polygon, LinearRing
from shapely.ops import unary_union

STEP = 1e-3

def arc_of(p0, p1, b):
    dx, dy = p1[0] - p0[0], p1[1] - p0[1]
    k = (1 - b * b) / (4 * b)
    cx, cy = (p0[0] + p1[0]) / 2 - dy * k, (p0[1] + p1[1]) / 2 + dx * k
    r = math.hypot(dx, dy) * (1 + b * b) / (4 * abs(b))
    return cx, cy, r, math.atan2(p0[1] - cy, p0[0] - cx), 4 * math.atan(b)

def arc_points(cx, cy, r, a0, th, step=STEP):
    # Interior vertices on a radius that keeps the area of each sector.
    n = max(1, math.ceil(abs(th) / step))
    d = abs(th) / n
    rr = r * math.sqrt(d / math.sin(d)) if d > 1e-12 else r
    return [(cx + rr * math.cos(a0 + th * j / n), cy + rr * math.sin(a0 + th * j / n)) for j in range(1, n)]

def segments(v):
    n = len(v)
    for i in range(n):
        yield v[i], v[(i + 1) % n], v[i][2]

def flatten(v):
    pts = []
    for p0, p1, b in segments(v):
        pts.append((p0[0], p0[1]))
        if abs(b) >= 1e-8:
            pts.extend(arc_points(*arc_of(p0, p1, b)))
    return pts

def disc(c, r, n=1024):
    d = 2 * math.pi / n
    rr = r * math.sqrt(d / math.sin(d))
    return Polygon([(c[0] + rr * math.cos(j * d), c[1] + rr * math.sin(j * d)) for j in range(n)])

def band(p0, p1, b, r):
    if abs(b) < 1e-8:
        dx, dy = p1[0] - p0[0], p1[1] - p0[1]
        l = math.hypot(dx, dy)
        nx, ny = -dy / l * r, dx / l * r
        return Polygon([(p0[0] + nx, p0[1] + ny), (p1[0] + nx, p1[1] + ny),
                        (p1[0] - nx, p1[1] - ny), (p0[0] - nx, p0[1] - ny)])
    cx, cy, R, a0, th = arc_of(p0, p1, b)
    outer = [(cx + (R + r) * math.cos(a0), cy + (R + r) * math.sin(a0))]
    outer += arc_points(cx, cy, R + r, a0, th)
    outer.append((cx + (R + r) * math.cos(a0 + th), cy + (R + r) * math.sin(a0 + th)))
    inner_r = max(R - r, 0.0)
    if inner_r == 0.0:
        inner = [(cx, cy)]
    else:
        inner = [(cx + inner_r * math.cos(a0 + th), cy + inner_r * math.sin(a0 + th))]
        inner += arc_points(cx, cy, inner_r, a0 + th, -th)
        inner.append((cx + inner_r * math.cos(a0), cy + inner_r * math.sin(a0)))
    return Polygon(outer + inner)

cases = json.load(open(sys.argv[1]))
out = []
for c in cases:
    v, s = c["input"], c["s"]
    src = Polygon(flatten(v))
    r = abs(s)
    near = unary_union([band(p0, p1, b, r) for p0, p1, b in segments(v)] + [disc(p, r) for p in v])
    ref = src.union(near) if s < 0 else src.difference(near)
    rings = [flatten(l) for l in c["loops"]]
    pos = [Polygon(l) for l in rings if LinearRing(l).is_ccw]
    neg = [Polygon(l) for l in rings if not LinearRing(l).is_ccw]
    mine = unary_union(pos).difference(unary_union(neg)) if pos else Polygon()
    res = {
        "valid_input": src.is_valid,
        "simple": all(LinearRing(l).is_simple for l in rings),
        "ref": ref.area,
        "symdiff": mine.symmetric_difference(ref).area,
    }
    if all(abs(p[2]) < 1e-8 for p in v):
        res["buffer"] = Polygon([(p[0], p[1]) for p in v]).buffer(-s, resolution=4096).area
    out.append(res)
print(json.dumps(out))
)PY";

TEST(ShapelyCheck, OffsetsMatchTheDistanceBands) {
  Rng rng(20240611);
  nlohmann::json cases = nlohmann::json::array();
  std::vector<std::string> names;
  const double distances[] = {-3.0, -1.5, -0.6, -0.15, 0.2, 0.7, 1.6, 2.5};
  int made = 0;
  for (int shape = 0; made < 24 && shape < 200; ++shape) {
    const bool arcs = shape % 2 == 1;
    const BulgePolyline in = star(rng, {rng.uniform(-50, 50), rng.uniform(-50, 50)}, 2.0, 10.0, arcs);
    if (!pline_intersect::find_self_intersections(in, 1e-9).empty()) continue;
    if (polyline::signed_area(in) <= 0.0) continue;
    ++made;
    for (const double s : distances) {
      nlohmann::json c;
      c["input"] = bulges_json(in);
      c["s"] = s;
      nlohmann::json loops = nlohmann::json::array();
      double area = 0.0;
      double length = 0.0;
      for (const BulgePolyline& p : pline_offset::parallel_offset(in, s)) {
        EXPECT_TRUE(p.closed);
        area += polyline::signed_area(p);
        length += polyline::path_length(p);
        loops.push_back(bulges_json(p));
      }
      c["loops"] = loops;
      c["area"] = area;
      c["length"] = length;
      cases.push_back(c);
      names.push_back("shape " + std::to_string(shape) + (arcs ? " (arcs)" : "") + " s " + std::to_string(s));
    }
  }
  ASSERT_EQ(made, 24);

  const nlohmann::json got = run_shapely(kOffsetScript, cases);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto& g = got[i];
    ASSERT_TRUE(g["valid_input"].get<bool>());
    EXPECT_TRUE(g["simple"].get<bool>());
    const double ref = g["ref"].get<double>();
    const double area = cases[i]["area"].get<double>();
    const double scale = std::max(ref, 1.0);
    EXPECT_NEAR(area, ref, 1e-6 * scale);
    // Both sides flatten arcs, each within about 1e-6 of the true outline.
    EXPECT_LE(g["symdiff"].get<double>(), 1e-5 * scale + 1e-5 * cases[i]["length"].get<double>());
    if (g.contains("buffer")) {
      EXPECT_NEAR(area, g["buffer"].get<double>(), 1e-6 * scale);
    }
  }
}

std::vector<polyclip::PointLoop> star_loops(Rng& rng, int count, double spread) {
  std::vector<polyclip::PointLoop> loops;
  for (int i = 0; i < count; ++i) {
    const BulgePolyline p =
        star(rng, {rng.uniform(-spread, spread), rng.uniform(-spread, spread)}, 1.0, 8.0, false);
    polyclip::PointLoop l;
    for (const auto& v : p.vertices) l.push_back(v.pos());
    loops.push_back(l);
  }
  return loops;
}

double shapes_area(const std::vector<polyclip::Shape>& shapes) {
  double a = 0.0;
  for (const auto& s : shapes) {
    EXPECT_GT(polyclip::loop_area(s.outer), 0.0);
    a += polyclip::loop_area(s.outer);
    for (const auto& h : s.holes) {
      EXPECT_LT(polyclip::loop_area(h), 0.0);
      a += polyclip::loop_area(h);
    }
  }
  return a;
}

TEST(ShapelyCheck, ClipperOverlaysMatch) {
  Rng rng(77);
  nlohmann::json cases = nlohmann::json::array();
  std::vector<double> areas;
  using polyclip::ClipOp;
  using polyclip::FillRule;
  const std::pair<ClipOp, const char*> ops[] = {{ClipOp::Union, "union"},
                                                {ClipOp::Difference, "difference"},
                                                {ClipOp::Intersection, "intersection"},
                                                {ClipOp::Xor, "xor"}};
  for (int round = 0; round < 12; ++round) {
    // Far from the origin on odd rounds: the grid is centred on the input.
    const double base = round % 2 == 1 ? 1e6 : 0.0;
    auto a = star_loops(rng, 3, 6.0);
    auto b = star_loops(rng, 3, 6.0);
    for (auto* set : {&a, &b}) {
      for (auto& l : *set) {
        for (auto& q : l) q = {q.x + base, q.y - base};
      }
    }
    for (const auto& [op, name] : ops) {
      for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
        const auto shapes = polyclip::overlay(a, b, op, rule);
        ASSERT_TRUE(shapes) << shapes.error().message;
        nlohmann::json c;
        nlohmann::json ja = nlohmann::json::array();
        nlohmann::json jb = nlohmann::json::array();
        for (const auto& l : a) ja.push_back(loop_json(l));
        for (const auto& l : b) jb.push_back(loop_json(l));
        c["a"] = ja;
        c["b"] = jb;
        c["op"] = name;
        c["rule"] = rule == FillRule::NonZero ? "nonzero" : "evenodd";
        cases.push_back(c);
        areas.push_back(shapes_area(*shapes));
      }
    }
  }
  // Shapely has no fill rules: the filled area of a loop set under non-zero
  // is the union of the regions of non-zero winding, which for star-shaped
  // loops (each simple) is the union of the loops; even-odd is the symmetric
  // difference of them all.
  const std::string script = R"PY(
import json, sys
from functools import reduce
from shapely.geometry import Polygon
from shapely.ops import unary_union
cases = json.load(open(sys.argv[1]))
def fill(loops, rule):
    polys = [Polygon(l) for l in loops]
    if rule == "nonzero":
        return unary_union(polys)
    return reduce(lambda x, y: x.symmetric_difference(y), polys)
out = []
for c in cases:
    a = fill(c["a"], c["rule"]); b = fill(c["b"], c["rule"])
    r = {"union": a.union, "difference": a.difference, "intersection": a.intersection,
         "xor": a.symmetric_difference}[c["op"]](b)
    out.append(r.area)
print(json.dumps(out))
)PY";
  const nlohmann::json got = run_shapely(script, cases);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i]["op"].get<std::string>() + " " + cases[i]["rule"].get<std::string>() + " #" +
                 std::to_string(i));
    const double want = got[i].get<double>();
    EXPECT_NEAR(areas[i], want, 1e-6 * std::max(want, 1.0));
  }
}

TEST(ShapelyCheck, ClipperOutlineOffsetMatchesBuffer) {
  Rng rng(5);
  nlohmann::json cases = nlohmann::json::array();
  std::vector<double> areas;
  for (int round = 0; round < 6; ++round) {
    const auto loops = star_loops(rng, 4, 5.0);
    const auto merged = polyclip::overlay(loops, {}, polyclip::ClipOp::Union, polyclip::FillRule::NonZero);
    ASSERT_TRUE(merged);
    for (const double d : {-1.0, 0.5, 2.0}) {
      const auto grown = polyclip::offset_shapes(*merged, d);
      ASSERT_TRUE(grown) << grown.error().message;
      nlohmann::json c;
      nlohmann::json jl = nlohmann::json::array();
      for (const auto& l : loops) jl.push_back(loop_json(l));
      c["loops"] = jl;
      c["d"] = d;
      cases.push_back(c);
      areas.push_back(shapes_area(*grown));
    }
  }
  const std::string script = R"PY(
import json, sys
from shapely.geometry import Polygon
from shapely.ops import unary_union
cases = json.load(open(sys.argv[1]))
print(json.dumps([unary_union([Polygon(l) for l in c["loops"]]).buffer(c["d"], resolution=1024).area
                  for c in cases]))
)PY";
  const nlohmann::json got = run_shapely(script, cases);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Round joins in steps of 0.1 radian lose 0.1² / 6 of a rounded part's
    // area; compare at 1e-3 of the whole.
    const double want = got[i].get<double>();
    EXPECT_NEAR(areas[i], want, 1e-3 * std::max(want, 1.0));
  }
}

}  // namespace
}  // namespace corvantile
