// `corvantile apply` with the sketch, feature and font commands: a sketch
// drawn, trimmed, combined and offset, an extrusion made from it, a font
// kept in the project; saved, reopened and undone nowhere but in memory.

#include <gtest/gtest.h>

#include "core/io/base64.h"
#include "doc/project.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

RunResult apply_in(const TempDir& dir, const std::string& commands, const std::string& project) {
  RunOptions o;
  o.args = {"apply", commands, project};
  o.cwd = dir.path();
  return run_corvantile(o);
}

TEST(ApplySketchCommands, DrawTrimCombineExtrudeAndKeepAFont) {
  TempDir dir;
  const std::string font = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  dir.write("draw.json", R"([
    {"op": "add_sketch", "name": "Plate"},
    {"op": "sketch_add", "id": 1, "shapes": [
      {"type": "rect", "a": [0, 0], "b": [20, 10]},
      {"type": "rect", "a": [15, 5], "b": [30, 15]},
      {"type": "line", "a": [-5, 20], "b": [35, 20]},
      {"type": "line", "a": [10, 15], "b": [10, 25]}
    ]},
    {"op": "sketch_trim", "id": 1, "entity": 3, "point": [0, 20]},
    {"op": "sketch_boolean", "id": 1, "combine": "union", "a": [1], "b": [2]},
    {"op": "sketch_offset", "id": 1, "entities": [6], "distance": 1},
    {"op": "add_feature", "feature": "extrude", "distance": 4, "from_sketch": 1},
    {"op": "add_font", "file": "Deja Vu.ttf", "data": ")" +
                             base64::encode(font) + R"("}
  ])");
  RunResult r = apply_in(dir, "draw.json", "plate.corvantile");
  ASSERT_EQ(r.status, 0) << r.err;

  const doc::ProjectModel p = reopen(dir / "plate.corvantile");
  ASSERT_EQ(p.nodes.size(), 2u);
  const auto& sketch = std::get<doc::kind::Sketch>(p.nodes[0].kind);
  // 4 (the second line) stays; the trimmed line 3 became 5 (from x = 10
  // on); the union of 1 and 2 became 6, whose offset with round corners
  // comes back as one line or arc per segment from 7 on.
  ASSERT_GT(sketch.entities.size(), 3u);
  EXPECT_EQ(sketch.entities[0].id, 5u);
  EXPECT_EQ(sketch.entities[1].id, 4u);
  std::size_t arcs = 0;
  for (std::size_t i = 2; i < sketch.entities.size(); ++i) {
    EXPECT_EQ(sketch.entities[i].id, 5 + i);
    arcs += std::holds_alternative<doc::shape::Arc>(sketch.entities[i].shape) ? 1 : 0;
  }
  EXPECT_GT(arcs, 0u);
  EXPECT_EQ(sketch.next_entity, sketch.entities.back().id + 1);
  EXPECT_EQ(std::get<doc::shape::Line>(sketch.entities[0].shape), (doc::shape::Line{{10, 20}, {35, 20}}));

  EXPECT_EQ(p.nodes[1].name, "Extrude");
  const auto& f = std::get<doc::kind::Feature>(p.nodes[1].kind);
  const auto& e = std::get<doc::feature::Extrude>(f.feature);
  ASSERT_TRUE(e.profile);
  EXPECT_EQ(e.profile->regions.size(), 1u);
  EXPECT_EQ(*p.assets.at("assets/fonts/Deja Vu.ttf").load().value(), font);

  // A sketch command that fails leaves the saved project as it was.
  const std::string before = read_file(dir / "plate.corvantile");
  dir.write("bad.json", R"([{"op": "sketch_remove", "id": 1, "entities": [5, 5]}])");
  r = apply_in(dir, "bad.json", "plate.corvantile");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: bad.json: command 1: the sketch doesn't have all those entities");
  EXPECT_EQ(read_file(dir / "plate.corvantile"), before);
}

}  // namespace
}  // namespace corvantile::testing
