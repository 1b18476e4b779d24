/*
 * Turns the nodes that a project shows into the bytes of one or several output files, with a
 * report. `export_project` picks one of two roads by the export format: `sketch_export` gathers
 * flat drawings, `solid_export` gathers bodies. Both walk `exported_nodes`, merge options,
 * evaluate through the cache, bring the result into project coordinates, encode it and close with
 * `finish_export`. A node that fails to evaluate is collected as a `LeftOut` and becomes a
 * warning, while a failed merge, a broken parent chain or a writer error ends the whole export.
 * The node pointers gathered on the way point into the project, which must stay unchanged until
 * the call returns.
 */
#include "doc/export.h"

#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include "core/formats.h"
#include "core/geom/path.h"
#include "core/geom/size_fit.h"
#include "core/progress.h"
#include "core/util/ascii.h"
#include "core/util/numfmt.h"
#include "core/vector/vector.h"
#include "doc/command_tree.h"
#include "doc/eval.h"
#include "doc/kernel_solids.h"
#include "doc/options_merge.h"
#include "doc/profiles.h"
#include "doc/sketch.h"
#include "pipeline/pipeline.h"

namespace corvantile::exporting {

namespace {

using doc::ExportFormat;
using doc::NodeView;

// Splits the views between the two roads: `exported_nodes` compares the answer with the road it
// works for, so a view missing here is exported as a solid.
bool sketch_like(NodeView v) {
  return v == NodeView::Sketch || v == NodeView::Section || v == NodeView::Project ||
         v == NodeView::TextSketch;
}

bool is_sketch_format(ExportFormat f) {
  return core::format_row(f).vector.has_value();
}

// The solid or mesh format of a project export format (a sketch format gives
// STEP; callers ask only for the others).
core::MeshFormat mesh_format(ExportFormat f) {
  return core::format_row(f).mesh.value_or(core::MeshFormat::Step);
}

// The view of an import, text or sketch node; none for the other kinds.
std::optional<NodeView> view_of(const doc::Node& node) {
  if (const auto* i = std::get_if<doc::kind::Import>(&node.kind)) return i->view;
  if (const auto* t = std::get_if<doc::kind::Text>(&node.kind)) return t->view;
  if (const auto* s = std::get_if<doc::kind::Sketch>(&node.kind)) return s->view;
  return std::nullopt;
}

// Points into the node itself, so the node must outlive the result. Null means that the kind
// carries no options, and `node_export_options` then starts from the defaults.
const options::OptionsJson* own_options(const doc::Node& node) {
  if (const auto* i = std::get_if<doc::kind::Import>(&node.kind)) return &*i->options;
  if (const auto* t = std::get_if<doc::kind::Text>(&node.kind)) return &*t->options;
  if (const auto* s = std::get_if<doc::kind::Sketch>(&node.kind)) return &*s->options;
  return nullptr;
}

// The sketch moved into the XY plane by a placement that keeps it parallel
// to it: turned by θ about the origin, then scaled and moved in x and y.
void place_flat(geom2d::VectorSketch& sketch, const geom3d::Affine3& a) {
  // The first column of the rotation is where the x axis lands, (cos θ, sin θ) for a turn about z.
  // A column of (0, 1) gives θ = 90°.
  const double theta = std::atan2(a.m[1][0], a.m[0][0]);
  // Without a turn the points skip the trigonometry and keep their exact coordinates.
  if (theta != 0.0) {
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Both new coordinates are worked out from the old ones before the assignment, so the new x
    // never enters the formula for y.
    const auto turn = [&](geom2d::Point2& p) { p = {p.x * c - p.y * s, p.x * s + p.y * c}; };
    for (geom2d::Path2D& path : sketch.paths) {
      turn(path.start);
      for (geom2d::PathSeg& seg : path.segs) {
        if (auto* l = std::get_if<geom2d::LineSeg>(&seg)) {
          turn(l->to);
        } else if (auto* q = std::get_if<geom2d::CubicSeg>(&seg)) {
          turn(q->c1);
          turn(q->c2);
          turn(q->to);
        } else if (auto* arc = std::get_if<geom2d::ArcSeg>(&seg)) {
          // Turning leaves the radius as it is. Both angles grow by the same θ, so the sweep and
          // its direction stay the same.
          turn(arc->center);
          arc->start_angle += theta;
          arc->end_angle += theta;
        }
      }
    }
  }
  // Scaling and moving must follow the turn, or the offset would be turned as well. With θ = 90°,
  // scale 2 and offset (5, 0), the point (10, 0) goes to (0, 10), then (0, 20), then (5, 20). The
  // z offset is dropped, as the output is flat.
  for (geom2d::Path2D& path : sketch.paths) geom2d::scale_translate_path(path, a.s, a.t.x, a.t.y);
  // Measured again from the placed paths, because the old box turned by θ would in general no
  // longer be aligned with the axes. The report carries the same four numbers.
  sketch.bounds = geom2d::paths_bounds(sketch.paths);
  sketch.report.bounds_mm = {sketch.bounds.min_x, sketch.bounds.min_y, sketch.bounds.max_x,
                             sketch.bounds.max_y};
}

// Looks at the third column, where the z axis lands: it must still point straight up, so a sketch
// turned upside down (m[2][2] near −1) does not pass. The two small limits do the fine work: a
// tilt of 1e-5 rad has a cosine of about 1 − 5e-11, which passes the first test, but its sine of
// 1e-5 fails the others. Height above the plane plays no part.
bool parallel_to_xy(const geom3d::Affine3& a) {
  return a.m[2][2] > 0.999999999 && std::fabs(a.m[0][2]) < 1e-9 && std::fabs(a.m[1][2]) < 1e-9;
}

// No box gives an empty list, which is how reports say that there are no bounds; six zeros would
// read as a point at the origin.
std::vector<double> box_numbers(const std::optional<geom3d::Box3>& box) {
  if (!box) return {};
  return {box->min.x, box->min.y, box->min.z, box->max.x, box->max.y, box->max.z};
}

// A sketch ready to write: its own copy of the geometry, already placed, with the writer options
// of its node. `node` is borrowed from the project and serves for the name.
struct SketchItem {
  geom2d::VectorSketch sketch;
  const doc::Node* node = nullptr;
  options::VectorOptions options;
};

// The bodies of one node and the report of building them, kept together until the reports are
// merged under the node's name.
struct SolidItem {
  std::vector<model::ExportBody> bodies;
  const doc::Node* node = nullptr;
  core::VectorReport report;
};

doc::DocError from_core(core::CoreError e) {
  return doc::DocError::from_core(std::move(e));
}

// Nodes drop out in two ways: failed evaluations go to `left_outs` with their error, tilted ones
// to `tilted` as finished messages. Either way the loop goes on with the next node.
doc::DocResult<ExportResult> sketch_export(const doc::ProjectModel& project, cache::DocCache& cache,
                                           const std::string& export_name) {
  const ExportFormat format = project.export_settings.format;
  std::vector<SketchItem> items;
  std::vector<LeftOut> left_outs;
  std::vector<std::string> tilted;
  for (const doc::Node* node : exported_nodes(project, true)) {
    auto o = node_export_options(project, *node);
    if (!o) return std::unexpected(std::move(o.error()));
    auto evaluated = sketch::node_sketch(cache, project, *node, *o);
    if (!evaluated) {
      // The error is kept whole, not as text, since `nothing_to_export` may have to return it
      // unchanged.
      left_outs.push_back({node->name, std::move(evaluated.error())});
      continue;
    }
    auto placement = world_placement(project.nodes, *node);
    if (!placement) return std::unexpected(std::move(placement.error()));
    // `place_flat` changes points in place, so it works on a copy and the evaluated sketch behind
    // the pointer stays as it was.
    geom2d::VectorSketch copy = **evaluated;
    if (!geom3d::affine_is_identity(*placement)) {
      if (parallel_to_xy(*placement)) {
        place_flat(copy, *placement);
      } else if (std::holds_alternative<doc::kind::Sketch>(node->kind)) {
        // A tilted sketch node is still exported, in its own coordinates with none of its
        // placement applied, and gets a note and not a warning. Tilted nodes of the other kinds
        // are skipped below.
        core::push_note(copy.report.notes, "drawn in its own plane, which isn't the XY plane");
      } else {
        tilted.push_back(node->name + " is tilted out of the XY plane, so it was left out");
        continue;
      }
    }
    const auto* import = std::get_if<doc::kind::Import>(&node->kind);
    const bool outline =
        import != nullptr && (import->view == NodeView::Section || import->view == NodeView::Project);
    items.push_back(
        {std::move(copy), node, outline ? sketch::outline_options(*o) : sketch::vector_options(*o)});
  }
  if (items.empty()) return std::unexpected(nothing_to_export(format, true, left_outs));

  const std::string extension(format_extension(format));
  std::vector<ExportFile> files;
  // Encodes one sketch and appends it to `files`. The name on disk comes from the caller, while
  // the object name and the report come from the writer.
  const auto write = [&](const geom2d::VectorSketch& sketch, const options::VectorOptions& options,
                         std::string file_name) -> doc::DocResult<void> {
    auto out = vector::write_vector(sketch, options);
    if (!out) return std::unexpected(from_core(std::move(out.error())));
    files.push_back(
        {std::move(file_name), std::move(out->name), std::move(out->data), std::move(out->report)});
    return {};
  };
  const bool split = project.export_settings.split;
  if (split) {
    // Shared by all files of this export, so two nodes called "lid" give, for DXF, "lid.dxf" and
    // "lid-2.dxf".
    std::set<std::string> used;
    for (const SketchItem& item : items) {
      auto done = write(item.sketch, item.options,
                        unique_file_name(used, core::sanitize_name(item.node->name), extension));
      if (!done) return std::unexpected(std::move(done.error()));
    }
  } else {
    const std::string file_name = core::sanitize_name(export_name) + "." + extension;
    doc::DocResult<void> done;
    // A lone sketch is written directly, so its notes don't get the node name in front as they do
    // in a merged report.
    if (items.size() == 1) {
      done = write(items.front().sketch, items.front().options, file_name);
    } else {
      geom2d::VectorSketch combined;
      for (SketchItem& item : items) {
        // Moves the paths out, so from here on an item's sketch is good only for its layers and
        // report, which the lines below still read.
        for (geom2d::Path2D& p : item.sketch.paths) combined.paths.push_back(std::move(p));
        for (const model::LayerColor& layer : item.sketch.layers) {
          // Layers are matched by name alone and the first one met wins: if two sketches both have
          // a layer "cut" in different colours, the colour of the earlier node stays.
          const bool known = std::any_of(combined.layers.begin(), combined.layers.end(),
                                         [&](const model::LayerColor& l) { return l.name == layer.name; });
          if (!known) combined.layers.push_back(layer);
        }
        merge_report(combined.report, item.node->name, item.sketch.report);
      }
      // `merge_report` leaves bounds alone, so the box of the whole drawing is measured here, once
      // all paths are in.
      combined.bounds = geom2d::paths_bounds(combined.paths);
      combined.report.bounds_mm = {combined.bounds.min_x, combined.bounds.min_y, combined.bounds.max_x,
                                   combined.bounds.max_y};
      // One file can follow only one set of writer options: the first node's in tree order.
      done = write(combined, items.front().options, file_name);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return finish_export(std::move(files), left_outs, tilted, items.size() == 1 && !split);
}

// The object name of a one-file solid export of one node.
std::string single_object_name(const doc::ProjectModel& project, const doc::Node& node) {
  // The caller has already merged these options for the node, so the project name is only a
  // fallback. An import without a name in its options is called after its file, a feature after
  // its node.
  auto o = node_export_options(project, node);
  if (!o) return project.name;
  if (const auto* import = std::get_if<doc::kind::Import>(&node.kind))
    return o->name ? *o->name : doc::file_stem_or_part(import->file);
  // The default name made from the text goes through the extrude options, and the name that comes
  // out of them is used.
  if (std::holds_alternative<doc::kind::Text>(node.kind))
    return command::extrude_options_named(*o, command::text_default_name(o->text.text)).name;
  return o->name ? *o->name : node.name;
}

// Follows the same steps as `sketch_export`, with two differences: the placement goes into the
// evaluation, not on afterwards, and a split makes one file per body, not per node.
doc::DocResult<ExportResult> solid_export(const doc::ProjectModel& project, cache::DocCache& cache,
                                          const std::string& export_name) {
  const ExportFormat format = project.export_settings.format;
  const core::MeshFormat code = mesh_format(format);
  // The writer's tables are built while the kernel works.
  if (format == ExportFormat::Step) doc::prepare_writer();
  std::vector<SolidItem> items;
  std::vector<LeftOut> left_outs;
  for (const doc::Node* node : exported_nodes(project, false)) {
    // Asked between nodes, so this check does not interrupt a node that is already being
    // evaluated.
    if (progress::cancel_requested()) break;
    auto o = node_export_options(project, *node);
    if (!o) return std::unexpected(std::move(o.error()));
    auto placement = world_placement(project.nodes, *node);
    if (!placement) return std::unexpected(std::move(placement.error()));
    auto solids = eval::node_bodies(cache, project, *node, *o, *placement);
    // Bodies without a single point (a shape scaled below what the kernel
    // can tessellate) would be a file with no solid in it.
    if (solids && bodies_bounds(solids->bodies).empty()) solids = std::unexpected(no_solid(*node));
    // From here an evaluation that failed and one that gave no points are the same case: the node
    // is left out with its error.
    if (!solids) {
      left_outs.push_back({node->name, std::move(solids.error())});
      continue;
    }
    // Bounds are measured from the final bodies for a node that was moved, and for a feature in
    // any case. An unplaced import or text keeps the bounds its evaluation reported.
    if (!geom3d::affine_is_identity(*placement) || std::holds_alternative<doc::kind::Feature>(node->kind))
      solids->report.bounds_mm = bodies_bounds(solids->bodies);
    items.push_back({std::move(solids->bodies), node, std::move(solids->report)});
  }
  if (items.empty()) return std::unexpected(nothing_to_export(format, false, left_outs));

  // The plate belongs to the whole file, so its settings come from the defaults and the export
  // settings alone, never from a node's own options.
  auto own = options::merge_options(options::default_options(), project.export_settings.options);
  if (!own) return std::unexpected(std::move(own.error()));
  const options::PrintOptions plate = own->print;
  const auto encode =
      [&](std::string_view name,
          const std::vector<model::ExportBody>& bodies) -> doc::DocResult<std::vector<std::uint8_t>> {
    auto bytes = pipeline::encode_bodies(code, name, bodies, plate);
    if (!bytes) return std::unexpected(from_core(std::move(bytes.error())));
    return std::move(*bytes);
  };
  const std::string extension(format_extension(format));

  // One report of the items: a copy of the only one, else every item's
  // merged under its node's name.
  const auto items_report = [&]() {
    // With one item its report is kept as it is, bounds included. The merged report has no bounds,
    // so callers must set or clear them.
    if (items.size() == 1) return items.front().report;
    core::VectorReport r;
    for (const SolidItem& item : items) merge_report(r, item.node->name, item.report);
    return r;
  };

  if (project.export_settings.split) {
    std::set<std::string> used;
    std::vector<ExportFile> files;
    for (const SolidItem& item : items) {
      // A node with three bodies gives three files. They are named after the bodies, and `used`
      // spans all nodes, so equal body names in different nodes don't collide.
      for (const model::ExportBody& body : item.bodies) {
        auto data = encode(body.name, {body});
        if (!data) return std::unexpected(std::move(data.error()));
        ExportFile file;
        file.file_name = unique_file_name(used, core::sanitize_name(body.name), extension);
        file.name = body.name;
        file.data = std::move(*data);
        // Only the box and the face count are known per body. Notes belong to whole nodes and go
        // into the overall report below.
        file.report.bounds_mm = box_numbers(model::output_bounds(body.shape));
        file.report.output_entities = model::face_count(body.shape);
        files.push_back(std::move(file));
      }
    }
    // Called first to turn the left-out nodes into warnings; the report it makes is then replaced
    // by the items' report, which takes over those warnings.
    ExportResult finished = finish_export(std::move(files), left_outs, {}, false);
    core::VectorReport report = items_report();
    // Each file states its own box, so the overall one is cleared, and the count is rebuilt from
    // what was written: files of 6 and 12 faces give 18.
    report.bounds_mm.clear();
    report.output_entities = 0;
    for (const ExportFile& f : finished.files) report.output_entities += f.report.output_entities;
    // Must come before `finished.report` is overwritten, or the left-out warnings would be lost.
    for (core::Note& n : finished.report.notes) report.notes.push_back(std::move(n));
    core::push_note(report.notes, "split into " + std::to_string(finished.files.size()) + " file(s)");
    finished.report = std::move(report);
    // `finish_export` saw only the files and the left-out nodes. Warnings from building the nodes
    // arrive with the new report, so the flag is worked out again.
    finished.warnings = finished.warnings || core::has_warnings(finished.report);
    return finished;
  }

  std::vector<model::ExportBody> bodies;
  for (const SolidItem& item : items) bodies.insert(bodies.end(), item.bodies.begin(), item.bodies.end());
  core::VectorReport report = items_report();
  // A merged report comes without bounds; a single item's report already has them.
  if (items.size() > 1) report.bounds_mm = bodies_bounds(bodies);
  std::string object_name;
  if (project.export_settings.name)
    object_name = *project.export_settings.name;
  else if (items.size() == 1)
    object_name = single_object_name(project, *items.front().node);
  else
    object_name = project.name;

  // The layout computed here serves only the notes and warnings; the encoder gets the same plate
  // options, not this layout.
  if (code == core::MeshFormat::ThreeMf && plate.arrange) {
    std::vector<const model::MeshPart*> parts;
    // Exact bodies are passed over, so positions in `parts` can differ from those in `bodies`. The
    // pointers reach into `bodies`, which must not change while they are in use.
    for (const model::ExportBody& b : bodies)
      if (const auto* m = std::get_if<model::MeshPart>(&b.shape)) parts.push_back(m);
    const pipeline::PlateLayout layout = pipeline::layout_plate(parts, plate);
    const std::string width = numfmt::shortest_plain(plate.plate_width);
    const std::string depth = numfmt::shortest_plain(plate.plate_depth);
    core::push_note(report.notes, "laid out for printing on " + std::to_string(layout.plates) +
                                      " plate(s) of " + width + " × " + depth + " mm");
    // `k` counts within `parts`: with an exact body first and a mesh second, k = 0 means the mesh.
    for (const std::uint64_t k : layout.oversize)
      core::push_warning(report.notes, parts[static_cast<std::size_t>(k)]->name + " is bigger than the " +
                                           width + " × " + depth + " mm plate");
  }
  auto data = encode(object_name, bodies);
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<ExportFile> files;
  files.push_back(
      {core::sanitize_name(export_name) + "." + extension, object_name, std::move(*data), std::move(report)});
  return finish_export(std::move(files), left_outs, {}, items.size() == 1);
}

}  // namespace

std::string_view format_extension(ExportFormat format) {
  return core::format_row(format).extension;
}

std::string format_message_name(ExportFormat format) {
  std::string name(core::format_row(format).name);
  // Changes only a to z, so the result does not depend on the locale and other characters stay as
  // they are.
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

doc::DocResult<ExportResult> export_project(const doc::ProjectModel& project, cache::DocCache& cache) {
  // Kept in a named variable so that it lives until the return, through all the evaluations either
  // road makes.
  const cache::HeldTreeIndex held(cache, project);
  const std::string export_name = project.export_settings.name ? *project.export_settings.name : project.name;
  if (is_sketch_format(project.export_settings.format)) return sketch_export(project, cache, export_name);
  return solid_export(project, cache, export_name);
}

// Decides in one walk from the top down. `shown` and `in_feature` are indexed by position in the
// node list, not by walk order, so that a child can look up its parent's entry.
std::vector<const doc::Node*> exported_nodes(const doc::Document& project, bool sketch) {
  const std::span<const doc::Node> nodes = project.nodes;
  const command::TreeIndex index(nodes);
  // The walk meets each parent before its children, so what holds for the
  // ancestors is known when a node is met.
  std::vector<bool> shown(nodes.size(), false);
  std::vector<bool> in_feature(nodes.size(), false);
  std::vector<const doc::Node*> out;
  for (const std::size_t pos : command::tree_order(nodes, std::nullopt)) {
    const doc::Node* node = &nodes[pos];
    // A parent id that matches no node counts as no parent here; `world_placement` is where such a
    // link becomes an error.
    const std::optional<std::size_t> up = node->parent ? index.position(*node->parent) : std::nullopt;
    shown[pos] = node->visible && (!up || shown[*up]);
    // Passes down through any depth: in a feature holding a group holding an import, both group
    // and import are inside, while the feature itself is not and can be exported.
    in_feature[pos] = up && (in_feature[*up] || std::holds_alternative<doc::kind::Feature>(nodes[*up].kind));
    if (!shown[pos] || in_feature[pos] || std::holds_alternative<doc::kind::Group>(node->kind)) continue;
    const auto view = view_of(*node);
    // Nodes with a view go by that view, so an import can suit either road. Without a view only
    // features are kept, and only for solids.
    const bool keep = view ? sketch_like(*view) == sketch
                           : !sketch && std::holds_alternative<doc::kind::Feature>(node->kind);
    if (keep) out.push_back(node);
  }
  return out;
}

doc::DocResult<options::OptionsJson> node_export_options(const doc::Document& project,
                                                         const doc::Node& node) {
  const options::OptionsJson* own = own_options(node);
  auto merged = options::merge_options(own != nullptr ? *own : options::default_options(),
                                       project.export_settings.options);
  if (!merged) return merged;
  const ExportFormat format = project.export_settings.format;
  // The format is set after the merge, so a format in either option set can't contradict the
  // export format.
  if (const auto sketch = core::format_row(format).vector) {
    merged->sketch.format = *sketch;
  } else {
    // Both solid option groups get the format, so they agree whichever one is read for this node.
    merged->mesh_to_solid.format = mesh_format(format);
    merged->extrude.format = mesh_format(format);
  }
  return merged;
}

doc::DocResult<geom3d::Affine3> world_placement(std::span<const doc::Node> nodes, const doc::Node& node) {
  geom3d::Affine3 placement = geom3d::affine_identity();
  const doc::Node* at = &node;
  // A few parents are looked up in the list; a deeper chain gets an index,
  // so that placing each node of a deep tree doesn't cost its depth times
  // the list.
  constexpr std::size_t kScannedSteps = 16;
  std::optional<command::TreeIndex> index;
  // Every node is met at most once on a sound chain of parents.
  for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
    const doc::Transform& t = at->transform;
    const geom3d::Affine3 own = geom3d::affine_from_euler_degrees(
        {t.translate[0], t.translate[1], t.translate[2]}, {t.rotate[0], t.rotate[1], t.rotate[2]}, t.scale);
    // The ancestor's transform goes outside what has been gathered so far. A node moved by 10 in x
    // under a parent scaled by 2 has its origin at x = 20; the other order would give 10.
    placement = geom3d::affine_compose(own, placement);
    if (!at->parent) return placement;
    const doc::Node* parent = nullptr;
    if (steps < kScannedSteps) {
      parent = command::find_node(nodes, *at->parent);
    } else {
      // Built once, at the 17th step up, and reused for the rest of the chain.
      if (!index) index.emplace(nodes);
      if (const auto pos = index->position(*at->parent)) parent = &nodes[*pos];
    }
    if (parent == nullptr) return std::unexpected(doc::DocError::no_such_node(*at->parent));
    at = parent;
  }
  // Reached only when the parents form a loop. With two nodes that are each other's parent, three
  // steps pass without reaching a top, one more than two distinct nodes allow.
  return std::unexpected(doc::DocError::invalid("node " + std::to_string(node.id) + " is inside itself"));
}

doc::DocError no_solid(const doc::Node& node) {
  return doc::DocError::unsupported(node.name + " has no solid");
}

std::vector<double> bodies_bounds(const std::vector<model::ExportBody>& bodies) {
  std::optional<geom3d::Box3> all;
  // A comparison with NaN is false, so a NaN coordinate in a later box leaves the slot unchanged.
  const auto lower = [](double& slot, double v) {
    if (v < slot) slot = v;
  };
  const auto raise = [](double& slot, double v) {
    if (v > slot) slot = v;
  };
  for (const model::ExportBody& body : bodies) {
    const auto box = model::output_bounds(body.shape);
    if (!box) continue;
    // The first box found is the start, not a box of zeros, which would draw in the origin: x
    // ranges 5 to 10 and 20 to 30 give 5 to 30, not 0 to 30.
    if (!all) {
      all = box;
      continue;
    }
    lower(all->min.x, box->min.x);
    lower(all->min.y, box->min.y);
    lower(all->min.z, box->min.z);
    raise(all->max.x, box->max.x);
    raise(all->max.y, box->max.y);
    raise(all->max.z, box->max.z);
  }
  return box_numbers(all);
}

void merge_report(core::VectorReport& combined, std::string_view node_name,
                  const core::VectorReport& report) {
  combined.input_elements += report.input_elements;
  combined.output_entities += report.output_entities;
  combined.closed_profiles += report.closed_profiles;
  combined.open_paths += report.open_paths;
  combined.duplicates_removed += report.duplicates_removed;
  combined.points_simplified += report.points_simplified;
  combined.snapped_closed += report.snapped_closed;
  combined.arcs_recognized += report.arcs_recognized;
  combined.decimated_from += report.decimated_from;
  combined.decimated_to += report.decimated_to;
  // The warning mark travels with the note, so `has_warnings` still answers correctly for the
  // combined report.
  for (const core::Note& n : report.notes)
    combined.notes.push_back({std::string(node_name) + ": " + n.message, n.warning});
}

std::string unique_file_name(std::set<std::string>& used, std::string_view stem, std::string_view extension) {
  std::string candidate = std::string(stem) + "." + std::string(extension);
  // Names are compared and stored in lower case but returned as given: after "part.stl", the stem
  // "Part" finds "Part.stl" taken and becomes "Part-2.stl".
  for (std::uint64_t n = 2; used.contains(ascii::lowered(candidate)); ++n)
    candidate = std::string(stem) + "-" + std::to_string(n) + "." + std::string(extension);
  used.insert(ascii::lowered(candidate));
  return candidate;
}

ExportResult finish_export(std::vector<ExportFile> files, const std::vector<LeftOut>& left_outs,
                           const std::vector<std::string>& tilt_messages, bool single) {
  ExportResult result;
  // One file lends its whole report to the result. For several, only the two counters below are
  // summed, and the notes stay with their files.
  if ((single || files.size() == 1) && !files.empty()) {
    result.report = files.front().report;
  } else {
    for (const ExportFile& f : files) {
      result.report.input_elements += f.report.input_elements;
      result.report.output_entities += f.report.output_entities;
    }
  }
  // Added to the overall report after it was copied, so the report of the file itself does not
  // list nodes that are missing from it.
  for (const LeftOut& l : left_outs)
    core::push_warning(result.report.notes, l.name + " was left out: " + doc::display_doc_error(l.error));
  for (const std::string& t : tilt_messages) core::push_warning(result.report.notes, t);
  result.warnings = core::has_warnings(result.report);
  // Looks into every file, since with several files their notes are not in the overall report. It
  // has to run before the files are moved away below.
  for (const ExportFile& f : files) result.warnings = result.warnings || core::has_warnings(f.report);
  result.files = std::move(files);
  return result;
}

doc::DocError nothing_to_export(ExportFormat format, bool sketch, const std::vector<LeftOut>& left_outs) {
  // A single failure is returned as it stands, so its error kind survives. Several are joined into
  // one message, such as "A (reason); B (reason)".
  if (left_outs.size() == 1) return left_outs.front().error;
  const std::string name = format_message_name(format);
  if (left_outs.empty()) {
    return doc::DocError::unsupported(
        sketch ? "nothing to export as " + name +
                     ": the project has no shown sketches; choose a solid format for solids"
               : "nothing to export as " + name +
                     ": the project has no shown solids; choose DXF or SVG for sketches");
  }
  std::string list;
  for (const LeftOut& l : left_outs) {
    if (!list.empty()) list += "; ";
    list += l.name + " (" + doc::display_doc_error(l.error) + ")";
  }
  return doc::DocError::unsupported("nothing to export as " + name + ": " + list);
}

// Options that differ only in origin mode or output format come out equal, so they meet at the
// same memo entry. The result is meant for lookup; an export must still use the original options.
options::MeshOptions mesh_key_options(const options::MeshOptions& options) {
  options::MeshOptions key = options;
  key.origin = options::OriginMode::Keep;
  key.format = core::MeshFormat::Step;
  return key;
}

}  // namespace corvantile::exporting
