// `project info`: what a project file holds, as its project.json text or as
// a report of one line per font and per node.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "cli/project_file.h"
#include "cli/projects.h"
#include "cli/streams.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"
#include "core/util/overloaded.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"
#include "doc/cache.h"
#include "doc/command_tree.h"
#include "doc/write.h"
#include "pipeline/pipeline.h"

namespace corvantile::projects {

namespace {

std::string_view view_display_name(doc::NodeView v) {
  switch (v) {
    case doc::NodeView::Sketch:
    case doc::NodeView::TextSketch:
      return "sketch";
    case doc::NodeView::Extrude:
    case doc::NodeView::ExtrudedText:
      return "extrusion";
    case doc::NodeView::Solidify:
    case doc::NodeView::Split:
      return "solid";
    case doc::NodeView::Section:
      return "sections";
    case doc::NodeView::Project:
      return "silhouette";
  }
  return "sketch";
}

std::string_view export_extension(doc::ExportFormat f) {
  return core::format_row(f).extension;
}

// A float of a feature parameter: shortest round trip, always with a
// fraction or an exponent, the exponent without a plus sign (1e16, 1e-6).
std::string parameter_float(double v) {
  std::string s = numfmt::json_float(v);
  if (const std::size_t plus = s.find("e+"); plus != std::string::npos) s.erase(plus + 1, 1);
  return s;
}

// Compact JSON of a parameter value with parameter_float numbers.
void write_parameter(const json::Value& v, std::string& out) {
  if (v.is_number_float()) {
    out += parameter_float(v.get<double>());
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      write_parameter(v[i], out);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ',';
      first = false;
      json::write_string(key, out);
      out += ':';
      write_parameter(member, out);
    }
    out += '}';
  } else {
    json::write(v, json::Layout::Compact, out);
  }
}

// "{kind}: {key} {value}, …" over the feature's JSON form, keys in byte
// order; text values bare.
std::string feature_description(const doc::Feature& feature) {
  doc::ValueSink sink;
  doc::write(sink, feature);
  const json::Value value = sink.take();
  std::string kind;
  std::string params;
  for (const auto& [key, member] : value.items()) {
    if (key == "feature") {
      kind = member.is_string() ? member.get<std::string>() : std::string();
      continue;
    }
    if (!params.empty()) params += ", ";
    params += key;
    params += ' ';
    if (member.is_string()) {
      params += shown_text::escape(member.get_ref<const std::string&>());
    } else {
      write_parameter(member, params);
    }
  }
  return kind + ": " + params;
}

// The first line of a text: up to the first line feed, a carriage return
// before it dropped.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string node_description(const doc::Node& node) {
  return std::visit(
      Overloaded{
          [](const doc::kind::Import& k) {
            return fmt::format("{} as {}", shown_text::escape(k.file), view_display_name(k.view));
          },
          [](const doc::kind::Text& k) {
            return fmt::format("text \"{}\" as {}", shown_text::escape(first_line(k.options->text.text)),
                               view_display_name(k.view));
          },
          [](const doc::kind::Sketch& k) {
            return fmt::format("sketch of {} shape(s) as {}", k.entities.size(), view_display_name(k.view));
          },
          [](const doc::kind::Group&) { return std::string("group"); },
          [](const doc::kind::Plane&) { return std::string("plane"); },
          [](const doc::kind::Feature& k) { return feature_description(k.feature); },
      },
      node.kind);
}

std::string triple(const doc::Point3& p) {
  return fmt::format("({}, {}, {})", numfmt::shortest_plain(p[0]), numfmt::shortest_plain(p[1]),
                     numfmt::shortest_plain(p[2]));
}

// A NaN component counts as moved.
bool all_zero(const doc::Point3& p) {
  return p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0;
}

std::string placement(const doc::Transform& t) {
  std::string out;
  if (!all_zero(t.translate)) out += ", at " + triple(t.translate) + " mm";
  if (!all_zero(t.rotate)) out += ", turned " + triple(t.rotate) + "°";
  if (!(t.scale == 1.0)) out += ", scaled ×" + numfmt::shortest_plain(t.scale);
  return out;
}

// Nodes deeper than this are indented as deep as this, so that a line's
// indent stays short however deep a project nests its nodes.
constexpr std::size_t kMaxShownDepth = 256;

// The number of parent links above each node, memoised so that each node is
// walked once. A parent id that names no node counts as one link and ends
// the walk; a link back into the chain being walked (a loop of parents in a
// damaged file) ends it the same way, so no depth exceeds the node count.
std::vector<std::size_t> node_depths(const std::vector<doc::Node>& nodes) {
  const command::TreeIndex index(nodes);
  enum class State : std::uint8_t { Unknown, Walking, Done };
  std::vector<State> state(nodes.size(), State::Unknown);
  std::vector<std::size_t> depth(nodes.size(), 0);
  std::vector<std::size_t> chain;
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start] == State::Done) continue;
    chain.clear();
    std::size_t pos = start;
    std::size_t above = 0;  // depth of the chain's last node
    while (true) {
      state[pos] = State::Walking;
      chain.push_back(pos);
      const std::optional<std::uint64_t> parent = nodes[pos].parent;
      if (!parent) {
        above = 0;
        break;
      }
      const std::optional<std::size_t> up = index.position(*parent);
      if (!up || state[*up] == State::Walking) {
        above = 1;
        break;
      }
      if (state[*up] == State::Done) {
        above = depth[*up] + 1;
        break;
      }
      pos = *up;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      depth[*it] = above++;
      state[*it] = State::Done;
    }
  }
  return depth;
}

}  // namespace

std::string info_text(const doc::ProjectModel& project) {
  std::string out = fmt::format("{} ({} shape(s))\n", shown_text::escape(project.name),
                                command::nodes_in_tree_order(project.nodes).size());
  const doc::ExportSettings& ex = project.export_settings;
  out += fmt::format("export: {}.{}{}\n", shown_text::escape(ex.name ? *ex.name : project.name),
                     export_extension(ex.format), ex.split ? ", one file per body" : "");
  for (const sketch::ProjectFont& font : sketch::project_fonts(project)) {
    std::string families;
    for (const std::string& family : pipeline::font_families(*font.data)) {
      if (!families.empty()) families += ", ";
      families += shown_text::escape(family);
    }
    out += fmt::format("font: {} ({})\n", shown_text::escape(font.path), families);
  }
  const std::vector<std::size_t> depth = node_depths(project.nodes);
  for (std::size_t i = 0; i < project.nodes.size(); ++i) {
    const doc::Node& node = project.nodes[i];
    out.append(2 + 2 * std::min(depth[i], kMaxShownDepth), ' ');
    out += fmt::format("{} {}: {}{}{}\n", node.id, shown_text::escape(node.name), node_description(node),
                       node.visible ? "" : ", hidden", placement(node.transform));
  }
  return out;
}

cli_error::Result<void> print_info(const Path& file, bool json) {
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(file);
  if (!project) return std::unexpected(std::move(project.error()));
  streams::out(json ? project::write_project_json(*project) + "\n" : info_text(*project));
  return {};
}

}  // namespace corvantile::projects
