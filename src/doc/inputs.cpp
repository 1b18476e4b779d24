/*
 * Turns the file behind an import node into shared, memoised data. input_record gets the record of
 * the file's bytes and the project's fonts from the cache; repaired_mesh loads a mesh from it,
 * prepared_mesh builds on that, and positioned_mesh moves a copy to the chosen origin. Each mesh
 * stage is keyed by the options with some set to fixed values, so calls that differ only in those
 * share one result.
 */
#include "doc/inputs.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/solid/solid.h"
#include "doc/command_checks.h"
#include "doc/sketch.h"
#include "pipeline/pipeline.h"

namespace corvantile::cache {

namespace {

doc::DocError core_error(core::CoreError e) {
  e.advice = mesh_option_paths(e.advice);
  return doc::DocError::from_core(std::move(e));
}

}  // namespace

std::string mesh_option_paths(std::string_view text) {
  return core::reword_flags(text, [](std::string_view name, std::string_view flag) {
    // With the name min-wall, the flag --min-wall=2 becomes options.mesh_to_solid.min_wall=2. The
    // 2 added to the name's length skips the leading dashes, so whatever follows the name is kept.
    std::string path = "options.mesh_to_solid.";
    for (const char c : name) path += c == '-' ? '_' : c;
    return path + std::string(flag.substr(name.size() + 2));
  });
}

doc::DocResult<std::shared_ptr<SharedInput>> input_record(DocCache& cache, const doc::Document& project,
                                                          const doc::Node& node) {
  const auto* imp = std::get_if<doc::kind::Import>(&node.kind);
  if (!imp) return std::unexpected(doc::DocError::unsupported(node.name + " isn't made from a file"));
  auto it = project.assets.find(imp->asset);
  if (it == project.assets.end()) {
    return std::unexpected(doc::DocError::project("the project has no file " + imp->asset));
  }
  doc::DocResult<SharedBytes> data = it->second.load();
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<SharedBytes> fonts;
  for (const auto& f : sketch::project_fonts(project)) fonts.push_back(f.data);
  // The record carries the project's fonts as well as the file, so font_key(project) is part of
  // its key.
  return cache.shared_input({imp->asset, imp->file, font_key(project)}, *data, std::move(fonts), imp->input);
}

options::MeshOptions mesh_options(const options::OptionsJson& o, std::string_view file) {
  options::MeshOptions m = o.mesh_to_solid;
  m.name = o.name ? *o.name : doc::file_stem_or_part(file);
  return m;
}

// Gives options for use as a key only; the loading and preparing calls don't receive these fixed
// values. A field fixed here must not change what either mesh stage returns, or one memoised
// result would serve calls that need different ones.
options::MeshOptions load_key_options(const options::MeshOptions& m) {
  options::MeshOptions k = m;
  k.coplanar_angle = 0.5;
  k.simplify_edges = true;
  k.prismatic = false;
  k.format = core::MeshFormat::Step;
  return k;
}

doc::DocResult<std::shared_ptr<const mesh::LoadedMesh>> repaired_mesh(SharedInput& input,
                                                                      const options::MeshOptions& m) {
  options::MeshOptions key = load_key_options(m);
  // These are fixed for loading alone. All but the origin stay in prepared_mesh's key, so changing
  // min_wall from 0 to 1 prepares a new model but reuses the loaded mesh.
  key.origin = options::OriginMode::Keep;
  key.object.reset();
  key.coplanar_distance = 0.005;
  key.merge_coplanar = true;
  key.min_wall = 0.0;
  const doc::MeshOptionsPart part(key);
  return memoised(input.repaired, memo_key({part}), [&]() -> doc::DocResult<mesh::LoadedMesh> {
    const std::string_view bytes = input.data ? std::string_view(*input.data) : "";
    // Keyed without the output format, so loaded as for STEP whatever the
    // export: a project's import stays a solid's mesh.
    options::MeshOptions load = m;
    load.format = core::MeshFormat::Step;
    auto r = pipeline::load_mesh(bytes, input.input, load);
    if (!r) return std::unexpected(core_error(std::move(r.error())));
    return std::move(*r);
  });
}

doc::DocResult<std::shared_ptr<const mesh::PreparedModel>> prepared_mesh(SharedInput& input,
                                                                         const options::OptionsJson& o) {
  const options::MeshOptions m = mesh_options(o, input.name);
  options::MeshOptions key = load_key_options(m);
  // Nodes that differ only in origin share one prepared model; positioned_mesh applies the origin
  // afterwards.
  key.origin = options::OriginMode::Keep;
  const doc::MeshOptionsPart part(key);
  return memoised(input.prepared, memo_key({part}), [&]() -> doc::DocResult<mesh::PreparedModel> {
    auto loaded = repaired_mesh(input, m);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Works on a copy, since the loaded mesh is const and shared through the memo.
    auto r = mesh::prepare_mesh(mesh::LoadedMesh(**loaded), m);
    if (!r) return std::unexpected(core_error(std::move(r.error())));
    return std::move(*r);
  });
}

mesh::PreparedModel prepared_parts(const mesh::PreparedModel& p) {
  return p;
}

doc::DocResult<mesh::PreparedModel> positioned_mesh(SharedInput& input, const options::OptionsJson& o) {
  mesh::PreparedModel copy;
  {
    auto shared = prepared_mesh(input, o);
    if (!shared) return std::unexpected(std::move(shared.error()));
    copy = prepared_parts(**shared);
  }
  // Changes the bodies in place, hence the copy: the memoised model must stay as it is for its
  // other users.
  solid::apply_origin(copy.bodies, o.mesh_to_solid.origin);
  return copy;
}

doc::DocResult<void> read_as_evaluated(const doc::Document& project, const doc::Node& node) {
  // A cache of its own, gone when the call returns, so the file is read afresh and no results are
  // left behind.
  DocCache cache;
  auto input = input_record(cache, project, node);
  if (!input) return std::unexpected(std::move(input.error()));
  // std::get can't throw here, because input_record has already refused a node that isn't an
  // import.
  const options::OptionsJson& o = std::get<doc::kind::Import>(node.kind).options;
  if (command::is_mesh_input((*input)->input)) {
    auto loaded = repaired_mesh(**input, mesh_options(o, (*input)->name));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return {};
  }
  auto sketch = sketch::vector_import(**input, o);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  return {};
}

}  // namespace corvantile::cache
