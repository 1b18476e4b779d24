// Project font commands: a project keeps its own font files under
// "assets/fonts/", so its texts are set alike on every machine.

#include <string>
#include <string_view>

#include "core/formats.h"
#include "core/svg/font_embed.h"
#include "core/svg/font_faces.h"
#include "doc/command_arms.h"
#include "doc/command_journal.h"

namespace corvantile::command {

namespace {

constexpr std::string_view kFonts = "assets/fonts/";

}  // namespace

// Each refusal comes before the map is touched, so a failed add leaves the project as it was.
Result apply_op(Document& d, const op::AddFont& c) {
  if (!c.data)
    return std::unexpected(doc::DocError::command("add font " + c.file + ": the command has no file data"));
  if (font_embed::font_embedding_restricted(*c.data)) {
    return std::unexpected(doc::DocError::invalid(
        c.file + "'s licence doesn't allow keeping it in a project; use it by name where it is installed"));
  }
  if (core::load_font_faces(*c.data).empty()) {
    return std::unexpected(doc::DocError::invalid(c.file + " isn't a font Corvantile can read (TTF or OTF)"));
  }
  // The path comes from the sanitised name alone, so two files whose names sanitise alike compete
  // for one place.
  const std::string name = core::sanitize_name(c.file);
  const std::string path = std::string(kFonts) + name;
  auto it = d.assets.find(path);
  if (it == d.assets.end()) {
    d.assets.emplace(path, c.data);
    journal::asset_added(path);
    return Applied{make(c), make(op::RemoveFont{path}), {}};
  }
  const doc::SharedBytes held = it->second.held();  // fonts are loaded with the project
  // The same buffer or equal bytes count as the same font. If no bytes are held, the font counts
  // as different, since the command's data is known not to be null here.
  const bool same = held == c.data || (held && *held == *c.data);
  if (!same)
    return std::unexpected(doc::DocError::command("the project already has a different font called " + name));
  // Nothing changed, so the way back is an empty batch. Undoing with a RemoveFont here would take
  // away the font that was there before this command.
  return Applied{make(c), make(op::Batch{}), {}};
}

Result apply_op(Document& d, const op::RemoveFont& c) {
  // Keeps this command to fonts: an imported file such as "assets/gear.stl" can't be removed
  // through it.
  if (!c.path.starts_with(kFonts)) {
    return std::unexpected(doc::DocError::command(c.path + " isn't one of the project's fonts"));
  }
  auto it = d.assets.find(c.path);
  if (it == d.assets.end())
    return std::unexpected(doc::DocError::command("the project has no font " + c.path));
  // Taken before the erase, because the undo command needs the bytes to bring the font back.
  FileData bytes = it->second.held();  // fonts are loaded with the project
  // Has to run before the erase, which ends the life of both the key and the value that the
  // iterator refers to.
  journal::asset_removed(it->first, it->second);
  d.assets.erase(it);
  std::string_view file = c.path;
  while (file.starts_with(kFonts)) file.remove_prefix(kFonts.size());
  return Applied{make(c), make(op::AddFont{std::string(file), std::move(bytes)}), {}};
}

}  // namespace corvantile::command
