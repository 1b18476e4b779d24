/*
 * Builds the solid that a document node shows, either as separate bodies with a report or as one
 * triangle mesh. view_solids chooses by the node's kind and view: sketches, text and vector
 * imports are turned into outlines and extruded, solidified imports go from mesh to solids, and
 * the rest is refused. view_body collects the triangles of those bodies into a single mesh, except
 * for a solidified import, whose positioned mesh it merges directly. A failure at any step is
 * returned to the caller as a DocError.
 */
#include "doc/view_eval.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/extrude/extrude.h"
#include "core/mesh/shells.h"
#include "core/solid/solid.h"
#include "doc/export.h"
#include "doc/inputs.h"
#include "doc/profiles.h"
#include "doc/sketch.h"

namespace corvantile::eval {
namespace {

using doc::DocError;
using geom3d::Vec3;

DocError not_a_solid(const doc::Node& node) {
  return DocError::unsupported(node.name + " isn't a solid");
}

// The closed profiles of a sketch extruded by the set's extrude group named
// `fallback` unless the set names it, curves flattened at the sketch
// group's tolerance.
doc::DocResult<NodeSolids> extrude_sketch(const geom2d::VectorSketch& art,
                                          const options::ExtrudeOptions& extrude,
                                          const options::OptionsJson& o) {
  auto r = extrude::extrude_profiles(art, extrude, sketch::vector_options(o).flatten_tolerance, true);
  if (!r) return std::unexpected(DocError::from_core(std::move(r.error())));
  return NodeSolids{std::move(r->bodies), std::move(r->report)};
}

// Appends the mesh's triangles (turned around when `flip`) after the
// positions already present.
void append_mesh(lib::BodyMesh& out, const std::vector<Vec3>& vertices,
                 const std::vector<std::array<std::uint32_t, 3>>& triangles, bool flip) {
  // Triangles count vertices from the start of their own mesh, so the offset has to be taken
  // before the new positions go in: after 8 positions, triangle 0, 1, 2 becomes 8, 9, 10.
  const auto base = static_cast<std::uint32_t>(out.positions.size());
  out.positions.insert(out.positions.end(), vertices.begin(), vertices.end());
  out.triangles.reserve(out.triangles.size() + triangles.size());
  for (const auto& t : triangles) {
    // Swapping the last two corners reverses the winding, and with it the side the triangle faces.
    if (flip)
      out.triangles.push_back({base + t[0], base + t[2], base + t[1]});
    else
      out.triangles.push_back({base + t[0], base + t[1], base + t[2]});
  }
}

doc::DocResult<EvalPtr> merged_body(const doc::Node& node, lib::BodyMesh mesh) {
  // An empty mesh is an error, not an empty result, so a body returned from here has at least one
  // triangle.
  if (mesh.triangles.empty()) return std::unexpected(exporting::no_solid(node));
  auto r = std::make_shared<EvalResult>();
  r->body = std::move(mesh);
  r->kind = lib::BuildKind::faceted;
  return EvalPtr(std::move(r));
}

}  // namespace

lib::BodyMesh merge_prepared(const std::vector<mesh::PreparedMesh>& bodies) {
  lib::BodyMesh mesh;
  for (const mesh::PreparedMesh& b : bodies) {
    append_mesh(mesh, b.outer.vertices, b.outer.triangles, false);
    // The surface of a void must face into the hollow, which gives it a negative signed volume.
    // One that comes out positive is turned around, so that an outer volume of 1000 and a void of
    // 8 add up to 992.
    for (const mesh::TriMesh& v : b.voids)
      append_mesh(mesh, v.vertices, v.triangles, mesh::signed_volume(v) > 0.0);
  }
  return mesh;
}

// The name looked up when the set names no extrude group is derived from the text itself.
options::ExtrudeOptions text_options(const options::OptionsJson& o) {
  return command::extrude_options_named(o, command::text_default_name(o.text.text));
}

doc::DocResult<EvalPtr> view_body(cache::DocCache& cache, const doc::Document& project,
                                  const doc::Node& node) {
  // A solidified import already has a mesh, so it is merged as positioned, voids included, without
  // the step through solids_from_bodies. It uses the options stored on the node.
  if (const auto* imp = std::get_if<doc::kind::Import>(&node.kind);
      imp && imp->view == doc::NodeView::Solidify) {
    auto input = cache::input_record(cache, project, node);
    if (!input) return std::unexpected(std::move(input.error()));
    auto prepared = cache::positioned_mesh(**input, imp->options);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return merged_body(node, merge_prepared(prepared->bodies));
  }
  // Kinds without options of their own get the defaults only to make the call below; view_solids
  // then refuses them.
  options::OptionsJson o = std::visit(
      [](const auto& k) -> options::OptionsJson {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, doc::kind::Import> || std::is_same_v<K, doc::kind::Text> ||
                      std::is_same_v<K, doc::kind::Sketch>)
          return k.options;
        else
          return options::default_options();
      },
      node.kind);
  // `o` is a copy, so setting the formats leaves the node's stored options unchanged.
  o.extrude.format = core::MeshFormat::Stl;
  o.mesh_to_solid.format = core::MeshFormat::Stl;
  auto solids = view_solids(cache, project, node, o);
  if (!solids) return std::unexpected(std::move(solids.error()));
  lib::BodyMesh mesh;
  // Only mesh parts can be joined; a body of another shape is passed over, and if none is left
  // merged_body reports that there is no solid.
  for (const model::ExportBody& b : solids->bodies)
    if (const auto* part = std::get_if<model::MeshPart>(&b.shape))
      append_mesh(mesh, part->vertices, part->triangles, false);
  return merged_body(node, std::move(mesh));
}

// Works with the options passed in, not with those stored on the node, so a caller can change them
// first as view_body does. The node gives the kind, the view and the names.
doc::DocResult<NodeSolids> view_solids(cache::DocCache& cache, const doc::Document& project,
                                       const doc::Node& node, const options::OptionsJson& o) {
  using V = doc::NodeView;
  if (const auto* imp = std::get_if<doc::kind::Import>(&node.kind)) {
    // Tested before the input is fetched, so a view that isn't a solid fails without that work.
    if (imp->view != V::Extrude && imp->view != V::Solidify) return std::unexpected(not_a_solid(node));
    auto input = cache::input_record(cache, project, node);
    if (!input) return std::unexpected(std::move(input.error()));
    if (imp->view == V::Extrude) {
      auto art = sketch::vector_import(**input, o);
      if (!art) return std::unexpected(std::move(art.error()));
      // The fallback name of the extrude group depends on the kind: the file's stem here, the text
      // for a text node, the node's name for a sketch.
      return extrude_sketch(**art, command::extrude_options_named(o, doc::file_stem_or_part(imp->file)), o);
    }
    auto prepared = cache::positioned_mesh(**input, o);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    NodeSolids out;
    // Only the report is moved out here; the prepared bodies are still needed below.
    out.report = std::move(prepared->report);
    if (prepared->bodies.size() > 1)
      out.report.notes.push_back({fmt::format("{} separate solids", prepared->bodies.size()), false});
    // Takes the report that already holds the mesh's own entries and the note on separate solids,
    // so it has to come after both.
    auto bodies = solid::solids_from_bodies(prepared->bodies, cache::mesh_options(o, imp->file), out.report);
    if (!bodies) return std::unexpected(DocError::from_core(std::move(bodies.error())));
    out.bodies = std::move(*bodies);
    return out;
  }
  if (const auto* t = std::get_if<doc::kind::Text>(&node.kind)) {
    if (t->view != V::ExtrudedText) return std::unexpected(not_a_solid(node));
    auto outlines = sketch::text_outlines(cache, project, node.id, o);
    if (!outlines) return std::unexpected(std::move(outlines.error()));
    return extrude_sketch(**outlines, text_options(o), o);
  }
  if (const auto* s = std::get_if<doc::kind::Sketch>(&node.kind)) {
    if (s->view != V::Extrude) return std::unexpected(not_a_solid(node));
    auto profiles = sketch::sketch_profiles(cache, node.id, s->entities, o);
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    return extrude_sketch(**profiles, command::extrude_options_named(o, node.name), o);
  }
  return std::unexpected(not_a_solid(node));
}

}  // namespace corvantile::eval
