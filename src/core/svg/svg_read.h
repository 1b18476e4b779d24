#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/svg/font_db.h"
#include "core/svg/svg_tree.h"

// The SVG reader: SVG or gzip-compressed SVG bytes in, the render tree out.
//
// It parses the XML (internal entities expand, nothing external is loaded),
// applies the CSS cascade (presentation attributes, `<style>` sheets,
// `style` attributes, !important), inherits properties, places elements by
// their transforms (the attribute, or the CSS property that overrides it,
// about their transform-origin), resolves `use`,
// `symbol` and nested `svg` viewports, turns basic shapes and path data into
// path data, resolves paint servers, clip paths (not applied) and masks
// (flagged), records images without decoding them, and lays out text into
// glyph outlines with the fonts of `ReadOptions::fonts`. References
// (`href`, `url()`, `@import`) are followed only within the document.
namespace corvantile::svg_read {

struct ReadOptions {
  // Pixels per inch for physical units (mm, cm, in, pt, pc, Q).
  double dpi = 96.0;
  // Font size of the root element, in pixels.
  double font_size = 16.0;
  // The family of text whose own families are not installed.
  std::string default_font_family = "sans-serif";
  // Fonts for text; without them, text gives no outlines (its chunks and
  // spans are still recorded).
  std::shared_ptr<const font_db::FontDb> fonts;
  // Bound on the inflated size of compressed input.
  std::size_t max_inflated_bytes = std::size_t{1} << 29;
  // Bound on the elements the tree may hold once `use` references are
  // expanded, each byte of text counted as one more.
  std::size_t max_elements = 2'000'000;
  // Bound on the bytes of text once `use` references are expanded: every
  // character is an outline to lay out and clean.
  std::size_t max_text_bytes = 100'000;
  // Bound on the chords the drawing's outlines make when flattened within
  // `chord_tolerance` (pixels of the document, where the transforms of the
  // tree end): shapes and glyph outlines wherever `use` places them, each
  // move counted as one more (see `svg_tree::chord_count`). The bounds above
  // count elements and characters whatever their size, while flattening
  // grows with size, and every segment is kept until the sketch is written.
  // At 0.05 mm a character of 10 pt text makes about 22 chords, at a font
  // size of one metre about 175 and of a kilometre about 1,900; the 100,000
  // characters the text bound allows make about 2.2 million at 10 pt.
  std::uint64_t max_chords = 4'000'000;
  // 0.05 mm at 96 pixels per inch.
  double chord_tolerance = 0.05 * 96.0 / 25.4;
};

// The error text of a drawing whose outlines flatten into more than
// `max_chords` chords.
std::string too_many_chords(std::uint64_t max_chords);

// Reads a document. Errors are one-line texts ("mismatched tag at line 3
// column 5", "the root element is not <svg>", …).
std::expected<svg_tree::RenderTree, std::string> read_svg(std::string_view bytes, const ReadOptions& options);

}  // namespace corvantile::svg_read
