#pragma once

// One HTTPS POST whose outcome nobody reads, over libcurl: certificate checks
// on, a hard limit on the whole call, the proxy named by the environment.

#include <string>

namespace corvantile::https_post {

struct Request {
  std::string url;
  std::string body;     // sent as application/json
  std::string ca_file;  // certificates to trust instead of the system's; empty: the system's
  long timeout_ms = 1000;
};

// The proxy for the request, from the first set of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy (empty: none).
std::string proxy_from_environment();
// The hosts reached without the proxy: NO_PROXY, else no_proxy.
std::string no_proxy_from_environment();

// Sends the request and waits until it is answered, fails or runs out of
// time; every outcome is ignored.
void post(const Request& request);

}  // namespace corvantile::https_post
