#include "core/mesh/mesh_write.h"

#include <limits>
#include <string>

#include "core/mesh/mesh_write_arms.h"
#include "core/solid/step_file.h"
#include "core/util/fatal.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

#ifndef CORVANTILE_CORE_VERSION
#define CORVANTILE_CORE_VERSION "0.0.0"
#endif

namespace corvantile::mesh_write {

namespace {

using core::CoreError;
using core::MeshFormat;

// A triangle index at or beyond its part's vertex count breaks the record's
// invariant: a fault of the caller, not of any file.
void check_indices(const std::vector<const step::MeshPart*>& parts) {
  for (const step::MeshPart* part : parts) {
    const std::size_t n = part->vertices.size();
    for (const auto& t : part->triangles) {
      if (t[0] >= n || t[1] >= n || t[2] >= n) {
        fatal::fail("a triangle of part '" + part->name + "' indexes past its " + std::to_string(n) +
                    " vertices");
      }
    }
  }
}

}  // namespace

std::optional<core::CoreError> check_u32_count(std::string_view format, std::uint64_t count,
                                               std::string_view what) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (count <= kMax) return std::nullopt;
  return CoreError::unsupported(numfmt::integer(static_cast<unsigned long long>(count)) + " " +
                                std::string(what) + " are too many for " + std::string(format) +
                                " (at most " + numfmt::integer(static_cast<unsigned long long>(kMax)) + ")");
}

std::string format_coordinate(double v) {
  char buf[kCoordinateRoom];
  return std::string(buf, put_coordinate(buf, v));
}

char* put_coordinate(char* p, double v) {
  char* end = numfmt::trimmed_to(p, p + kCoordinateRoom, v, 6);
  if (end - p == 2 && p[0] == '-' && p[1] == '0') {
    p[0] = '0';
    return p + 1;
  }
  return end;
}

std::string part_name(std::string_view name, std::size_t number) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto cp = utf8::decode(name, pos);
    if (!cp || !utf8::is_white_space(*cp)) return std::string(name);
  }
  return "Body " + numfmt::integer(static_cast<unsigned long long>(number));
}

std::string flatten_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

core::CoreResult<Bytes> write_mesh(MeshFormat format, std::string_view product_name,
                                   const std::vector<const step::MeshPart*>& parts,
                                   const PlateOptions& plate) {
  check_indices(parts);
  switch (format) {
    case MeshFormat::Stl:
      return write_binary_stl(parts);
    case MeshFormat::StlAscii:
      return write_ascii_stl(product_name, parts);
    case MeshFormat::ThreeMf:
      return write_3mf(product_name, parts, plate);
    case MeshFormat::Obj:
      return write_obj(product_name, parts);
    case MeshFormat::Ply:
      return write_ply(parts);
    case MeshFormat::Gltf:
      return write_gltf(product_name, parts, false);
    case MeshFormat::Glb:
      return write_gltf(product_name, parts, true);
    case MeshFormat::Step:
      break;
  }
  fatal::fail("mesh format code " + std::to_string(static_cast<int>(format)) + " given to the mesh writers");
}

core::CoreResult<Bytes> write_mesh(MeshFormat format, std::string_view product_name,
                                   const std::vector<step::MeshPart>& parts, const PlateOptions& plate) {
  std::vector<const step::MeshPart*> refs;
  refs.reserve(parts.size());
  for (const step::MeshPart& p : parts) refs.push_back(&p);
  return write_mesh(format, product_name, refs, plate);
}

core::CoreResult<Bytes> export_bodies(MeshFormat format, std::string_view product_name,
                                      const std::vector<step::ExportBody>& bodies,
                                      const PlateOptions& plate) {
  if (format == MeshFormat::Step) return write_step_bytes(product_name, bodies, {});
  // The parts are the mesh-shaped bodies, in order, borrowed (not copied).
  std::vector<const step::MeshPart*> parts;
  for (const step::ExportBody& body : bodies) {
    if (const auto* mesh = std::get_if<step::MeshPart>(&body.shape)) parts.push_back(mesh);
  }
  return write_mesh(format, product_name, parts, plate);
}

core::CoreResult<ExportOutput> export_job(step::ExportRequest request) {
  ExportOutput out;
  if (request.write) {
    auto bytes = request.format == MeshFormat::Step
                     ? write_step_bytes(request.name, request.bodies, request.pending)
                     : export_bodies(request.format, request.name, request.bodies, PlateOptions{});
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.data = std::move(*bytes);
  }
  out.name = std::move(request.name);
  out.report = std::move(request.report);
  return out;
}

std::string step_header(std::string_view name_text, std::string_view refs) {
  const std::string name(name_text);
  std::string h;
  h += "ISO-10303-21;\n";
  h += "HEADER;\n";
  h += "FILE_DESCRIPTION(('Corvantile'),'2;1');\n";
  h += "FILE_NAME('" + name + ".step','2026-01-01T00:00:00',('Corvantile'),(''),'Corvantile " +
       CORVANTILE_CORE_VERSION "','Corvantile','');\n";
  h += "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\n";
  h += "ENDSEC;\n";
  h += "DATA;\n";
  h += "#1=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#2);\n";
  h += "#2=APPLICATION_CONTEXT('core data for automotive mechanical design processes');\n";
  h += "#3=MECHANICAL_CONTEXT('',#2,'mechanical');\n";
  h += "#4=PRODUCT('" + name + "','" + name + "','',(#3));\n";
  h += "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n";
  h += "#6=PRODUCT_DEFINITION_CONTEXT('part definition',#2,'design');\n";
  h += "#7=PRODUCT_DEFINITION('design','',#5,#6);\n";
  h += "#8=PRODUCT_DEFINITION_SHAPE('','',#7);\n";
  h += "#9=SHAPE_DEFINITION_REPRESENTATION(#8,#10);\n";
  h += "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11" + std::string(refs.empty() ? "" : ",") + std::string(refs) +
       "),#12);\n";
  h += "#11=AXIS2_PLACEMENT_3D('',#13,#14,#15);\n";
  h += "#12=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#16))"
       "GLOBAL_UNIT_ASSIGNED_CONTEXT((#17,#18,#19))REPRESENTATION_CONTEXT('',''));\n";
  h += "#13=CARTESIAN_POINT('',(0.,0.,0.));\n";
  h += "#14=DIRECTION('',(0.,0.,1.));\n";
  h += "#15=DIRECTION('',(1.,0.,0.));\n";
  h += "#16=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-05),#17,'distance_accuracy_value','');\n";
  h += "#17=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n";
  h += "#18=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n";
  h += "#19=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n";
  h += "#20=PRODUCT_RELATED_PRODUCT_CATEGORY('part','',(#4));\n";
  return h;
}

core::CoreResult<Bytes> write_step_bytes(std::string_view product_name,
                                         const std::vector<step::ExportBody>& bodies,
                                         const std::vector<step::PlanarSolid>& solids) {
  return step::step_file_bytes(product_name, bodies, solids);
}

}  // namespace corvantile::mesh_write
