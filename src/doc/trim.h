#pragma once

// Trimming a sketch entity: the stretch around a picked point, between the
// nearest places where other geometry of the sketch crosses the entity, goes;
// the rest stays as new shapes.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/geom/trim_pieces.h"
#include "doc/doc_error.h"
#include "doc/records.h"

namespace corvantile::trim {

using trim_pieces::TrimPiece;

struct Pieces {
  std::vector<TrimPiece> pieces;
  bool closed = false;
};

// The pieces of a shape: a line, an arc (none when its points lie in a
// line), a full circle, a rect or polyline as line pieces, a spline sampled
// at 16 points per span as a polyline.
Pieces shape_pieces(const doc::Shape& shape);

// The shapes that replace entity `entity` of the sketch when it is trimmed
// at `point` (possibly none: the entity goes). No value when there is
// nothing to trim there: the picked stretch of the entity has no length (a
// repeated point of a polyline, a line from a point to itself), and the
// entity stays as it is. The list is not changed.
doc::DocResult<std::optional<std::vector<doc::Shape>>> trim_entity(const doc::EntityList& entities,
                                                                   std::uint32_t entity, doc::Point2 point);

}  // namespace corvantile::trim
