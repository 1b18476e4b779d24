#pragma once

// A project of many nodes of the kinds real projects hold, built the same
// way every time: groups of parts, each part a sketch of a dozen shapes with
// the features made from it (an extrusion of one of its regions, a fillet of
// two edges, primitives placed about it, a pattern of one of them) and a
// plane. About 420 bytes of project.json a node, so 10^5 nodes write about
// 42 MB; the numbers mix short decimals with the long ones that measured
// edges and rotated placements carry.

#include <cstdint>

#include "doc/project.h"

namespace corvantile::scale_fixtures {

// A project of exactly `nodes` nodes (at least 1) in tree order, next_id
// past them.
doc::ProjectModel scale_project(std::uint64_t nodes);

}  // namespace corvantile::scale_fixtures
