/*
 * Takes mesh parts to the writer of the requested format and holds the small text and number
 * helpers that go with it. Bodies and owned parts are both reduced to a list of borrowed pointers,
 * and the overload that takes this list checks the triangle indices before it picks a writer. A
 * bad index or a STEP request ends in a fatal failure, because it is the caller's mistake, whereas
 * a writer's refusal is returned as an error.
 */
#include "core/mesh/mesh_write.h"

#include <limits>
#include <string>

#include "core/mesh/mesh_write_formats.h"
#include "core/util/fatal.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::mesh_write {

namespace {

using core::CoreError;
using core::MeshFormat;

// A triangle index at or beyond its part's vertex count breaks the record's
// invariant: a fault of the caller, not of any file.
void check_indices(const std::vector<const model::MeshPart*>& parts) {
  for (const model::MeshPart* part : parts) {
    const std::size_t n = part->vertices.size();
    for (const auto& t : part->triangles) {
      // Indices count from 0, so with 8 vertices 7 passes and 8 fails; a part without vertices
      // can't hold a triangle.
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
  // The limit itself still fits: 4294967295 is accepted and 4294967296 refused.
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
  // A tiny negative such as -0.0000001 rounds to "-0" at six decimals. The sign is overwritten
  // with 0 and the end moved back by one, so the leftover second byte lies outside the text;
  // callers must go by the returned end.
  if (end - p == 2 && p[0] == '-' && p[1] == '0') {
    p[0] = '0';
    return p + 1;
  }
  return end;
}

std::string part_name(std::string_view name, std::size_t number) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Bytes that don't decode count as content, so such a name is kept unchanged. An empty name
    // skips the loop and gets the numbered one.
    const auto cp = utf8::decode(name, pos);
    if (!cp || !utf8::is_white_space(*cp)) return std::string(name);
  }
  return "Body " + numfmt::integer(static_cast<unsigned long long>(number));
}

std::string flatten_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Works byte by byte, which is sound in UTF-8 because multi-byte characters never contain
    // these values. A CR LF pair becomes two spaces, so the length stays the same.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

core::CoreResult<Bytes> write_mesh(MeshFormat format, std::string_view product_name,
                                   const std::vector<const model::MeshPart*>& parts,
                                   const PlateOptions& plate) {
  // Has to come before the switch, since the writers rely on checked indices.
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
      // Leaves the switch for the fatal failure below, as would a value outside the enumerators.
      break;
  }
  fatal::fail("mesh format code " + std::to_string(static_cast<int>(format)) + " given to the mesh writers");
}

core::CoreResult<Bytes> write_mesh(MeshFormat format, std::string_view product_name,
                                   const std::vector<model::MeshPart>& parts, const PlateOptions& plate) {
  std::vector<const model::MeshPart*> refs;
  refs.reserve(parts.size());
  // The pointers refer to the caller's vector, which outlives this call.
  for (const model::MeshPart& p : parts) refs.push_back(&p);
  return write_mesh(format, product_name, refs, plate);
}

core::CoreResult<Bytes> export_mesh_bodies(MeshFormat format, std::string_view product_name,
                                           const std::vector<model::ExportBody>& bodies,
                                           const PlateOptions& plate) {
  // The parts are the mesh-shaped bodies, in order, borrowed (not copied).
  std::vector<const model::MeshPart*> parts;
  for (const model::ExportBody& body : bodies) {
    // Other shapes give null and are skipped, so positions count meshes only: a solid followed by
    // two meshes yields parts 0 and 1.
    if (const auto* mesh = std::get_if<model::MeshPart>(&body.shape)) parts.push_back(mesh);
  }
  return write_mesh(format, product_name, parts, plate);
}

}  // namespace corvantile::mesh_write
