// What the sketch writers produce, read by independent programs: every DXF
// through python3-ezdxf (it must read it, its audit must find no error, and
// the areas of the closed entities must equal ours), every SVG and SVGZ
// through rsvg-convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/io/deflate.h"
#include "core/util/math_constants.h"
#include "core/vector/dxf.h"
#include "core/vector/svg_write.h"
#include "core/vector/vector.h"
#include "support/run_binary.h"
#include "support/sketch_test_util.h"
#include "support/temp_dir.h"

namespace corvantile::vector {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using testing::make_path;

// The corners run counter-clockwise with y up: rect(5, 5, 10, 10) goes (5, 5), (15, 5), (15, 15),
// (5, 15) and back to its start. cw reverses the path, which the fixture uses for the hole in
// Outer.
Path2D rect(double x0, double y0, double w, double h, std::string layer, bool cw = false) {
  std::vector<geom2d::PathSeg> segs = {LineSeg{{x0 + w, y0}}, LineSeg{{x0 + w, y0 + h}},
                                       LineSeg{{x0, y0 + h}}, LineSeg{{x0, y0}}};
  Path2D p = make_path({x0, y0}, std::move(segs), true, std::move(layer));
  return cw ? geom2d::reverse_path(p) : p;
}

// A sketch with every kind of outline the writers distinguish.
geom2d::VectorSketch fixture() {
  // Six of the nine paths are closed, and these six are what the area comparison expects. Some
  // layer names hold a slash, a colon or a letter outside ASCII, and some layers have no entry in
  // the list at the end, so the writers must cope with both.
  std::vector<Path2D> paths;
  paths.push_back(rect(0, 0, 40, 30, "Outer"));
  paths.push_back(rect(5, 5, 10, 10, "Outer", true));
  paths.push_back(make_path({60, 10},
                            {ArcSeg{{55, 10}, 5, 0, kPi, true}, ArcSeg{{55, 10}, 5, kPi, 2 * kPi, true}},
                            true, "Circles"));
  const dxf::EllipseCubics e = dxf::ellipse_to_cubics({80, 10}, {8, 3}, 0.5, 0, 2 * kPi);
  paths.push_back(make_path(e.start, e.segs, true, "Curves"));
  // A rounded slot: lines and half turns.
  paths.push_back(make_path({100, 0},
                            {LineSeg{{120, 0}}, ArcSeg{{120, 5}, 5, -kPi / 2, kPi / 2, true},
                             LineSeg{{100, 10}}, ArcSeg{{100, 5}, 5, kPi / 2, 3 * kPi / 2, true}},
                            true, "a/b:c"));
  // A blob of cubics that is no ellipse.
  paths.push_back(make_path({0, 50},
                            {CubicSeg{{10, 40}, {20, 60}, {30, 50}}, CubicSeg{{35, 60}, {20, 75}, {10, 65}},
                             CubicSeg{{0, 65}, {-5, 55}, {0, 50}}},
                            true, "é"));
  // Open paths: line–cubic–line, a half arc and a whole open turn.
  paths.push_back(make_path({50, 50},
                            {LineSeg{{55, 50}}, CubicSeg{{60, 55}, {65, 45}, {70, 50}}, LineSeg{{75, 50}}},
                            false, "Open"));
  paths.push_back(make_path({90, 50}, {ArcSeg{{85, 50}, 5, 0, kPi, true}}, false, "Open"));
  // Equal angles mean a whole turn here. The path is open, so it has no area in the comparison; as
  // kCheckDxf counts a CIRCLE as closed, writing this turn as one would give a seventh area and
  // fail the size check.
  paths.push_back(make_path({110, 50}, {ArcSeg{{105, 50}, 5, 0, 0, false}}, false, "Open"));
  return testing::sketch_of(std::move(paths), {{"Outer", 10, 200, 30}, {"Circles", 255, 0, 0}});
}

// Prints one JSON object keyed by file path. Blocks are taken apart before counting, so entities
// inside them count too. Areas come from the shoelace sum over the flattened outline, where
// pts[-1] closes the ring at i = 0: a 40 by 30 rectangle sums to 2400 and gives 1200. The absolute
// value drops the direction and sorting drops the order, as the test does with its own areas.
constexpr const char* kCheckDxf = R"PY(
import sys, json, math
import ezdxf
from ezdxf import disassemble, path as zpath

def closed_entity(e):
    t = e.dxftype()
    if t == "CIRCLE":
        return True
    if t == "ELLIPSE":
        return abs(e.dxf.end_param - e.dxf.start_param - 2 * math.pi) < 1e-6
    if t == "LWPOLYLINE":
        return e.closed
    if t == "POLYLINE":
        return e.is_closed
    if t == "SPLINE":
        cp = e.control_points
        return len(cp) > 1 and math.dist(cp[0], cp[-1]) < 1e-9
    return False

out = {}
for file in sys.argv[1:]:
    doc = ezdxf.readfile(file)
    auditor = doc.audit()
    areas = []
    count = 0
    for e in disassemble.recursive_decompose(doc.modelspace()):
        count += 1
        if not closed_entity(e):
            continue
        pts = [(v.x, v.y) for v in zpath.make_path(e).flattening(0.0001)]
        a = 0.0
        for i in range(len(pts)):
            a += pts[i - 1][0] * pts[i][1] - pts[i][0] * pts[i - 1][1]
        areas.append(abs(a) / 2)
    # The library flags the SEQEND of every R12 POLYLINE inside a block, also
    # in R12 files it wrote itself: not counted.
    fixes = [str(x.message) for x in auditor.fixes
             if not (doc.dxfversion == "AC1009" and str(x.message).startswith("Deleted SEQEND("))]
    out[file] = {"errors": [str(x.message) for x in auditor.errors], "fixes": fixes,
                 "areas": sorted(areas), "count": count, "version": doc.dxfversion}
print(json.dumps(out))
)PY";

TEST(VectorInterop, EzdxfReadsAndAuditsEveryDxfWeWrite) {
  testing::TempDir dir;
  const geom2d::VectorSketch sketch = fixture();
  std::vector<double> ours;
  for (const Path2D& p : sketch.paths) {
    if (p.closed) ours.push_back(std::abs(testing::path_area(p)));
  }
  std::sort(ours.begin(), ours.end());

  struct Written {
    std::string file;
    std::uint64_t entities;
    bool compare_areas;
  };
  std::vector<Written> written;
  std::vector<std::string> args;
  int k = 0;
  // Two versions, four curve modes, joined or not and named or not make 32 files. They are written
  // first and then checked by a single Python run, which is why Written keeps what is expected of
  // each file.
  for (const auto version : {options::DxfVersion::R2000, options::DxfVersion::R12}) {
    for (const auto curves : {options::CurveMode::Auto, options::CurveMode::Spline,
                              options::CurveMode::Polyline, options::CurveMode::Arcs}) {
      for (const bool join : {true, false}) {
        for (const bool named : {false, true}) {
          options::VectorOptions o;
          o.format = core::VectorFormat::Dxf;
          o.dxf_version = version;
          o.curves = curves;
          o.join_profiles = join;
          // The tolerance has to be fine enough for the areas: along the circle's 31.4 of
          // circumference a deviation of 0.0005 changes the area by about 0.016 at most, while the
          // check allows a thousandth of 78.5, about 0.079.
          o.flatten_tolerance = 0.0005;
          o.layer_by = options::LayerSource::Id;
          if (named) o.name = "part 1";
          const core::CoreResult<VectorOutput> out = write_vector(sketch, o);
          ASSERT_TRUE(out.has_value());
          const std::string name = "out" + std::to_string(k++) + ".dxf";
          const std::filesystem::path file = dir.write(name, std::string(out->data.begin(), out->data.end()));
          // Without joined profiles the outlines may fall apart into pieces that enclose nothing,
          // so areas are compared for joined output; the audit and the entity count are checked
          // for both.
          written.push_back({file.string(), out->report.output_entities, join});
          args.push_back(file.string());
        }
      }
    }
  }
  const testing::RunResult py = testing::run_python(kCheckDxf, args);
  ASSERT_EQ(py.status, 0) << py.err;
  const nlohmann::json result = nlohmann::json::parse(py.out);
  for (const Written& w : written) {
    SCOPED_TRACE(w.file);
    const nlohmann::json& r = result.at(w.file);
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    EXPECT_TRUE(r["fixes"].empty()) << r["fixes"].dump();
    EXPECT_EQ(r["count"].get<std::uint64_t>(), w.entities);
    if (!w.compare_areas) continue;
    const std::vector<double> theirs = r["areas"];
    ASSERT_EQ(theirs.size(), ours.size()) << r["areas"].dump();
    // Both lists are sorted, so equal positions pair the same outline. The tolerance grows with
    // the area: 1.2 for the outer rectangle of 1200, 0.1 for the hole of 100.
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(theirs[i], ours[i], ours[i] * 1e-3) << i;
  }
}

TEST(VectorInterop, RsvgRendersEverySvgAndSvgzWeWrite) {
  testing::TempDir dir;
  const geom2d::VectorSketch sketch = fixture();
  int k = 0;
  for (const auto format : {core::VectorFormat::Svg, core::VectorFormat::Svgz}) {
    for (const auto curves : {options::CurveMode::Auto, options::CurveMode::Polyline}) {
      options::VectorOptions o;
      o.format = format;
      o.curves = curves;
      // The angle brackets would break the document if the name were written into the XML
      // unescaped.
      o.name = "sketch <1>";
      const core::CoreResult<VectorOutput> out = write_vector(sketch, o);
      ASSERT_TRUE(out.has_value());
      const std::string bytes(out->data.begin(), out->data.end());
      if (format == core::VectorFormat::Svgz) {
        // One gzip member around exactly the SVG bytes.
        ASSERT_GE(bytes.size(), 18u);
        // The explicit length is needed because the header holds zero bytes: without it
        // std::string would stop at the first one, after three bytes.
        EXPECT_EQ(bytes.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
        // o is switched to plain SVG for the comparison, so the code below has to go by format,
        // which still says Svgz, when it picks the extension.
        o.format = core::VectorFormat::Svg;
        const core::CoreResult<VectorOutput> plain = write_vector(sketch, o);
        const std::string svg(plain->data.begin(), plain->data.end());
        EXPECT_EQ(deflate::inflate(bytes, deflate::Wrapper::Gzip, 1 << 24).value(), svg);
        EXPECT_EQ(out->report.output_entities, plain->report.output_entities);
      }
      const std::string ext = format == core::VectorFormat::Svg ? ".svg" : ".svgz";
      const std::filesystem::path file = dir.write("s" + std::to_string(k) + ext, bytes);
      // k goes up here and not a line earlier, so that picture and source share a number, such as
      // s0.svg and s0.png.
      const std::filesystem::path png = dir / ("s" + std::to_string(k++) + ".png");
      testing::RunOptions run;
      run.args = {"-o", png.string(), file.string()};
      const testing::RunResult r = testing::run_program("/usr/bin/rsvg-convert", run);
      EXPECT_EQ(r.status, 0) << file << r.err;
      EXPECT_GT(testing::read_file(png).size(), 100u);
    }
  }
}

}  // namespace
}  // namespace corvantile::vector
