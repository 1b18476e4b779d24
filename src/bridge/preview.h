#pragma once

// The drawable form of a mesh import (shown as solidify or split): the
// triangles of every prepared body, and the planar and cylindrical faces the
// solid conversion would make with their outlines, for picking and drawing.

#include <memory>

#include "bridge/bridge_error.h"
#include "bridge/shape_document.h"
#include "core/options/options.h"
#include "doc/cache.h"

namespace corvantile::bridge {

// The part of a mesh geometry that does not depend on where the bodies are
// placed: per triangle its face row, the faces and their outline segments,
// in the prepared mesh's own coordinates.
struct MeshPreview {
  std::vector<std::uint32_t> triangle_face;
  FaceTable faces;
  EdgeTable edges;
};

// What the runner keeps for one imported file between runs of the nodes
// that import it.
struct InputRunState {
  std::shared_ptr<cache::SharedInput> input;
  cache::Memo<ShapeAnalysis> analysis_memo;  // by the reading options
  cache::Memo<MeshPreview> preview_memo;     // by the mesh options, origin mode cleared
};

// The faces, outlines and triangles of the input's prepared bodies, placed
// by the origin mode of `o`. The placement-free part is memoised in the
// state's preview memo; a walk stopped by a cancel returns what it has and
// is not kept.
std::expected<MeshGeometry, BridgeError> mesh_preview(InputRunState& state, const options::OptionsJson& o);

}  // namespace corvantile::bridge
