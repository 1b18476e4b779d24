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
#include "core/util/shown_text.h"
#include "doc/command_tree.h"
#include "doc/export.h"
#include "doc/measure.h"

namespace corvantile::projects {

namespace {

json::Value json_triple(const std::array<double, 3>& v) {
  return json::Value::array({v[0], v[1], v[2]});
}

// Holds its own copy of the id and name, so the output step works from the rows alone.
struct Row {
  std::uint64_t id;
  std::string name;
  measure::Measurement m;
};

}  // namespace

// Measures everything before it writes anything: the first failure, at whichever node, returns an
// error and leaves standard output untouched.
cli_error::Result<void> measure_project(const args::action::Measure& a, const args::Common& common) {
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(a.project);
  if (!project) return std::unexpected(std::move(project.error()));
  cache::DocCache cache;
  const cache::HeldTreeIndex held(cache, *project);
  // Without ids: what an export of solids takes, the shown solids not
  // consumed by a feature, in tree order.
  std::vector<const doc::Node*> chosen;
  if (a.ids.empty()) chosen = exporting::exported_nodes(*project, false);
  // Ids are looked up only when some were given, so without them the index is built over an empty
  // span.
  const command::TreeIndex index(a.ids.empty() ? std::span<const doc::Node>() : project->nodes);
  const std::size_t count = a.ids.empty() ? chosen.size() : a.ids.size();
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // `chosen` is empty when ids were given, and the pointer is then set below. With no ids and
    // nothing to export, the count is 0 and the loop never runs, so the null is not dereferenced.
    const doc::Node* node = chosen.empty() ? nullptr : chosen[i];
    if (!a.ids.empty()) {
      // Rows follow the order of the ids as given, and repeats are kept: ids 4, 4 give two rows.
      const std::optional<std::size_t> at = index.position(a.ids[i]);
      if (!at) return std::unexpected(telemetry::cli_error_from_doc(doc::DocError::no_such_node(a.ids[i])));
      node = &project->nodes[*at];
    }
    doc::DocResult<measure::Measurement> m = measure::measure_node(cache, *project, *node);
    if (!m) return std::unexpected(telemetry::cli_error_from_doc(std::move(m.error())));
    rows.push_back({node->id, node->name, *m});
  }

  // JSON carries the numbers unrounded, as --precision acts on the text form only. No rows give an
  // empty array, not the sentence below.
  if (common.json) {
    json::Value list = json::Value::array();
    for (const Row& row : rows) {
      list.push_back({{"id", row.id},
                      {"measure",
                       {{"area_mm2", row.m.area_mm2},
                        {"max", json_triple(row.m.max)},
                        {"min", json_triple(row.m.min)},
                        {"size", json_triple(row.m.size)},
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
  // This is an upper limit, not a fixed width: measure_number rounds, then prints the shortest
  // form. With 3 decimals, 12.34567 becomes round(12345.67) / 1000 = 12.346.
  const unsigned decimals = common.precision ? *common.precision : 3;
  std::string text;
  for (const Row& row : rows) {
    text += fmt::format("{} {}: {} × {} × {} mm, {} mm³, {} mm²\n", row.id, shown_text::escape(row.name),
                        measure_number(row.m.size[0], decimals), measure_number(row.m.size[1], decimals),
                        measure_number(row.m.size[2], decimals), measure_number(row.m.volume_mm3, decimals),
                        measure_number(row.m.area_mm2, decimals));
  }
  streams::out(text);
  return {};
}

}  // namespace corvantile::projects
