#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/formats.h"
#include "core/options/options.h"

// The preview picture of one input file: vector art (SVG, SVGZ, DXF) drawn
// as the sketch its conversion would make, every other kind as its placed
// bodies, shaded in the picture's view.
namespace corvantile::preview_input {

// Errors: the import's (vector art) or the load's and placement's (meshes).
core::CoreResult<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                 const options::VectorOptions& vector,
                                                 const options::MeshOptions& mesh,
                                                 const options::PictureOptions& picture);

}  // namespace corvantile::preview_input
