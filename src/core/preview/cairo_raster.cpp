// The one file that talks to cairo.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/preview/raster.h"

namespace corvantile::raster {

namespace {

using drawing::Affine;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo takes these as xx, yx, xy, yy, x0, y0: a point maps to x' = a*x + c*y + e and y' = b*x +
// d*y + f.
cairo_matrix_t to_cairo(const Affine& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.a, m.b, m.c, m.d, m.e, m.f);
  return c;
}

void set_paint(cairo_t* cr, const drawing::Paint& p) {
  cairo_set_source_rgba(cr, p.r, p.g, p.b, p.a);
}

// Cairo transforms points as they are added, so the matrix must be set before this call. The path
// left by earlier drawing is dropped first.
void trace(cairo_t* cr, const std::vector<drawing::PathOp>& ops) {
  cairo_new_path(cr);
  for (const drawing::PathOp& op : ops) {
    switch (op.kind) {
      case drawing::OpKind::Move:
        cairo_move_to(cr, op.p[0], op.p[1]);
        break;
      case drawing::OpKind::Line:
        cairo_line_to(cr, op.p[0], op.p[1]);
        break;
      case drawing::OpKind::Curve:
        cairo_curve_to(cr, op.p[0], op.p[1], op.p[2], op.p[3], op.p[4], op.p[5]);
        break;
      case drawing::OpKind::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

// Whether the map can be inverted; cairo refuses singular matrices.
bool invertible(const Affine& m) {
  const double det = m.a * m.d - m.b * m.c;
  // NaN compares unequal to 0, hence the finiteness test. The offsets e and f do not enter the
  // determinant and are tested separately.
  return det != 0 && std::isfinite(det) && std::isfinite(m.e) && std::isfinite(m.f);
}

void paint_shape(cairo_t* cr, const drawing::Shape& s, const Affine& base) {
  const Affine m = s.transform.then(base);
  // Setting a singular matrix would put the context into an error state and fail the whole band,
  // so such a shape is left out instead.
  if (!invertible(m)) return;
  const cairo_matrix_t cm = to_cairo(m);
  cairo_set_matrix(cr, &cm);
  trace(cr, s.ops);
  if (!s.fill.none) {
    cairo_set_fill_rule(cr, s.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    set_paint(cr, s.fill);
    // Keeps the path for the stroke, which is painted over the fill.
    cairo_fill_preserve(cr);
  }
  // The width is in the shape's own units and scales with the matrix: 2 under a scale of 3 paints
  // 6 pixels. A NaN width fails the comparison and paints no stroke.
  if (!s.stroke.none && s.stroke_width > 0) {
    cairo_set_line_width(cr, s.stroke_width);
    cairo_set_line_join(cr, s.join == drawing::LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : s.join == drawing::LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                 : CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, s.cap == drawing::LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : s.cap == drawing::LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_BUTT);
    set_paint(cr, s.stroke);
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
}

void paint_text(cairo_t* cr, const drawing::Text& t, const Affine& base) {
  const Affine m = t.transform.then(base);
  // Written as a negated comparison so that a NaN size is refused as well as zero and negative
  // ones.
  if (!invertible(m) || !(t.size > 0) || !std::isfinite(t.size)) return;
  const cairo_matrix_t cm = to_cairo(m);
  cairo_set_matrix(cr, &cm);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, t.size);
  set_paint(cr, t.fill);
  // The point is the start of the baseline, not a corner of the text.
  cairo_move_to(cr, t.x, t.y);
  cairo_show_text(cr, t.text.c_str());
  cairo_new_path(cr);
}

}  // namespace

// Paints the rows from `first_row` on of the scaled image and returns them as tightly packed R, G,
// B, A bytes, with colours not multiplied by alpha. Items are painted in list order, later ones on
// top.
std::expected<std::vector<std::uint8_t>, std::string> paint_band(const drawing::Drawing& d, double scale,
                                                                 std::uint32_t width, std::uint32_t first_row,
                                                                 std::uint32_t rows) {
  if (width == 0 || rows == 0 || width > kMaxSide || rows > kMaxSide) {
    return std::unexpected(std::string("band size out of range"));
  }
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(rows)));
  // Cairo reports a failed creation through the status of the returned surface, not by a null
  // pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  // Image rows first_row … sit at band rows 0 …
  const Affine band{1, 0, 0, 1, 0, -static_cast<double>(first_row)};
  // View first, then scale, then band shift, so `first_row` counts scaled pixels: with scale 2 and
  // first_row 100, y = 60 after the view becomes 120 and lands on band row 20.
  const Affine base = d.view.then(Affine{scale, 0, 0, scale, 0, 0}).then(band);
  for (const drawing::Item& item : d.items) {
    if (const auto* s = std::get_if<drawing::Shape>(&item)) {
      paint_shape(cr.get(), *s, base);
    } else {
      paint_text(cr.get(), std::get<drawing::Text>(item), base);
    }
  }
  // A cairo context keeps its first error and ignores later drawing, so one check after the loop
  // covers all items.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string(cairo_status_to_string(cairo_status(cr.get()))));
  }
  // Needed before the pixels are read directly, so that pending drawing has reached memory.
  cairo_surface_flush(surface.get());

  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // The cast makes the whole product size_t; in 32 bits it could wrap.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * rows * 4);
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Rows are `stride` bytes apart, which may be more than 4 * width.
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t px;
      // ARGB32 is a 32-bit number in native byte order, so reading it whole makes the shifts below
      // right on either endianness.
      std::memcpy(&px, row + 4 * static_cast<std::size_t>(x), 4);
      const std::uint32_t a = px >> 24;
      std::uint32_t r = (px >> 16) & 0xFF;
      std::uint32_t g = (px >> 8) & 0xFF;
      std::uint32_t b = px & 0xFF;
      // Cairo keeps colours multiplied by alpha.
      if (a != 0 && a != 255) {
        // Divides alpha out again, with a / 2 added to round to nearest: alpha 128 and stored red
        // 64 give (16320 + 64) / 128 = 128. Alpha 0 would divide by zero, and 255 changes nothing.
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

}  // namespace corvantile::raster
