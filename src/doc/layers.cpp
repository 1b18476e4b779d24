/*
 * Reads a chain of features that each wrap one child as a single layer, and edits such layers. One
 * walk climbs from a node to the top of its chain, another goes down from the top to the base.
 * Reordering checks its request with both walks, then expresses the change as ordinary move and
 * set commands run as one batch; moving several layers builds a batch in the same way.
 */
#include "doc/layers.h"

#include <fmt/format.h>

#include <algorithm>

#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_tree.h"
#include "doc/write.h"

namespace corvantile::layers {

bool is_modifier(const doc::Node& node) {
  const auto* f = std::get_if<doc::kind::Feature>(&node.kind);
  if (f == nullptr) return false;
  if (const auto* e = std::get_if<doc::feature::Extrude>(&f->feature))
    return e->combine == doc::CombineMode::New;
  if (const auto* r = std::get_if<doc::feature::Revolve>(&f->feature))
    return r->combine == doc::CombineMode::New;
  // Any feature kind not ruled out here counts as a modifier, so one added to the variant becomes
  // a modifier unless it is listed.
  return !std::holds_alternative<doc::feature::Primitive>(f->feature) &&
         !std::holds_alternative<doc::feature::Boolean>(f->feature);
}

std::optional<std::uint64_t> layer_of(std::span<const doc::Node> nodes, std::uint64_t id) {
  const command::TreeIndex index(nodes);
  std::optional<std::size_t> at = index.position(id);
  if (!at) return std::nullopt;
  // A climb longer than the list runs in a loop of parents: stop there.
  for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
    const doc::Node& x = nodes[*at];
    if (!x.parent) break;
    std::optional<std::size_t> parent = index.position(*x.parent);
    // A parent that is unknown, no modifier, or shared with a sibling ends the climb. With fillet
    // 3 over shell 2 over box 1, node 1 gives 3; if the shell had a second child, node 1 would be
    // its own layer.
    if (!parent || !is_modifier(nodes[*parent]) || index.children(*parent).size() != 1) break;
    at = parent;
  }
  return nodes[*at].id;
}

Stack layer_stack(std::span<const doc::Node> nodes, std::uint64_t layer) {
  const command::TreeIndex index(nodes);
  std::vector<std::uint64_t> chain{layer};
  std::optional<std::size_t> at = index.position(layer);
  // The chain is gathered top down, and its length is bounded so that a loop of parents ends. An
  // unknown layer id yields itself as the base, without modifiers.
  while (at && chain.size() <= nodes.size()) {
    if (!is_modifier(nodes[*at])) break;
    std::span<const std::size_t> kids = index.children(*at);
    if (kids.size() != 1 || std::holds_alternative<doc::kind::Group>(nodes[kids[0]].kind)) break;
    chain.push_back(nodes[kids[0]].id);
    at = kids[0];
  }
  Stack out;
  out.base = chain.back();
  chain.pop_back();
  // The last node reached is the base and the rest is turned bottom up: chain 3, 2, 1 gives base 1
  // and modifiers 2, 3.
  out.modifiers.assign(chain.rbegin(), chain.rend());
  return out;
}

}  // namespace corvantile::layers

namespace corvantile::command {

Result apply_op(Document& d, const op::MoveModifier& c) {
  auto it = std::find_if(d.nodes.begin(), d.nodes.end(), [&](const doc::Node& n) { return n.id == c.layer; });
  if (it == d.nodes.end()) return std::unexpected(doc::DocError::no_such_node(c.layer));
  // Only the topmost node of a stack names the layer; an id from further down is refused.
  if (layers::layer_of(d.nodes, c.layer) != c.layer)
    return std::unexpected(doc::DocError::command(fmt::format("node {} isn't a layer", c.layer)));
  const layers::Stack stack = layers::layer_stack(d.nodes, c.layer);
  auto found = std::find(stack.modifiers.begin(), stack.modifiers.end(), c.modifier);
  if (found == stack.modifiers.end())
    return std::unexpected(
        doc::DocError::command(fmt::format("node {} isn't a modifier of layer {}", c.modifier, c.layer)));
  std::vector<std::uint64_t> order = stack.modifiers;
  order.erase(order.begin() + (found - stack.modifiers.begin()));
  // The index counts bottom up in the stack without the moved modifier, and is capped at its end.
  // Moving 2 to index 1 in 2, 3, 4 gives 3, 2, 4; index 9 gives 3, 4, 2.
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.index, order.size())),
               c.modifier);
  if (order == stack.modifiers) return apply_batch(d, {});
  const doc::Node layer = *it;
  const std::optional<std::uint64_t> parent = layer.parent;
  const std::size_t s = *sibling_index(d.nodes, c.layer);
  // The stack is taken apart first: the base and each modifier below the top become siblings of
  // the layer. No stack node is then under another, so rebuilding the chain bottom up can't put a
  // node beneath its own descendant.
  std::vector<Command> batch{make(op::Move{stack.base, parent, std::nullopt})};
  for (auto m = stack.modifiers.rbegin() + 1; m != stack.modifiers.rend(); ++m)
    batch.push_back(make(op::Move{*m, parent, std::nullopt}));
  std::uint64_t prev = stack.base;
  for (std::uint64_t m : order) {
    batch.push_back(make(op::Move{prev, m, std::nullopt}));
    prev = m;
  }
  const std::uint64_t top = order.back();
  batch.push_back(make(op::Move{top, parent, s}));
  // The layer's placement and hidden state belong to whichever node is on top, so they pass to the
  // new top and the old one is reset.
  if (top != c.layer) {
    batch.push_back(make(op::Set{top, "transform", doc::transform_to_value(layer.transform)}));
    batch.push_back(make(op::Set{c.layer, "transform", doc::transform_to_value(doc::Transform{})}));
    if (!layer.visible) {
      batch.push_back(make(op::Set{top, "visible", doc::Json(false)}));
      batch.push_back(make(op::Set{c.layer, "visible", doc::Json(true)}));
    }
  }
  return apply_batch(d, batch);
}

Result apply_op(Document& d, const op::MoveLayers& c) {
  std::vector<Command> batch;
  for (std::uint64_t id : c.ids) batch.push_back(make(op::Move{id, c.parent, std::nullopt}));
  // Positions are given only once all the ids share the parent: ids 7 and 8 at index 2 go to 2 and
  // 3.
  if (c.index) {
    for (std::size_t k = 0; k < c.ids.size(); ++k) {
      const std::uint64_t at =
          *c.index > UINT64_MAX - k ? UINT64_MAX : *c.index + k;  // past the end either way
      batch.push_back(make(op::Move{c.ids[k], c.parent, at}));
    }
  }
  return apply_batch(d, batch);
}

}  // namespace corvantile::command
