// The analytics endpoint of the test program corvantile-telemetry-test, which
// only the test suite builds and runs: the address and the certificate to
// trust come from the environment (a local server the test starts), and the
// key is a fixed dummy that no service knows. The release program has none
// of this.

#include <atomic>
#include <cstdlib>

#include "cli/telemetry_build.h"
#include "core/util/fatal.h"

namespace corvantile::telemetry {

BuildSettings build_settings() {
  // With CORVANTILE_TEST_FATAL set, the first look at the settings is a fatal
  // internal error, so that the tests can watch the fatal-error hook.
  static std::atomic<bool> failed{false};
  if (std::getenv("CORVANTILE_TEST_FATAL") && !failed.exchange(true))
    fatal::fail("fatal error asked for by a test");
  const char* url = std::getenv("CORVANTILE_TEST_ANALYTICS_URL");
  const char* ca = std::getenv("CORVANTILE_TEST_ANALYTICS_CA");
  return BuildSettings{url ? url : "", "tst_00000000000000000000000000000000000000000000", ca ? ca : ""};
}

}  // namespace corvantile::telemetry
