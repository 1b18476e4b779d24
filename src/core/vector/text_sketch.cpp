/*
 * Turns text into a sketch by writing a small SVG document, one text element per line, and sending
 * it through the normal vector import. Font lookup, outlining and clean-up are therefore those of
 * any SVG input. The options are adjusted on a copy so that the helper document's units and canvas
 * don't show in the result, and the notes are then reworded to speak of the text rather than of an
 * SVG file.
 */
#include "core/vector/text_sketch.h"

#include <algorithm>
#include <cmath>

#include "core/io/xml.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::vector {

namespace {

// Where a line is anchored on the 1000-unit canvas and which part of the line sits there: left at
// 0, centre at 500, right at 1000.
struct Alignment {
  double x;
  const char* anchor;
};

Alignment alignment(options::TextAlign a) {
  switch (a) {
    case options::TextAlign::Center:
      return {500.0, "middle"};
    case options::TextAlign::Right:
      return {1000.0, "end"};
    case options::TextAlign::Left:
      break;
  }
  return {0.0, "start"};
}

// Characters XML 1.0 cannot hold (controls other than tab, line feed and
// carriage return, and the two non-characters U+FFFE and U+FFFF) draw
// nothing: they are left out rather than failing the whole text.
std::string xml_characters(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = pos;
    const auto cp = utf8::decode(line, pos);
    // Bytes that don't decode show as a replacement character, whereas forbidden characters are
    // left out.
    if (!cp) {
      utf8::append(out, U'\uFFFD');
      continue;
    }
    const char32_t c = *cp;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) continue;
    out.append(line.substr(start, pos - start));
  }
  return out;
}

// The value is written as it stands, so free text such as the font family must be escaped by the
// caller.
void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

}  // namespace

std::string xml_escape(std::string_view text) {
  return xml::escaped(text, xml::Quotes::Double);
}

core::CoreResult<geom2d::VectorSketch> text_to_sketch(const options::TextOptions& text,
                                                      const options::VectorOptions& options,
                                                      std::span<const svg::FontData> fonts,
                                                      svg::FontAdvice advice) {
  if (utf8::trim_white_space(text.text).empty()) {
    return std::unexpected(core::CoreError::invalid_option("text is empty"));
  }
  // The text's own font wins over the general font option, and sans-serif is the last resort.
  const std::string family =
      text.font ? *text.font : (options.font ? *options.font : std::string("sans-serif"));
  if (!(std::isfinite(text.size_mm) && text.size_mm > 0.0)) {
    return std::unexpected(core::CoreError::invalid_option("size must be a positive number of mm"));
  }
  const Alignment align = alignment(text.align);
  std::string body;
  std::string_view rest = text.text;
  for (std::size_t i = 0;; ++i) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A carriage return is dropped only in front of a line feed, so CRLF text splits like LF text.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    body += "<text";
    attribute(body, "x", numfmt::shortest_plain(align.x));
    // The first baseline lies one text size down. With size 10 and line spacing 1.5 the baselines
    // are at 10, 25 and 40.
    attribute(
        body, "y",
        numfmt::shortest_plain(text.size_mm + static_cast<double>(i) * text.size_mm * text.line_spacing));
    attribute(body, "font-family", xml_escape(family));
    attribute(body, "font-size", numfmt::shortest_plain(text.size_mm));
    attribute(body, "text-anchor", align.anchor);
    attribute(body, "letter-spacing", numfmt::shortest_plain(text.letter_spacing));
    body += '>';
    body += xml_escape(xml_characters(line));
    body += "</text>";
    // The test comes after the element is written, so the last line is kept; a closing line feed
    // adds an empty element.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  const std::string doc =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000" viewBox="0 0 1000 1000">)" +
      body + "</svg>";
  options::VectorOptions opts = options;
  // The numbers above are millimetres, whatever unit the caller's options name.
  opts.units = options::VectorUnit::Mm;
  // The canvas here is only a helper, so a canvas origin would place the text relative to an
  // arbitrary page; the minimum corner is used instead.
  if (opts.origin == options::CanvasOrigin::Canvas) opts.origin = options::CanvasOrigin::Min;
  opts.font = family;
  auto sketch = svg::import_vector(doc, core::InputFormat::Svg, opts, fonts, advice);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  auto& notes = sketch->report.notes;
  // The match is on the message wording, so this phrase must stay in step with the note it
  // removes.
  std::erase_if(notes, [](const core::Note& n) {
    return n.message.find("converted to outlines") != std::string::npos;
  });
  // Outside the command line, the note is held back when the family was reported missing, as it
  // would contradict that warning.
  if (advice == svg::FontAdvice::CommandLine || !svg::warns_font_missing(notes, family))
    core::push_note(notes, "text set in '" + family + "' at " + numfmt::shortest_plain(text.size_mm) + " mm");
  return sketch;
}

}  // namespace corvantile::vector
