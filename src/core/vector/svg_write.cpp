/*
 * Builds the SVG text in one string. Paths are first grouped by layer; within a layer the closed
 * ones are nested into regions, each written as one filled element with its holes, and the open
 * ones follow as strokes. Points and numbers pass through shared helpers, which keep the y flip
 * and the number format the same everywhere. Ids are made unique across the whole file, and the
 * elements written are counted for the report.
 */
#include "core/vector/svg_write.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <vector>

#include "core/geom/flatten.h"
#include "core/geom/region_nesting.h"
#include "core/io/xml.h"
#include "core/util/checked.h"
#include "core/util/utf8.h"
#include "core/vector/dxf.h"

namespace corvantile::svg_write {

namespace {

using geom2d::Path2D;
using geom2d::Point2;

// Arcs of more turns than this are drawn in this many pieces.
constexpr std::uint64_t kMaxArcPieces = 1024;

// Text for an attribute or element: well-formed UTF-8, no character that XML
// forbids (those become U+FFFD), then escaped.
void append_text(std::string& out, std::string_view text) {
  // Malformed input is repaired first, so the loop below decodes well-formed text and copies whole
  // characters by their byte range.
  const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::lossy(text);
  std::string clean;
  clean.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode(valid, pos).value_or(0xFFFD);
    const bool allowed = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
    if (allowed) {
      clean.append(valid, start, pos - start);
    } else {
      utf8::append(clean, 0xFFFD);
    }
  }
  xml::append_escaped(out, clean);
}

// The group id of a layer: ASCII letters, digits, '-', '_' and '.' kept,
// every other character '_'; "layer_" in front unless it starts with a
// letter or '_'.
std::string layer_id(std::string_view layer) {
  std::string id;
  std::size_t pos = 0;
  while (pos < layer.size()) {
    const unsigned char b = static_cast<unsigned char>(layer[pos]);
    if (b < 0x80) {
      const bool keep = std::isalnum(b) != 0 || b == '-' || b == '_' || b == '.';
      id += keep ? static_cast<char>(b) : '_';
      ++pos;
    } else {
      (void)utf8::decode(layer, pos);
      // The decode call moves pos past the sequence, so a multi-byte character gives one
      // underscore rather than one per byte.
      id += '_';
    }
  }
  // For example, "3 mm" becomes "3_mm" above, starts with a digit and so ends as "layer_3_mm". An
  // empty layer name gives "layer_".
  const bool starts_well =
      !id.empty() && (std::isalpha(static_cast<unsigned char>(id[0])) != 0 || id[0] == '_');
  return starts_well ? id : "layer_" + id;
}

// Different layers can map to the same id: "a b" and "a_b" both give "a_b", and the second becomes
// "a_b_2". The search goes on until a free id is found, since a numbered one may already be taken
// by another layer. The result is recorded in used before it is returned.
std::string unique_id(std::string id, std::set<std::string>& used) {
  if (used.contains(id)) {
    for (std::uint64_t n = 2;; ++n) {
      std::string candidate = id + "_" + std::to_string(n);
      if (!used.contains(candidate)) {
        id = std::move(candidate);
        break;
      }
    }
  }
  used.insert(id);
  return id;
}

// The first entry with the layer's name decides, and a layer without one is black. Each channel
// gives two digits, high half first: 10 becomes "0A" and 255 becomes "FF".
std::string colour_text(const geom2d::VectorSketch& sketch, const std::string& layer) {
  for (const geom2d::LayerColor& c : sketch.layers) {
    if (c.name == layer) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string out = "#";
      for (const std::uint8_t v : {c.red, c.green, c.blue}) {
        out += kHex[v >> 4];
        out += kHex[v & 15];
      }
      return out;
    }
  }
  return "#000000";
}

// Both strings go in unescaped, so they must already be valid attribute text. The callers build
// them from numbers, path letters and hex colours.
void append_path_element(std::string& out, const std::string& d, const std::string& fill_attrs) {
  out += "    <path d=\"";
  out += d;
  out += "\" ";
  out += fill_attrs;
  out += "/>\n";
}

}  // namespace

// The length before the append limits the check to the text of this number, so earlier content of
// out is never trimmed.
void append_svg_number(std::string& out, double v) {
  const std::size_t at = out.size();
  dxf::append_number(out, v);
  if (out.size() - at >= 2 && out.ends_with(".0")) out.resize(out.size() - 2);
}

std::string svg_number(double v) {
  std::string s;
  append_svg_number(s, v);
  return s;
}

void append_svg_point(std::string& out, Point2 p) {
  append_svg_number(out, p.x);
  out += ' ';
  append_svg_number(out, -p.y);
}

void path_data(std::string& d, const Path2D& path, bool polyline, double tolerance) {
  if (!d.empty()) d += ' ';
  if (polyline) {
    std::vector<Point2> pts = geom2d::flatten_path(path, tolerance).points;
    if (path.closed && pts.size() > 1) {
      const Point2 gap = pts.back() - pts.front();
      // A flattened closed path can end on its own start point. That duplicate is dropped, because
      // "Z" already draws the edge back to the start.
      if (std::sqrt(dot(gap, gap)) <= 1e-9) pts.pop_back();
    }
    d += "M ";
    append_svg_point(d, pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) {
      d += " L ";
      append_svg_point(d, pts[i]);
    }
  } else {
    d += "M ";
    append_svg_point(d, path.start);
    for (const geom2d::PathSeg& s : path.segs) {
      if (const auto* l = std::get_if<geom2d::LineSeg>(&s)) {
        d += " L ";
        append_svg_point(d, l->to);
      } else if (const auto* c = std::get_if<geom2d::CubicSeg>(&s)) {
        d += " C ";
        append_svg_point(d, c->c1);
        d += ' ';
        append_svg_point(d, c->c2);
        d += ' ';
        append_svg_point(d, c->to);
      } else {
        const geom2d::ArcSeg& a = std::get<geom2d::ArcSeg>(s);
        const double sweep = geom2d::arc_sweep(a);
        // One SVG arc command can't draw a full circle, as its ends would coincide. A sweep of
        // three quarter turns gives ceil(1.5) = 2 pieces, a full turn also 2, and a zero sweep is
        // raised to 1.
        const std::uint64_t n = std::clamp<std::uint64_t>(
            checked::saturating_cast<std::uint64_t>(std::ceil(std::abs(sweep) / std::numbers::pi)), 1,
            kMaxArcPieces);
        std::string r;
        append_svg_number(r, a.radius);
        for (std::uint64_t i = 1; i <= n; ++i) {
          // The last piece uses the stored end angle itself, so rounding in the fraction can't
          // shift the arc's end point.
          const double angle =
              i == n ? a.end_angle : a.start_angle + static_cast<double>(i) / static_cast<double>(n) * sweep;
          d += " A ";
          d += r;
          d += ' ';
          d += r;
          // The first two zeros are the axis rotation and the large-arc flag, which suits pieces
          // of up to a half turn. The last is the sweep flag: SVG's 1 means clockwise on screen,
          // and as the negated y keeps the drawing's look, a counter-clockwise arc takes 0.
          d += a.ccw ? " 0 0 0 " : " 0 0 1 ";
          append_svg_point(d, geom2d::arc_point(a, angle));
        }
      }
    }
  }
  if (path.closed) d += " Z";
}

core::ConversionOutput write_svg(const geom2d::VectorSketch& sketch, const options::VectorOptions& options) {
  const geom2d::PathBounds& b = sketch.bounds;
  // The page is stretched to take in the model's origin edges on the left and at the bottom.
  // Bounds of x 10 to 50 and y 5 to 30 give x0 = 0, w = 50, y0 = -30 and h = 30. The 0.001 floor
  // keeps the page from having zero width or height, which would stop SVG from rendering it.
  const double x0 = std::min(b.min_x, 0.0);
  const double w = std::max(b.max_x - x0, 0.001);
  const double y0 = -b.max_y;
  const double h = std::max(b.max_y - std::min(b.min_y, 0.0), 0.001);
  const bool polyline = options.curves == options::CurveMode::Polyline;

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"";
  // Width and height repeat the viewBox size in mm, so one user unit is one millimetre.
  append_svg_number(out, w);
  out += "mm\" height=\"";
  append_svg_number(out, h);
  out += "mm\" viewBox=\"";
  append_svg_number(out, x0);
  out += ' ';
  append_svg_number(out, y0);
  out += ' ';
  append_svg_number(out, w);
  out += ' ';
  append_svg_number(out, h);
  out += "\">\n";
  if (options.name) {
    out += "  <title>";
    append_text(out, *options.name);
    out += "</title>\n";
  }

  // Layers in order of their first path, and each layer's paths.
  std::vector<std::string> layer_names;
  std::vector<std::vector<std::size_t>> members;
  // The keys view the layer strings inside sketch.paths, which don't move. Views into layer_names
  // would dangle when that vector grows.
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < sketch.paths.size(); ++i) {
    const std::string& layer = sketch.paths[i].layer;
    // The value offered is the next free slot, so it must be taken before the name is pushed. A
    // known layer keeps its old slot.
    auto [it, fresh] = index.try_emplace(layer, layer_names.size());
    if (fresh) {
      layer_names.push_back(layer);
      members.emplace_back();
    }
    members[it->second].push_back(i);
  }

  std::uint64_t elements = 0;
  std::set<std::string> used_ids;
  for (std::size_t l = 0; l < layer_names.size(); ++l) {
    const std::string& layer = layer_names[l];
    const std::string colour = colour_text(sketch, layer);
    out += "  <g id=\"";
    append_text(out, unique_id(layer_id(layer), used_ids));
    out += "\" inkscape:groupmode=\"layer\" inkscape:label=\"";
    append_text(out, layer);
    out += "\">\n";

    // The nesting's indices count within this list, not within sketch.paths, so they must be
    // looked up in closed.
    std::vector<std::reference_wrapper<const Path2D>> closed;
    for (const std::size_t i : members[l]) {
      if (sketch.paths[i].closed) closed.emplace_back(sketch.paths[i]);
    }
    const geom2d::LoopNesting nesting = geom2d::nest_profiles(closed, options.flatten_tolerance);
    // With the even-odd rule a hole stays empty whichever way its loop runs, provided it is in the
    // same path element as its outer loop.
    const std::string fill = "fill=\"" + colour + "\" fill-rule=\"evenodd\" stroke=\"none\"";
    std::string d;
    for (const geom2d::LoopRegion& region : nesting.regions) {
      d.clear();
      path_data(d, closed[region.outer], polyline, options.flatten_tolerance);
      for (const std::uint64_t hole : region.holes)
        path_data(d, closed[hole], polyline, options.flatten_tolerance);
      append_path_element(out, d, fill);
      ++elements;
    }
    // Loops that the nesting lists outside its regions still get a filled element each.
    for (const auto* single : {&nesting.dropped, &nesting.unplaced}) {
      for (const std::uint64_t k : *single) {
        d.clear();
        path_data(d, closed[k], polyline, options.flatten_tolerance);
        append_path_element(out, d, fill);
        ++elements;
      }
    }
    const std::string stroke =
        "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + svg_number(0.1) + "\"";
    // Open paths come after the fills of their layer, so their strokes are painted on top of them.
    for (const std::size_t i : members[l]) {
      if (sketch.paths[i].closed) continue;
      d.clear();
      path_data(d, sketch.paths[i], polyline, options.flatten_tolerance);
      append_path_element(out, d, stroke);
      ++elements;
    }
    out += "  </g>\n";
  }
  out += "</svg>\n";

  core::ConversionOutput result;
  result.name = options.name.value_or("");
  result.data.assign(out.begin(), out.end());
  result.report = sketch.report;
  // This counts path elements, not input paths: a region with two holes adds one.
  result.report.output_entities = elements;
  // A single layer is mentioned only when a layer source was chosen.
  if (layer_names.size() > 1 || options.layer_by != options::LayerSource::None) {
    std::string names;
    for (const std::string& n : layer_names) {
      if (!names.empty()) names += ", ";
      names += n;
    }
    core::push_note(result.report.notes, std::to_string(layer_names.size()) + " layer(s): " + names);
  }
  return result;
}

}  // namespace corvantile::svg_write
