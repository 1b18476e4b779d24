#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/svg/font_db.h"
#include "core/svg/svg_tree.h"

// Laying out SVG text: shaping in faces chosen by the font database, glyph
// outlines as path data.
namespace corvantile::svg_text {

// One character of a text element after white-space processing, with the
// positioning attributes that address it.
struct Char {
  char32_t code = 0;
  std::uint32_t span = 0;  // index into `Input::spans`
  std::optional<double> x;
  std::optional<double> y;
  double dx = 0.0;
  double dy = 0.0;
  double rotate = 0.0;  // degrees
};

// The style of a run of characters (a text or tspan element).
struct Span {
  svg_tree::TextSpan font;  // families, size, weight, style, stretch, spacing (text left empty)
  svg_tree::TextAnchor anchor = svg_tree::TextAnchor::Start;
  std::optional<svg_tree::Fill> fill;
  std::optional<svg_tree::Stroke> stroke;
  bool visible = true;
};

struct Input {
  std::vector<Char> chars;
  std::vector<Span> spans;
};

struct Output {
  std::vector<svg_tree::TextChunk> chunks;
  // One path per run of a span set in one face, in the text's user space;
  // the caller sets ids and transforms.
  std::vector<svg_tree::Path> paths;
  // The families that served each span's first character, by span (empty
  // when nothing could be set).
  std::vector<std::string> used_families;
};

// Shapes and places text. Faces are loaded on first use and kept for the
// life of the object; one object serves one parse (not shared between
// threads).
class Layout {
 public:
  // `default_family` serves text whose families are all missing.
  Layout(std::shared_ptr<const font_db::FontDb> fonts, std::string default_family);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  Output layout(const Input& input);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvantile::svg_text
