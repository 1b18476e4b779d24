/*
 * Wraps the core option reader and its check for non-finite numbers so that both fail with
 * document errors.
 */
#include "doc/options_set.h"

#include <string>
#include <string_view>
#include <utility>

namespace corvantile::options {

doc::DocResult<OptionsJson> options_from_value(const Json& value) {
  constexpr std::string_view kPrefix = "bad options JSON: ";
  ReadResult<OptionsJson> r = option_set_from_value(value);
  if (!r)
    return std::unexpected(doc::DocError::invalid(std::string(kPrefix) + value_read::located(r.error())));
  return std::move(*r);
}

std::expected<void, doc::DocError> check_finite(const OptionsJson& options) {
  // A text here means a problem was found; no text means the set passes.
  if (std::optional<std::string> bad = non_finite_problem(options))
    return std::unexpected(doc::DocError::invalid(std::move(*bad)));
  return {};
}

}  // namespace corvantile::options
