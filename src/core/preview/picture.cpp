/*
 * Holds the SVG building blocks for previews, such as numbers, colours, header and escaped text,
 * and the picture of a flat sketch built from them. render_vector_picture lays out a box around
 * the sketch's bounds, opens the document with svg_header, writes each path through path_data
 * inside a group that flips y, then adds caption and legend below in unflipped coordinates. Layer
 * colours come from layer_colour for both paths and legend, so the two agree.
 */
#include "core/preview/picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::preview {

namespace {

// The caption calls open paths red, so the wording there depends on this colour.
constexpr std::string_view kOpenPathColour = "#D62828";

// Whether XML allows the character in a document.
bool xml_char(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

// Two hex digits per channel, high half first: 214, 40, 40 becomes #D62828.
std::string colour_text(const Rgb& c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "#";
  for (const std::uint8_t v : {c.r, c.g, c.b}) {
    s += kHex[v >> 4];
    s += kHex[v & 15];
  }
  return s;
}

void append_number(std::string& out, double v) {
  // Room for any finite double written out in full, as the largest has 309 digits before the
  // point.
  char buf[512];
  const char* end = numfmt::trimmed_to(buf, buf + sizeof buf, v, 4);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Leaves the svg element open; the caller has to append the closing tag.
std::string svg_header(const ViewBox& box, options::Background background) {
  std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox=")";
  append_number(s, box.x);
  s += ' ';
  append_number(s, box.y);
  s += ' ';
  append_number(s, box.width);
  s += ' ';
  append_number(s, box.height);
  s += R"(" width="800" height=")";
  // The width is fixed at 800, so the height follows from the shape of the box: 200 by 100 gives
  // 400. The box width must not be zero.
  append_number(s, 800.0 * box.height / box.width);
  s += R"(" font-family="-apple-system, Helvetica, Arial, sans-serif">)";
  s += '\n';
  if (background == options::Background::Transparent) return s;
  s += R"(<rect x=")";
  append_number(s, box.x);
  s += R"(" y=")";
  append_number(s, box.y);
  s += R"(" width=")";
  append_number(s, box.width);
  s += R"(" height=")";
  append_number(s, box.height);
  s += R"(" fill=")";
  s += background == options::Background::Dark ? "#1E1E1E" : "#FAFAF8";
  s += "\"/>\n";
  return s;
}

std::string_view text_colour(options::Background background) {
  return background == options::Background::Dark ? "#DDD" : "#333";
}

// Only `text` is escaped. `colour` goes into an attribute as it is and must already be valid
// there.
void svg_text(std::string& out, double x, double y, double size, std::string_view colour,
              std::string_view text) {
  out += R"(<text x=")";
  append_number(out, x);
  out += R"(" y=")";
  append_number(out, y);
  out += R"(" font-size=")";
  append_number(out, size);
  out += R"(" fill=")";
  out += colour;
  out += "\">";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    // The loop relies on decode moving `pos` forward, for malformed bytes as well. `at` keeps the
    // start so that a good character can be copied byte for byte.
    const std::optional<char32_t> cp = utf8::decode(text, pos);
    if (!cp) {
      // Malformed UTF-8 would make the whole document unreadable to an XML parser, so a
      // replacement character stands in for it.
      utf8::append(out, 0xFFFD);
      continue;
    }
    switch (*cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // Barred characters are dropped, since XML 1.0 does not allow them even as escapes.
        if (xml_char(*cp)) out.append(text.substr(at, pos - at));
    }
  }
  out += "</text>\n";
}

std::string size_label(options::SizeUnit units, std::span<const double> values) {
  std::string s;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += " × ";
    // Values are in millimetres; the factor is 1 / 25.4, so 50.8 becomes 2 inches.
    const double v = units == options::SizeUnit::In ? values[i] * 0.03937007874015748 : values[i];
    s += numfmt::fixed(v, 2);
  }
  s += units == options::SizeUnit::In ? " in" : " mm";
  return s;
}

// The sketch's own colour table wins, with its first match. Other layers take a palette colour by
// their place in `distinct`, starting over at its end; a name missing from both gets the first
// colour.
std::string layer_colour(std::span<const geom2d::LayerColor> layers, std::span<const std::string> distinct,
                         std::string_view name) {
  for (const geom2d::LayerColor& l : layers) {
    if (l.name == name) return colour_text({l.red, l.green, l.blue});
  }
  const auto it = std::find(distinct.begin(), distinct.end(), name);
  const std::size_t k =
      it == distinct.end() ? 0 : static_cast<std::size_t>(it - distinct.begin()) % PALETTE.size();
  return colour_text(PALETTE[k]);
}

// Counts UTF-8 characters by skipping continuation bytes, so that "×", which is two bytes, counts
// once in the width estimates.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string path_data(const geom2d::Path2D& path) {
  std::string d = "M";
  auto point = [&d](geom2d::Point2 p) {
    append_number(d, p.x);
    d += ' ';
    append_number(d, p.y);
  };
  point(path.start);
  for (const geom2d::PathSeg& seg : path.segs) {
    if (const auto* l = std::get_if<geom2d::LineSeg>(&seg)) {
      d += " L";
      point(l->to);
    } else if (const auto* c = std::get_if<geom2d::CubicSeg>(&seg)) {
      d += " C";
      point(c->c1);
      d += ' ';
      point(c->c2);
      d += ' ';
      point(c->to);
    } else {
      const auto& a = std::get<geom2d::ArcSeg>(seg);
      const double sweep = geom2d::arc_sweep(a);
      const geom2d::Point2 end = geom2d::arc_point(a, a.end_angle);
      // The path is drawn in a group with y up, where SVG's positive sweep direction is
      // counter-clockwise.
      const char* s = a.ccw ? "1" : "0";
      auto radii = [&] {
        append_number(d, a.radius);
        d += ' ';
        append_number(d, a.radius);
      };
      // An SVG arc that ends where it starts draws nothing, so a full circle is written as two
      // halves. Radius 1 around the origin from angle 0 goes through (-1,0) and back to (1,0).
      if (std::abs(std::abs(sweep) - 2 * std::numbers::pi) <= 1e-6) {
        const geom2d::Point2 mid = geom2d::arc_point(a, a.start_angle + sweep / 2);
        d += " A";
        radii();
        d += " 0 0 ";
        d += s;
        d += ' ';
        point(mid);
        d += " A";
        radii();
        d += " 0 0 ";
        d += s;
        d += ' ';
        point(end);
      } else {
        d += " A";
        radii();
        // Two end points and a radius fit both a short and a long arc; the first flag picks the
        // long one. A sweep of 270° sets it, one of 90° does not.
        d += std::abs(sweep) > std::numbers::pi ? " 0 1 " : " 0 0 ";
        d += s;
        d += ' ';
        point(end);
      }
    }
  }
  if (path.closed) d += " Z";
  return d;
}

std::string render_vector_picture(const geom2d::VectorSketch& sketch,
                                  const options::PictureOptions& picture) {
  const geom2d::PathBounds& b = sketch.bounds;
  const double w = std::max(b.max_x - b.min_x, 1e-6);
  const double h = std::max(b.max_y - b.min_y, 1e-6);
  const double m = std::max(w, h);
  const double margin = std::max(0.06 * m, 1.0);
  const double f = std::max(0.08 * m, 3.0);

  // Layer names in order of first use, which fixes both their fallback colours and the order of
  // the legend.
  std::vector<std::string> distinct;
  for (const geom2d::Path2D& p : sketch.paths) {
    if (std::find(distinct.begin(), distinct.end(), p.layer) == distinct.end()) distinct.push_back(p.layer);
  }
  const auto open = static_cast<std::size_t>(std::count_if(
      sketch.paths.begin(), sketch.paths.end(), [](const geom2d::Path2D& p) { return !p.closed; }));
  const std::size_t closed = sketch.paths.size() - open;

  std::vector<std::string> parts;
  if (picture.size) {
    const double extents[] = {w, h};
    parts.push_back(size_label(picture.units, extents));
  }
  if (picture.summary) {
    parts.push_back(numfmt::integer(static_cast<unsigned long long>(closed)) + " closed profile(s)");
    if (open > 0)
      parts.push_back(numfmt::integer(static_cast<unsigned long long>(open)) + " open (red, won't extrude)");
  }
  std::string caption;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) caption += " · ";
    caption += parts[i];
  }
  const bool legend = picture.legend && distinct.size() >= 2;
  // Height of the strip below the drawing in units of `f`: none, one row, or 1.8 when caption and
  // legend are both there.
  const double k = caption.empty() && !legend ? 0.0 : (!caption.empty() && legend ? 1.8 : 1.0);

  const ViewBox box{b.min_x - margin, -(b.max_y + margin), w + 2 * margin, h + 2 * margin + k * f};
  const double u = box.width / 800;

  std::string out = svg_header(box, picture.background);
  out += "<g transform=\"scale(1,-1)\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
  for (const geom2d::Path2D& p : sketch.paths) {
    out += "<path d=\"";
    out += path_data(p);
    // Closed paths get a faint fill in their layer's colour, so overlaps show through. Open ones
    // ignore the layer and get a thicker warning line.
    if (p.closed) {
      const std::string c = layer_colour(sketch.layers, distinct, p.layer);
      out += "\" fill=\"";
      out += c;
      out += "\" fill-opacity=\"0.25\" fill-rule=\"evenodd\" stroke=\"";
      out += c;
      out += "\" stroke-width=\"";
      append_number(out, 1.5 * u);
    } else {
      out += "\" fill=\"none\" stroke=\"";
      out += kOpenPathColour;
      out += "\" stroke-width=\"";
      append_number(out, 2.5 * u);
    }
    out += "\"/>\n";
  }
  out += "</g>\n";

  const std::string_view ink = text_colour(picture.background);
  if (!caption.empty()) {
    double fs = 0.45 * f;
    const double needed = static_cast<double>(char_count(caption)) * 0.55 * fs;
    if (needed > w + margin) fs = fs * (w + margin) / needed;
    svg_text(out, b.min_x, 1.1 * fs - (b.min_y - margin), fs, ink, caption);
  }
  if (legend) {
    // Legend baseline in multiples of the caption's font size. With f = 10 and a caption it lies
    // 10.8 below the margin, under the caption's 4.95 and within the strip of 18; alone it lies at
    // 5.4 of 10.
    const double r = caption.empty() ? 1.2 : 2.4;
    const double yb = 0.45 * f * r - (b.min_y - margin);
    const double s = 0.4 * f;
    const double side = 0.8 * s;
    double x = b.min_x;
    for (const std::string& name : distinct) {
      const std::string c = layer_colour(sketch.layers, distinct, name);
      out += "<rect x=\"";
      append_number(out, x);
      out += "\" y=\"";
      // The square stands on the text's baseline, hence its top is one side higher.
      append_number(out, yb - side);
      out += "\" width=\"";
      append_number(out, side);
      out += "\" height=\"";
      append_number(out, side);
      out += "\" fill=\"";
      out += c;
      out += "\" fill-opacity=\"0.5\" stroke=\"";
      out += c;
      out += "\" stroke-width=\"";
      append_number(out, u);
      out += "\"/>\n";
      svg_text(out, x + 1.1 * s, yb, 0.9 * s, ink, name);
      // Steps past the square, the estimated width of the name and a gap: four characters move x
      // by 2.2 · s + 1.6 · s = 3.8 · s.
      x += static_cast<double>(char_count(name)) * 0.55 * s + 1.6 * s;
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace corvantile::preview
