#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/prepare.h"
#include "core/model/export_records.h"
#include "core/options/options.h"
#include "core/report.h"
#include "core/surfaces/segment.h"
#include "core/surfaces/surfaces.h"

// Solid building: prepared bodies become the bodies of one output file (or
// of one file each) and the request the writers run. For STEP every body
// becomes a solid of planar faces (coplanar merge, or one face per
// triangle), with the prismatic option also of cylindrical faces; for a
// mesh format the bodies stay triangle meshes.
namespace corvantile::solid {

using mesh::PreparedMesh;

// A body handed to solid building: owned (consumed), or borrowed read-only
// from a caller that keeps it.
using BodyEntry = std::variant<PreparedMesh, const PreparedMesh*>;

// Moves every vertex of every outer shell and void so that the common
// bounding box of the outer shells (NaN coordinates skipped) sits where the
// mode asks: min corner at the origin, centre at the origin, or bottom
// centre at the origin.
void apply_origin(std::vector<PreparedMesh>& bodies, options::OriginMode mode);

// One output file: the origin move, the note "{n} separate solids" for
// several bodies, the bodies, and the request. For a real (write) STEP run
// without the prismatic option the solids are deferred: `pending` holds
// their meshes and planar faces, and the writer makes their entities while
// it streams.
//
// Every solid is checked before it is handed on (see `checked_planar_faces`
// and `checked_cylinders`); a body that makes no valid solid even with one
// face per triangle, or whose cavity crosses its outer shell or another
// cavity (in every format), is the error `Unsupported`, naming it and the
// stage.
core::CoreResult<model::ExportRequest> build_solid_export(std::vector<PreparedMesh> bodies,
                                                          core::VectorReport report,
                                                          const options::MeshOptions& options, bool write);

// The export bodies of one file, updating the report's bounds, output count
// and notes (the face-count notes and warnings for STEP, the triangle note
// for mesh formats). With `pending` given, a real non-prismatic STEP run
// defers its solids there instead. A cancel seen at a body's start ends the
// loop with the bodies done so far; the cancel stays on the reporter. Faces
// redone to keep a solid valid are noted; a body that makes no valid solid
// (a cavity that crosses its outer shell or another one, in every format)
// is the error `Unsupported`.
core::CoreResult<std::vector<model::ExportBody>> build_solid_faces(std::vector<BodyEntry> bodies,
                                                                   const options::MeshOptions& options,
                                                                   core::VectorReport& report, bool write,
                                                                   std::vector<model::PlanarSolid>* pending);

// The planar faces of one shell: the coplanar merge with `merge_coplanar`,
// else one face per triangle.
std::vector<mesh::PlanarFace> planar_faces(const mesh::TriMesh& mesh, const options::MeshOptions& options);

// The tolerance faceted cylinders are recognised within: the coplanar
// distance, at least 0.0001 mm.
double cylinder_tolerance(const options::MeshOptions& options);

// How far a recognised cylinder may bulge from the facets it replaces: the
// STEP tolerance (the distance a mesh is taken to keep from its curved
// surfaces), at least the cylinder tolerance.
double chordal_tolerance(const options::MeshOptions& options);

// The planar faces of one shell (as `planar_faces` makes them) held to the
// closed-and-oriented check of shell_check before they are used: where
// merged faces break the shell, their triangles become faces of their own
// and the rest is merged again, round by round, at last every triangle
// alone. A shell whose own triangles do not close up (a surface body) is
// not held to it.
struct CheckedFaces {
  std::vector<mesh::PlanarFace> faces;
  // Per triangle its face (mesh::kNoFace for a triangle whose group made no
  // loop).
  std::vector<std::uint32_t> triangle_faces;
  // Merged faces given up for their triangles, and those triangles.
  std::uint64_t unmerged = 0;
  std::uint64_t unmerged_triangles = 0;
  // The faces passed the check.
  bool sound = false;
  // A closed shell whose faces do not close up even one per triangle.
  bool broken = false;
};
CheckedFaces checked_planar_faces(const mesh::TriMesh& shell, const options::MeshOptions& options);

// The faceted cylinders of a shell's planar faces made cylindrical, held to
// the same check when the planar faces passed it (`sound`): the fits whose
// faces break the shell are dropped (their facets stay planar), until the
// shell closes up.
struct CheckedCylinders {
  surfaces::CylinderRecognition recognition;
  // The fits kept.
  std::vector<segment::CylinderFit> fits;
  // The fits dropped.
  std::uint64_t dropped = 0;
};
CheckedCylinders checked_cylinders(const mesh::TriMesh& shell, const std::vector<mesh::PlanarFace>& faces,
                                   bool sound, const options::MeshOptions& options);

// What the solid conversion sees of one shell before it builds faces: its
// checked planar faces, per triangle its face (mesh::kNoFace for a triangle
// whose group made no loop), and with `prismatic` the checked bands of faces
// that are faceted cylinders. A cancel during the coplanar merge gives no
// faces.
struct ShellFaces {
  std::vector<mesh::PlanarFace> faces;
  std::vector<std::uint32_t> triangle_faces;
  std::vector<segment::CylinderFit> cylinders;
};
ShellFaces shell_faces(const mesh::TriMesh& shell, const options::MeshOptions& options);

// One file of a split.
struct SplitFile {
  std::string name;  // the body's name
  std::vector<std::uint8_t> content;
  core::VectorReport report;
};

struct SplitResult {
  core::VectorReport report;
  std::vector<SplitFile> files;  // one per body, in order
};

// One file per body, each placed on its own by the origin mode and with a
// report of its own; the run's output count is their sum. Without `write`
// the contents are empty. Fails only when a mesh writer refuses.
core::CoreResult<SplitResult> split_solids(std::vector<PreparedMesh> bodies, core::VectorReport report,
                                           const options::MeshOptions& options, bool write);

// Load, prepare and split one input. A cancel during the split is the error
// `Cancelled`: no file is handed back, so none without its solid is ever
// written.
core::CoreResult<SplitResult> split_file(std::string_view data, core::InputFormat format,
                                         const options::MeshOptions& options);

// The export bodies of bodies the caller keeps (read in place, never
// changed or deferred; the origin mode is not applied).
core::CoreResult<std::vector<model::ExportBody>> solids_from_bodies(const std::vector<PreparedMesh>& bodies,
                                                                    const options::MeshOptions& options,
                                                                    core::VectorReport& report);

// File stems for the files of a split: each name made safe for a file name
// (`core::sanitize_name`), then made unique, ignoring letter case, by
// appending "-2", "-3", … where two would be the same.
std::vector<std::string> split_file_stems(const std::vector<SplitFile>& files);

}  // namespace corvantile::solid

namespace corvantile::core {

// The very-large-file warning of a STEP request of more than 100,000 faces
// (with advice chosen by its decimate ratio); none otherwise.
std::optional<std::string> step_size_warning(const model::ExportRequest& request);

}  // namespace corvantile::core
