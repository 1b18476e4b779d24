#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geom/path.h"
#include "core/geom/vec3.h"
#include "core/mesh/prepare.h"
#include "core/model/sketch.h"
#include "core/model/trimesh.h"
#include "core/options/options.h"
#include "core/report.h"

// Meshes made flat: planar sections at positions along an axis, and the
// silhouette seen along an axis. Both express points in a right-handed frame
// per axis (x gives (y, z), y gives (z, x), z gives (x, y)), put their loops
// on layers named after the axis, and finish through the profile clean-up.
namespace corvantile::section {

using geom2d::Point2;
using options::SectionAxis;

// The axis letter: "X", "Y" or "Z".
std::string_view axis_letter(SectionAxis axis);

// A point in the axis frame, and its coordinate along the axis.
Point2 project(const geom3d::Vec3& p, SectionAxis axis);
double along(const geom3d::Vec3& p, SectionAxis axis);

// A position as layer names and notes write it: three decimals, trailing
// zeros and point removed, the sign kept ("12.5", "3", "2.123", "-0").
std::string format_position(double value);

// "{axis letter}_{position}": Z_12.5, X_-3.
std::string section_layer_name(SectionAxis axis, double position);

// The path through the points (never empty): lines from the first point on,
// and, when `closed` and the last point lies farther than 1e-12 from the
// first, one more line back to it. No group, an empty id.
geom2d::Path2D loop_to_path(std::span<const Point2> points, bool closed, std::string_view layer);

// The shells of prepared bodies as one mesh list, body by body: the outer
// shell, then each void in order. Names and colours are dropped.
std::vector<mesh::TriMesh> body_meshes(std::vector<mesh::PreparedMesh> bodies);

// The cuts of the meshes with planes across `axis` at each position of `at`
// in order: per position one layer of closed loops and open chains and one
// note, a warning for a position outside the meshes (no layer then). Cut
// ends are joined on a grid of max(merge distance, 0.0001) mm; each plane
// is nudged up by 1e-7 · max(|position|, 1) so that it misses vertices on
// it. The notes go after those of `report`; the sketch is finished by the
// profile clean-up with `sketch` options.
// Errors: InvalidOption "give at least one position to section at" for an
// empty list; SvgEmpty when no position gave a path (its message names the
// positions outside the meshes and their extent); the clean-up's.
core::CoreResult<geom2d::VectorSketch> section_meshes(std::span<const mesh::TriMesh> meshes,
                                                      core::VectorReport report, double merge_distance,
                                                      const options::SectionOptions& section,
                                                      const options::VectorOptions& sketch);

// The outline of the area the meshes cover seen along `axis`: the union of
// their triangles that face the viewer (normal along the axis above 1e-12),
// on layer OUTLINE_{axis letter}, with the note "silhouette along {}: {}
// loop(s)". Triangles with a coordinate that is not a finite number are
// left out. Errors: SvgEmpty when no triangle faces the axis or the union
// gives no loop; the clean-up's.
core::CoreResult<geom2d::VectorSketch> silhouette_meshes(std::span<const mesh::TriMesh> meshes,
                                                         core::VectorReport report, SectionAxis axis,
                                                         const options::VectorOptions& sketch);

}  // namespace corvantile::section
