// The DXF reader against drawings made by an independent DXF library
// (python3-ezdxf): every kind of entity we convert, in R12, R2000 and R2018
// files, in inches and millimetres, with blocks, array inserts, layers and
// selection. The
// library flattens the same entities (inserts exploded) and we compare
// lengths, areas and boxes path by path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/vector/dxf_read.h"
#include "support/run_binary.h"
#include "support/sketch_test_util.h"
#include "support/temp_dir.h"

namespace corvantile::dxf_read {
namespace {

// The script takes the output directory as its argument, saves four drawings there and prints one
// JSON array. Nothing else may go to standard output, because the test parses all of it as JSON.
// Each case carries the factor to millimetres, the number of top-level entities and the measured
// paths in the order the library decomposes them. R12 gets 12 countable top-level entities; the
// later versions add 9 more (LWPOLYLINE, ELLIPSE, SPLINE), which makes 21. Measuring reads the
// saved file back, so the numbers describe what is on disk.
constexpr const char* kMakeFixtures = R"PY(
import sys, json, math, os
import ezdxf
from ezdxf import disassemble, path as zpath

out_dir = sys.argv[1]
CONVERTED = {"LINE", "CIRCLE", "ARC", "ELLIPSE", "LWPOLYLINE", "POLYLINE", "SPLINE"}

def common(doc, msp, modern):
    for name in ("L1", "L2", "L3"):
        doc.layers.add(name)
    blk = doc.blocks.new("B", base_point=(1, 1))
    blk.add_line((1, 1), (3, 1), dxfattribs={"layer": "L3"})
    blk.add_circle((2, 2), 0.5, dxfattribs={"layer": "L3"})
    blk.add_arc((2, 2), 1, 30, 200, dxfattribs={"layer": "L3"})
    inner = doc.blocks.new("N")
    inner.add_blockref("B", (5, 0), dxfattribs={"rotation": 45})
    inner.add_line((0, 0), (0, 2), dxfattribs={"layer": "L2"})
    msp.add_line((0, 0), (10, 5), dxfattribs={"layer": "L1"})
    msp.add_circle((5, 5), 3, dxfattribs={"layer": "L1"})
    msp.add_arc((5, 5), 4, 350, 80, dxfattribs={"layer": "L2"})
    msp.add_circle((5, 5), 2, dxfattribs={"layer": "L2", "extrusion": (0, 0, -1)})
    msp.add_arc((5, 5), 2, 10, 100, dxfattribs={"layer": "L2", "extrusion": (0, 0, -1)})
    p = msp.add_polyline2d([(0, 0, 0, 0, 1), (4, 0, 0, 0, 0), (4, 4, 0, 0, -0.5), (0, 4, 0, 0, 0)],
                           format="xyseb", close=True, dxfattribs={"layer": "L1"})
    msp.add_polyline2d([(0, 0, 0, 0, 0.3), (4, 0, 0, 0, 0), (4, 4, 0, 0, 0)], format="xyseb",
                       dxfattribs={"layer": "L2", "extrusion": (0, 0, -1)})
    msp.add_blockref("B", (20, 10), dxfattribs={"xscale": 2, "yscale": 2, "rotation": 30})
    msp.add_blockref("B", (30, 10), dxfattribs={"xscale": 2, "yscale": 1, "rotation": 15})
    msp.add_blockref("B", (40, 10), dxfattribs={"xscale": -1, "yscale": 1})
    msp.add_blockref("N", (50, 0), dxfattribs={"xscale": -1, "yscale": 1, "rotation": 20})
    # An array (MINSERT): 2 rows × 3 columns of a turned, scaled block.
    msp.add_blockref("B", (60, 0), dxfattribs={"xscale": 2, "yscale": 2, "rotation": 30}).grid(
        size=(2, 3), spacing=(4, 5))
    msp.add_point((1, 1))
    msp.add_text("hello")
    if not modern:
        return
    msp.add_lwpolyline([(0, 0, 0.5), (6, 0, 0), (6, 3, -1), (0, 3, 0)], format="xyb", close=True,
                       dxfattribs={"layer": "L1"})
    msp.add_lwpolyline([(0, 0, 0.4), (5, 1, 0), (2, 6, 0)], format="xyb",
                       dxfattribs={"layer": "L3", "extrusion": (0, 0, -1)})
    msp.add_ellipse((30, 0), major_axis=(5, 2), ratio=0.4, dxfattribs={"layer": "L1"})
    msp.add_ellipse((30, 20), major_axis=(0, 4), ratio=0.5, start_param=0.5, end_param=3.0,
                    dxfattribs={"layer": "L2"})
    msp.add_ellipse((30, 40), major_axis=(3, 0), ratio=0.5, start_param=0.2, end_param=2.0,
                    dxfattribs={"layer": "L2", "extrusion": (0, 0, -1)})
    msp.add_open_spline([(0, 0), (2, 5), (5, -2), (8, 4), (10, 0), (12, 3)], degree=3,
                        dxfattribs={"layer": "L3"})
    bez = msp.add_spline(dxfattribs={"layer": "L3"})
    bez.dxf.degree = 3
    bez.control_points = [(0, 10), (1, 12), (3, 12), (4, 10), (5, 8), (7, 8), (8, 10)]
    bez.knots = [0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2]
    msp.add_rational_spline([(10, 0), (10, 10), (0, 10)], [1, math.sqrt(0.5), 1], degree=2,
                            dxfattribs={"layer": "L1"})
    msp.add_spline(fit_points=[(0, 20), (3, 24), (7, 21), (10, 25)], dxfattribs={"layer": "L2"})
    msp.add_mtext("more text")

def closed_of(e):
    t = e.dxftype()
    if t == "CIRCLE":
        return True
    if t == "ELLIPSE":
        return abs((e.dxf.end_param - e.dxf.start_param) % (2 * math.pi)) < 1e-9
    if t == "LWPOLYLINE":
        return bool(e.closed)
    if t == "POLYLINE":
        return bool(e.is_closed)
    if t == "SPLINE":
        return bool(e.closed)
    return False

def measure(doc, factor):
    paths = []
    for e in disassemble.recursive_decompose(doc.modelspace()):
        t = e.dxftype()
        if t not in CONVERTED:
            continue
        # Non-uniformly scaled blocks turn circles into ellipses here.
        p = zpath.make_path(e)
        pts = [(v.x * factor, v.y * factor) for v in p.flattening(0.0002)]
        length = sum(math.dist(pts[i - 1], pts[i]) for i in range(1, len(pts)))
        closed = closed_of(e)
        area = 0.0
        if closed:
            for i in range(len(pts)):
                x0, y0 = pts[i - 1]
                x1, y1 = pts[i]
                area += x0 * y1 - x1 * y0
            area /= 2
        xs = [q[0] for q in pts]
        ys = [q[1] for q in pts]
        fit_only = t == "SPLINE" and e.control_point_count() == 0
        paths.append({"type": t, "layer": e.dxf.layer, "closed": closed, "length": length, "area": area,
                      "box": [min(xs), min(ys), max(xs), max(ys)], "loose": fit_only})
    return paths

cases = []
for version, units, name in (("R12", 4, "r12_mm"), ("R2000", 1, "r2000_in"), ("R2018", 4, "r2018_mm"),
                             ("R2018", 1, "r2018_in")):
    doc = ezdxf.new(version)
    doc.header["$INSUNITS"] = units
    msp = doc.modelspace()
    common(doc, msp, version != "R12")
    file = os.path.join(out_dir, name + ".dxf")
    doc.saveas(file)
    with open(file, encoding="utf8", errors="replace") as f:
        has_units = "$INSUNITS" in f.read()
    factor = 25.4 if (has_units and units == 1) else 1.0
    top = sum(1 for e in msp if e.dxftype() in CONVERTED or e.dxftype() == "INSERT")
    cases.append({"file": file, "version": version, "factor": factor, "units": units if has_units else 0,
                  "top": top, "paths": measure(ezdxf.readfile(file), factor)})
print(json.dumps(cases))
)PY";

// Difference relative to the larger magnitude, so the order of the arguments does not matter: 100
// against 100.2 gives 0.2 / 100.2, just under 0.002. The floor of 1e-9 makes two zeros compare as
// 0 instead of dividing 0 by 0.
double rel(double a, double b) {
  return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-9});
}

TEST(DxfInteropRead, EzdxfDrawingsMatchPathByPath) {
  testing::TempDir dir;
  const testing::RunResult py = testing::run_python(kMakeFixtures, {dir.path().string()});
  ASSERT_EQ(py.status, 0) << py.err;
  const nlohmann::json cases = nlohmann::json::parse(py.out);
  // Without this check an empty array would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_EQ(cases.size(), 4u);
  for (const nlohmann::json& c : cases) {
    const std::string file = c["file"];
    SCOPED_TRACE(file);
    const std::string bytes = testing::read_file(file);
    options::VectorOptions o;
    // Paths are compared by relative length and area, so the curves are cut finely enough that
    // flattening uses up little of the tolerances below.
    o.flatten_tolerance = 0.0005;
    const core::CoreResult<geom2d::RawSketch> r = read_dxf(bytes, o);
    ASSERT_TRUE(r.has_value()) << core::display_core_error(r.error());
    const nlohmann::json& want = c["paths"];
    // This has to stop the test on a mismatch: the loop below indexes both lists with the same i.
    // Equal counts also show that each array insert was expanded into its 6 copies.
    ASSERT_EQ(r->paths.size(), want.size());

    // The drawing note and the skipped kinds.
    const std::string version = c["version"];
    // The script reports units 0 when the saved file has no $INSUNITS variable, and that falls
    // through to the unitless wording. The script then uses factor 1, in step with the millimetres
    // the reader assumes.
    const std::string unit = c["units"] == 1 ? "inches" : c["units"] == 4 ? "mm" : "unitless, assumed mm";
    // An INSERT counts once here, even the 2 × 3 array, while TEXT, MTEXT and POINT do not count.
    // The note must therefore give the entities of the drawing, not the number of paths, which is
    // larger because the blocks are expanded.
    const std::uint64_t top = c["top"];
    ASSERT_GE(r->report.notes.size(), 2u);
    EXPECT_EQ(r->report.notes[0].message,
              "DXF " + version + " with " + std::to_string(top) + " entities, " + unit);
    // Stays false both when the note is missing and when it is there but not marked as a warning,
    // so the one expectation after the loop covers both cases.
    bool text_warned = false;
    for (const core::Note& n : r->report.notes) {
      if (n.message == "skipped 1 TEXT entity; only sketch geometry is converted") text_warned = n.warning;
    }
    EXPECT_TRUE(text_warned);

    // Paths are matched by position alone, so the reader must emit them in drawing order, with the
    // contents of an insert in the place of that insert.
    for (std::size_t i = 0; i < want.size(); ++i) {
      const nlohmann::json& w = want[i];
      const geom2d::Path2D& p = r->paths[i];
      const std::string type = w["type"];
      SCOPED_TRACE(std::to_string(i) + " " + type);
      // Fit points alone do not settle the curve between them, so the two programs may draw
      // slightly different ones. Those splines get 5e-3 instead of 2e-3.
      const double tol = w["loose"] ? 5e-3 : 2e-3;
      EXPECT_EQ(p.layer, w["layer"].get<std::string>());
      EXPECT_EQ(p.closed, w["closed"].get<bool>());
      EXPECT_LT(rel(testing::path_length(p), w["length"]), tol);
      if (p.closed) {
        // The library may trace a loop the other way round: sizes only.
        EXPECT_LT(rel(std::abs(testing::path_area(p)), std::abs(w["area"].get<double>())), tol);
      }
      // The bounds function takes a span of paths; this views the single path as a span of length
      // one without copying it.
      const geom2d::PathBounds b = geom2d::paths_bounds(std::span<const geom2d::Path2D>(&p, 1));
      const double size = std::max(b.max_x - b.min_x, b.max_y - b.min_y);
      const std::vector<double> box = w["box"];
      for (const auto& [got, expected] : {std::pair{b.min_x, box[0]}, std::pair{b.min_y, box[1]},
                                          std::pair{b.max_x, box[2]}, std::pair{b.max_y, box[3]}}) {
        // The allowance grows with the longer side of the box and has a fixed part for small
        // paths: a path 100 wide may differ by 100 × 0.002 + 0.06 = 0.26.
        EXPECT_NEAR(got, expected, size * tol + 0.06);
      }
    }

    // Selection by layer keeps exactly that layer's paths.
    o.select = {"L3"};
    // Same bytes and options as before, with only the selection added. The expected count comes
    // from the library: block B holds three L3 entities and is placed 10 times, so R12 has 30 such
    // paths and the later versions 33.
    const core::CoreResult<geom2d::RawSketch> sel = read_dxf(bytes, o);
    ASSERT_TRUE(sel.has_value());
    std::size_t l3 = 0;
    for (const nlohmann::json& w : want) l3 += w["layer"] == "L3" ? 1 : 0;
    EXPECT_EQ(sel->paths.size(), l3);
    o.select = {"nope"};
    const core::CoreResult<geom2d::RawSketch> none = read_dxf(bytes, o);
    // A selection that matches nothing is an error, not an empty sketch. The message lists the
    // layers of the paths alone: the inserts and texts were added without a layer, yet layer 0
    // does not appear.
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(core::display_core_error(none.error()),
              "--select matched nothing; ids and layers in the file: L1, L2, L3");
  }
}

}  // namespace
}  // namespace corvantile::dxf_read
