#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/svg/font_engine.h"

// The entry table of the font engine's plug-in library (over FreeType and
// HarfBuzz), which `corvantile_font_engine_entry` hands out; font_engine.cpp
// forwards to it.
namespace corvantile::font_engine {

inline constexpr std::uint32_t kPluginVersion = 1;

struct PluginApi {
  std::uint32_t version;
  std::vector<font_db::FaceInfo> (*read_faces)(const std::string& path, std::string_view data);
  // A face for shaping over bytes the caller keeps alive; never null.
  void* (*open_face)(const std::string& bytes, unsigned index);
  void (*close_face)(void* face);
  std::uint32_t (*glyph_count)(const void* face);
  bool (*has_glyph)(const void* face, char32_t code);
  unsigned (*upem)(const void* face);
  std::vector<Glyph> (*shape)(const void* face, std::span<const char32_t> text);
  void (*draw)(const void* face, std::uint32_t glyph, OutlineSink& sink);
};

}  // namespace corvantile::font_engine

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_font_engine_entry();
