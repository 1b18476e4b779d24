#pragma once

// Changing single values of a node or of the project by a dotted path into
// their JSON forms.

#include <string_view>

#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/reading.h"
#include "doc/write.h"

namespace corvantile::command {

// The first segment of a dotted path: "export" of "export.options.units".
inline std::string_view first_segment(std::string_view path) {
  return path.substr(0, path.find('.'));
}

// The depth of nesting a JSON value adds: 0 for a scalar, 1 for a flat
// array or object.
std::size_t json_depth(const doc::Json& v);

// Puts the value at the dotted path (each segment an object key) and
// returns what stood there, or null for a key it created. Keys are created
// only under paths beginning "export.options" or "view". The root counts as
// level 1; a change that would nest the root deeper than `max_depth` levels
// is refused, so nothing a command stores is deeper than a reader accepts.
doc::DocResult<doc::Json> set_at_path(doc::Json& root, std::string_view path, doc::Json value,
                                      std::size_t max_depth);

// The value a `set` puts: its JSON value, or the JSON form of the entity
// list it carries.
doc::Json set_value(const op::Set& c);

// A node's JSON form as a value tree.
using doc::node_to_value;

// Export options that are an object and merge over the defaults, and a
// name that isn't blank.
doc::DocResult<void> check_export_settings(const doc::ExportSettings& settings);

}  // namespace corvantile::command
