#pragma once

#include <string>

#include "core/preview/picture.h"

// Helpers of the preview tests.
namespace corvantile::picture_test {

// A cube with corners `o` and `o + size` as a preview body: its 8 corners
// and one square face per side, normals outward.
preview::PreviewBody cube_body(geom3d::Vec3 o, double size, std::string name = "");

// Renders the SVG text with rsvg-convert to a PNG of the given width; the
// tool's error text, empty when it rendered.
std::string rsvg_render_error(const std::string& svg, int width = 200);

}  // namespace corvantile::picture_test
