#include "cli/https_post.h"

#include <cstdlib>
#include <expected>
#include <string>

#include "cli/https_post_plugin.h"
#include "core/util/plugin.h"

namespace corvantile::https_post {

namespace {

const char* first_set(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return nullptr;
}

}  // namespace

std::string proxy_from_environment() {
  const char* v =
      first_set({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"});
  return v ? v : "";
}

std::string no_proxy_from_environment() {
  const char* v = std::getenv("NO_PROXY");
  if (!v) v = std::getenv("no_proxy");
  return v ? v : "";
}

// The request goes through the plug-in library, loaded on the first
// request: the program starts without libcurl. Without the plug-in nothing is
// sent (the outcome of a request is never read).
void post(const Request& request) {
  auto api = plugin::table<PluginApi>("https_post", kPluginVersion, "the request sender");
  if (!api) return;
  (*api)->post(request, proxy_from_environment(), no_proxy_from_environment());
}

}  // namespace corvantile::https_post
