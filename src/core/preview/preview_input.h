#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/formats.h"
#include "core/options/options.h"

// The preview picture of one input file: vector art (SVG, SVGZ, DXF) drawn
// as the sketch its conversion would make, every other kind as the bodies a
// solid conversion would make (read, prepared and placed by the origin
// mode), each outer shell drawn as its coplanar-merged faces, shaded in the
// picture's view.
namespace corvantile::preview_input {

// Errors: the import's (vector art), or the load's and the preparation's
// (meshes), unchanged; Cancelled when the face merge was cancelled.
core::CoreResult<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                 const options::VectorOptions& vector,
                                                 const options::MeshOptions& mesh,
                                                 const options::PictureOptions& picture);

}  // namespace corvantile::preview_input
