/*
 * Computes unions, intersections and differences of solids by folding their boundary shells into
 * one running shell. apply_solid_boolean maps the operation to or_solids or and_solids; both call
 * fold, which runs boolean_shell once per step and passes the last shell to output_solid. Failures
 * travel as BooleanError up to apply_solid_boolean, which turns them into SolidError. The
 * OpenCASCADE overloads wrap the same path in a conversion on each side.
 */
#include "engines/boolean/boolean.h"

namespace corvantile::boolean {

namespace {

// Joins the two first shells, then the rest of the first solid, then the rest of the second. With
// shells A, B and C, D the order is A with C, then B, then D, each against the result so far.
template <bool KeepAnd>
std::expected<brep_core::KSolid, BooleanError> fold(const std::vector<brep_core::KShell>& first,
                                                    const std::vector<brep_core::KShell>& second,
                                                    const brep_core::CarriedShell* carried) {
  constexpr std::string_view name = KeepAnd ? "and" : "or";
  // The defect is a filler, since text() and to_solid_error() ignore it for this kind; the cause
  // holds the reason.
  auto no_shells = [&](SolidError cause) {
    return std::unexpected(BooleanError{BooleanError::Kind::NoBoundaryShells, name,
                                        brep_core::ShellDefect::Empty, std::move(cause)});
  };
  // Guards the front() calls below. A union with an empty solid is therefore an error, not the
  // other solid.
  if (first.empty() || second.empty())
    return no_shells(SolidError::refused("", "a solid without boundary shells"));
  // The carried data describes the first solid's first shell, so it goes to this pair alone; the
  // later steps work on a new running shell.
  auto pair = boolean_shell(first.front(), second.front(), KeepAnd, carried);
  if (!pair) return no_shells(std::move(pair.error()));
  brep_core::KShell running = std::move(*pair);
  std::optional<SolidError> failed;
  // On failure it leaves the running shell alone and fills `failed`, which the loops may therefore
  // dereference whenever it returns false.
  auto step = [&](const brep_core::KShell& next) {
    auto p = boolean_shell(running, next, KeepAnd);
    if (!p) {
      failed = std::move(p.error());
      return false;
    }
    running = std::move(*p);
    return true;
  };
  for (std::size_t k = 1; k < first.size(); ++k)
    if (!step(first[k])) return no_shells(std::move(*failed));
  for (std::size_t k = 1; k < second.size(); ++k)
    if (!step(second[k])) return no_shells(std::move(*failed));
  return output_solid(name, std::move(running));
}

}  // namespace

// Leaves the cause out; to_solid_error keeps it.
std::string BooleanError::text() const {
  std::string out = "invalid output shell for `" + std::string(operation) + "`: ";
  if (kind == Kind::NoBoundaryShells) return out + "no boundary shells.";
  return out + std::string(brep_core::defect_text(defect)) + ".";
}

SolidError to_solid_error(const BooleanError& e) {
  if (e.kind == BooleanError::Kind::OutputShellRejected)
    return SolidError::rejected(std::string(e.operation) + ": output shell",
                                std::string(brep_core::defect_text(e.defect)));
  return e.cause.within(e.operation);
}

std::expected<brep_core::KSolid, BooleanError> or_solids(const std::vector<brep_core::KShell>& first,
                                                         const std::vector<brep_core::KShell>& second,
                                                         const brep_core::CarriedShell* carried) {
  return fold<false>(first, second, carried);
}

std::expected<brep_core::KSolid, BooleanError> and_solids(const std::vector<brep_core::KShell>& first,
                                                          const std::vector<brep_core::KShell>& second,
                                                          const brep_core::CarriedShell* carried) {
  return fold<true>(first, second, carried);
}

Result<brep_core::KSolid> apply_solid_boolean(BooleanOp op, const brep_core::KSolid& first,
                                              const brep_core::KSolid& second,
                                              const brep_core::CarriedShell* carried) {
  // Starts out holding an empty solid, so an operation without a case below would return that as a
  // success.
  std::expected<brep_core::KSolid, BooleanError> r;
  switch (op) {
    case BooleanOp::Union:
      r = or_solids(first.shells, second.shells, carried);
      break;
    case BooleanOp::Subtract: {
      // A minus B is A and the inside-out B. The inversion makes a new solid and leaves the
      // caller's untouched.
      const brep_core::KSolid copy = brep_core::inverted(second);
      r = and_solids(first.shells, copy.shells, carried);
      break;
    }
    case BooleanOp::Intersect:
      r = and_solids(first.shells, second.shells, carried);
      break;
  }
  if (!r) return std::unexpected(to_solid_error(r.error()));
  return std::move(*r);
}

namespace {

// Both solids in through the kernel conversion, `boolean` on them, the
// result out as a solid of OpenCASCADE.
template <class Boolean>
Result<brep_core::OcctShape> through_kernel(const brep_core::OcctShape& first,
                                            const brep_core::OcctShape& second, Boolean&& boolean) {
  // The first failing step ends the run and its error is returned unchanged.
  auto a = brep_core::import_solid(first, true);
  if (!a) return std::unexpected(a.error());
  auto b = brep_core::import_solid(second, true);
  if (!b) return std::unexpected(b.error());
  auto r = boolean(*a, *b);
  if (!r) return std::unexpected(r.error());
  return brep_core::export_solid(*r);
}

}  // namespace

Result<brep_core::OcctShape> apply_solid_boolean(BooleanOp op, const brep_core::OcctShape& first,
                                                 const brep_core::OcctShape& second) {
  return through_kernel(first, second, [&](const brep_core::KSolid& a, const brep_core::KSolid& b) {
    return apply_solid_boolean(op, a, b);
  });
}

// Puts all elements of the second solid's shells into a single shell. For 2 shells against 3, fold
// then runs 2 shell pairs instead of 4.
Result<brep_core::KSolid> apply_solid_boolean_apart(BooleanOp op, const brep_core::KSolid& first,
                                                    const brep_core::KSolid& second,
                                                    const brep_core::CarriedShell* carried) {
  brep_core::KSolid joined;
  // Without shells `joined` stays empty too, so fold reports the missing shells instead of
  // receiving one empty shell.
  if (!second.shells.empty()) {
    brep_core::KShell all;
    for (const brep_core::KShell& shell : second.shells) all.insert(all.end(), shell.begin(), shell.end());
    joined.shells.push_back(std::move(all));
  }
  return apply_solid_boolean(op, first, joined, carried);
}

Result<brep_core::OcctShape> apply_solid_boolean_apart(BooleanOp op, const brep_core::OcctShape& first,
                                                       const brep_core::OcctShape& second) {
  return through_kernel(first, second, [&](const brep_core::KSolid& a, const brep_core::KSolid& b) {
    return apply_solid_boolean_apart(op, a, b);
  });
}

}  // namespace corvantile::boolean
