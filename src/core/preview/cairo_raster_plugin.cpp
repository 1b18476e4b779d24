// The one file that talks to cairo: the plug-in library behind
// `raster::paint_band`.
#include <cairo.h>

#include <cstring>
#include <memory>

#include "core/preview/raster_plugin.h"

namespace corvantile::raster {

namespace {

using geom2d::Affine2;

// Deleter for unique_ptr. Cairo objects are reference counted, so destroying one drops this
// reference. The context made by cairo_create holds its own reference to the surface, and the two
// can be released in either order.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void set_paint(cairo_t* cr, const drawing::Paint& p) {
  cairo_set_source_rgba(cr, p.r, p.g, p.b, p.a);
}

// Replaces the current path of `cr` with the one in `data`. The verbs share one flat point list:
// `k` marks the next unread point and moves on by verb_points(v) after each verb. The list must
// hold as many points as the verbs ask for, since nothing is checked here. `x` and `y` remember
// where the last segment ended, which the Quad case needs.
void trace(cairo_t* cr, const svg_tree::PathData& data) {
  cairo_new_path(cr);
  std::size_t k = 0;
  const auto& pts = data.points;
  double x = 0;
  double y = 0;
  for (const svg_tree::Verb v : data.verbs) {
    switch (v) {
      case svg_tree::Verb::Move:
        x = pts[k].x;
        y = pts[k].y;
        cairo_move_to(cr, x, y);
        break;
      case svg_tree::Verb::Line:
        x = pts[k].x;
        y = pts[k].y;
        cairo_line_to(cr, x, y);
        break;
      case svg_tree::Verb::Quad: {
        const auto q = pts[k];
        const auto e = pts[k + 1];
        // Cairo draws only cubic curves, so the quadratic is raised by one degree: each control
        // point lies two thirds of the way from an end to `q`. From (0,0) with q = (3,3) and e =
        // (6,0) the controls are (2,2) and (4,2), which trace the same curve.
        cairo_curve_to(cr, x + 2.0 / 3 * (q.x - x), y + 2.0 / 3 * (q.y - y), e.x + 2.0 / 3 * (q.x - e.x),
                       e.y + 2.0 / 3 * (q.y - e.y), e.x, e.y);
        x = e.x;
        y = e.y;
        break;
      }
      case svg_tree::Verb::Cubic:
        cairo_curve_to(cr, pts[k].x, pts[k].y, pts[k + 1].x, pts[k + 1].y, pts[k + 2].x, pts[k + 2].y);
        x = pts[k + 2].x;
        y = pts[k + 2].y;
        break;
      case svg_tree::Verb::Close:
        cairo_close_path(cr);
        break;
    }
    k += static_cast<std::size_t>(svg_tree::verb_points(v));
  }
}

// Cairo has no clipped miter, so MiterClip shares the plain miter, which turns into a bevel beyond
// the limit.
cairo_line_join_t join_of(svg_tree::LineJoin j) {
  switch (j) {
    case svg_tree::LineJoin::Round:
      return CAIRO_LINE_JOIN_ROUND;
    case svg_tree::LineJoin::Bevel:
      return CAIRO_LINE_JOIN_BEVEL;
    case svg_tree::LineJoin::Miter:
    case svg_tree::LineJoin::MiterClip:
      break;
  }
  return CAIRO_LINE_JOIN_MITER;
}

cairo_line_cap_t cap_of(svg_tree::LineCap c) {
  switch (c) {
    case svg_tree::LineCap::Round:
      return CAIRO_LINE_CAP_ROUND;
    case svg_tree::LineCap::Square:
      return CAIRO_LINE_CAP_SQUARE;
    case svg_tree::LineCap::Butt:
      break;
  }
  return CAIRO_LINE_CAP_BUTT;
}

void paint_shape(cairo_t* cr, const drawing::Shape& s, const Affine2& base) {
  const Affine2 m = geom2d::affine2_compose(base, s.transform);
  // Cairo refuses maps it cannot invert.
  if (!geom2d::affine2_is_finite(m) || geom2d::affine2_determinant(m) == 0) return;
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.e, m.f);
  // The matrix must be in place before trace, because Cairo maps points as they are added to the
  // path. It also applies to the pen, so the stroke width scales with the shape.
  cairo_set_matrix(cr, &cm);
  trace(cr, s.data);
  if (s.fill) {
    cairo_set_fill_rule(cr, s.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    set_paint(cr, *s.fill);
    // Preserving the path lets the stroke below reuse it. The fill goes first so that the inner
    // half of the stroke lies over it.
    cairo_fill_preserve(cr);
  }
  if (s.stroke && s.stroke_width > 0) {
    cairo_set_line_width(cr, s.stroke_width);
    cairo_set_line_join(cr, join_of(s.join));
    cairo_set_line_cap(cr, cap_of(s.cap));
    cairo_set_miter_limit(cr, s.miter_limit);
    set_paint(cr, *s.stroke);
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
}

// Paints the whole drawing onto a surface only as tall as the band and lets Cairo cut off what
// falls outside. With scale 2 and first_row 100, document y 60 lands on band row 20. The result is
// tightly packed RGBA with straight alpha, four bytes a pixel, top row first.
std::expected<std::vector<std::uint8_t>, std::string> paint_band(const drawing::Drawing& d, double scale,
                                                                 std::uint32_t width, std::uint32_t first_row,
                                                                 std::uint32_t rows) {
  // Checked before the casts to int and before anything is allocated.
  if (width == 0 || rows == 0 || width > kMaxSide || rows > kMaxSide) {
    return std::unexpected(std::string("band size out of range"));
  }
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(rows)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  // A Cairo context keeps its first error and ignores later drawing calls, so one status check
  // after the loop covers every shape.
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  // Image rows first_row … sit at band rows 0 …
  const Affine2 base{scale, 0, 0, scale, 0, -static_cast<double>(first_row)};
  for (const drawing::Shape& s : d.shapes) paint_shape(cr.get(), s, base);
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string(cairo_status_to_string(cairo_status(cr.get()))));
  }
  // Pending drawing has to reach the pixel memory before it is read directly.
  cairo_surface_flush(surface.get());

  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Rows may be padded, so the stride and not 4 · width leads from one row to the next.
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * rows * 4);
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < rows; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t px;
      // ARGB32 is a 32-bit word in the machine's byte order with alpha on top. Reading it as a
      // word makes the shifts below right on either byte order.
      std::memcpy(&px, row + 4 * static_cast<std::size_t>(x), 4);
      const std::uint32_t a = px >> 24;
      std::uint32_t r = (px >> 16) & 0xFF;
      std::uint32_t g = (px >> 8) & 0xFF;
      std::uint32_t b = px & 0xFF;
      // Cairo keeps colours multiplied by alpha.
      if (a != 0 && a != 255) {
        // Adding a / 2 rounds to nearest: a stored red of 64 at alpha 128 gives (16320 + 64) / 128
        // = 128. Alpha 0 is skipped to avoid dividing by zero, and 255 because nothing would
        // change.
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      *o++ = static_cast<std::uint8_t>(r);
      *o++ = static_cast<std::uint8_t>(g);
      *o++ = static_cast<std::uint8_t>(b);
      *o++ = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

// Has static storage, so the pointer handed out below stays valid while the library is loaded.
constexpr PluginApi kApi{kPluginVersion, paint_band};

}  // namespace

}  // namespace corvantile::raster

// C linkage keeps the symbol name plain for lookup by name, and default visibility exports it even
// if the build hides other symbols. The caller has to cast the pointer back to PluginApi.
extern "C" __attribute__((visibility("default"))) const void* corvantile_cairo_raster_entry() {
  return &corvantile::raster::kApi;
}
