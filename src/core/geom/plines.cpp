/*
 * Converts closed paths into bulge polylines, nests and orients them, and converts polylines back
 * into paths. Paths are split at their crossings, each loop becomes a polyline on its own, and
 * loops sharing a group are united; only then are depths counted, because the union can change
 * which loops exist. Depth counting works on pairs of polylines and consults side_of only for
 * pairs that touch. The way back rebuilds arc centres from bulges and rejoins arcs that were
 * halved on the way in. A separate route flattens paths one at a time, with the caller's span as
 * its only state.
 */
#include "core/geom/plines.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/geom/biarc.h"
#include "core/geom/box_grid.h"
#include "core/geom/crossings.h"
#include "core/geom/curve_fit.h"
#include "core/geom/flatten.h"
#include "core/geom/pline_clean.h"
#include "core/geom/pline_distance.h"
#include "core/geom/pline_intersect.h"
#include "core/geom/region_boolean.h"
#include "core/util/math_constants.h"

namespace corvantile::plines {

namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::PathSeg;
using geom2d::Point2;
using polyline::BulgeVertex;
using polyline::Point;

// Appends an arc, halved when it sweeps more than a half turn.
void push_half_turns(const ArcSeg& a, std::vector<PathSeg>& out) {
  const double sweep = geom2d::arc_sweep(a);
  // The slack keeps a half turn that rounding pushed slightly over in one piece. A full circle has
  // to be halved, since its start and end coincide and a chord with a bulge could not describe it.
  // A sweep of 270 degrees from angle 0 becomes 0 to 135 and 135 to 270.
  if (std::abs(sweep) > kPi + 1e-9) {
    const double mid = a.start_angle + sweep / 2.0;
    out.emplace_back(ArcSeg{a.center, a.radius, a.start_angle, mid, a.ccw});
    out.emplace_back(ArcSeg{a.center, a.radius, mid, a.end_angle, a.ccw});
    return;
  }
  out.emplace_back(a);
}

}  // namespace

std::optional<BulgePolyline> closed_polyline(const Path2D& p, double tolerance) {
  // The floor gives the biarc fit a positive tolerance even when the caller passes zero.
  const double fit_tol = std::max(tolerance, 1e-9);
  std::vector<PathSeg> segs;
  segs.reserve(p.segs.size());
  Point2 cur = p.start;
  for (const PathSeg& s : p.segs) {
    if (const CubicSeg* c = std::get_if<CubicSeg>(&s)) {
      std::vector<PathSeg> fitted;
      // Segments store only where they end, so the fit needs the running point as its start.
      geom2d::fit_cubic_with_biarcs(cur, c->c1, c->c2, c->to, fit_tol, 0, fitted);
      for (const PathSeg& f : fitted) {
        if (const ArcSeg* a = std::get_if<ArcSeg>(&f)) {
          push_half_turns(*a, segs);
        } else {
          segs.push_back(f);
        }
      }
    } else if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) {
      push_half_turns(*a, segs);
    } else {
      segs.push_back(s);
    }
    // Advances by the source segment, not the fitted pieces, so fitting error does not build up
    // from one segment to the next.
    cur = geom2d::segment_end(s);
  }
  // A path that stops short of its start is closed by a line, as every
  // closed path is read; one that ends within the tolerance of it ends there.
  if (geom2d::distance(cur, p.start) > fit_tol) segs.emplace_back(LineSeg{p.start});
  BulgePolyline pl;
  pl.vertices = geom2d::path_to_bulges(p.start, segs);
  // The last vertex is where the path arrives back at its start. The closed flag already supplies
  // that return, so keeping it would double the first vertex.
  if (pl.vertices.size() > 1) pl.vertices.pop_back();
  pl.closed = true;
  pline_clean::remove_repeated(pl, 1e-9);
  // Two vertices are enough, because two arcs can bound a circle. The negated comparison also
  // turns away an area that is NaN.
  if (pl.vertices.size() < 2 || !(std::abs(polyline::signed_area(pl)) > 1e-12)) return std::nullopt;
  return pl;
}

Side side_of(const BulgePolyline& a, const BulgePolyline& b, double eps) {
  const pline_distance::SegmentDistance near_b(b);
  bool in = false;
  bool out = false;
  const std::size_t n = polyline::segment_count(a);
  for (std::size_t i = 0; i < n && !(in && out); ++i) {
    const polyline::Segment s = polyline::segment(a, i);
    // Vertices alone would miss a segment that leaves b between them: a square inscribed in a
    // circle has all its corners on the circle, and only its midpoints show that it lies inside.
    for (const Point p : {s.start, polyline::segment_midpoint(s)}) {
      if (near_b.any_closer_than(p, eps)) continue;
      (polyline::winding_number(b, p) != 0 ? in : out) = true;
    }
  }
  if (in && out) return Side::Across;
  if (in) return Side::Inside;
  return out ? Side::Outside : Side::Along;
}

namespace {

bool has_cubic(const Path2D& p) {
  return std::ranges::any_of(p.segs, [](const PathSeg& s) { return std::holds_alternative<CubicSeg>(s); });
}

// Polylines closer than this (mm) meet.
constexpr double kMeet = 1e-5;

// The depth of every polyline: how many others contain it (their box holds
// its box, they do not touch it, and it lies inside them; with
// `touching_nests` one that touches it may also hold it).
std::vector<std::uint64_t> nesting_depths(const std::vector<BulgePolyline>& lines, bool touching_nests) {
  std::vector<std::optional<Box>> boxes(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A polyline without a box keeps an empty slot, so box indices still match those of lines; its
    // depth stays 0.
    if (const auto b = polyline::bounding_box(lines[i]))
      boxes[i] = Box{b->min_x, b->min_y, b->max_x, b->max_y};
  }
  const BoxGrid grid = build_box_grid(boxes);
  std::vector<std::uint64_t> depth(lines.size(), 0);
  std::vector<std::uint32_t> cand;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (!boxes[j]) continue;
    const Box& bj = *boxes[j];
    // A box that holds bj also holds its minimum corner, so a query at that single point finds
    // every possible container. The full containment test below narrows the candidates.
    query_box_grid(grid, bj.min_x, bj.min_y, bj.min_x, bj.min_y, cand);
    for (const std::uint32_t ii : cand) {
      const std::size_t i = ii;
      if (i == j || !boxes[i]) continue;
      const Box& bi = *boxes[i];
      if (!(bi.min_x <= bj.min_x && bi.min_y <= bj.min_y && bj.max_x <= bi.max_x && bj.max_y <= bi.max_y))
        continue;
      if (!pline_intersect::find_intersections(lines[i], lines[j], kMeet).empty()) {
        if (touching_nests && side_of(lines[j], lines[i], kMeet) == Side::Inside) ++depth[j];
        continue;
      }
      // With no contact, the whole of line j lies on one side of line i, so one vertex decides.
      // Every container counts, not just the nearest: three rings inside each other get depths 0,
      // 1 and 2.
      if (polyline::winding_number(lines[i], lines[j].vertices.front().pos()) != 0) ++depth[j];
    }
  }
  return depth;
}

}  // namespace

NestedPolylines paths_to_nested_polylines(std::span<const Path2D> paths, double tolerance,
                                          bool touching_nests) {
  const double fit_tol = std::max(tolerance, 1e-9);
  NestedPolylines result;
  std::vector<BulgePolyline> main;
  // Groups in order of first appearance.
  std::vector<std::uint64_t> group_order;
  // The map iterates by group number, so group_order is kept beside it to preserve the order of
  // appearance.
  std::map<std::uint64_t, std::vector<BulgePolyline>> groups;
  const auto take = [&](const Path2D& loop, bool cubic) {
    std::optional<BulgePolyline> pl = closed_polyline(loop, fit_tol);
    if (!pl) return;
    // Counted per loop before groups are united, so two cubic loops that merge into one polyline
    // still count as two.
    if (cubic) ++result.cubic_paths;
    if (!loop.group) {
      main.push_back(std::move(*pl));
      return;
    }
    auto [it, fresh] = groups.try_emplace(*loop.group);
    if (fresh) group_order.push_back(*loop.group);
    it->second.push_back(std::move(*pl));
  };
  crossings::PairBudget budget;
  for (const Path2D& p : paths) {
    if (!p.closed) continue;
    if (auto loops = crossings::resolve_crossings(p, tolerance, 0.0, budget)) {
      for (const Path2D& l : *loops) take(l, has_cubic(l));
    } else {
      // When no split is returned, the path is taken whole, with its crossings left in.
      take(p, has_cubic(p));
    }
  }
  for (const std::uint64_t g : group_order) {
    std::vector<BulgePolyline>& members = groups[g];
    if (members.size() > 1) {
      const std::vector<BulgePolyline> one_set[] = {members};
      // If the union gives no result, the members stay separate and still go on to the nesting
      // step.
      if (auto united = region_boolean(one_set, keep_first_set)) members = std::move(*united);
    }
    for (BulgePolyline& m : members) main.push_back(std::move(m));
  }
  const std::vector<std::uint64_t> depth = nesting_depths(main, touching_nests);
  result.polylines.reserve(main.size());
  for (std::size_t i = 0; i < main.size(); ++i) {
    BulgePolyline& pl = main[i];
    const double area = polyline::signed_area(pl);
    const bool even = depth[i] % 2 == 0;
    // Even depths need a positive area and odd ones a negative area. A hole at depth 1 with area
    // 12 is reversed to -12, while an island at depth 2 with area 12 stays as it is.
    if (even ? !(area > 0.0) : area > 0.0) polyline::reverse(pl);
    result.polylines.push_back({std::move(pl), depth[i]});
  }
  return result;
}

Polylines paths_to_polylines(std::span<const Path2D> paths, double tolerance) {
  NestedPolylines nested = paths_to_nested_polylines(paths, tolerance);
  Polylines out;
  out.cubic_paths = nested.cubic_paths;
  out.polylines.reserve(nested.polylines.size());
  for (NestedPolyline& n : nested.polylines) out.polylines.push_back(std::move(n.polyline));
  return out;
}

Path2D polyline_to_path(const BulgePolyline& pl, const std::string& layer) {
  struct Record {
    PathSeg seg;
    Point2 start;
  };
  const std::size_t n = pl.vertices.size();
  std::vector<Record> recs;
  recs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const BulgeVertex& d = pl.vertices[k];
    const BulgeVertex& e = pl.vertices[(k + 1) % n];
    const double b = d.bulge;
    const double c = std::hypot(e.x - d.x, e.y - d.y);
    // Handling these as lines also protects the divisions below, by the chord length and by the
    // sine of half the sweep.
    if (std::abs(b) < 1e-12 || c < 1e-12) {
      recs.push_back({LineSeg{{e.x, e.y}}, {d.x, d.y}});
      continue;
    }
    // The bulge is the tangent of a quarter of the sweep. From (0, 0) to (2, 0) with bulge 0.4142,
    // theta is 90 degrees, r is 1.4142 and h is 1, which puts the centre at (1, 1), left of the
    // chord.
    const double theta = 4.0 * std::atan(b);
    const double r = c / (2.0 * std::sin(std::abs(theta) / 2.0));
    // The centre of a counter-clockwise arc lies left of its chord up to a half turn and right of
    // it beyond that; clockwise arcs mirror this.
    const double sgn = std::abs(theta) <= kPi ? std::copysign(1.0, theta) : -std::copysign(1.0, theta);
    // For a half turn r equals c / 2, and rounding could make the difference slightly negative;
    // the clamp keeps the root from giving NaN.
    const double h = std::sqrt(std::max(r * r - c * c / 4.0, 0.0));
    const Point2 mid{(d.x + e.x) / 2.0, (d.y + e.y) / 2.0};
    const Point2 center{mid.x + sgn * h * (-(e.y - d.y) / c), mid.y + sgn * h * ((e.x - d.x) / c)};
    recs.push_back({ArcSeg{center, r, std::atan2(d.y - center.y, d.x - center.x),
                           std::atan2(e.y - center.y, e.x - center.x), b > 0.0},
                    {d.x, d.y}});
  }
  // Arcs of one circle and direction continue each other.
  const auto continues = [](const Record& prev, const Record& next) {
    const ArcSeg* a = std::get_if<ArcSeg>(&prev.seg);
    const ArcSeg* b = std::get_if<ArcSeg>(&next.seg);
    if (a == nullptr || b == nullptr || a->ccw != b->ccw) return false;
    // The slack grows with the radius but never drops below that of radius 1: radius 200 allows
    // 0.002, radius 0.5 allows 0.00001.
    const double eps = std::max(a->radius, 1.0) * 1e-5;
    return std::hypot(a->center.x - b->center.x, a->center.y - b->center.y) < eps &&
           std::abs(a->radius - b->radius) < eps;
  };
  // Start at a record that does not continue its predecessor.
  std::size_t first = 0;
  while (first < n && continues(recs[(first + n - 1) % n], recs[first])) ++first;
  // Every record continues the one before it, as on a full circle, or there are no records; any
  // start will do.
  if (first == n) first = 0;
  // Without the rotation, a run of arcs spanning the end of the list would stay split, since the
  // merge below only looks back at the previous segment.
  std::rotate(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(first), recs.end());

  Path2D out;
  out.layer = layer;
  out.closed = true;
  out.start = recs.empty() ? Point2{} : recs.front().start;
  for (Record& rec : recs) {
    if (!out.segs.empty()) {
      ArcSeg* last = std::get_if<ArcSeg>(&out.segs.back());
      const ArcSeg* cur = std::get_if<ArcSeg>(&rec.seg);
      // The limit stops a merged arc from closing on itself, where its start and end angles would
      // coincide. Two half turns stay two arcs, while a half and a quarter turn merge into one of
      // 270 degrees.
      if (last != nullptr && cur != nullptr && continues({*last, {}}, rec) &&
          std::abs(geom2d::arc_sweep(*last) + geom2d::arc_sweep(*cur)) < 2.0 * kPi - 1e-6) {
        last->end_angle = cur->end_angle;
        continue;
      }
    }
    out.segs.push_back(std::move(rec.seg));
  }
  return out;
}

std::optional<FlatLoop> next_flat_loop(std::span<const Path2D>& rest, double tolerance) {
  while (!rest.empty()) {
    const Path2D& p = rest.front();
    // The path is consumed before it is judged, so skipping it below still moves the loop forward.
    // The reference p stays valid because shrinking the span does not touch the paths it views.
    rest = rest.subspan(1);
    std::vector<Point2> pts = geom2d::flatten_path(p, tolerance).points;
    // A square flattened to five points, the last repeating the first, is returned with four.
    if (pts.size() >= 2 && std::hypot(pts.back().x - pts.front().x, pts.back().y - pts.front().y) <= 1e-9) {
      pts.pop_back();
    }
    if (pts.size() <= 2) continue;
    FlatLoop loop;
    loop.group = p.group;
    loop.points.reserve(pts.size());
    for (const Point2& q : pts) loop.points.push_back({q.x, q.y});
    return loop;
  }
  return std::nullopt;
}

}  // namespace corvantile::plines
