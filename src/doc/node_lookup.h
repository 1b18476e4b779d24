#pragma once

// The id → list position index of an open project's nodes, kept across
// commands so that a command finds the nodes it names, counts siblings and
// keeps the tree order at a cost that follows what it touches, not the size
// of the project.
//
// A project holds one (it is never copied with the project: a copy starts
// without). While `command::apply` runs a command the index is active on
// that thread: the changes the command records (inserted, removed, moved
// nodes) update it as they are made, and the walks in command_tree.h use it
// for the node list it was made for. It answers for a list only while the
// list has the storage and length it was synchronised with; anything else
// (a list changed outside a command, a copy) builds it anew on the next
// command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doc/records.h"

namespace corvantile::command {

class NodeLookup {
 public:
  NodeLookup() = default;
  // A copy starts empty: the positions belong to the list they were made
  // for.
  NodeLookup(const NodeLookup&) {}
  NodeLookup& operator=(const NodeLookup&) {
    clear();
    return *this;
  }
  NodeLookup(NodeLookup&&) noexcept = default;
  NodeLookup& operator=(NodeLookup&&) noexcept = default;

  // Builds the index for the list (one pass, plus one for the tree order).
  void rebuild(std::span<const doc::Node> nodes);
  // Forgets everything: the next use builds the index anew.
  void clear();
  // Whether the index answers for this list.
  bool covers(std::span<const doc::Node> nodes) const {
    return valid_ && nodes.data() == data_ && nodes.size() == size_;
  }

  // The list position of the node with this id.
  std::optional<std::size_t> position(std::uint64_t id) const;
  // How many nodes have this parent (none: the top-level nodes).
  std::size_t child_count(std::optional<std::uint64_t> parent) const;
  // Whether the list is in tree order (every node reached from the top,
  // each directly followed by its descendants).
  bool in_tree_order() const { return in_order_; }

  // The changes of a command, reported right after they are made to the
  // list `nodes`.
  void inserted(std::span<const doc::Node> nodes, std::size_t pos);
  // `gone`: the nodes taken out, by their positions before (ascending).
  void removed(std::span<const doc::Node> nodes, std::span<const std::pair<std::size_t, doc::Node>> gone);
  // `count` nodes: the moved node and the descendants that follow it.
  void moved(std::span<const doc::Node> nodes, std::size_t from, std::size_t to, std::size_t count,
             std::optional<std::uint64_t> old_parent);
  // Nodes inserted at once, at these positions of the list after (ascending).
  void inserted_many(std::span<const doc::Node> nodes, std::span<const std::size_t> positions);
  // The changes of a batch applied together (tree_batch.h): a node appended
  // at the end, a node given another parent in place. The list is out of
  // tree order until `reordered`.
  void appended(std::span<const doc::Node> nodes);
  void reparented(std::span<const doc::Node> nodes, std::size_t pos, std::optional<std::uint64_t> old_parent);
  // The list was put into tree order (or found out of it) as a whole.
  void reordered(std::span<const doc::Node> nodes, bool in_order);
  // The list was found in tree order as it stands.
  void found_in_order() { in_order_ = true; }
  // The list moved to new storage as it stood (grown ahead of additions).
  void relocated(std::span<const doc::Node> nodes) {
    if (valid_ && nodes.size() == size_) sync(nodes);
  }

 private:
  void sync(std::span<const doc::Node> nodes) {
    data_ = nodes.data();
    size_ = nodes.size();
  }
  void enter_from(std::span<const doc::Node> nodes, std::size_t first, std::size_t last);
  void count_child(std::optional<std::uint64_t> parent);
  void uncount_child(std::optional<std::uint64_t> parent);
  // Whether `id` is `from` or one of its ancestors.
  bool in_chain(std::span<const doc::Node> nodes, std::uint64_t id, std::optional<std::uint64_t> from) const;
  // Whether the leaf at `pos` stands where the tree order allows it, in a
  // list that was in tree order without it.
  bool leaf_in_order(std::span<const doc::Node> nodes, std::size_t pos) const;

  std::unordered_map<std::uint64_t, std::size_t> positions_;
  std::unordered_map<std::uint64_t, std::size_t> children_;  // by parent id
  std::size_t top_level_ = 0;
  const doc::Node* data_ = nullptr;
  std::size_t size_ = 0;
  bool valid_ = false;
  bool in_order_ = false;
};

// The index active on this thread for this list, or null.
const NodeLookup* lookup_for(std::span<const doc::Node> nodes);

// Makes the index active on this thread for its lifetime (built first when
// it doesn't answer for the list); an inner scope leaves the outer one's.
class ActiveLookup {
 public:
  ActiveLookup(NodeLookup& lookup, std::span<const doc::Node> nodes);
  ~ActiveLookup();
  ActiveLookup(const ActiveLookup&) = delete;
  ActiveLookup& operator=(const ActiveLookup&) = delete;

 private:
  bool active_;
};

// The index active on this thread, to report changes to; null outside a
// command.
NodeLookup* active_lookup();

}  // namespace corvantile::command
