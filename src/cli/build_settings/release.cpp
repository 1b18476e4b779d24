// The analytics endpoint of a release build, from the build settings
// CORVANTILE_ANALYTICS_HOST and CORVANTILE_ANALYTICS_KEY (both empty unless
// the build sets them).

#include "cli/telemetry_build.h"

namespace corvantile::telemetry {

BuildSettings build_settings() {
  return BuildSettings{CORVANTILE_ANALYTICS_HOST, CORVANTILE_ANALYTICS_KEY, ""};
}

}  // namespace corvantile::telemetry
