#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The entry table of the Unicode plug-in library (over ICU), which
// `corvantile_unicode_entry` hands out; unicode.cpp forwards to it.
namespace corvantile::unicode {

inline constexpr std::uint32_t kPluginVersion = 1;

struct PluginApi {
  std::uint32_t version;
  bool (*is_alphabetic)(char32_t cp);
  bool (*is_number)(char32_t cp);
  std::string (*lower)(std::string_view text);
};

}  // namespace corvantile::unicode

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_unicode_entry();
