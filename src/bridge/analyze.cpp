/*
 * Runs the chosen shapes of a project file one after another and turns the results into output
 * texts and an exit status. analyze_project reads the file whole, opens one handle over the bytes,
 * picks the nodes and passes each to analyze_shape, which fills a JSON object, the warnings and at
 * most one error. render_analysis then works from those records alone and needs neither the handle
 * nor the project. A failed shape doesn't stop the others; an unreadable file, a project that
 * doesn't open or an unknown id ends the call without an outcome.
 */
#include "bridge/analyze.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "bridge/bridge_document.h"
#include "core/formats.h"
#include "core/util/numfmt.h"
#include "core/util/shown_text.h"
#include "doc/command_tree.h"

namespace corvantile::bridge {
namespace {

using json::Value;
using V = doc::NodeView;

// The category of a view as the analysis names it.
std::string_view view_category(V view) {
  switch (view) {
    case V::Sketch:
    case V::TextSketch:
      return "sketch";
    case V::Extrude:
    case V::ExtrudedText:
      return "extrusion";
    case V::Solidify:
    case V::Split:
      return "solid";
    case V::Section:
      return "sections";
    case V::Project:
      return "silhouette";
  }
  return "sketch";
}

// Only imports, texts and sketches are asked for a view. For other kinds analyze_shape writes no
// "view", and it measures them only if they are features.
std::optional<V> node_view(const doc::Node& node) {
  if (const auto* k = std::get_if<doc::kind::Import>(&node.kind)) return k->view;
  if (const auto* k = std::get_if<doc::kind::Text>(&node.kind)) return k->view;
  if (const auto* k = std::get_if<doc::kind::Sketch>(&node.kind)) return k->view;
  return std::nullopt;
}

// Sketch, section and silhouette views are left out, so their JSON carries no "measure".
bool measured_view(V view) {
  return view == V::Extrude || view == V::Solidify || view == V::Split || view == V::ExtrudedText;
}

// Appends the messages of the warning notes of a report object.
void warning_messages(const Value& report, std::vector<std::string>& out) {
  if (!report.is_object()) return;
  const auto notes = report.find("notes");
  if (notes == report.end() || !notes->is_array()) return;
  for (const Value& note : *notes) {
    if (!note.is_object()) continue;
    const auto level = note.find("level");
    const auto message = note.find("message");
    // A note without this exact level or without a string message is passed over, so an odd note
    // can't fail the shape.
    if (level != note.end() && *level == "warn" && message != note.end() && message->is_string()) {
      out.push_back(message->get<std::string>());
    }
  }
}

// Gives a shared null for a missing key or a value that isn't an object, so lookups can be chained
// without checks. The result refers into v, which must outlive it.
const Value& member(const Value& v, std::string_view key) {
  static const Value kNull;
  if (!v.is_object()) return kNull;
  const auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

// A feature goes through feature_info, any other node through run_node; then solids are measured.
// Failures are kept in shape.error instead of ending the function, so the JSON still holds what
// was gathered before them.
AnalyzedShape analyze_shape(BridgeDocument& handle, const doc::Node& node) {
  AnalyzedShape shape;
  shape.id = node.id;
  shape.name = node.name;
  Value& v = shape.value;
  v = Value::object();
  v["id"] = node.id;
  v["name"] = node.name;
  // The name is found by the variant's index, so the table must keep the order of the kind's
  // alternatives.
  v["kind"] = doc::kNodeKindNames[node.kind.index()];
  const std::optional<V> view = node_view(node);
  if (view) v["view"] = view_category(*view);
  const bool feature = std::holds_alternative<doc::kind::Feature>(node.kind);

  if (!feature) {
    auto run = run_node(handle, node.id);
    if (!run) {
      shape.error = run.error().message;
    } else {
      // The analysis and the run's report only: the geometry (a polyline per
      // entity of a sketch) is not shown, and its JSON would take more memory
      // than everything else together.
      Value document = Value::object();
      document["analysis"] = run->analysis ? serialize_shape_analysis(*run->analysis) : Value(nullptr);
      document["run"] = serialize_pipeline_run(run->run);
      // The warnings must be taken before the two members are moved out of the document below.
      shape.warnings = document_warnings(document);
      v["analysis"] = std::move(document["analysis"]);
      v["report"] = std::move(document["run"]);
    }
  } else {
    auto info = feature_info(handle, node.id);
    if (!info) {
      shape.error = info.error().message;
    } else {
      // The feature arrives as JSON text. Text that doesn't parse becomes null and doesn't fail
      // the shape.
      auto parsed = json::parse(info->feature);
      v["feature"] = parsed ? std::move(*parsed) : Value(nullptr);
      Value build = Value::object();
      build["error"] = info->error ? Value(*info->error) : Value(nullptr);
      build["exact"] = !info->faceted;
      build["faceted"] = info->faceted;
      build["notes"] = info->notes;
      v["build"] = std::move(build);
      // Each build note counts as a warning, while the notes of a run are filtered by level.
      shape.warnings.insert(shape.warnings.end(), info->notes.begin(), info->notes.end());
      // The call can succeed and still carry a build error. The "feature" and "build" members
      // stay, but the shape counts as failed and isn't measured.
      if (info->error) shape.error = *info->error;
    }
  }

  // A shape that already failed is not measured, so its first error stands. An import viewed as
  // Extrude is measured, one viewed as Sketch is not.
  if (!shape.error && (feature || (view && measured_view(*view)))) {
    auto measured = measure_info(handle, node.id);
    if (measured) {
      v["measure"] = serialize_measure_info(*measured);
    } else {
      shape.error = measured.error().message;
    }
  }
  // Follows the warnings alone: a shape that failed without warnings has false here and an "error"
  // member.
  v["needsAttention"] = !shape.warnings.empty();
  if (shape.error) v["error"] = *shape.error;
  return shape;
}

// Every visible node under visible ancestors that is neither a group nor a
// plane, in tree order.
std::vector<const doc::Node*> shown_shapes(const doc::ProjectModel& project) {
  const command::TreeIndex index(project.nodes);
  // The walk reaches only nodes whose parents lead to a root, each parent
  // before its children.
  std::vector<bool> shown(project.nodes.size(), false);
  std::vector<const doc::Node*> out;
  for (const std::size_t i : command::tree_order(project.nodes, std::nullopt)) {
    const doc::Node& node = project.nodes[i];
    const std::optional<std::size_t> up = node.parent ? index.position(*node.parent) : std::nullopt;
    // Parents come first, so the parent's entry is already final and one hidden group hides
    // everything below it. A parent id without a position counts as hidden.
    shown[i] = node.visible && (!node.parent || (up && shown[*up]));
    // Groups and planes are dropped only after their entry in shown is set, because their children
    // read it.
    if (std::holds_alternative<doc::kind::Group>(node.kind) ||
        std::holds_alternative<doc::kind::Plane>(node.kind)) {
      continue;
    }
    if (shown[i]) out.push_back(&node);
  }
  return out;
}

// An error outranks warnings: a shape with both is "failed".
std::string_view status(const AnalyzedShape& s) {
  if (s.error) return "failed";
  return s.warnings.empty() ? "clean" : "needs attention";
}

std::string text_of(const Value& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A missing measure prints as zero, 0.00 at two decimals.
double number_or_zero(const Value& v) {
  return v.is_number() ? v.get<double>() : 0.0;
}

// Each block appears only when its member is an object, so a feature gets the build line, a run
// the report line, and a null analysis prints nothing.
void render_text(const AnalyzedShape& s, int precision, std::string& out) {
  const Value& v = s.value;
  out += numfmt::integer(s.id) + " " + shown_text::escape(s.name) + " (" + text_of(member(v, "kind")) + "): ";
  out += status(s);
  out += '\n';
  if (const Value& a = member(v, "analysis"); a.is_object()) {
    out += "  analysis: " + text_of(member(a, "kind")) + " " + join_numbers(member(a, "sizeMm"), precision) +
           " mm\n";
  }
  // The shape's "report" member is the whole serialized run, and the counts sit in the run's own
  // "report", hence two lookups.
  if (const Value& r = member(member(v, "report"), "report"); r.is_object()) {
    // Counts are written as JSON, so a missing one shows as null and not as 0.
    const auto count = [&](std::string_view key) { return json::write(member(r, key)); };
    out += "  report: " + count("inputElements") + " read, " + count("outputEntities") + " written, " +
           count("closedProfiles") + " closed, " + count("openPaths") + " open\n";
  }
  if (const Value& b = member(v, "build"); b.is_object()) {
    out += member(b, "faceted") == Value(true) ? "  build: faceted (built on meshes)\n"
                                               : "  build: exact (B-rep)\n";
  }
  if (const Value& m = member(v, "measure"); m.is_object()) {
    out += "  size: " + join_numbers(member(m, "size"), precision) + " mm, " +
           numfmt::fixed(number_or_zero(member(m, "volumeMm3")), precision) + " mm³, " +
           numfmt::fixed(number_or_zero(member(m, "areaMm2")), precision) + " mm²\n";
  }
  for (const std::string& w : s.warnings) out += "  ! " + shown_text::escape(w) + "\n";
  if (s.error) out += "  error: " + shown_text::escape(*s.error) + "\n";
}

}  // namespace

std::vector<std::string> document_warnings(const json::Value& document) {
  std::vector<std::string> out;
  warning_messages(member(member(document, "analysis"), "report"), out);
  warning_messages(member(member(document, "run"), "report"), out);
  // Covers a result flagged as bad without any warning message. Comparing with the exact value
  // means that a null analysis or a missing flag adds nothing.
  if (out.empty() && (member(member(document, "analysis"), "clean") == Value(false) ||
                      member(member(document, "run"), "hasWarnings") == Value(true))) {
    out.emplace_back("needs attention");
  }
  return out;
}

AnalyzeOutcome render_analysis(std::vector<AnalyzedShape> shapes, const AnalyzeOptions& options) {
  AnalyzeOutcome outcome;
  outcome.shapes = std::move(shapes);
  bool failed = false;
  bool warned = false;
  for (const AnalyzedShape& s : outcome.shapes) {
    if (s.error) {
      failed = true;
      outcome.err += numfmt::integer(s.id) + " " + shown_text::escape(s.name) + ": " +
                     shown_text::escape(*s.error) + "\n";
    }
    warned = warned || !s.warnings.empty();
  }
  // JSON wins when quiet is set too. Without shapes it still gives an empty array, while the other
  // modes give an empty text.
  if (options.json) {
    Value all = Value::array();
    for (const AnalyzedShape& s : outcome.shapes) all.push_back(s.value);
    outcome.out = json::write(all, json::Layout::Pretty) + "\n";
  } else if (options.quiet) {
    // A failed shape without warnings has no line here; its error is in err only.
    for (const AnalyzedShape& s : outcome.shapes) {
      for (const std::string& w : s.warnings)
        outcome.out +=
            numfmt::integer(s.id) + " " + shown_text::escape(s.name) + ": " + shown_text::escape(w) + "\n";
    }
  } else {
    const int precision = options.precision ? *options.precision : 2;
    for (const AnalyzedShape& s : outcome.shapes) render_text(s, precision, outcome.out);
  }
  outcome.exit_status = failed ? 1 : warned ? 2 : 0;
  return outcome;
}

namespace {

// The whole file; the system's error when it cannot be read, "file too
// large" past the bound of every file read whole.
std::error_code read_whole(const std::filesystem::path& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {errno, std::generic_category()};
  char buf[1 << 16];
  std::error_code ec;
  while (true) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    // Compares with the room left, which can't drop below zero because out never passes the bound.
    // With a bound of 100 and 90 bytes held, a chunk of 10 is taken and one of 11 refused.
    if (n > core::kMaxFileBytes - out.size()) {
      ec = std::make_error_code(std::errc::file_too_large);
      break;
    }
    out.append(buf, n);
    // A full buffer means there may be more, so a file of exactly 65536 bytes takes a second read
    // that returns 0. A short read is the end or an error, which ferror tells apart.
    if (n == sizeof buf) continue;
    // An error code of 0 would read as success, so EIO stands in when errno isn't set.
    if (std::ferror(f)) ec = {errno != 0 ? errno : EIO, std::generic_category()};
    break;
  }
  std::fclose(f);
  return ec;
}

}  // namespace

std::expected<AnalyzeOutcome, AnalyzeFailure> analyze_project(const std::filesystem::path& path,
                                                              std::span<const std::uint64_t> ids,
                                                              const AnalyzeOptions& options) {
  AnalyzeFailure failure;
  failure.path = path;
  std::string bytes;
  // The condition holds only for a nonzero code, so an empty file goes on and is judged by
  // open_document.
  if (std::error_code ec = read_whole(path, bytes)) {
    failure.kind = AnalyzeFailure::Kind::Read;
    failure.io = ec;
    return std::unexpected(std::move(failure));
  }
  auto handle = open_document(bytes);
  if (!handle) {
    failure.kind = AnalyzeFailure::Kind::Open;
    failure.message = path.string() + ": " + handle.error().message;
    return std::unexpected(std::move(failure));
  }
  // The walk reads the project the handle holds: the same bytes, read once.
  const std::shared_ptr<const doc::ProjectModel> shared = (*handle)->project();
  // The list below points into this project's nodes; the shared pointer keeps them alive until the
  // last shape is analysed.
  const doc::ProjectModel& project = *shared;
  std::vector<const doc::Node*> shapes;
  if (ids.empty()) {
    shapes = shown_shapes(project);
  } else {
    // Every id is resolved before any shape runs, so one unknown id ends the call before work is
    // spent on the others.
    for (const std::uint64_t id : ids) {
      const doc::Node* found = nullptr;
      for (const doc::Node& n : project.nodes) {
        if (n.id == id) found = &n;
      }
      if (found == nullptr) {
        failure.kind = AnalyzeFailure::Kind::Node;
        failure.node_error = doc::DocError::no_such_node(id);
        return std::unexpected(std::move(failure));
      }
      shapes.push_back(found);
    }
  }
  std::vector<AnalyzedShape> analysed;
  analysed.reserve(shapes.size());
  for (const doc::Node* node : shapes) analysed.push_back(analyze_shape(**handle, *node));
  return render_analysis(std::move(analysed), options);
}

std::string join_numbers(const json::Value& value, int precision) {
  if (!value.is_array()) return {};
  std::string out;
  for (const json::Value& v : value) {
    if (!v.is_number()) continue;
    // Testing the text instead of the position leaves no stray separator after a skipped element:
    // [null, 1, 2.5] at one decimal gives "1.0 × 2.5".
    if (!out.empty()) out += " × ";
    out += numfmt::fixed(v.get<double>(), precision);
  }
  return out;
}

}  // namespace corvantile::bridge
