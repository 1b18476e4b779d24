/*
 * Turns the bytes of a model file into a loaded mesh, choosing the STEP reader or the mesh format
 * readers by kind. STEP results are repacked as a raw mesh with one object, so both routes end in
 * the same loading step. A reader's error is passed back before that step starts.
 */
#include "core/mesh_input/mesh_input.h"

#include <utility>

#include "core/progress.h"
#include "core/step/step_read.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh {

namespace {

std::string count_text(std::uint64_t n) {
  return numfmt::integer(static_cast<unsigned long long>(n));
}

core::CoreResult<RawMesh> read_step(std::string_view bytes, const options::MeshOptions& options) {
  auto step = step_read::read_step_file(bytes, options.step_tolerance, options.merge_distance);
  if (!step) return std::unexpected(std::move(step.error()));
  RawMesh raw;
  // The counts are taken here because the triangles are moved out of the result further down.
  raw.notes.push_back({"STEP with " + count_text(step->shells) + " shell(s), triangulated to " +
                           count_text(step->triangles.size()) + " triangle(s)",
                       false});
  if (step->second_reader_shells > 0) {
    raw.notes.push_back(
        {count_text(step->second_reader_shells) + " shell(s) read with the second STEP reader", false});
  }
  for (core::Note& note : step->notes) raw.notes.push_back(std::move(note));
  // A unit chosen in the options overrides the one in the file.
  if (options.units != options::LengthUnit::Auto) {
    raw.unit_scale = millimetres_per_unit(options.units);
  } else {
    // Without a unit in the file the scale falls back to 1.0, and unit_stated tells that case from
    // a file that states a scale of 1.0.
    raw.unit_scale = step->unit_scale.value_or(1.0);
    raw.unit_stated = step->unit_scale.has_value();
  }
  RawMeshObject object;
  object.id = "1";
  object.name = std::move(step->name);
  object.triangles = std::move(step->triangles);
  // All shells stay in one object; their ends and void marks travel with the triangle list they
  // belong to.
  object.part_ends = std::move(step->shell_ends);
  object.part_voids = std::move(step->shell_voids);
  raw.objects.push_back(std::move(object));
  return raw;
}

}  // namespace

core::CoreResult<RawMesh> read_mesh_file(std::string_view bytes, core::InputFormat kind,
                                         const options::MeshOptions& options) {
  if (kind == core::InputFormat::Step) return read_step(bytes, options);
  return read_mesh_format(bytes, kind, options);
}

core::CoreResult<LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                       const options::MeshOptions& options) {
  progress::progress_stage("read", 0.0);
  auto raw = read_mesh_file(bytes, kind, options);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return load_read_mesh(bytes, std::move(*raw), options);
}

}  // namespace corvantile::mesh
