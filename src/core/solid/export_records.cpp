/*
 * Turns indexed planar faces into the edge-loop faces of a solid, and hands out stored entity
 * texts one at a time in the order a cursor gives.
 */
#include "core/solid/export_records.h"

namespace corvantile::step {

std::vector<Face> faces_from_planar(const std::vector<Vec3>& vertices,
                                    const std::vector<mesh::PlanarFace>& faces) {
  std::vector<Face> out;
  out.reserve(faces.size());
  for (const mesh::PlanarFace& pf : faces) {
    Face face;
    face.kind = FaceKind::Plane;
    // Any point on the plane will do, so the first corner of the outer loop serves; the first loop
    // must therefore exist and not be empty.
    face.point = vertices[pf.loops.front().front()];
    face.direction = pf.normal;
    face.loops.reserve(pf.loops.size());
    for (const std::vector<std::uint32_t>& loop : pf.loops) {
      std::vector<Edge>& edges = face.loops.emplace_back();
      edges.reserve(loop.size());
      for (std::size_t i = 0; i < loop.size(); ++i) {
        Edge e;
        e.start = vertices[loop[i]];
        // The modulo closes the loop: with 4 corners, the edge at i = 3 runs from corner 3 back to
        // corner 0.
        e.end = vertices[loop[(i + 1) % loop.size()]];
        edges.push_back(e);
      }
    }
    out.push_back(std::move(face));
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::string>> next_renumbered_entity(
    EntityCursor& cursor, std::unordered_map<std::uint64_t, std::string>& table) {
  while (cursor.at != cursor.end) {
    const std::uint64_t number = *cursor.at++;
    const auto it = table.find(number);
    if (it == table.end()) continue;
    std::string text = std::move(it->second);
    // Erasing the entry means a number that the cursor meets again is skipped, so no text is given
    // out twice.
    table.erase(it);
    if (text.empty()) continue;
    return std::pair{number, std::move(text)};
  }
  return std::nullopt;
}

}  // namespace corvantile::step
