/*
 * Searches an option set for infinite or NaN doubles and words the first one found as a message.
 * find_non_finite picks its way down by type at compile time, extending the dotted key as it goes,
 * and hands the key and number back up to non_finite_problem.
 */
#include "core/options/options.h"

#include <cmath>
#include <optional>
#include <type_traits>

#include "core/options/fields.h"
#include "core/util/numfmt.h"

namespace corvantile::options {

namespace {

struct NonFinite {
  std::string key;
  double value = 0.0;
};

// The first number below `x` that is not finite, with its dotted key.
template <typename T>
std::optional<NonFinite> find_non_finite(const T& x, const std::string& key) {
  if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(x)) return NonFinite{key, x};
  } else if constexpr (fields::IsOptional<T>::value) {
    if (x) return find_non_finite(*x, key);
  } else if constexpr (fields::IsVector<T>::value) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto bad = find_non_finite(x[i], key + "[" + numfmt::integer(static_cast<unsigned long long>(i)) + "]");
      if (bad) return bad;
    }
  } else if constexpr (std::is_same_v<T, LayerDepth>) {
    return find_non_finite(x.depth, key);
  } else if constexpr (fields::Described<T>) {
    std::optional<NonFinite> bad;
    // for_each visits every field regardless, so the test on bad keeps the first find and skips
    // the later fields.
    fields::for_each<T>([&](const auto& f) {
      if (!bad)
        bad =
            find_non_finite(x.*(f.member), key.empty() ? std::string(f.key) : key + "." + std::string(f.key));
    });
    return bad;
  }
  // Reached by finite numbers, empty optionals, and types that hold no double, such as strings and
  // enumerations.
  return std::nullopt;
}

}  // namespace

OptionsJson default_options() {
  return OptionsJson{};
}

std::optional<std::string> non_finite_problem(const OptionsJson& options) {
  std::optional<NonFinite> bad = find_non_finite(options, "");
  if (!bad) return std::nullopt;
  return bad->key + " must be a finite number, not " + numfmt::shortest_plain(bad->value);
}

}  // namespace corvantile::options
