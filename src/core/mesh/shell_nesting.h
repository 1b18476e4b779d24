#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model/trimesh.h"

// Shell nesting: the edge-connected shells of one mesh object become bodies
// (outer shells) with the internal cavities (shells inside them) as voids,
// oriented by one rule.
namespace corvantile::mesh {

struct NestedBody {
  TriMesh outer;
  std::vector<TriMesh> voids;  // in shell order
};

struct NestedShells {
  std::vector<NestedBody> bodies;  // in shell order
  std::uint64_t shells = 0;
  // Inside-out shells turned (only with `fix_normals`).
  std::uint64_t flipped = 0;
};

// How the shells of one object are told apart into bodies and cavities.
enum class Nesting : std::uint8_t {
  // By depth: a shell inside an odd number of others is a cavity.
  ByDepth,
  // As a file that states its solids has them (a STEP file): a shell the
  // file states as a cavity (one with a vertex among the cavities' points)
  // or that faces inward is a cavity of the smallest other shell around it
  // that faces outward; in none, and every other shell wherever it lies, is
  // a solid of its own.
  StatedSolids,
  // The same of such a file's mirror image (scaled by a negative factor),
  // whose solids face inward.
  MirroredSolids,
};

// The order of the cavities' points: by x, then y, then z.
inline bool point_before(const Vec3& a, const Vec3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// A cavity of a body that doesn't lie clear inside it: it crosses the
// body's outer shell (`other` none) or the cavity `other` before it.
struct CrossingVoid {
  std::size_t cavity = 0;
  std::optional<std::size_t> other;
};
// The first cavity, in order, that crosses the outer shell or an earlier
// cavity; none when every one lies clear inside (a shell is taken for a
// cavity by one of its vertices: one that lies partly outside the shell
// around it would make a solid that reaches out of itself).
std::optional<CrossingVoid> crossing_void(const TriMesh& outer, std::span<const TriMesh> voids);

// One edge-connected shell of a mesh (as mesh::split_shells lists them):
// its triangles, six times its signed volume, and whether a corner of its
// triangles is among the stated cavities' points.
struct ShellFacing {
  std::vector<std::uint64_t> triangles;
  double six_volume = 0.0;
  bool stated_void = false;
};
std::vector<ShellFacing> shell_facings(const TriMesh& mesh, std::span<const Vec3> void_points);

// Turns the shells with a vertex among `void_points` that face outward
// (inward for MirroredSolids) over in place, so that they face into their
// cavities: steps that move vertices (decimation) keep a cavity so while
// its vertices leave the points.
void face_stated_voids_inward(TriMesh& mesh, std::span<const Vec3> void_points, Nesting rule);

// Shell j contains shell i when it encloses a larger volume, its box holds
// i's box and i's first vertex that doesn't lie on j's faces (of up to 64,
// then of as many triangle centres; none: not inside) lies inside it. By depth, shells inside an
// odd number of others are cavities of the innermost of them and the rest
// are bodies; with stated solids, see `Nesting`. With `fix_normals` every
// shell leaves with a signed volume that is not negative (a void is stored
// like a solid of the cavity's shape) and an inside-out body counts as
// flipped; without it bodies keep their winding and voids are reversed. A
// single shell keeps its mesh as it is (unused vertices included). Reports
// the stage "prepare"; a cancel stops the containment tests early (the
// caller reports it).
NestedShells nest_shells(TriMesh mesh, bool fix_normals, Nesting rule = Nesting::ByDepth,
                         std::span<const Vec3> void_points = {});

}  // namespace corvantile::mesh
