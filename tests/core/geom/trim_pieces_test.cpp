#include "core/geom/trim_pieces.h"

#include <gtest/gtest.h>

namespace corvantile::trim_pieces {
namespace {

TEST(TrimPieces, NearestRefinesBetweenSamples) {
  const TrimPiece l = LinePiece{{0, 0}, {1, 0}};
  const Nearest on = nearest_on_piece({0.123456789, 0}, l, 4);
  EXPECT_EQ(on.index, 4u);
  EXPECT_NEAR(on.t, 0.123456789, 1e-9);
  // Off the piece the distance is flat near its minimum; the refinement
  // still lands well inside one sample step.
  const Nearest off = nearest_on_piece({0.123456789, 1}, l, 0);
  EXPECT_NEAR(off.t, 0.123456789, 1e-6);
  EXPECT_NEAR(off.distance, 1.0, 1e-12);
}

}  // namespace
}  // namespace corvantile::trim_pieces
