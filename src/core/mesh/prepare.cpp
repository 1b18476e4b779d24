/*
 * Turns the objects of a loaded mesh into named bodies with voids, or stops at the first error or
 * cancel request. Options are checked first and the objects narrowed to the wanted ones; then each
 * object in turn is tested for closed, consistently wound edges, optionally thinned out, and split
 * into nested shells. One report travels through the helpers and gathers their notes and warnings,
 * while running totals are kept for the summary at the end. Objects and meshes are moved from step
 * to step rather than copied, so anything needed later has to be read before the move.
 */
#include "core/mesh/prepare.h"

#include <cmath>
#include <span>

#include "core/mesh/decimate.h"
#include "core/mesh/mesh_edges.h"
#include "core/mesh/repair.h"
#include "core/mesh/shell_nesting.h"
#include "core/mesh/sliver.h"
#include "core/mesh/thin_wall.h"
#include "core/mesh/weld.h"
#include "core/progress.h"
#include "core/util/ascii.h"
#include "core/util/numfmt.h"
#include "core/util/unique_names.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;

std::string count(std::uint64_t v) {
  return numfmt::integer(static_cast<unsigned long long>(v));
}

// The separator goes only between items, so an empty list gives an empty string and a single item
// comes back unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// The result runs parallel to `objects`, and callers look labels up by object index.
std::vector<std::string> object_label(const std::vector<MeshObject>& objects) {
  std::vector<std::string> out;
  out.reserve(objects.size());
  for (const MeshObject& o : objects)
    out.push_back(o.name.empty() ? "id " + o.id : "id " + o.id + " '" + o.name + "'");
  return out;
}

void push_inside_out_note(core::VectorReport& report) {
  core::push_note(report.notes, "mesh was inside-out; flipped all faces");
}

// Two triangles agree on winding when they run their shared edge in opposite directions. For each
// use this tests whether the edge starts at its `lo` vertex; equal answers mean the same
// direction. Triangles (0,1,2) and (1,0,3) start edge 0-1 at 0 and at 1, so it is not counted;
// (0,1,2) and (0,1,3) both start at 0, so it is.
std::uint64_t count_misoriented_edges(const mesh_edges::EdgeTable& table, const std::vector<Tri>& triangles) {
  std::uint64_t n = 0;
  mesh_edges::for_each_edge(
      table, [&](std::uint32_t lo, std::uint32_t, std::span<const mesh_edges::EdgeUse> uses) {
        // Direction can only be compared between a pair; edges with another number of uses are
        // left to the census of open and non-manifold edges.
        if (uses.size() != 2) return;
        const bool a = triangles[mesh_edges::tri_of(uses[0].use)][mesh_edges::corner_of(uses[0].use)] == lo;
        const bool b = triangles[mesh_edges::tri_of(uses[1].use)][mesh_edges::corner_of(uses[1].use)] == lo;
        n += a == b;
      });
  return n;
}

bool closed_and_oriented(const TriMesh& mesh) {
  const mesh_edges::EdgeTable table = mesh_edges::build(mesh.triangles, true);
  const mesh::EdgeCounts census = mesh::count_edge_uses(table);
  return census.open == 0 && census.nonmanifold == 0 && count_misoriented_edges(table, mesh.triangles) == 0;
}

namespace {

// Whether the repair that `options.repair` runs at load would leave this
// mesh closed and oriented: it is tried on a copy. A surface that touches
// itself face to face (faces of one shell meeting again along an edge with
// no vertex copy to part them) stays non-manifold after any repair.
bool repair_would_close(const TriMesh& mesh, const options::MeshOptions& options) {
  // The repair edits its mesh in place, and the caller's mesh must stay as loaded because this is
  // only a trial.
  TriMesh copy = mesh;
  repair::repair_mesh(copy, options.merge_distance, options.repair_max_hole);
  return closed_and_oriented(copy);
}

// Keeps the objects that `wanted` names by id, or by name ignoring case,
// with a note of the choice; an error that lists the objects when none is.
core::CoreResult<void> select_objects(std::vector<MeshObject>& objects, const std::string& wanted,
                                      core::VectorReport& report) {
  // Labels are built before the loop moves objects out, since both the note and the error need the
  // names afterwards.
  const std::vector<std::string> labels = object_label(objects);
  const std::size_t before = objects.size();
  std::vector<MeshObject> kept;
  std::vector<std::string> kept_labels;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const MeshObject& o = objects[i];
    // Several objects can match and all of them are kept, in loaded order. A nameless object can
    // be matched only by its id.
    if (o.id == wanted || (!o.name.empty() && ascii::iequals(o.name, wanted))) {
      kept.push_back(std::move(objects[i]));
      kept_labels.push_back(labels[i]);
    }
  }
  // Objects are moved only on a match, so on this path `objects` is still whole.
  if (kept.empty()) return std::unexpected(CoreError::no_such_object(wanted, join(labels, ", ")));
  core::push_note(report.notes, "selected " + count(kept.size()) + " of " + count(before) +
                                    " object(s): " + join(kept_labels, ", "));
  objects = std::move(kept);
  return {};
}

// Whether the triangles close up into a solid's surface: open, crowded or
// inconsistently oriented edges are refused, or with --surface-body warned
// of. A mesh whose faces were meshed apart may stay open without a word.
core::CoreResult<bool> check_closed(const TriMesh& mesh, bool faces_as_meshed, const std::string& prefix,
                                    const options::MeshOptions& options, core::VectorReport& report) {
  // The result is true only when the edges are closed and the winding agrees. False without an
  // error means the mesh goes on as a surface, and the caller then skips the sliver collapse.
  const mesh_edges::EdgeTable table = mesh_edges::build(mesh.triangles, true);
  if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
  const mesh::EdgeCounts census = mesh::count_edge_uses(table);
  bool closed = census.open == 0 && census.nonmanifold == 0;
  if (!closed && !faces_as_meshed) {
    if (!options.surface_body) {
      CoreError e = CoreError::mesh_not_watertight(census.open, census.nonmanifold);
      // Repair has already run, or would leave the mesh open too:
      // advise only what can work.
      if (options.repair || !repair_would_close(mesh, options))
        e.advice = "try --surface-body for a surface body";
      // The trial repair above can take a while, so a cancel made during it is reported in place
      // of the watertight error.
      if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
      return std::unexpected(std::move(e));
    }
    core::push_warning(report.notes, prefix + "mesh is not watertight (" + count(census.open) + " open, " +
                                         count(census.nonmanifold) +
                                         " non-manifold edges); CAD may import this as a surface body");
  }
  // Closed by the undirected count alone is not enough: triangles that
  // run a shared edge the same way cannot be faces of one solid.
  const std::uint64_t misoriented = count_misoriented_edges(table, mesh.triangles);
  // This applies to meshes with `faces_as_meshed` too: they may be open, but not wound
  // inconsistently.
  if (misoriented != 0) {
    const std::string what = "mesh is not consistently oriented: " + count(misoriented) +
                             " edge(s) are run the same way by both of their triangles";
    if (!options.surface_body) {
      return std::unexpected(CoreError::unsupported(
          prefix + what, options.repair ? "the surface cannot be oriented" : "try --repair"));
    }
    core::push_warning(report.notes, prefix + what + "; CAD may import this as a surface body");
    closed = false;
  }
  return closed;
}

// What preparing every object did, counted for the notes.
struct Tally {
  // `prepare_mesh` fills this struct by position, and all fields share one type, so reordering
  // them would mix up the counts without a compile error.
  std::uint64_t before = 0;  // triangles before decimation
  std::uint64_t after = 0;   // and after it
  std::uint64_t slivers = 0;
  std::uint64_t flipped = 0;  // shells turned right side out
  std::uint64_t shells = 0;
};

// The notes on the decimation, the slivers, the flipped shells and the
// cavities of the prepared bodies.
void push_summary_notes(core::VectorReport& report, bool decimated, const Tally& t,
                        std::span<const PreparedMesh> bodies) {
  if (decimated) {
    report.decimated_from = t.before;
    report.decimated_to = t.after;
    // The zero test avoids dividing 0 by 0. Going from 2000 to 500 triangles reports 25%.
    const double kept =
        t.before == 0 ? 100.0 : static_cast<double>(t.after) * 100.0 / static_cast<double>(t.before);
    core::push_note(report.notes, "decimated " + count(t.before) + " → " + count(t.after) +
                                      " triangles (kept " + numfmt::fixed(kept, 0) + "%)");
  }
  if (t.slivers > 0)
    core::push_note(report.notes, "collapsed " + count(t.slivers) + " sliver triangles before merging faces");
  if (t.flipped > 0) {
    // With just one shell in total, a flip turned every face, so the inside-out wording is
    // accurate; with more shells only the number flipped can be given.
    if (t.shells == 1) {
      push_inside_out_note(report);
    } else {
      core::push_note(report.notes, "flipped " + count(t.flipped) + " inside-out shell(s)");
    }
  }
  std::uint64_t voids = 0;
  for (const PreparedMesh& b : bodies) voids += b.voids.size();
  if (voids == 1) core::push_note(report.notes, "1 internal cavity kept as a void");
  if (voids > 1) core::push_note(report.notes, count(voids) + " internal cavities kept as voids");
}

}  // namespace

core::CoreResult<PreparedModel> prepare_mesh(LoadedMesh loaded, const options::MeshOptions& options) {
  // Written as a negated range so that NaN, which fails every comparison, is refused as well. A
  // ratio of exactly 1 passes and means no decimation.
  if (!(options.decimate > 0.0 && options.decimate <= 1.0)) {
    return std::unexpected(
        CoreError::invalid_option("decimate ratio " + numfmt::shortest_plain(options.decimate) +
                                  " must be above 0 and at most 1 (the fraction of triangles to "
                                  "keep)"));
  }
  // Infinity would pass the `>= 0` test alone, hence the separate finiteness check.
  if (!(std::isfinite(options.min_wall) && options.min_wall >= 0.0)) {
    return std::unexpected(CoreError::invalid_option("min wall " + numfmt::shortest_plain(options.min_wall) +
                                                     " must be 0 (off) or a thickness in mm"));
  }
  core::VectorReport report = std::move(loaded.report);
  std::vector<MeshObject> objects = std::move(loaded.objects);

  // Selection comes before the count below, so the reported input covers only the objects kept.
  if (options.object) {
    if (auto ok = select_objects(objects, *options.object, report); !ok) return std::unexpected(ok.error());
  }

  // This sums the stored input counts, not the triangles now in each mesh, so an object can add to
  // it and still be skipped below as having no usable triangles.
  std::uint64_t input = 0;
  for (const MeshObject& o : objects) input += o.input_triangles;
  report.input_elements = input;
  if (input == 0) return std::unexpected(CoreError::mesh_empty());

  // Only the note is added here; this function turns no vertices.
  if (loaded.up == options::UpAxis::Y) {
    core::push_note(report.notes, options.up == options::UpAxis::Auto
                                      ? "glTF is Y-up; rotated to Z-up (pass --up z to keep the file's axes)"
                                      : "rotated Y-up to Z-up");
  }

  // Built again after the selection so the indices match the objects that remain, and before the
  // loop moves those objects away.
  const std::vector<std::string> labels = object_label(objects);
  const std::size_t n = objects.size();
  std::uint64_t before = 0, after = 0, slivers = 0, flipped = 0, shells = 0;
  std::vector<PreparedMesh> bodies;
  for (std::size_t i = 0; i < n; ++i) {
    // The fraction is the share of objects already finished: with four objects it runs 0, 0.25,
    // 0.5, 0.75.
    if (progress::progress_stage("prepare", static_cast<double>(i) / static_cast<double>(n)) ||
        progress::cancel_requested())
      return std::unexpected(CoreError::cancelled());
    MeshObject object = std::move(objects[i]);
    const std::string prefix = n == 1 ? "" : labels[i] + ": ";
    // A lone object adds nothing to the body name. Among several, a nameless object with id 3
    // contributes "object3".
    const std::string name_part = n == 1 ? "" : (object.name.empty() ? "object" + object.id : object.name);
    TriMesh& mesh = object.mesh;
    // An empty object is skipped with a warning rather than failing the run; if no object yields a
    // body, the check after the loop reports an empty mesh.
    if (mesh.triangles.empty()) {
      core::push_warning(report.notes, prefix + "no usable triangles; skipped");
      continue;
    }
    if (object.repair)
      core::push_note(report.notes, prefix + "repair: " + core::summarize_repair(*object.repair));

    const core::CoreResult<bool> closed_or =
        check_closed(mesh, object.faces_as_meshed, prefix, options, report);
    if (!closed_or) return std::unexpected(closed_or.error());
    const bool closed = *closed_or;

    // Scaling by a negative factor mirrors the shape and so reverses the sense of its winding,
    // which is why stated solids have a separate rule for it.
    const Nesting rule = !object.stated_solids ? Nesting::ByDepth
                         : options.scale < 0.0 ? Nesting::MirroredSolids
                                               : Nesting::StatedSolids;
    if (options.decimate < 1.0) {
      // Decimation moves the vertices that name the file's cavities: their
      // facing names them from here on.
      if (rule != Nesting::ByDepth) face_stated_voids_inward(mesh, object.void_points, rule);
      // Totals add up over all objects, so the final note gives one percentage for the whole
      // model.
      before += mesh.triangles.size();
      decimate::decimate_mesh(mesh, options.decimate, options.decimate_crease);
      if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
      after += mesh.triangles.size();
    }
    // Surfaces that passed with a warning, or open meshes whose faces were meshed apart, do not
    // get this step.
    if (options.merge_coplanar && closed)
      slivers += sliver::collapse_slivers(mesh, options.coplanar_distance);

    // `mesh` is moved from here and must not be read again; the other fields of `object` remain
    // usable.
    NestedShells nested = nest_shells(std::move(mesh), options.fix_normals, rule, object.void_points);
    shells += nested.shells;
    flipped += nested.flipped;
    if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());

    const std::size_t count_bodies = nested.bodies.size();
    for (std::size_t b = 0; b < count_bodies; ++b) {
      NestedBody& body = nested.bodies[b];
      if (options.min_wall > 0.0) {
        const sliver::ThinWallReport scan = sliver::thin_wall_scan(body.outer, body.voids, options.min_wall);
        if (scan.thin > 0) {
          // Body numbers start at 1 and appear only when the object split into several, as in "id
          // 2 'Lid': body 1: ".
          const std::string p = count_bodies == 1 ? prefix : prefix + "body " + count(b + 1) + ": ";
          core::push_warning(report.notes, sliver::thin_wall_warning(p, scan, options.min_wall));
        }
        if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
      }
      std::vector<std::string> parts;
      // Empty pieces are dropped so no stray dashes appear: "box", "lid" and the second of two
      // bodies give "box-lid-2".
      for (const std::string& part :
           {options.name, name_part, count_bodies > 1 ? count(b + 1) : std::string()}) {
        if (!part.empty()) parts.push_back(part);
      }
      bodies.push_back({join(parts, "-"), std::move(body.outer), std::move(body.voids), object.colour});
    }
  }
  if (bodies.empty()) return std::unexpected(CoreError::mesh_empty());

  push_summary_notes(report, options.decimate < 1.0, {before, after, slivers, flipped, shells}, bodies);

  std::vector<std::string> names;
  names.reserve(bodies.size());
  for (const PreparedMesh& b : bodies) names.push_back(b.name);
  // Names can clash across objects, so this waits until every body exists. The list keeps body
  // order, which lets the results be written back by index.
  unique_names::make_unique(names, false);
  for (std::size_t i = 0; i < bodies.size(); ++i) bodies[i].name = std::move(names[i]);
  return PreparedModel{std::move(bodies), std::move(report)};
}

}  // namespace corvantile::mesh
