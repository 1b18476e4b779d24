/*
 * Turns a line of text into profile regions for the kernel tests. The font face shapes the text
 * once; each glyph is then drawn into a fresh Collect, which scales and places its contours, and
 * group sorts these into outers with their holes before the pen moves on. Grouping glyph by glyph
 * keeps a hole from landing in a neighbour's outline.
 */
#include "glyph_loops.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/svg/font_engine.h"
#include "kernel/feature/profile.h"

namespace corvantile::kernel_test {

namespace {

using kernel::Point2;

// Contours of one glyph, scaled and moved, as profiles.
class Collect final : public font_engine::OutlineSink {
 public:
  Collect(double scale, double dx, double dy) : scale_(scale), dx_(dx), dy_(dy) {}

  void move_to(float x, float y) override {
    // A move also ends the contour before it, so outlines that come without a close between
    // contours are still kept.
    finish();
    current_ = kernel::Profile{at(x, y), {}};
    last_ = current_.start;
    open_ = true;
  }
  void line_to(float x, float y) override {
    last_ = at(x, y);
    current_.segs.emplace_back(kernel::LineSeg{last_});
  }
  void quad_to(float cx, float cy, float x, float y) override {
    const Point2 c = at(cx, cy);
    const Point2 e = at(x, y);
    // The cubic's controls lie two thirds of the way from each end to the quadratic's control,
    // which gives exactly the same curve: ends 0 and 6 with control 3 give 2 and 4. last_ must
    // still hold the segment's start here, so it is updated afterwards.
    const Point2 c1{last_[0] + 2.0 / 3.0 * (c[0] - last_[0]), last_[1] + 2.0 / 3.0 * (c[1] - last_[1])};
    const Point2 c2{e[0] + 2.0 / 3.0 * (c[0] - e[0]), e[1] + 2.0 / 3.0 * (c[1] - e[1])};
    current_.segs.emplace_back(kernel::CubicSeg{c1, c2, e});
    last_ = e;
  }
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
    last_ = at(x, y);
    current_.segs.emplace_back(kernel::CubicSeg{at(c1x, c1y), at(c2x, c2y), last_});
  }
  void close() override { finish(); }

  std::vector<kernel::Profile> contours;

 private:
  Point2 at(float x, float y) const { return {dx_ + scale_ * x, dy_ + scale_ * y}; }
  void finish() {
    // Contours of fewer than two segments are dropped. Clearing open_ makes a second finish
    // harmless, so no contour is added twice.
    if (open_ && current_.segs.size() >= 2) contours.push_back(current_);
    open_ = false;
  }
  double scale_, dx_, dy_;
  kernel::Profile current_;
  Point2 last_{};
  bool open_ = false;
};

bool inside(const feature::Polygon& poly, Point2 p) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point2 a = poly[i], b = poly[j];
    // Counts the sides crossed by a ray from p towards +x; an odd count is inside. Comparing with
    // > at both ends counts a corner at the ray's height once and skips level sides, which would
    // divide by zero.
    if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0])
      in = !in;
  }
  return in;
}

// One glyph's contours grouped into regions: outers run the way of the
// largest contour, each other contour is a hole of the smallest outer
// around it.
void group(const std::vector<kernel::Profile>& contours, std::vector<kernel::ProfileLoop>& out) {
  if (contours.empty()) return;
  std::vector<feature::Polygon> polys;
  std::vector<double> areas;
  std::size_t largest = 0;
  for (const kernel::Profile& c : contours) {
    polys.push_back(feature::profile_points(c));
    areas.push_back(feature::polygon_area_moment(polys.back()).area);
    if (std::abs(areas.back()) > std::abs(areas[largest])) largest = areas.size() - 1;
  }
  const bool outer_positive = areas[largest] > 0;
  std::vector<std::size_t> outers;
  for (std::size_t i = 0; i < contours.size(); ++i)
    if ((areas[i] > 0) == outer_positive) outers.push_back(i);
  // out may already hold earlier glyphs, so the region of outers[k] is out[first + k].
  const std::size_t first = out.size();
  for (std::size_t i : outers) out.push_back(kernel::ProfileLoop{contours[i], {}});
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if ((areas[i] > 0) == outer_positive) continue;
    std::size_t best = outers.size();
    for (std::size_t k = 0; k < outers.size(); ++k) {
      if (!inside(polys[outers[k]], polys[i][0])) continue;
      // The smallest enclosing outer wins: in ®, the opening of the R belongs to the R, not to the
      // ring around it. A hole inside no outer is left out.
      if (best == outers.size() || std::abs(areas[outers[k]]) < std::abs(areas[outers[best]])) best = k;
    }
    if (best < outers.size()) out[first + best].holes.push_back(contours[i]);
  }
}

}  // namespace

std::vector<kernel::ProfileLoop> glyph_loops(const std::u32string& text, double size, int rows,
                                             double row_gap) {
  std::ifstream in(kDejaVuSans, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const font_engine::ShapingFace face(std::make_shared<const std::string>(bytes.str()), 0);
  if (!face.usable()) return {};
  const double scale = size / face.upem();
  const std::vector<font_engine::Glyph> glyphs = face.shape(text);
  std::vector<kernel::ProfileLoop> out;
  for (int r = 0; r < rows; ++r) {
    double x = 0.0;
    for (const font_engine::Glyph& g : glyphs) {
      Collect sink(scale, x + scale * g.x_offset, -r * row_gap + scale * g.y_offset);
      face.draw(g.id, sink);
      // Keeps a last contour that the drawing left open; it must run before group reads the
      // contours.
      sink.close();
      group(sink.contours, out);
      x += scale * g.x_advance;
    }
  }
  return out;
}

}  // namespace corvantile::kernel_test
