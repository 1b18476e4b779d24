#pragma once

// Walks and positions in a project's node tree. The tree is the parent links
// of the node list; a node's children are in their relative list order.
// Every walk is iterative over an index built once per call (id → position,
// position → children), so a crafted project's depth or size costs neither
// stack nor quadratic time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doc/doc_error.h"
#include "doc/records.h"

namespace corvantile::command {

// The first node with this id, or null, and its list position: through the
// index of a running command (node_lookup.h), else a linear scan for
// callers that look up a node or two (walks build a TreeIndex).
const doc::Node* find_node(std::span<const doc::Node> nodes, std::uint64_t id);
std::optional<std::size_t> node_position(std::span<const doc::Node> nodes, std::uint64_t id);

// The parent → children index of a node list. Nodes whose parent is no
// node's id are nobody's children and not roots.
class TreeIndex {
 public:
  explicit TreeIndex(std::span<const doc::Node> nodes);

  // The list position of the first node with this id.
  std::optional<std::size_t> position(std::uint64_t id) const;
  // Positions of the nodes without parent, in list order.
  std::span<const std::size_t> roots() const { return roots_; }
  // Positions of the children of the node at `pos`, in list order.
  std::span<const std::size_t> children(std::size_t pos) const;
  // Children of a parent id, or the roots for none; empty for an unknown id.
  std::span<const std::size_t> children_of(std::optional<std::uint64_t> parent) const;

 private:
  std::unordered_map<std::uint64_t, std::size_t> by_id_;
  std::vector<std::size_t> roots_;
  std::vector<std::size_t> start_;  // children of pos: list_[start_[pos] .. start_[pos + 1])
  std::vector<std::size_t> list_;
};

// Whether the node may have children: a group or a feature.
bool holds_children(const doc::Node& node);

// List positions in depth-first order from the children of `parent` (or the
// top-level nodes): each node directly followed by its descendants. Nodes
// whose parent is missing or that sit in a loop of parents are not reached;
// no position is listed twice.
std::vector<std::size_t> tree_order(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent);

// The same walk listing node ids and leaving out group nodes (their
// descendants are listed).
void walk_node_tree(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent,
                    std::vector<std::uint64_t>& out);
std::vector<std::uint64_t> nodes_in_tree_order(std::span<const doc::Node> nodes);

// Only tests call it: the tree query tested apart from the commands.
// Whether some ancestor of the node is a feature node; false for an unknown
// id and a node without parent.
bool is_inside_feature(std::span<const doc::Node> nodes, std::uint64_t id);

// The id first, then every node under it, breadth first, children in list
// order. An unknown id gives the id alone.
std::vector<std::uint64_t> subtree_ids(std::span<const doc::Node> nodes, std::uint64_t id);

// The id and those of its ancestors, nearest first, as far as nodes have
// them (a loop of parents ends when it comes back).
std::vector<std::uint64_t> ancestor_chain(std::span<const doc::Node> nodes, std::uint64_t id);

std::vector<std::uint64_t> node_ids(std::span<const doc::Node> nodes);

// How many siblings stand before the node in the list; none when no node
// has the id.
std::optional<std::size_t> sibling_index(std::span<const doc::Node> nodes, std::uint64_t id);

// The position just after the last descendant of the node at `pos`, in a
// list in tree order.
std::size_t subtree_end(std::span<const doc::Node> nodes, std::size_t pos);

// The list position at which a node with this parent and sibling index is
// inserted: in front of the sibling that has the index, else at the end
// (in a list in tree order kept by a running command's index, after the
// parent's last descendant, which is the same once the list is in tree
// order, and keeps it so).
std::size_t insert_position(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent,
                            std::optional<std::uint64_t> index);

class NodeLookup;

// In a list in tree order that `lookup` answers for: the position in front
// of which a node goes with this parent and sibling index, with the siblings
// counted without the node at `moved` (nodes.size(): none). It is the start
// of a sibling's subtree or the end of the parent's, so the list stays in
// tree order.
std::size_t place_in_tree_order(std::span<const doc::Node> nodes, const NodeLookup& lookup,
                                std::optional<std::uint64_t> parent, std::optional<std::uint64_t> index,
                                std::size_t moved);

// For each id in order, the position of the first node with it and a copy of
// the node; an unknown id is NoSuchNode.
doc::DocResult<std::vector<std::pair<std::size_t, doc::Node>>> removed_entries(
    std::span<const doc::Node> nodes, std::span<const std::uint64_t> ids);

// For each list position: whether the node's chain of parents never ends
// (it comes back to the node or runs into a loop above it).
std::vector<bool> parent_chain_loops(std::span<const doc::Node> nodes);

// The first node, in list order, whose chain of parents never ends; none
// when every chain ends.
std::optional<std::uint64_t> first_in_parent_loop(std::span<const doc::Node> nodes);

// Whether the list is in tree order: every node reached from the top, each
// directly followed by its descendants. Linear, without an index.
bool in_tree_order(std::span<const doc::Node> nodes);

// Rearranges the list: the node at position i afterwards is the one that
// stood at order[i] (a permutation of the positions). `unpermute_nodes`
// puts such a list back.
void permute_nodes(std::vector<doc::Node>& nodes, std::span<const std::size_t> order);
void unpermute_nodes(std::vector<doc::Node>& nodes, std::span<const std::size_t> order);

// Takes out the nodes at these positions (ascending), in one pass.
void erase_positions(std::vector<doc::Node>& nodes, std::span<const std::size_t> positions);
// Puts the nodes in at these positions of the longer list (ascending), in
// one pass.
void insert_positions(std::vector<doc::Node>& nodes, std::vector<std::pair<std::size_t, doc::Node>>& added);

// Puts the nodes into tree order when every node is reached from the top;
// otherwise leaves the list as it is. Whether the list is in tree order
// afterwards.
bool normalise_tree_order(std::vector<doc::Node>& nodes);

}  // namespace corvantile::command
