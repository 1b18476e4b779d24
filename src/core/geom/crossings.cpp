#include "core/geom/crossings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/geom/box_grid.h"
#include "core/geom/flatten.h"
#include "core/geom/point_grid.h"
#include "core/progress.h"
#include "core/util/checked.h"
#include "core/util/total_order.h"

namespace corvantile::crossings {

namespace {

using geom2d::IPoint2;

// The contribution of the edge a → b to the winding number of p: only edges
// that straddle p's height (one end at or below it, the other above) count.
int edge_winding(Point2 a, Point2 b, Point2 p) {
  const double s = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
  if (a.y <= p.y) {
    if (b.y > p.y && s > 0.0) return 1;
  } else if (b.y <= p.y && s < 0.0) {
    return -1;
  }
  return 0;
}

std::int32_t clamp_winding(std::int64_t w) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(w, lo, hi));
}

Point2 unit(Point2 v) {
  const double len = std::max(std::sqrt(geom2d::dot(v, v)), 1e-300);
  return {v.x / len, v.y / len};
}

}  // namespace

std::int32_t winding_number(std::span<const Point2> loop, Point2 p) {
  std::int64_t w = 0;
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) w += edge_winding(loop[i], loop[i + 1 == n ? 0 : i + 1], p);
  return clamp_winding(w);
}

BoundaryPiece boundary_piece(const PathSeg& seg, Point2 start, double tolerance) {
  geom2d::Path2D one;
  one.start = start;
  one.segs.push_back(seg);
  const geom2d::FlatPath flat = geom2d::flatten_path(one, tolerance);
  const std::vector<Point2>& q = flat.points;
  // Flattening one segment gives at least two points.
  const std::size_t n = q.size();
  const Point2 first = n > 1 ? q[1] - q[0] : Point2{};
  const Point2 last = n > 1 ? q[n - 1] - q[n - 2] : Point2{};
  return {seg, start, unit(first), unit(last)};
}

namespace {

// Points are the same point when they agree to 10^-7 mm.
std::int64_t quantize(double v) {
  return checked::saturating_cast<std::int64_t>(std::round(v * 1e7));
}
IPoint2 quantize(Point2 p) {
  return {quantize(p.x), quantize(p.y)};
}

struct IPointHash {
  std::size_t operator()(const IPoint2& p) const noexcept { return geom2d::GridCellHash{}({p.x, p.y}); }
};

struct Hit {
  double t;
  Point2 p;
};

struct Chord {
  Point2 p0;
  Point2 p1;
  std::size_t seg;
  std::vector<Hit> hits;
  double min_x() const { return std::fmin(p0.x, p1.x); }
  double max_x() const { return std::fmax(p0.x, p1.x); }
  double min_y() const { return std::fmin(p0.y, p1.y); }
  double max_y() const { return std::fmax(p0.y, p1.y); }
};

struct Crossing {
  std::size_t later;
  double t_later;
  std::size_t earlier;
  double t_earlier;
  Point2 p;
};

// Flattens one segment from `from` into `flat`, reusing `scratch`.
void flatten_one(const PathSeg& s, Point2 from, double tol, Path2D& scratch, geom2d::FlatPath& flat) {
  scratch.start = from;
  scratch.segs.assign(1, s);
  geom2d::flatten_path_into(scratch, tol, flat);
}

// Tests chord h (later in sweep order) against chord a and records a proper
// crossing. Touching and collinear chords never cross: any exactly zero
// orientation skips the pair.
void test_pair(const std::vector<Chord>& chords, const std::vector<IPoint2>& q0,
               const std::vector<IPoint2>& q1, std::size_t h, std::size_t a, std::vector<Crossing>& out) {
  const Chord& ch = chords[h];
  const Chord& ca = chords[a];
  if (ca.min_y() > ch.max_y() || ch.min_y() > ca.max_y()) return;
  if (q0[h] == q0[a] || q0[h] == q1[a] || q1[h] == q0[a] || q1[h] == q1[a]) return;
  const Point2 dh = ch.p1 - ch.p0;
  const Point2 da = ca.p1 - ca.p0;
  const double o1 = geom2d::cross(dh, ca.p0 - ch.p0);
  const double o2 = geom2d::cross(dh, ca.p1 - ch.p0);
  const double o3 = geom2d::cross(da, ch.p0 - ca.p0);
  const double o4 = geom2d::cross(da, ch.p1 - ca.p0);
  if (o1 == 0.0 || o2 == 0.0 || o3 == 0.0 || o4 == 0.0) return;
  if ((o3 > 0.0) == (o4 > 0.0) || (o1 > 0.0) == (o2 > 0.0)) return;
  const double th = o3 / (o3 - o4);
  const double ta = o1 / (o1 - o2);
  out.push_back({h, th, a, ta, ch.p0 + th * dh});
}

// A point of one chord lying on the inside of another: the touched chord,
// where along it, the point itself.
struct Touch {
  std::size_t chord;
  double t;
  Point2 p;
};

// Everything one search finds where a path meets itself.
struct Contacts {
  std::vector<Crossing> crossings;
  // Only when touches are looked for.
  std::vector<Touch> touches;
  // Two chords with the same two ends: a stretch drawn twice.
  bool doubled = false;
};

// Where `e` (quantised `qe`) lies on the inside of chord c: within
// kTouchDistance of it, between its ends and neither of them.
std::optional<double> on_inside(const Chord& c, IPoint2 qc0, IPoint2 qc1, Point2 e, IPoint2 qe) {
  if (qe == qc0 || qe == qc1) return std::nullopt;
  const Point2 d = c.p1 - c.p0;
  const double len2 = geom2d::dot(d, d);
  if (!(len2 > 0.0)) return std::nullopt;
  const double t = geom2d::dot(e - c.p0, d) / len2;
  if (!(t > 0.0 && t < 1.0)) return std::nullopt;
  if (!(geom2d::distance(c.p0 + t * d, e) <= kTouchDistance)) return std::nullopt;
  return t;
}

// Tests chord h against chord a for every way they meet other than as
// neighbours: an end of one on the inside of the other (a touch, which also
// covers collinear stretches running along each other), the same two ends
// (a stretch drawn twice), or a proper crossing as test_pair finds it.
void test_pair_touching(const std::vector<Chord>& chords, const std::vector<IPoint2>& q0,
                        const std::vector<IPoint2>& q1, std::size_t h, std::size_t a, Contacts& out) {
  if (q0[h] == q1[h] || q0[a] == q1[a]) return;  // a chord of no length meets nothing
  const Chord& ch = chords[h];
  const Chord& ca = chords[a];
  if (ca.min_y() > ch.max_y() + kTouchDistance || ch.min_y() > ca.max_y() + kTouchDistance) return;
  bool touched = false;
  const auto touch = [&](std::size_t on, Point2 e, IPoint2 qe) {
    if (const std::optional<double> t = on_inside(chords[on], q0[on], q1[on], e, qe)) {
      out.touches.push_back({on, *t, e});
      touched = true;
    }
  };
  touch(a, ch.p0, q0[h]);
  touch(a, ch.p1, q1[h]);
  touch(h, ca.p0, q0[a]);
  touch(h, ca.p1, q1[a]);
  if (touched) return;
  const bool same = (q0[h] == q0[a] && q1[h] == q1[a]) || (q0[h] == q1[a] && q1[h] == q0[a]);
  if (same) {
    out.doubled = true;
    return;
  }
  test_pair(chords, q0, q1, h, a, out.crossings);
}

// Every proper crossing between chords, and with `touching` every touch and
// stretch drawn twice as well. Chords with a coordinate that is not a finite
// number take no part. The later chord of a pair is the one later in sweep
// order (by smallest x in total order, then number). Small sets are swept
// along x; large ones go through a box grid, which finds the same pairs
// (those whose boxes overlap, widened by kTouchDistance when touches count)
// without a long active list. Nothing when the pairs looked at would overrun
// the budget, or once a stop is asked for through the thread's progress
// reporter.
std::optional<Contacts> find_contacts(const std::vector<Chord>& chords, bool touching, PairBudget& budget) {
  const std::size_t n = chords.size();
  const double margin = touching ? kTouchDistance : 0.0;
  std::vector<IPoint2> q0(n), q1(n);
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    q0[i] = quantize(chords[i].p0);
    q1[i] = quantize(chords[i].p1);
    const Chord& c = chords[i];
    if (std::isfinite(c.p0.x) && std::isfinite(c.p0.y) && std::isfinite(c.p1.x) && std::isfinite(c.p1.y)) {
      order.push_back(i);
    }
  }
  std::ranges::sort(order, [&chords](std::size_t a, std::size_t b) {
    const auto ka = total_order::key(chords[a].min_x());
    const auto kb = total_order::key(chords[b].min_x());
    return ka != kb ? ka < kb : a < b;
  });
  const auto spend = [&budget](std::size_t pairs) {
    if (budget.exhausted || pairs > budget.left) {
      budget.exhausted = true;
      return false;
    }
    budget.left -= pairs;
    return true;
  };
  Contacts out;
  const auto test = [&](std::size_t h, std::size_t a) {
    if (touching) {
      test_pair_touching(chords, q0, q1, h, a, out);
    } else {
      test_pair(chords, q0, q1, h, a, out.crossings);
    }
  };
  // Chords stacked over one another make each look-up long: a stop asked
  // for is seen by the work done, not by the chords passed.
  progress::WorkTicker ticker;
  constexpr std::size_t kSweepLimit = 256;
  if (order.size() <= kSweepLimit) {
    std::vector<std::size_t> active;
    for (const std::size_t h : order) {
      const double hx = chords[h].min_x();
      std::erase_if(active, [&](std::size_t a) { return chords[a].max_x() + margin < hx; });
      if (!spend(active.size()) || ticker.spend(active.size())) return std::nullopt;
      for (const std::size_t a : active) test(h, a);
      active.push_back(h);
    }
    return out;
  }
  std::vector<std::size_t> rank(n, 0);
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  std::vector<std::optional<plines::Box>> boxes(n);
  for (const std::size_t i : order) {
    const Chord& c = chords[i];
    boxes[i] = plines::Box{c.min_x() - margin, c.min_y() - margin, c.max_x() + margin, c.max_y() + margin};
  }
  const plines::BoxGrid grid = plines::build_box_grid(boxes);
  std::vector<std::uint32_t> cand;
  for (const std::size_t h : order) {
    const plines::Box& bh = *boxes[h];
    const std::size_t work = plines::query_box_grid(grid, bh.min_x, bh.min_y, bh.max_x, bh.max_y, cand);
    if (!spend(work) || ticker.spend(work)) return std::nullopt;
    for (const std::uint32_t ai : cand) {
      const std::size_t a = ai;
      if (rank[a] >= rank[h]) continue;
      const plines::Box& ba = *boxes[a];
      if (ba.max_x < bh.min_x || bh.max_x < ba.min_x) continue;
      test(h, a);
    }
  }
  return out;
}

// Winding numbers of many points against one large polygon. Only edges that
// straddle a point's height contribute, so edges are bucketed by height and a
// query sums the edges of its bucket (and the tall ones kept aside): the sum
// is the full winding number.
class WindingIndex {
 public:
  explicit WindingIndex(std::span<const Point2> loop) : loop_(loop) {
    const std::size_t n = loop.size();
    if (n < kDirectLimit) return;
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf;
    for (const Point2& p : loop) {
      if (std::isfinite(p.y)) {
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
      }
    }
    if (!(hi > lo)) return;
    buckets_.resize(std::clamp<std::size_t>(n / 4, 1, 1 << 16));
    lo_ = lo;
    scale_ = static_cast<double>(buckets_.size()) / (hi - lo);
    indexed_ = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Point2 a = loop[i];
      const Point2 b = loop[i + 1 == n ? 0 : i + 1];
      if (!(std::isfinite(a.y) && std::isfinite(b.y))) continue;  // contributes nothing
      const std::size_t b0 = bucket(std::min(a.y, b.y));
      const std::size_t b1 = bucket(std::max(a.y, b.y));
      if (b1 - b0 >= kTallEdge) {
        tall_.push_back(i);
        continue;
      }
      for (std::size_t k = b0; k <= b1; ++k) buckets_[k].push_back(i);
    }
  }

  std::int32_t winding(Point2 p) const {
    if (!indexed_) return winding_number(loop_, p);
    std::int64_t w = 0;
    const std::size_t n = loop_.size();
    const auto add = [&](std::size_t i) { w += edge_winding(loop_[i], loop_[i + 1 == n ? 0 : i + 1], p); };
    for (const std::size_t i : tall_) add(i);
    if (std::isfinite(p.y)) {
      for (const std::size_t i : buckets_[bucket(p.y)]) add(i);
    }
    return clamp_winding(w);
  }

 private:
  static constexpr std::size_t kDirectLimit = 64;
  static constexpr std::size_t kTallEdge = 16;

  std::size_t bucket(double y) const {
    const double f = std::floor((y - lo_) * scale_);
    if (!(f > 0.0)) return 0;
    const auto k = checked::saturating_cast<std::size_t>(f);
    return std::min(k, buckets_.size() - 1);
  }

  std::span<const Point2> loop_;
  bool indexed_ = false;
  double lo_ = 0.0;
  double scale_ = 0.0;
  std::vector<std::vector<std::size_t>> buckets_;
  std::vector<std::size_t> tall_;
};

// Twice the signed shoelace area of a polygon closed from its last point back
// to its first.
double shoelace2(std::span<const Point2> pts) {
  double s = 0.0;
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i < n; ++i) s += geom2d::cross(pts[i], pts[i + 1 == n ? 0 : i + 1]);
  return s;
}

// The end points of a loop's segments, in order.
void loop_vertices(const Path2D& l, std::vector<Point2>& v) {
  v.clear();
  for (const PathSeg& s : l.segs) v.push_back(geom2d::segment_end(s));
}

// Twice... the sign of a loop's area over its segment ends: −1 when it is
// below 0 or is −0, +1 otherwise (0 area below three ends).
double orientation_sign(const std::vector<Point2>& v) {
  const double area = v.size() < 3 ? 0.0 : shoelace2(v) / 2.0;
  return area < 0.0 || (area == 0.0 && std::signbit(area)) ? -1.0 : 1.0;
}

// Moves the vertices of a loop that `moves(i)` picks `separation` into the
// loop, along the bisector of the corner (a convex vertex along it, a
// reflex one against it); only vertices reached by a line move, and all
// new points are computed from the unmoved ones.
template <typename Pick>
void move_into_loop(Path2D& l, const std::vector<Point2>& v, double separation, Pick&& moves) {
  const std::size_t n = l.segs.size();
  const double sgn = orientation_sign(v);
  std::vector<std::pair<std::size_t, Point2>> moved;
  for (std::size_t i = 0; i < n; ++i) {
    if (!moves(i) || !std::holds_alternative<geom2d::LineSeg>(l.segs[i])) continue;
    const Point2 p = v[i];
    const Point2 prev = v[(i + n - 1) % n];
    const Point2 next = v[(i + 1) % n];
    const Point2 b = unit(prev - p) + unit(next - p);
    const double bl = std::hypot(b.x, b.y);
    if (bl < 1e-9) continue;  // a straight vertex
    const double c = sgn * geom2d::cross(p - prev, next - p);
    const double d = c > 0.0 ? separation : -separation;
    moved.emplace_back(i, p + (d / bl) * b);
  }
  for (const auto& [i, q] : moved) {
    std::get<geom2d::LineSeg>(l.segs[i]).to = q;
    if (i + 1 == n) l.start = q;
  }
}

void separate_loops(std::vector<Path2D>& loops, double separation) {
  std::unordered_map<IPoint2, std::uint64_t, IPointHash> uses;
  for (const Path2D& l : loops) {
    for (const PathSeg& s : l.segs) ++uses[quantize(geom2d::segment_end(s))];
  }
  std::vector<Point2> v;
  for (Path2D& l : loops) {
    loop_vertices(l, v);
    move_into_loop(l, v, separation, [&](std::size_t i) { return uses[quantize(v[i])] >= 2; });
  }
}

}  // namespace

namespace {

// How a split treats a path: `touching` splits it also where it only touches
// or runs along itself (and keeps each stretch once), and then `rest`
// gathers what bounds none of its area.
struct SplitMode {
  bool touching = false;
};

// A stretch of the planar outline: its segment and where it starts.
struct Stretch {
  PathSeg seg;
  Point2 start;
};

// The identity of a stretch whatever its direction: its two quantised ends
// in order, its kind and, for a curve, its quantised middle point.
struct StretchKey {
  IPoint2 lo;
  IPoint2 hi;
  std::size_t kind = 0;
  IPoint2 mid;
  friend bool operator==(const StretchKey&, const StretchKey&) = default;
};

struct StretchKeyHash {
  std::size_t operator()(const StretchKey& k) const noexcept {
    const IPointHash h;
    std::size_t v = h(k.lo);
    v = v * 0x9E3779B97F4A7C15ULL ^ h(k.hi);
    v = v * 0x9E3779B97F4A7C15ULL ^ h(k.mid);
    return v ^ k.kind;
  }
};

StretchKey stretch_key(const Stretch& s) {
  const IPoint2 a = quantize(s.start);
  const IPoint2 b = quantize(geom2d::segment_end(s.seg));
  StretchKey key{std::min(a, b), std::max(a, b), s.seg.index(), {}};
  if (const auto* arc = std::get_if<geom2d::ArcSeg>(&s.seg)) {
    key.mid = quantize(geom2d::arc_point(*arc, arc->start_angle + geom2d::arc_sweep(*arc) / 2.0));
  } else if (const auto* c = std::get_if<geom2d::CubicSeg>(&s.seg)) {
    // Sums taken in pairs, so that the curve run backwards gives the same.
    const Point2 ends = s.start + c->to;
    const Point2 inner = c->c1 + c->c2;
    key.mid = quantize((1.0 / 8.0) * (ends + 3.0 * inner));
  }
  return key;
}

// A line that starts where it ends.
bool no_length(const Stretch& s) {
  const auto* line = std::get_if<geom2d::LineSeg>(&s.seg);
  return line != nullptr && quantize(line->to) == quantize(s.start);
}

double loop_area(const Path2D& loop, double chord_tolerance, geom2d::FlatPath& flat) {
  geom2d::flatten_path_into(loop, chord_tolerance, flat);
  if (flat.points.size() < 3) return 0.0;
  return std::abs(shoelace2(flat.points)) / 2.0;
}

// The stretches that bound nothing, in outline order and each in its own
// direction, as paths: runs of stretches that continue one another, joined
// end to end (lowest run first, turned round where its end is the one that
// meets), then cut into a simple closed loop wherever a chain comes back to
// a point it passed; what does not close stays open.
std::vector<Path2D> gather_rest(const Path2D& path, const std::vector<Stretch>& rest,
                                double chord_tolerance) {
  struct Run {
    Point2 start;
    std::vector<PathSeg> segs;
    IPoint2 qs;
    IPoint2 qe;
  };
  std::vector<Run> runs;
  for (const Stretch& s : rest) {
    const IPoint2 qs = quantize(s.start);
    if (runs.empty() || runs.back().qe != qs) runs.push_back({s.start, {}, qs, qs});
    runs.back().segs.push_back(s.seg);
    runs.back().qe = quantize(geom2d::segment_end(s.seg));
  }
  // Join runs whose ends meet.
  std::unordered_map<IPoint2, std::vector<std::size_t>, IPointHash> by_start, by_end;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    by_start[runs[i].qs].push_back(i);
    by_end[runs[i].qe].push_back(i);
  }
  std::vector<std::uint8_t> taken(runs.size(), 0);
  const auto first_free = [&](const auto& map, IPoint2 at, std::size_t self) {
    std::size_t best = runs.size();
    if (const auto it = map.find(at); it != map.end()) {
      for (const std::size_t k : it->second) {
        if (k != self && taken[k] == 0 && k < best) best = k;
      }
    }
    return best;
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (taken[r] != 0) continue;
    while (runs[r].qe != runs[r].qs) {
      const std::size_t fwd = first_free(by_start, runs[r].qe, r);
      const std::size_t back = first_free(by_end, runs[r].qe, r);
      const std::size_t k = std::min(fwd, back);
      if (k == runs.size()) break;
      taken[k] = 1;
      if (k == fwd) {
        runs[r].segs.insert(runs[r].segs.end(), runs[k].segs.begin(), runs[k].segs.end());
        runs[r].qe = runs[k].qe;
      } else {
        Path2D one;
        one.start = runs[k].start;
        one.segs = std::move(runs[k].segs);
        const Path2D turned = geom2d::reverse_path(one);
        runs[r].segs.insert(runs[r].segs.end(), turned.segs.begin(), turned.segs.end());
        runs[r].qe = runs[k].qs;
      }
    }
  }

  std::vector<Path2D> out;
  geom2d::FlatPath flat;
  const auto make = [&](Point2 start, std::vector<PathSeg> segs, bool closed) {
    Path2D p;
    p.group = path.group;
    p.id = path.id;
    p.layer = path.layer;
    p.start = start;
    p.segs = std::move(segs);
    p.closed = closed;
    if (closed && !(loop_area(p, chord_tolerance, flat) > 1e-9)) p.closed = false;
    out.push_back(std::move(p));
  };
  std::vector<PathSeg> chain;
  std::vector<Point2> points;
  std::unordered_map<IPoint2, std::size_t, IPointHash> position;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (taken[r] != 0) continue;
    chain.clear();
    points.assign(1, runs[r].start);
    position.clear();
    position.emplace(runs[r].qs, 0);
    for (PathSeg& s : runs[r].segs) {
      const Point2 e = geom2d::segment_end(s);
      const IPoint2 qe = quantize(e);
      chain.push_back(std::move(s));
      if (const auto it = position.find(qe); it != position.end()) {
        const std::size_t at = it->second;
        std::vector<PathSeg> loop(std::make_move_iterator(chain.begin() + static_cast<std::ptrdiff_t>(at)),
                                  std::make_move_iterator(chain.end()));
        chain.resize(at);
        for (std::size_t j = at + 1; j < points.size(); ++j) position.erase(quantize(points[j]));
        const Point2 from = points[at];
        points.resize(at + 1);
        make(from, std::move(loop), true);
      } else {
        points.push_back(e);
        position.emplace(qe, points.size() - 1);
      }
    }
    if (!chain.empty()) make(points.front(), std::move(chain), false);
  }
  return out;
}

std::optional<PathSplit> split(const Path2D& path, double chord_tolerance, double separation,
                               PairBudget& budget, SplitMode mode) {
  if (!path.closed || path.segs.empty() || budget.exhausted) return std::nullopt;
  std::vector<PathSeg> segs = path.segs;
  {
    const Point2 d = geom2d::segment_end(segs.back()) - path.start;
    if (std::hypot(d.x, d.y) > 1e-9) segs.emplace_back(geom2d::LineSeg{path.start});
  }
  // Lines and arcs cannot cross properly in fewer than three segments; a
  // cubic can loop over itself even alone, and lines can run back over
  // one another.
  const bool has_cubic =
      std::ranges::any_of(segs, [](const PathSeg& s) { return std::holds_alternative<geom2d::CubicSeg>(s); });
  const bool all_lines =
      std::ranges::all_of(segs, [](const PathSeg& s) { return std::holds_alternative<geom2d::LineSeg>(s); });
  if (segs.size() < 3 && !has_cubic && !(mode.touching && all_lines)) return std::nullopt;

  Path2D scratch;
  geom2d::FlatPath flat;
  std::vector<Chord> chords;
  {
    Point2 cur = path.start;
    for (std::size_t k = 0; k < segs.size(); ++k) {
      flatten_one(segs[k], cur, chord_tolerance, scratch, flat);
      for (std::size_t j = 0; j + 1 < flat.points.size(); ++j) {
        chords.push_back({flat.points[j], flat.points[j + 1], k, {}});
      }
      cur = geom2d::segment_end(segs[k]);
    }
  }
  std::optional<Contacts> search = find_contacts(chords, mode.touching, budget);
  if (!search) return std::nullopt;
  // A point the outline passes twice (its chords' starts; chords of no
  // length pass nothing).
  bool passes_twice = false;
  if (mode.touching) {
    std::unordered_map<IPoint2, std::size_t, IPointHash> seen;
    for (const Chord& c : chords) {
      const IPoint2 a = quantize(c.p0);
      if (a == quantize(c.p1)) continue;
      if (!seen.emplace(a, 0).second) {
        passes_twice = true;
        break;
      }
    }
  }
  std::vector<Crossing>& crossings = search->crossings;
  if (crossings.empty() && search->touches.empty() && !search->doubled && !passes_twice) return std::nullopt;
  std::ranges::sort(crossings, [](const Crossing& a, const Crossing& b) {
    return a.later != b.later ? a.later < b.later : a.earlier < b.earlier;
  });
  std::vector<std::uint8_t> crossed(segs.size(), 0);
  for (const Crossing& c : crossings) {
    chords[c.later].hits.push_back({c.t_later, c.p});
    chords[c.earlier].hits.push_back({c.t_earlier, c.p});
    crossed[chords[c.later].seg] = 1;
    crossed[chords[c.earlier].seg] = 1;
  }
  for (const Touch& t : search->touches) {
    chords[t.chord].hits.push_back({t.t, t.p});
    crossed[chords[t.chord].seg] = 1;
  }

  // Crossed segments become lines along their chords, with a vertex at every
  // crossing point.
  std::vector<PathSeg> planar;
  planar.reserve(segs.size() + 2 * crossings.size() + search->touches.size());
  {
    std::size_t ci = 0;
    for (std::size_t k = 0; k < segs.size(); ++k) {
      if (crossed[k] == 0) {
        planar.push_back(segs[k]);
        while (ci < chords.size() && chords[ci].seg == k) ++ci;
        continue;
      }
      for (; ci < chords.size() && chords[ci].seg == k; ++ci) {
        std::vector<Hit>& hits = chords[ci].hits;
        std::ranges::stable_sort(hits,
                                 [](const Hit& a, const Hit& b) { return total_order::less(a.t, b.t); });
        if (mode.touching) {
          // One vertex where several chords meet this one at a point.
          const auto same = [](const Hit& a, const Hit& b) { return quantize(a.p) == quantize(b.p); };
          hits.erase(std::unique(hits.begin(), hits.end(), same), hits.end());
        }
        for (const Hit& h : hits) planar.emplace_back(geom2d::LineSeg{h.p});
        planar.emplace_back(geom2d::LineSeg{chords[ci].p1});
      }
    }
  }
  chords.clear();
  chords.shrink_to_fit();

  // The outline as one polygon, for the inside tests.
  std::vector<Point2> polygon;
  {
    Path2D whole;
    whole.start = path.start;
    whole.segs = planar;
    whole.closed = true;
    polygon = std::move(geom2d::flatten_path(whole, chord_tolerance).points);
    if (polygon.size() >= 2) {
      const Point2 d = polygon.back() - polygon.front();
      if (std::hypot(d.x, d.y) < 1e-9) polygon.pop_back();
    }
  }
  const WindingIndex winding(polygon);
  const bool nonzero = path.group.has_value();
  const auto inside = [&](Point2 p) {
    const std::int32_t w = winding.winding(p);
    return nonzero ? w != 0 : w % 2 != 0;
  };

  // The stretches in outline order; when touches count, a stretch drawn
  // again (in either direction) is the one drawn first, and lines of no
  // length are none.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Stretch> stretches;
  stretches.reserve(planar.size());
  {
    Point2 cur = path.start;
    for (const PathSeg& s : planar) {
      stretches.push_back({s, cur});
      cur = geom2d::segment_end(s);
    }
  }
  std::vector<std::uint8_t> counted(stretches.size(), 1);
  if (mode.touching) {
    std::unordered_map<StretchKey, std::size_t, StretchKeyHash> first;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
      if (no_length(stretches[k]) || !first.emplace(stretch_key(stretches[k]), k).second) counted[k] = 0;
    }
  }

  // Keep the segments that separate filled from empty, turned so that the
  // filled side lies on their left.
  std::vector<BoundaryPiece> pieces;
  std::vector<std::size_t> piece_of(stretches.size(), kNone);
  pieces.reserve(planar.size());
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    if (counted[k] == 0) continue;
    const PathSeg& s = stretches[k].seg;
    const Point2 cur = stretches[k].start;
    flatten_one(s, cur, chord_tolerance, scratch, flat);
    const std::vector<Point2>& pts = flat.points;
    const std::size_t n = pts.size();
    const std::size_t m = (n - 1) / 2;
    const Point2 p = pts[m];
    const Point2 q = pts[std::min(m + 1, n - 1)];
    const Point2 pq = q - p;
    const double len2 = geom2d::dot(pq, pq);
    if (len2 == 0.0) continue;
    const double len = std::hypot(pq.x, pq.y);
    const Point2 u{pq.x / std::max(len, 1e-300), pq.y / std::max(len, 1e-300)};
    const double eps = std::min(0.001, std::max(1e-9, 0.001 * len));
    const Point2 mid = p + 0.5 * pq;
    const bool left = inside(mid + eps * Point2{-u.y, u.x});
    const bool right = inside(mid + eps * Point2{u.y, -u.x});
    if (left && !right) {
      piece_of[k] = pieces.size();
      pieces.push_back(boundary_piece(s, cur, chord_tolerance));
    } else if (right && !left) {
      Path2D one;
      one.start = cur;
      one.segs.push_back(s);
      const Path2D back = geom2d::reverse_path(one);
      piece_of[k] = pieces.size();
      pieces.push_back(boundary_piece(back.segs[0], back.start, chord_tolerance));
    }
  }
  polygon.clear();

  const std::size_t np = pieces.size();
  std::vector<IPoint2> qstart(np), qend(np);
  std::unordered_map<IPoint2, std::vector<std::size_t>, IPointHash> starts;
  for (std::size_t k = 0; k < np; ++k) {
    qstart[k] = quantize(pieces[k].start);
    qend[k] = quantize(geom2d::segment_end(pieces[k].seg));
    starts[qstart[k]].push_back(k);
  }

  PathSplit out;
  std::vector<Path2D>& loops = out.loops;
  std::vector<std::uint8_t> in_loop(np, 0);
  const auto emit = [&](std::span<const std::size_t> chain) {
    Path2D loop;
    loop.group = path.group;
    loop.id = path.id;
    loop.layer = path.layer;
    loop.start = pieces[chain.front()].start;
    loop.closed = true;
    loop.segs.reserve(chain.size());
    for (const std::size_t k : chain) loop.segs.push_back(pieces[k].seg);
    if (loop.segs.size() <= 1) return;
    geom2d::flatten_path_into(loop, chord_tolerance, flat);
    if (flat.points.size() < 3) return;
    if (!(std::abs(shoelace2(flat.points)) / 2.0 > 1e-9)) return;
    loops.push_back(std::move(loop));
    for (const std::size_t k : chain) in_loop[k] = 1;
  };

  // Trace: from each unused piece walk on, always turning as far left as
  // possible, and emit a loop whenever the walk comes back to a point it
  // passed. Points on the walk are unique, so a map finds them at once.
  std::vector<std::uint8_t> used(np, 0);
  std::vector<std::size_t> chain;
  std::vector<IPoint2> points;
  std::unordered_map<IPoint2, std::size_t, IPointHash> position;
  for (std::size_t k = 0; k < np; ++k) {
    if (used[k] != 0) continue;
    chain.assign(1, k);
    points.assign(1, qstart[k]);
    position.clear();
    position.emplace(qstart[k], 0);
    for (;;) {
      const std::size_t last = chain.back();
      used[last] = 1;
      const IPoint2 e = qend[last];
      if (const auto it = position.find(e); it != position.end()) {
        const std::size_t r = it->second;
        emit(std::span(chain).subspan(r));
        chain.resize(r);
        for (std::size_t j = r + 1; j < points.size(); ++j) position.erase(points[j]);
        points.resize(r + 1);
        if (chain.empty()) break;
      } else {
        points.push_back(e);
        position.emplace(e, points.size() - 1);
      }
      const auto found = starts.find(e);
      if (found == starts.end()) break;
      const Point2 dir = pieces[chain.back()].end_dir;
      std::size_t best = np;
      std::int64_t best_key = 0;
      for (const std::size_t c : found->second) {
        if (used[c] != 0) continue;
        const Point2 s = pieces[c].start_dir;
        const std::int64_t key = total_order::key(std::atan2(geom2d::cross(dir, s), geom2d::dot(dir, s)));
        if (best == np || key >= best_key) {
          best = c;
          best_key = key;
        }
      }
      if (best == np) break;
      chain.push_back(best);
    }
  }

  if (mode.touching) {
    // What no kept loop took: stretches that bound nothing (by the even-odd
    // rule; a fill group's inner stretches are its fill's inside) and
    // pieces the tracing could not close.
    std::vector<Stretch> rest;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
      if (counted[k] == 0) continue;
      const bool left_out = piece_of[k] == kNone ? !nonzero : in_loop[piece_of[k]] == 0;
      if (left_out) rest.push_back(stretches[k]);
    }
    out.rest = gather_rest(path, rest, chord_tolerance);
  }
  if (loops.empty() && out.rest.empty()) return std::nullopt;
  if (separation > 0.0) separate_loops(loops, separation);
  return out;
}

}  // namespace

std::optional<std::vector<Path2D>> resolve_crossings(const Path2D& path, double chord_tolerance,
                                                     double separation, PairBudget& budget) {
  std::optional<PathSplit> s = split(path, chord_tolerance, separation, budget, SplitMode{false});
  if (!s) return std::nullopt;
  return std::move(s->loops);
}

void separate_touching(std::vector<Path2D>& loops, double separation) {
  // Uses of each point by counter-clockwise loops (outlines) and by
  // clockwise ones (holes).
  std::unordered_map<IPoint2, std::uint64_t, IPointHash> outline_uses, hole_uses;
  std::vector<Point2> v;
  std::vector<double> sign(loops.size());
  for (std::size_t k = 0; k < loops.size(); ++k) {
    loop_vertices(loops[k], v);
    sign[k] = orientation_sign(v);
    for (const Point2& p : v) ++(sign[k] > 0.0 ? outline_uses : hole_uses)[quantize(p)];
  }
  std::unordered_map<IPoint2, std::uint64_t, IPointHash> own;
  for (std::size_t k = 0; k < loops.size(); ++k) {
    loop_vertices(loops[k], v);
    own.clear();
    for (const Point2& p : v) ++own[quantize(p)];
    const bool hole = sign[k] < 0.0;
    move_into_loop(loops[k], v, separation, [&](std::size_t i) {
      const IPoint2 q = quantize(v[i]);
      const std::uint64_t holes = hole_uses[q];
      // A hole gives way wherever it meets anything; an outline only where
      // it passes a point twice and no hole is there to give way.
      return hole ? holes + outline_uses[q] >= 2 : own[q] >= 2 && holes == 0;
    });
  }
}

std::optional<PathSplit> split_path(const Path2D& path, double chord_tolerance, double separation,
                                    PairBudget& budget) {
  return split(path, chord_tolerance, separation, budget, SplitMode{true});
}

}  // namespace corvantile::crossings
