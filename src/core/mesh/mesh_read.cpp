#include "core/mesh/mesh_read.h"

#include "core/mesh/mesh.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;

core::CoreResult<RawMesh> read_step(std::string_view bytes, const options::MeshOptions& options) {
  auto step = read_step_mesh(bytes, options.step_tolerance, options.merge_distance);
  if (!step) return std::unexpected(std::move(step.error()));
  RawMesh raw;
  raw.notes.push_back({"STEP with " + numfmt::integer(step->shells) + " shell(s), triangulated to " +
                           numfmt::integer(step->triangles.size()) + " triangle(s)",
                       false});
  if (step->second_reader_shells > 0) {
    raw.notes.push_back(
        {numfmt::integer(step->second_reader_shells) + " shell(s) read with the second STEP reader", false});
  }
  for (core::Note& note : step->notes) raw.notes.push_back(std::move(note));
  if (options.units != options::LengthUnit::Auto) {
    raw.unit_scale = millimetres_per_unit(options.units);
  } else {
    raw.unit_scale = step->unit_scale.value_or(1.0);
  }
  RawMeshObject object;
  object.id = "1";
  object.name = std::move(step->name);
  object.triangles = std::move(step->triangles);
  raw.objects.push_back(std::move(object));
  return raw;
}

}  // namespace

double millimetres_per_unit(options::LengthUnit unit) {
  switch (unit) {
    case options::LengthUnit::Cm:
      return 10.0;
    case options::LengthUnit::M:
      return 1000.0;
    case options::LengthUnit::In:
      return 25.4;
    case options::LengthUnit::Auto:
    case options::LengthUnit::Mm:
      break;
  }
  return 1.0;
}

core::CoreResult<RawMesh> read_mesh_file(std::string_view bytes, core::InputFormat kind,
                                         const options::MeshOptions& options) {
  switch (kind) {
    case core::InputFormat::Svg:
      return std::unexpected(CoreError::unsupported("SVG is vector art, not a mesh"));
    case core::InputFormat::Dxf:
      return std::unexpected(CoreError::unsupported("DXF is vector art, not a mesh"));
    case core::InputFormat::Stl:
      return read_stl(bytes, options.units);
    case core::InputFormat::ThreeMf:
      return read_3mf(bytes, options);
    case core::InputFormat::Obj:
      return read_obj(bytes, options);
    case core::InputFormat::Ply:
      return read_ply(bytes, options);
    case core::InputFormat::Gltf:
      return read_gltf(bytes, options);
    case core::InputFormat::Step:
      return read_step(bytes, options);
  }
  return std::unexpected(CoreError::unsupported("unknown input kind"));
}

RawMesh finish_raw_mesh(std::vector<RawMeshObject> objects, options::LengthUnit units,
                        std::string_view format_name, bool y_up) {
  std::uint64_t total = 0;
  for (const RawMeshObject& o : objects) total += o.triangles.size();
  RawMesh raw;
  std::string note = std::string(format_name) + " with " + numfmt::integer(total) + " triangle(s)";
  if (objects.size() != 1) note += " in " + numfmt::integer(objects.size()) + " object(s)";
  raw.notes.push_back({std::move(note), false});
  raw.unit_scale = millimetres_per_unit(units);
  raw.y_up = y_up;
  raw.objects = std::move(objects);
  return raw;
}

}  // namespace corvantile::mesh
