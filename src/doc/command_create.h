#pragma once

// What the node creation commands resolve, shared with the commands that
// make nodes of their own (duplicate, group, features).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/options/options.h"
#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::command {

// The requested id when it is free (next_id then grows past it), else
// "node id {id} is taken"; without one, next_id, which then grows by one.
doc::DocResult<std::uint64_t> allocate_node_id(doc::Document& d, std::optional<std::uint64_t> requested);

// Stores the bytes as an asset and returns its path: the path of an asset
// with the same bytes if there is one, else "assets/{sanitised file}", with
// "-2", "-3" … before the extension while that path is taken. An asset of
// the same size that fails to load fails.
doc::DocResult<std::string> store_asset(doc::Document& d, std::string_view file,
                                        const doc::SharedBytes& bytes);

// sketch for vector art, solidify for meshes and STEP.
doc::NodeView default_import_view(doc::InputKind kind);

// The default option set, with the patch merged in when there is one.
doc::DocResult<options::OptionsJson> node_options(const std::optional<doc::Json>& patch);

// The option set a node's creation records: its JSON form unless that
// equals the default set's (numbers of the same kind and value).
std::optional<doc::Json> recorded_options(const doc::Node& node);

// The transform a creation records: none for none or the exact identity.
std::optional<doc::Transform> recorded_transform(const std::optional<doc::Transform>& t);

// The first line of a text, trimmed; "Text" when that is empty.
std::string text_node_name(std::string_view text);

// The kind of an imported file: by the extension of its name, else by its
// bytes; none when neither tells.
std::optional<doc::InputKind> import_input_kind(std::string_view file, std::string_view bytes);

}  // namespace corvantile::command
