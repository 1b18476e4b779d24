#pragma once

// A run of tree commands of one batch applied together. `add_node`, `move`
// and `set` are checked and recorded one by one exactly as apply_one does
// them, but a node added or moved only takes its place in the sibling list
// of its parent (a list kept in blocks, so that a node is found, taken out
// and put in at a place at a cost of about the square root of the number of
// siblings); the node list itself is put in its new order once, in tree
// order, when the run ends. A run of n such commands on a project of N nodes
// costs O(N + n·√N) instead of the O(n·N) of moving nodes in the list one by
// one (a group, ungroup, duplicate or move of thousands of nodes expands into
// as many commands).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doc/command.h"
#include "doc/command_tree.h"
#include "doc/doc_error.h"
#include "doc/node_lookup.h"
#include "doc/project.h"

namespace corvantile::command {

// Whether a TreeBatch applies this command: add_node, move or set.
bool runs_in_tree_batch(const Command& c);

// How many add_node and move commands a run needs before the batch applies
// it as one: fewer are moved in the list one by one.
inline constexpr std::size_t kTreeBatchRun = 8;

// The run length in force on this thread: kTreeBatchRun, or what a
// TreeBatchRunForTests set.
std::size_t tree_batch_run();

// Tests compare runs applied together with the same commands applied one
// by one: while one lives, runs of at least `length` add_node and move
// commands on this thread go through a TreeBatch (SIZE_MAX: none does).
class TreeBatchRunForTests {
 public:
  explicit TreeBatchRunForTests(std::size_t length);
  ~TreeBatchRunForTests();
  TreeBatchRunForTests(const TreeBatchRunForTests&) = delete;
  TreeBatchRunForTests& operator=(const TreeBatchRunForTests&) = delete;

 private:
  std::size_t before_;
};

class TreeBatch {
 public:
  // Starts a run on the document. It is usable only when every node of the
  // list is reached from a top-level node (so that the list can be put in
  // tree order) and an index of the list can be kept meanwhile.
  explicit TreeBatch(doc::Document& d);
  ~TreeBatch();
  TreeBatch(const TreeBatch&) = delete;
  TreeBatch& operator=(const TreeBatch&) = delete;

  bool usable() const { return lookup_ != nullptr; }

  // Makes room in the node list for this many nodes that the run will add,
  // so that the list grows once.
  void reserve(std::size_t additions);

  // Applies one command the run takes (runs_in_tree_batch), with the
  // outcome and errors apply_one gives.
  doc::DocResult<Applied> apply(const Command& c);

  // Ends the run: puts the node list in tree order with every change of the
  // run, once. Also after an error: the document is then in the partly
  // changed state that the changes recorded so far describe.
  void finish();

 private:
  struct Block {
    std::vector<std::uint64_t> ids;
    std::size_t slot = 0;  // its place among the blocks, when the sibling list's `clean` covers it
  };
  // The children of one parent in order. The place of each block and the
  // position of its first id are kept for the blocks before `clean` and
  // found on from there when asked for, so that runs that work along a
  // list (most of them) find places at a cost that doesn't grow with it.
  struct Siblings {
    std::vector<Block*> blocks;
    std::size_t size = 0;
    std::vector<std::size_t> starts;
    std::size_t clean = 0;
  };

  doc::DocResult<Applied> add(const op::AddNode& c);
  doc::DocResult<Applied> move(const op::Move& c);

  // The sibling list of a parent (none: the top level), made from the list
  // as the run found it when first needed.
  Siblings& siblings(std::optional<std::uint64_t> parent);
  void fill(Siblings& s, std::span<const std::size_t> positions);
  // Makes the places of the first `count` blocks known.
  static void settle(Siblings& s, std::size_t count);
  // The place of the block among the blocks of `s`.
  static std::size_t slot_of(Siblings& s, const Block* b);
  std::size_t index_of(Siblings& s, std::uint64_t id);
  void erase(Siblings& s, std::uint64_t id);
  void insert(Siblings& s, std::size_t index, std::uint64_t id);
  Block* new_block();

  // Whether `id` is `parent` or one of its ancestors, as the parents are now.
  bool holds(std::uint64_t parent, std::uint64_t id);

  doc::Document& d_;
  std::optional<NodeLookup> own_lookup_;
  std::optional<ActiveLookup> own_scope_;
  NodeLookup* lookup_ = nullptr;
  std::optional<TreeIndex> found_;  // the list as the run found it
  std::size_t found_size_ = 0;
  Siblings top_;
  bool top_made_ = false;
  std::unordered_map<std::uint64_t, Siblings> children_;
  std::deque<Block> blocks_;
  std::unordered_map<std::uint64_t, Block*> block_of_;
  // The ancestors of the last parent nodes were moved under, itself
  // included: most runs move many nodes under one parent.
  std::optional<std::uint64_t> chain_of_;
  std::unordered_set<std::uint64_t> chain_;
  bool changed_ = false;
};

}  // namespace corvantile::command
