// Parts written the way CAD programs write them: each patch of a plane,
// cylinder, cone, sphere or torus comes out of `project export` as one face
// (the kernel's quarters of a cylinder, zones of a sphere and quarters of a
// torus joined, faces a union leaves side by side on one plane joined), of
// its analytic kind, and OpenCASCADE reads one valid closed solid of its
// closed-form volume. Each row pins the part's count of faces of each kind,
// and the small rows the file itself: its DATA section is checked in under
// tests/cli/golden/step/ (run with CORVANTILE_UPDATE_GOLDEN=1 to write them
// anew, then review the diff).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

constexpr double kPi = std::numbers::pi;

struct Faces {
  int planes = 0;
  int cylinders = 0;
  int cones = 0;
  int spheres = 0;
  int tori = 0;
  // Surfaces of revolution of a circle (a spindle torus), counted in the
  // faces only.
  int revolved = 0;
};

struct WrittenPart {
  std::string name;
  std::string commands;  // a JSON array of commands
  double volume;
  Faces faces;
  // Exported twice, the file compared (the long rows are exported once).
  bool twice = true;
  // The checked-in file its DATA section is compared with; none: not pinned.
  std::string golden = {};
};

// A cylinder primitive standing at (x, y, z).
std::string cylinder(int id, double r, double h, double x, double y, double z) {
  const auto n = [](double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return R"({"op": "add_feature", "id": )" + std::to_string(id) +
         R"(, "feature": "primitive", "shape": "cylinder", "radius": )" + n(r) + R"(, "height": )" + n(h) +
         R"(, "transform": {"translate": [)" + n(x) + ", " + n(y) + ", " + n(z) + "]}}";
}

// The first command, then the cylinders, subtracted from it by the last.
std::string drilled(const std::string& first, const std::vector<std::string>& cylinders) {
  std::string list = first;
  std::string children = "1";
  for (std::size_t k = 0; k < cylinders.size(); ++k) {
    list += ",\n" + cylinders[k];
    children += ", " + std::to_string(k + 2);
  }
  return "[" + list + R"(,
{"op": "add_feature", "id": )" +
         std::to_string(cylinders.size() + 2) +
         R"(, "feature": "boolean", "combine": "subtract", "children": [)" + children + "]}]";
}

// A 200 × 200 × 10 plate less an 8 × 8 grid of r 4 holes.
WrittenPart holed_plate() {
  std::vector<std::string> holes;
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b)
      holes.push_back(cylinder(2 + a * 8 + b, 4, 20, -100 + 25 * (a + 0.5), -100 + 25 * (b + 0.5), -5));
  return {
      "plate less 64 holes",
      drilled(
          R"({"op": "add_feature", "id": 1, "feature": "primitive", "shape": "box", "size": [200, 200, 10]})",
          holes),
      400000 - 64 * 160 * kPi,
      {6, 64},
      false};
}

// A disc r 40, 10 thick, with a bore r 10 and eight bolt holes r 3 on a
// circle r 28, each counterbored r 5.5 and 4 deep from the top.
WrittenPart flange() {
  std::vector<std::string> cuts{cylinder(2, 10, 30, 0, 0, -10)};
  for (int k = 0; k < 8; ++k) {
    const double x = 28 * std::cos(2 * kPi * k / 8);
    const double y = 28 * std::sin(2 * kPi * k / 8);
    cuts.push_back(cylinder(3 + 2 * k, 3, 30, x, y, -10));
    cuts.push_back(cylinder(4 + 2 * k, 5.5, 10, x, y, 6));
  }
  return {
      "flange with a counterbored bolt circle",
      drilled(
          R"({"op": "add_feature", "id": 1, "feature": "primitive", "shape": "cylinder", "radius": 40, "height": 10})",
          cuts),
      kPi * (1600 * 10 - 100 * 10 - 8 * (9 * 6 + 5.5 * 5.5 * 4)),
      {10, 18},
      false};
}

std::vector<WrittenPart> parts() {
  std::vector<WrittenPart> out;
  const auto one = [](const std::string& feature_keys) {
    return R"([{"op": "add_feature", "id": 1, "feature": "primitive", )" + feature_keys + "}]";
  };
  out.push_back({"cylinder",
                 one(R"("shape": "cylinder", "radius": 5, "height": 10)"),
                 250 * kPi,
                 {2, 1},
                 true,
                 "cylinder"});
  out.push_back(
      {"sphere", one(R"("shape": "sphere", "radius": 10)"), 4000 * kPi / 3, {0, 0, 0, 1}, true, "sphere"});
  out.push_back({"torus",
                 one(R"("shape": "torus", "radius": 10, "tube": 3)"),
                 2 * kPi * kPi * 90,
                 {0, 0, 0, 0, 1},
                 true,
                 "torus"});
  out.push_back({"cone",
                 one(R"("shape": "cone", "radius": 6, "top_radius": 0, "height": 10)"),
                 120 * kPi,
                 {1, 0, 1},
                 true,
                 "cone"});
  out.push_back({"frustum",
                 one(R"("shape": "cone", "radius": 6, "top_radius": 3, "height": 10)"),
                 210 * kPi,
                 {2, 0, 1}});
  out.push_back(holed_plate());
  out.push_back(flange());
  // The mirror image meets the body on the plane x = 0: its faces there
  // and its top, bottom and sides are one face each with the body's.
  out.push_back(
      {"mirrored box whose halves meet",
       R"([{"op": "add_feature", "id": 1, "feature": "primitive", "shape": "box", "size": [10, 20, 10], "transform": {"translate": [5, 0, 0]}},
{"op": "add_feature", "id": 2, "feature": "mirror", "children": [1], "plane": {"point": [0, 0, 0], "normal": [1, 0, 0]}}])",
       4000,
       {6},
       true,
       "mirrored_box"});
  // The pulled top's old line around the sides is gone.
  out.push_back(
      {"pulled face",
       R"([{"op": "add_feature", "id": 1, "feature": "primitive", "shape": "box", "size": [20, 20, 10]},
{"op": "add_feature", "id": 2, "feature": "push_pull", "children": [1], "face": {"point": [0, 0, 10], "normal": [0, 0, 1]}, "distance": 5}])",
       6000,
       {6}});
  // A circle drawn in a sketch and turned about the sketch's y axis: its
  // arcs sweep one torus.
  out.push_back({"circle turned into a ring",
                 R"([{"op": "add_sketch", "id": 1, "name": "C"},
{"op": "sketch_add", "id": 1, "shapes": [{"type": "circle", "center": [10, 0], "radius": 3}]},
{"op": "add_feature", "id": 2, "feature": "revolve", "children": [1], "axis": "y"}])",
                 2 * kPi * kPi * 90,
                 {0, 0, 0, 0, 1}});
  // A ball cut off by a plane 2 above its centre, away from the poles the
  // sphere is turned about: the rest is one cap, the cut a parallel of it.
  out.push_back({"dome",
                 R"([{"op": "add_feature", "id": 1, "feature": "primitive", "shape": "sphere", "radius": 10},
{"op": "add_feature", "id": 2, "feature": "primitive", "shape": "box", "size": [30, 30, 20], "transform": {"translate": [0, 0, 2]}},
{"op": "add_feature", "id": 3, "feature": "boolean", "combine": "subtract", "children": [1, 2]}])",
                 4000 * kPi / 3 - kPi * 64 * 22 / 3,
                 {1, 0, 0, 1}});
  // A cylinder on a plate: the boss's side is one face, its foot a circle
  // in the plate's top.
  out.push_back(
      {"boss on a plate",
       R"([{"op": "add_feature", "id": 1, "feature": "primitive", "shape": "box", "size": [40, 40, 5]},
{"op": "add_feature", "id": 2, "feature": "primitive", "shape": "cylinder", "radius": 8, "height": 10, "transform": {"translate": [0, 0, 5]}},
{"op": "add_feature", "id": 3, "feature": "boolean", "combine": "union", "children": [1, 2]}])",
       8000 + 640 * kPi,
       {7, 1}});
  // A box's corner at a ball's centre: the sphere's zones and halves the
  // box's faces leave are one face, its boundary the arcs the box's faces
  // cut, meeting at a pole the sphere is turned about.
  const std::string ball =
      R"({"op": "add_feature", "id": 1, "feature": "primitive", "shape": "sphere", "radius": 10},
)";
  const auto corner_box = [](double height, double z, const char* combine) {
    return R"({"op": "add_feature", "id": 2, "feature": "primitive", "shape": "box", "size": [20, 20, )" +
           std::to_string(static_cast<int>(height)) + R"(], "transform": {"translate": [10, 10, )" +
           std::to_string(static_cast<int>(z)) + R"(]}},
{"op": "add_feature", "id": 3, "feature": "boolean", "combine": ")" +
           combine + R"(", "children": [1, 2]}])";
  };
  out.push_back({"ball less a quarter",
                 "[" + ball + corner_box(30, -15, "subtract"),
                 1000 * kPi,
                 {2, 0, 0, 1},
                 true,
                 "ball_less_a_quarter"});
  out.push_back(
      {"ball less an eighth", "[" + ball + corner_box(20, 0, "subtract"), 3500 * kPi / 3, {3, 0, 0, 1}});
  out.push_back({"ball and a box on its centre",
                 "[" + ball + corner_box(20, 0, "union"),
                 8000 + 3500 * kPi / 3,
                 {6, 0, 0, 1}});
  // A box's top back edge rounded by 6, then the upright edge under that
  // round's end rounded by 4: round the round's arc the ball's centre
  // passes 2 from its axis, so the fillet there is a spindle torus, written
  // as its tube's arc turned about the axis.
  const double spandrel = 1 - kPi / 4;
  const auto edge = [](const char* dir, const char* rel, int length, const char* normals, const char* mid) {
    return std::string(R"({"node": 2, "index": 0, "signature": {"curve": "line", "dir": )") + dir +
           R"(, "mid_rel": )" + rel + R"(, "length_mm": )" + std::to_string(length) +
           R"(, "face_normals": )" + normals + R"(, "mid_mm": )" + mid + R"(, "span_mm": [50, 40, 30]}})";
  };
  const auto node = [](int id, const std::string& keys) {
    return R"({"op": "add_node", "node": {"id": )" + std::to_string(id) +
           R"(, "name": "N", "visible": true, "transform": {"translate": [0, 0, 0], "rotate": [0, 0, 0], "scale": 1}, "kind": "feature", )" +
           keys + "}}";
  };
  out.push_back(
      {"round run on into an earlier round",
       "[" +
           node(1, R"("feature": "fillet", "radius": 4, "edges": [)" +
                       edge("[0, 0, 1]", "[1, 1, 0.4]", 24, "[[0, 1, 0], [1, 0, 0]]", "[25, 20, 12]") + "]") +
           ",\n" +
           node(2, R"("parent": 1, "feature": "fillet", "radius": 6, "edges": [)" +
                       edge("[1, 0, 0]", "[0.5, 1, 1]", 50, "[[0, 0, 1], [0, 1, 0]]", "[0, 20, 30]") + "]") +
           ",\n" + node(3, R"("parent": 2, "feature": "primitive", "shape": "box", "size": [50, 40, 30])") +
           "]",
       60000 - spandrel * 36 * 50 - spandrel * 16 * (24 + 34) -
           kPi / 2 * (6 - 4 * (5.0 / 6 - kPi / 4) / spandrel) * spandrel * 16,
       {6, 3, 0, 0, 0, 1},
       true,
       "spindle_round"});
  return out;
}

// The file from its DATA section on (its header names the program's
// version).
std::string data_section(const std::string& step) {
  const std::size_t at = step.find("DATA;");
  return at == std::string::npos ? step : step.substr(at);
}

class WrittenForm : public ::testing::TestWithParam<WrittenPart> {};

TEST_P(WrittenForm, OneFacePerPatchOfItsKind) {
  const WrittenPart& part = GetParam();
  TempDir dir;
  RunResult r = exported_part(dir, part.commands);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("built on meshes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("left apart"), std::string::npos) << r.err;
  const std::string read = step_check(CORVANTILE_STEP_CHECK, dir / "p.step");
  EXPECT_EQ(step_check_value(read, "solids"), 1) << read;
  EXPECT_EQ(step_check_value(read, "valid"), 1) << read;
  EXPECT_EQ(step_check_value(read, "free_edges"), 0) << read;
  EXPECT_EQ(step_check_value(read, "bad_edges"), 0) << read;
  const Faces& f = part.faces;
  EXPECT_EQ(step_check_value(read, "faces"),
            f.planes + f.cylinders + f.cones + f.spheres + f.tori + f.revolved)
      << read;
  EXPECT_EQ(step_check_value(read, "bsplines"), 0) << read;
  EXPECT_EQ(step_check_value(read, "planes"), f.planes) << read;
  EXPECT_EQ(step_check_value(read, "cylinders"), f.cylinders) << read;
  EXPECT_EQ(step_check_value(read, "cones"), f.cones) << read;
  EXPECT_EQ(step_check_value(read, "spheres"), f.spheres) << read;
  EXPECT_EQ(step_check_value(read, "tori"), f.tori) << read;
  EXPECT_NEAR(step_check_value(read, "volume"), part.volume, 1e-6 * part.volume) << read;
  const std::string first = read_file(dir / "p.step");
  if (!part.golden.empty()) {
    const auto golden_dir =
        std::filesystem::path(CORVANTILE_SOURCE_DIR) / "tests" / "cli" / "golden" / "step";
    const auto golden = golden_dir / (part.golden + ".txt");
    if (std::getenv("CORVANTILE_UPDATE_GOLDEN") != nullptr) {
      std::filesystem::create_directories(golden_dir);
      std::ofstream(golden, std::ios::binary) << data_section(first);
    } else {
      EXPECT_EQ(data_section(first), read_file(golden)) << golden;
    }
  }
  if (!part.twice) return;
  // Written again, the file is the same.
  r = run_in(dir, {"project", "export", "p.corvantile", "--overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "p.step"), first);
}

INSTANTIATE_TEST_SUITE_P(Parts, WrittenForm, ::testing::ValuesIn(parts()),
                         [](const ::testing::TestParamInfo<WrittenPart>& row) {
                           std::string name;
                           for (char c : row.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace corvantile::testing
