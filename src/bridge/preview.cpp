/*
 * Builds the display geometry of an imported mesh: triangles, a table of faces and the outline
 * edges between them. The face and edge analysis runs on the prepared bodies before placement and
 * is memoised in the input's run state; each call copies it and shifts the copy to the chosen
 * origin. Vertices, indices, bounds and the report come from the positioned mesh instead. The two
 * halves meet in triangle_face, which is indexed by triangle, so both meshes must list bodies and
 * triangles in the same order.
 */
#include "bridge/preview.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/progress.h"
#include "core/solid/solid.h"
#include "doc/export.h"
#include "doc/inputs.h"
#include "doc/memo_key_part.h"

namespace corvantile::bridge {
namespace {

using geom3d::Vec3;

// Starts inverted, so the first point sets both ends. NaN is skipped per axis, and an axis that
// got no number stays infinite.
struct Box {
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  std::array<double, 3> min{kInf, kInf, kInf};
  std::array<double, 3> max{-kInf, -kInf, -kInf};
  void add(const std::array<double, 3>& p) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::isnan(p[i])) continue;
      min[i] = std::fmin(min[i], p[i]);
      max[i] = std::fmax(max[i], p[i]);
    }
  }
};

std::array<double, 3> coords(Vec3 v) {
  return {v.x, v.y, v.z};
}

// Rows of the faces of one body: the fitted cylinders first, then one plane
// per face that no cylinder took.
void face_rows(std::uint32_t body, const std::vector<mesh::PlanarFace>& faces,
               const std::vector<segment::CylinderFit>& regions, const mesh::TriMesh& shell, FaceTable& table,
               std::vector<std::uint32_t>& row_of_face) {
  const auto next_row = [&] { return static_cast<std::uint32_t>(table.kind.size()); };
  // Appends to every column at once to keep them parallel: three numbers per row in normal_or_axis
  // and origin, one in the others. The area starts at 0 and is summed up later from the triangles.
  const auto push = [&](std::uint8_t kind, Vec3 dir, Vec3 origin, double radius) {
    table.body.push_back(body);
    table.kind.push_back(kind);
    table.normal_or_axis.insert(table.normal_or_axis.end(), {dir.x, dir.y, dir.z});
    table.origin.insert(table.origin.end(), {origin.x, origin.y, origin.z});
    table.radius_mm.push_back(radius);
    table.area_mm2.push_back(0.0);
  };
  row_of_face.assign(faces.size(), kNoFace);
  for (const segment::CylinderFit& region : regions) {
    const std::uint32_t row = next_row();
    push(1, region.axis, region.point, region.radius);
    for (const std::uint64_t f : region.faces) {
      // Several faces can share one cylinder row; a face listed by two cylinders ends up with the
      // later one.
      if (f < row_of_face.size()) row_of_face[f] = row;
    }
  }
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (row_of_face[f] != kNoFace) continue;
    row_of_face[f] = next_row();
    // Any point of the plane would do as its origin; this one needs a first loop with at least one
    // vertex.
    const Vec3 first = shell.vertices[faces[f].loops.front().front()];
    push(0, faces[f].normal, first, 0.0);
  }
}

// The placement-free preview of the prepared bodies; a cancel stops the
// walks where they are.
MeshPreview compute_preview(const mesh::PreparedModel& prepared, const options::MeshOptions& m) {
  MeshPreview out;
  std::size_t triangles = 0;
  for (const mesh::PreparedMesh& body : prepared.bodies) triangles += body.outer.triangles.size();
  std::unordered_map<std::uint64_t, std::uint32_t> edge_rows;
  // In a closed mesh each triangle has three edges and each edge two triangles, so a cube of 12
  // triangles has 18 edges. Outlines use at most that many, which avoids rehashing.
  edge_rows.reserve(triangles * 3 / 2);
  std::uint32_t loop_counter = 0;
  std::uint64_t vertex_base = 0;
  std::uint64_t tick = 0;
  bool cancelled = false;

  for (std::size_t b = 0; b < prepared.bodies.size() && !cancelled; ++b) {
    const mesh::TriMesh& shell = prepared.bodies[b].outer;
    const solid::ShellFaces analysed = solid::shell_faces(shell, m);
    const std::vector<mesh::PlanarFace>& faces = analysed.faces;
    const std::vector<std::uint32_t>& tri_face = analysed.triangle_faces;
    std::vector<std::uint32_t> row_of_face;
    face_rows(static_cast<std::uint32_t>(b), faces, analysed.cylinders, shell, out.faces, row_of_face);

    for (std::size_t t = 0; t < shell.triangles.size(); ++t) {
      if (progress::progress_tick(tick++)) {
        cancelled = true;
        break;
      }
      // A triangle without a face still gets an entry, so that triangle_face keeps one per
      // triangle.
      const std::uint32_t f = t < tri_face.size() ? tri_face[t] : kNoFace;
      const std::uint32_t row = f < row_of_face.size() ? row_of_face[f] : kNoFace;
      out.triangle_face.push_back(row);
      if (row == kNoFace) continue;
      const mesh::Tri& tri = shell.triangles[t];
      const Vec3 a = shell.vertices[tri[0]];
      const Vec3 e1 = shell.vertices[tri[1]] - a;
      const Vec3 e2 = shell.vertices[tri[2]] - a;
      // Half the cross product's length is the triangle's area: legs of 3 and 4 at a right angle
      // add 6. On a cylinder row this sums the flat facets, not the ideal curved surface.
      out.faces.area_mm2[row] += 0.5 * geom3d::length(geom3d::cross(e1, e2));
    }

    for (std::size_t f = 0; f < faces.size() && !cancelled; ++f) {
      const std::uint32_t row = row_of_face[f];
      for (const std::vector<std::uint32_t>& loop : faces[f].loops) {
        if (progress::progress_tick(loop_counter)) {
          cancelled = true;
          break;
        }
        for (std::size_t i = 0; i < loop.size(); ++i) {
          const std::uint32_t va = loop[i];
          // The modulo closes the loop from its last vertex back to the first.
          const std::uint32_t vb = loop[(i + 1) % loop.size()];
          const std::uint64_t ga = vertex_base + va;
          const std::uint64_t gb = vertex_base + vb;
          // Smaller index in the high half, larger in the low half, so 3 to 7 and 7 to 3 give the
          // same key. The body's vertex base keeps equal local indices of different bodies apart;
          // both numbers must fit in 32 bits.
          const std::uint64_t key = (std::min(ga, gb) << 32) | std::max(ga, gb);
          const auto [it, fresh] =
              edge_rows.try_emplace(key, static_cast<std::uint32_t>(out.edges.loop_id.size()));
          if (!fresh) {
            // The second loop to reach a segment fills in its other side, and the segment keeps
            // the points and loop id of the first.
            out.edges.faces[2 * std::size_t{it->second} + 1] = row;
            continue;
          }
          const Vec3 p = shell.vertices[va];
          const Vec3 q = shell.vertices[vb];
          out.edges.points.insert(out.edges.points.end(), {static_cast<float>(p.x), static_cast<float>(p.y),
                                                           static_cast<float>(p.z), static_cast<float>(q.x),
                                                           static_cast<float>(q.y), static_cast<float>(q.z)});
          // The second side stays kNoFace until another loop meets the segment, which is how a rim
          // is recognised later.
          out.edges.faces.insert(out.edges.faces.end(), {row, kNoFace});
          out.edges.loop_id.push_back(loop_counter);
        }
        ++loop_counter;
      }
    }
    // Advances by all the shell's vertices, used or not, so the next body's keys start past them.
    vertex_base += shell.vertices.size();
  }

  // Only the segments between two different faces, and the rims, are outlines.
  EdgeTable kept;
  for (std::size_t e = 0; e < out.edges.loop_id.size(); ++e) {
    if (progress::progress_tick(e)) break;
    // Equal sides mean a seam inside one surface, such as the line between two facets of a
    // cylinder.
    if (out.edges.faces[2 * e] == out.edges.faces[2 * e + 1]) continue;
    kept.points.insert(kept.points.end(), out.edges.points.begin() + static_cast<std::ptrdiff_t>(6 * e),
                       out.edges.points.begin() + static_cast<std::ptrdiff_t>(6 * e + 6));
    kept.faces.insert(kept.faces.end(), {out.edges.faces[2 * e], out.edges.faces[2 * e + 1]});
    kept.loop_id.push_back(out.edges.loop_id[e]);
  }
  out.edges = std::move(kept);
  return out;
}

// The shift the origin mode gives the bodies, from their own bounds.
std::array<double, 3> origin_shift(const mesh::PreparedModel& prepared, options::OriginMode mode) {
  if (mode == options::OriginMode::Keep) return {0.0, 0.0, 0.0};
  Box box;
  for (const mesh::PreparedMesh& body : prepared.bodies) {
    for (const Vec3& v : body.outer.vertices) box.add(coords(v));
  }
  std::array<double, 3> d{};
  for (std::size_t i = 0; i < 3; ++i) {
    // BottomCenter takes the low end in z only. For x from 10 to 30 and z from 5 to 9 it shifts x
    // by -20 and z by -5.
    const bool low =
        mode == options::OriginMode::Min || (mode == options::OriginMode::BottomCenter && i == 2);
    d[i] = low ? -box.min[i] : -(box.min[i] + box.max[i]) / 2.0;
  }
  return d;
}

}  // namespace

std::expected<MeshGeometry, BridgeError> mesh_preview(InputRunState& state, const options::OptionsJson& o) {
  cache::SharedInput& input = *state.input;
  auto prepared = cache::prepared_mesh(input, o);
  if (!prepared) return std::unexpected(error_info_from_doc(std::move(prepared.error())));
  const options::MeshOptions m = cache::mesh_options(o, input.name);
  const options::MeshOptions key_options = exporting::mesh_key_options(m);
  const doc::MeshOptionsPart part(key_options);
  // The lambda runs only when the memo has no entry for these options, and its result carries no
  // origin shift.
  auto stored = cache::memoised(
      state.preview_memo, cache::memo_key({part}),
      [&]() -> std::expected<MeshPreview, BridgeError> { return compute_preview(**prepared, m); });
  if (!stored) return std::unexpected(std::move(stored.error()));

  MeshGeometry g;
  // Copied, not moved, since the stored preview serves later calls and must stay unshifted.
  g.triangle_face = (*stored)->triangle_face;
  g.faces = (*stored)->faces;
  g.edges = (*stored)->edges;
  const std::array<double, 3> d = origin_shift(**prepared, o.mesh_to_solid.origin);
  if (o.mesh_to_solid.origin != options::OriginMode::Keep) {
    // Only points move; normals, axes, radii and areas don't depend on the position.
    for (std::size_t i = 0; i < g.faces.origin.size(); ++i) g.faces.origin[i] += d[i % 3];
    for (std::size_t i = 0; i < g.edges.points.size(); ++i) {
      g.edges.points[i] = static_cast<float>(static_cast<double>(g.edges.points[i]) + d[i % 3]);
    }
  }

  auto positioned = cache::positioned_mesh(input, o);
  if (!positioned) return std::unexpected(error_info_from_doc(std::move(positioned.error())));
  Box box;
  std::size_t vertices_before = 0;
  for (const mesh::PreparedMesh& body : positioned->bodies) {
    const std::size_t index_start = g.indices.size();
    for (const Vec3& v : body.outer.vertices) {
      g.positions.insert(g.positions.end(),
                         {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
      // Measured after narrowing to float, so the bounds match the emitted positions exactly.
      box.add({static_cast<double>(static_cast<float>(v.x)), static_cast<double>(static_cast<float>(v.y)),
               static_cast<double>(static_cast<float>(v.z))});
    }
    for (const mesh::Tri& t : body.outer.triangles) {
      // Body indices start at 0, so they are raised by the vertices already written: after a body
      // of 8 vertices, index 2 becomes 10.
      for (const std::uint32_t i : t) g.indices.push_back(static_cast<std::uint32_t>(vertices_before + i));
    }
    MeshBodyRange range;
    range.name = body.name;
    range.color = body.colour;
    range.index_start = static_cast<std::uint32_t>(index_start);
    range.index_count = static_cast<std::uint32_t>(3 * body.outer.triangles.size());
    g.bodies.push_back(std::move(range));
    vertices_before += body.outer.vertices.size();
  }
  // Without vertices the box is still infinite, so the bounds are left empty.
  if (vertices_before > 0) {
    g.bounds_mm = {box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]};
  }
  // Must read the notes before the next line moves the report away.
  g.report.has_warnings = core::any_warning(positioned->report.notes);
  g.report.report = std::move(positioned->report);
  return g;
}

}  // namespace corvantile::bridge
