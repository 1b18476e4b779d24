#pragma once

#include <vector>

#include "core/error.h"
#include "core/extrude/edge_loops.h"
#include "core/model/export_records.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"

// Extrusion of the closed profiles of a sketch into solids standing on
// z = 0 and reaching up to their layer's depth along +z: closed paths are
// grouped by layer, each layer's paths formed into regions (an outer
// profile with the holes inside it), and every region becomes one solid.
// For STEP the solid is exact (planar caps, one planar side per straight
// edge, one cylindrical side per circular arc); for every mesh format it is
// a closed triangle mesh with arcs flattened too.
namespace corvantile::extrude {

struct ExtrudeResult {
  // In layer order, then region order; empty when not writing.
  std::vector<model::ExportBody> bodies;
  // The sketch's report with the extrusion notes appended, `bounds_mm` the
  // solids' box (the sketch's plane box, 0 and the largest depth) and
  // `output_entities` the face or triangle count.
  core::VectorReport report;
};

// Extrudes the sketch's closed paths. `tolerance` is the chord tolerance
// (mm) of region forming, of cubics, and of arcs in meshes. Without
// `write` no body is kept; everything else is the same.
//
// Fails with InvalidOption when the default depth is not a number of zero
// or more ("depth must be zero or more mm") or a layer depth is not a
// finite number ("depth of layer '{}' must be a finite number of mm"), and
// with SvgNoClosedProfiles when there is no closed path or no solid was
// made (every layer skipped), its message saying which. Layers of depth zero or less are skipped with
// a note; so are regions that keep no edge, and, for meshes, whole layers
// with a region whose cap cannot be made into a closed mesh (a warning).
core::CoreResult<ExtrudeResult> extrude_profiles(const geom2d::VectorSketch& sketch,
                                                 const options::ExtrudeOptions& options, double tolerance,
                                                 bool write);

// Extrudes and, when writing, encodes the bodies as one file in the
// options' format under the options' name (plates 256 × 256 mm, 5 mm apart,
// mesh tolerance 0.05, not arranged). The bodies are released once encoded.
core::CoreResult<core::ConversionOutput> extrude_and_export(const geom2d::VectorSketch& sketch,
                                                            const options::ExtrudeOptions& options,
                                                            double tolerance, bool write);

// What analysis says of the closed profiles of a sketch as an extrusion of
// it would take them (as a STEP file, at the default depth, curves at
// `tolerance`), layer by layer: the extrusion's warnings for each layer
// (profiles it had to combine), and for each layer it would refuse (a
// profile that can't be made into a sound solid) the refusal's text as a
// warning.
std::vector<core::Note> extrusion_notes(const geom2d::VectorSketch& sketch, double tolerance);

// The faces of the exact solid of one region: top cap, bottom cap, then one
// side face per edge of each loop in order (outer loop first). The outer
// loop must have an edge.
std::vector<model::Face> region_faces(std::span<const EdgeLoop> loops, double depth);

}  // namespace corvantile::extrude
