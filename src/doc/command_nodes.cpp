// The primitive node commands: batch, add_node, delete and restore.

#include "doc/command_nodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/util/numfmt.h"
#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_checks.h"
#include "doc/command_journal.h"
#include "doc/command_tree.h"

namespace corvantile::command {

namespace {

// Where nodes inserted one after the other at these positions of a list of
// `size` nodes (each clamped to the list's length then) stand at the end:
// the last one inserted stands where it went in, and each earlier one at its
// position among the places the later ones left free.
std::vector<std::size_t> restored_positions(std::size_t size, std::span<const std::uint64_t> positions) {
  // A place stays free until a node is assigned to it. With size 3 and positions {1, 1}, the
  // second node takes place 1 and the first then takes place 2, just as inserting both at 1 pushes
  // the first one along.
  const std::size_t total = size + positions.size();
  // Free places counted in a Fenwick tree, one per place of the final list.
  std::vector<std::size_t> tree(total + 1, 0);
  // Builds the tree in one pass: the entries that feed tree[i] have lower indexes, so its sum is
  // complete when it is passed up to i plus its lowest set bit (6 passes to 8).
  for (std::size_t i = 1; i <= total; ++i) {
    tree[i] += 1;
    if (const std::size_t up = i + (i & (~i + 1)); up <= total) tree[up] += tree[i];
  }
  std::size_t top = 1;
  while (top * 2 <= total) top *= 2;
  std::vector<std::size_t> out(positions.size());
  // Runs backwards because only the last insertion is never shifted by a later one. At step i
  // there are size + i + 1 free places, and the clamp keeps rank at or below size + i, so a place
  // is always found.
  for (std::size_t i = positions.size(); i-- > 0;) {
    // The place with `rank` free places before it.
    std::size_t rank = std::min<std::uint64_t>(positions[i], size + i);
    std::size_t at = 0;
    for (std::size_t step = top; step > 0; step /= 2) {
      // Skips a block of places while its free count still fits in rank. The test is <= so that
      // taken places right before the target are skipped too and the descent ends on a free one.
      if (at + step <= total && tree[at + step] <= rank) {
        at += step;
        rank -= tree[at];
      }
    }
    out[i] = at;  // the (at + 1)-th place, 0-based
    // Marks the place as taken in each tree entry that counts it, so earlier nodes pass over it.
    for (std::size_t j = at + 1; j <= total; j += j & (~j + 1)) --tree[j];
  }
  return out;
}

}  // namespace

bool id_in_use(const doc::Document& d, std::uint64_t id) {
  // Every id lies below next_id, so an id from there on is free without a
  // look at the nodes.
  if (id >= d.next_id) return false;
  return find_node(d.nodes, id) != nullptr;
}

doc::DocError id_taken(std::uint64_t id) {
  return doc::DocError::command(fmt::format("node id {} is taken", id));
}

doc::DocError id_refused(std::uint64_t id) {
  if (id > kMaxNodeId)
    return doc::DocError::command(
        fmt::format("node id {} is too large: the largest id a node may have is {}", id, kMaxNodeId));
  return id_taken(id);
}

doc::DocError too_many_nodes(std::size_t count) {
  return doc::DocError::command(
      fmt::format("the project would hold {} nodes, more than the {} a project may hold",
                  numfmt::integer(static_cast<unsigned long long>(count)),
                  numfmt::integer(static_cast<unsigned long long>(kMaxNodes))));
}

// A node without a parent stands at the top level and always passes.
doc::DocResult<void> check_parent(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent) {
  if (!parent) return {};
  const doc::Node* it = find_node(nodes, *parent);
  if (it == nullptr) return std::unexpected(doc::DocError::no_such_node(*parent));
  if (!holds_children(*it))
    return std::unexpected(
        doc::DocError::command(fmt::format("node {} is not a group or a feature", *parent)));
  return {};
}

doc::DocResult<void> find_asset(const std::map<std::string, doc::AssetBytes>& assets, std::string_view path) {
  // The map's default ordering compares std::string keys only, so the view has to be copied for
  // the lookup.
  if (!assets.contains(std::string(path)))
    return std::unexpected(doc::DocError::project(fmt::format("the project has no file {}", path)));
  return {};
}

doc::DocResult<void> check_stored_node(const doc::Document& d, const doc::Node& node, bool restoring) {
  if (auto ok = check_transform(node.transform); !ok) return ok;
  if (auto ok = check_plane_scale(node.kind, node.transform.scale); !ok) return ok;
  if (auto ok = check_node(node); !ok) return ok;
  if (const auto* import = std::get_if<doc::kind::Import>(&node.kind)) {
    if (auto found = find_asset(d.assets, import->asset); !found) {
      doc::DocError e = std::move(found.error());
      if (restoring)
        e.text +=
            fmt::format(": its file was dropped when the project was saved; import {} again", import->file);
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

Result apply_op(Document& d, const op::Batch& c) {
  return apply_batch(d, c.commands);
}

// Only reads the document, so a refusal here leaves nothing to undo. The count in the message is
// the one the project would reach: with 200,000 nodes present it says 200,001.
doc::DocResult<void> check_added_node(const doc::Document& d, const doc::Node& node) {
  if (d.nodes.size() >= kMaxNodes) return std::unexpected(too_many_nodes(d.nodes.size() + 1));
  if (node.id == 0 || node.id > kMaxNodeId || id_in_use(d, node.id))
    return std::unexpected(id_refused(node.id));
  if (auto ok = check_parent(d.nodes, node.parent); !ok) return ok;
  return check_stored_node(d, node);
}

Result apply_op(Document& d, const op::AddNode& c) {
  const doc::Node& node = c.node;
  if (auto ok = check_added_node(d, node); !ok) return std::unexpected(ok.error());
  // Keeps every id below next_id, which id_in_use relies on for its shortcut. With next_id 5,
  // adding id 9 makes it 10, while a free id 3 leaves it at 5. The sum can't overflow, as ids
  // above kMaxNodeId were refused. The Delete returned as undo doesn't lower next_id again.
  d.next_id = std::max(d.next_id, node.id + 1);
  const std::size_t at = insert_position(d.nodes, node.parent, c.index);
  d.nodes.insert(d.nodes.begin() + static_cast<std::ptrdiff_t>(at), node);
  journal::node_inserted(at);
  return Applied{make(c), make(op::Delete{node.id}), {node.id}};
}

Result apply_op(Document& d, const op::Delete& c) {
  const std::vector<std::uint64_t> ids = subtree_ids(d.nodes, c.id);
  auto entries = removed_entries(d.nodes, ids);
  if (!entries) return std::unexpected(entries.error());
  // Restore inserts one node after the other, so the positions must ascend. Deleting B and C from
  // A B C D records 1 and 2: B goes back into A D at 1, then C at 2, giving A B C D. In the other
  // order C would end up after D.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> gone(d.nodes.size(), false);
  op::Restore undo;
  for (auto& [pos, node] : *entries) {
    gone[pos] = true;
    undo.positions.push_back(pos);
    undo.nodes.push_back(std::move(node));
  }
  std::vector<std::pair<std::size_t, doc::Node>> removed;
  std::size_t w = 0;
  // Closes the gaps in one pass. w never passes i, so no kept node is overwritten before it has
  // been moved, and the w != i test avoids moving a node onto itself. The removed nodes are
  // collected with their old positions, ascending as the journal expects.
  for (std::size_t i = 0; i < d.nodes.size(); ++i) {
    if (gone[i]) {
      removed.emplace_back(i, std::move(d.nodes[i]));
      continue;
    }
    if (w != i) d.nodes[w] = std::move(d.nodes[i]);
    ++w;
  }
  d.nodes.resize(w);
  journal::nodes_removed(std::move(removed));
  return Applied{make(c), make(std::move(undo)), ids};
}

// Counts, ids and node data are tested before the list is touched. Parents and loops can only be
// judged once the nodes are in, so a failure there leaves a changed list that the journal's
// recording has to put back.
Result apply_op(Document& d, const op::Restore& c) {
  if (c.nodes.size() != c.positions.size())
    return std::unexpected(doc::DocError::command("restore needs a position per node"));
  // Counts on the document holding at most kMaxNodes already, since the unsigned difference would
  // wrap otherwise.
  if (c.nodes.size() > kMaxNodes - d.nodes.size())
    return std::unexpected(too_many_nodes(d.nodes.size() + c.nodes.size()));
  // The same tests as add_node, and ids unique among the listed nodes too.
  std::unordered_set<std::uint64_t> listed;
  // Starting from the document's ids lets the one insert below catch both a clash with an existing
  // node and an id listed twice.
  for (const doc::Node& n : d.nodes) listed.insert(n.id);
  for (const doc::Node& n : c.nodes) {
    if (n.id == 0 || n.id > kMaxNodeId || !listed.insert(n.id).second)
      return std::unexpected(id_refused(n.id));
  }
  for (const doc::Node& n : c.nodes) {
    if (auto ok = check_stored_node(d, n, /*restoring=*/true); !ok) return std::unexpected(ok.error());
  }
  // All put in at once, where inserting them one after the other would.
  const std::vector<std::size_t> places = restored_positions(d.nodes.size(), c.positions);
  std::vector<std::pair<std::size_t, doc::Node>> added;
  added.reserve(c.nodes.size());
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    added.emplace_back(places[i], c.nodes[i]);
    d.next_id = std::max(d.next_id, c.nodes[i].id + 1);
  }
  // The journal wants ascending positions. No two places are equal, so sorting by place alone
  // settles the order.
  std::ranges::sort(added, {}, &std::pair<std::size_t, doc::Node>::first);
  std::vector<std::size_t> at;
  at.reserve(added.size());
  for (const auto& [pos, node] : added) at.push_back(pos);
  insert_positions(d.nodes, added);
  journal::nodes_inserted(std::move(at));
  // A listed node's parent may itself be listed, even further on, so this test would wrongly
  // refuse whole subtrees if it ran before the insertion.
  for (const doc::Node& n : c.nodes) {
    if (auto ok = check_parent(d.nodes, n.parent); !ok) return std::unexpected(ok.error());
  }
  // Existing parents don't rule out a loop: nodes 7 and 8 that name each other as parent both pass
  // the test above.
  if (!c.nodes.empty()) {
    if (std::optional<std::uint64_t> looped = first_in_parent_loop(d.nodes))
      return std::unexpected(doc::DocError::command(fmt::format("node {} is inside itself", *looped)));
  }
  // Restoring nothing is undone by an empty batch, as there is no node to delete.
  Command undo = make(op::Batch{});
  if (!c.nodes.empty()) {
    std::unordered_set<std::uint64_t> ids;
    for (const doc::Node& n : c.nodes) ids.insert(n.id);
    // Picks the first listed node whose parent isn't listed, the root of a subtree that Delete
    // recorded; deleting it takes its descendants along. For node 4 under 2 and node 5 under 4,
    // that is 4, wherever it stands in the list.
    auto top = std::find_if(c.nodes.begin(), c.nodes.end(),
                            [&](const doc::Node& n) { return !n.parent || !ids.contains(*n.parent); });
    undo = make(op::Delete{top != c.nodes.end() ? top->id : c.nodes.front().id});
  }
  return Applied{make(c), std::move(undo), node_ids(c.nodes)};
}

}  // namespace corvantile::command
