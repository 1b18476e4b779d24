/*
 * Supplies the preview tests with a cube body to draw and with a check that an SVG renders in an
 * outside program.
 */
#include "picture_support.h"

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::picture_test {

preview::PreviewBody cube_body(geom3d::Vec3 o, double s, std::string name) {
  preview::PreviewBody b;
  b.name = std::move(name);
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: i = 5 is binary 101, so x and z move by s and y stays at
    // the origin.
    b.mesh.vertices.push_back({o.x + s * (i & 1), o.y + s * ((i >> 1) & 1), o.z + s * ((i >> 2) & 1)});
  }
  // Corner index x + 2y + 4z; each face counter-clockwise from outside.
  b.faces = {{{{0, 2, 3, 1}}, {0, 0, -1}}, {{{4, 5, 7, 6}}, {0, 0, 1}},  {{{0, 1, 5, 4}}, {0, -1, 0}},
             {{{2, 6, 7, 3}}, {0, 1, 0}},  {{{0, 4, 6, 2}}, {-1, 0, 0}}, {{{1, 3, 7, 5}}, {1, 0, 0}}};
  return b;
}

std::string rsvg_render_error(const std::string& svg, int width) {
  testing::TempDir dir;
  const auto in = dir.write("p.svg", svg);
  testing::RunOptions run;
  run.args = {"-w", std::to_string(width), "-o", (dir / "p.png").string(), in.string()};
  const testing::RunResult r = testing::run_program("/usr/bin/rsvg-convert", run);
  if (r.status != 0) return "rsvg-convert failed: " + r.err;
  // A PNG begins with one non-text byte followed by the letters PNG, so the comparison starts at
  // index 1.
  if (testing::read_file(dir / "p.png").substr(1, 3) != "PNG") return "no PNG written";
  return {};
}

}  // namespace corvantile::picture_test
