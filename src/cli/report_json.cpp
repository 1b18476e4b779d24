/*
 * Builds JSON trees from report records by nesting: an analysis holds a vector report, which holds
 * its notes, and may hold gap records and mesh rows. The functions share no state and print
 * nothing; a caller adds its own keys and passes the finished tree to `pretty_line`. Paths have
 * two conversions, one that refuses invalid UTF-8 and one that always yields text, and the caller
 * picks by whether it may still fail.
 */
#include "cli/report_json.h"

#include "core/formats.h"
#include "core/util/utf8.h"

namespace corvantile::report_json {

namespace {

// Starts from an explicit array, so an empty list is written as [] and not as null.
json::Value lengths(const std::vector<double>& values) {
  json::Value a = json::Value::array();
  for (double v : values) a.push_back(v);
  return a;
}

}  // namespace

std::string_view input_kind_value(core::InputFormat kind) {
  return core::input_format_names(kind).kind;
}

json::Value serialize_input_kind(core::InputFormat kind) {
  return std::string(input_kind_value(kind));
}

// Notes keep their order and repeats. `warning_messages_from_json` looks for the exact level
// "warn", so the two must change together.
json::Value serialize_notes(const std::vector<core::Note>& notes) {
  json::Value a = json::Value::array();
  for (const core::Note& n : notes) {
    json::Value o = json::Value::object();
    o["level"] = n.warning ? "warn" : "info";
    o["message"] = n.message;
    a.push_back(std::move(o));
  }
  return a;
}

json::Value serialize_vector_report(const core::VectorReport& r) {
  json::Value o = json::Value::object();
  // `c.member` is a pointer to member, read as r.*(c.member). A counter added to the table appears
  // here under its snake_name with no change to this loop.
  for (const core::ReportCounter& c : core::kReportCounters) o[std::string(c.snake_name)] = r.*c.member;
  o["bounds_mm"] = lengths(r.bounds_mm);
  o["notes"] = serialize_notes(r.notes);
  return o;
}

json::Value serialize_mesh_object(const core::MeshObjectReport& row) {
  json::Value o = json::Value::object();
  o["id"] = row.id;
  o["name"] = row.name;
  o["triangles"] = row.triangles;
  o["shells"] = row.shells;
  o["open_edges"] = row.open_edges;
  o["nonmanifold_edges"] = row.nonmanifold_edges;
  o["nonmanifold_vertices"] = row.nonmanifold_vertices;
  // The key is left out when there is no earlier count, so a reader must test for it. The same
  // holds for "color" below.
  if (row.nonmanifold_before)
    o["nonmanifold_before"] =
        json::Value::array({row.nonmanifold_before->first, row.nonmanifold_before->second});
  o["watertight"] = row.watertight;
  if (row.color) o["color"] = *row.color;
  o["size_mm"] = json::Value::array({row.size_mm[0], row.size_mm[1], row.size_mm[2]});
  // Written as it stands, even when zero or negative; the text table shows "-" for those.
  o["volume_mm3"] = row.volume_mm3;
  return o;
}

json::Value serialize_analysis(const InputAnalysis& a) {
  json::Value o = json::Value::object();
  o["kind"] = serialize_input_kind(a.kind);
  o["size_mm"] = lengths(a.size_mm);
  o["clean"] = a.clean;
  o["report"] = serialize_vector_report(a.report);
  // The "vector" and "mesh" sections are tested independently and are missing, not null, when the
  // record lacks them. A mesh section without objects is still written, as an empty array.
  if (a.vector) {
    const VectorInputSummary& v = *a.vector;
    json::Value s = json::Value::object();
    s["elements"] = v.elements;
    s["closed_profiles"] = v.closed_profiles;
    s["open_paths"] = v.open_paths;
    s["text_elements"] = v.text_elements;
    s["fonts"] = v.fonts;
    s["raster_images"] = v.raster_images;
    s["clipped_groups"] = v.clipped_groups;
    json::Value gap_rows = json::Value::array();
    for (const gaps::GapRecord& g : v.gaps) {
      json::Value go = json::Value::object();
      go["id"] = g.label;
      go["gap_mm"] = g.gap;
      go["x"] = g.position.x;
      go["y"] = g.position.y;
      go["closes"] = g.closes;
      gap_rows.push_back(std::move(go));
    }
    s["gaps"] = std::move(gap_rows);
    o["vector"] = std::move(s);
  }
  if (a.mesh) {
    json::Value rows = json::Value::array();
    for (const core::MeshObjectReport& row : *a.mesh) rows.push_back(serialize_mesh_object(row));
    o["mesh"] = std::move(rows);
  }
  return o;
}

// Never fails, but two different names can give the same text, so the result is for display and
// not for finding the file again.
json::Value lossy_path_value(const std::filesystem::path& p) {
  return json::Value(utf8::lossy(p.native()));
}

cli_error::Result<json::Value> path_value(const std::filesystem::path& p) {
  if (!utf8::is_valid(p.native()))
    return std::unexpected(cli_error::Error::message("path contains invalid UTF-8 characters"));
  return json::Value(p.native());
}

std::string pretty_line(const json::Value& v) {
  return json::write(v, json::Layout::Pretty) + "\n";
}

}  // namespace corvantile::report_json
