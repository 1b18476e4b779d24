/*
 * Answers questions about the node tree, which is stored as a flat list whose nodes name their
 * parent by id, and reorders, removes and inserts nodes in that list by position. Queries over
 * many nodes build a `TreeIndex`; it holds positions, so it is valid only until the list changes.
 * Queries about one node ask the running command's `NodeLookup` first and scan the list when there
 * is none. Tree order here is depth-first, parents before children and siblings in list order.
 * Parents may be missing or form loops, so the climbs are bounded and the walks mark what they
 * have seen.
 */
#include "doc/command_tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "doc/node_lookup.h"

namespace corvantile::command {

// The children of all nodes share one array: those of the node at `pos` are `list_[start_[pos]]`
// up to `list_[start_[pos + 1]]`. For A, B under A, C under A and D under B, `start_` is 0, 2, 3,
// 3, 3 and `list_` is 1, 2, 3.
TreeIndex::TreeIndex(std::span<const doc::Node> nodes) {
  by_id_.reserve(nodes.size());
  // If an id occurs twice the first position stays, which agrees with the linear search in
  // `node_position`.
  for (std::size_t i = 0; i < nodes.size(); ++i) by_id_.try_emplace(nodes[i].id, i);
  // Counting sort of the children by parent position keeps list order.
  std::vector<std::size_t> parent_pos(nodes.size(), nodes.size());
  start_.assign(nodes.size() + 1, 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].parent) {
      roots_.push_back(i);
      continue;
    }
    auto it = by_id_.find(*nodes[i].parent);
    // A node whose parent isn't in the list is neither a root nor a child, so walks from the top
    // don't reach it.
    if (it == by_id_.end()) continue;
    parent_pos[i] = it->second;
    // Counted one slot further on, so that the running sum below turns the counts into start
    // offsets.
    ++start_[it->second + 1];
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) start_[i + 1] += start_[i];
  list_.resize(start_[nodes.size()]);
  // The next free slot of each parent; a copy, because `start_` must keep the offsets.
  std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (parent_pos[i] < nodes.size()) list_[fill[parent_pos[i]]++] = i;
  }
}

std::optional<std::size_t> node_position(std::span<const doc::Node> nodes, std::uint64_t id) {
  if (const NodeLookup* lookup = lookup_for(nodes)) {
    std::optional<std::size_t> pos = lookup->position(id);
    // A position from the lookup is used only if the node there has that id; otherwise the list
    // itself is searched. That the lookup has no such id is taken as the answer.
    if (!pos || (*pos < nodes.size() && nodes[*pos].id == id)) return pos;
  }
  auto it = std::ranges::find(nodes, id, &doc::Node::id);
  if (it == nodes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - nodes.begin());
}

const doc::Node* find_node(std::span<const doc::Node> nodes, std::uint64_t id) {
  std::optional<std::size_t> pos = node_position(nodes, id);
  // The pointer leads into the caller's list and doesn't outlive a change of its storage.
  return pos ? &nodes[*pos] : nullptr;
}

std::optional<std::size_t> TreeIndex::position(std::uint64_t id) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

std::span<const std::size_t> TreeIndex::children(std::size_t pos) const {
  // `pos` must be a position in the indexed list. The span points into the index, so the index has
  // to outlive it.
  return std::span<const std::size_t>(list_).subspan(start_[pos], start_[pos + 1] - start_[pos]);
}

std::span<const std::size_t> TreeIndex::children_of(std::optional<std::uint64_t> parent) const {
  if (!parent) return roots_;
  std::optional<std::size_t> pos = position(*parent);
  if (!pos) return {};
  return children(*pos);
}

namespace {

// Depth-first from `first`, calling visit(pos) parents before children.
template <typename Visit>
void walk_from(const TreeIndex& index, std::size_t count, std::span<const std::size_t> first, Visit&& visit) {
  std::vector<bool> seen(count, false);
  // An explicit stack of child lists, each with the next entry to take, so a deep tree can't
  // exhaust the call stack.
  std::vector<std::pair<std::span<const std::size_t>, std::size_t>> stack;
  stack.emplace_back(first, 0);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list.size()) {
      stack.pop_back();
      continue;
    }
    // Taken and advanced before the push below, which may reallocate the stack and leave `list`
    // and `next` dangling.
    const std::size_t pos = list[next++];
    if (seen[pos]) continue;  // only a loop of parents comes back
    seen[pos] = true;
    visit(pos);
    stack.emplace_back(index.children(pos), 0);
  }
}

}  // namespace

bool holds_children(const doc::Node& node) {
  return std::holds_alternative<doc::kind::Group>(node.kind) ||
         std::holds_alternative<doc::kind::Feature>(node.kind);
}

std::vector<std::size_t> tree_order(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent) {
  const TreeIndex index(nodes);
  std::vector<std::size_t> out;
  out.reserve(nodes.size());
  // The parent itself isn't included. From the top, nodes in a parent loop or under a missing
  // parent are left out, so the result can be shorter than the list; `normalise_tree_order` relies
  // on that.
  walk_from(index, nodes.size(), index.children_of(parent), [&](std::size_t pos) { out.push_back(pos); });
  return out;
}

void walk_node_tree(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent,
                    std::vector<std::uint64_t>& out) {
  const TreeIndex index(nodes);
  walk_from(index, nodes.size(), index.children_of(parent), [&](std::size_t pos) {
    // Groups are left out of the result, but the walk still goes through them to their children.
    if (!std::holds_alternative<doc::kind::Group>(nodes[pos].kind)) out.push_back(nodes[pos].id);
  });
}

std::vector<std::uint64_t> nodes_in_tree_order(std::span<const doc::Node> nodes) {
  std::vector<std::uint64_t> out;
  walk_node_tree(nodes, std::nullopt, out);
  return out;
}

bool is_inside_feature(std::span<const doc::Node> nodes, std::uint64_t id) {
  const TreeIndex index(nodes);
  std::optional<std::size_t> at = index.position(id);
  // A chain longer than the list runs in a loop.
  for (std::size_t steps = 0; at && steps <= nodes.size(); ++steps) {
    const doc::Node& n = nodes[*at];
    if (!n.parent) return false;
    at = index.position(*n.parent);
    // Only ancestors are tested, so a feature at the top level isn't inside a feature itself.
    if (at && std::holds_alternative<doc::kind::Feature>(nodes[*at].kind)) return true;
  }
  return false;
}

std::vector<std::uint64_t> subtree_ids(std::span<const doc::Node> nodes, std::uint64_t id) {
  // The id asked for comes first, even when no such node exists.
  std::vector<std::uint64_t> out{id};
  // A node that is missing or has no children needs no index (most commands
  // name such a node): the running command's index knows, else one pass
  // over the list.
  if (const NodeLookup* lookup = lookup_for(nodes)) {
    if (!lookup->position(id) || lookup->child_count(id) == 0) return out;
  } else if (find_node(nodes, id) == nullptr ||
             std::ranges::none_of(nodes, [&](const doc::Node& n) { return n.parent == id; })) {
    return out;
  }
  const TreeIndex index(nodes);
  std::optional<std::size_t> pos = index.position(id);
  if (!pos) return out;
  std::vector<bool> seen(nodes.size(), false);
  // Marked at the start, so a loop of parents that leads back here doesn't list the node twice.
  seen[*pos] = true;
  std::vector<std::size_t> queue{*pos};
  // The queue grows while it is read, which gives the descendants level by level: children first,
  // then grandchildren, not in depth-first order.
  for (std::size_t q = 0; q < queue.size(); ++q) {
    for (std::size_t c : index.children(queue[q])) {
      if (seen[c]) continue;
      seen[c] = true;
      queue.push_back(c);
      out.push_back(nodes[c].id);
    }
  }
  return out;
}

std::vector<std::uint64_t> ancestor_chain(std::span<const doc::Node> nodes, std::uint64_t id) {
  std::vector<std::uint64_t> out{id};
  const doc::Node* at = find_node(nodes, id);
  // A chain longer than the list runs in a loop.
  while (at != nullptr && at->parent && out.size() <= nodes.size()) {
    // The parent's id is added before it is looked up, so a missing parent still appears as the
    // last entry of the chain.
    out.push_back(*at->parent);
    at = find_node(nodes, *at->parent);
  }
  return out;
}

std::vector<std::uint64_t> node_ids(std::span<const doc::Node> nodes) {
  std::vector<std::uint64_t> out;
  out.reserve(nodes.size());
  for (const doc::Node& n : nodes) out.push_back(n.id);
  return out;
}

std::optional<std::size_t> sibling_index(std::span<const doc::Node> nodes, std::uint64_t id) {
  if (const NodeLookup* lookup = lookup_for(nodes)) {
    // The siblings after it are counted: a node a command names is most
    // often one of the last.
    std::optional<std::size_t> pos = lookup->position(id);
    if (!pos) return std::nullopt;
    const std::optional<std::uint64_t>& parent = nodes[*pos].parent;
    std::size_t after = 0;
    for (std::size_t i = *pos + 1; i < nodes.size(); ++i)
      if (nodes[i].parent == parent) ++after;
    // With five children and two of them after this one, the index is 5 - 1 - 2 = 2.
    return lookup->child_count(parent) - 1 - after;
  }
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const doc::Node& n) { return n.id == id; });
  if (it == nodes.end()) return std::nullopt;
  std::size_t count = 0;
  for (auto s = nodes.begin(); s != it; ++s)
    if (s->parent == it->parent) ++count;
  return count;
}

std::size_t subtree_end(std::span<const doc::Node> nodes, std::size_t pos) {
  // Relies on the descendants standing directly after the node, as they do in tree order. For A, B
  // under A, C under B and a top-level D, the end from position 0 is 3; a descendant beyond D
  // would not be counted.
  std::unordered_set<std::uint64_t> open{nodes[pos].id};
  std::size_t i = pos + 1;
  for (; i < nodes.size(); ++i) {
    const std::optional<std::uint64_t>& parent = nodes[i].parent;
    if (!parent || !open.contains(*parent)) break;
    open.insert(nodes[i].id);
  }
  return i;
}

namespace {

// The list position of the sibling with this index among the `count`
// children of `parent`, leaving out the node at `skip` (none: nodes.size()):
// searched from the end when it is among the later half.
std::size_t sibling_position(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent,
                             std::uint64_t index, std::size_t count, std::size_t skip) {
  const auto is_sibling = [&](std::size_t i) { return i != skip && nodes[i].parent == parent; };
  // True for the later half, without doubling an index that could overflow. It needs `index <
  // count`, which the callers check: with five siblings, index 3 gives 3 >= 2 and is found as
  // number 1 from the end.
  if (index >= count - index) {
    std::uint64_t from_end = count - 1 - index;
    for (std::size_t i = nodes.size(); i-- > 0;) {
      if (!is_sibling(i)) continue;
      if (from_end == 0) return i;
      --from_end;
    }
    return nodes.size();
  }
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!is_sibling(i)) continue;
    if (seen == index) return i;
    ++seen;
  }
  return nodes.size();
}

}  // namespace

std::size_t insert_position(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent,
                            std::optional<std::uint64_t> index) {
  if (const NodeLookup* lookup = lookup_for(nodes)) {
    // Passing the list's size as the moved node means that none is left out of the count.
    if (lookup->in_tree_order()) return place_in_tree_order(nodes, *lookup, parent, index, nodes.size());
    const std::size_t count = lookup->child_count(parent);
    // Without tree order a new last sibling may stand anywhere after the others, so it goes to the
    // end of the list.
    if (!index || *index >= count) return nodes.size();
    return sibling_position(nodes, parent, *index, count, nodes.size());
  }
  if (!index) return nodes.size();
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent != parent) continue;
    if (seen == *index) return i;
    ++seen;
  }
  return nodes.size();
}

std::size_t place_in_tree_order(std::span<const doc::Node> nodes, const NodeLookup& lookup,
                                std::optional<std::uint64_t> parent, std::optional<std::uint64_t> index,
                                std::size_t moved) {
  std::size_t count = lookup.child_count(parent);
  // A node moved within its own parent isn't counted among the siblings: of three children, moving
  // one to index 2 leaves a count of 2 and so places it last.
  if (moved < nodes.size() && nodes[moved].parent == parent) --count;
  // The position refers to the list as it stands, with the moved node still in it.
  if (index && *index < count) return sibling_position(nodes, parent, *index, count, moved);
  // The last sibling goes right after the parent's last descendant (a
  // top-level node at the end).
  if (!parent) return nodes.size();
  std::optional<std::size_t> at = lookup.position(*parent);
  return at ? subtree_end(nodes, *at) : nodes.size();
}

doc::DocResult<std::vector<std::pair<std::size_t, doc::Node>>> removed_entries(
    std::span<const doc::Node> nodes, std::span<const std::uint64_t> ids) {
  if (lookup_for(nodes) != nullptr) {
    std::vector<std::pair<std::size_t, doc::Node>> out;
    out.reserve(ids.size());
    for (std::uint64_t id : ids) {
      std::optional<std::size_t> pos = node_position(nodes, id);
      if (!pos) return std::unexpected(doc::DocError::no_such_node(id));
      // The entries hold copies of the nodes with their positions, in the order of `ids` rather
      // than of the list.
      out.emplace_back(*pos, nodes[*pos]);
    }
    return out;
  }
  // The first position of each id asked for, found in one pass over the list.
  std::unordered_map<std::uint64_t, std::size_t> first;
  first.reserve(ids.size());
  // The list's size marks an id not found yet. The test in the pass below then keeps the first
  // position if an id occurs twice.
  for (std::uint64_t id : ids) first.try_emplace(id, nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto it = first.find(nodes[i].id);
    if (it != first.end() && it->second == nodes.size()) it->second = i;
  }
  std::vector<std::pair<std::size_t, doc::Node>> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    const std::size_t pos = first.at(id);
    if (pos == nodes.size()) return std::unexpected(doc::DocError::no_such_node(id));
    out.emplace_back(pos, nodes[pos]);
  }
  return out;
}

std::vector<bool> parent_chain_loops(std::span<const doc::Node> nodes) {
  const TreeIndex index(nodes);
  enum class Chain : std::uint8_t { Unknown, OnPath, Ends, Loops };
  std::vector<Chain> chain(nodes.size(), Chain::Unknown);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    path.clear();
    std::size_t at = start;
    Chain result = Chain::Ends;
    for (;;) {
      // A chain settled by an earlier start needs no second climb, so each node is put on a path
      // only once.
      if (chain[at] == Chain::Ends || chain[at] == Chain::Loops) {
        result = chain[at];
        break;
      }
      // Settled paths no longer carry this mark, so meeting it means that the climb has come back
      // to its own path.
      if (chain[at] == Chain::OnPath) {
        result = Chain::Loops;
        break;
      }
      chain[at] = Chain::OnPath;
      path.push_back(at);
      const auto& parent = nodes[at].parent;
      if (!parent) break;
      std::optional<std::size_t> next = index.position(*parent);
      if (!next) break;
      at = *next;
    }
    // The whole path shares the result, so nodes that merely lead into a loop are marked too: for
    // A under B, B under C and C under B, all three are.
    for (std::size_t p : path) chain[p] = result;
  }
  std::vector<bool> out(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) out[i] = chain[i] == Chain::Loops;
  return out;
}

std::optional<std::uint64_t> first_in_parent_loop(std::span<const doc::Node> nodes) {
  const std::vector<bool> loops = parent_chain_loops(nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (loops[i]) return nodes[i].id;
  return std::nullopt;
}

bool in_tree_order(std::span<const doc::Node> nodes) {
  // Each node's parent must be the node itself opened last or one of its
  // still open ancestors: then the list is the depth-first walk itself.
  std::vector<std::uint64_t> open;
  for (const doc::Node& n : nodes) {
    if (n.parent) {
      while (!open.empty() && open.back() != *n.parent) open.pop_back();
      if (open.empty()) return false;
    } else {
      // A top-level node closes everything before it. In A, B under A, top-level C, D under A,
      // nothing is open when D comes, so the list isn't in tree order.
      open.clear();
    }
    open.push_back(n.id);
  }
  return true;
}

bool normalise_tree_order(std::vector<doc::Node>& nodes) {
  if (in_tree_order(nodes)) return true;
  const std::vector<std::size_t> order = tree_order(nodes, std::nullopt);
  // The walk missed nodes in a loop or under a missing parent. Permuting by a short order would
  // lose them, so the list stays as it is and the caller is told.
  if (order.size() != nodes.size()) return false;
  bool in_order = true;
  for (std::size_t i = 0; i < order.size() && in_order; ++i) in_order = order[i] == i;
  if (in_order) return true;
  permute_nodes(nodes, order);
  return true;
}

void permute_nodes(std::vector<doc::Node>& nodes, std::span<const std::size_t> order) {
  // Moved in place, cycle by cycle: only the nodes out of place move, and
  // the list keeps its storage (a new list per command would cost an
  // allocation as large as the project).
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    // `order[i]` is the old position of the node that belongs at i, and must be a permutation for
    // the cycles to close. With {2, 0, 1}, A B C becomes C A B: A is held, C moves to 0, B to 2,
    // and A fills the slot left at 1.
    doc::Node held = std::move(nodes[start]);
    std::size_t at = start;
    while (order[at] != start) {
      nodes[at] = std::move(nodes[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    nodes[at] = std::move(held);
    placed[at] = true;
  }
}

void unpermute_nodes(std::vector<doc::Node>& nodes, std::span<const std::size_t> order) {
  std::vector<std::size_t> back(order.size());
  // The inverse order: {2, 0, 1} gives {1, 2, 0}, which turns C A B back into A B C.
  for (std::size_t i = 0; i < order.size(); ++i) back[order[i]] = i;
  permute_nodes(nodes, back);
}

void erase_positions(std::vector<doc::Node>& nodes, std::span<const std::size_t> positions) {
  std::size_t w = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // `positions` must ascend without repeats, since one cursor follows both lists; an entry out
    // of order would hold it up and the later ones would be kept.
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    // Skipped while nothing has been removed yet, which also avoids moving a node onto itself.
    if (w != i) nodes[w] = std::move(nodes[i]);
    ++w;
  }
  nodes.resize(w);
}

void insert_positions(std::vector<doc::Node>& nodes, std::vector<std::pair<std::size_t, doc::Node>>& added) {
  if (added.empty()) return;
  const std::size_t old_size = nodes.size();
  nodes.resize(old_size + added.size());
  // From the back: each slot takes the last added node that belongs there,
  // else the last old node not yet placed; once every added node is in, the
  // old nodes before stand where they were.
  std::size_t old = old_size;
  std::size_t next = added.size();
  for (std::size_t w = nodes.size(); next > 0 && w-- > 0;) {
    // Each `first` is a position in the finished list, ascending. Adding X at 1 and Y at 3 to A B
    // C fills the slots from the back with C, Y, B, X, giving A X B Y C. The added nodes are moved
    // out of `added`.
    if (next > 0 && added[next - 1].first == w) {
      nodes[w] = std::move(added[--next].second);
    } else {
      nodes[w] = std::move(nodes[--old]);
    }
  }
}

}  // namespace corvantile::command
