// The values of the project actions' own options and numbers: --plate
// sizes and the rounded numbers of `project measure`.

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "cli/projects.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::projects {

namespace {

cli_error::Error plate_error(std::string_view value) {
  return cli_error::invalid_option_error(
      fmt::format("--plate {}: give WIDTHxDEPTH in mm, like 256x256", value));
}

// A positive finite decimal number, white space around it allowed.
std::optional<double> plate_side(std::string_view text) {
  text = utf8::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // An endless plate is no size to lay bodies out on.
  if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

cli_error::Result<std::pair<double, double>> parse_plate(std::string_view value) {
  std::size_t split = std::string_view::npos;
  std::size_t width = 0;
  for (std::string_view sep : {std::string_view("x"), std::string_view("X"), std::string_view("×")}) {
    const std::size_t at = value.find(sep);
    if (at < split) {
      split = at;
      width = sep.size();
    }
  }
  if (split == std::string_view::npos) return std::unexpected(plate_error(value));
  const std::optional<double> w = plate_side(value.substr(0, split));
  const std::optional<double> d = plate_side(value.substr(split + width));
  if (!w || !d) return std::unexpected(plate_error(value));
  return std::pair{*w, *d};
}

std::string measure_number(double v, unsigned decimals) {
  const double f = std::pow(10.0, static_cast<double>(decimals));
  // std::round rounds halves away from zero.
  const double r = std::round(v * f) / f;
  return numfmt::shortest_plain(std::isfinite(r) ? r : v);
}

}  // namespace corvantile::projects
