#pragma once

// The single entry point for changing a project: `apply` runs a command on
// the document, undoes what it did when it fails (from the changes it
// recorded), puts the nodes back into tree order and records the step in the
// history. A failed command leaves the project, its history and revision as
// they were.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/command.h"
#include "doc/doc_error.h"
#include "doc/project.h"

namespace corvantile::command {

using doc::Document;
using doc::ProjectModel;

// A project named `name`: no nodes, next_id 1, default export settings, an
// empty object as view, empty history at revision 0.
ProjectModel new_project(std::string name);

// Applies one command and records it; the label defaults to display_label.
// The outcome returned is a copy of what the history keeps.
doc::DocResult<Applied> apply(ProjectModel& project, const Command& command,
                              std::optional<std::string> label = std::nullopt);

// The same, with the command's redo and undo moved onto the history instead
// of copied (a duplicate of a hundred thousand nodes records as many nodes):
// only the ids of the nodes it created, changed or removed come back.
doc::DocResult<std::vector<std::uint64_t>> apply_and_record(ProjectModel& project, const Command& command,
                                                            std::optional<std::string> label = std::nullopt);

// Steps back through the history: applies the last entry's undo and moves
// the entry to the redo stack; `redo` applies the last undone entry's redo
// and moves it back. Each hands out a new revision. Nothing to undo or redo
// is the Command error "nothing to undo" / "nothing to redo"; a failure
// leaves the project as it was.
doc::DocResult<void> undo(ProjectModel& project);
doc::DocResult<void> redo(ProjectModel& project);

// Runs one command on the document in place. On an error the document may
// be partly changed: callers run it on a copy or within `apply`.
doc::DocResult<Applied> apply_one(Document& document, const Command& command);

// Runs the commands in order on the same document: redo the batch of their
// redos, undo the batch of their undos reversed, changed ids the union in
// first-seen order. The first error is returned unchanged (the document is
// then partly changed, as with apply_one).
doc::DocResult<Applied> apply_batch(Document& document, const std::vector<Command>& commands);

// The history label of a command.
std::string display_label(const Command& command);

}  // namespace corvantile::command
