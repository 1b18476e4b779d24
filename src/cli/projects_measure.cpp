// `project measure`: size, volume and area of the project's solids where
// they stand, one line each or one JSON array, on standard output.

#include <fmt/format.h>

#include <cmath>

#include "cli/project_file.h"
#include "cli/projects.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"
#include "doc/command_tree.h"
#include "doc/measure.h"

namespace corvantile::projects {

namespace {

// Whether the node shows a solid: a feature, or an import, text or sketch
// shown as an extrusion or a solid.
bool shows_solid(const doc::Node& node) {
  auto solid_view = [](doc::NodeView v) {
    return v == doc::NodeView::Extrude || v == doc::NodeView::Solidify || v == doc::NodeView::Split ||
           v == doc::NodeView::ExtrudedText;
  };
  if (const auto* k = std::get_if<doc::kind::Import>(&node.kind)) return solid_view(k->view);
  if (const auto* k = std::get_if<doc::kind::Text>(&node.kind)) return solid_view(k->view);
  if (const auto* k = std::get_if<doc::kind::Sketch>(&node.kind)) return solid_view(k->view);
  return std::holds_alternative<doc::kind::Feature>(node.kind);
}

// The node and every ancestor visible; a chain of parents that ends at a
// missing node or loops counts as not shown.
bool shown(const std::vector<doc::Node>& nodes, const doc::Node& node) {
  const doc::Node* at = &node;
  for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
    if (!at->visible) return false;
    if (!at->parent) return true;
    at = command::find_node(nodes, *at->parent);
    if (at == nullptr) return false;
  }
  return false;
}

// The solids measured when no ids are given, in tree order.
std::vector<std::uint64_t> default_selection(const doc::ProjectModel& project) {
  std::vector<std::uint64_t> chosen;
  for (std::uint64_t id : command::nodes_in_tree_order(project.nodes)) {
    const doc::Node* node = command::find_node(project.nodes, id);
    if (node && shown(project.nodes, *node) && !command::is_inside_feature(project.nodes, id) &&
        shows_solid(*node))
      chosen.push_back(id);
  }
  return chosen;
}

json::Value triple(const std::array<double, 3>& v) { return json::Value::array({v[0], v[1], v[2]}); }

struct Row {
  std::uint64_t id;
  std::string name;
  measure::Measurement m;
};

}  // namespace

cli_error::Result<void> measure_project(const args::action::Measure& a, const args::Common& common) {
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(a.project);
  if (!project) return std::unexpected(std::move(project.error()));
  cache::DocCache cache;
  const std::vector<std::uint64_t> ids = a.ids.empty() ? default_selection(*project) : a.ids;
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (std::uint64_t id : ids) {
    const doc::Node* node = command::find_node(project->nodes, id);
    if (node == nullptr) return std::unexpected(telemetry::cli_error_from_doc(doc::DocError::no_such_node(id)));
    doc::DocResult<measure::Measurement> m = measure::measure_node(cache, *project, *node);
    if (!m) return std::unexpected(telemetry::cli_error_from_doc(std::move(m.error())));
    rows.push_back({id, node->name, *m});
  }

  if (common.json) {
    json::Value list = json::Value::array();
    for (const Row& row : rows) {
      list.push_back({{"id", row.id},
                      {"measure",
                       {{"area_mm2", row.m.area_mm2},
                        {"max", triple(row.m.max)},
                        {"min", triple(row.m.min)},
                        {"size", triple(row.m.size)},
                        {"volume_mm3", row.m.volume_mm3}}},
                      {"name", row.name}});
    }
    streams::out(json::write(list, json::Layout::Pretty) + "\n");
    return {};
  }
  if (rows.empty()) {
    streams::out("no solids to measure\n");
    return {};
  }
  const unsigned decimals = common.precision ? *common.precision : 3;
  std::string text;
  for (const Row& row : rows) {
    text += fmt::format("{} {}: {} × {} × {} mm, {} mm³, {} mm²\n", row.id, row.name,
                        measure_number(row.m.size[0], decimals), measure_number(row.m.size[1], decimals),
                        measure_number(row.m.size[2], decimals), measure_number(row.m.volume_mm3, decimals),
                        measure_number(row.m.area_mm2, decimals));
  }
  streams::out(text);
  return {};
}

}  // namespace corvantile::projects
