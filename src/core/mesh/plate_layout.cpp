// Build-plate layout: shelf packing of the parts' footprints on as many
// plates as needed, and the plate settings document of an arranged 3MF.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/mesh/mesh_write_formats.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_write {

namespace {

using geom3d::Vec3;

// Packs part footprints in rows, deepest first, opening a new plate when a row no longer fits,
// then centres each plate's content and spreads the plates over a grid. Packing works with the low
// corners of the footprints on their own plate; translations come in a last pass, because centring
// needs the finished content box of a plate. The settings document is built from that layout and
// the same part list, matched by index, so the list must not be reordered in between.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
  Vec3 lo;
  Vec3 hi;
};

// The bounding box; NaN coordinates take no part, and an axis without any
// other value (a part without vertices) has bounds 0.
Box bounding_box(const model::MeshPart& part) {
  // Inverted bounds let the first real value replace both, and fmin and fmax return the other
  // operand when one is NaN.
  Vec3 lo{kInf, kInf, kInf};
  Vec3 hi{-kInf, -kInf, -kInf};
  for (const Vec3& p : part.vertices) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  const auto fix = [](double& l, double& h) {
    if (l > h) l = h = 0.0;
  };
  fix(lo.x, hi.x);
  fix(lo.y, hi.y);
  fix(lo.z, hi.z);
  return {lo, hi};
}

// A key whose integer order is the IEEE 754 total order of the double.
std::int64_t total_order_key(double d) {
  auto k = std::bit_cast<std::int64_t>(d);
  // For a negative double the shift gives all ones, so the 63 bits below the sign are flipped and
  // -2.0 sorts below -1.0; other values keep their bits.
  return k ^ ((k >> 63) & std::numeric_limits<std::int64_t>::max());
}

}  // namespace

PlateLayout layout_plate(const std::vector<const model::MeshPart*>& parts, const PlateOptions& options) {
  const std::size_t n = parts.size();
  std::vector<Box> boxes(n);
  std::vector<double> sx(n), sy(n);
  for (std::size_t i = 0; i < n; ++i) {
    boxes[i] = bounding_box(*parts[i]);
    sx[i] = boxes[i].hi.x - boxes[i].lo.x;
    sy[i] = boxes[i].hi.y - boxes[i].lo.y;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Parts of equal depth keep their input order. Comparing keys instead of doubles keeps the
  // ordering strict even with a NaN depth, which std::stable_sort requires.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(sy[a]) > total_order_key(sy[b]);
  });

  const double s = std::isnan(options.spacing) || options.spacing < 0 ? 0.0 : options.spacing;
  const auto at_least_one = [](double v) { return std::isnan(v) || v < 1 ? 1.0 : v; };
  const double W = at_least_one(options.plate_width);
  const double D = at_least_one(options.plate_depth);

  PlateLayout layout;
  layout.placements.resize(n);
  std::vector<double> px(n, 0.0), py(n, 0.0);
  std::uint64_t plate = 0;
  double row_y = s;
  double cursor = s;
  double row_depth = 0;
  bool placed = false;
  for (const std::size_t i : order) {
    // Too big even for an empty plate with a margin on both sides: with W = 100 and s = 5 the
    // widest part that fits is 90.
    if (W < sx[i] + 2 * s || D < sy[i] + 2 * s) {
      layout.oversize.push_back(i);
      continue;
    }
    const double right = cursor + sx[i] + s;
    // With W = 100, s = 5 and parts 40 wide, the first goes to x = 5 and the second to 50 (right =
    // 95); the third would reach 140 and starts a new row.
    if (right > W) {
      row_y = row_y + row_depth + s;
      row_depth = 0;
    }
    double x;
    // Tested after a possible row change, so one part can close a row and then the plate as well.
    if (sy[i] + row_y + s > D) {
      ++plate;
      row_depth = 0;
      row_y = s;
      x = s;
    } else {
      x = right > W ? s : cursor;
    }
    layout.placements[i].plate = plate;
    px[i] = x;
    py[i] = row_y;
    cursor = x + sx[i] + s;
    if (sy[i] > row_depth) row_depth = sy[i];
    placed = true;
  }
  // When nothing was packed, the oversize parts start at plate 0 instead of leaving an empty one
  // in front; each gets a plate to itself.
  const std::uint64_t used = placed ? plate + 1 : 0;
  for (std::size_t k = 0; k < layout.oversize.size(); ++k) {
    layout.placements[layout.oversize[k]].plate = used + k;
  }
  layout.plates = std::max<std::uint64_t>(1, used + layout.oversize.size());

  // Content box of each plate.
  struct Content {
    double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
  };
  std::vector<Content> content(layout.plates);
  for (std::size_t i = 0; i < n; ++i) {
    Content& c = content[layout.placements[i].plate];
    c.min_x = std::fmin(c.min_x, px[i]);
    c.min_y = std::fmin(c.min_y, py[i]);
    c.max_x = std::fmax(c.max_x, px[i] + sx[i]);
    c.max_y = std::fmax(c.max_y, py[i] + sy[i]);
  }

  // Columns of the plate grid: 5 plates give ceil(2.24) = 3, so plate 4 lands in row 1, column 1.
  const auto grid =
      static_cast<std::uint64_t>(std::max(1.0, std::ceil(std::sqrt(static_cast<double>(layout.plates)))));
  for (std::size_t i = 0; i < n; ++i) {
    PlatePlacement& p = layout.placements[i];
    const Content& c = content[p.plate];
    const auto row = static_cast<double>(p.plate / grid);
    const auto column = static_cast<double>(p.plate % grid);
    const double gx = (column * options.plate_width) * 1.2;
    const double gy = (-row * options.plate_depth) * 1.2;
    // Moves the content's middle to the plate's middle: content from 5 to 45 on a width of 100
    // gives 30 - 5 = 25, so it ends up at 30 to 70.
    const double cx = ((c.min_x - c.max_x) + W) * 0.5 - c.min_x;
    const double cy = ((c.min_y - c.max_y) + D) * 0.5 - c.min_y;
    p.translation = {((px[i] + gx) + cx) + sx[i] * 0.5, ((py[i] + gy) + cy) + sy[i] * 0.5, 0.0};
    const Box& b = boxes[i];
    // The shift puts the footprint's centre at the origin and the lowest point at z = 0, which is
    // why the translation above adds half the footprint.
    p.shift = {(b.lo.x + b.hi.x) * -0.5, (b.lo.y + b.hi.y) * -0.5, -b.lo.z};
  }
  return layout;
}

std::string plate_settings_xml(const std::vector<const model::MeshPart*>& parts, const PlateLayout& layout) {
  // Ids follow the position in the full list, so a skipped part leaves a gap and the instances
  // below still name the right object.
  const auto id = [](std::size_t i) { return numfmt::integer(static_cast<unsigned long long>(i + 2)); };
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!writable_in_3mf(*parts[i])) continue;
    out += "  <object id=\"" + id(i) + "\">\n";
    out += "    <metadata key=\"name\" value=\"" + xml_escape(part_name(parts[i]->name, i + 1)) + "\"/>\n";
    out += "    <metadata key=\"extruder\" value=\"1\"/>\n";
    out += "  </object>\n";
  }
  for (std::uint64_t p = 0; p < layout.plates; ++p) {
    out += "  <plate>\n";
    out += "    <metadata key=\"plater_id\" value=\"" +
           numfmt::integer(static_cast<unsigned long long>(p + 1)) + "\"/>\n";
    out += "    <metadata key=\"plater_name\" value=\"\"/>\n";
    out += "    <metadata key=\"locked\" value=\"false\"/>\n";
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (layout.placements[j].plate != p || !writable_in_3mf(*parts[j])) continue;
      out += "    <model_instance>\n";
      out += "      <metadata key=\"object_id\" value=\"" + id(j) + "\"/>\n";
      out += "      <metadata key=\"instance_id\" value=\"0\"/>\n";
      out += "    </model_instance>\n";
    }
    out += "  </plate>\n";
  }
  out += "</config>\n";
  return out;
}

}  // namespace corvantile::mesh_write
