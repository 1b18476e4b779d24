// The `project` actions that build no solid: `new`, `add`, `add-font`,
// `remove-font` and `info`. They read and write the project document only,
// so both programs run them themselves; the program linked without the
// modelling kernel hands only the other actions over (project_exec.cpp).

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "cli/apply_command.h"
#include "cli/driver.h"
#include "cli/output.h"
#include "cli/project_file.h"
#include "cli/projects.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/options/options.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"
#include "doc/cache.h"
#include "doc/command_apply.h"
#include "doc/command_tree.h"
#include "doc/inputs.h"
#include "doc/options_merge.h"
#include "pipeline/pipeline.h"

namespace corvantile::projects {

namespace {

using cli_error::Error;
using project_file::Origin;

// The last component of a path as text; empty when it has none.
std::string file_name_text(const Path& p) {
  // Only the last component goes on into the project, so files of the same name from two folders
  // reach the commands under one name.
  return utf8::lossy(p.filename().native());
}

// The separator goes before each item but the first, so an empty list gives an empty string and
// {"A", "B"} with ", " gives "A, B".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Maps the command line's view names onto the document's. There is no default case, so a compiler
// that warns about unhandled enumerators can point here when ShapeView gains one.
doc::NodeView node_view(args::ShapeView v) {
  switch (v) {
    case args::ShapeView::Sketch:
      return doc::NodeView::Sketch;
    case args::ShapeView::Extrude:
      return doc::NodeView::Extrude;
    case args::ShapeView::Solidify:
      return doc::NodeView::Solidify;
    case args::ShapeView::Section:
      return doc::NodeView::Section;
    case args::ShapeView::Project:
      return doc::NodeView::Project;
  }
  // Reached only by a value that is none of the enumerators above.
  return doc::NodeView::Sketch;
}

// The view an editing line names for a node: the node's own view; none for
// groups, planes and features.
std::optional<doc::NodeView> shown_view(const doc::Node& node) {
  // The three exact overloads win over the generic one, which takes every other kind. A new node
  // kind that has a view compiles without a change here but is reported as having none until it
  // gets its own overload.
  return std::visit(
      Overloaded{[](const doc::kind::Import& k) -> std::optional<doc::NodeView> { return k.view; },
                 [](const doc::kind::Text& k) -> std::optional<doc::NodeView> { return k.view; },
                 [](const doc::kind::Sketch& k) -> std::optional<doc::NodeView> { return k.view; },
                 [](const auto&) -> std::optional<doc::NodeView> { return std::nullopt; }},
      node.kind);
}

// Saves an edited project over itself (or to -o), then prints the lines
// that tell what was done: only once it is saved, so that a failed save
// never follows a line claiming the change.
cli_error::Result<void> save(const doc::ProjectModel& project, const Path& path, const args::Common& common,
                             std::span<const Path> inputs, const std::vector<std::string>& lines) {
  // Origin::Opened lets the save replace the project's own file without --overwrite; a different
  // -o target still needs the flag if it exists.
  cli_error::Result<Path> saved =
      project_file::save_project_file(project, path, Origin::Opened, common, inputs);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Each line brings its own newline. Under --quiet the callers leave the list empty, so nothing
  // is printed.
  for (const std::string& line : lines) streams::err(line);
  return {};
}

// Builds an empty project in memory and saves it. Nothing is read first, so the lock only has to
// cover the target.
cli_error::Result<void> run_new(const args::action::New& a, const args::Common& common) {
  // The local has to live until the function returns: it holds the lock across the save, though
  // nothing below uses it by name.
  cli_error::Result<project_file::EditLocks> locks =
      project_file::lock_for_editing(a.project, Origin::New, common);
  if (!locks) return std::unexpected(std::move(locks.error()));
  // Without --name the name comes from the project path, even when -o sends the file elsewhere.
  std::string name = common.name ? *common.name : doc::file_stem_or_part(utf8::lossy(a.project.native()));
  doc::ProjectModel project = command::new_project(std::move(name));
  // With Origin::New the target never counts as the project's own file, so only --overwrite allows
  // an existing one to be replaced.
  cli_error::Result<Path> target = project_file::save_project_file(project, a.project, Origin::New, common);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!common.quiet) {
    streams::err(fmt::format("new project → {}{}\n", cli_error::display_path(*target),
                             output::dry_run_suffix(*target, common.overwrite, common.dry_run)));
  }
  return {};
}

// The --options value of `add` as JSON, checked by merging it into the
// default option set; the value itself travels on, not the merged set. A
// key the option set doesn't have is noted ("note: --options: `dept` in
// `extrude` isn't read; did you mean `depth`?"), unless `quiet`.
cli_error::Result<json::Value> read_add_options(const std::string& options, bool quiet) {
  // The argument may be the JSON itself or the path of a file that holds it; from here on both are
  // the same text.
  cli_error::Result<std::string> text = options_text(options);
  if (!text) return std::unexpected(std::move(text.error()));
  std::expected<json::Value, std::string> value =
      json::parse(*text, {.max_depth = project::kMaxJsonDepth, .allow_bom = false});
  if (!value) return std::unexpected(options_error(value.error()));
  // The trace isn't passed to the merge, so it has to exist before the call for take() to return
  // the keys the merge skipped.
  value_read::KeyTrace trace;
  doc::DocResult<options::OptionsJson> merged = options::merge_options(options::default_options(), *value);
  if (!quiet) {
    std::string notes;
    for (const value_read::KeyTrace::Skipped& s : trace.take())
      notes += "note: --options: " + command::unread_key_note(s, {}) + "\n";
    if (!notes.empty()) streams::err(notes);
  }
  // Looked at only after the notes are printed, so a misspelt key is still named when another
  // value makes the merge fail.
  if (!merged) return std::unexpected(options_error(doc::display_doc_error(merged.error())));
  return std::move(*value);
}

// Locks, opens, then adds file after file to the model in memory and saves once at the end. An
// error at any file returns before that save, so the project on disk is either left alone or gets
// all the files. The lock comes before the read because an edit by another process between the
// read and the save would otherwise be overwritten.
cli_error::Result<void> run_add(const args::action::Add& a, const args::Common& common) {
  cli_error::Result<project_file::EditLocks> locks =
      project_file::lock_for_editing(a.project, Origin::Opened, common);
  if (!locks) return std::unexpected(std::move(locks.error()));
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(a.project);
  if (!project) return std::unexpected(std::move(project.error()));
  std::optional<json::Value> options;
  if (a.options) {
    // Read once, ahead of the loop, so a bad --options value is reported before any file is read,
    // and every file gets the same options.
    cli_error::Result<json::Value> read = read_add_options(*a.options, common.quiet);
    if (!read) return std::unexpected(std::move(read.error()));
    options = std::move(*read);
  }
  // Reading the files as they will be evaluated may take long: a project
  // that can't be saved is refused before.
  if (auto ok = project_file::check_can_save(a.project, Origin::Opened, common); !ok) return ok;
  std::vector<std::string> lines;
  for (const Path& file : a.files) {
    // Compares the files themselves and not the spelling, so a link to the project is caught too.
    // If the check fails, as for a missing file, the answer is false and the read below reports
    // the error.
    if (std::error_code ec; std::filesystem::equivalent(file, a.project, ec))
      return std::unexpected(
          cli_error::unsupported_error("it is the project being added to, not a file to import")
              .with_context("reading " + cli_error::display_path(file)));
    cli_error::Result<std::string> bytes = driver::read_whole_file(file, driver::FileKinds::RegularOnly);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Has to look at the bytes here, before they are moved into the import.
    if (auto ok = apply_command::check_import(file, *bytes); !ok) return ok;
    command::op::Import import;
    import.file = file_name_text(file);
    import.data = std::make_shared<const std::string>(std::move(*bytes));
    // Left unset when no view was asked for, which is why the printed line takes the view from the
    // finished node and not from the arguments.
    if (a.view) import.view = node_view(*a.view);
    import.options = options;
    // Changes the model in memory, so each file is applied on top of the ones before it.
    doc::DocResult<std::vector<std::uint64_t>> applied =
        command::apply_and_record(*project, command::Command{std::move(import)});
    if (!applied) return std::unexpected(cli_error::project_file_error(file, applied.error()));
    // The first id is taken as the file's node. If the command returned none, 0 is looked up in
    // its place and a failed lookup ends in the error below.
    const std::uint64_t id = applied->empty() ? 0 : applied->front();
    // Points into the project's node list, so it is used only within this round: applying the next
    // file may move the nodes.
    const doc::Node* node = command::find_node(project->nodes, id);
    if (node == nullptr)
      return std::unexpected(telemetry::cli_error_from_doc(doc::DocError::no_such_node(id)));
    // The file is read now as its node's evaluation will read it: one that
    // no reader takes is refused, not stored.
    if (auto read = cache::read_as_evaluated(*project, *node); !read)
      return std::unexpected(cli_error::project_file_error(file, read.error()));
    // Placed after the evaluation check, so --quiet drops the line but not the check.
    if (common.quiet) continue;
    // The view's number indexes the table of names, so that table has to keep the order of
    // doc::NodeView. A node without a view leaves the place after the comma empty.
    const std::optional<doc::NodeView> view = shown_view(*node);
    lines.push_back(fmt::format("{} → node {} ({}, {})\n", cli_error::display_path(file), id,
                                shown_text::escape(node->name),
                                view ? args::kAddReportViewNames[static_cast<std::size_t>(*view)] : ""));
  }
  // The files go along so that the save can refuse an -o that names one of them.
  return save(*project, a.project, common, a.files, lines);
}

// Works in two passes, reading and then adding, and saves once after both. An unreadable file or a
// refused font returns early and leaves the project on disk as it was.
cli_error::Result<void> run_add_font(const args::action::AddFont& a, const args::Common& common) {
  cli_error::Result<project_file::EditLocks> locks =
      project_file::lock_for_editing(a.project, Origin::Opened, common);
  if (!locks) return std::unexpected(std::move(locks.error()));
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(a.project);
  if (!project) return std::unexpected(std::move(project.error()));
  // Every font file is read before any is added.
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> fonts;
  for (const Path& file : a.files) {
    cli_error::Result<std::string> bytes = driver::read_whole_file(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    fonts.emplace_back(file_name_text(file), std::make_shared<const std::string>(std::move(*bytes)));
  }
  std::vector<std::string> lines;
  for (auto& [name, data] : fonts) {
    // Needed only for the printed line; an empty list isn't treated as an error here.
    const std::vector<std::string> families = pipeline::font_families(*data);
    // The command gets copies of the name and of the shared pointer, so the name is still there
    // for the error and the line below.
    doc::DocResult<std::vector<std::uint64_t>> applied =
        command::apply_and_record(*project, command::Command{command::op::AddFont{name, data}});
    if (!applied) return std::unexpected(cli_error::string_context_error(name, applied.error()));
    if (!common.quiet) lines.push_back(fmt::format("{} → {}\n", name, join(families, ", ")));
  }
  return save(*project, a.project, common, a.files, lines);
}

// Turns each given name into one font path, then removes the paths and saves once. A name that is
// unknown or ambiguous ends the action before the model is touched.
cli_error::Result<void> run_remove_font(const args::action::RemoveFont& a, const args::Common& common) {
  cli_error::Result<project_file::EditLocks> locks =
      project_file::lock_for_editing(a.project, Origin::Opened, common);
  if (!locks) return std::unexpected(std::move(locks.error()));
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(a.project);
  if (!project) return std::unexpected(std::move(project.error()));
  // Holds its own copies of the path and the families, so the list stays usable while fonts are
  // being removed from the project.
  struct Font {
    std::string path;
    std::vector<std::string> families;
  };
  std::vector<Font> fonts;
  for (const sketch::ProjectFont& f : sketch::project_fonts(*project))
    fonts.push_back({std::string(f.path), pipeline::font_families(*f.data)});

  // Every name is resolved before anything is removed.
  std::vector<std::string> paths;
  for (const std::string& name : a.fonts) {
    // Matches the stored path in full or without its folder: "a.ttf" finds "assets/fonts/a.ttf".
    // This is tried before the families, so a name that is both a path and a family means the
    // path.
    auto by_path = std::find_if(fonts.begin(), fonts.end(), [&](const Font& f) {
      return f.path == name || f.path == "assets/fonts/" + name;
    });
    std::string path;
    if (by_path != fonts.end()) {
      path = by_path->path;
    } else {
      std::vector<std::string> matches;
      for (const Font& f : fonts) {
        // Adds a font once even if its family list repeats the name, so more than one match means
        // more than one font.
        if (std::ranges::find(f.families, name) != f.families.end()) matches.push_back(f.path);
      }
      if (matches.empty())
        return std::unexpected(Error::message(
            fmt::format("{}: the project has no font by that path or family (see `project info`)", name)));
      // A regular and a bold file of one family both match its name. Rather than choose, the error
      // lists their paths, which can be given instead.
      if (matches.size() > 1)
        return std::unexpected(Error::message(fmt::format(
            "{}: more than one font has that family ({}); name one by its path", name, join(matches, ", "))));
      path = std::move(matches.front());
    }
    // One font may be named twice, say by path and by family. It is kept once, since the second
    // removal would look for a font already gone.
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
  }

  std::vector<std::string> lines;
  for (const std::string& path : paths) {
    doc::DocResult<std::vector<std::uint64_t>> applied =
        command::apply_and_record(*project, command::Command{command::op::RemoveFont{path}});
    if (!applied) return std::unexpected(cli_error::string_context_error(path, applied.error()));
    if (!common.quiet) lines.push_back(fmt::format("removed {}\n", path));
  }
  // No input files were read, so there are none to protect from -o.
  return save(*project, a.project, common, {}, lines);
}

}  // namespace

// Gives parse errors and merge errors the same prefix, so that both point at the option.
Error options_error(std::string_view error) {
  return cli_error::invalid_option_error(fmt::format("--options: {}", error));
}

// Text whose first character after white space is '{' is the JSON itself and is returned
// unchanged; anything else is a path. A file whose name starts with '{' therefore has to be
// written with a folder, as "./{a}.json".
cli_error::Result<std::string> options_text(const std::string& options) {
  if (utf8::trim_leading_white_space(options).starts_with('{')) return options;
  const Path file(options);
  cli_error::Result<std::string> text = driver::read_whole_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  // Reported as a failure to read that file, so the message names the file and not a place in the
  // JSON.
  if (!utf8::is_valid(*text))
    return std::unexpected(
        cli_error::reading_error(file, std::make_error_code(std::errc::illegal_byte_sequence)));
  return text;
}

// An empty optional means the action isn't one of these and the caller has to run it another way.
// A filled one means it was handled here, even when the result inside is an error, so the caller
// must not run it again.
std::optional<cli_error::Result<void>> run_project_edit(const args::ProjectAction& action,
                                                        const args::Common& common) {
  using Done = std::optional<cli_error::Result<void>>;
  // The last overload takes every action not listed, so a new editing action needs its own line or
  // it is treated as one that builds solids.
  return std::visit(
      Overloaded{[&](const args::action::New& a) -> Done { return run_new(a, common); },
                 [&](const args::action::Add& a) -> Done { return run_add(a, common); },
                 [&](const args::action::AddFont& a) -> Done { return run_add_font(a, common); },
                 [&](const args::action::RemoveFont& a) -> Done { return run_remove_font(a, common); },
                 [&](const args::action::Info& a) -> Done { return print_info(a.project, common.json); },
                 // export, measure and analyze build solids
                 [](const auto&) -> Done { return std::nullopt; }},
      action);
}

}  // namespace corvantile::projects
