#pragma once

#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/model/solid_error.h"
#include "kernel/lib/body.h"

// The exact-to-mesh fallback of the operations on bodies that have both an
// exact way and a faceted way (booleans, chains of booleans, combine,
// fillets, push/pull), decided here once and asked by each of them:
//
// - the exact way is tried only when the operation's inputs are exact solids;
// - its body is taken, as built exactly, when the exact attempt accepts it
//   (the attempt makes its own checks: closure, volume, validity);
// - else the faceted way is tried, told why the exact one was passed over
//   (nothing when it wasn't tried), and its answer stands: a body built on
//   meshes, which the document notes as "{what} was built on meshes", or its
//   error, into which the faceted way may work the exact attempt's reason.
namespace corvantile::lib {

// Whether the body is an exact solid, and whether every body is: the
// exact way is open.
inline bool is_exact_solid(const Body& body) {
  return std::holds_alternative<brep::Solid>(body);
}
inline bool all_exact_solids(std::span<const Body> bodies) {
  for (const Body& body : bodies)
    if (!is_exact_solid(body)) return false;
  return true;
}

// The rule above. `exact` gives the accepted exact body or why there is
// none (`solid_error::Result<Body>`); `faceted` takes a pointer to that
// reason (null when the exact way wasn't tried) and gives the answer. The
// answer's type is the faceted way's: an expected of a `BuiltBody` (the
// exact body comes back with `BuildKind::exact`) or of a `Body`.
template <class Exact, class Faceted>
auto exact_else_faceted(bool exact_open, Exact&& exact, Faceted&& faceted)
    -> std::invoke_result_t<Faceted, const solid_error::SolidError*> {
  using Answer = std::invoke_result_t<Faceted, const solid_error::SolidError*>;
  std::optional<solid_error::SolidError> passed_over;
  if (exact_open) {
    solid_error::Result<Body> body = std::forward<Exact>(exact)();
    if (body) {
      if constexpr (std::is_same_v<typename Answer::value_type, BuiltBody>)
        return BuiltBody{std::move(*body), BuildKind::exact};
      else
        return std::move(*body);
    }
    passed_over = std::move(body.error());
  }
  return std::forward<Faceted>(faceted)(passed_over ? &*passed_over : nullptr);
}

}  // namespace corvantile::lib
