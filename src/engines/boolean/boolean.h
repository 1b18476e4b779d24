#pragma once

// Exact booleans of boundary-representation solids.
//
// The entry reduces the three operations to the engine's two: a union is the
// "or" of the two solids, an intersection their "and", a subtraction the
// "and" of the first with the second turned inside out. A driver folds the
// boundary shells pair by pair through the shell-pair pipeline and hands the
// running shell to the output step. The phases of one shell pair, in order
// (each under transversal/shell_pair/):
//   1. tessellation of both shells (brep_core's bridge);
//   2. working shells of both (working_shell);
//   3. the loops stores: the faces' own loops with the intersection curves
//      of every face pair inserted (loops_store, loops_store_split,
//      intersection_curve, polyline_construction): the meshes' crossing
//      lines moved onto both surfaces, or, where the surfaces' meeting is
//      known in closed form (brep_core's elementary_meeting), only those
//      along its parts that cross inside both faces, the parts along the
//      faces' boundaries put in from the closed form and those where the
//      surfaces only touch left out;
//   4. division of the faces of each shell along those loops and their
//      classification (divide_face, faces_classification);
//   5. the faces left open decided by a ray test (shell_pair);
//   6. the "and" and the "or" faces back into kernel shells (working_shell).
// Then the output step splits the kept shell into connected shells and
// checks each (output). A failing phase names itself and why in a
// solid_error record; with LW_SOLID_DEBUG present, traces go to standard
// error (trace).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/boolean_op.h"
#include "core/model/solid_error.h"
#include "engines/brep_core/kernel.h"
#include "engines/brep_core/occt_bridge.h"

namespace corvantile::boolean {

using ::corvantile::BooleanOp;
using solid_error::Result;
using solid_error::SolidError;

// The drivers' error. NoBoundaryShells: a shell pair failed (`cause` says at
// which phase and why) or a solid has no shells; OutputShellRejected: the
// output step's check failed (`defect`).
struct BooleanError {
  enum class Kind : std::uint8_t { NoBoundaryShells, OutputShellRejected };
  Kind kind = Kind::NoBoundaryShells;
  std::string_view operation;  // "or" or "and"
  brep_core::ShellDefect defect = brep_core::ShellDefect::Empty;
  SolidError cause{};
  // "invalid output shell for `{operation}`: no boundary shells." or
  // "invalid output shell for `{operation}`: {defect}."
  std::string text() const;
};

// The error as the solid stack's record: the cause (or the output step's
// defect, Rejected at "output shell") under the operation's name, as in
// "and: divide_faces 1: face 2: parameter along the wire: …".
SolidError to_solid_error(const BooleanError& e);

// The tessellation settings of the shell-pair pipeline's meshes.
inline constexpr brep_core::MeshSettings kMeshSettings{0.05, 0.7853981633974483};

// With `carried`, which holds the first solid's first shell as a chain of
// booleans carries it (meshed at `kMeshSettings`), that shell's boxes and
// meshes are taken from there.
Result<brep_core::KSolid> apply_solid_boolean(BooleanOp op, const brep_core::KSolid& first,
                                              const brep_core::KSolid& second,
                                              const brep_core::CarriedShell* carried = nullptr);
std::expected<brep_core::KSolid, BooleanError> or_solids(const std::vector<brep_core::KShell>& first,
                                                         const std::vector<brep_core::KShell>& second,
                                                         const brep_core::CarriedShell* carried = nullptr);
std::expected<brep_core::KSolid, BooleanError> and_solids(const std::vector<brep_core::KShell>& first,
                                                          const std::vector<brep_core::KShell>& second,
                                                          const brep_core::CarriedShell* carried = nullptr);
// The shell-pair pipeline's "and" shell (pieces inside the other shell)
// or its "or" shell (pieces outside); a failing phase is named by its trace
// label ("create_loops_stores", "divide_faces 0" …) as the error's stage.
// What the boolean leaves of the first shell as it was keeps the first
// shell's handles. With `carried` (holding `shell0`), the first shell's
// boxes and meshes are the carried ones.
Result<brep_core::KShell> boolean_shell(const brep_core::KShell& shell0, const brep_core::KShell& shell1,
                                        bool and_shell, const brep_core::CarriedShell* carried = nullptr);
std::expected<brep_core::KSolid, BooleanError> output_solid(std::string_view operation,
                                                            brep_core::KShell shell);

// The same for OpenCASCADE solids: in through the kernel conversion, out as
// a solid of OpenCASCADE.
Result<brep_core::OcctShape> apply_solid_boolean(BooleanOp op, const brep_core::OcctShape& first,
                                                 const brep_core::OcctShape& second);

// The boolean with a second solid whose shells lie apart (no two of them
// meet, none holds another): its shells go through the shell-pair pipeline
// as one shell, so that each shell of the first solid meets all of them in
// one pass instead of one pass each. The output step splits the kept shell
// into its connected shells as for any boolean.
Result<brep_core::KSolid> apply_solid_boolean_apart(BooleanOp op, const brep_core::KSolid& first,
                                                    const brep_core::KSolid& second,
                                                    const brep_core::CarriedShell* carried = nullptr);
Result<brep_core::OcctShape> apply_solid_boolean_apart(BooleanOp op, const brep_core::OcctShape& first,
                                                       const brep_core::OcctShape& second);

}  // namespace corvantile::boolean
