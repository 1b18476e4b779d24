// The DXF entity records and text primitives: numbers, table names, layers,
// entity heads, polylines, splines, lines, arcs, circles and ellipses, and
// elliptical arcs as cubic pieces.
#include "core/vector/dxf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/geom/flatten.h"
#include "core/util/checked.h"
#include "core/util/math_constants.h"
#include "core/util/utf8.h"
#include "core/vector/dxf_pairs.h"

namespace corvantile::dxf {

namespace {

using options::DxfVersion;

// Owner handles of entities: the named block's record, or model space.
constexpr std::string_view kBlockOwner = "30";
constexpr std::string_view kModelOwner = "1F";

// A layer must already be registered when this runs: `current_layer` starts at 0 while `layers`
// starts empty, and the index is not checked.
const std::string& layer_name(const DxfWriter& w) {
  return w.layers[w.current_layer].name;
}

bool r2000(const DxfWriter& w) {
  return w.version == DxfVersion::R2000;
}

bool r2000_reserved(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case ',':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '\\':
    case '`':
    case '|':
      return true;
    default:
      // Control characters are judged on decoded code points, so the range 0x7F to 0x9F cannot
      // match single bytes inside a multi-byte UTF-8 character.
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

// Lower-case letters fail this test, so `symbol_name` upper-cases before asking.
bool r12_kept(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '-' || c == '_';
}

// Evaluates the piece with the Bernstein weights. At u = 1 the first three weights are 0, so
// finite pieces end exactly on p3 and flattened neighbours meet.
Point2 cubic_point(const CubicPiece& c, double u) {
  const double v = 1.0 - u;
  const double b0 = v * v * v, b1 = 3.0 * v * v * u, b2 = 3.0 * v * u * u, b3 = u * u * u;
  return {b0 * c.p0.x + b1 * c.c1.x + b2 * c.c2.x + b3 * c.p3.x,
          b0 * c.p0.y + b1 * c.c1.y + b2 * c.c2.y + b3 * c.p3.y};
}

}  // namespace

void append_number(std::string& out, double x) {
  // Half a unit of the seventh decimal. Catching small negatives and -0.0 here keeps "-0.0" out of
  // the file; a NaN fails the comparison and goes on to the last append.
  if (std::abs(x) < 5e-8) {
    out += "0.0";
    return;
  }
  // The largest double needs 309 digits before the point.
  char buf[400];
  // A sign, 309 digits, the point and seven decimals fit in the buffer, which is why the error
  // code is not looked at.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 7);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  // A finite number has a point at this precision, so the trimming stops there at the latest: 10
  // becomes "10.0000000", then "10.", then "10.0".
  if (s.find('.') != std::string_view::npos) {
    while (s.back() == '0') s.remove_suffix(1);
    out.append(s);
    if (s.back() == '.') out += '0';
    return;
  }
  out.append(s);  // inf, nan
}

std::string format_number(double x) {
  std::string s;
  append_number(s, x);
  return s;
}

std::string symbol_name(std::string_view text, DxfVersion version) {
  const std::string_view t = utf8::trim_white_space(text);
  std::string out;
  out.reserve(t.size());
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = utf8::decode(t, pos);
    if (version == DxfVersion::R12) {
      // Each R12 character adds exactly one byte, whatever its length in the input, so this also
      // bounds the result to 31 bytes.
      if (chars == 31) break;
      ++chars;
      char32_t k = c.value_or(U'_');
      if (k >= 'a' && k <= 'z') k -= 32;
      out += r12_kept(k) ? static_cast<char>(k) : '_';
    } else if (!c || r2000_reserved(*c)) {
      out += '_';
    } else {
      // `decode` has moved `pos` past the character, so its original bytes are copied without
      // encoding it again.
      out.append(t.substr(start, pos - start));
    }
  }
  return out;
}

// The lookup uses the converted name, so different source names can share a layer: in R12 "cut"
// and "CUT" both become "CUT", and the value given first stays.
void use_layer(DxfWriter& w, std::string_view name, std::uint32_t value) {
  std::string n = symbol_name(name, w.version);
  if (n.empty()) n = "0";
  if (const auto it = w.layer_index.find(n); it != w.layer_index.end()) {
    w.current_layer = it->second;
    return;
  }
  w.current_layer = w.layers.size();
  // The map takes its copy of the name before the next line moves it away; the index is the size
  // before the push.
  w.layer_index.emplace(n, w.layers.size());
  w.layers.push_back({std::move(n), value});
}

// The caller must append the entity's own pairs directly after this head, before another one
// starts. Handles are used up only in R2000.
void entity_header(DxfWriter& w, std::string_view type, std::string_view subclass) {
  ++w.entity_count;
  std::string& out = w.entities;
  pair_text(out, 0, type);
  if (r2000(w)) {
    pair_hex(out, 5, w.next_handle++);
    pair_text(out, 330, w.block_name ? kBlockOwner : kModelOwner);
    pair_text(out, 100, "AcDbEntity");
    pair_text(out, 8, layer_name(w));
    pair_text(out, 100, subclass);
  } else {
    pair_text(out, 8, layer_name(w));
  }
}

void write_polyline(DxfWriter& w, std::span<const polyline::BulgeVertex> vertices, bool closed) {
  std::string& out = w.entities;
  const int flag = closed ? 1 : 0;
  if (r2000(w)) {
    entity_header(w, "LWPOLYLINE", "AcDbPolyline");
    pair_int(out, 90, vertices.size());
    pair_int(out, 70, static_cast<std::uint64_t>(flag));
    pair_text(out, 43, "0.0");
    for (const polyline::BulgeVertex& v : vertices) {
      pair_num(out, 10, v.x);
      pair_num(out, 20, v.y);
      if (v.bulge != 0.0) pair_num(out, 42, v.bulge);
    }
    return;
  }
  entity_header(w, "POLYLINE", "");
  pair_text(out, 66, "1");
  pair_point(out, 10, {0.0, 0.0});
  pair_int(out, 70, static_cast<std::uint64_t>(flag));
  for (const polyline::BulgeVertex& v : vertices) {
    // Written without `entity_header`, so vertices do not raise `entity_count`; they repeat the
    // layer of their polyline.
    pair_text(out, 0, "VERTEX");
    pair_text(out, 8, layer_name(w));
    pair_point(out, 10, {v.x, v.y});
    if (v.bulge != 0.0) pair_num(out, 42, v.bulge);
  }
  pair_text(out, 0, "SEQEND");
  pair_text(out, 8, layer_name(w));
}

void write_point_polyline(DxfWriter& w, std::span<const Point2> points, bool closed) {
  std::vector<polyline::BulgeVertex> v;
  v.reserve(points.size());
  for (const Point2& p : points) v.push_back({p.x, p.y, 0.0});
  write_polyline(w, v, closed);
}

void write_spline(DxfWriter& w, std::span<const CubicPiece> pieces, bool closed) {
  if (pieces.empty()) return;
  if (!r2000(w)) {
    // A tolerance that is zero, negative or NaN fails the comparison and falls back to the floor.
    const double tol = w.flatten_tolerance > 0.0 ? w.flatten_tolerance : geom2d::kMinFlattenTolerance;
    std::vector<Point2> points{pieces.front().p0};
    for (const CubicPiece& c : pieces) {
      const std::uint64_t k = geom2d::cubic_chord_count(c.p0, c.c1, c.c2, c.p3, tol);
      // Starts at 1 because the point at 0 is already there, as the end of the piece before or as
      // the chain's start.
      for (std::uint64_t j = 1; j <= k; ++j) {
        points.push_back(cubic_point(c, static_cast<double>(j) / static_cast<double>(k)));
      }
    }
    // The closed flag draws the last side, so the repeated start point goes. This relies on a
    // closed chain ending where it began.
    if (closed && points.size() > 1) points.pop_back();
    write_point_polyline(w, points, closed);
    return;
  }
  const std::size_t n = pieces.size();
  std::string& out = w.entities;
  entity_header(w, "SPLINE", "AcDbSpline");
  pair_text(out, 210, "0.0");
  pair_text(out, 220, "0.0");
  pair_text(out, 230, "1.0");
  pair_text(out, 70, "8");
  pair_text(out, 71, "3");
  // The knots are 4 at each end plus 3 at each of the n - 1 joints, and must number four more than
  // the control points. Two pieces give 11 knots (0 four times, 0.5 three times, 1 four times) and
  // 7 control points.
  pair_int(out, 72, 3 * n + 5);
  pair_int(out, 73, 3 * n + 1);
  pair_text(out, 74, "0");
  pair_text(out, 42, "0.0000000001");
  pair_text(out, 43, "0.0000000001");
  pair_text(out, 44, "0.0000000001");
  for (int k = 0; k < 4; ++k) pair_text(out, 40, "0.0");
  for (std::size_t i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    for (int k = 0; k < 3; ++k) pair_num(out, 40, t);
  }
  for (int k = 0; k < 4; ++k) pair_text(out, 40, "1.0");
  pair_point(out, 10, pieces.front().p0);
  // Each piece's p0 is left out, so it must equal the p3 before it. `closed` plays no part in this
  // branch: the curve closes only through its points.
  for (const CubicPiece& c : pieces) {
    pair_point(out, 10, c.c1);
    pair_point(out, 10, c.c2);
    pair_point(out, 10, c.p3);
  }
}

void write_line(DxfWriter& w, Point2 a, Point2 b) {
  entity_header(w, "LINE", "AcDbLine");
  pair_point(w.entities, 10, a);
  pair_point(w.entities, 11, b);
}

double arc_degrees(double radians) {
  // `fmod` keeps the sign of its input, hence the added turn below: -90 becomes 270, while 450
  // becomes 90.
  double d = std::fmod(radians * 57.29577951308232, 360.0);
  if (d < 0.0) d += 360.0;
  return d;
}

void write_arc(DxfWriter& w, const geom2d::ArcSeg& arc) {
  entity_header(w, "ARC", "AcDbCircle");
  std::string& out = w.entities;
  pair_point(out, 10, arc.center);
  pair_num(out, 40, arc.radius);
  if (r2000(w)) pair_text(out, 100, "AcDbArc");
  // A clockwise arc covers the same points as the counter-clockwise one with its ends swapped:
  // clockwise from 90 to 0 is written as 0 to 90.
  const double a = arc.ccw ? arc.start_angle : arc.end_angle;
  const double b = arc.ccw ? arc.end_angle : arc.start_angle;
  pair_num(out, 50, arc_degrees(a));
  pair_num(out, 51, arc_degrees(b));
}

void write_circle(DxfWriter& w, Point2 center, double radius) {
  entity_header(w, "CIRCLE", "AcDbCircle");
  pair_point(w.entities, 10, center);
  pair_num(w.entities, 40, radius);
}

void write_ellipse(DxfWriter& w, Point2 center, Point2 major, double ratio) {
  entity_header(w, "ELLIPSE", "AcDbEllipse");
  std::string& out = w.entities;
  pair_point(out, 10, center);
  // The major axis is a vector from the centre, not a point in the drawing.
  pair_point(out, 11, major);
  pair_text(out, 210, "0.0");
  pair_text(out, 220, "0.0");
  pair_text(out, 230, "1.0");
  pair_num(out, 40, ratio);
  pair_text(out, 41, "0.0");
  pair_num(out, 42, kTwoPi);
}

EllipseCubics ellipse_to_cubics(Point2 center, Point2 major, double ratio, double from, double to) {
  // Far more pieces than any finite span up to a full turn needs; a longer
  // span gets coarser pieces instead of unbounded work.
  constexpr std::uint64_t kMaxPieces = 1024;
  const Point2 minor = ratio * Point2{-major.y, major.x};
  const double span = to - from;
  // The small allowance stops rounding noise from adding a piece: a half turn that comes out a
  // hair above 2 quarters still gives 2. A zero span gives 0, which the clamp raises to 1.
  const double quarters = std::ceil(std::abs(span) / (std::numbers::pi / 2.0) - 1e-9);
  const std::uint64_t n =
      std::clamp<std::uint64_t>(checked::saturating_cast<std::uint64_t>(quarters), 1, kMaxPieces);
  const double delta = span / static_cast<double>(n);
  // Handle length relative to the tangent, about 0.5523 for a quarter turn. It takes the sign of
  // `delta`, so arcs running backwards need no case of their own.
  const double h = 4.0 / 3.0 * std::tan(delta / 4.0);
  const auto at = [&](double t) { return center + std::cos(t) * major + std::sin(t) * minor; };
  const auto tangent = [&](double t) { return -std::sin(t) * major + std::cos(t) * minor; };
  EllipseCubics out;
  out.start = at(from);
  out.segs.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Computed from the index rather than by repeated addition, so rounding errors do not pile up
    // over many pieces.
    const double a = from + static_cast<double>(i) * delta;
    const double b = a + delta;
    const Point2 pa = at(a);
    const Point2 pb = at(b);
    out.segs.emplace_back(geom2d::CubicSeg{pa + h * tangent(a), pb - h * tangent(b), pb});
  }
  return out;
}

}  // namespace corvantile::dxf
