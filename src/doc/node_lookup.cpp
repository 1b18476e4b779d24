#include "doc/node_lookup.h"

#include <algorithm>

#include "doc/command_tree.h"

namespace corvantile::command {

namespace {

thread_local NodeLookup* active = nullptr;

}  // namespace

void NodeLookup::rebuild(std::span<const doc::Node> nodes) {
  clear();
  positions_.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    positions_.try_emplace(nodes[i].id, i);
    if (nodes[i].parent)
      ++children_[*nodes[i].parent];
    else
      ++top_level_;
  }
  in_order_ = command::in_tree_order(nodes);
  sync(nodes);
  valid_ = true;
}

void NodeLookup::clear() {
  positions_.clear();
  children_.clear();
  top_level_ = 0;
  data_ = nullptr;
  size_ = 0;
  valid_ = false;
  in_order_ = false;
}

std::optional<std::size_t> NodeLookup::position(std::uint64_t id) const {
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

std::size_t NodeLookup::child_count(std::optional<std::uint64_t> parent) const {
  if (!parent) return top_level_;
  auto it = children_.find(*parent);
  return it == children_.end() ? 0 : it->second;
}

void NodeLookup::enter_from(std::span<const doc::Node> nodes, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last && i < nodes.size(); ++i) positions_[nodes[i].id] = i;
}

bool NodeLookup::in_chain(std::span<const doc::Node> nodes, std::uint64_t id,
                          std::optional<std::uint64_t> from) const {
  // A chain longer than the list runs in a loop.
  for (std::size_t steps = 0; from && steps <= nodes.size(); ++steps) {
    if (*from == id) return true;
    std::optional<std::size_t> at = position(*from);
    if (!at) return false;
    from = nodes[*at].parent;
  }
  return false;
}

bool NodeLookup::leaf_in_order(std::span<const doc::Node> nodes, std::size_t pos) const {
  const doc::Node& leaf = nodes[pos];
  if (leaf.parent) {
    if (pos == 0 || !in_chain(nodes, *leaf.parent, nodes[pos - 1].id)) return false;
  }
  // The node after it was open under the node before it; with the leaf in
  // between it must hang from one of the leaf's ancestors.
  if (pos + 1 < nodes.size()) {
    const auto& next_parent = nodes[pos + 1].parent;
    if (next_parent && !in_chain(nodes, *next_parent, leaf.parent)) return false;
  }
  return true;
}

void NodeLookup::count_child(std::optional<std::uint64_t> parent) {
  if (parent)
    ++children_[*parent];
  else
    ++top_level_;
}

void NodeLookup::uncount_child(std::optional<std::uint64_t> parent) {
  if (!parent) {
    --top_level_;
    return;
  }
  auto it = children_.find(*parent);
  if (it != children_.end() && --it->second == 0) children_.erase(it);
}

void NodeLookup::inserted(std::span<const doc::Node> nodes, std::size_t pos) {
  const doc::Node& node = nodes[pos];
  enter_from(nodes, pos, nodes.size());
  count_child(node.parent);
  sync(nodes);
  // A node that already has children (ids of the list naming it) stands
  // apart from them.
  if (in_order_) in_order_ = child_count(node.id) == 0 && leaf_in_order(nodes, pos);
}

void NodeLookup::removed(std::span<const doc::Node> nodes,
                         std::span<const std::pair<std::size_t, doc::Node>> gone) {
  if (gone.empty()) return;
  for (const auto& [pos, n] : gone) {
    positions_.erase(n.id);
    uncount_child(n.parent);
  }
  // Whole subtrees leave a list in tree order as it was; a node taken
  // without its children leaves them behind.
  for (const auto& [pos, n] : gone) {
    if (children_.contains(n.id)) in_order_ = false;
  }
  enter_from(nodes, gone.front().first, nodes.size());
  sync(nodes);
}

void NodeLookup::moved(std::span<const doc::Node> nodes, std::size_t from, std::size_t to, std::size_t count,
                       std::optional<std::uint64_t> old_parent) {
  enter_from(nodes, std::min(from, to), std::max(from, to) + count);
  const doc::Node& node = nodes[to];
  if (old_parent != node.parent) {
    uncount_child(old_parent);
    count_child(node.parent);
  }
  sync(nodes);
  // A node moved with all its descendants keeps the order; a leaf taken
  // out leaves the rest in order, and where it lands decides.
  if (in_order_ && count == 1) in_order_ = child_count(node.id) == 0 && leaf_in_order(nodes, to);
}

void NodeLookup::inserted_many(std::span<const doc::Node> nodes, std::span<const std::size_t> positions) {
  if (positions.empty()) return;
  for (std::size_t pos : positions) count_child(nodes[pos].parent);
  enter_from(nodes, positions.front(), nodes.size());
  sync(nodes);
  in_order_ = command::in_tree_order(nodes);
}

void NodeLookup::appended(std::span<const doc::Node> nodes) {
  const doc::Node& node = nodes.back();
  positions_[node.id] = nodes.size() - 1;
  count_child(node.parent);
  sync(nodes);
  in_order_ = false;
}

void NodeLookup::reparented(std::span<const doc::Node> nodes, std::size_t pos,
                            std::optional<std::uint64_t> old_parent) {
  uncount_child(old_parent);
  count_child(nodes[pos].parent);
  in_order_ = false;
}

void NodeLookup::reordered(std::span<const doc::Node> nodes, bool in_order) {
  enter_from(nodes, 0, nodes.size());
  sync(nodes);
  in_order_ = in_order;
}

const NodeLookup* lookup_for(std::span<const doc::Node> nodes) {
  return active != nullptr && active->covers(nodes) ? active : nullptr;
}

NodeLookup* active_lookup() {
  return active;
}

ActiveLookup::ActiveLookup(NodeLookup& lookup, std::span<const doc::Node> nodes)
    : active_(active == nullptr) {
  if (!active_) {
    // Another index is kept meanwhile: this one won't follow the changes.
    if (active != &lookup) lookup.clear();
    return;
  }
  // A list changed outside a command within the same storage and length
  // (replaced whole, say) mostly shows at its ends.
  const bool ends_agree = nodes.empty() || (lookup.position(nodes.front().id) == 0 &&
                                            lookup.position(nodes.back().id) == nodes.size() - 1);
  if (!lookup.covers(nodes) || !ends_agree) lookup.rebuild(nodes);
  active = &lookup;
}

ActiveLookup::~ActiveLookup() {
  if (active_) active = nullptr;
}

}  // namespace corvantile::command
