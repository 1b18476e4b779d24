#include "core/geom/polyclip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <numbers>
#include <polyclipping/clipper.hpp>
#include <utility>
#include <vector>

#include "core/util/checked.h"
#include "core/util/numfmt.h"

namespace corvantile::polyclip {

namespace {

namespace cl = ClipperLib;

// Half-span of the integer grid: 2^50. Every grid step is an exact double,
// and the clipper's full range (2^62) leaves room for what offsets add. The
// clipper takes coordinate differences through doubles: at 2^52 they reach
// 2^53, beyond a double's exact integers, and unions of many triangles
// meeting at one vertex (a cap's fan) came out as loose slivers; 2^50 keeps
// two bits of headroom. (Its low range of 2^30, where it multiplies in 64
// bits, measured less than 10% faster on large unions and keeps only 1e-9 of
// the extent.)
constexpr double kGridHalfSpan = 0x1p50;

// The mapping between millimetres and grid steps for one call.
struct Grid {
  double cx = 0.0;
  double cy = 0.0;
  double scale = 1.0;

  cl::IntPoint to(Point p) const {
    return {checked::saturating_cast<cl::cInt>(std::nearbyint((p.x - cx) * scale)),
            checked::saturating_cast<cl::cInt>(std::nearbyint((p.y - cy) * scale))};
  }
  Point from(const cl::IntPoint& q) const {
    return {cx + static_cast<double>(q.X) / scale, cy + static_cast<double>(q.Y) / scale};
  }
};

std::unexpected<ClipError> refuse(ClipErrorKind kind, std::string message) {
  return std::unexpected(ClipError{kind, std::move(message)});
}

std::expected<void, ClipError> check_value(double v) {
  if (!std::isfinite(v)) {
    return refuse(ClipErrorKind::NonFiniteCoordinate, "polygon coordinate is not a finite number");
  }
  if (std::abs(v) > kMaxCoordinate) {
    return refuse(ClipErrorKind::CoordinateTooLarge, "polygon coordinate " + numfmt::shortest_float(v) +
                                                         " is beyond the supported magnitude 2^500");
  }
  return {};
}

bool takes_part(const PointLoop& loop) {
  return loop.size() >= 3;
}

// Collects the extent of the loops that take part, checking every coordinate.
class Extent {
 public:
  std::expected<void, ClipError> add(const PointLoop& loop) {
    if (!takes_part(loop)) return {};
    for (const Point& p : loop) {
      if (auto ok = check_value(p.x); !ok) return ok;
      if (auto ok = check_value(p.y); !ok) return ok;
      if (!any_) {
        box_ = polyline::Box::of_point(p);
        any_ = true;
      } else {
        box_.expand(p);
      }
    }
    return {};
  }

  bool any() const { return any_; }

  Grid grid(double margin) const {
    Grid g;
    if (!any_) return g;
    g.cx = 0.5 * (box_.min_x + box_.max_x);
    g.cy = 0.5 * (box_.min_y + box_.max_y);
    const double half = 0.5 * std::max(box_.max_x - box_.min_x, box_.max_y - box_.min_y) + margin;
    g.scale = half > 0.0 ? kGridHalfSpan / half : 1.0;
    return g;
  }

 private:
  polyline::Box box_;
  bool any_ = false;
};

cl::Path to_path(const PointLoop& loop, const Grid& g) {
  cl::Path path;
  path.reserve(loop.size());
  for (const Point& p : loop) path.push_back(g.to(p));
  return path;
}

PointLoop to_loop(const cl::Path& path, const Grid& g, bool ccw) {
  PointLoop loop;
  loop.reserve(path.size());
  for (const cl::IntPoint& q : path) loop.push_back(g.from(q));
  if ((loop_area(loop) > 0.0) != ccw) std::reverse(loop.begin(), loop.end());
  return loop;
}

void collect_shapes(const cl::PolyNode& outer, const Grid& g, std::vector<Shape>& out) {
  Shape shape;
  shape.outer = to_loop(outer.Contour, g, true);
  for (const cl::PolyNode* hole : outer.Childs) shape.holes.push_back(to_loop(hole->Contour, g, false));
  out.push_back(std::move(shape));
  for (const cl::PolyNode* hole : outer.Childs) {
    for (const cl::PolyNode* island : hole->Childs) collect_shapes(*island, g, out);
  }
}

std::vector<Shape> shapes_of(const cl::PolyTree& tree, const Grid& g) {
  std::vector<Shape> out;
  for (const cl::PolyNode* node : tree.Childs) collect_shapes(*node, g, out);
  return out;
}

cl::ClipType clip_type(ClipOp op) {
  switch (op) {
    case ClipOp::Union:
      return cl::ctUnion;
    case ClipOp::Difference:
      return cl::ctDifference;
    case ClipOp::Intersection:
      return cl::ctIntersection;
    case ClipOp::Xor:
      return cl::ctXor;
  }
  return cl::ctUnion;
}

std::unexpected<ClipError> library_failure(const char* what) {
  return refuse(ClipErrorKind::LibraryFailure, std::string("polygon clipper failed: ") + what);
}

}  // namespace

double loop_area(const PointLoop& loop) {
  const std::size_t n = loop.size();
  if (n < 3) return 0.0;
  const Point o = loop[0];
  double twice = 0.0;
  for (std::size_t i = 1; i + 1 < n; ++i) twice += polyline::cross(loop[i] - o, loop[i + 1] - o);
  return 0.5 * twice;
}

std::vector<PointLoop> shape_loops(std::span<const Shape> shapes) {
  std::vector<PointLoop> out;
  for (const Shape& s : shapes) {
    out.push_back(s.outer);
    out.insert(out.end(), s.holes.begin(), s.holes.end());
  }
  return out;
}

std::expected<std::vector<Shape>, ClipError> overlay(std::span<const PointLoop> subject,
                                                     std::span<const PointLoop> clip, ClipOp op,
                                                     FillRule rule) {
  Extent extent;
  for (const PointLoop& l : subject) {
    if (auto ok = extent.add(l); !ok) return std::unexpected(ok.error());
  }
  for (const PointLoop& l : clip) {
    if (auto ok = extent.add(l); !ok) return std::unexpected(ok.error());
  }
  if (!extent.any()) return std::vector<Shape>{};
  const Grid g = extent.grid(0.0);
  const cl::PolyFillType fill = rule == FillRule::NonZero ? cl::pftNonZero : cl::pftEvenOdd;
  try {
    cl::Clipper clipper;
    for (const PointLoop& l : subject) {
      if (takes_part(l)) clipper.AddPath(to_path(l, g), cl::ptSubject, true);
    }
    for (const PointLoop& l : clip) {
      if (takes_part(l)) clipper.AddPath(to_path(l, g), cl::ptClip, true);
    }
    cl::PolyTree tree;
    if (!clipper.Execute(clip_type(op), tree, fill, fill)) return library_failure("the overlay did not run");
    return shapes_of(tree, g);
  } catch (const std::exception& e) {
    return library_failure(e.what());
  }
}

std::expected<std::vector<PointLoop>, ClipError> overlay_loops(std::span<const PointLoop> subject,
                                                               std::span<const PointLoop> clip, ClipOp op,
                                                               FillRule rule) {
  auto shapes = overlay(subject, clip, op, rule);
  if (!shapes) return std::unexpected(shapes.error());
  return shape_loops(*shapes);
}

namespace {

// The Morton code of a grid point on a 2^16 × 2^16 raster of the grid.
std::uint32_t morton_key(const cl::IntPoint& q) {
  const auto cell = [](cl::cInt v) {
    const cl::cInt c = (v + static_cast<cl::cInt>(kGridHalfSpan)) >> 35;
    return static_cast<std::uint32_t>(std::clamp<cl::cInt>(c, 0, 0xFFFF));
  };
  const auto spread = [](std::uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    return (v | (v << 1)) & 0x55555555u;
  };
  return spread(cell(q.X)) | (spread(cell(q.Y)) << 1);
}

// How wide, on average, a contour of the union may be and still be what
// the rounding of crossing points to the grid leaves behind, in grid steps:
// where many triangles meet at a shallow angle (the walls of a hole seen
// almost edge-on), their crossings land a step or two off the edges they
// lie on, and the clipper hands back slivers that thin, as contours of
// their own or as spikes and cracks that leave a contour and come back to
// the same point.
constexpr double kSliverWidth = 8.0;

// A contour whose area is no more than its perimeter times half that width.
bool rounding_sliver(const cl::Path& path) {
  double perimeter = 0.0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const cl::IntPoint& a = path[i];
    const cl::IntPoint& b = path[(i + 1) % path.size()];
    perimeter += std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
  }
  return 2.0 * std::abs(cl::Area(path)) <= kSliverWidth * perimeter;
}

// The rings of a contour that passes a grid point more than once: each
// stretch between two passes is cut out as a ring of its own, innermost
// first, and what is left of the contour comes last.
std::vector<cl::Path> split_at_pinches(const cl::Path& path) {
  std::vector<cl::Path> rings;
  cl::Path rest;
  rest.reserve(path.size());
  std::map<std::pair<cl::cInt, cl::cInt>, std::size_t> at;
  for (const cl::IntPoint& p : path) {
    const auto [it, fresh] = at.emplace(std::pair{p.X, p.Y}, rest.size());
    if (fresh) {
      rest.push_back(p);
      continue;
    }
    // The stretch since the point's last pass closes a ring.
    const std::size_t from = it->second;
    rings.emplace_back(rest.begin() + static_cast<std::ptrdiff_t>(from), rest.end());
    for (std::size_t k = from + 1; k < rest.size(); ++k) at.erase({rest[k].X, rest[k].Y});
    rest.resize(from + 1);
  }
  rings.push_back(std::move(rest));
  return rings;
}

}  // namespace

std::expected<std::vector<PointLoop>, ClipError> union_loops(std::span<const PointLoop> loops,
                                                             FillRule rule) {
  Extent extent;
  for (const PointLoop& l : loops) {
    if (auto ok = extent.add(l); !ok) return std::unexpected(ok.error());
  }
  if (!extent.any()) return std::vector<PointLoop>{};
  const Grid g = extent.grid(0.0);
  std::vector<std::pair<std::uint32_t, std::size_t>> order;
  order.reserve(loops.size());
  std::vector<cl::Path> paths(loops.size());
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (!takes_part(loops[i])) continue;
    paths[i] = to_path(loops[i], g);
    order.emplace_back(morton_key(paths[i][0]), i);
  }
  std::sort(order.begin(), order.end());

  // Neighbours united first, then groups of four groups, until one is left:
  // each call of the clipper sees few loops.
  constexpr std::size_t kFirst = 64;
  constexpr std::size_t kFanIn = 4;
  try {
    const auto unite = [](cl::Paths& in, cl::PolyFillType fill) {
      cl::Clipper clipper;
      clipper.AddPaths(in, cl::ptSubject, true);
      cl::Paths out;
      if (!clipper.Execute(cl::ctUnion, out, fill, fill)) return false;
      in.swap(out);
      return true;
    };
    std::vector<cl::Paths> level;
    for (std::size_t i = 0; i < order.size(); i += kFirst) {
      cl::Paths group;
      for (std::size_t k = i; k < std::min(order.size(), i + kFirst); ++k)
        group.push_back(std::move(paths[order[k].second]));
      if (!unite(group, rule == FillRule::NonZero ? cl::pftNonZero : cl::pftEvenOdd))
        return library_failure("the union did not run");
      level.push_back(std::move(group));
    }
    while (level.size() > 1) {
      std::vector<cl::Paths> next;
      for (std::size_t i = 0; i < level.size(); i += kFanIn) {
        cl::Paths merged;
        for (std::size_t k = i; k < std::min(level.size(), i + kFanIn); ++k)
          merged.insert(merged.end(), level[k].begin(), level[k].end());
        if (!unite(merged, cl::pftNonZero)) return library_failure("the union did not run");
        next.push_back(std::move(merged));
      }
      level.swap(next);
    }
    std::vector<PointLoop> out;
    if (level.empty()) return out;
    out.reserve(level[0].size());
    for (const cl::Path& path : level[0]) {
      for (const cl::Path& ring : split_at_pinches(path)) {
        if (!rounding_sliver(ring)) out.push_back(to_loop(ring, g, cl::Orientation(ring)));
      }
    }
    return out;
  } catch (const std::exception& e) {
    return library_failure(e.what());
  }
}

std::expected<std::vector<Shape>, ClipError> offset_shapes(std::span<const Shape> shapes, double d,
                                                           double angular_step) {
  if (auto ok = check_value(d); !ok) return std::unexpected(ok.error());
  if (d == 0.0) {
    const std::vector<PointLoop> loops = shape_loops(shapes);
    return overlay(loops, {}, ClipOp::Union, FillRule::NonZero);
  }
  if (!(angular_step > 0.0) || !std::isfinite(angular_step)) angular_step = 0.1;
  angular_step = std::min(angular_step, std::numbers::pi);

  Extent extent;
  for (const Shape& s : shapes) {
    if (auto ok = extent.add(s.outer); !ok) return std::unexpected(ok.error());
    for (const PointLoop& h : s.holes) {
      if (auto ok = extent.add(h); !ok) return std::unexpected(ok.error());
    }
  }
  if (!extent.any()) return std::vector<Shape>{};
  const Grid g = extent.grid(2.2 * std::abs(d));
  try {
    cl::ClipperOffset offsetter;
    offsetter.ArcTolerance = std::abs(d) * g.scale * (1.0 - std::cos(0.5 * angular_step));
    auto add = [&](const PointLoop& loop, bool ccw) {
      if (!takes_part(loop)) return;
      cl::Path path = to_path(loop, g);
      if ((loop_area(loop) > 0.0) != ccw) std::reverse(path.begin(), path.end());
      offsetter.AddPath(path, cl::jtRound, cl::etClosedPolygon);
    };
    for (const Shape& s : shapes) {
      add(s.outer, true);
      for (const PointLoop& h : s.holes) add(h, false);
    }
    cl::PolyTree tree;
    offsetter.Execute(tree, d * g.scale);
    return shapes_of(tree, g);
  } catch (const std::exception& e) {
    return library_failure(e.what());
  }
}

}  // namespace corvantile::polyclip
