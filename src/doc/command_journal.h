#pragma once

// The changes a command makes to the document it runs on, recorded step by
// step while `command::apply` runs it, so that a command that fails halfway
// is undone exactly, without a copy of the whole document for every command.
// The few places that change a document (the primitive node commands, the
// project's values, its files) report their change before or as they make
// it; outside `apply` nothing is recorded.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "doc/node_lookup.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::command::journal {

// A node was inserted at this list position.
void node_inserted(std::size_t pos);
// Nodes were inserted at once; `positions` are theirs in the list after the
// insertion, ascending.
void nodes_inserted(std::vector<std::size_t> positions);
// The node at this position is about to be replaced; `old` is the node as it
// was.
void node_replaced(std::size_t pos, doc::Node old);
// The transform of the node at this position is about to change; `old` is
// the transform as it was.
void node_transform_changed(std::size_t pos, const doc::Transform& old);
// The entity list and next entity id of the sketch at this position are
// about to change; these are the old ones.
void sketch_changed(std::size_t pos, const doc::EntityList& entities, std::uint32_t next_entity);
// These nodes were removed from these positions (ascending, as the list was
// before the removal).
void nodes_removed(std::vector<std::pair<std::size_t, doc::Node>> removed);
// The `count` nodes from `from` on (a node and the descendants that follow
// it) were moved to `to` (a position of the list after the move), the first
// one's parent changed from `old_parent`.
void nodes_moved(std::size_t from, std::size_t to, std::size_t count,
                 std::optional<std::uint64_t> old_parent);

// The changes of a batch applied together (tree_batch.h), which keeps the
// node index itself: only recorded.
// A node was appended at the end of the list.
void node_appended(std::size_t pos);
// The parent of the node at this position changed from `old_parent`.
void node_reparented(std::size_t pos, std::optional<std::uint64_t> old_parent);
// The list was rearranged: the node now at position i stood at order[i].
void nodes_permuted(std::vector<std::size_t> order);
// An asset was added under this path.
void asset_added(const std::string& path);
// The asset under this path is about to be removed.
void asset_removed(const std::string& path, doc::AssetBytes bytes);
// The project's name, export settings and view are about to change.
void project_values(const doc::Document& d);

// Records the changes made to the document on this thread while it lives
// (a recording inside a recording leaves the work to the outer one), and
// reports the changes of its node list to `lookup` when given.
class Recording {
 public:
  explicit Recording(doc::Document& d, NodeLookup* lookup = nullptr);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Puts the document back as it was when the recording started.
  void undo();

  struct Step;

 private:
  friend void node_inserted(std::size_t pos);
  friend void nodes_inserted(std::vector<std::size_t> positions);
  friend void nodes_removed(std::vector<std::pair<std::size_t, doc::Node>> removed);
  friend void nodes_moved(std::size_t from, std::size_t to, std::size_t count,
                          std::optional<std::uint64_t> old_parent);

  doc::Document& document_;
  NodeLookup* lookup_;
  std::uint64_t next_id_;
  std::vector<Step> steps_;
  bool active_;
};

struct Recording::Step {
  struct Inserted {
    std::size_t pos;
  };
  struct SketchChanged {
    struct Old {
      doc::EntityList entities;
      std::uint32_t next_entity;
    };
    std::size_t pos;
    std::unique_ptr<Old> old;
  };
  struct Retransformed {
    std::size_t pos;
    doc::Transform old;
  };
  struct InsertedMany {
    std::vector<std::size_t> positions;  // ascending, in the list after
  };
  // Steps are small: a run of a hundred thousand moves records as many.
  struct Replaced {
    std::size_t pos;
    std::unique_ptr<doc::Node> old;
  };
  struct Removed {
    std::vector<std::pair<std::size_t, doc::Node>> nodes;
  };
  struct Moved {
    std::size_t from, to, count;
    std::optional<std::uint64_t> old_parent;
  };
  struct Reparented {
    std::size_t pos;
    std::optional<std::uint64_t> old_parent;
  };
  struct Permuted {
    std::vector<std::size_t> order;
  };
  struct AssetAdded {
    std::string path;
  };
  struct AssetRemoved {
    std::string path;
    doc::AssetBytes bytes;
  };
  struct Values {
    struct Old {
      std::string name;
      doc::ExportSettings export_settings;
      doc::Json view;
    };
    std::unique_ptr<Old> old;
  };
  std::variant<Inserted, InsertedMany, Replaced, Retransformed, SketchChanged, Removed, Moved, Reparented,
               Permuted, AssetAdded, AssetRemoved, Values>
      change;
};

}  // namespace corvantile::command::journal
