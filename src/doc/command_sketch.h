#pragma once

// The shared steps of the sketch editing commands. Every sketch edit
// computes the sketch's new entity list and next entity id and stores both
// through `commit_sketch`, so its redo and undo are batches of plain `set`
// commands.

#include <cstdint>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "doc/command.h"
#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::command {

struct SketchEntities {
  doc::EntityList entities;
  std::uint32_t next_entity = 1;
};

// A copy of the sketch's entities (sharing their blocks) and next entity id. NoSuchNode, or Command
// "node {} isn't a sketch".
doc::DocResult<SketchEntities> sketch_entities(std::span<const doc::Node> nodes, std::uint64_t id);

// Stores the list and the next entity id as one batch of two `set`s:
// "next_entity" first, then "entities" (carrying the list itself, which
// shares the blocks it didn't change with the sketch's, and is checked over
// those it did). `next_entity` is carried in 64 bits; a value beyond the
// 32-bit range fails the `set`.
doc::DocResult<Applied> commit_sketch(doc::Document& d, std::uint64_t id, doc::EntityList entities,
                                      std::uint64_t next_entity);

// Drops every entity whose id is listed; the rest keep their order.
void remove_entities(doc::EntityList& entities, std::span<const std::uint32_t> ids);

// The closed profiles of the listed entities, cleaned with the sketch's own
// vector options. Command "the sketch doesn't have all those entities" when
// an id is missing or listed twice; the clean-up's error as Core. No listed
// entity gives no profile (and no clean-up).
doc::DocResult<std::vector<geom2d::Path2D>> selected_profiles(std::span<const doc::Node> nodes,
                                                              std::uint64_t id,
                                                              const doc::EntityList& entities,
                                                              std::span<const std::uint32_t> ids);

// The selected profiles, Command "pick closed shapes to combine" when none.
doc::DocResult<std::vector<geom2d::Path2D>> combine_operand(std::span<const doc::Node> nodes,
                                                            std::uint64_t id, const doc::EntityList& entities,
                                                            std::span<const std::uint32_t> ids);

// The sketch group's tolerance of the node's option set (mm).
double sketch_tolerance(std::span<const doc::Node> nodes, std::uint64_t id);

// The shapes of operation outlines: straight outlines as closed polylines,
// one-turn arc outlines about one centre as circles, anything else one
// shape per segment.
std::vector<doc::Shape> outline_shapes(std::span<const geom2d::Path2D> outlines);

// Replaces the consumed entities by the outlines' shapes, appended with ids
// from `next_entity` on, and commits the sketch.
doc::DocResult<Applied> outlines_to_entities(doc::Document& d, std::uint64_t id, doc::EntityList entities,
                                             std::uint64_t next_entity,
                                             std::span<const std::uint32_t> consumed,
                                             std::span<const geom2d::Path2D> outlines);

}  // namespace corvantile::command
