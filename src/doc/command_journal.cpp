#include "doc/command_journal.h"

#include <algorithm>

#include "core/util/overloaded.h"

namespace corvantile::command::journal {

namespace {

thread_local Recording* active_recording = nullptr;
thread_local std::vector<Recording::Step>* active_steps = nullptr;

void record(Recording::Step step) {
  if (active_steps != nullptr) active_steps->push_back(std::move(step));
}

}  // namespace

void node_inserted(std::size_t pos) {
  record({Recording::Step::Inserted{pos}});
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->inserted(active_recording->document_.nodes, pos);
}

void node_replaced(std::size_t pos, doc::Node old) {
  if (active_steps != nullptr) record({Recording::Step::Replaced{pos, std::move(old)}});
}

void nodes_removed(std::vector<std::pair<std::size_t, doc::Node>> removed) {
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->removed(active_recording->document_.nodes, removed);
  if (active_steps != nullptr) record({Recording::Step::Removed{std::move(removed)}});
}

void node_moved(std::size_t from, std::size_t to, std::optional<std::uint64_t> old_parent) {
  record({Recording::Step::Moved{from, to, old_parent}});
  if (active_recording != nullptr && active_recording->lookup_ != nullptr)
    active_recording->lookup_->moved(active_recording->document_.nodes, from, to, old_parent);
}

void asset_added(const std::string& path) {
  if (active_steps != nullptr) record({Recording::Step::AssetAdded{path}});
}

void asset_removed(const std::string& path, doc::AssetBytes bytes) {
  if (active_steps != nullptr) record({Recording::Step::AssetRemoved{path, std::move(bytes)}});
}

void project_values(const doc::Document& d) {
  if (active_steps != nullptr) record({Recording::Step::Values{d.name, d.export_settings, d.view}});
}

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
  if (lookup_ != nullptr &&
      std::ranges::any_of(steps_, [](const Step& s) {
        return std::holds_alternative<Step::Inserted>(s.change) || std::holds_alternative<Step::Removed>(s.change) ||
               std::holds_alternative<Step::Moved>(s.change);
      }))
    lookup_->clear();
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    std::visit(
        Overloaded{
            [&](Step::Inserted& s) { nodes.erase(at(s.pos)); },
            [&](Step::Replaced& s) { nodes[s.pos] = std::move(s.old); },
            [&](Step::Removed& s) {
              for (auto& [pos, node] : s.nodes) nodes.insert(at(pos), std::move(node));
            },
            [&](Step::Moved& s) {
              doc::Node node = std::move(nodes[s.to]);
              nodes.erase(at(s.to));
              node.parent = s.old_parent;
              nodes.insert(at(s.from), std::move(node));
            },
            [&](Step::AssetAdded& s) { document_.assets.erase(s.path); },
            [&](Step::AssetRemoved& s) { document_.assets.insert_or_assign(s.path, std::move(s.bytes)); },
            [&](Step::Values& s) {
              document_.name = std::move(s.name);
              document_.export_settings = std::move(s.export_settings);
              document_.view = std::move(s.view);
            },
        },
        step->change);
  }
  steps_.clear();
  document_.next_id = next_id_;
}

}  // namespace corvantile::command::journal
