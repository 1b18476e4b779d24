#pragma once

// Small projects for the export and measurement tests, and the independent
// readers their files are checked with.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_fixtures.h"
#include "doc/command_apply.h"
#include "doc/project.h"
#include "edge_pick.h"
#include "eval_fixtures.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::export_fixtures {

inline doc::ProjectModel project_named(std::string name) {
  return command::new_project(std::move(name));
}

using command::testing::group;

// A sketch node of one line from a to b (none without points).
inline doc::Node sketch_node(std::uint64_t id, std::vector<doc::Point2> line,
                             std::optional<std::uint64_t> parent = std::nullopt) {
  doc::kind::Sketch k;
  if (line.size() == 2) {
    k.entities.push_back({1, doc::shape::Line{line[0], line[1]}});
    k.next_entity = 2;
  }
  return eval::testing::sketch_of(id, std::move(k), parent);
}

// An import of a 10 × 10 mm SVG square named "Art", its file in the
// project's assets.
inline doc::Node svg_import(std::uint64_t id, doc::ProjectModel& p,
                            doc::NodeView view = doc::NodeView::Sketch) {
  p.assets["assets/art.svg"] = std::make_shared<const std::string>(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
      R"(<rect x="0" y="0" width="10" height="10"/></svg>)");
  doc::Node n;
  n.id = id;
  n.name = "Art";
  doc::kind::Import k;
  k.asset = "assets/art.svg";
  k.file = "art.svg";
  k.input = doc::InputKind::Svg;
  k.view = view;
  n.kind = std::move(k);
  return n;
}

inline std::vector<core::Note> notes_ending(const std::vector<core::Note>& notes, std::size_t n) {
  if (notes.size() < n) return notes;
  return {notes.end() - static_cast<std::ptrdiff_t>(n), notes.end()};
}

inline std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The lines and polylines ezdxf reads from a DXF, after its audit found no
// error: "LINE x1 y1 x2 y2" or "LWPOLYLINE x y x y …", numbers rounded to
// 1e-6.
inline std::string dxf_lines(const std::vector<std::uint8_t>& bytes) {
  const testing::TempDir dir;
  const auto file = dir.write("f.dxf", text_of(bytes));
  testing::RunOptions run;
  run.args = {"-c", R"PY(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
if auditor.has_errors:
    print("AUDIT", len(auditor.errors))
def n(v):
    r = round(v, 6)
    return "%g" % (0.0 if r == 0 else r)
for e in doc.modelspace():
    t = e.dxftype()
    if t == "LINE":
        print("LINE", n(e.dxf.start.x), n(e.dxf.start.y), n(e.dxf.end.x), n(e.dxf.end.y))
    elif t == "LWPOLYLINE":
        print("LWPOLYLINE", " ".join(n(p[0]) + " " + n(p[1]) for p in e.get_points()))
    else:
        print(t)
)PY",
              file.string()};
  const testing::RunResult r = testing::run_program(CORVANTILE_PYTHON, run);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Whether rsvg-convert renders the SVG into a picture.
inline bool rsvg_renders(const std::vector<std::uint8_t>& bytes) {
  const testing::TempDir dir;
  const auto file = dir.write("f.svg", text_of(bytes));
  testing::RunOptions run;
  run.args = {"-o", (dir / "f.png").string(), file.string()};
  const testing::RunResult r = testing::run_program("/usr/bin/rsvg-convert", run);
  EXPECT_EQ(r.status, 0) << r.err << text_of(bytes);
  return r.status == 0 && testing::read_file(dir / "f.png").starts_with("\x89PNG");
}

inline doc::Node feature_node(std::uint64_t id, std::string name, doc::Feature f,
                              std::optional<std::uint64_t> parent = std::nullopt) {
  return eval::testing::feature_node(id, std::move(f), parent, std::move(name));
}
using eval::testing::box_feature;

inline doc::EdgeRef edge_ref_near(const doc::Document& project, const doc::Node& node, geom3d::Vec3 near) {
  const auto ref = eval::testing::edge_ref_near(project, node, near);
  EXPECT_TRUE(ref) << node.name;
  return ref.value_or(doc::EdgeRef{});
}

// Bytes into a file of the folder.
inline std::filesystem::path file_of(const testing::TempDir& dir, const std::string& name,
                                     const std::vector<std::uint8_t>& bytes) {
  return dir.write(name, text_of(bytes));
}

}  // namespace corvantile::export_fixtures
