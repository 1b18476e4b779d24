#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/occt/occt_step.h"

// The entry table of the STEP reader's plug-in library (over OpenCASCADE),
// which `corvantile_occt_step_entry` hands out; occt_step.cpp forwards to it.
namespace corvantile::occt_step {

inline constexpr std::uint32_t kPluginVersion = 2;

struct PluginApi {
  std::uint32_t version;
  // An open file, or null when the text could not be parsed.
  void* (*parse)(std::string_view text, const ReadSettings& settings);
  void (*destroy)(void* file);
  const std::vector<ShellEntry>& (*shells)(const void* file);
  bool (*has_assembly)(const void* file);
  std::optional<PolygonMesh> (*mesh_first)(void* file, std::uint64_t number);
  std::optional<PolygonMesh> (*mesh_second)(void* file, std::uint64_t number);
};

}  // namespace corvantile::occt_step

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_occt_step_entry();
