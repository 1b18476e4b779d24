/*
 * Draws 3D bodies as a flat-shaded SVG picture without a depth buffer. project_faces drops the
 * faces turned away from the viewer, shades and projects the others and sorts them far to near, so
 * that writing them in order lets near faces cover far ones. render_mesh_picture then sizes
 * margins, fonts and line widths from the projected box and writes header, faces, axes and
 * caption. Geometry is kept with y up and flipped by a group transform, while the caption is
 * written outside that group in SVG's own y-down space.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/preview/picture.h"
#include "core/util/numfmt.h"

namespace corvantile::preview {

namespace {

using geom3d::Vec3;
using options::PictureView;

struct Projected {
  double x;
  double y;
};

// The direction towards the viewer.
Vec3 view_direction(PictureView view) {
  switch (view) {
    case PictureView::Iso:
      break;
    case PictureView::Top:
      return {0, 0, 1};
    case PictureView::Bottom:
      return {0, 0, -1};
    case PictureView::Front:
      return {0, -1, 0};
    case PictureView::Back:
      return {0, 1, 0};
    case PictureView::Left:
      return {-1, 0, 0};
    case PictureView::Right:
      return {1, 0, 0};
  }
  // Iso: a unit vector like the others, each component being 1/√3, so depths are true distances
  // along the view.
  return {0.5773502691896258, -0.5773502691896258, 0.5773502691896258};
}

// Maps a point to picture coordinates with y up. It has to agree with view_direction: in each view
// the picture's right axis crossed with its up axis points at the viewer, otherwise the picture
// would be mirrored or show the wrong faces.
Projected project(const Vec3& p, PictureView view) {
  switch (view) {
    case PictureView::Iso:
      break;
    case PictureView::Top:
      return {p.x, p.y};
    case PictureView::Bottom:
      return {p.x, -p.y};
    case PictureView::Front:
      return {p.x, p.z};
    case PictureView::Back:
      return {-p.x, p.z};
    case PictureView::Left:
      return {-p.y, p.z};
    case PictureView::Right:
      return {p.y, p.z};
  }
  // The factors are cos 30° and sin 30°: x runs right and down, y right and up, z straight up.
  // (1,0,0) goes to (0.866, -0.5), and (1,-1,1), which points at the viewer, goes to the origin.
  return {(p.x + p.y) * 0.8660254037844387, p.z + (p.y - p.x) * 0.49999999999999994};
}

// Unit vector towards the light, fixed to the model and not to the view. Faces seen from below
// therefore get only the base brightness.
constexpr Vec3 kLight{0.3030457633656632, -0.5050762722761053, 0.8081220356417685};

struct Axis {
  Vec3 direction;
  std::string_view colour;
  std::string_view letter;
};
constexpr Axis kAxes[] = {{{1, 0, 0}, "#C33", "X"}, {{0, 1, 0}, "#393", "Y"}, {{0, 0, 1}, "#36C", "Z"}};

// One visible face, ready to write.
struct PreviewFace {
  std::string path;
  std::string fill;
  // Mean distance of the face's points along the view direction; larger is nearer.
  double depth = 0.0;
};

// s · base, within 0..255, truncated (0 for a shade that is not a number).
std::uint8_t shade_channel(double s, std::uint8_t base) {
  const double v = s * base;
  if (!(v > 0)) return 0;
  // Together with the test above, this keeps the cast within the range of a byte. 0.75 · 101 =
  // 75.75 becomes 75.
  return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) s += sep;
    s += parts[i];
  }
  return s;
}

// The key of the total order of doubles, as an integer.
std::int64_t total_order_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Negative doubles grow as integers with their magnitude, so flipping all bits but the sign
  // reverses them into numeric order; -0.0 becomes -1, just below +0.0 at 0. NaN gets a fixed
  // place too, whereas comparing with a plain < could break the ordering that the sort requires.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The faces of the bodies that turn towards the viewer, shaded, projected
// and sorted far to near, with the box of the vertices and the box of the
// projected points (`any3` and `any2` tell whether each holds a point).
struct Scene {
  // The boxes start inside out so that the first point sets both ends. They mean nothing until the
  // matching flag is true.
  static constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<PreviewFace> faces;
  Vec3 lo3{inf, inf, inf};
  Vec3 hi3{-inf, -inf, -inf};
  bool any3 = false;
  double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
  bool any2 = false;
};

Scene project_faces(std::span<const PreviewBody> bodies, PictureView view) {
  const Vec3 d = view_direction(view);
  Scene scene;
  Vec3& lo3 = scene.lo3;
  Vec3& hi3 = scene.hi3;
  bool& any3 = scene.any3;
  double &min_x = scene.min_x, &min_y = scene.min_y, &max_x = scene.max_x, &max_y = scene.max_y;
  bool& any2 = scene.any2;
  std::vector<PreviewFace>& faces = scene.faces;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const PreviewBody& body = bodies[i];
    // Bodies without a colour take one by their position in the list, starting over when the
    // palette runs out.
    const Rgb base = body.colour.value_or(PALETTE[i % PALETTE.size()]);
    // The 3D box takes in the vertices of hidden faces as well, so the size in the caption does
    // not depend on the view.
    for (const Vec3& v : body.mesh.vertices) {
      // NaN coordinates take no part in the box.
      if (!std::isnan(v.x)) {
        lo3.x = std::min(lo3.x, v.x);
        hi3.x = std::max(hi3.x, v.x);
      }
      if (!std::isnan(v.y)) {
        lo3.y = std::min(lo3.y, v.y);
        hi3.y = std::max(hi3.y, v.y);
      }
      if (!std::isnan(v.z)) {
        lo3.z = std::min(lo3.z, v.z);
        hi3.z = std::max(hi3.z, v.z);
      }
      any3 = any3 || !(std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z));
    }
    for (const BodyFace& face : body.faces) {
      // Drops faces seen edge-on or from behind. Written as a negated comparison so that a NaN
      // normal is dropped too.
      if (!(geom3d::dot(face.normal, d) > 1e-9)) continue;
      // For unit normals the shade runs from 0.45, facing away from the light, to 1. An upward
      // face gets 0.808 · 0.55 + 0.45 ≈ 0.894.
      const double s = std::max(0.0, geom3d::dot(face.normal, kLight)) * 0.55 + 0.45;
      PreviewFace pf;
      pf.fill = colour_text({shade_channel(s, base.r), shade_channel(s, base.g), shade_channel(s, base.b)});
      double sum = 0.0;
      std::size_t count = 0;
      // Loops become closed subpaths of one path, so the even-odd fill leaves inner loops open as
      // holes. The indices must be valid for the body's vertices; they are not checked.
      for (const auto& loop : face.loops) {
        for (std::size_t k = 0; k < loop.size(); ++k) {
          const Vec3& p = body.mesh.vertices[loop[k]];
          const Projected q = project(p, view);
          pf.path += k == 0 ? "M" : " L";
          append_number(pf.path, q.x);
          pf.path += ' ';
          append_number(pf.path, q.y);
          min_x = std::min(min_x, q.x);
          min_y = std::min(min_y, q.y);
          max_x = std::max(max_x, q.x);
          max_y = std::max(max_y, q.y);
          any2 = true;
          sum += geom3d::dot(p, d);
          ++count;
        }
        if (!loop.empty()) pf.path += " Z";
      }
      // A face without points gets depth 0 and not 0 / 0.
      pf.depth = sum / static_cast<double>(std::max<std::size_t>(count, 1));
      faces.push_back(std::move(pf));
    }
  }
  // Faces of equal depth keep the order of bodies and faces, which makes the output repeatable.
  std::stable_sort(faces.begin(), faces.end(), [](const PreviewFace& a, const PreviewFace& b) {
    return total_order_key(a.depth) < total_order_key(b.depth);
  });
  return scene;
}

// The faces as filled paths, outlined in the edge colour or, without edges,
// in their own fill so that neighbours close up.
void write_faces(std::string& out, std::span<const PreviewFace> faces, const options::PictureOptions& picture,
                 double u) {
  const std::string_view edge = picture.background == options::Background::Dark ? "#0A0A0A" : "#1F1F1F";
  for (const PreviewFace& face : faces) {
    out += "<path d=\"";
    out += face.path;
    out += "\" fill=\"";
    out += face.fill;
    out += "\" fill-rule=\"evenodd\" stroke=\"";
    if (picture.edges) {
      out += edge;
      out += "\" stroke-width=\"";
      append_number(out, u);
    } else {
      out += face.fill;
      out += "\" stroke-width=\"";
      append_number(out, 0.6 * u);
    }
    out += "\"/>\n";
  }
}

// The three axes from the lower left corner of the drawing, each with its
// letter; an axis that points at the viewer is left out.
void write_axes(std::string& out, PictureView view, double axis_length, double min_x, double min_y, double u,
                double f) {
  for (const Axis& a : kAxes) {
    const Projected q = project(axis_length * a.direction, view);
    // The limit is relative to the axis length, so it works at any model size. In the top view Z
    // projects to (0,0) and is skipped.
    if (std::hypot(q.x, q.y) < 1e-6 * axis_length) continue;
    out += "<line x1=\"";
    append_number(out, min_x);
    out += "\" y1=\"";
    append_number(out, min_y);
    out += "\" x2=\"";
    append_number(out, min_x + q.x);
    out += "\" y2=\"";
    append_number(out, min_y + q.y);
    out += "\" stroke=\"";
    out += a.colour;
    out += "\" stroke-width=\"";
    append_number(out, 2 * u);
    out += "\" stroke-linecap=\"round\"/><text x=\"";
    append_number(out, min_x + 1.15 * q.x);
    out += "\" y=\"";
    // The enclosing group flips y, which would turn the letter upside down, so the text flips
    // itself back and its y is negated to match. For a drawing y of 5 it writes -5, which the two
    // flips carry to -5 in the picture, level with the axis.
    append_number(out, -(min_y + 1.15 * q.y));
    out += "\" transform=\"scale(1,-1)\" font-size=\"";
    append_number(out, 0.35 * f);
    out += "\" fill=\"";
    out += a.colour;
    out += "\">";
    out += a.letter;
    out += "</text>\n";
  }
}

}  // namespace

std::string render_mesh_picture(std::span<const PreviewBody> bodies, const options::PictureOptions& picture) {
  const PictureView view = picture.view;
  const Scene scene = project_faces(bodies, view);
  const std::vector<PreviewFace>& faces = scene.faces;
  const Vec3 lo3 = scene.lo3, hi3 = scene.hi3;
  const bool any3 = scene.any3, any2 = scene.any2;
  double min_x = scene.min_x, min_y = scene.min_y, max_x = scene.max_x, max_y = scene.max_y;

  // With no face to show, a unit box replaces the infinite one so that the sizes below stay
  // finite.
  if (!any2) {
    min_x = min_y = 0;
    max_x = max_y = 1;
  }
  // A flat extent is widened a little, because the box width is used as a divisor later.
  const double dx = std::max(max_x - min_x, 1e-6);
  const double dy = std::max(max_y - min_y, 1e-6);
  const double m = std::max(dx, dy);
  const double pad = std::max(0.08 * m, 1.0);
  const double f = std::max(0.08 * m, 3.0);

  std::vector<std::string> parts;
  if (picture.size && any3) {
    const double extents[] = {hi3.x - lo3.x, hi3.y - lo3.y, hi3.z - lo3.z};
    parts.push_back(size_label(picture.units, extents));
  }
  if (picture.summary) {
    parts.push_back(numfmt::integer(static_cast<unsigned long long>(bodies.size())) +
                    (bodies.size() == 1 ? " body" : " bodies"));
  }
  const std::string base_caption = joined(parts, " · ");
  std::vector<std::string> names;
  for (const PreviewBody& b : bodies) {
    if (!b.name.empty()) names.push_back(b.name);
  }
  const double fs0 = 0.45 * f;
  const double available = dx + pad;
  // Font size at which the text fits the available width, taking 0.55 of the font size as the mean
  // character width.
  auto fitted = [&](const std::string& text) {
    const double needed = static_cast<double>(char_count(text)) * 0.55 * fs0;
    return needed <= available ? fs0 : available * fs0 / needed;
  };
  std::string caption = base_caption;
  if (picture.legend && !names.empty()) {
    const std::string name_list = joined(names, ", ");
    const std::string with_names = base_caption.empty() ? name_list : base_caption + ": " + name_list;
    // Names are added only if the caption keeps more than three quarters of its full size. With a
    // drawing 100 wide and at most as tall, pad and f are 8 and fs0 is 3.6: 54 characters fit at
    // full size, and captions of up to 72 keep the names.
    if (fitted(with_names) > 0.75 * fs0) caption = with_names;
  }
  const double band = caption.empty() ? 0.0 : f;

  // The flip puts the drawing's top at -max_y. For y from 0 to 50 with pad and f at 8, the box
  // starts at -58 and is 74 high, and its last 8 units hold the caption.
  const ViewBox box{min_x - pad, -(max_y + pad), dx + 2 * pad, dy + 2 * pad + band};
  // One pixel of the 800 pixel wide picture in drawing units, so line widths look the same at any
  // model size.
  const double u = box.width / 800;
  const double axis_length = 0.1 * m;

  std::string out = svg_header(box, picture.background);
  out += "<g transform=\"scale(1,-1)\" stroke-linejoin=\"round\">\n";
  write_faces(out, faces, picture, u);
  if (picture.axes) write_axes(out, view, axis_length, min_x, min_y, u, f);
  out += "</g>\n";
  if (!caption.empty()) {
    double fs = fs0;
    const double needed = static_cast<double>(char_count(caption)) * 0.55 * fs;
    if (needed > available) fs = available * fs / needed;
    svg_text(out, min_x, 1.1 * fs - (min_y - pad), fs, text_colour(picture.background), caption);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace corvantile::preview
