/*
 * Prepares region profiles for a sideways offset and carries the offset out. Orientation and cubic
 * replacement are separate passes to run before offset_loops: the meaning of a positive d depends
 * on the direction of travel, and offset_element refuses a cubic. Each profile is then offset by
 * shifting every segment on its own, intersecting neighbours to find new corners, and rebuilding
 * the segments between those corners. Refusals travel up as empty optionals, so one bad segment
 * rejects the whole region. The last stage compares signed areas and tests sampled chords for
 * crossings. The functions share no state and leave their inputs unchanged.
 */
#include "kernel/feature/draft_offset.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "core/geom/biarc.h"
#include "core/util/math_constants.h"
#include "kernel/feature/profile.h"

namespace corvantile::draft {

namespace {

// Kept under a half turn because offset_profile refuses a larger sweep; the 18° left over gives a
// piece room to grow when its corners move.
constexpr double kArcPieceLimit = 2.827433388230814;  // 162°

Point2 add(Point2 a, Point2 b) {
  return {a[0] + b[0], a[1] + b[1]};
}
Point2 sub(Point2 a, Point2 b) {
  return {a[0] - b[0], a[1] - b[1]};
}
Point2 scale(Point2 a, double s) {
  return {a[0] * s, a[1] * s};
}
double dot(Point2 a, Point2 b) {
  return a[0] * b[0] + a[1] * b[1];
}
double cross(Point2 a, Point2 b) {
  return a[0] * b[1] - a[1] * b[0];
}
double sq_dist(Point2 a, Point2 b) {
  const Point2 d = sub(a, b);
  return dot(d, d);
}
double dist(Point2 a, Point2 b) {
  return std::sqrt(sq_dist(a, b));
}

// The generic lambda relies on every segment kind having a `to` member; a new kind without one
// would not compile.
Point2 seg_end(const kernel::ProfileSeg& seg) {
  return std::visit([](const auto& s) { return s.to; }, seg);
}
void set_seg_end(kernel::ProfileSeg& seg, Point2 to) {
  std::visit([&](auto& s) { s.to = to; }, seg);
}

// x reduced into [0, 2π).
double wrap_turn(double x) {
  // For a tiny negative x the floor is -1 and adding 2π rounds to 2π itself, which lies outside
  // the half-open range, hence the reset to 0.
  double r = x - kTwoPi * std::floor(x / kTwoPi);
  if (r >= kTwoPi) r = 0.0;
  return r;
}

// Positive for counter-clockwise travel. The area is that of the sampled polygon, so curves
// contribute through their chords.
double signed_area(const Profile& profile) {
  return feature::polygon_area_moment(feature::profile_points(profile)).area;
}

// Walks the segments backwards and ends each one where it used to begin. The input must already be
// closed: the result starts at closed.start, which has to be the end of the last segment as well.
Profile reverse_closed(const Profile& closed) {
  Profile out{closed.start, {}};
  out.segs.reserve(closed.segs.size());
  for (std::size_t i = closed.segs.size(); i-- > 0;) {
    const Point2 begin = i == 0 ? closed.start : seg_end(closed.segs[i - 1]);
    const kernel::ProfileSeg& seg = closed.segs[i];
    if (std::holds_alternative<kernel::LineSeg>(seg)) {
      out.segs.emplace_back(kernel::LineSeg{begin});
    } else if (const auto* arc = std::get_if<kernel::ArcSeg>(&seg)) {
      out.segs.emplace_back(kernel::ArcSeg{arc->via, begin});
    } else {
      const auto& cubic = std::get<kernel::CubicSeg>(seg);
      out.segs.emplace_back(kernel::CubicSeg{cubic.c2, cubic.c1, begin});
    }
  }
  return out;
}

// One segment of a profile being offset: a line (unit direction, offset
// start) or an arc (centre, new radius, sense), with its input and offset
// ends.
struct Element {
  bool arc = false;
  Point2 u{};       // line: unit direction
  Point2 start{};   // line: offset start
  Point2 centre{};  // arc
  double radius = 0.0;
  double sense = 1.0;
  Point2 in_start{}, in_end{};
  Point2 off_start{}, off_end{};
};

// Shifts one segment from p to its end by d, without regard to its neighbours. Lines move along
// their left normal, arcs keep their centre and change radius. The negated comparisons also refuse
// NaN, which a plain `<` would let through.
std::optional<Element> offset_element(Point2 p, const kernel::ProfileSeg& seg, double d) {
  Element e;
  const Point2 q = seg_end(seg);
  e.in_start = p;
  e.in_end = q;
  if (std::holds_alternative<kernel::LineSeg>(seg)) {
    const double len = dist(p, q);
    if (!(len >= 1e-9)) return std::nullopt;
    e.u = scale(sub(q, p), 1.0 / len);
    // Left is the direction turned by +90°: for travel along (1, 0) and d = 2 the line moves by
    // (0, 2).
    const Point2 left{-e.u[1], e.u[0]};
    e.start = add(p, scale(left, d));
    e.off_start = e.start;
    e.off_end = add(q, scale(left, d));
    return e;
  }
  const auto* arc = std::get_if<kernel::ArcSeg>(&seg);
  if (arc == nullptr) return std::nullopt;
  const Point2 v = arc->via;
  // Four times the signed area of the triangle p, v, q, and algebraically equal to den below. Near
  // zero the points are collinear or two of them coincide, as in an arc ending at its own start,
  // and no circle can be derived.
  const double m = 2.0 * (q[0] * (p[1] - v[1]) + v[0] * (q[1] - p[1]) + p[0] * (v[1] - q[1]));
  if (!(std::abs(m) >= 1e-12)) return std::nullopt;
  const Point2 b = sub(v, p);
  const Point2 c = sub(q, p);
  const double den = 2.0 * cross(b, c);
  const double bb = dot(b, b);
  const double cc = dot(c, c);
  e.arc = true;
  // Circumcentre worked out relative to p, so the squared terms stay small even when the profile
  // lies far from the origin.
  e.centre = add(p, {(c[1] * bb - b[1] * cc) / den, (b[0] * cc - c[0] * bb) / den});
  // +1 when the path turns left at the via point (counter-clockwise), -1 when it turns right.
  e.sense = cross(sub(v, p), sub(q, v)) >= 0 ? 1.0 : -1.0;
  const double r0 = dist(p, e.centre);
  // The left side of a counter-clockwise arc faces its centre, so a positive d shrinks it: r0 = 5
  // and d = 2 give 3, while a clockwise arc grows to 7.
  e.radius = r0 - e.sense * d;
  if (!(e.radius >= 1e-6)) return std::nullopt;
  e.off_start = add(e.centre, scale(sub(p, e.centre), e.radius / r0));
  // Divides by q's own distance rather than r0, so the offset end lies on the new circle even if
  // rounding left q slightly off the old one.
  e.off_end = add(e.centre, scale(sub(q, e.centre), e.radius / dist(q, e.centre)));
  return e;
}

// The two intersections of a pair of carriers; they coincide when the carriers are tangent.
struct Candidates {
  Point2 first{}, second{};
};

// Solves t² + 2·beta·t + |pc|² - r² = 0 for the distance t along the line, which needs line.u to
// be a unit vector. With the start at (0, 0), u = (1, 0), the centre at (3, 0) and r = 2, beta is
// -3, delta is 4 and t is 1 or 5.
std::optional<Candidates> line_circle(const Element& line, const Element& circle) {
  const Point2 pc = sub(line.start, circle.centre);
  const double beta = dot(line.u, pc);
  const double delta = beta * beta - (dot(pc, pc) - circle.radius * circle.radius);
  // A delta just below zero is taken as tangency and clamped to 0 before the root; otherwise
  // smooth line-to-arc joints could fail on rounding.
  if (delta < -1e-9) return std::nullopt;
  const double root = std::sqrt(std::max(delta, 0.0));
  return Candidates{add(line.start, scale(line.u, -beta - root)),
                    add(line.start, scale(line.u, -beta + root))};
}

// Finds the new corner between the offset of k and that of its successor j. The carriers are
// treated as unbounded lines and full circles, so a corner may lie beyond the shifted ends;
// offset_profile later checks that the trimmed segments still run forwards.
std::optional<Point2> join(const Element& k, const Element& j) {
  // Smooth joints stay together when shifted. Taking the shared point directly avoids intersecting
  // nearly parallel or tangent carriers, and it is what lets two collinear lines in a row pass.
  if (dist(k.off_end, j.off_start) < 1e-7) return k.off_end;
  if (!k.arc && !j.arc) {
    const double den = cross(k.u, j.u);
    if (!(std::abs(den) >= 1e-12)) return std::nullopt;
    // For lines along +x and then +y meeting at (10, 0) with d = 1, the starts are (0, 1) and (9,
    // 0), so t = 9 and the corner is (9, 1).
    const double t = cross(sub(j.start, k.start), j.u) / den;
    return add(k.start, scale(k.u, t));
  }
  std::optional<Candidates> c;
  if (!k.arc) {
    c = line_circle(k, j);
  } else if (!j.arc) {
    c = line_circle(j, k);
  } else {
    const double gap = dist(j.centre, k.centre);
    // Concentric circles, circles too far apart and circles nested inside each other have no
    // usable intersection.
    if (gap < 1e-12 || gap > k.radius + j.radius + 1e-9 || gap < std::abs(k.radius - j.radius) - 1e-9)
      return std::nullopt;
    const Point2 e = scale(sub(j.centre, k.centre), 1.0 / gap);
    // a is the distance from k's centre to the common chord and h half that chord: radii 5 and 5
    // with a gap of 6 give a = 3 and h = 4.
    const double a = (gap * gap + k.radius * k.radius - j.radius * j.radius) / (2.0 * gap);
    const double h = std::sqrt(std::max(k.radius * k.radius - a * a, 0.0));
    const Point2 base = add(k.centre, scale(e, a));
    const Point2 n{-e[1], e[0]};
    c = Candidates{add(base, scale(n, h)), sub(base, scale(n, h))};
  }
  if (!c) return std::nullopt;
  // Of two intersections the one nearer the middle of the shifted ends continues the original
  // corner. In a profile of two segments this also tells its two corners apart, since both come
  // from the same pair of carriers.
  const Point2 mid = scale(add(k.off_end, j.off_start), 0.5);
  return sq_dist(c->second, mid) < sq_dist(c->first, mid) ? c->second : c->first;
}

// The sweep from a0 to a1 in the sense s, in [0, 2π), a hair above a half
// turn taken as one.
double arc_sweep(Point2 centre, Point2 from, Point2 to, double sense) {
  const double a0 = std::atan2(from[1] - centre[1], from[0] - centre[0]);
  const double a1 = std::atan2(to[1] - centre[1], to[0] - centre[0]);
  double sigma = wrap_turn((a1 - a0) * sense);
  // offset_profile refuses anything above a half turn, so without this snap an exact semicircle
  // could be rejected through rounding.
  if (sigma > std::numbers::pi && sigma < std::numbers::pi + 1e-6) sigma = std::numbers::pi;
  return sigma;
}

// A closed chain of chords with its bounding box.
struct Chain {
  // The chord from the last point back to the first is implied; chains_cross forms it by wrapping
  // the index.
  feature::Polygon points;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

Chain make_chain(const Profile& profile) {
  Chain c;
  c.points = feature::profile_points(profile);
  if (c.points.empty()) return c;
  c.min_x = c.max_x = c.points[0][0];
  c.min_y = c.max_y = c.points[0][1];
  for (const Point2& p : c.points) {
    c.min_x = std::min(c.min_x, p[0]);
    c.max_x = std::max(c.max_x, p[0]);
    c.min_y = std::min(c.min_y, p[1]);
    c.max_y = std::max(c.max_y, p[1]);
  }
  return c;
}

// Boxes that merely touch count as meeting, so the pair still goes to the exact test.
bool boxes_meet(const Chain& a, const Chain& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// Solves a + t·e = b + w·f, where e and f are chord vectors, not end points. The crossing must lie
// strictly inside both chords: neighbours sharing a corner give t = 1 and w = 0 and do not count.
bool segments_cross(Point2 a, Point2 e, Point2 b, Point2 f) {
  const double den = cross(e, f);
  if (std::abs(den) < 1e-14) return false;
  const Point2 ba = sub(b, a);
  const double t = cross(ba, f) / den;
  const double w = cross(ba, e) / den;
  return t > 1e-7 && t < 0.9999999 && w > 1e-7 && w < 0.9999999;
}

bool chains_cross(const Chain& x, const Chain& y, bool same) {
  const std::size_t n = x.points.size();
  const std::size_t m = y.points.size();
  if (n < 2 || m < 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 a = x.points[i];
    const Point2 e = sub(x.points[(i + 1) % n], a);
    // Segment boxes prune pairs that cannot meet; the test itself decides.
    const double ax0 = std::min(a[0], a[0] + e[0]), ax1 = std::max(a[0], a[0] + e[0]);
    const double ay0 = std::min(a[1], a[1] + e[1]), ay1 = std::max(a[1], a[1] + e[1]);
    // Within one chain, starting at i + 1 tests each pair once and skips a chord against itself.
    for (std::size_t k = same ? i + 1 : 0; k < m; ++k) {
      const Point2 b = y.points[k];
      const Point2 c = y.points[(k + 1) % m];
      if (std::max(b[0], c[0]) < ax0 || std::min(b[0], c[0]) > ax1 || std::max(b[1], c[1]) < ay0 ||
          std::min(b[1], c[1]) > ay1)
        continue;
      if (segments_cross(a, e, b, sub(c, b))) return true;
    }
  }
  return false;
}

}  // namespace

// Measures each line against the end of the last kept segment, so a run of tiny lines is kept once
// its total displacement is large enough. Afterwards the last end equals the start exactly, which
// reverse_closed relies on. A profile without segments comes back unchanged.
Profile close_profile(const Profile& profile) {
  Profile out{profile.start, {}};
  out.segs.reserve(profile.segs.size() + 1);
  Point2 c = profile.start;
  for (const kernel::ProfileSeg& seg : profile.segs) {
    const Point2 to = seg_end(seg);
    if (std::holds_alternative<kernel::LineSeg>(seg) && sq_dist(to, c) < 1e-12) continue;
    out.segs.push_back(seg);
    c = to;
  }
  if (sq_dist(c, profile.start) > 1e-12) {
    out.segs.emplace_back(kernel::LineSeg{profile.start});
  } else if (!out.segs.empty()) {
    set_seg_end(out.segs.back(), profile.start);
  }
  return out;
}

Profile orient_profile(const Profile& profile, bool outer) {
  Profile closed = close_profile(profile);
  const double a = signed_area(closed);
  // A zero area counts as not counter-clockwise: such an outer is reversed and such a hole is
  // kept.
  const bool keep = outer ? a > 0 : !(a > 0);
  if (keep) return closed;
  return reverse_closed(closed);
}

std::vector<ProfileLoop> orient_loops(const std::vector<ProfileLoop>& loops) {
  return map_profiles(loops, [](const Profile& p, bool outer) { return orient_profile(p, outer); });
}

Profile cubics_to_arcs(const Profile& profile) {
  Profile out{profile.start, {}};
  Point2 c = profile.start;
  std::vector<geom2d::PathSeg> chain;
  for (const kernel::ProfileSeg& seg : profile.segs) {
    const auto* cubic = std::get_if<kernel::CubicSeg>(&seg);
    if (cubic == nullptr) {
      out.segs.push_back(seg);
      c = seg_end(seg);
      continue;
    }
    chain.clear();
    geom2d::fit_cubic_with_biarcs({c[0], c[1]}, {cubic->c1[0], cubic->c1[1]}, {cubic->c2[0], cubic->c2[1]},
                                  {cubic->to[0], cubic->to[1]}, 0.002, 0, chain);
    const std::size_t before = out.segs.size();
    for (const geom2d::PathSeg& piece : chain) {
      if (const auto* line = std::get_if<geom2d::LineSeg>(&piece)) {
        out.segs.emplace_back(kernel::LineSeg{{line->to.x, line->to.y}});
        continue;
      }
      const auto* arc = std::get_if<geom2d::ArcSeg>(&piece);
      if (arc == nullptr) continue;
      // Signed sweep, positive when counter-clockwise. From 350° to 10° it is +20°
      // counter-clockwise and -340° clockwise.
      const double b = arc->ccw ? wrap_turn(arc->end_angle - arc->start_angle)
                                : -wrap_turn(arc->start_angle - arc->end_angle);
      // A 300° arc becomes two pieces of 150°. The minimum of one keeps the divisions by n valid
      // when the sweep is zero.
      const int n = std::max(static_cast<int>(std::ceil(std::abs(b) / kArcPieceLimit)), 1);
      auto at = [&](double angle) -> Point2 {
        return {arc->center.x + arc->radius * std::cos(angle), arc->center.y + arc->radius * std::sin(angle)};
      };
      for (int j = 1; j <= n; ++j) {
        // The via point sits at the middle angle of its piece, for two pieces at 1/4 and 3/4 of
        // the sweep.
        const Point2 via = at(arc->start_angle + (j - 0.5) / n * b);
        const Point2 to = j == n ? at(arc->end_angle) : at(arc->start_angle + static_cast<double>(j) / n * b);
        out.segs.emplace_back(kernel::ArcSeg{via, to});
      }
    }
    // Removes the rounding of the computed end so the next segment starts where this one stops.
    // The size check keeps an empty fit from moving the end of an earlier segment.
    if (out.segs.size() > before) set_seg_end(out.segs.back(), cubic->to);
    c = cubic->to;
  }
  return out;
}

std::vector<ProfileLoop> arc_loops(const std::vector<ProfileLoop>& loops) {
  return map_profiles(loops, [](const Profile& p, bool) { return cubics_to_arcs(p); });
}

// Works in three passes: shift each segment, find the corners, then rebuild. Corners need both
// neighbours, so no segment can be finished in the first pass.
std::optional<Profile> offset_profile(const Profile& profile, double d) {
  const Profile closed = close_profile(profile);
  const std::size_t n = closed.segs.size();
  if (n < 2) return std::nullopt;
  std::vector<Element> elements;
  elements.reserve(n);
  Point2 p = closed.start;
  for (const kernel::ProfileSeg& seg : closed.segs) {
    auto e = offset_element(p, seg, d);
    if (!e) return std::nullopt;
    elements.push_back(*e);
    p = seg_end(seg);
  }
  // joins[k] is the corner after segment k, so segment k runs from joins[k - 1] to joins[k] and
  // the last entry is the start of the result.
  std::vector<Point2> joins(n);
  for (std::size_t k = 0; k < n; ++k) {
    auto j = join(elements[k], elements[(k + 1) % n]);
    if (!j) return std::nullopt;
    joins[k] = *j;
  }
  Profile out{joins[n - 1], {}};
  out.segs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Element& e = elements[k];
    const Point2 from = k == 0 ? joins[n - 1] : joins[k - 1];
    const Point2 to = joins[k];
    if (!e.arc) {
      // A line whose corners have passed each other runs against its old direction. In a
      // counter-clockwise square of side 10 with d = 6, the bottom line would go from (6, 6) to
      // (4, 6), giving -2.
      if (!(dot(sub(to, from), e.u) >= 1e-9)) return std::nullopt;
      out.segs.emplace_back(kernel::LineSeg{to});
      continue;
    }
    const double sigma = arc_sweep(e.centre, from, to, e.sense);
    if (sigma > std::numbers::pi || sigma < 1e-9) return std::nullopt;
    const double sigma0 = arc_sweep(e.centre, e.in_start, e.in_end, e.sense);
    // Catches a large arc that collapsed: an input sweep of 300° trimmed to 60° differs by 240°
    // and is refused, while 200° becoming 170° passes.
    if (std::abs(sigma0 - sigma) > std::numbers::pi) return std::nullopt;
    const double a0 = std::atan2(from[1] - e.centre[1], from[0] - e.centre[0]);
    const double mid = a0 + e.sense * sigma / 2.0;
    out.segs.emplace_back(
        kernel::ArcSeg{{e.centre[0] + e.radius * std::cos(mid), e.centre[1] + e.radius * std::sin(mid)}, to});
  }
  return out;
}

// With outers counter-clockwise and holes clockwise, a positive d moves every boundary into the
// material: a 10 by 10 outer with a 4 by 4 hole becomes 8 by 8 with a 6 by 6 hole for d = 1.
std::optional<std::vector<ProfileLoop>> offset_loops(const std::vector<ProfileLoop>& loops, double d) {
  if (d == 0.0) return loops;
  std::vector<ProfileLoop> out;
  out.reserve(loops.size());
  std::vector<const Profile*> inputs;
  std::vector<const Profile*> offsets;
  for (const ProfileLoop& loop : loops) {
    auto outer = offset_profile(loop.outer, d);
    if (!outer) return std::nullopt;
    ProfileLoop o{std::move(*outer), {}};
    o.holes.reserve(loop.holes.size());
    for (const Profile& hole : loop.holes) {
      auto h = offset_profile(hole, d);
      if (!h) return std::nullopt;
      o.holes.push_back(std::move(*h));
    }
    out.push_back(std::move(o));
  }
  std::vector<Chain> chains;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    auto check = [&](const Profile& input, const Profile& offset) {
      const double a = signed_area(input);
      const double b = signed_area(offset);
      // The product is positive when both areas have the same sign, meaning the direction of
      // travel survived the offset.
      return a * b > 0 && std::abs(b) >= 1e-9;
    };
    if (!check(loops[i].outer, out[i].outer)) return std::nullopt;
    for (std::size_t h = 0; h < loops[i].holes.size(); ++h)
      if (!check(loops[i].holes[h], out[i].holes[h])) return std::nullopt;
    chains.push_back(make_chain(out[i].outer));
    for (const Profile& hole : out[i].holes) chains.push_back(make_chain(hole));
  }
  // Must come before the sort: a NaN left edge would break the strict weak ordering
  // std::stable_sort requires.
  for (const Chain& c : chains)
    if (!std::isfinite(c.min_x + c.max_x + c.min_y + c.max_y)) return std::nullopt;
  // Chains ordered by their left edge: a chain meets only those whose left
  // edge lies before its right edge.
  std::vector<std::size_t> order(chains.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return chains[a].min_x < chains[b].min_x; });
  for (std::size_t oi = 0; oi < order.size(); ++oi) {
    const Chain& x = chains[order[oi]];
    if (chains_cross(x, x, true)) return std::nullopt;
    for (std::size_t oj = oi + 1; oj < order.size(); ++oj) {
      const Chain& y = chains[order[oj]];
      // Later chains start at least as far right as y, so none of them can reach x either.
      if (y.min_x > x.max_x) break;
      if (boxes_meet(x, y) && chains_cross(x, y, false)) return std::nullopt;
    }
  }
  return out;
}

}  // namespace corvantile::draft
