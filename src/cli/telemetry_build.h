#pragma once

// The analytics endpoint of this build. The values come from build settings
// (CMake cache variables) and are empty by default: a build with an empty
// address or key never sends anything.

#include <string>

namespace corvantile::telemetry {

struct BuildSettings {
  std::string base_url;  // https://host of the ingestion endpoint
  std::string api_key;   // the analytics project key
  std::string ca_file;   // a certificate bundle to trust instead of the system's; empty: the system's
};

BuildSettings build_settings();

}  // namespace corvantile::telemetry
