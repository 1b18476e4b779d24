/*
 * Finds where line and arc segments meet at a tolerance, first for one pair and then for whole
 * polylines. For a pair, a formula chosen by the segment kinds hands candidate points and
 * stretches to a Collector, which snaps them to end points, drops repeated points and orders them
 * along the first segment. For polylines, a box tree proposes the pairs, point meetings at a
 * vertex are renamed to the segment starting there, and the file's finish function sorts the
 * results and removes repeats. The renaming has to come first, because repeats are only recognised
 * under the same pair of indices.
 */
#include "core/geom/pline_intersect.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/geom/pline_distance.h"
#include "core/geom/pline_index.h"
#include "core/util/math_constants.h"

namespace corvantile::pline_intersect {

using polyline::Arc;
using polyline::Box;

namespace {

using polyline::wrap_angle;

// Collects the meetings of one pair of segments.
class Collector {
 public:
  Collector(const Segment& a, const Segment& b, double eps) : a_(a), b_(b), eps_(eps) {}

  // The end point of either segment within eps of p (the nearest), else p.
  Point snap(Point p) const {
    Point best = p;
    double best_d = eps_;
    for (const Point e : {a_.start, a_.end, b_.start, b_.end}) {
      const double d = polyline::distance(p, e);
      // Starting from eps_ limits the snap to the tolerance. Equality lets the later of two
      // equally near ends win, so an end of b_ is preferred to an equally near end of a_.
      if (d <= best_d) {
        best_d = d;
        best = e;
      }
    }
    return best;
  }

  void add_point(Point p) {
    // Snapping comes before the repeat test, so candidates near the same end point collapse into
    // one hit. Overlaps are not compared here, and a third hit would be dropped.
    p = snap(p);
    for (std::size_t i = 0; i < hits_.count; ++i) {
      const SegmentHit& h = hits_.hit[i];
      if (!h.overlap && polyline::distance(h.start, p) <= eps_) return;
    }
    if (hits_.count < 2) hits_.hit[hits_.count++] = {p, p, false};
  }

  void add_overlap(Point start, Point end) {
    if (hits_.count < 2) hits_.hit[hits_.count++] = {snap(start), snap(end), true};
  }

  // Falls back on end points that lie within eps of the other segment; this
  // catches touches at a segment's end that the curve formulas miss at
  // shallow angles.
  void add_touching_ends() {
    for (const Point e : {a_.start, a_.end}) {
      if (pline_distance::distance_to_segment(b_, e) <= eps_) add_point(e);
    }
    for (const Point e : {b_.start, b_.end}) {
      if (pline_distance::distance_to_segment(a_, e) <= eps_) add_point(e);
    }
  }

  SegmentHits finish() {
    if (hits_.count == 2) {
      // The order is settled here because hits may arrive in another one, for example when
      // line_arc was called with the two segments swapped.
      const double t0 = polyline::param_of(a_, hits_.hit[0].start);
      const double t1 = polyline::param_of(a_, hits_.hit[1].start);
      if (t1 < t0) std::swap(hits_.hit[0], hits_.hit[1]);
    }
    return hits_;
  }

  std::size_t count() const { return hits_.count; }

 private:
  Segment a_;
  Segment b_;
  double eps_;
  SegmentHits hits_;
};

void line_line(const Segment& a, const Segment& b, double eps, Collector& out) {
  const Point d1 = a.end - a.start;
  const Point d2 = b.end - b.start;
  const double len1 = polyline::length(d1);
  const double len2 = polyline::length(d2);
  if (len1 <= eps || len2 <= eps) return;  // point-like: the end-point test decides

  const double off_b0 = polyline::cross(d1, b.start - a.start) / len1;
  const double off_b1 = polyline::cross(d1, b.end - a.start) / len1;
  const double off_a0 = polyline::cross(d2, a.start - b.start) / len2;
  const double off_a1 = polyline::cross(d2, a.end - b.start) / len2;
  // One segment lying along the other's line is enough, since a short segment's line magnifies a
  // small tilt. With eps 0.01, a from (0,0) to (100,0) and b from (50,0) to (51,0.01), b's ends
  // are within eps of a's line, yet a's start is about 0.5 from b's line.
  const bool collinear = (std::abs(off_b0) <= eps && std::abs(off_b1) <= eps) ||
                         (std::abs(off_a0) <= eps && std::abs(off_a1) <= eps);
  if (collinear) {
    const Point u = d1 * (1.0 / len1);
    const double q0 = polyline::dot(b.start - a.start, u);
    const double q1 = polyline::dot(b.end - a.start, u);
    // Taking the smaller and larger projection makes b's direction irrelevant, so a stretch always
    // runs the way a does. With a of length 10 and b covering 8 to 15 along it, the shared part is
    // 8 to 10; with b covering 10 to 15, lo and hi are both 10 and a point results.
    const double lo = std::max(0.0, std::min(q0, q1));
    const double hi = std::min(len1, std::max(q0, q1));
    // Returns the stored end points at or beyond the ends, so no rounding enters there.
    auto along = [&](double x) { return x <= 0.0 ? a.start : (x >= len1 ? a.end : a.start + u * x); };
    if (hi - lo > eps) {
      out.add_overlap(along(lo), along(hi));
    } else if (hi >= lo - eps) {
      out.add_point(along(0.5 * (lo + hi)));
    }
    return;
  }

  const double denom = polyline::cross(d1, d2);
  // Exactly parallel lines that failed the collinear test have no crossing to solve for, and the
  // divisions below need a nonzero value.
  if (denom == 0.0) return;
  const Point w = b.start - a.start;
  const double t = polyline::cross(w, d2) / denom;
  const double u = polyline::cross(w, d1) / denom;
  // eps is a length while t and u are fractions of a segment, so each tolerance is divided by its
  // own segment's length.
  const double st = eps / len1;
  const double su = eps / len2;
  if (t < -st || t > 1.0 + st || u < -su || u > 1.0 + su) return;
  out.add_point(a.start + d1 * std::clamp(t, 0.0, 1.0));
}

void line_arc(const Segment& line, const Segment& arc_seg, double eps, Collector& out) {
  const Arc arc = polyline::arc_of(arc_seg);
  const LineCircleMeeting meeting = line_circle(line.start, line.end, arc.center, arc.radius, eps, eps);
  if (meeting.count == 0) return;
  const Point d = line.end - line.start;
  // The length cannot be zero here, because line_circle reports no meeting for a line no longer
  // than eps.
  const double slack = eps / std::sqrt(polyline::dot(d, d));
  auto try_point = [&](double t, Point p) {
    if (t < -slack || t > 1.0 + slack) return;
    if (polyline::arc_contains(arc, arc_seg, p, eps)) out.add_point(p);
  };
  if (meeting.count == 1) {
    try_point(meeting.t[0], meeting.point[0]);
  } else {
    // A crossing past an end within the slack counts at that end.
    for (std::size_t k = 0; k < meeting.count; ++k)
      try_point(meeting.t[k], line.start + d * std::clamp(meeting.t[k], 0.0, 1.0));
  }
}

// Overlap of two arcs on one circle, reported in the direction of a.
void same_circle(const Segment& a, const Arc& arc_a, const Segment& b, const Arc& arc_b, double eps,
                 Collector& out) {
  // Rewrites an arc as a counterclockwise start angle and a non-negative sweep, so that the ranges
  // can be compared without regard to direction.
  auto ccw = [](const Arc& arc) {
    return arc.sweep >= 0.0 ? std::pair{arc.start_angle, arc.sweep}
                            : std::pair{arc.start_angle + arc.sweep, -arc.sweep};
  };
  const auto [sa, la] = ccw(arc_a);
  const auto [sb, lb] = ccw(arc_b);
  const double r = arc_a.radius;
  const double ang_eps = eps / r;
  const double off = wrap_angle(sb - sa);

  struct Range {
    double lo, hi;
  };
  Range ranges[2];
  int nr = 0;
  // b may reach a from before a's start as well as from after it, so both positions one turn apart
  // are tried. With la = 5, lb = 4 and off = 4 radians, the unshifted range is 4 to 5 and the
  // shifted one is 0 to about 1.72, giving two separate stretches.
  for (const double shift : {off - kTwoPi, off}) {
    const double lo = std::max(0.0, shift);
    const double hi = std::min(la, shift + lb);
    if (hi >= lo - ang_eps) ranges[nr++] = {lo, hi};
  }
  auto at = [&](double x) {
    // For a clockwise a, the counterclockwise start of the range is a's end point, hence the
    // exchanged ends.
    if (x <= 0.0) return arc_a.sweep >= 0.0 ? a.start : a.end;
    if (x >= la) return arc_a.sweep >= 0.0 ? a.end : a.start;
    return arc_a.point_at_angle(sa + x);
  };
  // Ranges in the direction of travel of a.
  if (nr == 2 && arc_a.sweep < 0.0) std::swap(ranges[0], ranges[1]);
  for (int k = 0; k < nr; ++k) {
    const Range g = ranges[k];
    if ((g.hi - g.lo) * r > eps) {
      if (arc_a.sweep >= 0.0) {
        out.add_overlap(at(g.lo), at(g.hi));
      } else {
        // The range runs counterclockwise, so its ends are exchanged to report the stretch in the
        // direction of a clockwise a.
        out.add_overlap(at(g.hi), at(g.lo));
      }
    } else {
      out.add_point(at(0.5 * (g.lo + g.hi)));
    }
  }
  (void)b;
}

void arc_arc(const Segment& a, const Segment& b, double eps, Collector& out) {
  const Arc arc1 = polyline::arc_of(a);
  const Arc arc2 = polyline::arc_of(b);
  const Point dv = arc2.center - arc1.center;
  const double dist = polyline::length(dv);
  const double r1 = arc1.radius;
  const double r2 = arc2.radius;
  if (dist <= eps && std::abs(r1 - r2) <= eps) {
    same_circle(a, arc1, b, arc2, eps, out);
    return;
  }
  // Nearly concentric circles with different radii do not meet, and leaving here also keeps the
  // division by dist away from zero.
  if (dist <= eps) return;
  if (dist > r1 + r2 + eps || dist < std::abs(r1 - r2) - eps) return;
  const Point u = dv * (1.0 / dist);
  Point cand[2];
  int nc = 0;
  if (std::abs(dist - (r1 + r2)) <= eps) {
    // The circles touch from outside: the point is midway between the two places where they face
    // each other along the line of centres.
    cand[nc++] = 0.5 * ((arc1.center + u * r1) + (arc2.center - u * r2));
  } else if (std::abs(dist - std::abs(r1 - r2)) <= eps) {
    // The circles touch from inside, on the side pointing from the larger circle's centre to the
    // smaller's. With radii 5 and 3 and centres 2 apart, both terms lie 5 from the first centre
    // along u.
    const double sgn = r1 >= r2 ? 1.0 : -1.0;
    cand[nc++] = 0.5 * ((arc1.center + u * (sgn * r1)) + (arc2.center + u * (sgn * r2)));
  } else {
    // x is the distance from the first centre to the chord through both crossings, and h is half
    // that chord. Radii 3 and 4 with centres 5 apart give x = 1.8 and h = 2.4. The clamp to zero
    // keeps rounding from putting a negative value under the root.
    const double x = (dist * dist + r1 * r1 - r2 * r2) / (2.0 * dist);
    const double h = std::sqrt(std::max(r1 * r1 - x * x, 0.0));
    const Point base = arc1.center + u * x;
    const Point n = polyline::left_normal(u);
    cand[nc++] = base + n * h;
    cand[nc++] = base - n * h;
  }
  for (int k = 0; k < nc; ++k) {
    if (polyline::arc_contains(arc1, a, cand[k], eps) && polyline::arc_contains(arc2, b, cand[k], eps)) {
      out.add_point(cand[k]);
    }
  }
}

struct RawPoint {
  std::size_t seg_a;
  std::size_t seg_b;
  Point p;
};

// Moves a point at the end vertex of a segment onto the segment that starts
// there, so that a meeting at a vertex has one name.
std::size_t at_start_of_next(const BulgePolyline& pl, const std::vector<Segment>& segs, std::size_t i,
                             Point p, double eps) {
  if (polyline::distance(p, segs[i].end) > eps) return i;
  if (i + 1 < segs.size()) return i + 1;
  // The last segment of a closed polyline is followed by segment 0; that of an open one has no
  // successor, so a point at its end keeps its index.
  return pl.closed ? 0 : i;
}

std::vector<Segment> segments_of(const BulgePolyline& p) {
  const std::size_t n = polyline::segment_count(p);
  std::vector<Segment> segs;
  segs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) segs.push_back(polyline::segment(p, i));
  return segs;
}

std::vector<Box> boxes_of(const std::vector<Segment>& segs) {
  std::vector<Box> boxes;
  boxes.reserve(segs.size());
  for (const Segment& s : segs) boxes.push_back(polyline::segment_box(s));
  return boxes;
}

// Sorts, removes repeated points of one segment pair and points lying on the
// ends of overlapping stretches.
Intersections finish(std::vector<RawPoint> raw, std::vector<OverlapIntersection> overlaps, double eps) {
  // Sorting by segment pair first puts all points of one pair next to each other, which the
  // grouping below relies on.
  std::sort(raw.begin(), raw.end(), [](const RawPoint& l, const RawPoint& r) {
    return std::tie(l.seg_a, l.seg_b, l.p.x, l.p.y) < std::tie(r.seg_a, r.seg_b, r.p.x, r.p.y);
  });
  std::vector<Point> ends;
  ends.reserve(overlaps.size() * 2);
  for (const auto& o : overlaps) {
    ends.push_back(o.start);
    ends.push_back(o.end);
  }
  std::sort(ends.begin(), ends.end(),
            [](Point l, Point r) { return std::tie(l.x, l.y) < std::tie(r.x, r.y); });
  // Checks the ends of every overlap, not just those of the same segment pair. The ends are sorted
  // by x, so only those within eps of p in x need a distance test.
  auto on_overlap_end = [&](Point p) {
    auto it =
        std::lower_bound(ends.begin(), ends.end(), p.x - eps, [](Point e, double x) { return e.x < x; });
    for (; it != ends.end() && it->x <= p.x + eps; ++it) {
      if (polyline::distance(*it, p) <= eps) return true;
    }
    return false;
  };

  Intersections out;
  std::size_t group_start = 0;
  for (const RawPoint& r : raw) {
    // A new pair starts a new group, so points are compared only with kept points of their own
    // pair.
    if (out.points.empty() || out.points.back().seg_a != r.seg_a || out.points.back().seg_b != r.seg_b) {
      group_start = out.points.size();
    }
    bool repeated = false;
    for (std::size_t k = group_start; k < out.points.size(); ++k) {
      if (polyline::distance(out.points[k].point, r.p) <= eps) repeated = true;
    }
    if (repeated || on_overlap_end(r.p)) continue;
    out.points.push_back({r.seg_a, r.seg_b, r.p});
  }
  std::sort(overlaps.begin(), overlaps.end(), [](const OverlapIntersection& l, const OverlapIntersection& r) {
    return std::tie(l.seg_a, l.seg_b, l.start.x, l.start.y) <
           std::tie(r.seg_a, r.seg_b, r.start.x, r.start.y);
  });
  out.overlaps = std::move(overlaps);
  return out;
}

}  // namespace

// Projects the centre onto the line to get the foot of the perpendicular, then compares its
// distance h with the radius. The parameters are not limited to 0..1, so a caller interested in a
// segment must check them itself.
LineCircleMeeting line_circle(Point from, Point to, Point centre, double radius, double eps, double touch) {
  LineCircleMeeting out;
  const Point d = to - from;
  const double len2 = polyline::dot(d, d);
  const double len = std::sqrt(len2);
  if (len <= eps) return out;
  const double tf = polyline::dot(centre - from, d) / len2;
  const Point foot = from + d * tf;
  const double h = polyline::distance(centre, foot);
  const double r = radius;
  if (h > r + eps) return out;
  if (h - r <= eps && r - h <= touch) {
    out.count = 1;
    out.t[0] = tf;
    // Averages the foot with the circle point in the same direction from the centre: for radius 5
    // and h = 5.002 the result lies 5.001 from the centre. With h = 0 there is no such direction
    // and the foot is used.
    out.point[0] = h > 0.0 ? 0.5 * (foot + centre + (foot - centre) * (r / h)) : foot;
    return out;
  }
  // The product equals r² - h² but loses less precision when r and h are close. From (0,0) to
  // (10,0) with centre (5,3) and radius 5, tf is 0.5, h is 3 and half is 0.4, so the crossings are
  // at 0.1 and 0.9, that is (1,0) and (9,0).
  const double half = std::sqrt((r - h) * (r + h)) / len;
  out.count = 2;
  out.t = {tf - half, tf + half};
  out.point = {from + d * out.t[0], from + d * out.t[1]};
  return out;
}

SegmentHits intersect_segments(const Segment& a, const Segment& b, double eps) {
  Collector out(a, b, eps);
  const bool la = a.straight();
  const bool lb = b.straight();
  if (la && lb) {
    line_line(a, b, eps, out);
  } else if (la) {
    line_arc(a, b, eps, out);
  } else if (lb) {
    // The arguments are exchanged so that the line comes first; the Collector still holds a and b
    // in their own order.
    line_arc(b, a, eps, out);
  } else {
    arc_arc(a, b, eps, out);
  }
  // The end-point test runs only when the formula found nothing, which includes segments too short
  // for line_line or line_circle.
  if (out.count() == 0) out.add_touching_ends();
  return out.finish();
}

Intersections find_intersections(const BulgePolyline& a, const BulgePolyline& b, double eps) {
  const std::vector<Segment> sa = segments_of(a);
  const std::vector<Segment> sb = segments_of(b);
  if (sa.empty() || sb.empty()) return {};
  const pline_index::BoxTree tree(boxes_of(sb));
  std::vector<RawPoint> raw;
  std::vector<OverlapIntersection> overlaps;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    // Growing one of the two boxes by eps is enough to catch pairs whose boxes are up to eps
    // apart.
    tree.query(polyline::segment_box(sa[i]).grown(eps), [&](std::size_t j) {
      const SegmentHits hits = intersect_segments(sa[i], sb[j], eps);
      for (std::size_t k = 0; k < hits.count; ++k) {
        const SegmentHit& h = hits.hit[k];
        if (h.overlap) {
          overlaps.push_back({i, j, h.start, h.end});
        } else {
          // A meeting at the vertex between segments 2 and 3 of a is found from both; each find is
          // named 3, so finish can drop the second.
          raw.push_back(
              {at_start_of_next(a, sa, i, h.start, eps), at_start_of_next(b, sb, j, h.start, eps), h.start});
        }
      }
    });
  }
  return finish(std::move(raw), std::move(overlaps), eps);
}

Intersections find_self_intersections(const BulgePolyline& p, double eps) {
  const std::vector<Segment> segs = segments_of(p);
  const std::size_t n = segs.size();
  if (n < 2) return {};
  const pline_index::BoxTree tree(boxes_of(segs));
  std::vector<RawPoint> raw;
  std::vector<OverlapIntersection> overlaps;
  for (std::size_t i = 0; i < n; ++i) {
    tree.query(polyline::segment_box(segs[i]).grown(eps), [&](std::size_t j) {
      // Visits each unordered pair once and never a segment with itself.
      if (j <= i) return;
      // Vertices shared with an adjacent segment.
      Point shared[2];
      int ns = 0;
      if (j == i + 1) shared[ns++] = segs[i].end;
      // In a closed polyline the first and last segments also share a vertex. With just two
      // segments both conditions hold, which is why there is room for two shared points.
      if (p.closed && i == 0 && j == n - 1) shared[ns++] = segs[i].start;
      const SegmentHits hits = intersect_segments(segs[i], segs[j], eps);
      for (std::size_t k = 0; k < hits.count; ++k) {
        const SegmentHit& h = hits.hit[k];
        if (h.overlap) {
          // Overlaps are kept even between adjacent segments, as when a line folds back over the
          // one before it.
          overlaps.push_back({i, j, h.start, h.end});
          continue;
        }
        bool at_shared = false;
        for (int s = 0; s < ns; ++s) at_shared = at_shared || polyline::distance(h.start, shared[s]) <= eps;
        if (at_shared) continue;
        std::size_t a = at_start_of_next(p, segs, i, h.start, eps);
        std::size_t b = at_start_of_next(p, segs, j, h.start, eps);
        // Equal indices would name a segment meeting itself and break the rule seg_a < seg_b.
        if (a == b) continue;
        // Renaming can turn the order around: on a closed polyline, a point at the end of the last
        // segment moves to segment 0, so a pair (3, 0) becomes (0, 3).
        if (a > b) std::swap(a, b);
        raw.push_back({a, b, h.start});
      }
    });
  }
  return finish(std::move(raw), std::move(overlaps), eps);
}

}  // namespace corvantile::pline_intersect
