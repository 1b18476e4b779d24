#pragma once

#include <cstdint>
#include <string>

#include "cli/https_post.h"

// The entry table of the HTTPS plug-in library (over libcurl), which
// `corvantile_https_post_entry` hands out; https_post.cpp forwards to it.
namespace corvantile::https_post {

inline constexpr std::uint32_t kPluginVersion = 1;

struct PluginApi {
  std::uint32_t version;
  // Sends the request through `proxy` ("" for none), reaching the hosts of
  // `no_proxy` directly.
  void (*post)(const Request& request, const std::string& proxy, const std::string& no_proxy);
};

}  // namespace corvantile::https_post

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_https_post_entry();
