/*
 * Opens a project and answers questions about its nodes, each starting from an id looked up in the
 * handle. Running a node branches on its kind: an import goes to the pipeline with a run state
 * shared per input, while texts and sketches become outlines that are drawn or extruded in memory.
 * Feature and measure queries take the node together with the shared project and evaluate through
 * the same cache. The project is fixed at construction, so the lookup table built there stays
 * valid; the run states do change, and a mutex guards them. Errors of the document and core layers
 * leave as bridge errors.
 */
#include "bridge/bridge_document.h"

#include <utility>

#include "bridge/handles.h"
#include "bridge/runner.h"
#include "core/formats.h"
#include "doc/eval.h"
#include "doc/inputs.h"
#include "doc/measure.h"
#include "doc/profiles.h"
#include "doc/sketch.h"
#include "doc/write.h"
#include "pipeline/pipeline.h"

namespace corvantile::bridge {

namespace {

using V = doc::NodeView;

// A drawing or an extrusion of a text's or a sketch's outlines: the run of
// one file named "{name}.{ext}", with no file content, and its geometry.
struct FlatRun {
  PipelineRun run;
  ShapeGeometry geometry;
};
std::expected<FlatRun, BridgeError> flat_run(const geom2d::VectorSketch& outlines, V view, bool extruded,
                                             const options::OptionsJson& o, const std::string& name) {
  const std::string file_name = name + "." + std::string(view_extension(view, o));
  const options::VectorOptions vector = sketch::vector_options(o);
  FlatRun out;
  // The branch fixes which geometry type the result holds, and callers that read it back with
  // std::get must use the same flag.
  if (extruded) {
    const options::ExtrudeOptions settings = command::extrude_options_named(o, name);
    auto output = pipeline::extrude_and_export(outlines, settings, vector.flatten_tolerance, /*write=*/false);
    if (!output) return std::unexpected(error_info_from_core(std::move(output.error())));
    out.run = single_run(file_name, view, std::move(*output));
    out.geometry = extrusion_geometry(outlines, settings);
  } else {
    auto output = pipeline::write_vector(outlines, vector);
    if (!output) return std::unexpected(error_info_from_core(std::move(output.error())));
    out.run = single_run(file_name, view, std::move(*output));
    out.geometry = sketch_geometry(outlines);
  }
  return out;
}

// Fetches the text's outlines through the cache, lets flat_run draw or extrude them, then adds the
// handles that fit the view. Names the file after the text's content, not after the node.
std::expected<ShapeDocument, BridgeError> run_text(BridgeDocument& handle, const doc::Node& node,
                                                   const doc::kind::Text& text) {
  const std::shared_ptr<const doc::ProjectModel> shared = handle.project();
  const doc::ProjectModel& project = *shared;
  const options::OptionsJson& o = text.options;
  auto outlines = sketch::text_outlines(handle.cache(), project, node.id, o);
  if (!outlines) return fail(std::move(outlines.error()));
  const bool extruded = text.view == V::ExtrudedText;
  auto made = flat_run(**outlines, text.view, extruded, o, command::text_default_name(o.text.text));
  if (!made) return std::unexpected(std::move(made.error()));
  ShapeDocument doc;
  doc.run = std::move(made->run);
  doc.geometry = std::move(made->geometry);
  if (extruded) {
    // The layers come from the extrusion just made, so the handles show the depths in force, while
    // the layer_depths option only decides which option each one edits.
    doc.handles = extrude_handles(std::get<ExtrusionGeometry>(doc.geometry).layers, o.extrude.layer_depths);
  } else {
    // The outlines above already follow the chosen origin, so their bounds no longer tell where
    // the canvas corner was. A second read with the origin set to Canvas gives the bounds
    // canvas_point needs: with a minimum of (2, 3) there and origin Min, the corner lies at (-2,
    // -3).
    options::OptionsJson canvas = o;
    canvas.sketch.origin = options::CanvasOrigin::Canvas;
    auto art = sketch::text_outlines(handle.cache(), project, node.id, canvas);
    if (!art) return fail(std::move(art.error()));
    doc.handles = sketch_handles(std::get<SketchGeometry>(doc.geometry).bounds_mm, o,
                                 canvas_point(o.sketch.origin, (*art)->bounds));
  }
  return doc;
}

// Works as run_text does but from the sketch's own entities, and leaves the handles empty. The
// file name comes from the node's name, sanitized first.
std::expected<ShapeDocument, BridgeError> run_sketch(BridgeDocument& handle, const doc::Node& node,
                                                     const doc::kind::Sketch& sketch) {
  auto profiles = sketch::sketch_profiles(handle.cache(), node.id, sketch.entities, sketch.options);
  if (!profiles) return fail(std::move(profiles.error()));
  auto made = flat_run(**profiles, sketch.view, sketch.view == V::Extrude, sketch.options,
                       core::sanitize_name(node.name));
  if (!made) return std::unexpected(std::move(made.error()));
  ShapeDocument doc;
  doc.run = std::move(made->run);
  doc.geometry = std::move(made->geometry);
  return doc;
}

}  // namespace

// Takes the project over and freezes it behind a pointer to const. Members initialize in
// declaration order, so project_ must stay declared before index_, which dereferences it.
BridgeDocument::BridgeDocument(doc::ProjectModel project)
    : project_(std::make_shared<const doc::ProjectModel>(std::move(project))) {
  positions_.reserve(project_->nodes.size());
  // try_emplace leaves an existing entry alone, so with ids 5, 7, 5 a lookup of 5 gives position
  // 0.
  for (std::size_t i = 0; i < project_->nodes.size(); ++i) positions_.try_emplace(project_->nodes[i].id, i);
}

std::expected<doc::Node, BridgeError> BridgeDocument::node(std::uint64_t id) const {
  if (auto it = positions_.find(id); it != positions_.end()) return project_->nodes[it->second];
  return fail(doc::DocError::no_such_node(id));
}

// The returned pointer shares ownership, so the project outlives the handle for as long as the
// caller keeps it.
std::expected<std::pair<doc::Node, std::shared_ptr<const doc::ProjectModel>>, BridgeError>
BridgeDocument::node_and_project(std::uint64_t id) const {
  if (auto it = positions_.find(id); it != positions_.end())
    return std::pair{project_->nodes[it->second], project_};
  return fail(doc::DocError::no_such_node(id));
}

std::shared_ptr<const doc::ProjectModel> BridgeDocument::project() const {
  return project_;
}

std::expected<std::shared_ptr<InputRunState>, BridgeError> BridgeDocument::input_run(const doc::Node& node) {
  // Fetched before the runs lock is taken, so a slow load doesn't hold up callers that only need
  // the run states.
  auto record = cache::input_record(cache_, *project_, node);
  if (!record) return fail(std::move(record.error()));
  std::shared_ptr<cache::SharedInput> input = std::move(*record);
  // One lock spans the sweep, the lookup and the creation, so two threads asking for the same
  // input get the same state.
  std::lock_guard lock(runs_mutex_);
  // An input that only its run state still holds has left the cache.
  std::erase_if(input_runs_, [](const auto& entry) { return entry.second->input.use_count() == 1; });
  // The local pointer still counts as a holder, so the sweep can't have dropped this input's own
  // entry. A raw address works as the key because the state owns the input, and the address can't
  // be reused while the entry exists.
  std::shared_ptr<InputRunState>& state = input_runs_[input.get()];
  // operator[] inserts a null state for a new key, which is filled here before the lock is
  // released.
  if (!state) {
    state = std::make_shared<InputRunState>();
    state->input = std::move(input);
  }
  return state;
}

// Counts entries as the last sweep left them; inputs that left the cache since then are included
// until the next input_run call.
std::size_t BridgeDocument::input_run_count() const {
  std::lock_guard lock(runs_mutex_);
  return input_runs_.size();
}

std::expected<std::shared_ptr<BridgeDocument>, BridgeError> open_document(std::string_view archive) {
  auto project = project::read_project(archive);
  if (!project) return fail(std::move(project.error()));
  return std::make_shared<BridgeDocument>(std::move(*project));
}

std::expected<ShapeDocument, BridgeError> run_node(BridgeDocument& handle, std::uint64_t id) {
  auto node = handle.node(id);
  if (!node) return std::unexpected(std::move(node.error()));
  // The kind pointers point into the local copy of the node, which must live until the run
  // returns.
  if (const auto* imp = std::get_if<doc::kind::Import>(&node->kind)) {
    auto state = handle.input_run(*node);
    if (!state) return std::unexpected(std::move(state.error()));
    return run_pipeline(**state, imp->view, imp->options);
  }
  if (const auto* text = std::get_if<doc::kind::Text>(&node->kind)) return run_text(handle, *node, *text);
  if (const auto* sketch = std::get_if<doc::kind::Sketch>(&node->kind))
    return run_sketch(handle, *node, *sketch);
  // Only groups, planes and features get this far. The text follows the node's name, as in "Parts
  // is a group; preview its children".
  const char* refusal =
      std::holds_alternative<doc::kind::Group>(node->kind)   ? " is a group; preview its children"
      : std::holds_alternative<doc::kind::Plane>(node->kind) ? " is a plane; it has nothing to preview"
                                                             : " is a feature: project export builds it, "
                                                               "project analyze says how it built";
  return fail(doc::DocError::unsupported(node->name + refusal));
}

std::expected<FeatureInfo, BridgeError> feature_info(BridgeDocument& handle, std::uint64_t id) {
  auto found = handle.node_and_project(id);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& [node, shared] = *found;
  const doc::ProjectModel& project = *shared;
  const auto* feature = std::get_if<doc::kind::Feature>(&node.kind);
  if (feature == nullptr)
    return fail(doc::DocError::command("node " + std::to_string(id) + " isn't a feature"));
  FeatureInfo info;
  info.feature = doc::write_feature_compact(feature->feature);
  // From here on a failure is part of the answer: it fills info.error and the call still succeeds.
  // Only an unknown id or a node of another kind fails the call itself.
  auto built = eval::evaluate_feature(handle.cache(), project, node, BridgeDocument::kTolerance);
  if (built) {
    info.faceted = (*built)->kind == lib::BuildKind::faceted;
    info.notes = (*built)->notes;
  } else {
    info.error = eval::display_doc_error(built.error());
  }
  return info;
}

std::expected<MeasureInfo, BridgeError> measure_info(BridgeDocument& handle, std::uint64_t id) {
  auto found = handle.node_and_project(id);
  if (!found) return std::unexpected(std::move(found.error()));
  // No kind is checked here; whatever measure_node refuses comes back as the converted error.
  auto m = measure::measure_node(handle.cache(), *found->second, found->first);
  if (!m) return fail(std::move(m.error()));
  return MeasureInfo{m->min, m->max, m->size, m->volume_mm3, m->area_mm2};
}

}  // namespace corvantile::bridge
