#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/io/zip_io.h"

// The entry table of the archive writer's plug-in library (over libzip),
// which `corvantile_zip_write_entry` hands out; zip_io.cpp forwards to it.
namespace corvantile::zip_io {

inline constexpr std::uint32_t kPluginVersion = 1;

struct PluginApi {
  std::uint32_t version;
  // The archive of entries already checked by `write_archive` (at least one,
  // names valid, options in range, sizes below 4 GiB); failures of libzip
  // as "zip entry {name}: …" or "zip finish: …".
  std::expected<std::string, std::string> (*write)(std::span<const NewEntry> entries);
};

}  // namespace corvantile::zip_io

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_zip_write_entry();
