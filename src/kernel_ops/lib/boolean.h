#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/geom/boolean_op.h"
#include "kernel/brep.h"
#include "kernel/lib/body.h"

// Booleans of bodies: exact through the solid boolean engine when both bodies
// are solids and the engine's result passes the closed-solid, volume and
// shape-validity tests, else on meshes through the mesh-boolean library.
namespace corvantile::lib {

using solid_error::SolidError;

using ::corvantile::BooleanOp;

// How much of an exact result is checked before it is accepted: all of it,
// or its closure and volume alone, for a result that goes on into another
// boolean as it is and is checked whole (`boolean_result_valid`) only once
// it is needed as a body in its own right.
enum class ResultCheck { full, closed_and_volume };

// The union, difference (first minus second) or intersection of two bodies;
// neither is changed. The exact result carries `BuildKind::exact`, the
// faceted one `BuildKind::faceted`. A failure of the exact engine selects
// the faceted path, whose errors have no stage: Failed "the result is
// empty", "nothing is left", "the bodies don't overlap" (an empty result by
// operation), or "the boolean's result isn't a closed solid ({why})" (or
// "can't be trusted ({why})" where rounding it to doubles lost volume) of the
// kind of the mesh stage that failed, where {why} names that stage and why
// ("the first body: import: the mesh intersects itself", "boolean:
// corefine: ..."), followed, after an exact attempt, by "; the exact
// boolean: " and the exact engine's own stage and reason.
// With `ResultCheck::closed_and_volume`, the exact result is accepted
// without the validity of its shells: a caller that keeps it checks it with
// `boolean_result_valid` before anything but another boolean reads it, and
// makes it again, checked in full, when that fails.
solid_error::Result<BuiltBody> apply_boolean(const Body& first, const Body& second, BooleanOp op,
                                             ResultCheck check = ResultCheck::full);

// The check of an exact result left out by `ResultCheck::closed_and_volume`:
// whether the platform's analysis finds the solid's shells valid (a mesh
// passes; a solid keeps the answer).
bool boolean_result_valid(const Body& body);

// The first body combined with each of the others in turn (`apply_boolean`
// of the running body and the next one, in list order), exact all the way,
// with only the last result measured and checked: the intermediate results
// stay unmeasured and unchecked (but for the closure of their shells, which
// needs no tessellation). Refused (at stage "boolean chain") when a body is a
// mesh or there are no others; otherwise the first failure of the engine, or
// why a result was not accepted: "not a closed solid" (a step's shells or the
// last result), the volumes that failed the band of `chain_volume_plausible`,
// or "not a valid solid". On a failure the caller goes step by step with `apply_boolean`,
// whose checks then decide each step.
std::expected<Body, SolidError> apply_boolean_chain(const Body& first, std::span<const Body> others,
                                                    BooleanOp op);

// While one lives, an exact result that a boolean made on this thread
// checks in full, shells closed, is tessellated at `tolerance` beside its
// checks and kept with the solid (`brep::kept_tessellation`): for a caller
// that meshes the result at that tolerance next. A result refused after
// all has been tessellated in vain; what is accepted or refused, and why,
// is as without. None (the default) tessellates nothing ahead; the one that
// lived before comes back when it ends.
class MeshAhead {
 public:
  explicit MeshAhead(std::optional<double> tolerance);
  ~MeshAhead();
  MeshAhead(const MeshAhead&) = delete;
  MeshAhead& operator=(const MeshAhead&) = delete;

 private:
  std::optional<double> previous_;
};

// While one lives, an exact solid of closed shells that a fillet or chamfer
// made on this thread, or a boolean that checks its result in full, is
// written as STEP text (`brep::write_step_text_ahead`) and the positions of
// its tessellation at `tolerance` are taken (`brep::tessellation_positions`)
// beside its checks, each kept with the solid: for a caller that writes the
// result as STEP next, which reads both. A result refused after all has been written in vain; what is
// accepted or refused, and why, is as without. None (the default) does
// nothing ahead; the one that lived before comes back when it ends.
class StepAhead {
 public:
  explicit StepAhead(std::optional<double> tolerance);
  ~StepAhead();
  StepAhead(const StepAhead&) = delete;
  StepAhead& operator=(const StepAhead&) = delete;

  // The tolerance of the one living on this thread, if any.
  static std::optional<double> tolerance();

 private:
  std::optional<double> previous_;
};

// While one lives (on), the exact result a boolean's engine makes on this
// thread (`engine_boolean`) stays in the engine's own form for the boolean
// that takes it next as its first body: the solid's shape is made only when
// something else asks for it (brep::DeferredSolid), and its shell goes on
// with the meshes, boxes and volume parts of its faces, so that the next
// boolean meshes only the faces that one makes. Its checks take the closure
// the engine found and the volume of those meshes. Off (the default) makes
// every result's shape at once; the one that lived before comes back when
// it ends.
class CarryAhead {
 public:
  explicit CarryAhead(bool on);
  ~CarryAhead();
  CarryAhead(const CarryAhead&) = delete;
  CarryAhead& operator=(const CarryAhead&) = delete;

  // Whether the one living on this thread is on.
  static bool on();

 private:
  bool previous_;
};

// Whether the bodies are solids of one shell each whose boxes (from their
// curves and surfaces) don't meet: boxes closer than 1e-6 mm meet.
// Removing or adding such bodies is removing or adding them all at once.
bool solids_lie_apart(std::span<const Body> bodies);
// Whether two boxes (minimum x, y, z, then maximum) meet, boxes closer than
// 1e-6 mm included; a box with a coordinate that is not a number meets
// every box.
bool boxes_meet(const std::array<double, 6>& a, const std::array<double, 6>& b);
// Whether the solid has two shells or more whose boxes don't meet.
bool shells_lie_apart(const brep::Solid& solid);

// --- the parts of `apply_boolean`, for its tests and benchmarks -------------

// An exact solid boolean: the engine's solid or its error.
using ExactBoolean =
    std::function<brep::Result<brep::Solid>(BooleanOp, const brep::Solid&, const brep::Solid&)>;

// The solid boolean engine on the kernel's solids.
brep::Result<brep::Solid> engine_boolean(BooleanOp op, const brep::Solid& first, const brep::Solid& second);
// The same for a second solid whose shells lie apart, all of them met in one
// pass of the engine.
brep::Result<brep::Solid> engine_boolean_apart(BooleanOp op, const brep::Solid& first,
                                               const brep::Solid& second);

// `apply_boolean` with the exact attempt made by `exact`.
solid_error::Result<BuiltBody> apply_boolean_with(const ExactBoolean& exact, const Body& first,
                                                  const Body& second, BooleanOp op,
                                                  ResultCheck check = ResultCheck::full);

// The exact attempt alone: the accepted exact body, or why it was not
// accepted: a Fault at "boolean" for an exception raised inside the engine,
// the engine's own error, or at stage "boolean" "a body is a mesh" (Refused:
// unless both are solids), "not a closed solid", the volumes that failed the
// band, or "not a valid solid" when the platform's check of its shells fails
// (Rejected; that check only under `ResultCheck::full`).
std::expected<Body, SolidError> exact_attempt(const ExactBoolean& exact, const Body& first,
                                              const Body& second, BooleanOp op,
                                              ResultCheck check = ResultCheck::full);

// Whether an exact result of volume v is plausible for the operation on
// bodies of volumes a and b: with m = max(a, b) and o = 0.01·m + 0.5 (a NaN
// on one side of max and min ignored), union needs m ≤ v + o and v ≤ a + b +
// o; subtract v > 0, v + o ≥ a − b and v ≤ a + o; intersect v > 0 and v ≤
// min(a, b) + o. A comparison with a NaN fails.
bool volume_plausible(BooleanOp op, double v, double a, double b);

// `apply_boolean_chain` with the exact steps made by `exact`; a union or
// subtraction of others that are single-shell solids lying apart (no two of
// their boxes meet) is one step of `apart` with all of them as one solid.
std::expected<Body, SolidError> apply_boolean_chain_with(const ExactBoolean& exact, const ExactBoolean& apart,
                                                         const Body& first, std::span<const Body> others,
                                                         BooleanOp op);

// Whether the last result of a chain, of volume v, is plausible for the
// operation on a first body of volume a and others of volumes `others`,
// with s their sum and o = 0.01 · max(a, s) + 0.5: union needs v + o at
// least a and each other and v ≤ a + s + o; subtract v > 0, v + o ≥ a − s
// and v ≤ a + o; intersect v > 0 and v at most a + o and each other + o.
// Any NaN volume fails (the chain is then redone step by step).
bool chain_volume_plausible(BooleanOp op, double v, double a, std::span<const double> others);

// Only tests and benchmarks call it: the faceted path forced.
// The faceted path alone: both bodies tessellated at 0.05 mm and combined on
// meshes.
solid_error::Result<BuiltBody> faceted_boolean(const Body& first, const Body& second, BooleanOp op);

}  // namespace corvantile::lib
