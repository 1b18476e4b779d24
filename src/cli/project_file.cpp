#include "cli/project_file.h"

#include "cli/driver.h"

namespace corvantile::project_file {

using cli_error::Error;

cli_error::Result<doc::ProjectModel> open_project_file(const Path& file) {
  cli_error::Result<std::string> bytes = driver::read_whole_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  doc::DocResult<doc::ProjectModel> project = project::read_project(*bytes);
  if (!project) return std::unexpected(cli_error::project_file_error(file, project.error()));
  return std::move(*project);
}

std::vector<std::string> lexical_components(const Path& p) {
  const std::string& text = p.native();
  std::vector<std::string> parts;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    parts.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + i, end - i);
    // A "." leading a relative path says where the path starts; anywhere
    // else it names the folder already named.
    if (!part.empty() && (part != "." || parts.empty())) parts.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

bool same_path_lexically(const Path& a, const Path& b) { return lexical_components(a) == lexical_components(b); }

bool replaces_own_file(const Path& target, const Path& project_path, Origin origin) {
  return origin == Origin::Opened && same_path_lexically(target, project_path);
}

namespace {

Error save_error(const project::SaveError& e) {
  switch (e.kind) {
    case project::SaveError::Kind::Exists:
      return cli_error::exists_error(e.path);
    case project::SaveError::Kind::Write:
      return cli_error::writing_error(e.path, e.error);
    case project::SaveError::Kind::Archive:
      break;
  }
  return Error::message(project::display_save_error(e));
}

}  // namespace

cli_error::Result<Path> save_project_file(const doc::ProjectModel& project, const Path& project_path,
                                          Origin origin, const args::Common& common) {
  Path target = common.output ? *common.output : project_path;
  const bool same = replaces_own_file(target, project_path, origin);
  auto saved = project::save_project(project, target, same, {common.overwrite, common.dry_run});
  if (!saved) return std::unexpected(save_error(saved.error()));
  return target;
}

}  // namespace corvantile::project_file
