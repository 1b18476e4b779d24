#pragma once

// Exact booleans of boundary-representation solids.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/boolean_op.h"
#include "engines/brep_core/kernel.h"
#include "engines/brep_core/occt_bridge.h"

namespace corvantile::classic {

using ::corvantile::BooleanOp;

struct BooleanError {
  enum class Kind : std::uint8_t { NoBoundaryShells, OutputShellRejected };
  Kind kind = Kind::NoBoundaryShells;
  std::string_view operation;  // "or" or "and"
  brep_core::ShellDefect defect = brep_core::ShellDefect::Empty;
  std::string text() const;
};

// The "and" shell (pieces inside the other shell) and the "or" shell
// (pieces outside), or nothing when a stage failed.
struct ShellPair {
  brep_core::KShell and_shell;
  brep_core::KShell or_shell;
};

std::expected<brep_core::KSolid, std::string> apply_solid_boolean(BooleanOp op, const brep_core::KSolid& first,
                                                             const brep_core::KSolid& second);
std::expected<brep_core::KSolid, BooleanError> or_solids(const std::vector<brep_core::KShell>& first,
                                                    const std::vector<brep_core::KShell>& second);
std::expected<brep_core::KSolid, BooleanError> and_solids(const std::vector<brep_core::KShell>& first,
                                                     const std::vector<brep_core::KShell>& second);
std::optional<ShellPair> boolean_shell_pair(const brep_core::KShell& shell0, const brep_core::KShell& shell1);
std::expected<brep_core::KSolid, BooleanError> output_solid(std::string_view operation, brep_core::KShell shell);

// The same for OpenCASCADE solids: in through the kernel conversion, out as
// a solid of OpenCASCADE.
std::expected<brep_core::OcctShape, std::string> apply_solid_boolean(BooleanOp op, const brep_core::OcctShape& first,
                                                                const brep_core::OcctShape& second);

}  // namespace corvantile::classic
