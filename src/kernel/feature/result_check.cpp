/*
 * Decides whether a freshly built solid may be kept, by asking first whether it is closed and then
 * whether its volume agrees with a prediction. The exact checks answer a failure with an empty
 * optional, so a caller can go on to another form, while the mesh checks answer with a worded
 * rejection. All of them share the one tolerance band in volume_matches.
 */
#include "kernel/feature/result_check.h"

#include <cmath>
#include <utility>

#include "core/util/numfmt.h"
#include "kernel/lib/checks.h"

namespace corvantile::feature {

using solid_error::SolidError;

// The fixed 0.05 keeps small volumes from an unreachably narrow band: an expected 1 mm³ allows
// 0.07 either way, an expected 100 mm³ allows 2.05.
bool volume_matches(double measured, double expected) {
  return std::abs(expected) * 0.02 + 0.05 >= std::abs(measured - expected);
}

std::optional<lib::Body> check_exact_result(brep::Result<brep::Solid> construction, double expected) {
  if (!construction) return std::nullopt;
  brep::Solid solid = std::move(*construction);
  const lib::Measure m = lib::orient_and_measure(solid);
  if (!m.closed || !volume_matches(m.volume, expected)) return std::nullopt;
  return lib::Body{std::move(solid)};
}

std::optional<lib::Body> check_exact_closed_form(brep::Result<brep::Solid> construction, double expected) {
  bool turned = false;
  return check_exact_closed_form(std::move(construction), expected, turned);
}

std::optional<lib::Body> check_exact_closed_form(brep::Result<brep::Solid> construction, double expected,
                                                 bool& turned) {
  turned = false;
  if (!construction) return std::nullopt;
  brep::Solid solid = std::move(*construction);
  if (!brep::all_shells_closed(solid)) return std::nullopt;
  double v = brep::integrated_volume(solid);
  // Zero has to go before the band is asked: with an expected 0.01 the band is 0.0502, and a
  // volume of 0 would pass.
  if (!std::isfinite(v) || v == 0.0) return std::nullopt;
  // Turning every face over only changes the sign of the enclosed volume.
  const bool inside_out = v < 0.0;
  if (inside_out) {
    solid = brep::flip_faces(solid);
    v = -v;
  }
  if (!volume_matches(v, expected)) return std::nullopt;
  // Set only after the volume matched, so a refused solid reports false even if it was flipped on
  // the way.
  turned = inside_out;
  return lib::Body{std::move(solid)};
}

solid_error::Result<lib::BuiltBody> check_mesh_result(const mesh_boolean::Solid& solid, double expected,
                                                      std::string_view feature) {
  return check_mesh_body(lib::from_boolean_solid(solid), expected, feature);
}

solid_error::Result<lib::BuiltBody> check_mesh_body(lib::BodyMesh mesh, double expected,
                                                    std::string_view feature) {
  const auto rejected = [&](std::string why) {
    return std::unexpected(SolidError::rejected(std::string(feature) + ": faceted result", std::move(why)));
  };
  lib::Body body = std::move(mesh);
  const lib::Measure m = lib::measure_body(body);
  if (!m.closed) return rejected("the feature didn't make a closed solid");
  const double v = m.volume;
  if (!volume_matches(v, expected)) {
    return rejected("the feature made " + numfmt::fixed(v, 1) + " mm³ where " + numfmt::fixed(expected, 1) +
                    " mm³ was expected");
  }
  return lib::BuiltBody{std::move(body), lib::BuildKind::faceted};
}

}  // namespace corvantile::feature
