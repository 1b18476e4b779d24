/*
 * Routes the bytes of a mesh file to the reader of their format and builds the result that readers
 * share. Kinds that hold no mesh, or that another reader handles, come back as errors instead of
 * reaching a reader. The shared last step records the unit as a scale only; the corners keep their
 * file units.
 */
#include "core/mesh/mesh_read.h"

#include "core/mesh/mesh.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh {

using core::CoreError;

// Auto counts as millimetres here, so both give 1; a length of 2 in inches scales to 50.8 mm.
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

core::CoreResult<RawMesh> read_mesh_format(std::string_view bytes, core::InputFormat kind,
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
      return std::unexpected(CoreError::unsupported("STEP is read by the STEP reader"));
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::unexpected(CoreError::unsupported("unknown input kind"));
}

RawMesh finish_raw_mesh(std::vector<RawMeshObject> objects, options::LengthUnit units,
                        std::string_view format_name, bool y_up) {
  std::uint64_t total = 0;
  // Counts the triangles held in memory, not those given by binary_triangles, and must run before
  // the objects are moved into the result.
  for (const RawMeshObject& o : objects) total += o.triangles.size();
  RawMesh raw;
  std::string note = std::string(format_name) + " with " + numfmt::integer(total) + " triangle(s)";
  // An empty list also takes this branch and reads "in 0 object(s)".
  if (objects.size() != 1) note += " in " + numfmt::integer(objects.size()) + " object(s)";
  raw.notes.push_back({std::move(note), false});
  raw.unit_scale = millimetres_per_unit(units);
  raw.y_up = y_up;
  raw.objects = std::move(objects);
  return raw;
}

}  // namespace corvantile::mesh
