#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/geom/vec3.h"
#include "core/model/export_records.h"

// The solids of a STEP file written by another program (the modelling
// kernel's writer), taken out as pre-written entities for our own STEP
// writer: the entities of the data section reachable from every
// MANIFOLD_SOLID_BREP or BREP_WITH_VOIDS, in ascending number, with the
// solids' numbers. The other program's header, framing and context entities
// are dropped; our writer renumbers what is kept.
namespace corvantile::step {

// Why a text gave no solid entities (tests and diagnostics read the text;
// callers treat every refusal alike).
using EntityRefusal = std::string;

// The entities of the solids in `text`, with `bounds` as the shape's box.
// Malformed statements are skipped one by one. Refused: no "DATA;" …
// "ENDSEC;" section, no parsable statement, no solid entity, a reference
// of a kept entity to a number that has no statement (the file would point
// at an unrelated entity once renumbered), or a DIRECTION of length zero.
std::expected<model::EntityShape, EntityRefusal> solid_entities(std::string_view text,
                                                                std::optional<geom3d::Box3> bounds);

}  // namespace corvantile::step
