#include "cli/https_post_plugin.h"

#include <curl/curl.h>

#include <string>

namespace corvantile::https_post {

namespace {

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

void post(const Request& request, const std::string& proxy, const std::string& no_proxy) {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.timeout_ms);
#if LIBCURL_VERSION_NUM >= 0x075700
  // The process ends right after the request: a name lookup still running
  // at the time limit is left behind rather than waited for.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  // An explicit proxy (or "" for none) keeps libcurl from reading the
  // variables in its own order.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!no_proxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);

  (void)curl_easy_perform(curl);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

constexpr PluginApi kApi{kPluginVersion, post};

}  // namespace

}  // namespace corvantile::https_post

extern "C" __attribute__((visibility("default"))) const void* corvantile_https_post_entry() {
  return &corvantile::https_post::kApi;
}
