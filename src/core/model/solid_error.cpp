/*
 * Grows an error's stage path outwards, one enclosing stage at a time, and joins it to the detail
 * only for printing.
 */
#include "core/model/solid_error.h"

#include <exception>
#include <ostream>

namespace corvantile::solid_error {

SolidError SolidError::within(std::string_view outer) const& {
  // The temporary copy selects the && overload, so this does not call itself.
  return SolidError(*this).within(outer);
}

SolidError SolidError::within(std::string_view outer) && {
  // Stage "corefine" within "boolean" becomes "boolean: corefine"; an empty stage becomes just
  // "boolean".
  stage = stage.empty() ? std::string(outer) : std::string(outer) + ": " + stage;
  return std::move(*this);
}

std::string SolidError::text() const {
  return stage.empty() ? detail : stage + ": " + detail;
}

std::ostream& operator<<(std::ostream& out, const SolidError& error) {
  return out << error.text();
}

}  // namespace corvantile::solid_error
