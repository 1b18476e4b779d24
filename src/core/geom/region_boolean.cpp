#include "core/geom/region_boolean.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "core/geom/box_grid.h"
#include "core/geom/cell_index.h"
#include "core/geom/pline_clean.h"
#include "core/geom/pline_intersect.h"
#include "core/util/total_order.h"

namespace corvantile::plines {

namespace {

using polyline::BulgeVertex;

// Tolerances of one call, from the extent of its input.
struct Tolerances {
  double p = 1e-9;  // positions
  double q = 1e-7;  // probe distance
  double a = 0.0;   // areas
};

bool within(Point a, Point b, double eps) {
  return std::abs(a.x - b.x) < eps && std::abs(a.y - b.y) < eps;
}

// The length of the segment from v to the next vertex w.
double seg_length(const BulgeVertex& v, const BulgeVertex& w) {
  if (std::abs(v.x - w.x) < 1e-8 && std::abs(v.y - w.y) < 1e-8 && std::abs(v.bulge - w.bulge) < 1e-8)
    return 0.0;
  const double c = std::hypot(w.x - v.x, w.y - v.y);
  const double b = v.bulge;
  if (std::abs(b) < 1e-8) return c;
  const double r = c * (b * b + 1.0) / (4.0 * std::abs(b));
  return r * std::abs(4.0 * std::atan(b));
}

// A cut record: where a polyline is met, as (segment, point) and then as
// the distance along that segment.
struct SplitRecord {
  std::size_t seg;
  Point p;
  double dist = 0.0;
};

// The bulges of the two parts of a segment from `s` to `e` with bulge b
// split at p (a point on it).
std::pair<double, double> split_bulges(Point s, Point e, double b, Point p) {
  const double sigma = 2.0 * std::abs(b) / (b * b + 1.0);
  const Point se = e - s;
  const double full2 = polyline::dot(se, se);
  const auto part = [&](double d2) {
    const double t = sigma * sigma * d2 / full2;
    const double u = t > 1.0 ? 1.0 : std::sqrt(t);
    return std::copysign(u / (std::sqrt((1.0 + u) * (1.0 - u)) + 1.0), b);
  };
  const Point ep = e - p;
  const Point ps = p - s;
  if (polyline::dot(ep, ep) >= polyline::dot(ps, ps)) {
    const double b1 = part(polyline::dot(ps, ps));
    return {b1, (b - b1) / (b1 * b + 1.0)};
  }
  const double b2 = part(polyline::dot(ep, ep));
  return {(b - b2) / (b2 * b + 1.0), b2};
}

// Cuts one polyline at its split records into a new vertex list and the
// positions of the cuts in it.
void cut_polyline(const BulgePolyline& pl, std::vector<std::vector<SplitRecord>>& per_seg, double p,
                  std::vector<BulgeVertex>& verts, std::vector<std::size_t>& cuts) {
  const std::size_t n = pl.vertices.size();
  verts.clear();
  cuts.clear();
  for (std::size_t k = 0; k < n; ++k) {
    BulgeVertex cur = pl.vertices[k];
    const BulgeVertex& end = pl.vertices[(k + 1) % n];
    bool marked = false;
    double last = -1.0;
    for (const SplitRecord& r : per_seg[k]) {
      if (std::abs(r.dist - last) < p) continue;
      last = r.dist;
      if (r.dist < p) {
        marked = true;
      } else if (within(r.p, end.pos(), p)) {
        continue;
      } else {
        double b1 = 0.0, b2 = 0.0;
        BulgeVertex first = cur;
        if (std::abs(cur.bulge) < 1e-8) {
          b1 = cur.bulge;
          b2 = 0.0;
          first.bulge = b1;
        } else if (within(cur.pos(), end.pos(), p) || within(cur.pos(), r.p, p)) {
          first = {r.p.x, r.p.y, 0.0};
          b2 = cur.bulge;
        } else {
          std::tie(b1, b2) = split_bulges(cur.pos(), end.pos(), cur.bulge, r.p);
          first.bulge = b1;
        }
        if (marked) cuts.push_back(verts.size());
        verts.push_back(first);
        cuts.push_back(verts.size());
        cur = {r.p.x, r.p.y, b2};
        marked = false;
      }
    }
    if (marked) cuts.push_back(verts.size());
    verts.push_back(cur);
  }
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

double piece_length(const BulgePolyline& piece) {
  const std::size_t n = piece.vertices.size();
  const std::size_t segs = piece.closed ? n : n - 1;
  double len = 0.0;
  for (std::size_t i = 0; i < segs; ++i) len += seg_length(piece.vertices[i], piece.vertices[(i + 1) % n]);
  return len;
}

struct Indexed {
  std::vector<BulgePolyline const*> lines;
  std::vector<std::size_t> set_of;
  std::vector<std::optional<Box>> boxes;
  BoxGrid grid;
};

// Whether the rule keeps the region at the probe moved to one side.
bool keep_at(const Indexed& ix, std::size_t set_count, const PieceProbe& probe, double side, double q,
             const KeepRule& rule, std::vector<std::uint32_t>& cand, std::vector<std::int64_t>& sums,
             bool* inside) {
  const Point pt = probe.point + side * q * probe.normal;
  query_box_grid(ix.grid, pt.x - q, pt.y - q, pt.x + q, pt.y + q, cand);
  sums.assign(set_count, 0);
  for (const std::uint32_t c : cand) {
    const Box& b = *ix.boxes[c];
    if (!(b.min_x - q <= pt.x && pt.x <= b.max_x + q && b.min_y - q <= pt.y && pt.y <= b.max_y + q)) continue;
    sums[ix.set_of[c]] += polyline::winding_number(*ix.lines[c], pt);
  }
  for (std::size_t s = 0; s < set_count; ++s) inside[s] = sums[s] != 0;
  return rule(std::span<const bool>(inside, set_count));
}

}  // namespace

bool keep_first_set(std::span<const bool> inside) {
  return inside[0];
}

bool keep_nested_alternation(std::span<const bool> inside) {
  bool acc = inside.back();
  for (std::size_t k = inside.size() - 1; k-- > 0;) acc = inside[k] && !acc;
  return acc;
}

bool keep_boolean_op(int op, std::span<const bool> inside) {
  if (op == 0) return inside[0] || inside[1];
  if (op == 1) return inside[0] && !inside[1];
  return inside[0] && inside[1];
}

std::optional<PieceProbe> piece_probe(const BulgePolyline& piece) {
  const std::size_t n = piece.vertices.size();
  if (n < 2) return std::nullopt;
  const std::size_t segs = piece.closed ? n : n - 1;
  double best = -1.0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < segs; ++i) {
    const double l = seg_length(piece.vertices[i], piece.vertices[(i + 1) % n]);
    if (l > best) {
      best = l;
      k = i;
    }
  }
  if (!(std::isfinite(best) && best > 0.0)) return std::nullopt;
  const BulgeVertex& v = piece.vertices[k];
  const BulgeVertex& w = piece.vertices[(k + 1) % n];
  const Point d{w.x - v.x, w.y - v.y};
  Point mid{(v.x + w.x) / 2.0, (v.y + w.y) / 2.0};
  if (!(std::abs(v.bulge) < 1e-8)) mid = mid + (v.bulge / 2.0) * Point{d.y, -d.x};
  const double len = std::hypot(d.x, d.y);
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  return PieceProbe{mid, {-d.y / len, d.x / len}};
}

namespace {

// Every polyline of the sets, with the set it belongs to.
Indexed index_lines(std::span<const std::vector<BulgePolyline>> sets) {
  Indexed ix;
  for (std::size_t s = 0; s < sets.size(); ++s) {
    for (const BulgePolyline& pl : sets[s]) {
      ix.lines.push_back(&pl);
      ix.set_of.push_back(s);
    }
  }
  return ix;
}

// The polylines' boxes and the grid over them; the tolerances of the call
// from the extent of them all.
Tolerances box_lines(Indexed& ix) {
  const std::size_t count = ix.lines.size();
  double scale = 0.0;
  ix.boxes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto b = polyline::bounding_box(*ix.lines[i]);
    if (!b) continue;
    ix.boxes[i] = Box{b->min_x, b->min_y, b->max_x, b->max_y};
    for (const double v : {std::abs(b->min_x), std::abs(b->min_y), std::abs(b->max_x), std::abs(b->max_y),
                           b->max_x - b->min_x, b->max_y - b->min_y}) {
      scale = std::fmax(scale, v);  // fmax skips NaN
    }
  }
  const double s = std::max(scale, 1e-6);
  Tolerances tol;
  tol.p = std::clamp(s * 1e-7, 1e-9, 1e-5);
  tol.q = std::clamp(s * 1e-5, 1e-7, 1e-3);
  tol.a = 1e-9 * s * s;
  ix.grid = build_box_grid(ix.boxes);
  return tol;
}

// Where the polylines meet each other: per polyline, a record of each
// point where another meets it and of both ends of each stretch they
// share.
std::vector<std::vector<SplitRecord>> meeting_records(const Indexed& ix, double p) {
  const std::size_t count = ix.lines.size();
  std::vector<std::vector<SplitRecord>> records(count);
  std::vector<std::uint32_t> cand;
  for (std::size_t i = 0; i < count; ++i) {
    if (!ix.boxes[i]) continue;
    const Box& bi = *ix.boxes[i];
    const Box g{bi.min_x - 4 * p, bi.min_y - 4 * p, bi.max_x + 4 * p, bi.max_y + 4 * p};
    query_box_grid(ix.grid, g.min_x, g.min_y, g.max_x, g.max_y, cand);
    for (const std::uint32_t jj : cand) {
      const std::size_t j = jj;
      if (j <= i || !ix.boxes[j]) continue;
      const Box& bj = *ix.boxes[j];
      if (!(g.min_x <= bj.max_x && bj.min_x <= g.max_x && g.min_y <= bj.max_y && bj.min_y <= g.max_y))
        continue;
      const pline_intersect::Intersections hits =
          pline_intersect::find_intersections(*ix.lines[i], *ix.lines[j], p);
      for (const auto& h : hits.points) {
        records[i].push_back({h.seg_a, h.point});
        records[j].push_back({h.seg_b, h.point});
      }
      for (const auto& o : hits.overlaps) {
        records[i].push_back({o.seg_a, o.start});
        records[i].push_back({o.seg_a, o.end});
        records[j].push_back({o.seg_b, o.start});
        records[j].push_back({o.seg_b, o.end});
      }
    }
  }
  return records;
}

// The records of one polyline filed by the segment they fall on (a record
// at a segment's end on the next segment), each with its distance along
// that segment, every segment's in order of distance.
void file_records(const BulgePolyline& pl, const std::vector<SplitRecord>& records, double p,
                  std::vector<std::vector<SplitRecord>>& per_seg) {
  const std::size_t n = pl.vertices.size();
  per_seg.assign(n, {});
  for (SplitRecord r : records) {
    std::size_t k = r.seg % n;
    const std::size_t next = (k + 1) % n;
    if (within(r.p, pl.vertices[next].pos(), p)) {
      k = next;
      r.p = pl.vertices[next].pos();
    }
    const BulgeVertex& a = pl.vertices[k];
    const BulgeVertex& b = pl.vertices[(k + 1) % n];
    if (within(r.p, a.pos(), p)) {
      r.dist = 0.0;
    } else if (within(r.p, b.pos(), p)) {
      r.dist = seg_length(a, b);
    } else if (std::abs(a.bulge) < 1e-8) {
      const Point d = b.pos() - a.pos();
      const double len = polyline::length(d);
      r.dist = len > 0.0 ? polyline::dot(r.p - a.pos(), d) / len : 0.0;
    } else {
      const polyline::Arc arc = polyline::arc_of({a.pos(), b.pos(), a.bulge});
      const Point u = a.pos() - arc.center;
      const Point v = r.p - arc.center;
      r.dist = arc.radius * std::abs(std::atan2(polyline::cross(u, v), polyline::dot(u, v)));
    }
    r.seg = k;
    per_seg[k].push_back(r);
  }
  for (std::vector<SplitRecord>& list : per_seg) {
    std::ranges::stable_sort(
        list, [](const SplitRecord& x, const SplitRecord& y) { return total_order::less(x.dist, y.dist); });
  }
}

// What the rule keeps, each part turned to have the kept region on its
// left: polylines that met nothing, and the open pieces of the others
// between the places where they are met, with their probes.
struct KeptParts {
  std::vector<BulgePolyline> whole;
  std::vector<BulgePolyline> pieces;
  std::vector<PieceProbe> probes;
};

// The polylines cut where they are met, and each piece kept where the rule
// keeps the region on exactly one side of it.
KeptParts keep_parts(const Indexed& ix, std::size_t set_count,
                     const std::vector<std::vector<SplitRecord>>& records, const Tolerances& tol,
                     const KeepRule& rule) {
  const double p = tol.p;
  KeptParts kept;
  std::vector<std::uint32_t> cand;
  std::vector<std::int64_t> sums;
  // One flag per set (std::vector<bool> cannot be viewed as a span).
  const auto inside = std::make_unique<bool[]>(set_count);
  std::vector<std::vector<SplitRecord>> per_seg;
  std::vector<BulgeVertex> verts;
  std::vector<std::size_t> cuts;
  const auto classify = [&](BulgePolyline piece) {
    const std::optional<PieceProbe> probe = piece_probe(piece);
    if (!probe) return;
    const bool left = keep_at(ix, set_count, *probe, 1.0, tol.q, rule, cand, sums, inside.get());
    const bool right = keep_at(ix, set_count, *probe, -1.0, tol.q, rule, cand, sums, inside.get());
    if (left == right) return;
    if (right) polyline::reverse(piece);
    if (piece.closed) {
      kept.whole.push_back(std::move(piece));
    } else {
      kept.pieces.push_back(std::move(piece));
      kept.probes.push_back(*probe);
    }
  };
  for (std::size_t i = 0; i < ix.lines.size(); ++i) {
    const BulgePolyline& pl = *ix.lines[i];
    const std::size_t n = pl.vertices.size();
    BulgePolyline closed_copy{pl.vertices, true};
    if (records[i].empty() || n < 2) {
      classify(std::move(closed_copy));
      continue;
    }
    file_records(pl, records[i], p, per_seg);
    cut_polyline(pl, per_seg, p, verts, cuts);
    if (cuts.empty()) {
      classify(std::move(closed_copy));
      continue;
    }
    const std::size_t nn = verts.size();
    const std::size_t m = cuts.size();
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t from = cuts[j];
      const std::size_t to = cuts[(j + 1) % m];
      const std::size_t segs = m == 1 ? nn : (nn + to - from) % nn;
      BulgePolyline piece;
      piece.closed = false;
      piece.vertices.reserve(segs + 1);
      for (std::size_t k = 0; k <= segs; ++k) piece.vertices.push_back(verts[(from + k) % nn]);
      piece.vertices.back().bulge = 0.0;
      if (piece.vertices.size() > 1 && piece_length(piece) > p) classify(std::move(piece));
    }
  }
  return kept;
}

// The open pieces without those that repeat an earlier kept one (both ends
// and the probe within p).
void drop_repeated_pieces(std::vector<BulgePolyline>& pieces, const std::vector<PieceProbe>& probes,
                          double p) {
  geom2d::CellIndex starts(p);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    starts.add(pieces[i].vertices.front().x, pieces[i].vertices.front().y, i);
  starts.build();
  std::vector<std::uint8_t> kept(pieces.size(), 0);
  std::vector<BulgePolyline> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Point a0 = pieces[i].vertices.front().pos();
    const Point a1 = pieces[i].vertices.back().pos();
    bool dup = false;
    starts.near(a0.x, a0.y, [&](std::size_t k) {
      if (k >= i || kept[k] == 0 || dup) return;
      dup = within(a0, pieces[k].vertices.front().pos(), p) &&
            within(a1, pieces[k].vertices.back().pos(), p) && within(probes[i].point, probes[k].point, p);
    });
    if (!dup) kept[i] = 1;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (kept[i] != 0) out.push_back(std::move(pieces[i]));
  }
  pieces = std::move(out);
}

// The whole loops without those whose vertices all repeat those of an
// earlier kept loop with the same count and area.
void drop_repeated_loops(std::vector<BulgePolyline>& whole, const Tolerances& tol) {
  const double p = tol.p;
  // Only loops that share their vertex count with another loop and come
  // within the area tolerance of it can be duplicates; only their vertices
  // are indexed (most drawings have few).
  const std::size_t nw = whole.size();
  std::vector<double> areas(nw);
  std::vector<std::size_t> order(nw);
  for (std::size_t i = 0; i < nw; ++i) {
    areas[i] = polyline::signed_area(whole[i]);
    order[i] = i;
  }
  std::ranges::sort(order, [&](std::size_t x, std::size_t y) {
    const std::size_t cx = whole[x].vertices.size(), cy = whole[y].vertices.size();
    if (cx != cy) return cx < cy;
    const auto kx = total_order::key(areas[x]), ky = total_order::key(areas[y]);
    return kx != ky ? kx < ky : x < y;
  });
  std::vector<std::uint8_t> twin(nw, 0);
  for (std::size_t k = 0; k + 1 < nw; ++k) {
    const std::size_t x = order[k], y = order[k + 1];
    if (whole[x].vertices.size() == whole[y].vertices.size() && std::abs(areas[x] - areas[y]) < tol.a) {
      twin[x] = twin[y] = 1;
    }
  }
  geom2d::CellIndex vertices(p);
  for (std::size_t i = 0; i < nw; ++i) {
    if (twin[i] == 0) continue;
    for (const BulgeVertex& v : whole[i].vertices) vertices.add(v.x, v.y, i);
  }
  vertices.build();
  std::vector<std::uint8_t> kept(nw, 0);
  for (std::size_t i = 0; i < nw; ++i) {
    const BulgePolyline& a = whole[i];
    bool dup = false;
    if (twin[i] != 0) {
      vertices.near(a.vertices.front().x, a.vertices.front().y, [&](std::size_t k) {
        if (k >= i || kept[k] == 0 || dup) return;
        const BulgePolyline& b = whole[k];
        if (b.vertices.size() != a.vertices.size() || !(std::abs(areas[k] - areas[i]) < tol.a)) return;
        dup = std::ranges::all_of(a.vertices, [&](const BulgeVertex& v) {
          return std::ranges::any_of(b.vertices,
                                     [&](const BulgeVertex& w) { return within(v.pos(), w.pos(), p); });
        });
      });
    }
    if (!dup) kept[i] = 1;
  }
  std::vector<BulgePolyline> out;
  for (std::size_t i = 0; i < nw; ++i) {
    if (kept[i] != 0) out.push_back(std::move(whole[i]));
  }
  whole = std::move(out);
}

// The pieces joined into closed loops: each chain takes, at its end, the
// unused piece of lowest index that starts there. Nothing when a chain
// finds no piece to go on with.
std::optional<std::vector<BulgePolyline>> joined_loops(const std::vector<BulgePolyline>& pieces, double p) {
  std::vector<BulgePolyline> joined;
  geom2d::CellIndex starts(p);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    starts.add(pieces[i].vertices.front().x, pieces[i].vertices.front().y, i);
  starts.build();
  std::vector<std::uint8_t> used(pieces.size(), 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (used[i] != 0) continue;
    used[i] = 1;
    const Point first = pieces[i].vertices.front().pos();
    BulgePolyline loop;
    loop.closed = true;
    std::size_t cur = i;
    for (;;) {
      const std::vector<BulgeVertex>& v = pieces[cur].vertices;
      loop.vertices.insert(loop.vertices.end(), v.begin(), v.end() - 1);
      const Point end = v.back().pos();
      if (within(end, first, p)) break;
      std::size_t next = pieces.size();
      starts.near(end.x, end.y, [&](std::size_t k) {
        if (used[k] == 0 && k < next && within(pieces[k].vertices.front().pos(), end, p)) next = k;
      });
      if (next == pieces.size()) return std::nullopt;
      used[next] = 1;
      cur = next;
    }
    joined.push_back(std::move(loop));
  }
  return joined;
}

}  // namespace

std::optional<std::vector<BulgePolyline>> region_boolean(std::span<const std::vector<BulgePolyline>> sets,
                                                         const KeepRule& rule) {
  Indexed ix = index_lines(sets);
  if (ix.lines.empty()) return std::vector<BulgePolyline>{};
  const Tolerances tol = box_lines(ix);
  const double p = tol.p;
  KeptParts kept = keep_parts(ix, sets.size(), meeting_records(ix, p), tol, rule);
  drop_repeated_pieces(kept.pieces, kept.probes, p);
  drop_repeated_loops(kept.whole, tol);
  std::optional<std::vector<BulgePolyline>> joined = joined_loops(kept.pieces, p);
  if (!joined) return std::nullopt;
  std::vector<BulgePolyline> out;
  out.reserve(kept.whole.size() + joined->size());
  for (std::vector<BulgePolyline>* list : {&kept.whole, &*joined}) {
    for (BulgePolyline& r : *list) {
      pline_clean::remove_repeated(r, p);
      pline_clean::remove_redundant(r, p);
      if (r.vertices.size() > 1 && std::abs(polyline::signed_area(r)) >= tol.a) out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace corvantile::plines
