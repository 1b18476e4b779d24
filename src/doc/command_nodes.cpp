// The primitive node commands: batch, add_node, delete and restore.

#include "doc/command_nodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_checks.h"
#include "doc/command_tree.h"

namespace corvantile::command {

namespace {

bool id_in_use(std::span<const doc::Node> nodes, std::uint64_t id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const doc::Node& n) { return n.id == id; });
}

}  // namespace

doc::DocError id_taken(std::uint64_t id) {
  return doc::DocError::command(fmt::format("node id {} is taken", id));
}

doc::DocResult<void> check_parent(std::span<const doc::Node> nodes, std::optional<std::uint64_t> parent) {
  if (!parent) return {};
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const doc::Node& n) { return n.id == *parent; });
  if (it == nodes.end()) return std::unexpected(doc::DocError::no_such_node(*parent));
  if (!holds_children(*it))
    return std::unexpected(
        doc::DocError::command(fmt::format("node {} is not a group or a feature", *parent)));
  return {};
}

doc::DocResult<doc::SharedBytes> find_asset(const std::map<std::string, doc::SharedBytes>& assets,
                                            std::string_view path) {
  auto it = assets.find(std::string(path));
  if (it == assets.end())
    return std::unexpected(doc::DocError::project(fmt::format("the project has no file {}", path)));
  return it->second;
}

doc::DocResult<void> check_stored_node(const doc::Document& d, const doc::Node& node) {
  if (auto ok = check_transform(node.transform); !ok) return ok;
  if (auto ok = check_plane_scale(node.kind, node.transform.scale); !ok) return ok;
  if (auto ok = check_node(node); !ok) return ok;
  if (const auto* import = std::get_if<doc::kind::Import>(&node.kind)) {
    if (auto found = find_asset(d.assets, import->asset); !found) return std::unexpected(found.error());
  }
  return {};
}

Result apply_op(Document& d, const op::Batch& c) {
  return apply_batch(d, c.commands);
}

Result apply_op(Document& d, const op::AddNode& c) {
  const doc::Node& node = c.node;
  if (node.id == 0 || node.id > kMaxNodeId || id_in_use(d.nodes, node.id))
    return std::unexpected(id_taken(node.id));
  if (auto ok = check_parent(d.nodes, node.parent); !ok) return std::unexpected(ok.error());
  if (auto ok = check_stored_node(d, node); !ok) return std::unexpected(ok.error());
  d.next_id = std::max(d.next_id, node.id + 1);
  const std::size_t at = insert_position(d.nodes, node.parent, c.index);
  d.nodes.insert(d.nodes.begin() + static_cast<std::ptrdiff_t>(at), node);
  return Applied{make(c), make(op::Delete{node.id}), {node.id}};
}

Result apply_op(Document& d, const op::Delete& c) {
  const std::vector<std::uint64_t> ids = subtree_ids(d.nodes, c.id);
  auto entries = removed_entries(d.nodes, ids);
  if (!entries) return std::unexpected(entries.error());
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> gone(d.nodes.size(), false);
  op::Restore undo;
  for (auto& [pos, node] : *entries) {
    gone[pos] = true;
    undo.positions.push_back(pos);
    undo.nodes.push_back(std::move(node));
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < d.nodes.size(); ++i) {
    if (gone[i]) continue;
    if (w != i) d.nodes[w] = std::move(d.nodes[i]);
    ++w;
  }
  d.nodes.resize(w);
  return Applied{make(c), make(std::move(undo)), ids};
}

Result apply_op(Document& d, const op::Restore& c) {
  if (c.nodes.size() != c.positions.size())
    return std::unexpected(doc::DocError::command("restore needs a position per node"));
  // The same tests as add_node, and ids unique among the listed nodes too.
  std::unordered_set<std::uint64_t> listed;
  for (const doc::Node& n : d.nodes) listed.insert(n.id);
  for (const doc::Node& n : c.nodes) {
    if (n.id == 0 || n.id > kMaxNodeId || !listed.insert(n.id).second) return std::unexpected(id_taken(n.id));
  }
  for (const doc::Node& n : c.nodes) {
    if (auto ok = check_stored_node(d, n); !ok) return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    const std::size_t at = std::min<std::uint64_t>(c.positions[i], d.nodes.size());
    d.nodes.insert(d.nodes.begin() + static_cast<std::ptrdiff_t>(at), c.nodes[i]);
    d.next_id = std::max(d.next_id, c.nodes[i].id + 1);
  }
  for (const doc::Node& n : c.nodes) {
    if (auto ok = check_parent(d.nodes, n.parent); !ok) return std::unexpected(ok.error());
  }
  if (!c.nodes.empty()) {
    if (std::optional<std::uint64_t> looped = first_in_parent_loop(d.nodes))
      return std::unexpected(doc::DocError::command(fmt::format("node {} is inside itself", *looped)));
  }
  Command undo = make(op::Batch{});
  if (!c.nodes.empty()) {
    std::unordered_set<std::uint64_t> ids;
    for (const doc::Node& n : c.nodes) ids.insert(n.id);
    auto top = std::find_if(c.nodes.begin(), c.nodes.end(),
                            [&](const doc::Node& n) { return !n.parent || !ids.contains(*n.parent); });
    undo = make(op::Delete{top != c.nodes.end() ? top->id : c.nodes.front().id});
  }
  return Applied{make(c), std::move(undo), node_ids(c.nodes)};
}

}  // namespace corvantile::command
