// The set and set_project commands.

#include "doc/command_set.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "core/options/options_json.h"
#include "core/util/shown_text.h"
#include "core/util/spelling.h"
#include "core/util/utf8.h"
#include "doc/command_arms.h"
#include "doc/command_checks.h"
#include "doc/command_journal.h"
#include "doc/command_tree.h"
#include "doc/deserialize.h"
#include "doc/options_merge.h"
#include "doc/write.h"

namespace corvantile::command {

namespace {

using doc::DocError;
using doc::Json;

// A node's form sits at level 3 of project.json (document, node list, node).
constexpr std::size_t kNodeFormDepth = project::kMaxJsonDepth - 2;

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

bool blank(std::string_view text) {
  return utf8::trim_white_space(text).empty();
}

std::unexpected<DocError> empty_name() {
  return std::unexpected(DocError::invalid("a name can't be empty"));
}

doc::DocResult<void> check_set_path(const doc::Node& node, std::string_view path) {
  const std::string_view first = first_segment(path);
  const bool feature = std::holds_alternative<doc::kind::Feature>(node.kind);
  const auto cant = [&] {
    return std::unexpected(
        DocError::command(fmt::format("can't set {} on a node", shown_text::excerpt(path))));
  };
  const auto no_options = [] {
    return std::unexpected(DocError::command("a group or feature has no options"));
  };
  if (feature) {
    if (first == "id" || first == "kind" || first == "parent" || first == "feature") return cant();
    if (first == "options") return no_options();
    return {};
  }
  static constexpr std::array<std::string_view, 7> kAllowed{"name",    "view",     "visible",    "transform",
                                                            "options", "entities", "next_entity"};
  if (std::find(kAllowed.begin(), kAllowed.end(), first) == kAllowed.end()) {
    // A slip of a key that can be set: the path meant.
    const auto meant = spelling::nearest(first, kAllowed, spelling::slip_allowance(first.size()));
    if (!meant) return cant();
    return std::unexpected(
        DocError::command(fmt::format("can't set {} on a node; did you mean {}{}?", shown_text::excerpt(path),
                                      kAllowed[*meant], shown_text::excerpt(path.substr(first.size())))));
  }
  if (first == "options" && (std::holds_alternative<doc::kind::Group>(node.kind) ||
                             std::holds_alternative<doc::kind::Plane>(node.kind)))
    return no_options();
  return {};
}

// "there is no {path}", and when segment `i` is a slip of a key that the
// record has there, the path meant: "…; did you mean options.extrude.depth?".
DocError no_such_path(const Json& record, std::string_view path, std::span<const std::string_view> keys,
                      std::size_t i) {
  std::string text = fmt::format("there is no {}", shown_text::excerpt(path));
  std::vector<std::string_view> there;
  for (auto it = record.begin(); it != record.end(); ++it) there.push_back(it.key());
  if (auto meant = spelling::nearest(keys[i], there, spelling::slip_allowance(keys[i].size()))) {
    std::string fixed;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) fixed += '.';
      fixed += k == i ? there[*meant] : keys[k];
    }
    text += fmt::format("; did you mean {}?", shown_text::excerpt(fixed));
  }
  return DocError::command(std::move(text));
}

}  // namespace

std::size_t json_depth(const Json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> work{{&v, 0}};
  while (!work.empty()) {
    auto [at, level] = work.back();
    work.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, level + 1);
    for (const Json& child : *at) work.emplace_back(&child, level + 1);
  }
  return deepest;
}

doc::DocResult<Json> set_at_path(Json& root, std::string_view path, Json value, std::size_t max_depth) {
  const bool may_create = path.starts_with("export.options") || path.starts_with("view");
  const std::vector<std::string_view> keys = segments(path);
  // A created key and its value end at level keys.size() + depth(value).
  const auto too_deep = [&] {
    return keys.size() + json_depth(value) > max_depth
               ? std::optional(DocError::command(fmt::format(
                     "{}: a project can't nest values more than {} levels deep", path, max_depth)))
               : std::nullopt;
  };
  Json* at = &root;
  bool created = false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string key(keys[i]);
    if (!at->is_object())
      return std::unexpected(DocError::command(
          fmt::format("{}: {} isn't inside a record", shown_text::excerpt(path), shown_text::excerpt(key))));
    const bool last = i + 1 == keys.size();
    auto found = at->find(key);
    if (found == at->end()) {
      if (!may_create) return std::unexpected(no_such_path(*at, path, keys, i));
      if (!created) {
        if (auto e = too_deep()) return std::unexpected(std::move(*e));
        created = true;
      }
      if (last) {
        (*at)[key] = std::move(value);
        return Json();
      }
      at = &((*at)[key] = Json::object());
      continue;
    }
    if (last) {
      if (auto e = too_deep()) return std::unexpected(std::move(*e));
      Json previous = std::move(*found);
      *found = std::move(value);
      return previous;
    }
    at = &*found;
  }
  return Json();  // not reached: the last segment returns
}

doc::DocResult<void> check_export_settings(const doc::ExportSettings& settings) {
  if (!settings.options.is_object())
    return std::unexpected(DocError::invalid("export options must be an object of option records"));
  // No options of its own: the defaults, which always read back.
  if (!settings.options.empty()) {
    const value_read::KeyTrace::Member in_export("export");
    const value_read::KeyTrace::Member in_options("options");
    if (auto merged = options::merge_options(options::default_options(), settings.options); !merged)
      return std::unexpected(merged.error());
  }
  if (settings.name && blank(*settings.name))
    return std::unexpected(DocError::invalid("an export name can't be empty"));
  return {};
}

namespace {

// A new transform, without the round trip of the whole node through its
// JSON form (a sketch's entities, an import's options): the value put at the
// path and read as the whole node reads it, and the checks of the transform;
// the rest of the node is as it was stored, checked. None when the value
// doesn't read as a transform: the whole node's reading then says why.
std::optional<Result> set_transform(Document& d, std::size_t pos, const op::Set& c) {
  doc::Node& node = d.nodes[pos];
  Json form = Json::object();
  form["transform"] = doc::transform_to_value(node.transform);
  auto old = set_at_path(form, c.path, c.value, kNodeFormDepth);
  if (!old) return std::unexpected(old.error());
  {
    // A value that doesn't read goes the whole node's way, which tells the
    // trace its keys; this look ahead tells nothing.
    const value_read::KeyTrace quiet;
    if (!doc::deserialize_transform(form["transform"], doc::Mode::Direct)) return std::nullopt;
  }
  const value_read::KeyTrace::Member member("transform");
  auto t = doc::deserialize_transform(form["transform"], doc::Mode::Direct);
  if (!t) return std::nullopt;
  if (auto ok = check_transform(*t); !ok) return std::unexpected(ok.error());
  if (auto ok = check_plane_scale(node.kind, t->scale); !ok) return std::unexpected(ok.error());
  journal::node_transform_changed(pos, node.transform);
  node.transform = *t;
  return Applied{make(c), make(op::Set{c.id, c.path, std::move(*old)}), {c.id}};
}

// A sketch's next entity id or entity list, without the round trip of
// the whole sketch through its JSON form: the value read as the sketch
// reads it, and the entity checks over what changed (the rest of the sketch
// passed them when it was stored). None when the whole path must say it:
// another kind of node, an entity list given as JSON, a value that doesn't
// read, or a check that the changed entities alone can't decide.
std::optional<Result> set_sketch(Document& d, std::size_t pos, const op::Set& c) {
  auto* sketch = std::get_if<doc::kind::Sketch>(&d.nodes[pos].kind);
  if (sketch == nullptr) return std::nullopt;
  if (c.path == "entities" && c.entities) {
    if (!changed_entities_pass(sketch->entities, *c.entities, sketch->next_entity)) return std::nullopt;
    journal::sketch_changed(pos, sketch->entities, sketch->next_entity);
    op::Set undo{c.id, c.path, Json(), std::move(sketch->entities)};
    sketch->entities = *c.entities;
    return Applied{make(c), make(std::move(undo)), {c.id}};
  }
  if (first_segment(c.path) != "next_entity") return std::nullopt;
  Json form = Json::object();
  form["next_entity"] = Json(static_cast<std::uint64_t>(sketch->next_entity));
  auto old = set_at_path(form, c.path, c.value, kNodeFormDepth);
  if (!old) return std::unexpected(old.error());
  auto next = value_read::read_u32(form["next_entity"], doc::Mode::Direct);
  // An id at or above the new next entity: the whole check names it.
  if (!next || (!sketch->entities.empty() && sketch->entities.max_id() >= *next)) return std::nullopt;
  journal::sketch_changed(pos, sketch->entities, sketch->next_entity);
  sketch->next_entity = *next;
  return Applied{make(c), make(op::Set{c.id, c.path, std::move(*old)}), {c.id}};
}

}  // namespace

Json set_value(const op::Set& c) {
  return c.entities ? doc::entities_to_value(*c.entities) : c.value;
}

Result apply_op(Document& d, const op::Set& c) {
  std::optional<std::size_t> pos = node_position(d.nodes, c.id);
  if (!pos) return std::unexpected(DocError::no_such_node(c.id));
  const auto it = d.nodes.begin() + static_cast<std::ptrdiff_t>(*pos);
  if (auto ok = check_set_path(*it, c.path); !ok) return std::unexpected(ok.error());
  if (first_segment(c.path) == "transform") {
    if (std::optional<Result> r = set_transform(d, *pos, c)) return std::move(*r);
  }
  if (std::optional<Result> r = set_sketch(d, *pos, c)) return std::move(*r);
  Json form = node_to_value(*it);
  Json previous;
  const Json value = set_value(c);
  if (c.path == "options") {
    previous = form["options"];
    const value_read::KeyTrace::Member member("options");
    auto merged = options::merge_options(options::default_options(), value);
    if (!merged) return std::unexpected(merged.error());
    form["options"] = options::options_to_value(*merged);
  } else {
    auto old = set_at_path(form, c.path, value, kNodeFormDepth);
    if (!old) return std::unexpected(old.error());
    previous = std::move(*old);
  }
  auto node = doc::node_from_value(form);
  if (!node)
    return std::unexpected(
        DocError::invalid(fmt::format("{}: {}", shown_text::excerpt(c.path), node.error().message)));
  if (first_segment(c.path) == "name" && blank(node->name)) return empty_name();
  if (auto ok = check_transform(node->transform); !ok) return std::unexpected(ok.error());
  if (auto ok = check_plane_scale(node->kind, node->transform.scale); !ok) return std::unexpected(ok.error());
  if (auto ok = check_node(*node); !ok) return std::unexpected(ok.error());
  // id, kind and parent can't be addressed; keep them as they were.
  node->id = it->id;
  node->parent = it->parent;
  op::Set undo{c.id, c.path, std::move(previous)};
  // A sketch's whole list goes back as the list it was, not as its JSON.
  if (const auto* sketch = std::get_if<doc::kind::Sketch>(&it->kind); sketch && c.path == "entities") {
    undo.value = Json();
    undo.entities = sketch->entities;
  }
  journal::node_replaced(static_cast<std::size_t>(it - d.nodes.begin()), std::move(*it));
  *it = std::move(*node);
  return Applied{make(c), make(std::move(undo)), {c.id}};
}

Result apply_op(Document& d, const op::SetProject& c) {
  const std::string_view first = first_segment(c.path);
  if (first != "name" && first != "export" && first != "view")
    return std::unexpected(
        DocError::command(fmt::format("can't set {} on the project", shown_text::excerpt(c.path))));
  Json form = Json::object();
  form["name"] = d.name;
  form["export"] = export_settings_to_value(d.export_settings);
  if (!form["export"].contains("name")) form["export"]["name"] = Json();
  form["view"] = d.view;
  auto previous = set_at_path(form, c.path, c.value, project::kMaxJsonDepth);
  if (!previous) return std::unexpected(previous.error());
  const Json& name = form["name"];
  if (!name.is_string()) return std::unexpected(DocError::invalid("the project's name must be text"));
  if (blank(name.get_ref<const std::string&>())) return empty_name();
  // Keys of the export settings that reading passes over stand under
  // `export` in the project's form.
  auto settings = [&] {
    const value_read::KeyTrace::Member in_export("export");
    return export_settings_from_value(form["export"]);
  }();
  if (!settings)
    return std::unexpected(
        DocError::invalid(fmt::format("{}: {}", shown_text::excerpt(c.path), settings.error().message)));
  if (auto ok = check_export_settings(*settings); !ok) return std::unexpected(ok.error());
  // Setting null where a key was created leaves the key; under the export
  // options a null option then fails to read, so that undo restores the
  // whole options object instead.
  Command undo = c.path.starts_with("export.options.")
                     ? make(op::SetProject{"export.options", d.export_settings.options})
                     : make(op::SetProject{c.path, std::move(*previous)});
  journal::project_values(d);
  d.name = name.get<std::string>();
  d.export_settings = std::move(*settings);
  d.view = std::move(form["view"]);
  return Applied{make(c), std::move(undo), {}};
}

}  // namespace corvantile::command
