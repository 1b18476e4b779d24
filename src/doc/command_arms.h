#pragma once

// One function per command kind, each running its op on the working copy of
// a document and returning what it did and its inverse. `apply_one`
// dispatches to these by overload; a new command kind adds its record to
// command.h and its `apply_op` here, defined in its own command_*.cpp file.

#include "doc/command.h"
#include "doc/project.h"

namespace corvantile::command {

using doc::Document;
using Result = doc::DocResult<Applied>;

// Node creation (command_create.cpp).
Result apply_op(Document& d, const op::Import& c);
Result apply_op(Document& d, const op::AddText& c);
Result apply_op(Document& d, const op::AddSketch& c);
Result apply_op(Document& d, const op::AddPlane& c);
// Sketch editing (command_sketch.cpp, command_trim.cpp).
Result apply_op(Document& d, const op::SketchAdd& c);
Result apply_op(Document& d, const op::SketchSet& c);
Result apply_op(Document& d, const op::SketchRemove& c);
Result apply_op(Document& d, const op::SketchBoolean& c);
Result apply_op(Document& d, const op::SketchTrim& c);
Result apply_op(Document& d, const op::SketchOffset& c);
// Tree editing (command_tree_edit.cpp).
Result apply_op(Document& d, const op::Group& c);
Result apply_op(Document& d, const op::Ungroup& c);
Result apply_op(Document& d, const op::Duplicate& c);
Result apply_op(Document& d, const op::Move& c);
// Features (command_feature.cpp).
Result apply_op(Document& d, const op::AddFeature& c);
// Layers (layers.cpp).
Result apply_op(Document& d, const op::MoveModifier& c);
Result apply_op(Document& d, const op::MoveLayers& c);
// Values by path (command_set.cpp).
Result apply_op(Document& d, const op::Set& c);
Result apply_op(Document& d, const op::SetProject& c);
// Transform (command_transform.cpp).
Result apply_op(Document& d, const op::TransformBy& c);
// Fonts (command_font.cpp).
Result apply_op(Document& d, const op::AddFont& c);
Result apply_op(Document& d, const op::RemoveFont& c);
// Primitive node commands (command_nodes.cpp).
Result apply_op(Document& d, const op::Batch& c);
Result apply_op(Document& d, const op::AddNode& c);
Result apply_op(Document& d, const op::Delete& c);
Result apply_op(Document& d, const op::Restore& c);

// A command of one op.
template <typename Record>
Command make(Record r) {
  return Command{command::Op{std::move(r)}};
}

}  // namespace corvantile::command
