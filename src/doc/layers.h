#pragma once

// The layer view of the node tree: a shape with the features stacked on it
// (each wrapping exactly one child) reads as one layer whose modifiers can
// be reordered.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "doc/records.h"

namespace corvantile::layers {

// A push/pull, fillet, chamfer, shell, mirror or pattern feature, or an
// extrude or revolve that makes a new body.
bool is_modifier(const doc::Node& node);

// The layer a node belongs to: climbing through modifiers that wrap exactly
// one child. None only for an unknown id.
std::optional<std::uint64_t> layer_of(std::span<const doc::Node> nodes, std::uint64_t id);

struct Stack {
  std::vector<std::uint64_t> modifiers;  // bottom up, ending with the layer; empty when none
  std::uint64_t base = 0;
};

// Going down from the layer through modifiers with exactly one child that
// isn't a group.
Stack layer_stack(std::span<const doc::Node> nodes, std::uint64_t layer);

}  // namespace corvantile::layers
