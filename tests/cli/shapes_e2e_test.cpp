// Extrusion, sections, silhouettes, analyses and previews end to end: the
// binary run on small generated files, its outputs read back by independent
// readers (numpy for meshes, ezdxf and shapely for sketches, rsvg-convert
// and pngcheck for pictures).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/sketch_test_util.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

std::string num(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

std::string dxf_line(const std::string& layer, double x1, double y1, double x2, double y2) {
  return "0\nLINE\n8\n" + layer + "\n10\n" + num(x1) + "\n20\n" + num(y1) + "\n11\n" + num(x2) + "\n21\n" +
         num(y2) + "\n";
}

std::string dxf_rect(const std::string& layer, double x0, double y0, double x1, double y1) {
  return dxf_line(layer, x0, y0, x1, y0) + dxf_line(layer, x1, y0, x1, y1) + dxf_line(layer, x1, y1, x0, y1) +
         dxf_line(layer, x0, y1, x0, y0);
}

std::string dxf_circle(const std::string& layer, double cx, double cy, double r) {
  return "0\nCIRCLE\n8\n" + layer + "\n10\n" + num(cx) + "\n20\n" + num(cy) + "\n40\n" + num(r) + "\n";
}

using Corner = std::array<double, 3>;

// One ASCII STL facet (normal left 0).
std::string stl_facet(Corner a, Corner b, Corner c) {
  std::string s = "facet normal 0 0 0\nouter loop\n";
  for (const auto& p : {a, b, c}) s += "vertex " + num(p[0]) + " " + num(p[1]) + " " + num(p[2]) + "\n";
  return s + "endloop\nendfacet\n";
}

// A closed cylinder of `sides` facets around the z axis, from z = 0 to
// `height`, as ASCII STL.
std::string cylinder_stl(double radius, double height, int sides) {
  std::string s = "solid cyl\n";
  auto facet = [&](Corner a, Corner b, Corner c) { s += stl_facet(a, b, c); };
  for (int i = 0; i < sides; ++i) {
    const double a0 = 2 * std::numbers::pi * i / sides;
    const double a1 = 2 * std::numbers::pi * (i + 1) / sides;
    const std::array<double, 3> b0{radius * std::cos(a0), radius * std::sin(a0), 0};
    const std::array<double, 3> b1{radius * std::cos(a1), radius * std::sin(a1), 0};
    const std::array<double, 3> t0{b0[0], b0[1], height};
    const std::array<double, 3> t1{b1[0], b1[1], height};
    facet(b0, b1, t1);
    facet(b0, t1, t0);
    facet({0, 0, 0}, b1, b0);
    facet({0, 0, height}, t0, t1);
  }
  return s + "endsolid cyl\n";
}

// A box from the origin to (x, y, z) as ASCII STL, two triangles per side
// wound outward; with `open` its last triangle is left out, which leaves
// three open edges.
std::string box_stl(double x, double y, double z, bool open = false) {
  const std::array<std::array<Corner, 3>, 12> tris{{
      {{{0, 0, 0}, {0, y, 0}, {x, y, 0}}},
      {{{0, 0, 0}, {x, y, 0}, {x, 0, 0}}},
      {{{0, 0, z}, {x, 0, z}, {x, y, z}}},
      {{{0, 0, z}, {x, y, z}, {0, y, z}}},
      {{{0, 0, 0}, {x, 0, 0}, {x, 0, z}}},
      {{{0, 0, 0}, {x, 0, z}, {0, 0, z}}},
      {{{0, y, 0}, {0, y, z}, {x, y, z}}},
      {{{0, y, 0}, {x, y, z}, {x, y, 0}}},
      {{{0, 0, 0}, {0, 0, z}, {0, y, z}}},
      {{{0, 0, 0}, {0, y, z}, {0, y, 0}}},
      {{{x, 0, 0}, {x, y, 0}, {x, y, z}}},
      {{{x, 0, 0}, {x, y, z}, {x, 0, z}}},
  }};
  std::string s = "solid box\n";
  for (std::size_t i = 0; i < tris.size() - (open ? 1 : 0); ++i)
    s += stl_facet(tris[i][0], tris[i][1], tris[i][2]);
  return s + "endsolid box\n";
}

// Triangles, open edges (edges not shared by exactly two triangles), the
// volume and the number of connected parts of a binary STL file.
constexpr const char* kStlCheck = R"PY(
import sys, struct
import numpy as np
data = open(sys.argv[1], 'rb').read()
n = struct.unpack('<I', data[80:84])[0]
rec = np.dtype([('n', '<f4', 3), ('v', '<f4', (3, 3)), ('a', '<u2')])
tris = np.frombuffer(data, dtype=rec, count=n, offset=84)['v'].astype(np.float64)
keys = {}
idx = np.zeros((n, 3), dtype=np.int64)
for t in range(n):
    for k in range(3):
        idx[t, k] = keys.setdefault(tuple(tris[t, k]), len(keys))
edges = {}
for t in range(n):
    for k in range(3):
        e = tuple(sorted((idx[t, k], idx[t, (k + 1) % 3])))
        edges[e] = edges.get(e, 0) + 1
open_edges = sum(1 for c in edges.values() if c != 2)
vol = np.einsum('ij,ij->i', tris[:, 0], np.cross(tris[:, 1], tris[:, 2])).sum() / 6
parent = list(range(len(keys)))
def find(a):
    while parent[a] != a:
        parent[a] = parent[parent[a]]
        a = parent[a]
    return a
for t in range(n):
    for k in (1, 2):
        parent[find(idx[t, k])] = find(idx[t, 0])
parts = len({find(i) for i in set(idx.flatten())})
print(n, open_edges, '%.6f' % vol, parts, '%.6f' % tris[:, :, 2].max())
)PY";

struct StlFacts {
  long triangles = 0;
  long open_edges = -1;
  double volume = 0;
  long parts = 0;
  double top = 0;
};

StlFacts stl_facts(const std::filesystem::path& file) {
  RunResult r = run_python(kStlCheck, {file.native()});
  EXPECT_EQ(r.status, 0) << r.err;
  StlFacts f;
  std::istringstream in(r.out);
  in >> f.triangles >> f.open_edges >> f.volume >> f.parts >> f.top;
  return f;
}

// Per layer of a DXF sketch: the number of closed loops and the area they
// enclose (even-odd), read by ezdxf and measured by shapely.
constexpr const char* kLayerAreas = R"PY(
import sys, ezdxf
from ezdxf import path
from shapely.geometry import Polygon
doc = ezdxf.readfile(sys.argv[1])
layers = {}
for e in doc.modelspace():
    p = path.make_path(e)
    pts = [(v.x, v.y) for v in p.flattening(0.0005)]
    if len(pts) < 3:
        continue
    poly = Polygon(pts).buffer(0)
    count, area = layers.get(e.dxf.layer, (0, None))
    layers[e.dxf.layer] = (count + 1, poly if area is None else area.symmetric_difference(poly))
for name in sorted(layers):
    count, area = layers[name]
    print(name, count, '%.6f' % area.area)
)PY";

std::string layer_areas(const std::filesystem::path& file) {
  RunResult r = run_python(kLayerAreas, {file.native()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Layer name → (loops, area) from layer_areas' lines.
struct LayerArea {
  std::string name;
  int loops = 0;
  double area = 0;
};

std::vector<LayerArea> parse_layers(const std::string& text) {
  std::vector<LayerArea> out;
  std::istringstream in(text);
  LayerArea l;
  while (in >> l.name >> l.loops >> l.area) out.push_back(l);
  return out;
}

bool renders_with_rsvg(const std::filesystem::path& svg, const std::filesystem::path& png) {
  RunOptions o;
  o.args = {svg.native(), "-o", png.native()};
  RunResult r = run_program("rsvg-convert", o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0;
}

// Width and height from a PNG header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  if (bytes.size() < 24) return {0, 0};
  auto be = [&](std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
  };
  return {be(16), be(20)};
}

// ---- extrusion ---------------------------------------------------------------------

TEST(ExtrudeE2e, PlateWithRoundHoleGivesAClosedMeshOfTheFlattenedVolume) {
  TempDir dir;
  dir.write("plate.dxf", dxf_drawing(dxf_rect("0", 0, 0, 40, 40) + dxf_circle("0", 20, 20, 8)));
  RunResult r = run_in(dir, {"extrude", "plate.dxf", "--depth", "5", "--format", "stl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "plate.dxf → plate.stl");
  const StlFacts f = stl_facts(dir / "plate.stl");
  EXPECT_EQ(f.open_edges, 0);
  EXPECT_EQ(f.parts, 1);
  EXPECT_NEAR(f.top, 5.0, 1e-6);
  // The hole is an inscribed polygon: the solid is at most the hole's
  // perimeter times the chord tolerance (0.05 mm) times the depth larger.
  const double exact = (1600 - std::numbers::pi * 64) * 5;
  EXPECT_GE(f.volume, exact - 1e-3);
  EXPECT_LE(f.volume, exact + 2 * std::numbers::pi * 8 * 0.05 * 5);
}

// What OpenCASCADE finds in a STEP file: "read=1 solids=… volume=…".
std::map<std::string, std::string> step_facts(const std::filesystem::path& file) {
  std::map<std::string, std::string> facts;
#ifdef CORVANTILE_STEP_CHECK
  RunOptions o;
  o.args = {file.native()};
  RunResult r = run_program(CORVANTILE_STEP_CHECK, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string item;
  while (in >> item) {
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) facts[item.substr(0, eq)] = item.substr(eq + 1);
  }
#else
  (void)file;
#endif
  return facts;
}

TEST(ExtrudeE2e, PlateWithRoundHoleGivesAnExactSolidOfPlanesAndACylinder) {
#ifndef CORVANTILE_STEP_CHECK
  GTEST_SKIP() << "this build has no OpenCASCADE reader for the check";
#endif
  TempDir dir;
  dir.write("plate.dxf", dxf_drawing(dxf_rect("0", 0, 0, 40, 40) + dxf_circle("0", 20, 20, 8)));
  RunResult r = run_in(dir, {"extrude", "plate.dxf", "--depth", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto f = step_facts(dir / "plate.step");
  EXPECT_EQ(f["read"], "1");
  EXPECT_EQ(f["solids"], "1");
  EXPECT_EQ(f["valid"], "1");
  EXPECT_EQ(f["free_edges"], "0");
  EXPECT_EQ(f["planes"], "6");  // two caps, four sides
  EXPECT_NE(f["cylinders"], "0");
  EXPECT_EQ(std::stoi(f["faces"]), 6 + std::stoi(f["cylinders"]));
  const double exact = (1600 - std::numbers::pi * 64) * 5;
  EXPECT_NEAR(std::stod(f["volume"]), exact, 1e-6 * exact);

  RunResult text = run_in(dir, {"text", "Hi", "--depth", "2"});
  ASSERT_EQ(text.status, 0) << text.err;
  auto t = step_facts(dir / "Hi.step");
  EXPECT_EQ(t["solids"], "3");  // H, the stem of i and its dot
  EXPECT_EQ(t["valid"], "1");
  EXPECT_EQ(t["free_edges"], "0");
}

// Lines that the clean-up joins into one chain running stretches twice:
// every line stays in the sketch, as ezdxf reads it back (total length),
// and the drawing keeps its extent.
TEST(SketchE2e, JoinedLinesKeepEveryPiece) {
  struct Case {
    const char* name;
    std::string entities;
    double width, height;  // of the drawing
    double length;         // of its lines, each stretch once
  };
  const double slot = std::hypot(2.78, 19.9) + 20 + std::hypot(2.78, 20.1);
  const Case cases[] = {
      // A rectangle drawn twice but for its left side, with a crossed slot,
      // all joined into one chain: once all but the slot (2.78 × 20.1 mm)
      // went.
      {"rectangle drawn twice with a slot",
       dxf_line("0", 0, 0, 30, 0) + dxf_line("0", 30, 0, 30, 20) + dxf_line("0", 30, 20, 0, 20) +
           dxf_line("0", 0, 20, 0, 0) + dxf_line("0", 30, 0, 0, 0) + dxf_line("0", 30, 20, 30, 0) +
           dxf_line("0", 0, 20, 30, 20) + dxf_line("0", 0, 20, 2.78, 0.1) +
           dxf_line("0", 2.78, 0.1, 2.78, 20.1) + dxf_line("0", 2.78, 20.1, 0, 0),
       30, 20.1, 100 + slot},
      {"two triangles on an edge drawn twice",
       dxf_line("0", 5, 8, 0, 0) + dxf_line("0", 10, 0, 15, 8) + dxf_line("0", 10, 0, 5, 8) +
           dxf_line("0", 10, 0, 0, 0) + dxf_line("0", 15, 8, 5, 8) + dxf_line("0", 10, 0, 5, 8),
       15, 8, 20 + 3 * std::sqrt(89.0)},
      {"a line drawn twice inside a square",
       dxf_rect("0", 0, 0, 20, 20) + dxf_line("0", 5, 10, 15, 10) + dxf_line("0", 5, 10, 15, 10), 20, 20, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.dxf", dxf_drawing(c.entities));
    RunResult r = run_in(dir, {"sketch", "in.dxf", "-o", "out.dxf", "--json"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("split 1 self-intersecting path(s) into simple loops"), std::string::npos) << r.err;
    const auto parsed = json::parse(r.err);
    ASSERT_TRUE(parsed) << r.err;
    const json::Value& b = (*parsed)["report"]["bounds_mm"];
    EXPECT_NEAR(b[2].get<double>() - b[0].get<double>(), c.width, 1e-9);
    EXPECT_NEAR(b[3].get<double>() - b[1].get<double>(), c.height, 1e-9);
    const RunResult length = run_python(
        "import sys, math, ezdxf\n"
        "total = 0.0\n"
        "for e in ezdxf.readfile(sys.argv[1]).modelspace():\n"
        "    if e.dxftype() == 'LINE':\n"
        "        total += math.dist(e.dxf.start[:2], e.dxf.end[:2])\n"
        "    elif e.dxftype() == 'LWPOLYLINE':\n"
        "        p = [v[:2] for v in e.get_points()]\n"
        "        if e.closed: p.append(p[0])\n"
        "        total += sum(math.dist(a, b) for a, b in zip(p, p[1:]))\n"
        "print(repr(total))\n",
        {(dir / "out.dxf").native()});
    ASSERT_EQ(length.status, 0) << length.err;
    // Loops pulled apart where they touched move a corner by 0.01 mm.
    EXPECT_NEAR(std::stod(length.out), c.length, 0.1);
  }
}

// Profiles that overlap, touch, run an edge twice or enclose no area
// extrude into valid solids of the right volume, as OpenCASCADE reads them;
// analyze says what needs attention.
TEST(ExtrudeE2e, OverlappingAndTouchingProfilesMakeValidSolids) {
#ifndef CORVANTILE_STEP_CHECK
  GTEST_SKIP() << "this build has no OpenCASCADE reader for the check";
#endif
  const RunResult circles = run_python(
      "from shapely.geometry import Point\n"
      "from shapely.ops import unary_union\n"
      "print(repr(unary_union([Point(0, 0).buffer(5, 4096), Point(6, 0).buffer(5, 4096),"
      " Point(3, 5).buffer(5, 4096)]).area))\n");
  ASSERT_EQ(circles.status, 0) << circles.err;
  const double three_circles = std::stod(circles.out);
  const std::string svg_head =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="40mm" viewBox="-10 -10 40 40">)";
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    int solids;
    double area;
  };
  const Case cases[] = {
      {"three overlapping circles", "circles.dxf",
       dxf_drawing(dxf_circle("0", 0, 0, 5) + dxf_circle("0", 6, 0, 5) + dxf_circle("0", 3, 5, 5)), 1,
       three_circles},
      {"two triangles on an edge drawn twice", "triangles.dxf",
       dxf_drawing(dxf_line("0", 5, 8, 0, 0) + dxf_line("0", 10, 0, 15, 8) + dxf_line("0", 10, 0, 5, 8) +
                   dxf_line("0", 10, 0, 0, 0) + dxf_line("0", 15, 8, 5, 8) + dxf_line("0", 10, 0, 5, 8)),
       1, 80},
      {"a line drawn twice inside a square", "line.dxf",
       dxf_drawing(dxf_rect("0", 0, 0, 20, 20) + dxf_line("0", 5, 10, 15, 10) + dxf_line("0", 5, 10, 15, 10)),
       1, 400},
      {"a rectangle against two sides of another", "nested.dxf",
       dxf_drawing(dxf_rect("0", 0, 0, 30, 20) + dxf_rect("0", 0, 0, 10, 5)), 1, 550},
      {"three overlapping circles", "circles.svg",
       svg_head + R"(<circle r="5"/><circle cx="6" r="5"/><circle cx="3" cy="-5" r="5"/></svg>)", 1,
       three_circles},
      {"a filled path running an edge twice", "triangles.svg",
       svg_head + R"(<path d="M5 8 L0 0 L10 0 L15 8 L5 8 L10 0 Z"/></svg>)", 1, 80},
      {"squares sharing a corner in one filled path", "squares.svg",
       svg_head + R"(<path d="M0 0 h10 v10 h-10 z M0 0 h5 v5 h-5 z"/></svg>)", 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.file);
    TempDir dir;
    dir.write(c.file, c.content);
    RunResult r = run_in(dir, {"extrude", c.file, "--depth", "3", "-o", "out.step"});
    ASSERT_NE(r.status, 1) << r.err;
    auto f = step_facts(dir / "out.step");
    EXPECT_EQ(f["valid"], "1");
    EXPECT_EQ(f["free_edges"], "0");
    EXPECT_EQ(f["solids"], std::to_string(c.solids));
    EXPECT_NEAR(std::stod(f["volume"]), 3 * c.area, 1e-5 * 3 * c.area);
    // What extruding needs is what analyze and validate report.
    const RunResult analyzed = run_in(dir, {"analyze", c.file});
    EXPECT_EQ(analyzed.status, 2) << analyzed.out;
    EXPECT_NE(analyzed.out.find("WARN: "), std::string::npos) << analyzed.out;
    EXPECT_EQ(run_in(dir, {"validate", c.file}).status, 2);
  }
}

TEST(ExtrudeE2e, LayerDepthsAndRefusals) {
  TempDir dir;
  dir.write("two.dxf", dxf_drawing(dxf_rect("A", 0, 0, 10, 10) + dxf_rect("B", 20, 0, 30, 10) +
                                   dxf_rect("C", 40, 0, 50, 10)));
  RunResult r = run_in(dir, {"extrude", "two.dxf", "--depth", "A=2,B=4,default=0", "--format", "stl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const StlFacts f = stl_facts(dir / "two.stl");
  EXPECT_EQ(f.open_edges, 0);
  EXPECT_EQ(f.parts, 2);  // layer C, of depth 0, is skipped
  EXPECT_NEAR(f.volume, 100 * 2 + 100 * 4, 1e-6);
  EXPECT_NEAR(f.top, 4.0, 1e-6);

  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  const Case refused[] = {
      {{"extrude", "two.dxf", "--depth", "nan", "-o", "nan.stl"},
       "two.dxf: invalid option: depth 'nan' must be zero or more mm\n"},
      {{"extrude", "two.dxf", "--depth", "A=inf", "-o", "inf.stl"},
       "two.dxf: invalid option: depth 'inf' must be zero or more mm\n"},
      // Every layer skipped: no solid, no file.
      {{"extrude", "two.dxf", "--depth", "0", "-o", "zero.stl"}, "two.dxf: "},
  };
  for (const Case& c : refused) {
    RunResult e = run_in(dir, c.args);
    EXPECT_EQ(e.status, 1) << c.args[3];
    EXPECT_EQ(e.err.rfind(c.err_start, 0), 0u) << e.err;
    EXPECT_FALSE(std::filesystem::exists(dir / c.args.back())) << c.args[3];
  }
}

// A hole whose corner the STEP writer's grid would put on a corner of its
// outline: the solid would not close, so extrude names the profile and
// writes nothing, and analyze and validate say so beforehand.
TEST(ExtrudeE2e, AProfileThatMakesNoSoundSolidIsRefused) {
  const auto lwpolyline = [](const std::vector<std::array<double, 2>>& points) {
    std::string e = "0\nLWPOLYLINE\n8\n0\n90\n" + std::to_string(points.size()) + "\n70\n1\n";
    for (const auto& p : points) e += "10\n" + num(p[0]) + "\n20\n" + num(p[1]) + "\n";
    return e;
  };
  const double c = 0.51e-6;
  const double pi = std::numbers::pi;
  TempDir dir;
  dir.write("grid.dxf",
            dxf_drawing(lwpolyline({{c, c},
                                    {c + 10 * std::cos(-40 * pi / 180), c + 10 * std::sin(-40 * pi / 180)},
                                    {10, 10},
                                    {c + 10 * std::cos(130 * pi / 180), c + 10 * std::sin(130 * pi / 180)}}) +
                        lwpolyline({{1.49e-6, 1.49e-6}, {1, 0.5}, {0.5, 1}})));
  const std::string fault =
      "layer '0': profile (0.0,0.0) makes no valid solid: its faces don't close up into a shell, or their "
      "outlines cross, touch or turn the wrong way";
  const RunResult r = run_in(dir, {"extrude", "grid.dxf", "-o", "grid.step"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("grid.dxf: unsupported input: " + fault + "; nothing was written\n", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "grid.step"));
  const RunResult analyzed = run_in(dir, {"analyze", "grid.dxf"});
  EXPECT_EQ(analyzed.status, 2);
  EXPECT_NE(analyzed.out.find("WARN: " + fault + "; an extrusion refuses it\n"), std::string::npos)
      << analyzed.out;
  const RunResult validated = run_in(dir, {"validate", "grid.dxf"});
  EXPECT_EQ(validated.status, 2);
  EXPECT_NE(validated.err.find(fault), std::string::npos) << validated.err;
}

TEST(ExtrudeE2e, TextWithDepthGivesOneClosedSolidPerGlyphRegion) {
  TempDir dir;
  RunResult r = run_in(dir, {"text", "Hi", "--depth", "2", "--format", "stl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const StlFacts f = stl_facts(dir / "Hi.stl");
  EXPECT_EQ(f.open_edges, 0);
  EXPECT_EQ(f.parts, 3);  // H, the stem of i and its dot
  EXPECT_GT(f.volume, 0);
  EXPECT_NEAR(f.top, 2.0, 1e-6);
}

// ---- sections and silhouettes --------------------------------------------------------

struct LayerCase {
  std::vector<std::string> args;
  std::vector<LayerArea> expected;
};

void check_layers(const TempDir& dir, const std::vector<LayerCase>& cases) {
  for (const LayerCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.dxf", "--overwrite"});
    RunResult r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
    const std::vector<LayerArea> got = parse_layers(layer_areas(dir / "out.dxf"));
    ASSERT_EQ(got.size(), c.expected.size()) << layer_areas(dir / "out.dxf");
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.expected[i].name);
      EXPECT_EQ(got[i].loops, c.expected[i].loops) << got[i].name;
      EXPECT_NEAR(got[i].area, c.expected[i].area, 1e-3 * c.expected[i].area) << got[i].name;
    }
  }
}

TEST(SectionE2e, CylinderGivesCirclesAcrossItsAxisAndRectanglesAlongIt) {
  TempDir dir;
  dir.write("cyl.stl", cylinder_stl(10, 20, 256));
  const double disc = std::numbers::pi * 100;
  check_layers(dir, {
                        {{"section", "cyl.stl", "--at", "5,12.5"}, {{"Z_12.5", 1, disc}, {"Z_5", 1, disc}}},
                        {{"section", "cyl.stl", "--axis", "x", "--at", "0"}, {{"X_0", 1, 20 * 20}}},
                        {{"project", "cyl.stl"}, {{"OUTLINE_Z", 1, disc}}},
                        {{"project", "cyl.stl", "--axis", "y"}, {{"OUTLINE_Y", 1, 20 * 20}}},
                    });
}

TEST(SectionE2e, BoxWithHoleGivesRectanglesWithTheHoleWhereThePlaneMeetsIt) {
  TempDir dir;
  dir.write("frame.dxf", dxf_drawing(dxf_rect("0", 0, 0, 40, 30) + dxf_rect("0", 15, 10, 25, 20)));
  RunResult made = run_in(dir, {"extrude", "frame.dxf", "--depth", "10", "--format", "stl"});
  ASSERT_EQ(made.status, 0) << made.err;
  check_layers(
      dir,
      {
          {{"section", "frame.stl", "--at", "5"}, {{"Z_5", 2, 1100}}},
          {{"section", "frame.stl", "--axis", "x", "--at", "20"}, {{"X_20", 2, 200}}},
          {{"section", "frame.stl", "--axis", "y", "--at", "5,15"}, {{"Y_15", 2, 300}, {"Y_5", 1, 400}}},
          {{"project", "frame.stl"}, {{"OUTLINE_Z", 2, 1100}}},
          {{"project", "frame.stl", "--axis", "x"}, {{"OUTLINE_X", 1, 300}}},
          // bottom-center: z = 0 is the lowest point, x and y centred
          {{"section", "frame.stl", "--origin", "bottom-center", "--axis", "x", "--at", "0"},
           {{"X_0", 2, 200}}},
          // center: z from -5 to 5, y from -15 to 15 (y = 5 before the move)
          {{"section", "frame.stl", "--origin", "center", "--at", "0"}, {{"Z_0", 2, 1100}}},
          {{"section", "frame.stl", "--origin", "center", "--axis", "y", "--at", "-10"}, {{"Y_-10", 1, 400}}},
          {{"project", "frame.stl", "--origin", "center", "--axis", "x"}, {{"OUTLINE_X", 1, 300}}},
      });
}

// Per closed entity of a DXF sketch: whether its outline, flattened, is a
// simple ring (no spike that runs out and back, no crossing, no point met
// twice), read by ezdxf and judged by shapely.
constexpr const char* kRingCheck = R"PY(
import sys, ezdxf
from ezdxf import path
from shapely.geometry import LinearRing
doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace():
    pts = [(v.x, v.y) for v in path.make_path(e).flattening(0.0005)]
    if len(pts) > 1 and pts[0] == pts[-1]:
        pts = pts[:-1]
    print('simple' if len(pts) >= 3 and LinearRing(pts).is_simple else 'broken')
)PY";

// A block with a round hole along z and one along x that cross, made by a
// project and exported as an STL: where the walls of one hole are seen
// edge-on through the other, the union of their triangles came back with
// a spike on one loop and slivers as loops of their own.
TEST(SectionE2e, SilhouettesOfABlockWithCrossingHolesAreSimpleRings) {
  TempDir dir;
  const RunResult made = exported_part(dir, R"([
    {"op": "add_feature", "feature": "primitive", "shape": "box", "size": [30, 20, 10]},
    {"op": "add_feature", "feature": "primitive", "shape": "cylinder", "radius": 2, "height": 14,
     "transform": {"translate": [0, 1, -2]}},
    {"op": "add_feature", "feature": "primitive", "shape": "cylinder", "radius": 2, "height": 34,
     "transform": {"translate": [-17, 0, 5], "rotate": [0, 90, 0]}},
    {"op": "add_feature", "feature": "boolean", "combine": "subtract", "children": [1, 2, 3]}])");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(run_in(dir, {"project", "export", "p.corvantile", "-o", "block.stl"}).status, 0);
  const auto check = [&](const std::string& dxf, const RunResult& r, const std::string& note, int loops) {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    const RunResult rings = run_python(kRingCheck, {(dir / dxf).native()});
    ASSERT_EQ(rings.status, 0) << rings.err;
    EXPECT_EQ(rings.out, loops == 1 ? "simple\n" : "simple\nsimple\n") << dxf;
    EXPECT_EQ(parse_layers(layer_areas(dir / dxf)).size(), 1u);
  };
  struct Case {
    const char* axis;
    const char* note;
    int loops;  // the outline, and the hole seen through
  };
  for (const Case& c :
       {Case{"z", "silhouette along Z: 2 loop(s)", 2}, Case{"x", "silhouette along X: 2 loop(s)", 2},
        Case{"y", "silhouette along Y: 1 loop(s)", 1}}) {
    SCOPED_TRACE(c.axis);
    const std::string file = std::string("outline_") + c.axis + ".dxf";
    check(file, run_in(dir, {"project", "block.stl", "--axis", c.axis, "-o", file}), c.note, c.loops);
    // The same outline as a project's silhouette node, exported as a sketch.
    const std::string project = std::string("s_") + c.axis + ".corvantile";
    ASSERT_EQ(run_in(dir, {"project", "new", project}).status, 0);
    const RunResult added =
        run_in(dir, {"project", "add", project, "block.stl", "--view", "project", "--options",
                     std::string(R"({"section": {"axis": ")") + c.axis + "\"}}"});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string node = std::string("node_") + c.axis + ".dxf";
    check(node, run_in(dir, {"project", "export", project, "--format", "dxf", "-o", node}), c.note, c.loops);
  }
}

TEST(SectionE2e, PositionsOutsideTheMeshAndMissingPositions) {
  TempDir dir;
  dir.write("cyl.stl", cylinder_stl(10, 20, 64));
  RunResult above = run_in(dir, {"section", "cyl.stl", "--at", "5,30", "-o", "cut.dxf"});
  EXPECT_EQ(above.status, 2) << above.err;
  EXPECT_NE(above.err.find("30"), std::string::npos) << above.err;
  EXPECT_EQ(parse_layers(layer_areas(dir / "cut.dxf")).size(), 1u);

  RunResult only_above = run_in(dir, {"section", "cyl.stl", "--at", "30", "-o", "none.dxf"});
  EXPECT_EQ(only_above.status, 1) << only_above.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "none.dxf"));

  // A drawing is refused as vector art, not read as a broken mesh.
  dir.write("line.dxf",
            "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n10\n21\n0\n0\nENDSEC\n0\nEOF\n");
  RunResult vector = run_in(dir, {"section", "line.dxf", "--at", "1"});
  EXPECT_EQ(vector.status, 1);
  EXPECT_NE(vector.err.find("section takes a mesh; vector art is already a sketch"), std::string::npos)
      << vector.err;
}

// The bodies are prepared as for a solid conversion: an open mesh is
// refused with the preparation's error by sections, silhouettes and
// previews alike, and no file is written.
TEST(SectionE2e, AnOpenMeshIsRefusedAndNothingIsWritten) {
  TempDir dir;
  dir.write("open.stl", box_stl(20, 10, 5, true));
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const Case cases[] = {
      {{"section", "open.stl", "--at", "2"}, "cut.dxf"},
      {{"project", "open.stl"}, "outline.dxf"},
      {{"preview", "open.stl"}, "picture.svg"},
      {{"preview", "open.stl", "--png"}, "picture.png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", c.target});
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 1) << c.target << ": " << r.err;
    EXPECT_NE(r.err.find("mesh is not watertight: 3 open edges, 0 non-manifold edges"), std::string::npos)
        << c.target << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / c.target)) << c.target;
  }
}

// ---- analysis ------------------------------------------------------------------------

TEST(AnalyzeE2e, VectorArtReportsCountsGapsAndStatus) {
  TempDir dir;
  dir.write("plate.dxf", dxf_drawing(dxf_rect("0", 0, 0, 40, 20) + dxf_circle("0", 20, 10, 4)));
  dir.write("gap.dxf", dxf_drawing(dxf_line("0", 0, 0, 10, 0) + dxf_line("0", 10.5, 0, 20, 5)));
  // Four lines ending at one point: snapping joins two of them, the others
  // meet there with no gap at all.
  dir.write("plus.dxf", dxf_drawing(dxf_line("0", 0, 0, 10, 0) + dxf_line("0", 10, 0, 20, 0) +
                                    dxf_line("0", 10, 0, 10, 10) + dxf_line("0", 10, 0, 10, -10)));
  dir.write("art.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='50mm' viewBox='0 0 100 50'>"
            "<clipPath id='c'><rect width='10' height='10'/></clipPath>"
            "<g clip-path='url(#c)'><rect x='1' y='1' width='5' height='5'/></g>"
            "<image x='0' y='0' width='1' height='1' href='data:image/png;base64,AA=='/>"
            "<rect x='20' y='20' width='30' height='10'/>"
            "<text x='60' y='40' font-family='Inter, sans-serif' font-size='5'>A</text>"
            "<text x='60' y='20' font-family='sans-serif' font-size='5'>B</text></svg>");

  RunResult plate = run_in(dir, {"analyze", "plate.dxf", "--json"});
  EXPECT_EQ(plate.status, 0) << plate.err;
  auto j = json::parse(plate.out);
  ASSERT_TRUE(j) << plate.out;
  const json::Value& a = (*j)["analysis"];
  EXPECT_EQ(a["kind"], "dxf");
  EXPECT_EQ(a["vector"]["closed_profiles"], 2);
  EXPECT_EQ(a["vector"]["open_paths"], 0);
  EXPECT_EQ(a["clean"], true);

  RunResult gap = run_in(dir, {"analyze", "gap.dxf"});
  EXPECT_EQ(gap.status, 2) << gap.err;
  EXPECT_NE(gap.out.find("needs attention"), std::string::npos) << gap.out;
  EXPECT_NE(gap.out.find("0.500 mm gap at (10.00, 0.00); --close-gaps 0.5 joins it"), std::string::npos)
      << gap.out;
  // 0 turns --close-gaps off: the advice is the least value that joins.
  RunResult plus = run_in(dir, {"analyze", "plus.dxf"});
  EXPECT_NE(plus.out.find("0.000 mm gap at (10.00, 0.00); --close-gaps 0.001 joins it"), std::string::npos)
      << plus.out;
  RunResult joined = run_in(dir, {"sketch", "plus.dxf", "-o", "joined.dxf", "--close-gaps", "0.001"});
  EXPECT_NE(joined.err.find("note: closed 1 gap(s) up to 0.001 mm"), std::string::npos) << joined.err;

  RunResult art = run_in(dir, {"analyze", "art.svg"});
  EXPECT_NE(art.out.find("2 text element(s), font(s): Inter, sans-serif\n"), std::string::npos) << art.out;
  EXPECT_NE(art.out.find("1 raster image(s) (will be skipped)\n"), std::string::npos) << art.out;
  EXPECT_NE(art.out.find("1 clipped/masked group(s) (exported unclipped)\n"), std::string::npos) << art.out;

  RunResult valid = run_in(dir, {"validate", "plate.dxf"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  RunResult invalid = run_in(dir, {"validate", "gap.dxf"});
  EXPECT_EQ(invalid.status, 2) << invalid.err;
}

// ---- previews ------------------------------------------------------------------------

TEST(PreviewE2e, PicturesOfVectorArtAndMeshesRenderAndPngsHaveTheirSize) {
  TempDir dir;
  // Layer names with characters XML must escape reach the legend.
  dir.write("plate.dxf", dxf_drawing(dxf_rect("a&b<c>", 0, 0, 40, 20) + dxf_circle("\"q\"", 20, 10, 4)));
  dir.write("cyl.stl", cylinder_stl(10, 20, 48));

  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const Case svgs[] = {
      {{"preview", "plate.dxf"}, "plate.preview.svg"},
      {{"preview", "plate.dxf", "--background", "dark", "-o", "dark.svg"}, "dark.svg"},
      {{"preview", "cyl.stl"}, "cyl.preview.svg"},
      {{"preview", "cyl.stl", "--view", "front", "--edges", "-o", "front.svg"}, "front.svg"},
  };
  for (const Case& c : svgs) {
    RunResult r = run_in(dir, c.args);
    ASSERT_EQ(r.status, 0) << c.target << ": " << r.err;
    EXPECT_TRUE(renders_with_rsvg(dir / c.target, dir / (c.target + ".png"))) << c.target;
  }
  EXPECT_NE(read_file(dir / "plate.preview.svg").find(">a&amp;b&lt;c&gt;</text>"), std::string::npos);

  struct PngCase {
    std::vector<std::string> args;
    std::string target;
    std::uint32_t width;
  };
  const PngCase pngs[] = {
      {{"preview", "plate.dxf", "--png"}, "plate.preview.png", 1200},
      {{"preview", "plate.dxf", "-o", "small.PNG", "--width", "300"}, "small.PNG", 300},
      {{"preview", "cyl.stl", "--png", "--width", "16", "--background", "transparent"},
       "cyl.preview.png",
       16},
  };
  for (const PngCase& c : pngs) {
    RunResult r = run_in(dir, c.args);
    ASSERT_EQ(r.status, 0) << c.target << ": " << r.err;
    RunOptions check;
    check.args = {"-q", (dir / c.target).native()};
    EXPECT_EQ(run_program("pngcheck", check).status, 0) << c.target;
    const auto [w, h] = png_size(read_file(dir / c.target));
    EXPECT_EQ(w, c.width) << c.target;
    // As tall as the picture's aspect asks: the rendered SVG's own size.
    RunOptions svg;
    std::vector<std::string> svg_args(c.args.begin(), c.args.begin() + 2);
    svg_args.push_back("--stdout");
    const RunResult s = run_in(dir, svg_args);
    const std::size_t vb = s.out.find("viewBox=\"");
    ASSERT_NE(vb, std::string::npos);
    std::istringstream box(s.out.substr(vb + 9));
    double x = 0, y = 0, bw = 0, bh = 0;
    box >> x >> y >> bw >> bh;
    EXPECT_NEAR(h, std::ceil(c.width * bh / bw), 1.0) << c.target;
  }

  RunResult to_stdout = run_in(dir, {"preview", "cyl.stl", "--png", "--width", "64", "--stdout"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(png_size(to_stdout.out).first, 64u);
}

// A box of 12 triangles is drawn as its sides, one square path each, and
// only the sides turned to the viewer: three in the iso view, one straight
// on.
TEST(PreviewE2e, AMeshIsDrawnAsItsMergedFaces) {
  TempDir dir;
  dir.write("box.stl", box_stl(20, 10, 5));
  struct Case {
    std::vector<std::string> args;
    std::size_t faces;
  };
  const Case cases[] = {
      {{}, 3},
      {{"--view", "top"}, 1},
      {{"--view", "front", "--edges"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"preview", "box.stl", "-o", "box.svg", "--overwrite"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir / "box.svg");
    std::size_t faces = 0;
    const std::string open = "<path d=\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at)) {
      at += open.size();
      const std::string d = svg.substr(at, svg.find('"', at) - at);
      ++faces;
      // One loop of four corners: "M.. L.. L.. L.. Z".
      EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 1) << d;
      EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 3) << d;
    }
    EXPECT_EQ(faces, c.faces) << svg;
    EXPECT_NE(svg.find("1 body"), std::string::npos) << svg;
  }
}

TEST(PreviewE2e, AnExistingFileIsKeptWithoutOverwrite) {
  TempDir dir;
  dir.write("plate.dxf", dxf_drawing(dxf_rect("0", 0, 0, 40, 20)));
  for (const std::string target : {"keep.svg", "keep.png"}) {
    dir.write(target, "precious");
    RunResult r = run_in(dir, {"preview", "plate.dxf", "-o", target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_NE(r.err.find("already exists; pass --overwrite to replace it"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / target), "precious") << target;
    RunResult again = run_in(dir, {"preview", "plate.dxf", "-o", target, "--overwrite"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(read_file(dir / target), "precious") << target;
  }
  // A conversion's --preview follows the same rule.
  dir.write("conv.svg", "precious");
  RunResult conv = run_in(dir, {"plate.dxf", "--preview", "conv.svg"});
  EXPECT_EQ(read_file(dir / "conv.svg"), "precious");
  EXPECT_NE(conv.status, 0);

  RunResult broken = run_in(dir, {"preview", "missing.dxf"});
  EXPECT_EQ(broken.status, 1);
}

}  // namespace
}  // namespace corvantile::testing
