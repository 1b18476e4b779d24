#pragma once

// Helpers of the primitive node commands that other commands share.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::command {

// The largest id a node may have: one more must still be a valid next_id.
inline constexpr std::uint64_t kMaxNodeId = std::numeric_limits<std::uint64_t>::max() - 1;

// Nothing, or NoSuchNode for a missing parent, or "node {parent} is not a
// group or a feature".
doc::DocResult<void> check_parent(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent);

// The bytes of an asset, or "the project has no file {path}" (Project).
doc::DocResult<doc::SharedBytes> find_asset(const std::map<std::string, doc::SharedBytes>& assets,
                                            std::string_view path);

// The tests every stored node passes: transform, plane scale, node data,
// and an import's asset in the project.
doc::DocResult<void> check_stored_node(const doc::Document& d, const doc::Node& node);

// "node id {id} is taken".
doc::DocError id_taken(std::uint64_t id);

}  // namespace corvantile::command
