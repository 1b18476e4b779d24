#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/svg/font_db.h"

// The font files themselves: what a file says about its faces, shaping a run
// of text in one face and drawing glyph outlines. The one place that talks to
// the font and shaping libraries.
namespace corvantile::font_engine {

// The faces of a font file (`path`) or of font bytes (`data`, when `path` is
// empty), in file order; only scalable sfnt faces (TrueType, OpenType and
// their collections). Each face's index is set; path and data are left to
// the caller. Nothing readable gives an empty list.
std::vector<font_db::FaceInfo> read_faces(const std::string& path, std::string_view data);

// One glyph of a shaped run, in font units.
struct Glyph {
  std::uint32_t id = 0;       // glyph index; 0 is the "missing" glyph
  std::uint32_t cluster = 0;  // index of the first character it stands for
  std::int32_t x_advance = 0;
  std::int32_t y_advance = 0;
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
};

// Receives a glyph outline in font units, y up.
class OutlineSink {
 public:
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float cx, float cy, float x, float y) = 0;
  virtual void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
  virtual void close() = 0;

 protected:
  ~OutlineSink() = default;
};

// A face opened for shaping, scaled to its units per em. Keeps the bytes
// alive for its own life.
class ShapingFace {
 public:
  ShapingFace(font_db::FontBytes bytes, unsigned index);
  ~ShapingFace();
  ShapingFace(const ShapingFace&) = delete;
  ShapingFace& operator=(const ShapingFace&) = delete;

  // The face has glyphs at all.
  bool usable() const;
  bool has_glyph(char32_t code) const;
  // Units per em (1000 when the face gives none).
  unsigned upem() const;

  // Shapes one run with the script, language and direction guessed from its
  // characters; glyphs in visual order.
  std::vector<Glyph> shape(std::span<const char32_t> text) const;

  // Draws a glyph's outline; contours left open are not closed here.
  void draw(std::uint32_t glyph, OutlineSink& sink) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvantile::font_engine
