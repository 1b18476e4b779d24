/*
 * Keeps a list of the changes made to a document so that they can be taken back together. Code
 * that changes nodes, assets or project values calls the free functions, which append a step to
 * the recording active on the current thread and, for some changes of position, also update its
 * node lookup. Without an active recording they do nothing. Recording::undo plays the steps
 * backwards and restores next_id; a recording destroyed without undo leaves the changes in place.
 */
#include "doc/command_journal.h"

#include <algorithm>

#include "core/util/overloaded.h"
#include "doc/command_tree.h"

namespace corvantile::command::journal {

namespace {

// Per thread, so recordings on different threads don't mix. Both pointers are set and cleared
// together by the one active Recording.
thread_local Recording* active_recording = nullptr;
thread_local std::vector<Recording::Step>* active_steps = nullptr;

void record(Recording::Step step) {
  if (active_steps != nullptr) active_steps->push_back(std::move(step));
}

}  // namespace

// Call after the insertion: the lookup is given the node list as it stands now, with the new node
// at pos.
void node_inserted(std::size_t pos) {
  record({Recording::Step::Inserted{pos}});
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->inserted(active_recording->document_.nodes, pos);
}

void nodes_inserted(std::vector<std::size_t> positions) {
  // The lookup goes first because the positions are moved into the step afterwards.
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->inserted_many(active_recording->document_.nodes, positions);
  record({Recording::Step::InsertedMany{std::move(positions)}});
}

void node_replaced(std::size_t pos, doc::Node old) {
  // The test comes before the step is built, so nothing is allocated when no one records.
  if (active_steps != nullptr)
    record({Recording::Step::Replaced{pos, std::make_unique<doc::Node>(std::move(old))}});
}

void node_transform_changed(std::size_t pos, const doc::Transform& old) {
  if (active_steps != nullptr) record({Recording::Step::Retransformed{pos, old}});
}

void sketch_changed(std::size_t pos, const doc::EntityList& entities, std::uint32_t next_entity) {
  if (active_steps != nullptr)
    record({Recording::Step::SketchChanged{
        pos, std::make_unique<Recording::Step::SketchChanged::Old>(entities, next_entity)}});
}

void nodes_removed(std::vector<std::pair<std::size_t, doc::Node>> removed) {
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->removed(active_recording->document_.nodes, removed);
  if (active_steps != nullptr) record({Recording::Step::Removed{std::move(removed)}});
}

void nodes_moved(std::size_t from, std::size_t to, std::size_t count,
                 std::optional<std::uint64_t> old_parent) {
  record({Recording::Step::Moved{from, to, count, old_parent}});
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->moved(active_recording->document_.nodes, from, to, count, old_parent);
}

// Records the same step as node_inserted but doesn't tell the lookup.
void node_appended(std::size_t pos) {
  record({Recording::Step::Inserted{pos}});
}

void node_reparented(std::size_t pos, std::optional<std::uint64_t> old_parent) {
  record({Recording::Step::Reparented{pos, old_parent}});
}

void nodes_permuted(std::vector<std::size_t> order) {
  if (active_steps != nullptr) record({Recording::Step::Permuted{std::move(order)}});
}

void asset_added(const std::string& path) {
  if (active_steps != nullptr) record({Recording::Step::AssetAdded{path}});
}

void asset_removed(const std::string& path, doc::AssetBytes bytes) {
  if (active_steps != nullptr) record({Recording::Step::AssetRemoved{path, std::move(bytes)}});
}

void project_values(const doc::Document& d) {
  if (active_steps != nullptr)
    record({Recording::Step::Values{
        std::make_unique<Recording::Step::Values::Old>(d.name, d.export_settings, d.view)}});
}

// Only the outermost recording on a thread becomes active. One made inside it stays passive: its
// undo does nothing, and its changes land in the outer one's steps. The steps are reached by
// pointer, so an active recording must stay at its address.
Recording::Recording(doc::Document& d, NodeLookup* lookup)
    : document_(d), lookup_(lookup), next_id_(d.next_id), active_(active_recording == nullptr) {
  if (active_) {
    active_recording = this;
    active_steps = &steps_;
  }
}

Recording::~Recording() {
  if (active_) {
    active_recording = nullptr;
    active_steps = nullptr;
  }
}

void Recording::undo() {
  if (!active_) return;
  auto& nodes = document_.nodes;
  const auto at = [&](std::size_t pos) { return nodes.begin() + static_cast<std::ptrdiff_t>(pos); };
  // The positions of the nodes change back below: the index is built anew
  // when next needed.
  if (lookup_ != nullptr && std::ranges::any_of(steps_, [](const Step& s) {
        // These kinds leave every node at its position. A step kind not listed here clears the
        // lookup, which costs a rebuild but can't leave stale positions.
        return !std::holds_alternative<Step::Replaced>(s.change) &&
               !std::holds_alternative<Step::Retransformed>(s.change) &&
               !std::holds_alternative<Step::SketchChanged>(s.change) &&
               !std::holds_alternative<Step::AssetAdded>(s.change) &&
               !std::holds_alternative<Step::AssetRemoved>(s.change) &&
               !std::holds_alternative<Step::Values>(s.change);
      }))
    lookup_->clear();
  // Each position is valid only for the list as it was right after its step, so the order must be
  // last to first. After inserts at 2 and then at 0, the first node now stands at 3; erasing 0
  // brings it back to 2, where its own step expects it.
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    std::visit(
        Overloaded{
            [&](Step::Inserted& s) { nodes.erase(at(s.pos)); },
            [&](Step::InsertedMany& s) { erase_positions(nodes, s.positions); },
            [&](Step::Replaced& s) { nodes[s.pos] = std::move(*s.old); },
            [&](Step::Retransformed& s) { nodes[s.pos].transform = s.old; },
            [&](Step::SketchChanged& s) {
              auto& sketch = std::get<doc::kind::Sketch>(nodes[s.pos].kind);
              sketch.entities = std::move(s.old->entities);
              sketch.next_entity = s.old->next_entity;
            },
            [&](Step::Removed& s) { insert_positions(nodes, s.nodes); },
            [&](Step::Moved& s) {
              // Done before the rotation, while the first node of the moved block still stands at
              // s.to.
              nodes[s.to].parent = s.old_parent;
              // Rotates the block of count nodes back to where it began. With from 5, to 2 and
              // count 2, the block at 2 and 3 changes places with the nodes at 4 to 6 and ends at
              // 5 and 6. In the other direction, from 2 to 5, the range 2 to 6 is rotated so that
              // 5 and 6 come first.
              if (s.to < s.from)
                std::rotate(at(s.to), at(s.to + s.count), at(s.from + s.count));
              else
                std::rotate(at(s.from), at(s.to), at(s.to + s.count));
            },
            [&](Step::Reparented& s) { nodes[s.pos].parent = s.old_parent; },
            [&](Step::Permuted& s) { unpermute_nodes(nodes, s.order); },
            [&](Step::AssetAdded& s) { document_.assets.erase(s.path); },
            [&](Step::AssetRemoved& s) { document_.assets.insert_or_assign(s.path, std::move(s.bytes)); },
            [&](Step::Values& s) {
              document_.name = std::move(s.old->name);
              document_.export_settings = std::move(s.old->export_settings);
              document_.view = std::move(s.old->view);
            },
        },
        step->change);
  }
  // The steps have given up their old values by now, so they can't be played a second time.
  steps_.clear();
  // Ids handed out since the recording began become free to hand out again.
  document_.next_id = next_id_;
}

}  // namespace corvantile::command::journal
