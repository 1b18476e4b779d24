#pragma once

// Trimming a sketch entity: the stretch around a picked point, between the
// nearest places where other geometry of the sketch crosses the entity, goes;
// the rest stays as new shapes.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "core/geom/point.h"
#include "doc/doc_error.h"
#include "doc/records.h"

namespace corvantile::trim {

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

struct Pieces {
  std::vector<TrimPiece> pieces;
  bool closed = false;
};

// The point of a piece at parameter t in [0, 1].
Point2 piece_point(const TrimPiece& p, double t);

// The pieces of a shape: a line, an arc (none when its points lie in a
// line), a full circle, a rect or polyline as line pieces, a spline sampled
// at 16 points per span as a polyline.
Pieces shape_pieces(const doc::Shape& shape);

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

// The shape of a run of pieces: nothing, a line, an arc through the piece's
// middle, or an open polyline.
std::optional<doc::Shape> pieces_to_shape(const std::vector<TrimPiece>& pieces);

// The shapes that replace entity `entity` of the sketch when it is trimmed
// at `point` (possibly none: the entity goes). No value when there is
// nothing to trim there: the picked stretch of the entity has no length (a
// repeated point of a polyline, a line from a point to itself), and the
// entity stays as it is. The list is not changed.
doc::DocResult<std::optional<std::vector<doc::Shape>>> trim_entity(const doc::EntityList& entities,
                                                                   std::uint32_t entity, doc::Point2 point);

}  // namespace corvantile::trim
