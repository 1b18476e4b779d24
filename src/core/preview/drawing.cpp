#include "core/preview/drawing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "core/io/xml.h"

namespace corvantile::drawing {

namespace {

constexpr double kPi = std::numbers::pi;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A cursor over attribute text with numbers separated by blanks or commas.
struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  void skip_separators() {
    while (i < s.size() && (is_space(s[i]) || s[i] == ',')) ++i;
  }
  bool done() {
    skip_separators();
    return i >= s.size();
  }
  std::optional<double> number() {
    skip_separators();
    if (i >= s.size()) return std::nullopt;
    std::size_t start = i;
    // from_chars refuses a leading '+'.
    if (s[i] == '+') start = ++i;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
    if (ec != std::errc()) return std::nullopt;
    i = static_cast<std::size_t>(end - s.data());
    return v;
  }
  // An arc flag: a single 0 or 1, which may run into the next number.
  std::optional<bool> flag() {
    skip_separators();
    if (i >= s.size() || (s[i] != '0' && s[i] != '1')) return std::nullopt;
    return s[i++] == '1';
  }
};

std::optional<double> length(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  Scanner sc{*text};
  return sc.number();
}

Affine multiply(const Affine& m, const Affine& n) {
  // m after n.
  return {m.a * n.a + m.c * n.b,
          m.b * n.a + m.d * n.b,
          m.a * n.c + m.c * n.d,
          m.b * n.c + m.d * n.d,
          m.a * n.e + m.c * n.f + m.e,
          m.b * n.e + m.d * n.f + m.f};
}

Affine parse_transform(std::string_view text) {
  Affine t;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (is_space(text[i]) || text[i] == ',')) ++i;
    const std::size_t open = text.find('(', i);
    const std::size_t close = text.find(')', open == std::string_view::npos ? i : open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    std::string_view name = text.substr(i, open - i);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    Scanner sc{text.substr(open + 1, close - open - 1)};
    std::vector<double> v;
    while (const auto n = sc.number()) v.push_back(*n);
    Affine m;
    if (name == "matrix" && v.size() == 6) {
      m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && !v.empty()) {
      m.e = v[0];
      m.f = v.size() > 1 ? v[1] : 0;
    } else if (name == "scale" && !v.empty()) {
      m.a = v[0];
      m.d = v.size() > 1 ? v[1] : v[0];
    } else if (name == "rotate" && !v.empty()) {
      const double r = v[0] * kPi / 180;
      const Affine rot{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
      if (v.size() == 3) {
        m = multiply(Affine{1, 0, 0, 1, v[1], v[2]}, multiply(rot, Affine{1, 0, 0, 1, -v[1], -v[2]}));
      } else {
        m = rot;
      }
    } else if (name == "skewX" && !v.empty()) {
      m.c = std::tan(v[0] * kPi / 180);
    } else if (name == "skewY" && !v.empty()) {
      m.b = std::tan(v[0] * kPi / 180);
    }
    t = multiply(t, m);
    i = close + 1;
  }
  return t;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A colour value; none for "none", and for text this reader does not know
// (which then leaves the inherited paint).
std::optional<Paint> parse_paint(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  Paint p;
  if (text == "none") return p;
  p.none = false;
  if (!text.empty() && text[0] == '#') {
    const std::string_view h = text.substr(1);
    int v[6] = {-1, -1, -1, -1, -1, -1};
    for (std::size_t k = 0; k < h.size() && k < 6; ++k) v[k] = hex_digit(h[k]);
    if (h.size() == 3 && v[0] >= 0 && v[1] >= 0 && v[2] >= 0) {
      p.r = v[0] * 17 / 255.0;
      p.g = v[1] * 17 / 255.0;
      p.b = v[2] * 17 / 255.0;
      return p;
    }
    if (h.size() == 6 && std::all_of(v, v + 6, [](int d) { return d >= 0; })) {
      p.r = (v[0] * 16 + v[1]) / 255.0;
      p.g = (v[2] * 16 + v[3]) / 255.0;
      p.b = (v[4] * 16 + v[5]) / 255.0;
      return p;
    }
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, std::array<int, 3>> kNamed[] = {
      {"black", {0, 0, 0}},   {"white", {255, 255, 255}}, {"red", {255, 0, 0}},   {"green", {0, 128, 0}},
      {"blue", {0, 0, 255}},  {"gray", {128, 128, 128}},  {"grey", {128, 128, 128}}, {"currentColor", {0, 0, 0}}};
  for (const auto& [name, rgb] : kNamed) {
    if (text == name) {
      p.r = rgb[0] / 255.0;
      p.g = rgb[1] / 255.0;
      p.b = rgb[2] / 255.0;
      return p;
    }
  }
  return std::nullopt;
}

// The presentation state of an element, inherited by its children.
struct Style {
  Paint fill{false, 0, 0, 0, 1};
  double fill_opacity = 1;
  bool even_odd = false;
  Paint stroke;
  double stroke_opacity = 1;
  double stroke_width = 1;
  LineJoin join = LineJoin::Miter;
  LineCap cap = LineCap::Butt;
  double font_size = 16;
  double opacity = 1;
};

void apply_property(Style& s, std::string_view name, std::string_view value) {
  const auto number = [&value]() { return length(value); };
  if (name == "fill") {
    if (auto p = parse_paint(value)) s.fill = *p;
  } else if (name == "stroke") {
    if (auto p = parse_paint(value)) s.stroke = *p;
  } else if (name == "fill-opacity") {
    if (auto v = number()) s.fill_opacity = std::clamp(*v, 0.0, 1.0);
  } else if (name == "stroke-opacity") {
    if (auto v = number()) s.stroke_opacity = std::clamp(*v, 0.0, 1.0);
  } else if (name == "opacity") {
    if (auto v = number()) s.opacity *= std::clamp(*v, 0.0, 1.0);
  } else if (name == "fill-rule") {
    s.even_odd = value == "evenodd";
  } else if (name == "stroke-width") {
    if (auto v = number()) s.stroke_width = *v;
  } else if (name == "stroke-linejoin") {
    s.join = value == "round" ? LineJoin::Round : value == "bevel" ? LineJoin::Bevel : LineJoin::Miter;
  } else if (name == "stroke-linecap") {
    s.cap = value == "round" ? LineCap::Round : value == "square" ? LineCap::Square : LineCap::Butt;
  } else if (name == "font-size") {
    if (auto v = number()) s.font_size = *v;
  }
}

void apply_style(Style& s, const xml::Element& e) {
  for (const xml::Attribute& a : e.attributes) {
    if (a.ns().empty()) apply_property(s, a.local(), a.value);
  }
  if (const auto style = e.attribute("style")) {
    std::string_view rest = *style;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view decl = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const std::size_t colon = decl.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = decl.substr(0, colon);
      std::string_view value = decl.substr(colon + 1);
      while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
      apply_property(s, name, value);
    }
  }
}

// Builds path operations from SVG commands, tracking the current point.
class PathBuilder {
 public:
  std::vector<PathOp> ops;

  void move(double x, double y) {
    ops.push_back({OpKind::Move, {x, y}});
    cx_ = sx_ = x;
    cy_ = sy_ = y;
    last_ctrl_ = false;
  }
  void line(double x, double y) {
    if (ops.empty()) move(cx_, cy_);
    ops.push_back({OpKind::Line, {x, y}});
    cx_ = x;
    cy_ = y;
    last_ctrl_ = false;
  }
  void curve(double x1, double y1, double x2, double y2, double x, double y) {
    if (ops.empty()) move(cx_, cy_);
    ops.push_back({OpKind::Curve, {x1, y1, x2, y2, x, y}});
    kx_ = x2;
    ky_ = y2;
    cx_ = x;
    cy_ = y;
    last_ctrl_ = true;
  }
  void quad(double qx, double qy, double x, double y) {
    curve(cx_ + 2.0 / 3 * (qx - cx_), cy_ + 2.0 / 3 * (qy - cy_), x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y), x, y);
    qx_ = qx;
    qy_ = qy;
  }
  void close() {
    if (ops.empty()) return;
    ops.push_back({OpKind::Close, {}});
    cx_ = sx_;
    cy_ = sy_;
    last_ctrl_ = false;
  }
  // An elliptical arc to (x, y) as cubics of at most a quarter turn each.
  void arc(double rx, double ry, double rotation, bool large, bool sweep, double x, double y) {
    const double x1 = cx_;
    const double y1 = cy_;
    if (x1 == x && y1 == y) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
      line(x, y);
      return;
    }
    const double phi = rotation * kPi / 180;
    const double cs = std::cos(phi);
    const double sn = std::sin(phi);
    const double dx = (x1 - x) / 2;
    const double dy = (y1 - y) / 2;
    const double xp = cs * dx + sn * dy;
    const double yp = -sn * dx + cs * dy;
    const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
    const double den = rx * rx * yp * yp + ry * ry * xp * xp;
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * yp / ry;
    const double cyp = -coef * ry * xp / rx;
    const double ccx = cs * cxp - sn * cyp + (x1 + x) / 2;
    const double ccy = sn * cxp + cs * cyp + (y1 + y) / 2;
    const double theta1 = std::atan2((yp - cyp) / ry, (xp - cxp) / rx);
    double delta = std::atan2((-yp - cyp) / ry, (-xp - cxp) / rx) - theta1;
    if (sweep && delta < 0) delta += 2 * kPi;
    if (!sweep && delta > 0) delta -= 2 * kPi;
    const int n = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (kPi / 2) - 1e-9)));
    const double step = delta / n;
    const double k = 4.0 / 3 * std::tan(step / 4);
    // A point given on the unit circle's plane, mapped onto the ellipse.
    auto point = [&](double ux, double uy) {
      return std::pair{ccx + rx * ux * cs - ry * uy * sn, ccy + rx * ux * sn + ry * uy * cs};
    };
    double t = theta1;
    for (int i = 0; i < n; ++i) {
      const double t2 = t + step;
      const auto [p1x, p1y] = point(std::cos(t) - k * std::sin(t), std::sin(t) + k * std::cos(t));
      const auto [p2x, p2y] = point(std::cos(t2) + k * std::sin(t2), std::sin(t2) - k * std::cos(t2));
      if (i + 1 == n) {
        curve(p1x, p1y, p2x, p2y, x, y);
      } else {
        const auto [ex, ey] = point(std::cos(t2), std::sin(t2));
        curve(p1x, p1y, p2x, p2y, ex, ey);
      }
      t = t2;
    }
  }

  double cx() const { return cx_; }
  double cy() const { return cy_; }
  // The reflection of the last cubic control (for S), or the current point.
  std::pair<double, double> smooth_control(bool after_curve) const {
    if (!after_curve || !last_ctrl_) return {cx_, cy_};
    return {2 * cx_ - kx_, 2 * cy_ - ky_};
  }
  std::pair<double, double> smooth_quad(bool after_quad) const {
    if (!after_quad) return {cx_, cy_};
    return {2 * cx_ - qx_, 2 * cy_ - qy_};
  }

 private:
  double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0, kx_ = 0, ky_ = 0, qx_ = 0, qy_ = 0;
  bool last_ctrl_ = false;
};

// SVG path data; stops at the first error, keeping what came before.
std::vector<PathOp> parse_path_data(std::string_view d) {
  PathBuilder b;
  Scanner sc{d};
  char cmd = 0;
  char prev = 0;
  while (!sc.done()) {
    const char c = d[sc.i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      cmd = c;
      ++sc.i;
      if (cmd == 'Z' || cmd == 'z') {
        b.close();
        prev = cmd;
        continue;
      }
    } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
      break;
    }
    const bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
    const double ox = rel ? b.cx() : 0;
    const double oy = rel ? b.cy() : 0;
    auto num = [&sc]() { return sc.number(); };
    switch (std::toupper(static_cast<unsigned char>(cmd))) {
      case 'M': {
        const auto x = num(), y = num();
        if (!x || !y) return b.ops;
        b.move(ox + *x, oy + *y);
        cmd = rel ? 'l' : 'L';
        break;
      }
      case 'L': {
        const auto x = num(), y = num();
        if (!x || !y) return b.ops;
        b.line(ox + *x, oy + *y);
        break;
      }
      case 'H': {
        const auto x = num();
        if (!x) return b.ops;
        b.line(ox + *x, b.cy());
        break;
      }
      case 'V': {
        const auto y = num();
        if (!y) return b.ops;
        b.line(b.cx(), oy + *y);
        break;
      }
      case 'C': {
        double v[6];
        for (double& x : v) {
          const auto n = num();
          if (!n) return b.ops;
          x = *n;
        }
        b.curve(ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
        break;
      }
      case 'S': {
        double v[4];
        for (double& x : v) {
          const auto n = num();
          if (!n) return b.ops;
          x = *n;
        }
        const auto [k1x, k1y] = b.smooth_control(std::toupper(static_cast<unsigned char>(prev)) == 'C' ||
                                                 std::toupper(static_cast<unsigned char>(prev)) == 'S');
        b.curve(k1x, k1y, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        break;
      }
      case 'Q': {
        double v[4];
        for (double& x : v) {
          const auto n = num();
          if (!n) return b.ops;
          x = *n;
        }
        b.quad(ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        break;
      }
      case 'T': {
        const auto x = num(), y = num();
        if (!x || !y) return b.ops;
        const auto [qx, qy] = b.smooth_quad(std::toupper(static_cast<unsigned char>(prev)) == 'Q' ||
                                            std::toupper(static_cast<unsigned char>(prev)) == 'T');
        b.quad(qx, qy, ox + *x, oy + *y);
        break;
      }
      case 'A': {
        const auto rx = num(), ry = num(), rot = num();
        const auto large = sc.flag(), sweep = sc.flag();
        const auto x = num(), y = num();
        if (!rx || !ry || !rot || !large || !sweep || !x || !y) return b.ops;
        b.arc(*rx, *ry, *rot, *large, *sweep, ox + *x, oy + *y);
        break;
      }
      default:
        return b.ops;
    }
    prev = cmd;
  }
  return b.ops;
}

std::vector<PathOp> rect_ops(double x, double y, double w, double h) {
  if (!(w > 0) || !(h > 0)) return {};
  return {{OpKind::Move, {x, y}}, {OpKind::Line, {x + w, y}}, {OpKind::Line, {x + w, y + h}},
          {OpKind::Line, {x, y + h}}, {OpKind::Close, {}}};
}

std::vector<PathOp> points_ops(std::string_view points, bool close) {
  PathBuilder b;
  Scanner sc{points};
  bool first = true;
  while (true) {
    const auto x = sc.number();
    const auto y = sc.number();
    if (!x || !y) break;
    if (first) {
      b.move(*x, *y);
    } else {
      b.line(*x, *y);
    }
    first = false;
  }
  if (close) b.close();
  return b.ops;
}

std::vector<PathOp> circle_ops(double cx, double cy, double r) {
  if (!(r > 0)) return {};
  PathBuilder b;
  b.move(cx + r, cy);
  b.arc(r, r, 0, false, true, cx - r, cy);
  b.arc(r, r, 0, false, true, cx + r, cy);
  b.close();
  return b.ops;
}

std::string text_content(const xml::Element& e) {
  std::string s;
  for (const xml::Node& n : e.children) {
    if (n.is_element()) {
      s += text_content(*n.element);
    } else {
      s += n.text;
    }
  }
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

Paint with_opacity(Paint p, double opacity) {
  p.a *= opacity;
  return p;
}

void walk(const xml::Element& e, Style style, const Affine& outer, std::vector<Item>& out, int depth) {
  if (depth > 256) return;
  apply_style(style, e);
  Affine t = outer;
  if (const auto tr = e.attribute("transform")) t = multiply(outer, parse_transform(*tr));
  const std::string_view name = e.local();
  auto number = [&e](std::string_view attr) { return length(e.attribute(attr)).value_or(0.0); };

  std::vector<PathOp> ops;
  if (name == "svg" || name == "g" || name == "a") {
    for (const xml::Node& n : e.children) {
      if (n.is_element()) walk(*n.element, style, t, out, depth + 1);
    }
    return;
  }
  if (name == "text") {
    Text text;
    text.transform = t;
    text.x = number("x");
    text.y = number("y");
    text.size = style.font_size;
    text.fill = with_opacity(style.fill, style.fill_opacity * style.opacity);
    text.text = text_content(e);
    if (!text.fill.none && !text.text.empty()) out.emplace_back(std::move(text));
    return;
  }
  if (name == "path") {
    ops = parse_path_data(e.attribute("d").value_or(""));
  } else if (name == "rect") {
    ops = rect_ops(number("x"), number("y"), number("width"), number("height"));
  } else if (name == "line") {
    ops = {{OpKind::Move, {number("x1"), number("y1")}}, {OpKind::Line, {number("x2"), number("y2")}}};
  } else if (name == "polygon" || name == "polyline") {
    ops = points_ops(e.attribute("points").value_or(""), name == "polygon");
  } else if (name == "circle") {
    ops = circle_ops(number("cx"), number("cy"), number("r"));
  } else {
    return;
  }
  if (ops.empty()) return;
  Shape shape;
  shape.ops = std::move(ops);
  shape.transform = t;
  shape.fill = with_opacity(style.fill, style.fill_opacity * style.opacity);
  if (name == "line") shape.fill.none = true;
  shape.even_odd = style.even_odd;
  shape.stroke = with_opacity(style.stroke, style.stroke_opacity * style.opacity);
  shape.stroke_width = style.stroke_width;
  shape.join = style.join;
  shape.cap = style.cap;
  if (shape.fill.none && (shape.stroke.none || !(shape.stroke_width > 0))) return;
  out.emplace_back(std::move(shape));
}

}  // namespace

Affine Affine::then(const Affine& outer) const {
  return multiply(outer, *this);
}

core::CoreResult<Drawing> parse_drawing(std::string_view svg) {
  xml::ParseOptions po;
  po.max_depth = 256;
  auto doc = xml::parse(svg, po);
  if (!doc) return std::unexpected(core::CoreError::svg_parse(doc.error()));
  const xml::Element& root = doc->root();
  if (root.local() != "svg") return std::unexpected(core::CoreError::svg_parse("the root element is not svg"));

  Drawing d;
  std::optional<std::array<double, 4>> box;
  if (const auto vb = root.attribute("viewBox")) {
    Scanner sc{*vb};
    const auto x = sc.number(), y = sc.number(), w = sc.number(), h = sc.number();
    if (x && y && w && h && *w > 0 && *h > 0) box = std::array{*x, *y, *w, *h};
  }
  const std::optional<double> width = length(root.attribute("width"));
  const std::optional<double> height = length(root.attribute("height"));
  d.width = width.value_or(box ? (*box)[2] : 100);
  d.height = height.value_or(box ? (*box)[3] : 100);
  if (box) {
    // The view box fitted into the size, centred, keeping its aspect.
    const double s = std::min(d.width / (*box)[2], d.height / (*box)[3]);
    const double ex = (d.width - s * (*box)[2]) / 2 - s * (*box)[0];
    const double ey = (d.height - s * (*box)[3]) / 2 - s * (*box)[1];
    d.view = {s, 0, 0, s, ex, ey};
  }
  Style style;
  walk(root, style, Affine{}, d.items, 0);
  return d;
}

}  // namespace corvantile::drawing
