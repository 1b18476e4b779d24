#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/boolean/transversal/shell_pair/divide_face.h"

// Where a face lies against the other shell of a pair, decided from a point
// strictly inside the face: on a face of the other shell (facing the same
// way or the other way), or inside or outside it by rays that are cast again
// when they graze an edge or run along a face.
namespace corvantile::boolean {

// Whether a parameter point lies in the region the loops bound, by the
// even-odd rule (outer loop and holes alike).
bool loops_include(const std::vector<ParamPolygon>& loops, brep_core::UV p);

// Whether a parameter point lies in the region the loops bound on a surface
// that may close on itself: the loops' parameters may lie a period off.
bool surface_loops_include(const brep_core::NurbsSurface& surface, const std::vector<ParamPolygon>& loops,
                           brep_core::UV p);

// A parameter point well inside the region the loops bound: the midpoint of
// the inside stretch of a few scan lines across the region, the one farthest
// from every loop (distances scaled by su along u and sv along v). Nothing
// for a region without area.
std::optional<brep_core::UV> interior_parameter(const std::vector<ParamPolygon>& loops, double su, double sv);

// The sample of a face on `surface` (flag: whether its normal is the
// surface's) bounded by the loops.
std::optional<FaceSample> sample_of(const Surface& surface, bool flag,
                                    const std::vector<ParamPolygon>& loops);

// The sample of a face from its own tessellation: the centroid of its
// largest triangle, moved onto the surface.
std::optional<FaceSample> sample_of_mesh(const Surface& surface, bool flag, const brep_core::Mesh& mesh);

enum class Side : std::uint8_t { Inside, Outside, OnSame, OnOpposite };

// The other shell of a pair, ready for placing points against it.
class ShellSides {
 public:
  // Failed when a face of the other shell has no mesh. With `chosen` (an
  // entry a face), a face left out of it may lack its mesh: it is then
  // taken to lie on no sample (its box meets none of the shell the samples
  // come from), and the sides can tell OnSame and OnOpposite but can't
  // cast rays.
  static Result<ShellSides> make(const AltShell& faces, const brep_core::TessShell& tess,
                                 const std::vector<bool>& chosen = {});

  // OnSame or OnOpposite when the sample lies on a face of the other shell
  // (within 1e-6, inside its boundary, the normals parallel), by whether the
  // two faces face the same way; nothing otherwise. Samples may be placed
  // side by side.
  std::optional<Side> on_face(const FaceSample& s) const;
  // Inside or outside, by the signed crossings of a ray from p with the
  // other shell's meshes, each face counted with its orientation; a shell
  // turned inside out encloses everything outside it, so there the count
  // starts at one. A ray that passes within a hair of a mesh edge or runs in
  // a triangle's plane is cast again in the next of a fixed list of
  // directions. Only for sides made with every face's mesh.
  Side side_of_point(Vec3 p) const;

 private:
  struct Other {
    Surface surface;
    bool flag = true;
    brep_core::Mesh mesh;
    Vec3 lo;
    Vec3 hi;
    AltFace face;
  };
  std::vector<Other> faces_;
  int outside_count_ = 0;
  // Parameter polygons of the other faces' stored wires, made when first
  // needed (under the lock: entries of the map stay where they are).
  mutable std::map<std::size_t, std::optional<std::vector<ParamPolygon>>> polygons_;
  mutable std::unique_ptr<std::mutex> polygons_lock_ = std::make_unique<std::mutex>();

  const std::optional<std::vector<ParamPolygon>>& polygons_of(std::size_t k) const;
};

// Removes edges that a wire runs along and straight back (a slit left by an
// intersection edge with a free end); a wire left without edges is dropped.
std::vector<AltWire> without_slits(std::vector<AltWire> wires);

}  // namespace corvantile::boolean
