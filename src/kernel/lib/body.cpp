/*
 * Carries geometry between B-rep solids, indexed triangle meshes and the mesh-boolean library's
 * records. A solid's face meshes are gathered shell by shell into one polygon mesh, fanned into
 * triangles and then welded, so that points which neighbouring faces each bring along become
 * shared. The import into the boolean library welds as well, while the way back does not. The weld
 * and the query for a solid's positions alone both rest on weld_positions, which finds equal
 * points by grid cell.
 */
#include "kernel/lib/body.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/util/checked.h"
#include "core/util/flat_map.h"

namespace corvantile::lib {

namespace {

struct CellKey {
  std::int64_t x = 0, y = 0, z = 0;
  friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellHash {
  std::uint64_t operator()(const CellKey& k) const {
    std::uint64_t h = flat_map::mix(static_cast<std::uint64_t>(k.x));
    h = flat_map::mix(h ^ static_cast<std::uint64_t>(k.y));
    return flat_map::mix(h ^ static_cast<std::uint64_t>(k.z));
  }
};

// round(c × 1e6), halves away from zero, saturated; NaN gives 0.
std::int64_t cell(double c) {
  // Points merge by cell, not by distance: 0.0000006 and 0.0000014 mm both round to 1 and merge,
  // while the closer pair 0.0000004 and 0.0000006 rounds to 0 and 1 and stays apart.
  return checked::saturating_cast<std::int64_t>(std::round(c * 1e6));
}

}  // namespace

void append_polygons(brep::PolyMesh& mesh, const brep::PolyMesh& part, bool flag) {
  // Read before the insertion below, as it must count only the positions already there. With base
  // 10 and a clear flag the triangle {0, 1, 2} is appended as {12, 11, 10}.
  const auto base = static_cast<std::uint32_t>(mesh.positions.size());
  mesh.positions.insert(mesh.positions.end(), part.positions.begin(), part.positions.end());
  for (auto t : part.triangles) {
    if (!flag) std::reverse(t.begin(), t.end());
    for (auto& i : t) i += base;
    mesh.triangles.push_back(t);
  }
  for (auto q : part.quads) {
    if (!flag) std::reverse(q.begin(), q.end());
    for (auto& i : q) i += base;
    mesh.quads.push_back(q);
  }
  for (auto p : part.polygons) {
    if (!flag) std::reverse(p.begin(), p.end());
    for (auto& i : p) i += base;
    mesh.polygons.push_back(std::move(p));
  }
}

BodyMesh fan_polygons(const brep::PolyMesh& mesh) {
  BodyMesh out;
  out.positions = mesh.positions;
  out.triangles.reserve(mesh.triangles.size() + 2 * mesh.quads.size());
  out.triangles.insert(out.triangles.end(), mesh.triangles.begin(), mesh.triangles.end());
  for (const auto& q : mesh.quads) {
    out.triangles.push_back({q[0], q[1], q[2]});
    out.triangles.push_back({q[0], q[2], q[3]});
  }
  for (const auto& p : mesh.polygons) {
    // Five corners give the corner triples 0-1-2, 0-2-3 and 0-3-4. Testing j + 1 against the size,
    // without subtracting from it, lets an empty polygon yield nothing instead of wrapping round.
    for (std::size_t j = 1; j + 1 < p.size(); ++j) out.triangles.push_back({p[0], p[j], p[j + 1]});
  }
  return out;
}

BodyMesh tessellate_body(const Body& body, double tolerance) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) return *mesh;
  return tessellate_solid(std::get<brep::Solid>(body), tolerance);
}

BodyMesh tessellate_solid(const brep::Solid& solid, double tolerance) {
  brep::PolyMesh merged;
  const auto meshes = brep::kept_tessellation(solid, tolerance);
  for (const auto& shell : *meshes) {
    brep::PolyMesh shell_mesh;
    for (const brep::FaceMesh& face : shell) {
      if (face.mesh) append_polygons(shell_mesh, *face.mesh, face.flag);
    }
    // The faces were already turned by their own flags, so the shell goes in as it stands; its
    // indices are shifted once more, past the earlier shells.
    append_polygons(merged, shell_mesh, true);
  }
  return weld_mesh(fan_polygons(merged));
}

namespace {

// The welded positions of `positions` into `out`, and where each went: a
// position goes where the first one of its cell went. The open-addressed
// table holds only the index in `out` (plus one; 0 is a free slot) and is
// sized once; the cells of the welded positions are kept in a list beside
// `out`. A table of cells and indices (flat_map::FlatMap, 32-byte slots)
// touches eight times the memory for the same answer.
std::vector<std::uint32_t> weld_positions(const std::vector<Vec3>& positions, std::vector<Vec3>& out) {
  // A power of two, so that the mask can stand in for a remainder, and at least twice the
  // positions, so that a free slot always ends the probing. 100 positions take 256 slots.
  std::size_t slots = 64;
  while (slots < 2 * positions.size()) slots *= 2;
  const std::size_t mask = slots - 1;
  std::vector<std::uint32_t> table(slots, 0);
  std::vector<CellKey> cells;
  // out may already hold points that have no entry in cells, so an index in out is turned into one
  // in cells by taking off this base.
  const std::size_t base = out.size();
  std::vector<std::uint32_t> remap(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Vec3 p = positions[i];
    const CellKey key{cell(p.x), cell(p.y), cell(p.z)};
    std::size_t s = CellHash{}(key)&mask;
    while (table[s] != 0 && !(cells[table[s] - 1 - base] == key)) s = (s + 1) & mask;
    if (table[s] == 0) {
      table[s] = static_cast<std::uint32_t>(out.size() + 1);
      cells.push_back(key);
      // The position goes in unrounded: the grid only decides what merges, and the first point of
      // a cell keeps its exact coordinates.
      out.push_back(p);
    }
    remap[i] = table[s] - 1;
  }
  return remap;
}

}  // namespace

std::vector<Vec3> tessellation_positions(const Body& body, double tolerance) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) return mesh->positions;
  std::vector<Vec3> out;
  (void)weld_positions(brep::tessellation_positions(std::get<brep::Solid>(body), tolerance), out);
  return out;
}

BodyMesh weld_mesh(const BodyMesh& mesh) {
  BodyMesh out;
  const std::vector<std::uint32_t> remap = weld_positions(mesh.positions, out.positions);
  out.triangles.reserve(mesh.triangles.size());
  for (const auto& t : mesh.triangles) {
    const std::array<std::uint32_t, 3> m{remap[t[0]], remap[t[1]], remap[t[2]]};
    // A triangle with two corners in one cell has collapsed to a line or a point. Its positions
    // stay in the list even if no other triangle uses them.
    if (m[0] != m[1] && m[1] != m[2] && m[0] != m[2]) out.triangles.push_back(m);
  }
  return out;
}

std::expected<mesh_boolean::Solid, solid_error::SolidError> to_boolean_solid(const BodyMesh& mesh) {
  mesh_boolean::MeshRecord record;
  {
    // The inner block ends the life of the welded copy before the import starts, so that it isn't
    // held in memory beside the record.
    const BodyMesh welded = weld_mesh(mesh);
    record.props_per_vertex = 3;
    record.vert_props.reserve(3 * welded.positions.size());
    for (const Vec3& p : welded.positions) record.vert_props.insert(record.vert_props.end(), {p.x, p.y, p.z});
    record.tri_verts.reserve(3 * welded.triangles.size());
    for (const auto& t : welded.triangles)
      record.tri_verts.insert(record.tri_verts.end(), {t[0], t[1], t[2]});
  }
  return mesh_boolean::import_mesh(std::move(record));
}

BodyMesh from_boolean_solid(const mesh_boolean::Solid& solid) {
  const mesh_boolean::MeshRecord record = mesh_boolean::export_mesh(solid);
  BodyMesh out;
  // Properties after the first three of a vertex are skipped: with 5 per vertex, positions are
  // read at 0, 5, 10 and so on. The minimum of 3 also keeps a count of 0 from dividing by zero and
  // from stalling the loop.
  const std::size_t step = std::max<std::size_t>(record.props_per_vertex, 3);
  out.positions.reserve(record.vert_props.size() / step);
  for (std::size_t i = 0; i + 3 <= record.vert_props.size(); i += step) {
    out.positions.push_back({record.vert_props[i], record.vert_props[i + 1], record.vert_props[i + 2]});
  }
  out.triangles.reserve(record.tri_verts.size() / 3);
  for (std::size_t i = 0; i + 3 <= record.tri_verts.size(); i += 3) {
    out.triangles.push_back({static_cast<std::uint32_t>(record.tri_verts[i]),
                             static_cast<std::uint32_t>(record.tri_verts[i + 1]),
                             static_cast<std::uint32_t>(record.tri_verts[i + 2])});
  }
  return out;
}

}  // namespace corvantile::lib
