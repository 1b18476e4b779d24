/*
 * Cuts the stretch around a picked point out of one sketch entity and returns what is left as new
 * shapes. Shapes are first broken into line and arc pieces; trim_entity picks the piece nearest
 * the point, collects the places where other pieces meet it as parameters along it, and takes away
 * the stretch between the two cuts around the pick. What remains is joined back into lines, arcs
 * or polylines. One tolerance, scaled to the sketch's coordinates, decides what counts as meeting,
 * as the same cut and as too short to keep.
 */
#include "doc/trim.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/geom/trim_pieces.h"
#include "core/util/math_constants.h"
#include "doc/sketch.h"

namespace corvantile::trim {

namespace {

using namespace trim_pieces;

Point2 pt(doc::Point2 p) {
  return {p[0], p[1]};
}

// Ascending in the total order of doubles.
std::int64_t total_order_key(double v) {
  // Doubles hold a sign and a magnitude, so the bits of negatives read as integers run backwards.
  // For a negative the arithmetic shift gives all ones and the XOR flips the 63 bits below the
  // sign; positives stay as they are. -0.0 becomes -1, just before 0.0 at 0, and a NaN gets a
  // fixed place too, where plain < would give the sort no valid order.
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

void add_point(double& s, double v) {
  if (!std::isnan(v)) s = std::max(s, std::abs(v));
}

void add_point(double& s, doc::Point2 p) {
  add_point(s, p[0]);
  add_point(s, p[1]);
}

// The largest of 1 and every coordinate of the sketch's defining points.
double sketch_scale(const doc::EntityList& entities) {
  double s = 1.0;
  for (const auto& e : entities) {
    std::visit(
        [&](const auto& sh) {
          using S = std::decay_t<decltype(sh)>;
          if constexpr (std::is_same_v<S, doc::shape::Line> || std::is_same_v<S, doc::shape::Rect>) {
            add_point(s, sh.a);
            add_point(s, sh.b);
          } else if constexpr (std::is_same_v<S, doc::shape::Arc>) {
            add_point(s, sh.start);
            add_point(s, sh.through);
            add_point(s, sh.end);
            // The centre of a shallow arc can lie far beyond its three points, so it counts
            // towards the scale as well.
            if (auto c = sketch::arc_centre(sh.start, sh.through, sh.end)) add_point(s, {c->x, c->y});
          } else if constexpr (std::is_same_v<S, doc::shape::Circle>) {
            const auto c = sh.center;
            const double r = sh.radius;
            add_point(s, c);
            add_point(s, {c[0] + r, c[1]});
            add_point(s, {c[0] - r, c[1]});
            add_point(s, {c[0], c[1] + r});
            add_point(s, {c[0], c[1] - r});
          } else {
            for (const auto& p : sh.points) add_point(s, p);
          }
        },
        e.shape);
  }
  return s;
}

std::vector<Point2> spline_samples(const std::vector<doc::Point2>& pts, bool closed) {
  std::vector<Point2> out;
  if (pts.empty()) return out;
  out.push_back(pt(pts[0]));
  const auto spans = sketch::spline_spans(pts, closed);
  if (spans.empty()) return out;
  for (const auto& s : spans) {
    // Starts at 1 because a span's first point is already there as the end of the one before: one
    // open span gives 17 points.
    for (int j = 1; j <= 16; ++j) {
      const double t = j / 16.0, u = 1.0 - t;
      out.push_back(u * u * u * s.p0 + 3.0 * u * u * t * s.c1 + 3.0 * u * t * t * s.c2 + t * t * t * s.p3);
    }
  }
  // The last sample of a closed spline falls on the first point again; the caller's closed flag
  // makes the joining piece instead.
  if (closed) out.pop_back();
  return out;
}

doc::Point2 dp2(Point2 p) {
  return {p.x, p.y};
}

}  // namespace

Pieces shape_pieces(const doc::Shape& shape) {
  return std::visit(
      [](const auto& s) -> Pieces {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, doc::shape::Line>) {
          return {{LinePiece{pt(s.a), pt(s.b)}}, false};
        } else if constexpr (std::is_same_v<S, doc::shape::Arc>) {
          auto c = sketch::arc_centre(s.start, s.through, s.end);
          if (!c) return {};
          return {{arc_piece(*c, pt(s.start), pt(s.through), pt(s.end))}, false};
        } else if constexpr (std::is_same_v<S, doc::shape::Circle>) {
          // A circle is marked by the piece's own full flag; `closed` stands for a loop of several
          // pieces, which trim_entity treats differently.
          return {{ArcPiece{pt(s.center), s.radius, 0.0, kTwoPi, true}}, false};
        } else if constexpr (std::is_same_v<S, doc::shape::Rect>) {
          // Corners in order around the rect: a (0,0) and b (4,2) give (0,0), (4,0), (4,2), (0,2).
          std::vector<Point2> corners{pt(s.a), {s.b[0], s.a[1]}, pt(s.b), {s.a[0], s.b[1]}};
          return {polyline_pieces(corners, true), true};
        } else if constexpr (std::is_same_v<S, doc::shape::Polyline>) {
          std::vector<Point2> pts;
          pts.reserve(s.points.size());
          for (const auto& p : s.points) pts.push_back(pt(p));
          return {polyline_pieces(pts, s.closed), s.closed && pts.size() > 2};
        } else {
          return {polyline_pieces(spline_samples(s.points, s.closed), s.closed), s.closed};
        }
      },
      shape);
}

namespace {

// The shape of a run of pieces: nothing, a line, an arc through the piece's
// middle, or an open polyline.
std::optional<doc::Shape> pieces_to_shape(const std::vector<TrimPiece>& pieces) {
  if (pieces.empty()) return std::nullopt;
  if (pieces.size() == 1) {
    if (const auto* l = std::get_if<LinePiece>(&pieces[0])) return doc::shape::Line{dp2(l->a), dp2(l->b)};
    const auto& a = pieces[0];
    return doc::shape::Arc{dp2(piece_point(a, 0.0)), dp2(piece_point(a, 0.5)), dp2(piece_point(a, 1.0))};
  }
  // Only the ends of the pieces are kept, which loses nothing for line pieces. Arcs and circles
  // are one piece each, so a longer run holds lines only. Each piece must start where the one
  // before it ends.
  doc::shape::Polyline pl;
  pl.points.push_back(dp2(piece_point(pieces[0], 0.0)));
  for (const auto& p : pieces) pl.points.push_back(dp2(piece_point(p, 1.0)));
  return pl;
}

}  // namespace

doc::DocResult<std::optional<std::vector<doc::Shape>>> trim_entity(const doc::EntityList& entities,
                                                                   std::uint32_t entity, doc::Point2 point) {
  const std::optional<std::size_t> self = entities.position_of(entity);
  if (!self)
    return std::unexpected(doc::DocError::command("the sketch has no entity " + std::to_string(entity)));
  const doc::Entity* found = &entities[*self];
  // Only the trimmed entity can't be a spline; other splines still cut it, through their sampled
  // pieces.
  if (std::holds_alternative<doc::shape::Spline>(found->shape)) {
    return std::unexpected(doc::DocError::command("a spline can't be trimmed"));
  }
  const Pieces own = shape_pieces(found->shape);
  std::vector<doc::Shape> out;
  // An empty list means that the entity goes, unlike nullopt, which leaves it as it is.
  if (own.pieces.empty()) return out;
  const std::size_t n = own.pieces.size();
  const double tol = 1e-7 * sketch_scale(entities);

  // The picked piece: the nearest, the earlier on ties.
  const Point2 x = pt(point);
  Nearest pick = nearest_on_piece(x, own.pieces[0], 0);
  for (std::size_t i = 1; i < n; ++i) {
    const Nearest c = nearest_on_piece(x, own.pieces[i], i);
    if (c.distance < pick.distance) pick = c;
  }
  const std::size_t k = pick.index;
  const TrimPiece& p = own.pieces[k];
  const auto* parc = std::get_if<ArcPiece>(&p);
  const bool full = parc && parc->full;

  std::vector<double> cuts;
  // The piece's own ends bound the stretch where nothing crosses it. A full circle has no ends, so
  // only real crossings cut it.
  if (!full) cuts = {0.0, 1.0};
  std::vector<Point2> cand;
  auto cut_with = [&](const TrimPiece& q) {
    cand.clear();
    meeting_candidates(p, q, tol, cand);
    for (Point2 c : cand) {
      // A candidate must lie on the other piece as well as on the picked one, as the two may meet
      // only when extended.
      if (!lies_on(q, c, tol)) continue;
      if (auto t = parameter_on(p, c, tol)) cuts.push_back(*t);
    }
  };
  std::size_t e = 0;
  for (const doc::Entity& other : entities) {
    if (e++ == *self) continue;
    for (const auto& q : shape_pieces(other.shape).pieces) cut_with(q);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The neighbours share a corner with the picked piece and would cut it there, so they are left
    // out; the other pieces of the entity do cut it where it crosses itself. Written as i + 1 == k
    // because k - 1 would wrap at k = 0.
    if (i == k || i + 1 == k || i == k + 1) continue;
    // In a loop the first and last pieces are neighbours too: with n = 4 and k = 0 this leaves out
    // 3 and 1.
    if (own.closed && (i == (k + n - 1) % n || i == (k + 1) % n)) continue;
    cut_with(own.pieces[i]);
  }

  std::ranges::sort(cuts, {}, total_order_key);
  const double len = parc ? std::abs(parc->sweep) * parc->radius
                          : geom2d::norm(std::get<LinePiece>(p).b - std::get<LinePiece>(p).a);
  // The tolerance as a share of the piece's length: tol 1e-5 on a length of 50 gives 2e-7. The max
  // keeps a piece of no length from dividing by zero; eps is then 1 and the cuts 0 and 1 fall
  // together.
  const double eps = tol / std::max(len, tol);
  std::vector<double> kept;
  for (double v : cuts) {
    if (!kept.empty() && std::abs(v - kept.back()) <= eps) continue;
    kept.push_back(v);
  }
  const double t0 = pick.t;
  auto last_at_or_below = [&]() -> std::optional<std::size_t> {
    std::optional<std::size_t> i;
    for (std::size_t j = 0; j < kept.size(); ++j) {
      if (kept[j] <= t0) i = j;
    }
    return i;
  };

  if (full) {
    // One crossing or none doesn't bound a stretch, so the whole circle goes.
    if (kept.size() < 2) return out;
    // Parameters 0 and 1 are the same place on a circle. One of them is dropped, and if there were
    // no other cuts, that was a single crossing.
    if (kept.front() <= eps && std::abs(kept.back() - 1.0) <= eps) {
      if (kept.size() == 2) return out;
      kept.pop_back();
    }
    // A pick before the first cut lies in the stretch that runs through the circle's start, so it
    // begins at the last cut. With cuts 0.2 and 0.7 and a pick at 0.1, lo is 0.7 and hi becomes
    // 1.2.
    const std::size_t i = last_at_or_below().value_or(kept.size() - 1);
    const double lo = kept[i];
    double hi = i + 1 < kept.size() ? kept[i + 1] : kept[0];
    if (lo >= hi) hi += 1.0;
    // What stays runs from the end of the removed stretch round to its start: in that example from
    // 1.2 over half a turn to 1.7.
    const double a0 = parc->start + parc->sweep * hi;
    const double span = (lo + 1.0 - hi) * parc->sweep;
    const ArcPiece rest{parc->centre, parc->radius, a0, span, false};
    out.push_back(doc::shape::Arc{dp2(piece_point(rest, 0.0)), dp2(piece_point(rest, 0.5)),
                                  dp2(piece_point(rest, 1.0))});
    return out;
  }

  // A picked piece no longer than the tolerance leaves a single cut: there
  // is no stretch around the point to take away, so the entity stays whole.
  if (kept.size() < 2) return std::nullopt;
  // A pick at the very end finds the last cut, which starts no stretch, so it is held to the one
  // before: cuts 0, 0.4, 1 and a pick at 1 take away 0.4 to 1.
  const std::size_t i = std::min(last_at_or_below().value_or(0), kept.size() - 2);
  const double lo = kept[i], hi = kept[i + 1];

  std::optional<TrimPiece> before, after;
  if (parc) {
    // A remainder no longer than the tolerance is dropped, so a pick next to an end or corner
    // leaves no sliver behind.
    if (std::abs(lo * parc->sweep) * parc->radius > tol) {
      before = ArcPiece{parc->centre, parc->radius, parc->start, lo * parc->sweep, false};
    }
    if (std::abs((1.0 - hi) * parc->sweep) * parc->radius > tol) {
      after = ArcPiece{parc->centre, parc->radius, parc->start + hi * parc->sweep, (1.0 - hi) * parc->sweep,
                       false};
    }
  } else {
    const auto& l = std::get<LinePiece>(p);
    const Point2 plo = piece_point(p, lo), phi = piece_point(p, hi);
    if (geom2d::norm(plo - l.a) > tol) before = LinePiece{l.a, plo};
    if (geom2d::norm(l.b - phi) > tol) after = LinePiece{phi, l.b};
  }

  std::vector<std::vector<TrimPiece>> groups;
  if (own.closed) {
    // Opening a loop leaves one run, from the far side of the gap round to its near side: with n =
    // 4 and k = 1 it is after, 2, 3, 0, before.
    std::vector<TrimPiece> g;
    if (after) g.push_back(*after);
    for (std::size_t j = k + 1; j < n; ++j) g.push_back(own.pieces[j]);
    for (std::size_t j = 0; j < k; ++j) g.push_back(own.pieces[j]);
    if (before) g.push_back(*before);
    groups.push_back(std::move(g));
  } else {
    // An open entity falls into the run before the gap and the run after it. Either may be empty,
    // and pieces_to_shape then gives no shape for it.
    std::vector<TrimPiece> g1(own.pieces.begin(), own.pieces.begin() + static_cast<std::ptrdiff_t>(k));
    if (before) g1.push_back(*before);
    std::vector<TrimPiece> g2;
    if (after) g2.push_back(*after);
    for (std::size_t j = k + 1; j < n; ++j) g2.push_back(own.pieces[j]);
    groups.push_back(std::move(g1));
    groups.push_back(std::move(g2));
  }
  for (const auto& g : groups) {
    if (auto s = pieces_to_shape(g)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace corvantile::trim
