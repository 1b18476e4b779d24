/*
 * Turns a fillet error into one English sentence chosen by its kind. Two kinds insert the failed
 * step and add the full stop themselves, so step texts carry none: "cut front edge" becomes
 * "Geometry failed: cut front edge." The counts are read just for non-manifold edges and per-edge
 * radii.
 */
#include "core/util/numfmt.h"
#include "engines/fillet/fillet.h"

namespace corvantile::fillet {

std::string FilletError::text() const {
  switch (kind) {
    case Kind::VariableRadiusOnClosedWire:
      return "Variable radius on closed wire requires f(0.0) ~= f(1.0).";
    case Kind::WireNotContinuous:
      return "Wire must be continuous.";
    case Kind::SharedFaceNotFound:
      return "Shared face not found.";
    case Kind::AdjacentFacesNotFound:
      return "Adjacent faces not found.";
    case Kind::FilletSurfaceFailed:
      return "Fillet surface computation failed.";
    case Kind::GeometryFailed:
      return "Geometry failed: " + std::string(step) + ".";
    case Kind::NonManifoldEdge:
      return "Non-manifold edge: shared by " + numfmt::integer(count) + " faces.";
    case Kind::EdgeNotFound:
      return "Edge not found in shell.";
    case Kind::UnsupportedGeometry:
      return "Unsupported geometry: " + std::string(step) + ".";
    case Kind::EdgeTooShort:
      return "Edge too short for fillet radius.";
    case Kind::PerEdgeRadiusCount:
      return "Per-edge radius count (" + numfmt::integer(count) + ") does not match edge count (" +
             numfmt::integer(count2) + ").";
  }
  // Reached when kind matches no case; the text is then empty.
  return {};
}

}  // namespace corvantile::fillet
