#pragma once

// Placements of nodes as affine maps and back, shared by the commands that
// rewrite transforms (ungroup, transform_by, features from sketches).

#include <cstdint>
#include <span>

#include "core/geom/geom3d.h"
#include "doc/doc_error.h"
#include "doc/records.h"

namespace corvantile::command {

// The placement of a transform.
geom3d::Affine3 affine_of(const doc::Transform& t);

// A placement as translate, rotate (x, y, z degrees, within −180 … 180) and
// scale, rounded to 1e-6 mm, 1e-9 degree and 1e-9; zeros are positive.
// At ±90° about y the x rotation is 0 and z takes the whole turn.
doc::Transform transform_from_affine(const geom3d::Affine3& a);

// Where a node stands on the canvas: its placement, then each ancestor's
// in turn. An unknown node or ancestor is NoSuchNode.
doc::DocResult<geom3d::Affine3> world_placement(std::span<const doc::Node> nodes, std::uint64_t id);

}  // namespace corvantile::command
