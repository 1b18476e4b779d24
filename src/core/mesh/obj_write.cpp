// OBJ writing: one object per part, coordinates with six decimals.

#include "core/mesh/byte_sink.h"
#include "core/mesh/mesh_write_formats.h"
#include "core/progress.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_write {

namespace {

using geom3d::Vec3;

}  // namespace

// Writes all parts into one text buffer: a comment header, then for each part an "o" line, its
// vertices and its triangles. OBJ numbers vertices across the whole file, so a running offset
// turns each part's own 0-based indices into 1-based file numbers. The count check comes first
// because that offset is kept in 32 bits, and a cancel returns an error instead of a partial file.
core::CoreResult<Bytes> write_obj(std::string_view product_name, const Parts& parts) {
  // Face numbers run from 1 over all parts and must fit in 32 bits.
  if (auto refused = check_u32_count("OBJ", total_vertices(parts) + 1, "vertex numbers")) {
    return std::unexpected(*refused);
  }
  ByteSink sink(64 + product_name.size() + 40 * total_vertices(parts) + 30 * total_triangles(parts));
  sink.put("# " + flatten_line_breaks(product_name) + " from Corvantile, units mm\n");
  std::uint32_t offset = 1;
  std::size_t number = 0;
  for (const model::MeshPart* part : parts) {
    ++number;
    sink.put("o " + flatten_line_breaks(part_name(part->name, number)) + "\n");
    std::uint64_t step = 0;
    for (const Vec3& v : part->vertices) {
      if (progress::progress_tick(step++)) return std::unexpected(core::CoreError::cancelled());
      char* p = sink.grab(3 * kCoordinateRoom + 8);
      p = ByteSink::put_text_at(p, "v ");
      p = put_coordinate(p, v.x);
      *p++ = ' ';
      p = put_coordinate(p, v.y);
      *p++ = ' ';
      p = put_coordinate(p, v.z);
      *p++ = '\n';
      sink.commit(p);
    }
    step = 0;
    for (const auto& t : part->triangles) {
      if (progress::progress_tick(step++)) return std::unexpected(core::CoreError::cancelled());
      // A 32-bit number has at most 10 digits, so 35 bytes are enough: 2 for "f ", 30 digits, 2
      // spaces and the line feed.
      char* p = sink.grab(3 * 11 + 4);
      p = ByteSink::put_text_at(p, "f ");
      p = put_index(p, t[0] + offset);
      *p++ = ' ';
      p = put_index(p, t[1] + offset);
      *p++ = ' ';
      p = put_index(p, t[2] + offset);
      *p++ = '\n';
      sink.commit(p);
    }
    // Moved on only after the part's faces are written: after a first part of 8 vertices, index 0
    // of the second part becomes 9.
    offset += static_cast<std::uint32_t>(part->vertices.size());
  }
  return sink.take();
}

}  // namespace corvantile::mesh_write
