#pragma once

// Small projects and the round trip every command test runs: apply, undo
// back to the original bytes, redo to the changed ones.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/util/json.h"
#include "doc/command_apply.h"
#include "doc/command_tree.h"
#include "doc/project.h"

namespace corvantile::command::testing {

// A JSON value from text that is known to be valid.
inline doc::Json parse(std::string_view text) {
  return *json::parse(text, {});
}

inline doc::Node group(std::uint64_t id, std::optional<std::uint64_t> parent = std::nullopt) {
  doc::Node n;
  n.id = id;
  n.name = "g" + std::to_string(id);
  n.parent = parent;
  n.kind = doc::kind::Group{};
  return n;
}

inline doc::Node sketch(std::uint64_t id, std::optional<std::uint64_t> parent = std::nullopt) {
  doc::Node n;
  n.id = id;
  n.name = "s" + std::to_string(id);
  n.parent = parent;
  n.kind = doc::kind::Sketch{};
  return n;
}

inline doc::Node plane(std::uint64_t id, std::optional<std::uint64_t> parent = std::nullopt) {
  doc::Node n = sketch(id, parent);
  n.name = "p" + std::to_string(id);
  n.kind = doc::kind::Plane{};
  return n;
}

inline doc::Node box(std::uint64_t id, std::optional<std::uint64_t> parent = std::nullopt) {
  doc::Node n = sketch(id, parent);
  n.name = "b" + std::to_string(id);
  n.kind = doc::kind::Feature{doc::feature::Primitive{doc::prim::Box{{10.0, 10.0, 10.0}}}};
  return n;
}

// A new project holding the nodes as given, next_id past the largest id.
inline ProjectModel project_of(std::vector<doc::Node> nodes) {
  ProjectModel p = new_project("p");
  for (const doc::Node& n : nodes) p.next_id = std::max(p.next_id, n.id + 1);
  p.nodes = std::move(nodes);
  return p;
}

// Everything a save keeps, as text: project.json and the kept asset names
// (an undone import leaves its file in the asset map, unsaved).
inline std::string document_text(const doc::Document& d) {
  std::string out = project::write_project_json(d);
  const auto kept = project::kept_assets(d);
  for (const auto& [path, bytes] : kept.value())
    out += std::string(path) + " " + std::to_string(bytes->size()) + "\n";
  return out;
}

// The node ids in stored order, "1 2 3".
inline std::string id_list(const doc::Document& d) {
  std::string out;
  for (const doc::Node& n : d.nodes) out += (out.empty() ? "" : " ") + std::to_string(n.id);
  return out;
}

// Every node's position and child count as the list has them, and whether
// it is in tree order, when the project's index answers for its list.
inline void expect_index_answers(const ProjectModel& p, const std::string& step) {
  const NodeLookup& index = p.node_lookup;
  if (!index.covers(p.nodes)) return;  // built anew on the next command
  std::map<std::optional<std::uint64_t>, std::size_t> children;
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    EXPECT_EQ(index.position(p.nodes[i].id), i) << step;
    ++children[p.nodes[i].parent];
  }
  for (const auto& [parent, count] : children) EXPECT_EQ(index.child_count(parent), count) << step;
  EXPECT_EQ(index.in_tree_order(), in_tree_order(p.nodes)) << step;
}

// Applies the command and checks that its undo gives back the document byte
// for byte and its redo the changed one again. Returns the changed project,
// or the error's display text.
inline std::expected<ProjectModel, std::string> round_trip(const ProjectModel& start, const Command& c) {
  ProjectModel p = start;
  auto applied = apply(p, c);
  if (!applied) return std::unexpected(doc::display_doc_error(applied.error()));
  const std::string changed = document_text(p);
  ProjectModel undone = p;
  auto u = apply(undone, applied->undo);
  EXPECT_TRUE(u) << (u ? "" : doc::display_doc_error(u.error()));
  // Ids once handed out stay used: an undo leaves next_id where it is.
  EXPECT_GE(undone.next_id, start.next_id);
  undone.next_id = start.next_id;
  EXPECT_EQ(document_text(undone), document_text(start)) << "undo of " << display_label(c);
  ProjectModel redone = start;
  auto r = apply(redone, applied->redo);
  EXPECT_TRUE(r) << (r ? "" : doc::display_doc_error(r.error()));
  EXPECT_EQ(document_text(redone), changed) << "redo of " << display_label(c);
  return p;
}

}  // namespace corvantile::command::testing

namespace corvantile::command::testing {

// "ok", or the error text of the round trip.
inline std::string outcome(const ProjectModel& start, const Command& c) {
  auto r = round_trip(start, c);
  return r ? "ok" : r.error();
}

}  // namespace corvantile::command::testing
