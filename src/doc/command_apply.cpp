/*
 * Runs commands on a project so that each one either lands whole, with a new revision and a
 * history entry, or is rolled back. Control goes from `apply` through `apply_and_record` and
 * `run_recorded` to `apply_one`, which picks the `apply_op` overload for the op held; undo and
 * redo send a stored command down the same path from `run_recorded` on. Rollback lives in
 * `run_recorded` alone: `apply_one` and `apply_batch` return an error with their partial changes
 * still in the document. The history stacks are touched only after a run has succeeded. The rest
 * of the code words the labels that history entries carry.
 */
#include "doc/command_apply.h"

#include <algorithm>
#include <unordered_set>

#include "core/util/overloaded.h"
#include "doc/command_arms.h"
#include "doc/command_journal.h"
#include "doc/command_set.h"
#include "doc/command_tree.h"
#include "doc/tree_batch.h"

namespace corvantile::command {

// Sets only the name and the view; the other starting values come from ProjectModel's own
// defaults.
ProjectModel new_project(std::string name) {
  ProjectModel p;
  p.name = std::move(name);
  p.view = doc::Json::object();
  return p;
}

// The overload is chosen at compile time. Because op::AddSketch derives from op::AddText, it needs
// an `apply_op` of its own: without one it would still compile and run as an AddText.
doc::DocResult<Applied> apply_one(Document& document, const Command& command) {
  return std::visit([&](const auto& o) { return apply_op(document, o); }, command.op);
}

namespace {

// Runs the command on the document and keeps what it did, in tree order,
// only when it succeeds (a new revision then); a failure is undone step by
// step from the changes recorded, at a cost that follows what the command
// did and not the size of the project.
doc::DocResult<Applied> run_recorded(ProjectModel& project, const Command& command) {
  // `lookup` is declared first and so is destroyed last: it is still in place while `recording`
  // undoes a failed command and while `recording` itself is destroyed.
  const ActiveLookup lookup(project.node_lookup, project.nodes);
  journal::Recording recording(project, &project.node_lookup);
  doc::DocResult<Applied> applied = apply_one(project, command);
  // Leaves before the order and revision steps below, so a failed command uses up no revision
  // number.
  if (!applied) {
    recording.undo();
    return applied;
  }
  // The index follows every change, and with it whether the list is still
  // in tree order: most commands leave it so and need no walk of the list.
  NodeLookup& index = project.node_lookup;
  // An index that doesn't cover the list can't vouch for its order, so the list is normalised
  // without asking further.
  if (!index.covers(project.nodes)) {
    normalise_tree_order(project.nodes);
  } else if (!index.in_tree_order()) {
    // The index only reports that order may be lost, so the list is walked once to find out; a
    // list still in order is merely noted as such. Otherwise `normalise_tree_order` runs as an
    // argument, which means it has finished before `reordered` starts.
    if (in_tree_order(project.nodes))
      index.found_in_order();
    else
      index.reordered(project.nodes, normalise_tree_order(project.nodes));
  }
  // The number comes from a counter that only goes up here, not from the old revision. With the
  // counter at 5, an undo makes the revision 6 and the redo after it 7, so stepping back doesn't
  // bring an earlier number back.
  project.revision = ++project.revision_counter;
  return applied;
}

// Takes the last entry of `from`, runs its undo or redo and puts it on `to`.
doc::DocResult<void> step(ProjectModel& project, std::deque<HistoryEntry>& from, std::deque<HistoryEntry>& to,
                          bool backwards) {
  // Checked first because `back()` on an empty deque is undefined.
  if (from.empty())
    return std::unexpected(doc::DocError::command(backwards ? "nothing to undo" : "nothing to redo"));
  // A reference into `from`, not a copy: the entry stays on its stack until the run succeeds, so a
  // failed step leaves both stacks as they were.
  HistoryEntry& entry = from.back();
  // Only success matters here. The redo and undo that this run yields are dropped, and the entry
  // keeps the pair recorded when the command was first applied.
  if (auto r = run_recorded(project, backwards ? entry.undo : entry.redo); !r)
    return std::unexpected(r.error());
  // Must follow the run, which is what sets the new revision. The entry is then moved across
  // before the emptied slot is popped.
  entry.revision = project.revision;
  to.push_back(std::move(entry));
  from.pop_back();
  return {};
}

}  // namespace

doc::DocResult<void> undo(ProjectModel& project) {
  return step(project, project.undo_stack, project.redo_stack, true);
}

doc::DocResult<void> redo(ProjectModel& project) {
  return step(project, project.redo_stack, project.undo_stack, false);
}

// The history keeps the redo that the run returned, with what it resolved, while the default label
// is worded from the command as it was given.
doc::DocResult<std::vector<std::uint64_t>> apply_and_record(ProjectModel& project, const Command& command,
                                                            std::optional<std::string> label) {
  doc::DocResult<Applied> applied = run_recorded(project, command);
  if (!applied) return std::unexpected(std::move(applied.error()));
  // The arguments fill HistoryEntry's fields in their declared order, so a field added or moved
  // there must be matched here. The revision is already the new one.
  project.undo_stack.emplace_back(std::move(applied->redo), std::move(applied->undo),
                                  label ? std::move(*label) : display_label(command), project.revision);
  // Undone entries expect the document they were undone from; the new command has moved it on, so
  // they can't be redone.
  project.redo_stack.clear();
  return std::move(applied->changed);
}

doc::DocResult<Applied> apply(ProjectModel& project, const Command& command,
                              std::optional<std::string> label) {
  doc::DocResult<std::vector<std::uint64_t>> changed = apply_and_record(project, command, std::move(label));
  if (!changed) return std::unexpected(std::move(changed.error()));
  // `back()` is the entry that the successful call above has just pushed.
  const HistoryEntry& entry = project.undo_stack.back();
  return Applied{entry.redo, entry.undo, std::move(*changed)};
}

namespace {

// The run of tree batch commands from `first` on: where it ends, how many
// add_node and move commands it holds, and how many of them add a node.
struct TreeRun {
  // `end` is one past the run's last command. Sets lengthen a run but add to neither count, so a
  // run of sets alone has a `count` of 0.
  std::size_t end = 0, count = 0, additions = 0;
};

// With add_node, set, move, delete from index 0, where the first three can run in a tree batch and
// the delete can't, the result is end 3, count 2, additions 1.
TreeRun tree_run(const std::vector<Command>& commands, std::size_t first) {
  TreeRun run;
  std::size_t i = first;
  for (; i < commands.size() && runs_in_tree_batch(commands[i]); ++i) {
    if (std::holds_alternative<op::AddNode>(commands[i].op)) ++run.additions;
    if (!std::holds_alternative<op::Set>(commands[i].op)) ++run.count;
  }
  run.end = i;
  return run;
}

}  // namespace

doc::DocResult<Applied> apply_batch(Document& document, const std::vector<Command>& commands) {
  op::Batch redo, undo;
  redo.commands.reserve(commands.size());
  undo.commands.reserve(commands.size());
  std::vector<std::uint64_t> changed;
  std::unordered_set<std::uint64_t> seen;
  // A long run of add_node, move and set commands is applied together.
  std::optional<TreeBatch> tree;
  // Where the run measured last ends. Commands before it aren't measured again, so a run is
  // scanned once and not from each of its members.
  std::size_t run_end = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands[i];
    // The open tree batch must be finished before this command runs, since `apply_one` works on
    // the document directly.
    if (!runs_in_tree_batch(c)) {
      if (tree) tree->finish();
      tree.reset();
    } else if (i >= run_end) {
      // No earlier batch can be open here: a run ends either at a command that closes it above or
      // at the end of the list.
      const TreeRun run = tree_run(commands, i);
      run_end = run.end;
      // A run that is too short, or a batch that isn't usable, leaves `tree` empty, and the whole
      // run then goes through `apply_one` command by command.
      if (run.count >= tree_batch_run()) {
        tree.emplace(document);
        if (tree->usable())
          tree->reserve(run.additions);
        else
          tree.reset();
      }
    }
    doc::DocResult<Applied> r = tree ? tree->apply(c) : apply_one(document, c);
    if (!r) {
      // The batch is finished on failure too, before the error goes back to the caller, who has to
      // undo the commands already applied.
      if (tree) tree->finish();
      return std::unexpected(std::move(r.error()));
    }
    redo.commands.push_back(std::move(r->redo));
    undo.commands.push_back(std::move(r->undo));
    // Outcomes 4, 7 and then 7, 2 give 4, 7, 2: `seen` drops the repeat while the vector keeps the
    // order.
    for (std::uint64_t id : r->changed)
      if (seen.insert(id).second) changed.push_back(id);
  }
  if (tree) tree->finish();
  // Each undo expects the document as its own command left it, so after A, B, C the undos must run
  // C, B, A.
  std::reverse(undo.commands.begin(), undo.commands.end());
  return Applied{make(std::move(redo)), make(std::move(undo)), std::move(changed)};
}

namespace {

std::string_view boolean_label(doc::BooleanOp op) {
  switch (op) {
    case doc::BooleanOp::Union:
      return "Union";
    case doc::BooleanOp::Subtract:
      return "Subtract";
    case doc::BooleanOp::Intersect:
      return "Intersect";
  }
  // Reached only by a value outside the three enumerators.
  return "Change";
}

// The variant's index picks the label, so the labels must stand in the order of PrimitiveShape's
// alternatives, and a new shape needs its label here.
std::string_view primitive_label(const doc::PrimitiveShape& s) {
  static constexpr std::array<std::string_view, 5> kLabels{"Box", "Cylinder", "Sphere", "Cone", "Torus"};
  return kLabels[s.index()];
}

// The views point at string literals, so they outlive the feature. There is no catch-all arm: a
// new feature kind doesn't compile until it has a label.
std::string_view feature_label(const doc::Feature& f) {
  return std::visit(Overloaded{
                        [](const doc::feature::Primitive& p) { return primitive_label(p.shape); },
                        [](const doc::feature::Extrude&) { return std::string_view("Extrude"); },
                        [](const doc::feature::Revolve&) { return std::string_view("Revolve"); },
                        [](const doc::feature::Boolean& b) { return boolean_label(b.combine); },
                        [](const doc::feature::PushPull&) { return std::string_view("Push/Pull"); },
                        [](const doc::feature::Fillet&) { return std::string_view("Fillet"); },
                        [](const doc::feature::Chamfer&) { return std::string_view("Chamfer"); },
                        [](const doc::feature::Shell&) { return std::string_view("Shell"); },
                        [](const doc::feature::Mirror&) { return std::string_view("Mirror"); },
                        [](const doc::feature::Pattern&) { return std::string_view("Pattern"); },
                    },
                    f);
}

// Only the first segment counts, so a path deep inside `transform` gets the same label as
// `transform` itself.
std::string set_label(std::string_view path) {
  const std::string_view s = first_segment(path);
  if (s == "name") return "Rename";
  if (s == "view") return "Change View";
  if (s == "visible") return "Show or Hide";
  if (s == "transform") return "Move";
  if (s == "entities" || s == "next_entity") return "Edit Sketch";
  return "Change Option";
}

std::string set_project_label(std::string_view path) {
  const std::string_view s = first_segment(path);
  if (s == "name") return "Rename Project";
  if (s == "export") return "Change Export Settings";
  return "Change Project";
}

// Compares labels, not op kinds: a set of `transform` and a transform_by that translates both read
// "Move", so a batch of the two is a "Move", while a move command beside them reads "Reorder" and
// makes it "Change". Nested batches are labelled by recursion through `display_label`.
std::string batch_label(const op::Batch& b) {
  if (b.commands.empty()) return "Change";
  std::string first = display_label(b.commands.front());
  for (std::size_t i = 1; i < b.commands.size(); ++i)
    if (display_label(b.commands[i]) != first) return "Change";
  return first;
}

std::string by_label(const By& by) {
  return std::visit(Overloaded{
                        [](const by::Translate&) { return std::string("Move"); },
                        [](const by::Rotate&) { return std::string("Rotate"); },
                        [](const by::Scale&) { return std::string("Scale"); },
                    },
                    by);
}

}  // namespace

// op::AddSketch would also fit the AddText arm, its base; its own arm wins as the exact match, and
// without it a new sketch would be labelled "Add Text" with no compile error.
std::string display_label(const Command& command) {
  return std::visit(Overloaded{
                        [](const op::Import& c) { return "Import " + c.file; },
                        [](const op::AddText&) { return std::string("Add Text"); },
                        [](const op::AddSketch&) { return std::string("New Sketch"); },
                        [](const op::AddPlane&) { return std::string("Add Plane"); },
                        [](const op::SketchAdd&) { return std::string("Draw"); },
                        [](const op::SketchSet&) { return std::string("Edit Sketch"); },
                        [](const op::SketchRemove&) { return std::string("Erase"); },
                        [](const op::SketchBoolean& c) { return std::string(boolean_label(c.combine)); },
                        [](const op::SketchTrim&) { return std::string("Trim"); },
                        [](const op::SketchOffset&) { return std::string("Offset"); },
                        [](const op::Group&) { return std::string("Group"); },
                        [](const op::AddFeature& c) { return std::string(feature_label(c.feature)); },
                        [](const op::MoveModifier&) { return std::string("Reorder Modifier"); },
                        [](const op::MoveLayers&) { return std::string("Move Layers"); },
                        [](const op::Ungroup&) { return std::string("Ungroup"); },
                        [](const op::Duplicate&) { return std::string("Duplicate"); },
                        [](const op::Delete&) { return std::string("Delete"); },
                        [](const op::Set& c) { return set_label(c.path); },
                        [](const op::SetProject& c) { return set_project_label(c.path); },
                        [](const op::Move&) { return std::string("Reorder"); },
                        [](const op::TransformBy& c) { return by_label(c.by); },
                        [](const op::AddFont&) { return std::string("Add Font"); },
                        [](const op::RemoveFont&) { return std::string("Remove Font"); },
                        [](const op::Batch& c) { return batch_label(c); },
                        [](const op::AddNode&) { return std::string("Add"); },
                        [](const op::Restore&) { return std::string("Delete"); },
                    },
                    command.op);
}

}  // namespace corvantile::command
