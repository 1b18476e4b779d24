#pragma once

// The validity tests every node passes when a command stores it or a project
// brings it: transform numbers, unscaled planes, the data of each node kind
// and each sketch shape. Pure functions; the first failing rule is the error.
// Also the JSON form of a project's export settings.

#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/reading.h"
#include "doc/records.h"

namespace corvantile::command {

// Finite translate and rotate, a finite scale above zero (Invalid).
doc::DocResult<void> check_transform(const doc::Transform& t);
// A plane's scale within 1e-6 of 1 (Invalid); other kinds pass.
doc::DocResult<void> check_plane_scale(const doc::NodeKind& kind, double scale);
// The view of an import or text or sketch node, a sketch's entity ids and
// shapes (Invalid or Unsupported).
doc::DocResult<void> check_node(const doc::Node& node);
// One sketch shape's numbers (Invalid).
doc::DocResult<void> check_shape(const doc::Shape& shape);
// Whether a list made from `before` (which passed the entity checks of a
// sketch) by replacing some of its blocks passes them too, known from the
// entities of the blocks `before` doesn't hold. False also when these alone
// can't tell (an id that `before` may hold elsewhere): the whole list's
// check then says whether, and names the entity that fails.
bool changed_entities_pass(const doc::EntityList& before, const doc::EntityList& after,
                           std::uint32_t next_entity);

// Whether an import of this kind is a mesh (else vector art).
bool is_mesh_input(doc::InputKind kind);

// {"format", "name" (when set), "split", "options"}.
doc::Json export_settings_to_value(const doc::ExportSettings& settings);
// From that object, or an array of up to the same four values in order;
// unknown keys ignored. Errors are the reader's, naming "struct ExportSettings".
doc::ReadResult<doc::ExportSettings> export_settings_from_value(const doc::Json& v);

}  // namespace corvantile::command
