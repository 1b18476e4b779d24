#pragma once

#include <string_view>

namespace corvantile::boolean {

// True while the environment variable LW_SOLID_DEBUG is present (any value);
// looked up anew at every call.
bool debug_enabled();
// "debug solid: {label} failed" on standard error, when debugging is on.
void trace_failed(std::string_view label);

}  // namespace corvantile::boolean
