#include "core/geom/crossings.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// Every proper crossing between chords. Chords with a coordinate that is not
// a finite number take no part. The later chord of a pair is the one later
// in sweep order (by smallest x in total order, then number). Small sets are
// swept along x; large ones go through a box grid, which finds the same
// pairs (those whose boxes overlap) without a long active list. Nothing when
// the pairs looked at would overrun the budget, or once a stop is asked for
// through the thread's progress reporter.
std::optional<std::vector<Crossing>> find_crossings(const std::vector<Chord>& chords, PairBudget& budget) {
  const std::size_t n = chords.size();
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
  std::vector<Crossing> out;
  // Chords stacked over one another make each look-up long: a stop asked
  // for is seen by the work done, not by the chords passed.
  progress::WorkTicker ticker;
  constexpr std::size_t kSweepLimit = 256;
  if (order.size() <= kSweepLimit) {
    std::vector<std::size_t> active;
    for (const std::size_t h : order) {
      const double hx = chords[h].min_x();
      std::erase_if(active, [&](std::size_t a) { return chords[a].max_x() < hx; });
      if (!spend(active.size()) || ticker.spend(active.size())) return std::nullopt;
      for (const std::size_t a : active) test_pair(chords, q0, q1, h, a, out);
      active.push_back(h);
    }
    return out;
  }
  std::vector<std::size_t> rank(n, 0);
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  std::vector<std::optional<plines::Box>> boxes(n);
  for (const std::size_t i : order) {
    const Chord& c = chords[i];
    boxes[i] = plines::Box{c.min_x(), c.min_y(), c.max_x(), c.max_y()};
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
      test_pair(chords, q0, q1, h, a, out);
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

void separate_loops(std::vector<Path2D>& loops, double separation) {
  std::unordered_map<IPoint2, std::uint64_t, IPointHash> uses;
  for (const Path2D& l : loops) {
    for (const PathSeg& s : l.segs) ++uses[quantize(geom2d::segment_end(s))];
  }
  std::vector<Point2> v;
  std::vector<std::pair<std::size_t, Point2>> moves;
  for (Path2D& l : loops) {
    const std::size_t n = l.segs.size();
    v.clear();
    for (const PathSeg& s : l.segs) v.push_back(geom2d::segment_end(s));
    const double area = n < 3 ? 0.0 : shoelace2(v) / 2.0;
    const double sgn = area < 0.0 || (area == 0.0 && std::signbit(area)) ? -1.0 : 1.0;
    moves.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Point2 p = v[i];
      if (uses[quantize(p)] < 2 || !std::holds_alternative<geom2d::LineSeg>(l.segs[i])) continue;
      const Point2 prev = v[(i + n - 1) % n];
      const Point2 next = v[(i + 1) % n];
      const Point2 b = unit(prev - p) + unit(next - p);
      const double bl = std::hypot(b.x, b.y);
      if (bl < 1e-9) continue;  // a straight vertex
      const double c = sgn * geom2d::cross(p - prev, next - p);
      const double d = c > 0.0 ? separation : -separation;
      moves.emplace_back(i, p + (d / bl) * b);
    }
    for (const auto& [i, q] : moves) {
      std::get<geom2d::LineSeg>(l.segs[i]).to = q;
      if (i + 1 == n) l.start = q;
    }
  }
}

}  // namespace

std::optional<std::vector<Path2D>> resolve_crossings(const Path2D& path, double chord_tolerance,
                                                     double separation, PairBudget& budget) {
  if (!path.closed || path.segs.empty() || budget.exhausted) return std::nullopt;
  std::vector<PathSeg> segs = path.segs;
  {
    const Point2 d = geom2d::segment_end(segs.back()) - path.start;
    if (std::hypot(d.x, d.y) > 1e-9) segs.emplace_back(geom2d::LineSeg{path.start});
  }
  // Lines and arcs cannot cross properly in fewer than three segments; a
  // cubic can loop over itself even alone.
  const bool has_cubic =
      std::ranges::any_of(segs, [](const PathSeg& s) { return std::holds_alternative<geom2d::CubicSeg>(s); });
  if (segs.size() < 3 && !has_cubic) return std::nullopt;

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
  std::optional<std::vector<Crossing>> search = find_crossings(chords, budget);
  if (!search || search->empty()) return std::nullopt;
  std::vector<Crossing>& crossings = *search;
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

  // Crossed segments become lines along their chords, with a vertex at every
  // crossing point.
  std::vector<PathSeg> planar;
  planar.reserve(segs.size() + 2 * crossings.size());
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

  // Keep the segments that separate filled from empty, turned so that the
  // filled side lies on their left.
  std::vector<BoundaryPiece> pieces;
  pieces.reserve(planar.size());
  {
    Point2 cur = path.start;
    for (const PathSeg& s : planar) {
      const Point2 end = geom2d::segment_end(s);
      flatten_one(s, cur, chord_tolerance, scratch, flat);
      const std::vector<Point2>& pts = flat.points;
      const std::size_t n = pts.size();
      const std::size_t m = (n - 1) / 2;
      const Point2 p = pts[m];
      const Point2 q = pts[std::min(m + 1, n - 1)];
      const Point2 pq = q - p;
      const double len2 = geom2d::dot(pq, pq);
      if (len2 != 0.0) {
        const double len = std::hypot(pq.x, pq.y);
        const Point2 u{pq.x / std::max(len, 1e-300), pq.y / std::max(len, 1e-300)};
        const double eps = std::min(0.001, std::max(1e-9, 0.001 * len));
        const Point2 mid = p + 0.5 * pq;
        const bool left = inside(mid + eps * Point2{-u.y, u.x});
        const bool right = inside(mid + eps * Point2{u.y, -u.x});
        if (left && !right) {
          pieces.push_back(boundary_piece(s, cur, chord_tolerance));
        } else if (right && !left) {
          Path2D one;
          one.start = cur;
          one.segs.push_back(s);
          const Path2D back = geom2d::reverse_path(one);
          pieces.push_back(boundary_piece(back.segs[0], back.start, chord_tolerance));
        }
      }
      cur = end;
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

  std::vector<Path2D> loops;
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
  if (loops.empty()) return std::nullopt;
  if (separation > 0.0) separate_loops(loops, separation);
  return loops;
}

}  // namespace corvantile::crossings
