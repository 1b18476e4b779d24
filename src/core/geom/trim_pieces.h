#pragma once

// The pieces a sketch entity is cut into for trimming: line segments and
// circular arcs with a parameter over [0, 1], where two pieces may meet, and
// where a point lies along a piece.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "core/geom/point.h"

namespace corvantile::trim_pieces {

using geom2d::Point2;

struct LinePiece {
  Point2 a, b;  // t runs from a (0) to b (1)
  bool operator==(const LinePiece&) const = default;
};

struct ArcPiece {
  Point2 centre;
  double radius = 0.0;
  double start = 0.0;  // radians
  double sweep = 0.0;  // signed, radians; positive counter-clockwise
  bool full = false;   // a whole circle
  bool operator==(const ArcPiece&) const = default;
};

using TrimPiece = std::variant<LinePiece, ArcPiece>;

// The arc about `centre` from `start` through `through` to `end`.
ArcPiece arc_piece(Point2 centre, Point2 start, Point2 through, Point2 end);

// The point of a piece at parameter t in [0, 1].
Point2 piece_point(const TrimPiece& p, double t);

// One line piece per consecutive point pair, plus the closing piece when
// `closed` and the list does not hold exactly two points.
std::vector<TrimPiece> polyline_pieces(const std::vector<Point2>& points, bool closed);

struct Nearest {
  std::size_t index = 0;
  double distance = 0.0;
  double t = 0.0;
};

// The parameter of the piece's point nearest to `x`: the best of 257
// samples, refined by 40 steps of ternary search around it.
Nearest nearest_on_piece(Point2 x, const TrimPiece& piece, std::size_t index);

// The points where p and q may meet, appended to `out`: where their lines
// and circles meet, or, for parallel lines, their ends. A line that passes
// outside a circle within tol touches it; one inside touches it while its
// two crossings lie within tol of each other, else crosses it twice.
void meeting_candidates(const TrimPiece& p, const TrimPiece& q, double tol, std::vector<Point2>& out);

// Whether x lies on the piece within tol.
bool lies_on(const TrimPiece& q, Point2 x, double tol);

// The parameter of x on the piece, clamped to [0, 1]; none when x lies
// farther than tol from it.
std::optional<double> parameter_on(const TrimPiece& p, Point2 x, double tol);

}  // namespace corvantile::trim_pieces
