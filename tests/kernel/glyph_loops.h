#pragma once

#include <string>
#include <vector>

#include "kernel/records.h"

// Glyph outlines of DejaVu Sans as profile regions: each outer contour with
// the contours inside it as holes, quadratic pieces raised to cubics.
namespace corvantile::kernel_test {

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The text's glyphs at `size` mm per em, set from the origin along x; lines
// repeat `rows` times, `row_gap` mm apart downward. Empty when the font is
// missing.
std::vector<kernel::ProfileLoop> glyph_loops(const std::u32string& text, double size, int rows = 1,
                                             double row_gap = 0.0);

}  // namespace corvantile::kernel_test
