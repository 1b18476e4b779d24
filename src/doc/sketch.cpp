/*
 * Turns sketch entities into 2D paths and prepares the options with which vector art is read,
 * keyed and written. entity_paths builds one path per shape, sending arcs through arc_centre and
 * splines through spline_spans. vector_import reads with the result of vector_options but keys its
 * memo with the copy from sketch_key_options, so a change to either affects which option sets
 * share a result. The command functions at the end settle the names of extrusions and texts.
 */
#include "doc/sketch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/formats.h"
#include "core/util/math_constants.h"
#include "core/vector/svg.h"
#include "doc/font_folders.h"

namespace corvantile::sketch {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using G = geom2d::Point2;

namespace {

G pt(doc::Point2 p) {
  return {p[0], p[1]};
}

// Chooses the direction in which the arc from s to e passes t. f and g are the turns from s to t
// and to e, brought into 0 to 2π; reaching t first (g > f) means increasing angles. From (1,0)
// through (0,1) to (-1,0), f is π/2 and g is π, so the flag is true; through (0,-1), f is 3π/2 and
// it is false.
Path2D arc_path(doc::Point2 s, doc::Point2 t, doc::Point2 e) {
  Path2D p;
  p.start = pt(s);
  auto c = arc_centre(s, t, e);
  if (!c) {
    // Points in one line have no centre, so the arc becomes a straight segment to its end and the
    // through point is dropped.
    p.segs.emplace_back(LineSeg{pt(e)});
    return p;
  }
  const double a0 = std::atan2(s[1] - c->y, s[0] - c->x);
  const double a1 = std::atan2(t[1] - c->y, t[0] - c->x);
  const double a2 = std::atan2(e[1] - c->y, e[0] - c->x);
  double f = std::fmod(a1 - a0, kTwoPi);
  double g = std::fmod(a2 - a0, kTwoPi);
  // fmod keeps the sign of its first argument, so a negative turn is lifted by a full one before
  // the two are compared.
  if (f < 0) f += kTwoPi;
  if (g < 0) g += kTwoPi;
  const double r = std::hypot(s[0] - c->x, s[1] - c->y);
  p.segs.emplace_back(ArcSeg{*c, r, a0, a2, g > f});
  return p;
}

void polyline_path(Path2D& p, const std::vector<doc::Point2>& pts, bool closed) {
  if (pts.empty()) return;
  p.start = pt(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.emplace_back(LineSeg{pt(pts[i])});
  const auto& last = pts.back();
  // Adds the closing segment only when the last point differs exactly from the first, so a list
  // that already returns to its start gets no zero-length segment.
  if (closed && !(last[0] == pts[0][0] && last[1] == pts[0][1])) p.segs.emplace_back(LineSeg{pt(pts[0])});
}

// Reads p.closed, so the caller must set it first. Each span's p0 is left out because it equals
// the start or the previous span's p3.
void spline_path(Path2D& p, const std::vector<doc::Point2>& pts) {
  if (pts.empty()) return;
  p.start = pt(pts[0]);
  for (const CubicSpan& s : spline_spans(pts, p.closed)) p.segs.emplace_back(CubicSeg{s.c1, s.c2, s.p3});
}

}  // namespace

std::vector<CubicSpan> spline_spans(const std::vector<doc::Point2>& pts, bool closed) {
  std::vector<CubicSpan> out;
  const std::size_t n = pts.size();
  if (n < 2) return out;
  const auto sn = static_cast<std::ptrdiff_t>(n);
  // Supplies neighbours beyond the ends. For 4 points, index -1 gives point 3 when closed and
  // point 0 when open; sn is added because % keeps the sign of a negative index.
  auto at = [&](std::ptrdiff_t i) {
    if (closed) return pt(pts[static_cast<std::size_t>(((i % sn) + sn) % sn)]);
    return pt(pts[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, sn - 1))]);
  };
  const std::size_t spans = closed ? n : n - 1;
  out.reserve(spans);
  for (std::size_t k = 0; k < spans; ++k) {
    const auto i = static_cast<std::ptrdiff_t>(k);
    const G p0 = at(i), p3 = at(i + 1);
    // Each control lies a sixth of the distance between the point's two neighbours away from it,
    // which makes adjoining spans share a tangent. For open points at x = 0, 6 and 12, the first
    // span has its controls at 1 and 4.
    out.push_back({p0, p0 + (1.0 / 6.0) * (p3 - at(i - 1)), p3 - (1.0 / 6.0) * (at(i + 2) - p0), p3});
  }
  return out;
}

std::optional<G> arc_centre(doc::Point2 s, doc::Point2 t, doc::Point2 e) {
  const double x1 = s[0], y1 = s[1], x2 = t[0], y2 = t[1], x3 = e[0], y3 = e[1];
  const double a =
      std::max({1.0, std::abs(x1), std::abs(y1), std::abs(x2), std::abs(y2), std::abs(x3), std::abs(y3)});
  // Four times the signed area of the triangle, so it nears 0 as the points line up. (1,0), (0,1)
  // and (-1,0) give 4 and the centre (0,0).
  const double d = 2.0 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
  // Scaling by the square of the largest coordinate makes the limit follow the size of the
  // drawing; the floor of 1 in `a` keeps it from vanishing near the origin.
  if (1e-12 * a * a > std::abs(d)) return std::nullopt;
  const double s2 = x1 * x1 + y1 * y1, t2 = x2 * x2 + y2 * y2, e2 = x3 * x3 + y3 * y3;
  return G{(s2 * (y2 - y3) + t2 * (y3 - y1) + e2 * (y1 - y2)) / d,
           (s2 * (x3 - x2) + t2 * (x1 - x3) + e2 * (x2 - x1)) / d};
}

std::vector<Path2D> entity_paths(const doc::EntityList& entities) {
  std::vector<Path2D> out;
  out.reserve(entities.size());
  for (const auto& e : entities) {
    Path2D p = std::visit(
        [](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          Path2D q;
          if constexpr (std::is_same_v<S, doc::shape::Line>) {
            q.start = pt(s.a);
            q.segs.emplace_back(LineSeg{pt(s.b)});
          } else if constexpr (std::is_same_v<S, doc::shape::Arc>) {
            q = arc_path(s.start, s.through, s.end);
          } else if constexpr (std::is_same_v<S, doc::shape::Circle>) {
            const G c = pt(s.center);
            q.start = {c.x + s.radius, c.y};
            // Two half turns, so that neither arc has coinciding ends. They begin and finish at
            // angle 0, which is the start point set above.
            q.segs.emplace_back(ArcSeg{c, s.radius, 0.0, std::numbers::pi, true});
            q.segs.emplace_back(ArcSeg{c, s.radius, std::numbers::pi, 2.0 * std::numbers::pi, true});
            q.closed = true;
          } else if constexpr (std::is_same_v<S, doc::shape::Rect>) {
            q.start = pt(s.a);
            // Goes round by way of the two corners that aren't stored: a = (0,0) and b = (4,2)
            // give (4,0), (4,2), (0,2), (0,0). The direction of travel depends on which opposite
            // corners a and b are.
            q.segs.emplace_back(LineSeg{{s.b[0], s.a[1]}});
            q.segs.emplace_back(LineSeg{pt(s.b)});
            q.segs.emplace_back(LineSeg{{s.a[0], s.b[1]}});
            q.segs.emplace_back(LineSeg{pt(s.a)});
            q.closed = true;
          } else if constexpr (std::is_same_v<S, doc::shape::Polyline>) {
            polyline_path(q, s.points, s.closed);
            q.closed = s.closed;
          } else {
            // Set before the call, since spline_path takes the closed state from the path. This
            // branch also catches any shape not named above, so a new alternative in Shape needs
            // its own branch.
            q.closed = s.closed;
            spline_path(q, s.points);
          }
          return q;
        },
        e.shape);
    p.id = "entity " + std::to_string(e.id);
    p.layer = "0";
    out.push_back(std::move(p));
  }
  return out;
}

options::VectorOptions sketch_key_options(const options::VectorOptions& o) {
  options::VectorOptions k = o;
  k.join_profiles = true;
  k.dxf_version = options::DxfVersion::R2000;
  k.format = core::VectorFormat::Dxf;
  return k;
}

// Starts from a default record, not from o.sketch, so settings such as the sketch's scale, mirror
// or offset don't reach outlines. A further setting that should apply has to be copied here by
// name.
options::VectorOptions outline_options(const options::OptionsJson& o) {
  options::VectorOptions v;  // the defaults are the fixed outline values
  v.units = options::VectorUnit::Auto;
  v.scale = 1.0;
  v.width.reset();
  v.height.reset();
  v.mirror = false;
  v.curves = options::CurveMode::Auto;
  v.origin = options::CanvasOrigin::Canvas;
  v.tolerance = o.sketch.tolerance;
  v.flatten_tolerance = 0.05;
  v.close_paths = v.delete_duplicates = v.simplify = true;
  v.include_hidden = v.closed_only = v.union_ = false;
  v.close_gaps = 0.0;
  v.offset = 0.0;
  v.strokes = options::StrokeMode::Centerline;
  v.select.clear();
  v.exclude.clear();
  v.font.reset();
  v.font_dir.reset();
  v.join_profiles = true;
  v.layer = "0";
  v.layer_by = options::LayerSource::None;
  v.dxf_version = o.sketch.dxf_version;
  v.name = o.name;
  v.format = o.sketch.format;
  return v;
}

options::VectorOptions vector_options(const options::OptionsJson& o) {
  options::VectorOptions v = o.sketch;
  v.name = o.name;
  if (v.font_dir) {
    auto folder = font_folders::resolve(*v.font_dir);
    // A failed resolve clears the folder silently; note_ignored_font_folder resolves it again to
    // report the error.
    v.font_dir = folder ? *folder : std::nullopt;
  }
  return v;
}

void note_ignored_font_folder(const options::OptionsJson& o, std::vector<core::Note>& notes) {
  if (!o.sketch.font_dir) return;
  if (auto folder = font_folders::resolve(*o.sketch.font_dir); !folder)
    core::push_note(notes, folder.error());
}

doc::DocResult<std::shared_ptr<const geom2d::VectorSketch>> vector_import(cache::SharedInput& input,
                                                                          const options::OptionsJson& o) {
  const options::VectorOptions reading = vector_options(o);
  const options::VectorOptions keyed = sketch_key_options(reading);
  const doc::VectorOptionsPart part(keyed);
  return cache::memoised(
      input.outlines, cache::memo_key({part}), [&]() -> doc::DocResult<geom2d::VectorSketch> {
        // An input without data is read as empty bytes, leaving the outcome to the importer.
        const std::string_view bytes = input.data ? std::string_view(*input.data) : "";
        auto r = svg::import_vector(bytes, input.input, reading, input.fonts, svg::FontAdvice::ProjectArt);
        if (!r) return std::unexpected(doc::DocError::from_core(std::move(r.error())));
        // Added before the result is moved out, so the note is part of the returned sketch's
        // report.
        note_ignored_font_folder(o, r->report.notes);
        return std::move(*r);
      });
}

}  // namespace corvantile::sketch

namespace corvantile::command {

options::ExtrudeOptions extrude_options_named(const options::OptionsJson& o, std::string_view fallback) {
  options::ExtrudeOptions e = o.extrude;
  // Replaces any name in the extrude group. A set name that is present but empty still wins over
  // the fallback.
  e.name = o.name ? *o.name : std::string(fallback);
  return e;
}

std::string text_default_name(std::string_view text) {
  if (text.empty()) return core::sanitize_name("text");
  std::string_view line = text.substr(0, text.find('\n'));
  // The size test shows that a line feed was found. "ab\r\ncd" gives "ab", while a carriage return
  // ending a text without a line feed is left for sanitize_name.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return core::sanitize_name(line);
}

}  // namespace corvantile::command
