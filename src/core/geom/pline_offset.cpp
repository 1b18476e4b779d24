#include "core/geom/pline_offset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <tuple>

#include "core/geom/pline_clean.h"
#include "core/geom/pline_distance.h"
#include "core/geom/pline_index.h"
#include "core/geom/pline_intersect.h"
#include "core/util/checked.h"

namespace corvantile::pline_offset {

using polyline::Box;
using polyline::BulgeVertex;
using polyline::Point;
using polyline::Segment;

namespace {

// ---------------------------------------------------------------------------
// Raw offset

// One moved segment, with the parameters (on the untrimmed moved segment)
// where its crossings with the neighbours cut it.
struct Piece {
  Segment seg;
  double t_start = 0.0;
  double t_end = 1.0;
  Point start_point;  // the point at t_start
  Point end_point;    // the point at t_end
};

enum class JoinKind { Connect, Arc, Trim, Detour };

// How piece i meets piece i + 1 at the input vertex between them.
struct Join {
  JoinKind kind = JoinKind::Connect;
  double bulge = 0.0;  // Arc: the bulge of the corner arc
  double t = 1.0;      // Trim: parameter on piece i
  double u = 0.0;      // Trim: parameter on piece i + 1
  Point cut;           // Trim: the crossing
  Point corner;        // the input vertex
};

Piece move_segment(const Segment& seg, double s, double eps) {
  const Point a = seg.start + polyline::left_normal(polyline::start_tangent(seg)) * s;
  const Point b = seg.end + polyline::left_normal(polyline::end_tangent(seg)) * s;
  double bulge = 0.0;
  if (!seg.straight()) {
    const polyline::Arc arc = polyline::arc_of(seg);
    // Left of a counter-clockwise arc is towards its centre.
    const double moved_radius = arc.radius - (seg.bulge > 0.0 ? s : -s);
    if (moved_radius > eps) bulge = seg.bulge;
  }
  Piece piece;
  piece.seg = {a, b, bulge};
  piece.start_point = a;
  piece.end_point = b;
  return piece;
}

Join make_join(const Segment& in, const Segment& out, const Piece& pi, const Piece& pn, double s,
               double eps) {
  Join join;
  join.corner = in.end;
  const Point e = pi.seg.end;
  const Point f = pn.seg.start;
  if (polyline::distance(e, f) <= eps) return join;  // Connect

  const Point t1 = polyline::end_tangent(in);
  const Point t2 = polyline::start_tangent(out);
  const double phi = std::atan2(polyline::cross(t1, t2), polyline::dot(t1, t2));
  if (std::abs(phi) > std::numbers::pi - 1e-9) {
    // Reversal: half a turn around the tip.
    join.kind = JoinKind::Arc;
    join.bulge = s > 0.0 ? -1.0 : 1.0;
    return join;
  }
  if (phi * s < 0.0) {
    join.kind = JoinKind::Arc;
    join.bulge = std::tan(phi / 4.0);
    return join;
  }

  // The moved segments overlap: cut both at their crossing nearest the
  // corner; a detour through the corner when they do not cross.
  const auto hits = pline_intersect::intersect_segments(pi.seg, pn.seg, eps);
  const double len_i = polyline::segment_length(pi.seg);
  const double len_n = polyline::segment_length(pn.seg);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < hits.count; ++k) {
    if (hits.hit[k].overlap) return join;  // collinear at tolerance: a straight connection
    const Point x = hits.hit[k].start;
    const double t = polyline::param_of(pi.seg, x);
    const double u = polyline::param_of(pn.seg, x);
    const double cost = (1.0 - t) * len_i + u * len_n;
    if (cost < best) {
      best = cost;
      join.kind = JoinKind::Trim;
      join.t = t;
      join.u = u;
      join.cut = x;
    }
  }
  if (join.kind != JoinKind::Trim) join.kind = JoinKind::Detour;
  return join;
}

// The raw offset curve before trimming: the moved segments with the corner
// joins (arcs of radius |s| where segments part, a cut at the crossing where
// they overlap, a detour through the corner where they overlap but do not
// cross). Arcs whose moved radius would not be positive become a straight
// segment between their moved end points.
BulgePolyline raw_offset(const BulgePolyline& input, double s, double eps) {
  BulgePolyline raw;
  raw.closed = input.closed;
  const std::size_t n = polyline::segment_count(input);
  if (n == 0) return raw;

  std::vector<Segment> segs(n);
  std::vector<Piece> pieces(n);
  for (std::size_t i = 0; i < n; ++i) {
    segs[i] = polyline::segment(input, i);
    pieces[i] = move_segment(segs[i], s, eps);
  }
  const std::size_t njoins = input.closed ? n : n - 1;
  std::vector<Join> joins(njoins);
  for (std::size_t i = 0; i < njoins; ++i) {
    const std::size_t k = (i + 1) % n;
    joins[i] = make_join(segs[i], segs[k], pieces[i], pieces[k], s, eps);
  }

  // Apply the cuts; a piece cut at its end before the point where its start
  // was cut is used up, and both its corners then take the detour instead.
  bool again = true;
  while (again) {
    again = false;
    for (std::size_t i = 0; i < n; ++i) {
      pieces[i].t_start = 0.0;
      pieces[i].t_end = 1.0;
    }
    for (std::size_t i = 0; i < njoins; ++i) {
      if (joins[i].kind != JoinKind::Trim) continue;
      pieces[i].t_end = joins[i].t;
      pieces[(i + 1) % n].t_start = joins[i].u;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (pieces[i].t_start <= pieces[i].t_end + 1e-12) continue;
      const std::size_t before = i > 0 ? i - 1 : (input.closed ? njoins - 1 : njoins);
      if (before < njoins && joins[before].kind == JoinKind::Trim) joins[before].kind = JoinKind::Detour;
      if (i < njoins && joins[i].kind == JoinKind::Trim) joins[i].kind = JoinKind::Detour;
      again = true;
    }
  }
  for (std::size_t i = 0; i < njoins; ++i) {
    if (joins[i].kind != JoinKind::Trim) continue;
    pieces[i].end_point = joins[i].cut;
    pieces[(i + 1) % n].start_point = joins[i].cut;
  }

  auto& v = raw.vertices;
  v.reserve(2 * n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const Piece& piece = pieces[i];
    v.push_back({piece.start_point.x, piece.start_point.y,
                 polyline::sub_bulge(piece.seg, piece.t_start, piece.t_end)});
    if (i >= njoins) continue;
    const Join& join = joins[i];
    const Point e = piece.seg.end;
    switch (join.kind) {
      case JoinKind::Connect:
        break;
      case JoinKind::Arc:
        v.push_back({e.x, e.y, join.bulge});
        break;
      case JoinKind::Trim:
        break;
      case JoinKind::Detour:
        v.push_back({e.x, e.y, 0.0});
        v.push_back({join.corner.x, join.corner.y, 0.0});
        break;
    }
  }
  if (!input.closed) v.push_back({pieces[n - 1].end_point.x, pieces[n - 1].end_point.y, 0.0});
  pline_clean::remove_repeated(raw, eps);
  return raw;
}

// ---------------------------------------------------------------------------
// Cutting the raw curve into slices

struct CutPos {
  std::size_t seg = 0;
  double t = 0.0;
  Point p;
};

struct Slice {
  BulgePolyline pl;  // open
  double start_key = 0.0;
  double end_key = 0.0;
};

class Slicer {
 public:
  Slicer(const BulgePolyline& raw, double eps) : raw_(raw), eps_(eps) {
    const std::size_t n = polyline::segment_count(raw);
    segs_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) segs_.push_back(polyline::segment(raw, i));
  }

  std::size_t segment_count() const { return segs_.size(); }

  void add(std::size_t k, Point p) {
    const std::size_t n = segs_.size();
    const Segment& seg = segs_[k];
    if (polyline::distance(p, seg.end) <= eps_) {
      if (k + 1 < n) {
        cuts_.push_back({k + 1, 0.0, seg.end});
      } else if (raw_.closed) {
        cuts_.push_back({0, 0.0, seg.end});
      } else {
        cuts_.push_back({k, 1.0, seg.end});
      }
      return;
    }
    if (polyline::distance(p, seg.start) <= eps_) {
      cuts_.push_back({k, 0.0, seg.start});
      return;
    }
    cuts_.push_back({k, polyline::param_of(seg, p), p});
  }

  void add_all(const pline_intersect::Intersections& ix, bool both_sides) {
    for (const auto& h : ix.points) {
      add(h.seg_a, h.point);
      if (both_sides) add(h.seg_b, h.point);
    }
    for (const auto& o : ix.overlaps) {
      add(o.seg_a, o.start);
      add(o.seg_a, o.end);
      if (both_sides) {
        add(o.seg_b, o.start);
        add(o.seg_b, o.end);
      }
    }
  }

  bool has_cuts() const { return !cuts_.empty(); }

  std::vector<Slice> slices() {
    std::sort(cuts_.begin(), cuts_.end(),
              [](const CutPos& a, const CutPos& b) { return std::tie(a.seg, a.t) < std::tie(b.seg, b.t); });
    std::vector<CutPos> pos;
    for (const CutPos& c : cuts_) {
      if (!pos.empty() && pos.back().seg == c.seg && polyline::distance(pos.back().p, c.p) <= eps_) continue;
      pos.push_back(c);
    }
    if (raw_.closed && pos.size() > 1 && polyline::distance(pos.back().p, pos.front().p) <= eps_ &&
        pos.back().seg + 1 == segs_.size() && pos.front().seg == 0) {
      pos.pop_back();
    }
    std::vector<Slice> out;
    if (raw_.closed) {
      for (std::size_t j = 0; j < pos.size(); ++j) out.push_back(make(pos[j], pos[(j + 1) % pos.size()]));
    } else {
      const CutPos first{0, 0.0, segs_.front().start};
      const CutPos last{segs_.size() - 1, 1.0, segs_.back().end};
      if (pos.empty() || pos.front().seg != 0 || pos.front().t > 0.0) pos.insert(pos.begin(), first);
      if (pos.back().seg != last.seg || pos.back().t < 1.0) pos.push_back(last);
      for (std::size_t j = 0; j + 1 < pos.size(); ++j) out.push_back(make(pos[j], pos[j + 1]));
    }
    return out;
  }

 private:
  Slice make(const CutPos& from, const CutPos& to) const {
    const std::size_t n = segs_.size();
    Slice slice;
    slice.start_key = static_cast<double>(from.seg) + from.t;
    slice.end_key = static_cast<double>(to.seg) + to.t;
    auto& v = slice.pl.vertices;
    v.push_back({from.p.x, from.p.y, 0.0});
    std::size_t k = from.seg;
    double t = from.t;
    bool first = true;
    for (std::size_t guard = 0; guard <= n + 1; ++guard) {
      const Segment& seg = segs_[k];
      if (k == to.seg && (to.t > t || (!first && to.t >= t))) {
        if (to.t > t) {
          v.back().bulge = polyline::sub_bulge(seg, t, to.t);
          v.push_back({to.p.x, to.p.y, 0.0});
        }
        break;
      }
      v.back().bulge = polyline::sub_bulge(seg, t, 1.0);
      k = (k + 1) % n;
      t = 0.0;
      first = false;
      v.push_back({seg.end.x, seg.end.y, 0.0});
    }
    return slice;
  }

  const BulgePolyline& raw_;
  double eps_;
  std::vector<Segment> segs_;
  std::vector<CutPos> cuts_;
};

// A closed polyline: a circle of two half turns.
BulgePolyline circle(Point c, double r) {
  return {{{c.x + r, c.y, 1.0}, {c.x - r, c.y, 1.0}}, true};
}

bool finite_input(const BulgePolyline& p, double s) {
  if (!std::isfinite(s)) return false;
  return std::all_of(p.vertices.begin(), p.vertices.end(), [](const BulgeVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.bulge);
  });
}

// Whether a slice keeps the distance |s| from the input: no segment meets
// the input, and segment midpoints spread along it (every one on short
// slices, eight on long ones) lie no closer than |s| − eps. Validity only
// changes where the raw curve crosses itself, at the ends of a slice; the
// spread probes guard against the tolerances.
bool slice_valid(const BulgePolyline& slice, const pline_distance::SegmentDistance& input, double dist,
                 double eps) {
  constexpr std::size_t kProbes = 8;
  const std::size_t n = polyline::segment_count(slice);
  if (n == 0) return false;
  const double touch_eps = std::min(eps, 0.5 * dist);
  const double keep = dist - eps;
  const std::size_t probes = std::min(n, kProbes);
  for (std::size_t k = 0; keep > 0.0 && k < probes; ++k) {
    const std::size_t i = probes == 1 ? n / 2 : k * (n - 1) / (probes - 1);
    if (input.any_closer_than(polyline::segment_midpoint(polyline::segment(slice, i)), keep)) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Segment seg = polyline::segment(slice, i);
    bool meets = false;
    input.tree().query(polyline::segment_box(seg).grown(touch_eps), [&](std::size_t j) {
      meets = pline_intersect::intersect_segments(seg, input.segments()[j], touch_eps).count > 0;
      return !meets;
    });
    if (meets) return false;
  }
  return true;
}

// Joins slices end to start into polylines. At each end the slice that
// follows soonest along the raw curve is taken.
std::vector<BulgePolyline> stitch(std::vector<Slice>& slices, double ring, double join_eps, bool keep_open) {
  std::vector<Box> starts;
  starts.reserve(slices.size());
  for (const Slice& s : slices) starts.push_back(Box::of_point(s.pl.vertices.front().pos()));
  const pline_index::BoxTree tree(starts);
  std::vector<char> used(slices.size(), 0);
  std::vector<BulgePolyline> out;

  for (std::size_t first = 0; first < slices.size(); ++first) {
    if (used[first]) continue;
    used[first] = 1;
    std::vector<std::size_t> chain{first};
    bool closed = false;
    while (true) {
      const Slice& cur = slices[chain.back()];
      const Point end = cur.pl.vertices.back().pos();
      std::size_t pick = slices.size();
      double pick_gap = std::numeric_limits<double>::infinity();
      tree.query(Box::of_point(end).grown(join_eps), [&](std::size_t c) {
        if (used[c] && c != first) return;
        if (polyline::distance(slices[c].pl.vertices.front().pos(), end) > join_eps) return;
        double gap = slices[c].start_key - cur.end_key;
        if (gap < 0.0) gap += ring;
        if (gap < pick_gap || (gap == pick_gap && c < pick)) {
          pick_gap = gap;
          pick = c;
        }
      });
      if (pick == slices.size()) break;
      if (pick == first) {
        closed = true;
        break;
      }
      used[pick] = 1;
      chain.push_back(pick);
    }
    if (!closed && !keep_open) continue;

    BulgePolyline pl;
    pl.closed = closed;
    for (std::size_t k = 0; k < chain.size(); ++k) {
      const auto& v = slices[chain[k]].pl.vertices;
      const bool last = k + 1 == chain.size();
      pl.vertices.insert(pl.vertices.end(), v.begin(), v.end() - ((last && !closed) ? 0 : 1));
    }
    out.push_back(std::move(pl));
  }
  return out;
}

// Splits a closed loop where it comes back to a position it passed before
// (within tol): where an offset pinches off at a point, the stitched loop
// runs through that point twice, and each lobe is a loop of its own.
std::vector<BulgePolyline> split_pinches(const BulgePolyline& loop, double tol) {
  std::vector<BulgePolyline> out;
  std::vector<BulgeVertex> stack;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> cells;
  // Cell numbers stop one short of the integer's ends, so that the numbers
  // of the neighbouring cells never overflow, however far out the loop lies.
  auto cell_of = [tol](Point p) {
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max() - 1;
    const auto cell = [&](double v) {
      return std::clamp(checked::saturating_cast<std::int64_t>(std::floor(v / tol)), -kLast, kLast);
    };
    return std::pair{cell(p.x), cell(p.y)};
  };
  auto find = [&](Point p) -> std::optional<std::size_t> {
    const auto [cx, cy] = cell_of(p);
    std::optional<std::size_t> best;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const auto it = cells.find({cx + dx, cy + dy});
        if (it == cells.end()) continue;
        for (const std::size_t k : it->second) {
          if (k < stack.size() && polyline::near(stack[k].pos(), p, tol) && (!best || k < *best)) best = k;
        }
      }
    }
    return best;
  };
  for (const BulgeVertex& v : loop.vertices) {
    if (const auto k = find(v.pos()); k && *k + 1 < stack.size()) {
      BulgePolyline lobe;
      lobe.closed = true;
      lobe.vertices.assign(stack.begin() + static_cast<std::ptrdiff_t>(*k), stack.end());
      out.push_back(std::move(lobe));
      stack.resize(*k);
    }
    cells[cell_of(v.pos())].push_back(stack.size());
    stack.push_back(v);
  }
  out.push_back({std::move(stack), true});
  return out;
}

}  // namespace

std::vector<BulgePolyline> parallel_offset(const BulgePolyline& p, double s, const OffsetOptions& options) {
  if (!finite_input(p, s)) return {};
  const double eps = options.pos_eps;
  BulgePolyline input = p;
  pline_clean::remove_repeated(input, eps);
  if (input.vertices.size() < 2) return {};
  if (s == 0.0) return {input};
  const double dist = std::abs(s);

  const BulgePolyline raw = raw_offset(input, s, eps);
  if (polyline::segment_count(raw) == 0) return {};

  Slicer slicer(raw, eps);
  slicer.add_all(pline_intersect::find_self_intersections(raw, eps), true);
  const bool dual = !input.closed || (options.handle_self_intersections &&
                                      !pline_intersect::find_self_intersections(input, eps).empty());
  if (dual) slicer.add_all(pline_intersect::find_intersections(raw, raw_offset(input, -s, eps), eps), false);
  if (!input.closed) {
    slicer.add_all(pline_intersect::find_intersections(raw, circle(input.vertices.front().pos(), dist), eps),
                   false);
    slicer.add_all(pline_intersect::find_intersections(raw, circle(input.vertices.back().pos(), dist), eps),
                   false);
  }

  const pline_distance::SegmentDistance input_index(input);
  std::vector<BulgePolyline> loops;
  if (input.closed && !slicer.has_cuts()) {
    if (slice_valid(raw, input_index, dist, eps)) loops.push_back(raw);
  } else {
    std::vector<Slice> slices = slicer.slices();
    std::erase_if(slices, [&](const Slice& sl) {
      return polyline::path_length(sl.pl) <= eps || !slice_valid(sl.pl, input_index, dist, eps);
    });
    loops =
        stitch(slices, static_cast<double>(slicer.segment_count()), options.slice_join_eps, !input.closed);
  }

  std::vector<BulgePolyline> pieces;
  for (BulgePolyline& loop : loops) {
    if (!loop.closed) {
      pieces.push_back(std::move(loop));
      continue;
    }
    for (BulgePolyline& lobe : split_pinches(loop, options.slice_join_eps)) pieces.push_back(std::move(lobe));
  }

  std::vector<BulgePolyline> out;
  for (BulgePolyline& loop : pieces) {
    pline_clean::remove_redundant(loop, eps);
    if (loop.vertices.size() < 2) continue;
    if (loop.closed && std::abs(polyline::signed_area(loop)) <= 0.5 * eps * polyline::path_length(loop))
      continue;
    out.push_back(std::move(loop));
  }
  return out;
}

}  // namespace corvantile::pline_offset
