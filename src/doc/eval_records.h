#pragma once

// The records node evaluation hands out, its limits and its tolerance rule,
// shared by the evaluation of features (doc/feature_eval), of the other
// nodes (doc/view_eval) and by the entry points (doc/eval).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/export_records.h"
#include "core/report.h"
#include "kernel/lib/body.h"

namespace corvantile::eval {

// The body of a node, shared by the feature-result map and every holder;
// never changed once built.
struct EvalResult {
  // The notes of the node's own construction steps, consecutive repeats
  // removed; empty for a node that is no feature.
  std::vector<std::string> notes;
  // In the node's own frame: the node's own transform is not applied.
  lib::Body body;
  lib::BuildKind kind = lib::BuildKind::exact;
  // An exact boolean's result checked for its closure and volume alone, as
  // it was built to go on into a further boolean: checked whole before it
  // is read as a body in its own right (`evaluate_in`).
  bool unchecked = false;
};
using EvalPtr = std::shared_ptr<const EvalResult>;

// A node's solids as the pipelines build them: the export bodies in order
// and the report of the steps that built them.
struct NodeSolids {
  std::vector<model::ExportBody> bodies;
  core::VectorReport report;
};

// Nested features (and the nodes under a feature) reach at most this many
// levels below the evaluated feature; deeper trees are refused.
inline constexpr std::size_t kMaxFeatureDepth = 256;

// The most faces (exact bodies) or triangles (meshes) one feature's body
// may hold; a pattern that would make more is refused before it copies.
inline constexpr std::size_t kMaxBodyElements = 5'000'000;

// How far from the origin a body may reach (mm), as it is built, placed as
// an input of a feature or placed for export: the modelling kernel keeps
// its precision within it.
inline constexpr double kMaxReach = 1e7;
// How many times the chordal tolerance a body may measure across: meshing a
// curved face costs in proportion to it (a sphere this many tolerances
// across meshes into about five million triangles).
inline constexpr double kMaxSpanPerTolerance = 1e6;
// The most copies of the bodies beneath it a feature may make, counted
// through the whole tree before anything is built: patterns within patterns
// multiply, mirrors double, booleans add up.
inline constexpr std::uint64_t kMaxCopies = 10'000;
// The most bodies one boolean may join one after another: the inputs of a
// boolean feature, and the copies of a pattern when some of them overlap
// (they are then united one after another). A boolean feature may have more
// inputs when all but its first lie apart: they are then joined in one pass.
inline constexpr std::size_t kMaxOperands = 100;
// The most faces the copies of an exact body that a pattern makes may hold
// together, and the inputs after the first of a boolean of more than
// kMaxOperands inputs: building, measuring and meshing them costs in
// proportion to it (a thousand copies of a twelve-face body).
inline constexpr std::size_t kMaxPatternFaces = 12'000;

// A chordal tolerance as features are built with it: 0.05 when not finite,
// else clamped to 0.001 … 5 mm.
inline double clamp_tolerance(double tolerance) {
  if (!std::isfinite(tolerance)) return 0.05;
  return std::clamp(tolerance, 0.001, 5.0);
}

}  // namespace corvantile::eval
