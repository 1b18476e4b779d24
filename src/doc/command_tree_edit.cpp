// The tree editing commands: move (primitive), group, ungroup and duplicate
// (batches of primitive commands).

#include "doc/command_tree_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_create.h"
#include "doc/command_journal.h"
#include "doc/command_nodes.h"
#include "doc/command_tree.h"
#include "doc/node_lookup.h"
#include "doc/write.h"

namespace corvantile::command {

namespace {

using doc::DocError;

const doc::Node* find(std::span<const doc::Node> nodes, std::uint64_t id) {
  return find_node(nodes, id);
}

// Rounded to a step of 10^-digits, halves away from zero, −0 as +0.
double round_to(double v, double scale) {
  return std::round(v * scale) / scale + 0.0;
}

}  // namespace

geom3d::Affine3 affine_of(const doc::Transform& t) {
  return geom3d::affine_from_euler_degrees({t.translate[0], t.translate[1], t.translate[2]},
                                           {t.rotate[0], t.rotate[1], t.rotate[2]}, t.scale);
}

// Undoes a rotation about x, then y, then z: m[2][0] is then −sin(ry), and the entries read for rx
// and rz share a factor cos(ry), which is not negative and cancels in atan2. The scale sits apart
// in a.s and does not enter the angles.
doc::Transform transform_from_affine(const geom3d::Affine3& a) {
  const auto& m = a.m;
  // Rounding in composed maps can leave this entry a hair beyond ±1, where asin gives NaN.
  const double d = std::clamp(-m[2][0], -1.0, 1.0);
  const double ry = std::asin(d);
  double rx = 0.0;
  double rz = 0.0;
  // The limit is 1 − 1e-12, about 0.00008° short of ±90°. Nearer than that, cos(ry) is almost 0
  // and the four entries below are mostly rounding noise.
  if (std::abs(d) < 0.999999999999) {
    rx = std::atan2(m[2][1], m[2][2]);
    rz = std::atan2(m[1][0], m[0][0]);
  } else {
    // With rx held at 0, m[0][1] is −sin(rz) and m[1][1] is cos(rz), both free of cos(ry).
    rz = std::atan2(-m[0][1], m[1][1]);
  }
  constexpr double kDegrees = 57.29577951308232;
  doc::Transform t;
  // Rounding drops the noise of the trip through radians: asin(0.5) comes out as
  // 30.000000000000004 degrees and is stored as 30.
  t.rotate = {round_to(rx * kDegrees, 1e9), round_to(ry * kDegrees, 1e9), round_to(rz * kDegrees, 1e9)};
  t.translate = {round_to(a.t.x, 1e6), round_to(a.t.y, 1e6), round_to(a.t.z, 1e6)};
  t.scale = round_to(a.s, 1e9);
  return t;
}

doc::DocResult<geom3d::Affine3> world_placement(std::span<const doc::Node> nodes, std::uint64_t id) {
  // A running command's index, else one of this call.
  std::optional<TreeIndex> index;
  // The climb looks up one id per level, and without an index each lookup would scan the list.
  if (lookup_for(nodes) == nullptr) index.emplace(nodes);
  const auto position = [&](std::uint64_t at) {
    return index ? index->position(at) : node_position(nodes, at);
  };
  geom3d::Affine3 m = geom3d::affine_identity();
  std::optional<std::uint64_t> at = id;
  // Parent links form no loop in a checked project; a longer climb than the
  // list would be one, and stops.
  for (std::size_t steps = 0; at && steps <= nodes.size(); ++steps) {
    std::optional<std::size_t> pos = position(*at);
    // The loop allows one step more than there are nodes, so a chain through the whole list whose
    // last parent is missing still ends here as an error.
    if (!pos) return std::unexpected(DocError::no_such_node(*at));
    // The ancestor goes on the left, so it acts after the map built so far. Swapped, the group's
    // offset would be turned and scaled by its child.
    m = geom3d::affine_compose(affine_of(nodes[*pos].transform), m);
    at = nodes[*pos].parent;
  }
  return m;
}

// The checks come before the first change, so a refused move leaves the nodes as they were. The
// inverse is a Move to the old parent and index. Siblings are counted without the moved node, so
// that restores the place: B of A, B, C has old index 1, and put in at 1 of A, C it stands between
// them again.
Result apply_op(Document& d, const op::Move& c) {
  if (c.parent) {
    const doc::Node* parent = find(d.nodes, *c.parent);
    if (parent == nullptr) return std::unexpected(DocError::no_such_node(*c.parent));
    if (!holds_children(*parent))
      return std::unexpected(
          DocError::command(fmt::format("node {} is not a group or a feature", *c.parent)));
    // The list starts with c.id itself, so a node given as its own parent is refused too.
    const std::vector<std::uint64_t> below = subtree_ids(d.nodes, c.id);
    if (std::find(below.begin(), below.end(), *c.parent) != below.end())
      return std::unexpected(DocError::command("can't move a group into itself"));
  }
  std::optional<std::size_t> found = node_position(d.nodes, c.id);
  if (!found) return std::unexpected(DocError::no_such_node(c.id));
  const std::size_t from = *found;
  const std::optional<std::uint64_t> old_parent = d.nodes[from].parent;
  const std::size_t old_index = *sibling_index(d.nodes, c.id);
  Applied applied{make(c), make(op::Move{c.id, old_parent, old_index}), {c.id}};
  if (const NodeLookup* lookup = lookup_for(d.nodes); lookup != nullptr && lookup->in_tree_order()) {
    // In a list in tree order the node's descendants follow it: they move
    // with it, and the list stays in tree order.
    const std::size_t end = subtree_end(d.nodes, from);
    const std::size_t at = place_in_tree_order(d.nodes, *lookup, c.parent, c.index, from);
    // Written before the rotation, after which another node may stand at `from`.
    d.nodes[from].parent = c.parent;
    const auto pos = [&](std::size_t i) { return d.nodes.begin() + static_cast<std::ptrdiff_t>(i); };
    std::size_t to = at;
    if (at <= from) {
      std::rotate(pos(at), pos(from), pos(end));
    } else {
      // The nodes behind the block close up first, so it starts its own length before `at`: a
      // block of two at position 2 sent to 6 ends up at 4.
      std::rotate(pos(from), pos(end), pos(at));
      to = at - (end - from);
    }
    journal::nodes_moved(from, to, end - from, old_parent);
    return applied;
  }
  const auto it = d.nodes.begin() + static_cast<std::ptrdiff_t>(from);
  doc::Node node = std::move(*it);
  d.nodes.erase(it);
  node.parent = c.parent;
  // Asked after the erase, so the index counts siblings without the node. Its descendants stay
  // where they are in the list and follow through their parent links.
  const std::size_t at = insert_position(d.nodes, c.parent, c.index);
  d.nodes.insert(d.nodes.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
  journal::nodes_moved(from, at, 1, old_parent);
  return applied;
}

// The group takes the parent and sibling index of the first id as given, which need not be the
// first in the list. Each child is then moved to the group's end, so the order of the moves
// becomes the sibling order.
Result apply_op(Document& d, const op::Group& c) {
  if (c.children.empty()) return std::unexpected(DocError::command("group what? no children given"));
  const doc::Node* first = find(d.nodes, c.children.front());
  if (first == nullptr) return std::unexpected(DocError::no_such_node(c.children.front()));
  const std::optional<std::uint64_t> parent = first->parent;
  const std::size_t index = *sibling_index(d.nodes, first->id);
  auto id = allocate_node_id(d, c.id);
  if (!id) return std::unexpected(id.error());
  doc::Node group;
  group.id = *id;
  group.name = c.name.value_or("Group");
  group.parent = parent;
  group.kind = doc::kind::Group{};
  // The children in list order (unknown ids last, as given), once each.
  std::vector<std::pair<std::size_t, std::uint64_t>> listed;
  // SIZE_MAX sorts unknown ids behind the real positions; the Move made for such an id is what
  // reports it.
  for (std::uint64_t child : c.children)
    listed.emplace_back(node_position(d.nodes, child).value_or(SIZE_MAX), child);
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint64_t> ids;
  for (const auto& [pos, child] : listed) ids.push_back(child);
  // Copies of a known id share a position, so the sort puts them side by side as unique needs: 7,
  // 3, 7 at positions 4, 1, 4 becomes 3, 7, 7 and then 3, 7.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<Command> batch{make(op::AddNode{std::move(group), index})};
  for (std::uint64_t child : ids) batch.push_back(make(op::Move{child, *id, std::nullopt}));
  return apply_batch(d, batch);
}

// The children keep their place on the canvas: each gets the node's placement composed with its
// own. The batch is complete before it is applied, so the loop reads a list that does not change.
Result apply_op(Document& d, const op::Ungroup& c) {
  const doc::Node* node = find(d.nodes, c.id);
  if (node == nullptr) return std::unexpected(DocError::no_such_node(c.id));
  if (!holds_children(*node))
    return std::unexpected(DocError::command(fmt::format("node {} is not a group", c.id)));
  const std::size_t k = *sibling_index(d.nodes, c.id);
  const std::optional<std::uint64_t> parent = node->parent;
  const geom3d::Affine3 g = affine_of(node->transform);
  std::vector<Command> batch;
  std::uint64_t i = 0;
  for (const doc::Node& child : d.nodes) {
    if (child.parent != c.id) continue;
    const doc::Transform t = transform_from_affine(geom3d::affine_compose(g, affine_of(child.transform)));
    batch.push_back(make(op::Set{child.id, "transform", doc::transform_to_value(t)}));
    // The node still stands among the siblings and is pushed along: with k = 2, three children
    // take 2, 3 and 4, and it ends at 5.
    batch.push_back(make(op::Move{child.id, parent, k + i++}));
  }
  // Last, when no child names the node as its parent any more.
  batch.push_back(make(op::Delete{c.id}));
  return apply_batch(d, batch);
}

Result apply_op(Document& d, const op::Duplicate& c) {
  // Breadth first puts a parent before its children, so the batch adds each copy after the copy it
  // hangs under.
  const std::vector<std::uint64_t> ids = subtree_ids(d.nodes, c.id);
  std::uint64_t top = 0;
  if (c.new_id) {
    if (*c.new_id == 0 || *c.new_id > kMaxNodeId || find(d.nodes, *c.new_id) != nullptr)
      return std::unexpected(id_refused(*c.new_id));
    top = *c.new_id;
  } else {
    top = d.next_id;
  }
  const doc::Node* node = find(d.nodes, c.id);
  if (node == nullptr) return std::unexpected(DocError::no_such_node(c.id));
  // Refused before the copies are made: duplicates of duplicates double the
  // tree each time.
  if (ids.size() > kMaxNodes - std::min(kMaxNodes, d.nodes.size()))
    return std::unexpected(too_many_nodes(d.nodes.size() + ids.size()));
  // Descendants are numbered from above the top copy and not below next_id: with next_id 10, a
  // new_id of 25 gives 26, 27 and so on, a free new_id of 5 gives 10, 11. At UINT64_MAX the count
  // stays put instead of wrapping to 0.
  std::uint64_t next = std::max(d.next_id, top == UINT64_MAX ? top : top + 1);
  std::unordered_map<std::uint64_t, std::uint64_t> new_ids;
  new_ids.reserve(ids.size());
  new_ids.emplace(c.id, top);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    new_ids.emplace(ids[i], next);
    if (next != UINT64_MAX) ++next;
  }
  const std::size_t k = *sibling_index(d.nodes, c.id);
  std::optional<TreeIndex> index_of;
  if (lookup_for(d.nodes) == nullptr) index_of.emplace(d.nodes);
  std::vector<Command> batch;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    doc::Node copy = d.nodes[*(index_of ? index_of->position(ids[i]) : node_position(d.nodes, ids[i]))];
    copy.id = new_ids.at(ids[i]);
    if (i == 0) {
      copy.name = fmt::format("{} copy", copy.name);
      batch.push_back(make(op::AddNode{std::move(copy), k + 1}));
    } else {
      // Ids after the first were reached through their parent, so it is set and in the map.
      // Appending without an index keeps the siblings' order.
      copy.parent = new_ids.at(*copy.parent);
      batch.push_back(make(op::AddNode{std::move(copy), std::nullopt}));
    }
  }
  return apply_batch(d, batch);
}

}  // namespace corvantile::command
