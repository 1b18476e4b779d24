#include "doc/tree_batch.h"

#include <fmt/format.h>

#include <algorithm>

#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_journal.h"
#include "doc/command_nodes.h"

namespace corvantile::command {

namespace {

// Ids per block of a sibling list; a block that grows to twice this splits.
constexpr std::size_t kBlockIds = 256;

thread_local std::size_t run_length = kTreeBatchRun;

}  // namespace

std::size_t tree_batch_run() {
  return run_length;
}

TreeBatchRunForTests::TreeBatchRunForTests(std::size_t length) : before_(run_length) {
  run_length = length;
}

TreeBatchRunForTests::~TreeBatchRunForTests() {
  run_length = before_;
}

bool runs_in_tree_batch(const Command& c) {
  return std::holds_alternative<op::AddNode>(c.op) || std::holds_alternative<op::Move>(c.op) ||
         std::holds_alternative<op::Set>(c.op);
}

TreeBatch::TreeBatch(doc::Document& d) : d_(d) {
  NodeLookup* lookup = active_lookup();
  if (lookup == nullptr || !lookup->covers(d.nodes)) {
    // No command keeps an index of this list (apply_one outside apply): one
    // for the run, if no other is active.
    if (lookup != nullptr) return;
    own_lookup_.emplace();
    own_scope_.emplace(*own_lookup_, d.nodes);
    lookup = active_lookup();
    if (lookup == nullptr || !lookup->covers(d.nodes)) return;
  }
  if (!lookup->in_tree_order() && tree_order(d.nodes, std::nullopt).size() != d.nodes.size()) return;
  lookup_ = lookup;
  found_.emplace(d.nodes);
  found_size_ = d.nodes.size();
}

TreeBatch::~TreeBatch() = default;

void TreeBatch::reserve(std::size_t additions) {
  if (lookup_ == nullptr) return;
  // More than the cap allows fails on the way: room for what fits.
  const std::size_t room = kMaxNodes - std::min(kMaxNodes, d_.nodes.size());
  d_.nodes.reserve(d_.nodes.size() + std::min(additions, room));
  lookup_->relocated(d_.nodes);
}

TreeBatch::Block* TreeBatch::new_block() {
  Block& b = blocks_.emplace_back();
  b.ids.reserve(kBlockIds);
  return &b;
}

void TreeBatch::fill(Siblings& s, std::span<const std::size_t> positions) {
  for (std::size_t at = 0; at < positions.size(); at += kBlockIds) {
    Block* b = new_block();
    for (std::size_t i = at; i < std::min(positions.size(), at + kBlockIds); ++i) {
      const std::uint64_t id = d_.nodes[positions[i]].id;
      b->ids.push_back(id);
      block_of_[id] = b;
    }
    s.blocks.push_back(b);
  }
  s.size = positions.size();
}

TreeBatch::Siblings& TreeBatch::siblings(std::optional<std::uint64_t> parent) {
  if (!parent) {
    if (!top_made_) {
      fill(top_, found_->roots());
      top_made_ = true;
    }
    return top_;
  }
  auto [it, made] = children_.try_emplace(*parent);
  if (made) {
    // A parent not yet touched has the children the list had (a node added
    // in the run has none).
    if (std::optional<std::size_t> pos = found_->position(*parent); pos && *pos < found_size_)
      fill(it->second, found_->children(*pos));
  }
  return it->second;
}

void TreeBatch::settle(Siblings& s, std::size_t count) {
  if (s.starts.size() < s.blocks.size()) s.starts.resize(s.blocks.size());
  for (std::size_t k = s.clean; k < count; ++k) {
    s.starts[k] = k == 0 ? 0 : s.starts[k - 1] + s.blocks[k - 1]->ids.size();
    s.blocks[k]->slot = k;
  }
  s.clean = std::max(s.clean, count);
}

std::size_t TreeBatch::slot_of(Siblings& s, const Block* b) {
  if (b->slot < s.clean && s.blocks[b->slot] == b) return b->slot;
  for (std::size_t k = s.clean; k < s.blocks.size(); ++k) {
    settle(s, k + 1);
    if (s.blocks[k] == b) return k;
  }
  return s.blocks.size();  // not reached: every id's block is in its list
}

std::size_t TreeBatch::index_of(Siblings& s, std::uint64_t id) {
  const Block* b = block_of_.at(id);
  const std::size_t k = slot_of(s, b);
  return s.starts[k] + static_cast<std::size_t>(std::ranges::find(b->ids, id) - b->ids.begin());
}

void TreeBatch::erase(Siblings& s, std::uint64_t id) {
  auto found = block_of_.find(id);
  Block* b = found->second;
  block_of_.erase(found);
  const std::size_t k = slot_of(s, b);
  b->ids.erase(std::ranges::find(b->ids, id));
  --s.size;
  s.clean = std::min(s.clean, k + 1);
  if (b->ids.empty()) {
    s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(k));
    s.clean = std::min(s.clean, k);
  }
}

void TreeBatch::insert(Siblings& s, std::size_t index, std::uint64_t id) {
  if (s.blocks.empty()) {
    s.blocks.push_back(new_block());
    s.clean = 0;
  }
  std::size_t k = 0;
  std::size_t before = 0;
  if (index >= s.size) {
    k = s.blocks.size() - 1;
    before = s.size - s.blocks.back()->ids.size();
    index = s.size;
  } else {
    // The first block that ends at or after the index (an index at a
    // block's end goes to its end): among the settled blocks by halving,
    // else found on from there.
    const auto ends_before = [&](std::size_t j) { return s.starts[j] + s.blocks[j]->ids.size() < index; };
    std::size_t lo = 0, hi = s.clean;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (ends_before(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    k = lo;
    for (; k == s.clean && k < s.blocks.size(); ++k) {
      settle(s, k + 1);
      if (!ends_before(k)) break;
    }
    before = s.starts[k];
  }
  Block* b = s.blocks[k];
  b->ids.insert(b->ids.begin() + static_cast<std::ptrdiff_t>(index - before), id);
  block_of_[id] = b;
  ++s.size;
  s.clean = std::min(s.clean, k + 1);
  if (b->ids.size() < 2 * kBlockIds) return;
  Block* next = new_block();
  next->ids.assign(b->ids.begin() + kBlockIds, b->ids.end());
  b->ids.resize(kBlockIds);
  for (std::uint64_t moved : next->ids) block_of_[moved] = next;
  s.blocks.insert(s.blocks.begin() + static_cast<std::ptrdiff_t>(k + 1), next);
}

bool TreeBatch::holds(std::uint64_t parent, std::uint64_t id) {
  if (chain_of_ != parent) {
    const std::vector<std::uint64_t> chain = ancestor_chain(d_.nodes, parent);
    chain_ = std::unordered_set<std::uint64_t>(chain.begin(), chain.end());
    chain_of_ = parent;
  }
  return chain_.contains(id);
}

doc::DocResult<Applied> TreeBatch::add(const op::AddNode& c) {
  const doc::Node& node = c.node;
  if (auto ok = check_added_node(d_, node); !ok) return std::unexpected(ok.error());
  d_.next_id = std::max(d_.next_id, node.id + 1);
  Siblings& s = siblings(node.parent);
  d_.nodes.push_back(node);
  changed_ = true;
  lookup_->appended(d_.nodes);
  journal::node_appended(d_.nodes.size() - 1);
  insert(s, c.index.value_or(s.size), node.id);
  return Applied{make(c), make(op::Delete{node.id}), {node.id}};
}

doc::DocResult<Applied> TreeBatch::move(const op::Move& c) {
  // The tests of apply_op(Move), in its order.
  if (c.parent) {
    const doc::Node* parent = find_node(d_.nodes, *c.parent);
    if (parent == nullptr) return std::unexpected(doc::DocError::no_such_node(*c.parent));
    if (!holds_children(*parent))
      return std::unexpected(
          doc::DocError::command(fmt::format("node {} is not a group or a feature", *c.parent)));
    if (holds(*c.parent, c.id))
      return std::unexpected(doc::DocError::command("can't move a group into itself"));
  }
  std::optional<std::size_t> pos = lookup_->position(c.id);
  if (!pos) return std::unexpected(doc::DocError::no_such_node(c.id));
  const std::optional<std::uint64_t> old_parent = d_.nodes[*pos].parent;
  Siblings& from = siblings(old_parent);
  const std::size_t old_index = index_of(from, c.id);
  erase(from, c.id);
  Siblings& to = siblings(c.parent);
  insert(to, c.index.value_or(to.size), c.id);
  d_.nodes[*pos].parent = c.parent;
  changed_ = true;
  lookup_->reparented(d_.nodes, *pos, old_parent);
  journal::node_reparented(*pos, old_parent);
  // The moved node's own ancestors changed: chains through it did too.
  if (chain_.contains(c.id)) chain_of_.reset();
  return Applied{make(c), make(op::Move{c.id, old_parent, old_index}), {c.id}};
}

doc::DocResult<Applied> TreeBatch::apply(const Command& c) {
  if (const auto* a = std::get_if<op::AddNode>(&c.op)) return add(*a);
  if (const auto* m = std::get_if<op::Move>(&c.op)) return move(*m);
  // A set changes a node where it stands.
  return apply_one(d_, c);
}

void TreeBatch::finish() {
  if (!changed_) return;
  changed_ = false;
  // Depth first from the top: each node, then its children in their new
  // order (a parent the run didn't touch keeps the children it had).
  const std::size_t count = d_.nodes.size();
  std::vector<std::size_t> order;
  order.reserve(count);
  std::vector<bool> seen(count, false);
  std::vector<std::size_t> stack;
  const auto push_children = [&](const Siblings& s) {
    for (auto b = s.blocks.rbegin(); b != s.blocks.rend(); ++b)
      for (auto id = (*b)->ids.rbegin(); id != (*b)->ids.rend(); ++id)
        stack.push_back(*lookup_->position(*id));
  };
  const auto push_found = [&](std::span<const std::size_t> positions) {
    for (auto p = positions.rbegin(); p != positions.rend(); ++p) stack.push_back(*p);
  };
  if (top_made_)
    push_children(top_);
  else
    push_found(found_->roots());
  while (!stack.empty()) {
    const std::size_t pos = stack.back();
    stack.pop_back();
    if (seen[pos]) continue;
    seen[pos] = true;
    order.push_back(pos);
    if (auto it = children_.find(d_.nodes[pos].id); it != children_.end())
      push_children(it->second);
    else if (pos < found_size_)
      push_found(found_->children(pos));
  }
  if (order.size() != count) {
    // Not reached: the checks of the run keep every node under the top.
    lookup_->reordered(d_.nodes, in_tree_order(d_.nodes));
    return;
  }
  permute_nodes(d_.nodes, order);
  lookup_->reordered(d_.nodes, true);
  journal::nodes_permuted(std::move(order));
}

}  // namespace corvantile::command
