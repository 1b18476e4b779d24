#pragma once

#include <vector>

#include "core/model/export_records.h"
#include "core/step/step_text.h"

// STEP solid writing: every body of an output file becomes a
// boundary-representation solid of closed shells of advanced faces on
// planes and cylinders, and every coloured solid a presentation style.
// Within one shell, vertices are shared by position (on a 1e-6 mm grid),
// straight edges by their two vertices and circular edges by their end
// vertices, centre and radius, so that two faces meeting at an edge use one
// EDGE_CURVE in opposite orientations.
namespace corvantile::step {

using geom3d::Box3;
using geom3d::Vec3;
using model::Edge;
using model::EdgeKind;
using model::EntityShape;
using model::ExportBody;
using model::ExportRequest;
using model::ExportShape;
using model::Face;
using model::FaceKind;
using model::MeshPart;
using model::PlanarShell;
using model::PlanarSolid;
using model::Rgb;
using model::SolidShape;

// Writes the bodies in order (solids of faces, meshes as faceted solids,
// pre-written entities renumbered), then the planar solids in order. A
// cancel seen through the calling thread's progress reporter closes the
// shell being written with the faces done and stops every later shell at
// its first face; the caller learns of it from the reporter.
void write_step_solids(StepWriter& w, const std::vector<ExportBody>& bodies,
                       const std::vector<PlanarSolid>& solids);

// The colour styles of the coloured solids, then their style list.
void write_styles(StepWriter& w);

}  // namespace corvantile::step
