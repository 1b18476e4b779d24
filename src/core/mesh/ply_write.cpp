// PLY writing: ASCII header, binary little-endian records.
#include "core/mesh/byte_sink.h"
#include "core/mesh/mesh_write_formats.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_write {

// Sizes the whole file first, then fills one buffer through a raw pointer, so the size sum must
// match the bytes written below exactly.
core::CoreResult<Bytes> write_ply(const Parts& parts) {
  const std::uint64_t vertices = total_vertices(parts);
  const std::uint64_t faces = total_triangles(parts);
  // Face indices and the running `offset` are 32-bit, so the vertex total has to pass this check
  // before either is used.
  if (auto refused = check_u32_count("PLY", vertices, "vertices")) return std::unexpected(*refused);
  if (auto refused = check_u32_count("PLY", faces, "faces")) return std::unexpected(*refused);
  bool coloured = false;
  // A PLY element has one fixed layout, so a single coloured part gives every vertex colour bytes;
  // parts without a colour are then written white.
  for (const model::MeshPart* part : parts) coloured = coloured || part->colour.has_value();
  std::string header = "ply\nformat binary_little_endian 1.0\ncomment Corvantile, units mm\n";
  header += "element vertex " + numfmt::integer(static_cast<unsigned long long>(vertices)) + "\n";
  header += "property float x\nproperty float y\nproperty float z\n";
  if (coloured) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  header += "element face " + numfmt::integer(static_cast<unsigned long long>(faces)) + "\n";
  header += "property list uchar uint vertex_indices\nend_header\n";
  // Three 4-byte floats make 12, plus 3 colour bytes; a face is a count byte and three 4-byte
  // indices, 13. A coloured cube with 8 vertices and 12 triangles takes 120 + 156 = 276 bytes
  // after the header.
  const std::size_t vertex_size = coloured ? 15 : 12;
  const std::size_t total = header.size() + vertex_size * vertices + 13 * faces;
  ByteSink sink(total);
  char* p = sink.grab(total);
  p = ByteSink::put_text_at(p, header);
  for (const model::MeshPart* part : parts) {
    const model::Rgb colour = part->colour.value_or(model::Rgb{255, 255, 255});
    for (const geom3d::Vec3& v : part->vertices) {
      p = ByteSink::put_f32_at(p, static_cast<float>(v.x));
      p = ByteSink::put_f32_at(p, static_cast<float>(v.y));
      p = ByteSink::put_f32_at(p, static_cast<float>(v.z));
      if (coloured) {
        *p++ = static_cast<char>(colour.r);
        *p++ = static_cast<char>(colour.g);
        *p++ = static_cast<char>(colour.b);
      }
    }
  }
  // Triangles index their own part's vertices, but the file has one list: after a first part of 8
  // vertices, index 0 of the second becomes 8. Both loops must visit the parts in the same order.
  std::uint32_t offset = 0;
  for (const model::MeshPart* part : parts) {
    for (const auto& t : part->triangles) {
      *p++ = 3;
      p = ByteSink::put_u32_at(p, t[0] + offset);
      p = ByteSink::put_u32_at(p, t[1] + offset);
      p = ByteSink::put_u32_at(p, t[2] + offset);
    }
    offset += static_cast<std::uint32_t>(part->vertices.size());
  }
  sink.commit(p);
  return sink.take();
}

}  // namespace corvantile::mesh_write
