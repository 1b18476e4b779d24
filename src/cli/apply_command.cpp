#include "cli/apply_command.h"

#include <fmt/format.h>

#include <system_error>

#include "cli/driver.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/project_file.h"
#include "cli/streams.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"
#include "doc/command.h"
#include "doc/command_apply.h"
#include "doc/command_create.h"
#include "doc/command_tree.h"
#include "doc/font_folders.h"
#include "doc/import_check.h"
#include "doc/project.h"

namespace corvantile::apply_command {

using std::filesystem::path;

cli_error::Result<void> check_import(const path& file, std::string_view bytes) {
  const std::optional<doc::InputKind> kind = command::import_input_kind(utf8::lossy(file.native()), bytes);
  if (!kind) return {};  // the import command says it can't tell
  if (auto ok = doc::check_import_bytes(*kind, bytes); !ok)
    return std::unexpected(
        cli_error::unsupported_error(
            fmt::format("it isn't {}: {}", doc::input_kind_article_name(*kind), ok.error()))
            .with_context("reading " + cli_error::display_path(file)));
  return {};
}

cli_error::Result<void> load_import_data(command::Command& c, const path& base, std::vector<path>& read) {
  if (auto* batch = std::get_if<command::op::Batch>(&c.op)) {
    for (command::Command& inner : batch->commands) {
      if (auto ok = load_import_data(inner, base, read); !ok) return ok;
    }
    return {};
  }
  auto* import = std::get_if<command::op::Import>(&c.op);
  if (import == nullptr || import->data) return {};
  // A NUL ends the path the system sees: "/etc/passwd\0.svg" would read
  // /etc/passwd.
  if (import->file.find('\0') != std::string::npos)
    return std::unexpected(cli_error::unsupported_error("a file path can't hold a NUL character")
                               .with_context("reading " + shown_text::excerpt(import->file)));
  const path file(import->file);
  const path joined = base / file;
  cli_error::Result<std::string> bytes = driver::read_whole_file(joined, driver::FileKinds::RegularOnly);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  read.push_back(joined);
  if (auto ok = check_import(joined, *bytes); !ok) return ok;
  import->data = std::make_shared<const std::string>(std::move(*bytes));
  if (file.has_filename()) import->file = utf8::lossy(file.filename().native());
  return {};
}

namespace {

// The notes about keys no reader took, one line each ("note: command 2:
// `translation` in `transform` isn't read; did you mean `translate`?").
// They change nothing of the run or its exit status; -q leaves them out.
void print_notes(const std::vector<command::CommandNote>& notes, const args::Common& common) {
  if (common.quiet) return;
  std::string text;
  for (const command::CommandNote& n : notes)
    text += fmt::format("note: command {}: {}\n", n.command, n.text);
  if (!text.empty()) streams::err(text);
}

}  // namespace

cli_error::Result<void> run_apply(const args::cmd::Apply& c, const args::Common& common) {
  progress_line::install_ctrl_c_exit(cli_error::display_path(c.project));
  font_folders::allow_project(c.project);
  cli_error::Result<std::string> text =
      driver::read_whole_file(c.commands, driver::FileKinds::FileOrPipe, command::kMaxCommandFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!utf8::is_valid(*text))
    return std::unexpected(
        cli_error::reading_error(c.commands, std::make_error_code(std::errc::illegal_byte_sequence)));
  // Parsed whole, but each command is read only when its turn comes: a
  // file whose first command fails costs no reading of the others.
  doc::DocResult<command::CommandFile> commands = command::CommandFile::parse(*text);
  text->clear();
  text->shrink_to_fit();
  if (!commands) return std::unexpected(cli_error::command_file_error(c.commands, commands.error()));

  // Held from reading the project to saving it: another writer waits, and
  // never saves over this one's change.
  cli_error::Result<project_file::EditLocks> locks =
      project_file::lock_for_editing(c.project, project_file::Origin::Opened, common);
  if (!locks) return std::unexpected(std::move(locks.error()));
  std::error_code ec;
  const bool exists = std::filesystem::exists(c.project, ec);
  doc::ProjectModel project;
  if (exists) {
    cli_error::Result<doc::ProjectModel> opened = project_file::open_project_file(c.project);
    if (!opened) return std::unexpected(std::move(opened.error()));
    project = std::move(*opened);
  } else {
    project = command::new_project(common.name ? *common.name : doc::file_stem_or_part(c.project.native()));
  }

  const path base = c.commands.parent_path();
  std::vector<path> inputs{c.commands};
  std::vector<command::CommandNote> notes;
  for (std::size_t i = 0; i < commands->size(); ++i) {
    notes.clear();
    doc::DocResult<command::Command> read = commands->take(i, &notes);
    print_notes(notes, common);
    if (!read) return std::unexpected(cli_error::command_file_error(c.commands, read.error()));
    command::Command& cmd = *read;
    if (auto ok = load_import_data(cmd, base, inputs); !ok) return ok;
    // Keys that the command's values hold and applying them doesn't read
    // (an option patch's, a set's value's).
    value_read::KeyTrace trace;
    doc::DocResult<std::vector<std::uint64_t>> applied = command::apply_and_record(project, cmd);
    notes.clear();
    for (const value_read::KeyTrace::Skipped& s : trace.take())
      notes.push_back({i + 1, command::unread_key_note(s, command::op_name(cmd))});
    print_notes(notes, common);
    if (!applied) return std::unexpected(cli_error::command_error(c.commands, i, applied.error()));
  }

  cli_error::Result<path> output =
      project_file::save_project_file(project, c.project, project_file::Origin::Opened, common, inputs);
  if (!output) return std::unexpected(std::move(output.error()));
  if (!common.quiet) {
    const bool same_file = project_file::replaces_own_file(*output, c.project, project_file::Origin::Opened);
    streams::err(fmt::format("{} → {}{} ({} shape(s))\n", cli_error::display_path(c.commands),
                             cli_error::display_path(*output),
                             output::dry_run_suffix(*output, common.overwrite || same_file, common.dry_run),
                             command::nodes_in_tree_order(project.nodes).size()));
  }
  return {};
}

}  // namespace corvantile::apply_command
