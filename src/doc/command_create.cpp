// The node creation commands: import, add_text, add_sketch and add_plane.

#include "doc/command_create.h"

#include <fmt/format.h>

#include "core/formats.h"
#include "core/options/options_json.h"
#include "core/util/utf8.h"
#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_journal.h"
#include "doc/command_nodes.h"
#include "doc/command_tree.h"
#include "doc/import_check.h"
#include "doc/options_merge.h"

namespace corvantile::command {

namespace {

// The last component of a path ('/' and '\' both separate, a trailing one
// ignored); none when empty or "..".
std::optional<std::string_view> file_name_of(std::string_view file) {
  while (!file.empty() && (file.back() == '/' || file.back() == '\\')) file.remove_suffix(1);
  const std::size_t cut = file.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? file : file.substr(cut + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

// The text after the last '.', unless that '.' starts the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last dot counts, so "a.tar.gz" gives "gz", while ".svg" has no extension at all. A name
  // ending in a dot gives an empty extension rather than none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Puts the given parts together without checking any of them. A node made without a transform gets
// the default one, and each new node starts visible.
doc::Node new_node(std::uint64_t id, std::string name, std::optional<std::uint64_t> parent,
                   const std::optional<doc::Transform>& transform, doc::NodeKind kind) {
  doc::Node n;
  n.id = id;
  n.name = std::move(name);
  n.parent = parent;
  n.visible = true;
  n.transform = transform.value_or(doc::Transform{});
  n.kind = std::move(kind);
  return n;
}

// Adds the node through add_node; its result is the creation's.
Result add(Document& d, doc::Node node) {
  return apply_one(d, make(op::AddNode{std::move(node), std::nullopt}));
}

// Adds the node through add_node and records the creation with what it
// resolved: id, name, view, the option set unless default, the transform
// unless the identity.
template <typename Record>
Result add_recorded(Document& d, const Record& c, doc::Node node, doc::NodeView view) {
  // The redo starts as a copy of the command, and the fields left open are then filled with what
  // was chosen this time. A repeat thus asks for the same id, name and view instead of resolving
  // them again against a document that may have changed.
  Record redo = c;
  redo.id = node.id;
  redo.name = node.name;
  redo.view = view;
  // Read from the node, not from the command's patch, so the record holds the merged set. This has
  // to come before the node is moved into add below.
  redo.options = recorded_options(node);
  redo.transform = recorded_transform(c.transform);
  Result r = add(d, std::move(node));
  // Replaces the redo that add_node returned with the creation command itself; the rest of the
  // result stays. A failed add is passed on untouched.
  if (r) r->redo = make(std::move(redo));
  return r;
}

}  // namespace

// Claims an id before its node exists. next_id has already moved when this returns, so a command
// that fails later has used the id up unless a recording's undo puts next_id back.
doc::DocResult<std::uint64_t> allocate_node_id(doc::Document& d, std::optional<std::uint64_t> requested) {
  if (!requested) {
    // next_id is above every id; the largest one would leave no next_id.
    if (d.next_id > kMaxNodeId) return std::unexpected(id_refused(d.next_id));
    return d.next_id++;
  }
  const std::uint64_t id = *requested;
  // Zero is refused as an id, and so is anything above kMaxNodeId, before the tree is searched.
  if (id == 0 || id > kMaxNodeId) return std::unexpected(id_refused(id));
  if (find_node(d.nodes, id) != nullptr) return std::unexpected(id_taken(id));
  // With next_id 5, a requested 9 moves it to 10, while a free 3 leaves it at 5. Either way
  // next_id stays above the id just taken.
  d.next_id = std::max(d.next_id, id + 1);
  return id;
}

// The bytes must not be null, since their size is read at once; the import command checks this
// first. The map shares the buffer with the caller rather than holding a copy of it.
doc::DocResult<std::string> store_asset(doc::Document& d, std::string_view file,
                                        const doc::SharedBytes& bytes) {
  // Only an asset of the same size can hold the same bytes: the others are
  // not loaded to find out.
  for (const auto& [path, asset] : d.assets) {
    if (asset.size() != bytes->size()) continue;
    doc::DocResult<doc::SharedBytes> held = asset.load();
    if (!held) return std::unexpected(std::move(held.error()));
    // Comparing the pointers first settles the case of one shared buffer without reading its
    // contents. A match returns before anything is journaled, so undoing this command leaves the
    // older asset in place.
    if (*held == bytes || **held == *bytes) return path;
  }
  const std::string base = core::sanitize_name(file);
  std::string candidate = "assets/" + base;
  if (d.assets.contains(candidate)) {
    const std::string stem = doc::file_stem_or_part(base);
    const std::optional<std::string_view> ext = extension_of(base);
    // Needs no upper bound: the map is finite, so some number is free. With "assets/gear.stl" and
    // "assets/gear-2.stl" both taken, the third file becomes "assets/gear-3.stl".
    for (std::uint64_t n = 2;; ++n) {
      candidate = ext ? fmt::format("assets/{}-{}.{}", stem, n, *ext) : fmt::format("assets/{}-{}", stem, n);
      if (!d.assets.contains(candidate)) break;
    }
  }
  d.assets.emplace(candidate, bytes);
  // Told only after the map has changed, and with the final path, because undo erases exactly that
  // key.
  journal::asset_added(candidate);
  return candidate;
}

doc::NodeView default_import_view(doc::InputKind kind) {
  return kind == doc::InputKind::Svg || kind == doc::InputKind::Dxf ? doc::NodeView::Sketch
                                                                    : doc::NodeView::Solidify;
}

// The patch is merged into a fresh default set, so keys it leaves out keep their default values. A
// patch that can't be merged gives an error and never a half-merged set.
doc::DocResult<options::OptionsJson> node_options(const std::optional<doc::Json>& patch) {
  if (!patch) return options::default_options();
  const value_read::KeyTrace::Member member("options");
  return options::merge_options(options::default_options(), *patch);
}

std::optional<doc::Json> recorded_options(const doc::Node& node) {
  // A node has one kind, so at most one of the three tests below sets this. Planes and features
  // leave it null and record no options. The pointer looks into the node, which must stay alive
  // and unmoved until the JSON form is made.
  const options::OptionsJson* set = nullptr;
  if (const auto* k = std::get_if<doc::kind::Import>(&node.kind)) set = &*k->options;
  if (const auto* k = std::get_if<doc::kind::Text>(&node.kind)) set = &*k->options;
  if (const auto* k = std::get_if<doc::kind::Sketch>(&node.kind)) set = &*k->options;
  if (set == nullptr) return std::nullopt;
  doc::Json form = options::options_to_value(*set);
  if (options::same_json(form, options::options_to_value(options::default_options()))) return std::nullopt;
  return form;
}

std::optional<doc::Transform> recorded_transform(const std::optional<doc::Transform>& t) {
  if (!t || t->is_identity()) return std::nullopt;
  return t;
}

std::string text_node_name(std::string_view text) {
  // Without a line break find gives npos, and substr then takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  // The sizes differ only when a line break was found, so this drops the "\r" of a "\r\n" pair:
  // "Lid\r\nBase" gives "Lid".
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = utf8::trim_white_space(line);
  return line.empty() ? std::string("Text") : std::string(line);
}

std::optional<doc::InputKind> import_input_kind(std::string_view file, std::string_view bytes) {
  // The extension wins over the content. The bytes are looked at only when the name has no
  // extension or one that isn't known, so a file with a wrong but known extension is caught later,
  // by check_import_bytes.
  std::optional<core::InputFormat> format;
  if (auto name = file_name_of(file)) {
    if (auto ext = extension_of(*name)) format = core::input_format_from_extension(*ext);
  }
  if (!format) format = core::detect_input_format(bytes);
  return format;
}

// Everything that can be refused from the command alone (data, kind, content, options) is tested
// before store_asset, the first step that changes the document.
Result apply_op(Document& d, const op::Import& c) {
  if (!c.data)
    return std::unexpected(
        doc::DocError::command(fmt::format("import {}: the command has no file data", c.file)));
  const std::optional<doc::InputKind> input = import_input_kind(c.file, *c.data);
  if (!input)
    return std::unexpected(doc::DocError::command(fmt::format("can't tell what kind of file {} is", c.file)));
  if (auto ok = doc::check_import_bytes(*input, *c.data); !ok)
    return std::unexpected(doc::DocError::command(
        fmt::format("{} isn't {}: {}", c.file, doc::input_kind_article_name(*input), ok.error())));
  const doc::NodeView view = c.view.value_or(default_import_view(*input));
  auto options = node_options(c.options);
  if (!options) return std::unexpected(options.error());
  doc::kind::Import kind;
  doc::DocResult<std::string> asset = store_asset(d, c.file, c.data);
  if (!asset) return std::unexpected(std::move(asset.error()));
  kind.asset = std::move(*asset);
  kind.file = c.file;
  kind.input = *input;
  kind.view = view;
  kind.options = std::move(*options);
  // A refused id comes after the asset is stored. The asset_added step in the journal is what lets
  // Recording::undo take that asset out again.
  auto id = allocate_node_id(d, c.id);
  if (!id) return std::unexpected(id.error());
  // A name in the command is used as it is, even an empty one; only a missing name falls back to
  // the file's.
  std::string name = c.name ? *c.name : doc::file_stem_or_part(c.file);
  return add_recorded(d, c, new_node(*id, std::move(name), c.parent, c.transform, std::move(kind)), view);
}

Result apply_op(Document& d, const op::AddText& c) {
  auto options = node_options(c.options);
  if (!options) return std::unexpected(options.error());
  auto id = allocate_node_id(d, c.id);
  if (!id) return std::unexpected(id.error());
  // The default name comes from the merged options, so it also covers a text that the patch left
  // at its default. It must be read before the options are moved into the kind below.
  std::string name = c.name ? *c.name : text_node_name(options->text.text);
  doc::kind::Text kind;
  kind.view = c.view.value_or(doc::NodeView::TextSketch);
  kind.options = std::move(*options);
  // Copied out because the kind is moved into the node in the same call that takes the view.
  const doc::NodeView view = kind.view;
  return add_recorded(d, c, new_node(*id, std::move(name), c.parent, c.transform, std::move(kind)), view);
}

// Goes through add rather than add_recorded, so the redo stays the one add_node returns. The
// sketch starts without entities of its own from the command; only view and options are set here.
Result apply_op(Document& d, const op::AddSketch& c) {
  auto options = node_options(c.options);
  if (!options) return std::unexpected(options.error());
  auto id = allocate_node_id(d, c.id);
  if (!id) return std::unexpected(id.error());
  doc::kind::Sketch kind;
  kind.view = c.view.value_or(doc::NodeView::Sketch);
  kind.options = std::move(*options);
  return add(d, new_node(*id, c.name.value_or("Sketch"), c.parent, c.transform, std::move(kind)));
}

Result apply_op(Document& d, const op::AddPlane& c) {
  auto id = allocate_node_id(d, c.id);
  if (!id) return std::unexpected(id.error());
  return add(d, new_node(*id, c.name.value_or("Plane"), c.parent, c.transform, doc::kind::Plane{}));
}

}  // namespace corvantile::command
