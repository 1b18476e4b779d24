#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/export_records.h"
#include "core/model/trimesh.h"
#include "core/surfaces/segment.h"

// Cylinder recognition: bands of planar facets of a shell that form a
// faceted cylinder become cylindrical faces bounded by circular arcs.
namespace corvantile::surfaces {

using geom3d::Vec3;
using mesh::PlanarFace;
using segment::CylinderFit;
using segment::FaceAdjacency;

// The plane frame (u, w) square to a direction a: u = a × h / |a × h| with
// h the x axis (the y axis when |a.x| ≥ 0.9), zero when that cross product
// is shorter than 1e-15; w = a × u.
std::pair<Vec3, Vec3> axis_basis(Vec3 a);

// The algebraic least-squares circle (centre x, centre y, radius) of plane
// points; none for fewer than three points or a degenerate set.
struct Circle {
  double x = 0.0;
  double y = 0.0;
  double radius = 0.0;
};
std::optional<Circle> fit_circle(std::span<const std::pair<double, double>> points);

// Whether the band (three or more quads of `faces`, the first with a
// neighbour in the band) is the faceted side of one cylinder, and which:
// the band must be one open strip or closed ring of quads joined across
// opposite edges; its facets and shared edges must run along the averaged
// edge direction (replaced by the normal of an end face square to it within
// half a degree); every vertex must lie on one circle seen along the axis,
// within max(tolerance, radius / 1000), and in one of the two end planes.
// The cylinder must also stay with the facets it replaces: between the long
// edges of a facet spanning φ about the axis it bulges r (1 − cos(φ / 2))
// from it, at most `chordal` (mm); and the facets must turn one way about
// the axis, at most once round, so that the cylinder keeps to the band.
std::optional<CylinderFit> fit_region_axis(double tolerance, const std::vector<Vec3>& vertices,
                                           const std::vector<PlanarFace>& faces,
                                           const FaceAdjacency& adjacency,
                                           std::span<const std::uint64_t> band,
                                           double chordal = segment::kNoChordLimit);

// Where a face of a recognition comes from: a plane face from the planar
// face of that index, a cylindrical face from the fit of that index.
struct FaceOrigin {
  bool cylinder = false;
  std::uint64_t index = 0;
};

struct CylinderRecognition {
  // The shell's faces: cylindrical faces and the remaining plane faces.
  std::vector<model::Face> faces;
  // Per face, where it comes from.
  std::vector<FaceOrigin> origins;
  std::uint64_t cylinders = 0;
  std::uint64_t facets = 0;
  std::uint64_t cylindrical_faces = 0;
};

// Only tests call it: the cylinder search of one shell, tested alone.
// The faces of one shell given by its mesh and planar faces, with the
// faceted cylinders found within `tolerance` (mm), and bulging at most
// `chordal` (mm) from their facets, made cylindrical.
CylinderRecognition recognize_cylinders(const mesh::TriMesh& shell,
                                        const std::vector<mesh::PlanarFace>& faces, double tolerance,
                                        double chordal = segment::kNoChordLimit);

// The faces of the shell with the given bands made cylindrical: each band
// cut into faces of at most 120° (a wider facet alone), its vertices moved
// onto the exact cylinder and its nearer end plane, and every loop edge
// along an end circle, in the band's faces and its neighbours, made part of
// one circular arc. The plane faces come first, in face order, then the
// cylindrical faces. A run of facets that does not bound one simple loop
// stays planar (its arcs become lines again), so the shell stays closed.
// `cylinders` counts the bands, `facets` the facets replaced and
// `cylindrical_faces` the faces made.
CylinderRecognition faces_with_cylinders(const std::vector<Vec3>& vertices,
                                         const std::vector<PlanarFace>& faces,
                                         const std::vector<CylinderFit>& fits, double tolerance);

}  // namespace corvantile::surfaces
