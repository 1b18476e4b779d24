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

// The most nodes a project holds: far more than any drawing or model is made
// of, and few enough that a project file of commands that doubles its tree
// again and again ends in seconds.
inline constexpr std::size_t kMaxNodes = 200'000;

// "the project would hold {count} nodes, more than the 200,000 a project may
// hold".
doc::DocError too_many_nodes(std::size_t count);

// Nothing, or NoSuchNode for a missing parent, or "node {parent} is not a
// group or a feature".
doc::DocResult<void> check_parent(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent);

// Nothing when the project has the asset, else "the project has no file
// {path}" (Project).
doc::DocResult<void> find_asset(const std::map<std::string, doc::AssetBytes>& assets, std::string_view path);

// The tests every stored node passes: transform, plane scale, node data,
// and an import's asset in the project. A node `restoring` after a delete
// that lacks its asset lost it when the project was saved without the node
// (a save keeps only the files its nodes show), which the message says with
// what to do: "the project has no file {path}: its file was dropped when the
// project was saved; import {file} again".
doc::DocResult<void> check_stored_node(const doc::Document& d, const doc::Node& node, bool restoring = false);

// "node id {id} is taken".
doc::DocError id_taken(std::uint64_t id);

// Why a node can't have an id that is 0, above kMaxNodeId or in use: "node
// id {id} is taken", or for a too large id "node id {id} is too large: the
// largest id a node may have is {kMaxNodeId}".
doc::DocError id_refused(std::uint64_t id);

}  // namespace corvantile::command
