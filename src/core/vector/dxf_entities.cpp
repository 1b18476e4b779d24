// DXF entities: reading one entity from the pair list, and turning entity
// lists into planar paths under a placement, block inserts included.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "core/geom/simplify.h"
#include "core/progress.h"
#include "core/util/checked.h"
#include "core/util/math_constants.h"
#include "core/vector/dxf.h"
#include "core/vector/dxf_read.h"

namespace corvantile::dxf_read {

namespace {

using geom2d::Affine2;
using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::PathSeg;

constexpr double kDegree = kPi / 180.0;

// Splines of a higher degree are drawn by their control polygon.
constexpr std::uint64_t kMaxSampledDegree = 32;

std::string_view value_of(std::span<const DxfPair> pairs, std::int32_t code, std::string_view fallback) {
  for (const DxfPair& p : pairs) {
    if (p.code == code) return p.value;
  }
  return fallback;
}

bool closed_flag(std::span<const DxfPair> own) {
  const double flag = find_number(own, 70, 0.0);
  return (checked::saturating_cast<std::uint32_t>(flag) & 1u) != 0;
}

std::uint32_t flags(std::span<const DxfPair> own) {
  return checked::saturating_cast<std::uint32_t>(find_number(own, 70, 0.0));
}

// The column or row count of an array insert: a whole number, at least 1.
std::uint32_t array_count(std::span<const DxfPair> own, std::int32_t code) {
  const double v = find_number(own, code, 1.0);
  return v >= 1.0 ? checked::saturating_cast<std::uint32_t>(v) : 1u;
}

Point2 point(std::span<const DxfPair> own, std::int32_t x_code) {
  return {find_number(own, x_code, 0.0), find_number(own, x_code + 10, 0.0)};
}

Affine2 ocs_of(std::span<const DxfPair> own, std::int32_t z_code) {
  return ocs_to_xy(find_number(own, 210, 0.0), find_number(own, 220, 0.0), find_number(own, 230, 1.0),
                   find_number(own, z_code, 0.0));
}

// Pairs the readable values of two codes in order; extra ones are dropped.
std::vector<Point2> point_list(std::span<const DxfPair> own, std::int32_t x_code) {
  const std::vector<double> xs = all_numbers(own, x_code);
  const std::vector<double> ys = all_numbers(own, x_code + 10);
  std::vector<Point2> out(std::min(xs.size(), ys.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {xs[i], ys[i]};
  return out;
}

std::optional<Point2> optional_point(std::span<const DxfPair> own, std::int32_t x_code) {
  const std::vector<Point2> pts = point_list(own, x_code);
  if (pts.empty()) return std::nullopt;
  return pts.front();
}

DxfPolyline lw_polyline(std::span<const DxfPair> own) {
  DxfPolyline pl;
  pl.closed = closed_flag(own);
  for (const DxfPair& p : own) {
    if (p.code != 10 && p.code != 20 && p.code != 42) continue;
    const std::optional<double> v = parse_number(p.value);
    if (!v) continue;
    if (p.code == 10) {
      pl.vertices.push_back({*v, 0.0, 0.0});
    } else if (!pl.vertices.empty()) {
      (p.code == 20 ? pl.vertices.back().y : pl.vertices.back().bulge) = *v;
    }
  }
  return pl;
}

DxfSpline spline(std::span<const DxfPair> own) {
  DxfSpline s;
  s.closed = closed_flag(own);
  const double degree = find_number(own, 71, 3.0);
  s.degree = checked::saturating_cast<std::uint64_t>(std::max(degree, 0.0));
  s.knots = all_numbers(own, 40);
  s.control = point_list(own, 10);
  s.weights = all_numbers(own, 41);
  s.fit = point_list(own, 11);
  s.start_tangent = optional_point(own, 12);
  s.end_tangent = optional_point(own, 13);
  return s;
}

}  // namespace

// ---- reading ------------------------------------------------------------------

std::optional<double> parse_number(std::string_view value) {
  std::string_view s = value;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Digits or a point must follow: no "inf", "nan", second sign or blank.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return std::nullopt;
  double v = 0.0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the exponent's sign
    // and whether there are non-zero digits before the point.
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos
                          ? (e + 1 < s.size() && s[e + 1] == '-')
                          : s.substr(0, s.find('.')).find_first_not_of('0') == std::string_view::npos;
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

double find_number(std::span<const DxfPair> pairs, std::int32_t code, double fallback) {
  for (const DxfPair& p : pairs) {
    if (p.code == code) return parse_number(p.value).value_or(fallback);
  }
  return fallback;
}

std::vector<double> all_numbers(std::span<const DxfPair> pairs, std::int32_t code) {
  std::vector<double> out;
  for (const DxfPair& p : pairs) {
    if (p.code != code) continue;
    if (const std::optional<double> v = parse_number(p.value)) out.push_back(*v);
  }
  return out;
}

std::size_t entity_end(std::span<const DxfPair> pairs, std::size_t start) {
  std::size_t i = start;
  while (i < pairs.size() && pairs[i].code != 0) ++i;
  return std::min(i, pairs.size());
}

geom2d::Affine2 ocs_to_xy(double nx, double ny, double nz, double z) {
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(len > 0.0) || !std::isfinite(len)) return {};
  nx /= len;
  ny /= len;
  nz /= len;
  if (nx == 0.0 && ny == 0.0 && nz > 0.0 && z == 0.0) return {};
  // The arbitrary axis rule: the OCS x axis is world Y × N when N lies close
  // to the world Z axis, world Z × N otherwise; its y axis is N × x.
  double ax, ay, az;
  if (std::abs(nx) < 1.0 / 64.0 && std::abs(ny) < 1.0 / 64.0) {
    ax = nz, ay = 0.0, az = -nx;  // (0, 1, 0) × N
  } else {
    ax = -ny, ay = nx, az = 0.0;  // (0, 0, 1) × N
  }
  const double al = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= al, ay /= al, az /= al;
  const double bx = ny * az - nz * ay;
  const double by = nz * ax - nx * az;
  return {ax, ay, bx, by, z * nx, z * ny};
}

std::string_view type_name(const DxfEntity& e) {
  struct Names {
    std::string_view operator()(const DxfLine&) const { return "LINE"; }
    std::string_view operator()(const DxfCircle&) const { return "CIRCLE"; }
    std::string_view operator()(const DxfArc&) const { return "ARC"; }
    std::string_view operator()(const DxfEllipse&) const { return "ELLIPSE"; }
    std::string_view operator()(const DxfPolyline& p) const {
      return p.lightweight ? "LWPOLYLINE" : "POLYLINE";
    }
    std::string_view operator()(const DxfSpline&) const { return "SPLINE"; }
    std::string_view operator()(const DxfInsert&) const { return "INSERT"; }
  };
  return std::visit(Names{}, e.kind);
}

std::size_t dispatch_dxf_entity(std::span<const DxfPair> pairs, std::size_t index,
                                std::vector<DxfEntity>& entities, SkipCounts& skipped) {
  if (index >= pairs.size()) return pairs.size();
  const std::string_view type = pairs[index].value;
  const std::size_t end = entity_end(pairs, index + 1);
  const std::span<const DxfPair> own = pairs.subspan(index + 1, end - index - 1);
  DxfEntity e;
  e.layer = std::string(value_of(own, 8, "0"));

  if (type == "LINE") {
    e.kind = DxfLine{point(own, 10), point(own, 11)};
  } else if (type == "CIRCLE") {
    e.ocs = ocs_of(own, 30);
    e.kind = DxfCircle{find_number(own, 40, 0.0), point(own, 10)};
  } else if (type == "ARC") {
    e.ocs = ocs_of(own, 30);
    e.kind = DxfArc{find_number(own, 40, 0.0), find_number(own, 50, 0.0), find_number(own, 51, 360.0),
                    point(own, 10)};
  } else if (type == "ELLIPSE") {
    DxfEllipse el;
    el.ratio = find_number(own, 40, 1.0);
    el.start = find_number(own, 41, 0.0);
    el.end = find_number(own, 42, kTwoPi);
    el.center = point(own, 10);
    el.major = point(own, 11);
    el.major_z = find_number(own, 31, 0.0);
    el.nx = find_number(own, 210, 0.0);
    el.ny = find_number(own, 220, 0.0);
    el.nz = find_number(own, 230, 1.0);
    e.kind = el;
  } else if (type == "LWPOLYLINE") {
    e.ocs = ocs_of(own, 38);
    e.kind = lw_polyline(own);
  } else if (type == "POLYLINE") {
    const std::uint32_t f = flags(own);
    DxfPolyline pl;
    pl.closed = (f & 1u) != 0;
    pl.lightweight = false;
    // A 3D polyline lies in world coordinates; a 2D one in its OCS.
    if ((f & 8u) == 0) e.ocs = ocs_of(own, 30);
    std::size_t i = end;
    while (i < pairs.size() && pairs[i].code == 0 && pairs[i].value == "VERTEX") {
      const std::size_t vend = entity_end(pairs, i + 1);
      const std::span<const DxfPair> vown = pairs.subspan(i + 1, vend - i - 1);
      // Frame points of a spline-fitted polyline are not on the curve.
      if ((flags(vown) & 16u) == 0) {
        pl.vertices.push_back(
            {find_number(vown, 10, 0.0), find_number(vown, 20, 0.0), find_number(vown, 42, 0.0)});
      }
      i = vend;
    }
    if (i < pairs.size() && pairs[i].code == 0 && pairs[i].value == "SEQEND") i = entity_end(pairs, i + 1);
    // Polygon meshes and polyface meshes are surfaces, not outlines.
    if ((f & (16u | 64u)) != 0) {
      ++skipped[std::string(type)];
    } else {
      e.kind = std::move(pl);
      entities.push_back(std::move(e));
    }
    return i;
  } else if (type == "SPLINE") {
    e.kind = spline(own);
  } else if (type == "INSERT") {
    e.ocs = ocs_of(own, 30);
    e.kind = DxfInsert{point(own, 10),
                       find_number(own, 41, 1.0),
                       find_number(own, 42, 1.0),
                       find_number(own, 50, 0.0),
                       std::string(value_of(own, 2, "")),
                       array_count(own, 70),
                       array_count(own, 71),
                       find_number(own, 44, 0.0),
                       find_number(own, 45, 0.0)};
  } else {
    static constexpr std::string_view kIgnored[] = {"POINT",  "SEQEND", "VERTEX",  "ENDBLK",
                                                    "ATTDEF", "ATTRIB", "VIEWPORT"};
    if (std::find(std::begin(kIgnored), std::end(kIgnored), type) == std::end(kIgnored)) {
      ++skipped[std::string(type)];
    }
    return end;
  }
  entities.push_back(std::move(e));
  return end;
}

// ---- mapping ------------------------------------------------------------------

namespace {

// How a placement's linear part treats circles: a similarity scales every
// length by `scale` and, when `mirrored`, turns the sense of rotation.
struct Similarity {
  double scale = 1.0;
  bool mirrored = false;
};

std::optional<Similarity> similarity_of(const Affine2& t) {
  // The images of the two unit vectors: (a, b) and (c, d).
  const double uu = t.a * t.a + t.b * t.b;
  const double vv = t.c * t.c + t.d * t.d;
  const double uv = t.a * t.c + t.b * t.d;
  const double det = t.a * t.d - t.b * t.c;
  if (!(uu > 0.0) || !std::isfinite(uu) || !std::isfinite(vv) || det == 0.0) return std::nullopt;
  if (std::abs(uu - vv) > 1e-9 * uu || std::abs(uv) > 1e-9 * uu) return std::nullopt;
  return Similarity{std::sqrt(std::abs(det)), det < 0.0};
}

// The direction angle of the image of the unit vector at angle `theta`.
double mapped_angle(const Affine2& t, double theta) {
  const Point2 v = geom2d::apply_vector(t, {std::cos(theta), std::sin(theta)});
  return std::atan2(v.y, v.x);
}

bool finite(Point2 p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

bool finite_path(const Path2D& p) {
  if (!finite(p.start)) return false;
  for (const PathSeg& s : p.segs) {
    if (const auto* l = std::get_if<LineSeg>(&s)) {
      if (!finite(l->to)) return false;
    } else if (const auto* c = std::get_if<CubicSeg>(&s)) {
      if (!finite(c->c1) || !finite(c->c2) || !finite(c->to)) return false;
    } else {
      const ArcSeg& a = std::get<ArcSeg>(s);
      if (!finite(a.center) || !std::isfinite(a.radius) || !std::isfinite(a.start_angle) ||
          !std::isfinite(a.end_angle)) {
        return false;
      }
    }
  }
  return true;
}

// The cubic pieces of an elliptical arc of the unit circle mapped by `t`,
// appended to the path (whose start the first piece's start becomes when
// `set_start`).
void append_unit_arc(const Affine2& t, double from, double sweep, Path2D& path, bool set_start) {
  dxf::EllipseCubics e = dxf::ellipse_to_cubics({0.0, 0.0}, {1.0, 0.0}, 1.0, from, from + sweep);
  if (set_start) path.start = geom2d::apply_point(t, e.start);
  for (PathSeg& s : e.segs) {
    CubicSeg& c = std::get<CubicSeg>(s);
    path.segs.emplace_back(
        CubicSeg{geom2d::apply_point(t, c.c1), geom2d::apply_point(t, c.c2), geom2d::apply_point(t, c.to)});
  }
}

// A circle of radius r about c as an affine map of the unit circle.
Affine2 circle_map(const Affine2& t, Point2 c, double r) {
  return geom2d::affine2_compose(t, Affine2{r, 0.0, 0.0, r, c.x, c.y});
}

// An angle reduced into (-360, 360) degrees, so that adding a sweep keeps
// its precision.
double reduced_degrees(double deg) {
  return std::isfinite(deg) ? std::fmod(deg, 360.0) : deg;
}

// The counter-clockwise sweep in degrees from `start` to `end`: in (0, 360],
// equal angles giving a whole turn, never more than one turn.
double ccw_sweep_degrees(double start, double end) {
  double s = end - start;
  if (!(s > 0.0)) s = std::fmod(s, 360.0) + 360.0;
  return std::min(s, 360.0);
}

// Solves the tridiagonal system sub[i]·x[i-1] + diag[i]·x[i] + sup[i]·x[i+1]
// = rhs[i] in place (rhs becomes x); with `cyclic` the first and last rows
// wrap around.
void solve_tridiagonal(std::vector<double> sub, std::vector<double> diag, std::vector<double> sup,
                       std::vector<Point2>& rhs, bool cyclic) {
  const std::size_t n = rhs.size();
  if (n == 0) return;
  const auto thomas = [n](const std::vector<double>& a, std::vector<double> b, const std::vector<double>& c,
                          std::vector<Point2>& d) {
    std::vector<double> cp(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double m = i == 0 ? b[0] : b[i] - a[i] * cp[i - 1];
      cp[i] = i + 1 < n ? c[i] / m : 0.0;
      d[i] = (1.0 / m) * (i == 0 ? d[0] : d[i] - a[i] * d[i - 1]);
    }
    for (std::size_t i = n - 1; i-- > 0;) d[i] = d[i] - cp[i] * d[i + 1];
  };
  if (!cyclic || n < 3) {
    thomas(sub, std::move(diag), sup, rhs);
    return;
  }
  // Sherman–Morrison: solve with the corners folded into the diagonal, then
  // correct by one more solve.
  const double alpha = sup[n - 1];  // row n-1, column 0
  const double beta = sub[0];       // row 0, column n-1
  const double gamma = -diag[0];
  diag[0] -= gamma;
  diag[n - 1] -= alpha * beta / gamma;
  std::vector<Point2> u(n, Point2{0.0, 0.0});
  u[0] = {gamma, gamma};
  u[n - 1] = {alpha, alpha};
  thomas(sub, diag, sup, rhs);
  thomas(sub, diag, sup, u);
  const double fx = (rhs[0].x + beta * rhs[n - 1].x / gamma) / (1.0 + u[0].x + beta * u[n - 1].x / gamma);
  const double fy = (rhs[0].y + beta * rhs[n - 1].y / gamma) / (1.0 + u[0].y + beta * u[n - 1].y / gamma);
  for (std::size_t i = 0; i < n; ++i) rhs[i] = {rhs[i].x - fx * u[i].x, rhs[i].y - fy * u[i].y};
}

Point2 unit(Point2 v) {
  const double l = std::sqrt(dot(v, v));
  return l > 0.0 ? (1.0 / l) * v : v;
}

// A cubic spline through the fit points (chord-length parameters; end
// tangents when given, natural ends otherwise; periodic when closed) as
// Bézier pieces in the spline's own coordinates.
std::vector<CubicSeg> interpolate_fit_points(const DxfSpline& s, Point2& start) {
  std::vector<Point2> q;
  for (const Point2& p : s.fit) {
    if (q.empty() || p != q.back()) q.push_back(p);
  }
  const bool periodic = s.closed && q.size() >= 3;
  if (periodic && q.back() == q.front()) q.pop_back();
  if (q.size() < 2) return {};
  const std::size_t n = q.size();
  const std::size_t spans = periodic ? n : n - 1;
  std::vector<double> h(spans);
  for (std::size_t i = 0; i < spans; ++i) {
    const Point2 d = q[(i + 1) % n] - q[i];
    h[i] = std::sqrt(dot(d, d));
  }
  std::vector<double> sub(n, 0.0), diag(n, 0.0), sup(n, 0.0);
  std::vector<Point2> rhs(n);
  const auto chord = [&](std::size_t i) { return (1.0 / h[i]) * (q[(i + 1) % n] - q[i]); };
  for (std::size_t i = 0; i < n; ++i) {
    const bool first = i == 0, last = i + 1 == n;
    if (!periodic && first) {
      if (s.start_tangent) {
        diag[0] = 1.0, rhs[0] = unit(*s.start_tangent);
      } else {
        diag[0] = 2.0, sup[0] = 1.0, rhs[0] = 3.0 * chord(0);
      }
      continue;
    }
    if (!periodic && last) {
      if (s.end_tangent) {
        diag[i] = 1.0, rhs[i] = unit(*s.end_tangent);
      } else {
        sub[i] = 1.0, diag[i] = 2.0, rhs[i] = 3.0 * chord(i - 1);
      }
      continue;
    }
    const std::size_t prev = first ? spans - 1 : i - 1;
    const double hp = h[prev], hn = h[i];
    sub[i] = hn;
    diag[i] = 2.0 * (hp + hn);
    sup[i] = hp;
    rhs[i] = 3.0 * (hn * chord(prev) + hp * chord(i));
  }
  solve_tridiagonal(std::move(sub), std::move(diag), std::move(sup), rhs, periodic);
  std::vector<CubicSeg> out;
  out.reserve(spans);
  start = q.front();
  for (std::size_t i = 0; i < spans; ++i) {
    const std::size_t j = (i + 1) % n;
    out.push_back({q[i] + (h[i] / 3.0) * rhs[i], q[j] - (h[i] / 3.0) * rhs[j], q[j]});
  }
  return out;
}

// The most pieces a sampled spline is cut into.
constexpr std::size_t kMaxSplineSamples = 2048;

// Whether every interior knot group of a cubic with `pieces` Bézier pieces
// repeats one value three times.
bool bezier_knots(const std::vector<double>& t, std::size_t pieces) {
  for (std::size_t g = 1; g < pieces; ++g) {
    const std::size_t i = 3 * g + 1;
    if (!(std::abs(t[i] - t[i + 1]) < 1e-9) || !(std::abs(t[i + 1] - t[i + 2]) < 1e-9)) return false;
  }
  return true;
}

bool is_rational(const DxfSpline& s) {
  if (s.weights.size() != s.control.size() || s.weights.empty()) return false;
  for (const double w : s.weights) {
    if (!(w > 0.0) || !std::isfinite(w)) return false;
  }
  const double w0 = s.weights.front();
  return std::any_of(s.weights.begin(), s.weights.end(),
                     [w0](double w) { return std::abs(w - w0) > 1e-12 * w0; });
}

// How a spline with control points becomes a path: its control points as
// Bézier pieces, samples of the curve, or its control polygon.
enum class SplineForm : std::uint8_t { Bezier, Sampled, Polygon };

SplineForm spline_form(const DxfSpline& s) {
  const std::size_t n = s.control.size();
  const std::uint64_t p = s.degree;
  const std::size_t m = s.knots.size();
  const bool knots_usable =
      p != 0 && p < n && p <= kMaxSampledDegree && m == n + p + 1 &&
      std::all_of(s.knots.begin(), s.knots.end(), [](double k) { return std::isfinite(k); });
  if (!knots_usable) return SplineForm::Polygon;
  if (!is_rational(s) && p == 3 && n % 3 == 1 && bezier_knots(s.knots, (n - 1) / 3))
    return SplineForm::Bezier;
  return SplineForm::Sampled;
}

// The vertices an entity brings: a sampled spline as many as sampling may
// make, whatever its own points.
std::uint64_t items_of(const DxfEntity& e) {
  if (const auto* pl = std::get_if<DxfPolyline>(&e.kind)) return pl->vertices.size();
  if (const auto* sp = std::get_if<DxfSpline>(&e.kind)) {
    if (sp->control.size() >= 2 && spline_form(*sp) == SplineForm::Sampled) return kMaxSplineSamples + 1;
    return sp->control.size() + sp->fit.size();
  }
  return 0;
}

// How many entities and vertices mapping a list at `depth` places through
// inserts (at depth 1 and below), saturating.
struct Placed {
  std::uint64_t entities = 0;
  std::uint64_t vertices = 0;
};

std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}
Placed sum(Placed a, Placed b) {
  return {sum(a.entities, b.entities), sum(a.vertices, b.vertices)};
}
std::uint64_t times(std::uint64_t a, std::uint64_t n) {
  if (a == 0 || n == 0) return 0;
  return a > std::numeric_limits<std::uint64_t>::max() / n ? std::numeric_limits<std::uint64_t>::max()
                                                           : a * n;
}
Placed times(Placed a, std::uint64_t n) {
  return {times(a.entities, n), times(a.vertices, n)};
}

// The copies an insert places.
std::uint64_t copies(const DxfInsert& ins) {
  return std::uint64_t{ins.columns} * ins.rows;
}

// Counts what inserts stand for without placing anything. A block that never
// inserts itself (directly or through others) stands for all it holds, to
// any depth: blocks nested past the bound place nothing, yet a few of them
// that each insert the next several times stand for more than any drawing
// can hold, and such a file is refused as too large rather than read as
// empty. A block that inserts itself stands for what the mapping places
// before the bound stops it. Each block is counted once (per depth for the
// second kind).
class Expansion {
 public:
  explicit Expansion(const BlockTable* blocks) : blocks_(blocks) {}

  Placed of(std::span<const DxfEntity> list, std::uint32_t depth) {
    Placed total;
    if (depth > kMaxInsertDepth) return total;
    for (const DxfEntity& e : list) {
      if (depth > 0) total = sum(total, {1, items_of(e)});
      const auto* ins = std::get_if<DxfInsert>(&e.kind);
      const DxfBlock* block = ins == nullptr ? nullptr : find(ins->block);
      if (block == nullptr) continue;
      if (const std::optional<Placed> all = whole(block)) {
        total = sum(total, times(*all, copies(*ins)));
        continue;
      }
      self_inserting_ = true;
      const auto key = std::make_pair(block, depth + 1);
      auto m = memo_.find(key);
      if (m == memo_.end()) m = memo_.emplace(key, of(block->entities, depth + 1)).first;
      total = sum(total, times(m->second, copies(*ins)));
    }
    return total;
  }

  // Whether a block that inserts itself took part in the count.
  bool self_inserting() const { return self_inserting_; }

 private:
  const DxfBlock* find(const std::string& name) const {
    if (blocks_ == nullptr) return nullptr;
    const auto it = blocks_->find(name);
    return it == blocks_->end() ? nullptr : &it->second;
  }

  // Everything a block stands for, its own entities included; none when it
  // reaches a block that inserts itself. Depth first without recursion:
  // blocks may nest as deep as a file is long.
  std::optional<Placed> whole(const DxfBlock* top) {
    struct Frame {
      const DxfBlock* block;
      std::size_t next;
      std::uint64_t copies;  // of this block in the frame below
      Placed placed;
      bool cyclic;
    };
    if (const auto it = whole_.find(top); it != whole_.end()) {
      if (it->second.state == State::Acyclic) return it->second.placed;
      return std::nullopt;
    }
    std::vector<Frame> stack{{top, 0, 1, {}, false}};
    whole_[top] = {State::Open, {}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.block->entities.size()) {
        const DxfEntity& e = f.block->entities[f.next++];
        f.placed = sum(f.placed, {1, items_of(e)});
        const auto* ins = std::get_if<DxfInsert>(&e.kind);
        const DxfBlock* child = ins == nullptr ? nullptr : find(ins->block);
        if (child == nullptr) continue;
        const auto it = whole_.find(child);
        if (it == whole_.end()) {
          whole_[child] = {State::Open, {}};
          stack.push_back({child, 0, copies(*ins), {}, false});
        } else if (it->second.state == State::Acyclic) {
          f.placed = sum(f.placed, times(it->second.placed, copies(*ins)));
        } else {
          f.cyclic = true;  // open: a block on the way here, so a cycle
        }
        continue;
      }
      const Frame done = f;
      stack.pop_back();
      whole_[done.block] = {done.cyclic ? State::Cyclic : State::Acyclic, done.placed};
      if (stack.empty()) break;
      Frame& below = stack.back();
      if (done.cyclic) {
        below.cyclic = true;
      } else {
        below.placed = sum(below.placed, times(done.placed, done.copies));
      }
    }
    const Info& info = whole_[top];
    if (info.state != State::Acyclic) return std::nullopt;
    return info.placed;
  }

  enum class State : std::uint8_t { Open, Acyclic, Cyclic };
  struct Info {
    State state = State::Open;
    Placed placed;
  };

  const BlockTable* blocks_;
  bool self_inserting_ = false;
  std::map<std::pair<const DxfBlock*, std::uint32_t>, Placed> memo_;
  std::map<const DxfBlock*, Info> whole_;
};

class Mapper {
 public:
  Mapper(MapContext& context, std::vector<Path2D>& out) : ctx_(context), out_(out) {}

  core::CoreResult<void> map_list(std::span<const DxfEntity> entities, const Affine2& t,
                                  std::uint32_t depth) {
    if (depth > kMaxInsertDepth) {
      ++ctx_.too_deep;
      return {};
    }
    for (const DxfEntity& e : entities) {
      if (auto r = map_one(e, t, depth); !r) return r;
    }
    return {};
  }

 private:
  core::CoreResult<void> map_one(const DxfEntity& e, const Affine2& outer, std::uint32_t depth) {
    // Inserts may place up to a million entities: a stop is seen on the way.
    if (progress::progress_tick(mapped_++)) return std::unexpected(core::CoreError::cancelled());
    const Affine2 t = geom2d::affine2_compose(outer, e.ocs);
    if (const auto* ins = std::get_if<DxfInsert>(&e.kind)) return map_insert(*ins, t, depth);

    Path2D path;
    path.layer = e.layer;
    bool emit = true;
    if (const auto* l = std::get_if<DxfLine>(&e.kind)) {
      path.start = geom2d::apply_point(t, l->start);
      path.segs.emplace_back(LineSeg{geom2d::apply_point(t, l->end)});
    } else if (const auto* c = std::get_if<DxfCircle>(&e.kind)) {
      map_arc(c->center, c->radius, 0.0, kTwoPi, true, t, path);
    } else if (const auto* a = std::get_if<DxfArc>(&e.kind)) {
      const double start = reduced_degrees(a->start_deg);
      const double sweep = ccw_sweep_degrees(a->start_deg, a->end_deg);
      map_arc(a->center, a->radius, start * kDegree, sweep * kDegree, false, t, path);
    } else if (const auto* el = std::get_if<DxfEllipse>(&e.kind)) {
      map_ellipse(*el, t, path);
    } else if (const auto* pl = std::get_if<DxfPolyline>(&e.kind)) {
      emit = map_polyline(*pl, t, path);
    } else if (const auto* sp = std::get_if<DxfSpline>(&e.kind)) {
      emit = map_spline(*sp, t, path);
    }
    if (!emit) return {};
    if (!finite_path(path)) {
      return std::unexpected(core::CoreError::dxf_parse(std::string(type_name(e)) + " on layer '" + e.layer +
                                                        "' has a coordinate that is not a finite number"));
    }
    out_.push_back(std::move(path));
    return {};
  }

  core::CoreResult<void> map_insert(const DxfInsert& ins, const Affine2& t, std::uint32_t depth) {
    const DxfBlock* block = nullptr;
    if (ctx_.blocks != nullptr) {
      if (const auto it = ctx_.blocks->find(ins.block); it != ctx_.blocks->end()) block = &it->second;
    }
    if (block == nullptr) {
      ++ctx_.missing_blocks;
      return {};
    }
    using geom2d::affine2_compose;
    const Point2 base = block->base;
    // The copies of an array step along the insert's turned axes, unscaled.
    for (std::uint32_t row = 0; row < ins.rows; ++row) {
      for (std::uint32_t column = 0; column < ins.columns; ++column) {
        Affine2 scaled = geom2d::affine2_scale(ins.x_scale, ins.y_scale);
        if (row != 0 || column != 0) {
          scaled = affine2_compose(
              geom2d::affine2_translate(column * ins.column_spacing, row * ins.row_spacing), scaled);
        }
        const Affine2 local =
            affine2_compose(geom2d::affine2_translate(ins.at.x, ins.at.y),
                            affine2_compose(geom2d::affine2_rotate(ins.rotation_deg), scaled));
        const Affine2 child =
            affine2_compose(affine2_compose(t, local), geom2d::affine2_translate(-base.x, -base.y));
        if (auto r = map_list(block->entities, child, depth + 1); !r) return r;
      }
    }
    return {};
  }

  // A circle (`full`) or a counter-clockwise arc of `sweep` radians from
  // `start` about `c`.
  static void map_arc(Point2 c, double r, double start, double sweep, bool full, const Affine2& t,
                      Path2D& path) {
    if (r < 0.0) {
      // The same points, described with a positive radius.
      r = -r;
      start += kPi;
    }
    path.closed = full;
    if (const std::optional<Similarity> sim = similarity_of(t)) {
      const Point2 center = geom2d::apply_point(t, c);
      const double radius = r * sim->scale;
      const double a0 = mapped_angle(t, start);
      const double dir = sim->mirrored ? -1.0 : 1.0;
      path.start = geom2d::apply_point(t, c + r * Point2{std::cos(start), std::sin(start)});
      if (full) {
        path.segs.emplace_back(ArcSeg{center, radius, a0, a0 + dir * kPi, !sim->mirrored});
        path.segs.emplace_back(ArcSeg{center, radius, a0 + dir * kPi, a0 + dir * kTwoPi, !sim->mirrored});
      } else {
        path.segs.emplace_back(ArcSeg{center, radius, a0, a0 + dir * sweep, !sim->mirrored});
      }
      return;
    }
    append_unit_arc(circle_map(t, c, r), start, sweep, path, true);
  }

  static void map_ellipse(const DxfEllipse& el, const Affine2& t, Path2D& path) {
    // The minor axis is ratio · (N × major), N the unit extrusion direction.
    double nx = el.nx, ny = el.ny, nz = el.nz;
    const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (nl > 0.0 && std::isfinite(nl)) {
      nx /= nl, ny /= nl, nz /= nl;
    } else {
      nx = 0.0, ny = 0.0, nz = 1.0;
    }
    const Point2 minor =
        el.ratio * Point2{ny * el.major_z - nz * el.major.y, nz * el.major.x - nx * el.major_z};
    const Affine2 ellipse{el.major.x, el.major.y, minor.x, minor.y, el.center.x, el.center.y};
    double sweep = el.end - el.start;
    if (!(sweep > 0.0)) sweep = std::fmod(sweep, kTwoPi) + kTwoPi;
    sweep = std::min(sweep, kTwoPi);
    const double start = std::isfinite(el.start) ? std::fmod(el.start, kTwoPi) : el.start;
    append_unit_arc(geom2d::affine2_compose(t, ellipse), start, sweep, path, true);
    path.closed = std::abs(sweep - kTwoPi) < 1e-9;
  }

  static bool map_polyline(const DxfPolyline& pl, const Affine2& t, Path2D& path) {
    const std::vector<DxfVertex>& v = pl.vertices;
    if (v.size() < 2) return false;
    const std::optional<Similarity> sim = similarity_of(t);
    const std::size_t count = pl.closed ? v.size() : v.size() - 1;
    path.start = geom2d::apply_point(t, {v[0].x, v[0].y});
    path.closed = pl.closed;
    for (std::size_t k = 0; k < count; ++k) {
      const DxfVertex& a = v[k];
      const DxfVertex& b = v[(k + 1) % v.size()];
      const Point2 p0{a.x, a.y}, p1{b.x, b.y};
      const Point2 chord = p1 - p0;
      const double dist = std::sqrt(dot(chord, chord));
      if (dist < 1e-12) continue;
      if (std::abs(a.bulge) < 1e-12) {
        path.segs.emplace_back(LineSeg{geom2d::apply_point(t, p1)});
        continue;
      }
      const double theta = 4.0 * std::atan(a.bulge);
      const double r = dist / (2.0 * std::sin(std::abs(theta) / 2.0));
      const double h = std::sqrt(std::max(r * r - dist * dist / 4.0, 0.0));
      double side = theta > 0.0 ? 1.0 : -1.0;
      if (std::abs(theta) > kPi) side = -side;
      const Point2 normal = (1.0 / dist) * Point2{-chord.y, chord.x};
      const Point2 c = 0.5 * (p0 + p1) + (side * h) * normal;
      const double a0 = std::atan2(p0.y - c.y, p0.x - c.x);
      if (sim) {
        const double start = mapped_angle(t, a0);
        const bool ccw = (theta > 0.0) != sim->mirrored;
        path.segs.emplace_back(ArcSeg{geom2d::apply_point(t, c), r * sim->scale, start,
                                      start + (sim->mirrored ? -theta : theta), ccw});
      } else {
        append_unit_arc(circle_map(t, c, r), a0, theta, path, false);
      }
    }
    return !path.segs.empty();
  }

  bool map_spline(const DxfSpline& s, const Affine2& t, Path2D& path) const {
    path.closed = s.closed;
    const std::size_t n = s.control.size();
    if (n < 2) {
      // Only fit points: the interpolating spline through them.
      Point2 start;
      const std::vector<CubicSeg> pieces = interpolate_fit_points(s, start);
      if (pieces.empty()) return false;
      path.start = geom2d::apply_point(t, start);
      for (const CubicSeg& c : pieces)
        path.segs.emplace_back(CubicSeg{geom2d::apply_point(t, c.c1), geom2d::apply_point(t, c.c2),
                                        geom2d::apply_point(t, c.to)});
      return true;
    }
    std::vector<Point2> ctrl(n);
    for (std::size_t i = 0; i < n; ++i) ctrl[i] = geom2d::apply_point(t, s.control[i]);
    const SplineForm form = spline_form(s);
    if (form == SplineForm::Bezier) {
      path.start = ctrl[0];
      for (std::size_t k = 0; 3 * k + 3 < n; ++k) {
        path.segs.emplace_back(CubicSeg{ctrl[3 * k + 1], ctrl[3 * k + 2], ctrl[3 * k + 3]});
      }
      return true;
    }
    if (form == SplineForm::Sampled) {
      sample(s, ctrl, is_rational(s), path);
      return true;
    }
    path.start = ctrl[0];
    for (std::size_t i = 1; i < n; ++i) path.segs.emplace_back(LineSeg{ctrl[i]});
    return true;
  }

  // Samples the curve by de Boor's algorithm (on weighted points for a
  // rational spline) and thins the samples to the flatten tolerance.
  void sample(const DxfSpline& s, const std::vector<Point2>& ctrl, bool rational, Path2D& path) const {
    const std::size_t n = ctrl.size();
    const std::size_t p = static_cast<std::size_t>(s.degree);
    const std::vector<double>& t = s.knots;
    const std::size_t m = t.size();
    double polygon = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const Point2 d = ctrl[i + 1] - ctrl[i];
      polygon += std::sqrt(dot(d, d));
    }
    const double steps = std::ceil(polygon / (20.0 * ctx_.flatten_tolerance));
    const std::size_t count =
        std::clamp<std::size_t>(checked::saturating_cast<std::size_t>(steps), 8, kMaxSplineSamples);
    const double u0 = t[p];
    const double u1 = t[m - p - 1];
    struct H {
      double x, y, w;
    };
    std::vector<H> d(p + 1);
    std::vector<Point2> pts;
    pts.reserve(count + 1);
    for (std::size_t i = 0; i <= count; ++i) {
      const double u = u0 + (u1 - u0) * static_cast<double>(i) / static_cast<double>(count);
      // The span: the first j ≥ p with u < t[j + 1], at most n - 1.
      const auto above = std::upper_bound(t.begin() + static_cast<std::ptrdiff_t>(p) + 1,
                                          t.begin() + static_cast<std::ptrdiff_t>(n), u);
      const std::size_t j = static_cast<std::size_t>(above - t.begin()) - 1;
      for (std::size_t q = 0; q <= p; ++q) {
        const double w = rational ? s.weights[j - p + q] : 1.0;
        const Point2 c = ctrl[j - p + q];
        d[q] = {c.x * w, c.y * w, w};
      }
      for (std::size_t r = 1; r <= p; ++r) {
        for (std::size_t q = p; q >= r; --q) {
          const double lo = t[q + j - p];
          const double span = t[q + 1 + j - r] - lo;
          const double alpha = std::abs(span) < 1e-15 ? 0.0 : (u - lo) / span;
          d[q] = {d[q - 1].x + alpha * (d[q].x - d[q - 1].x), d[q - 1].y + alpha * (d[q].y - d[q - 1].y),
                  d[q - 1].w + alpha * (d[q].w - d[q - 1].w)};
        }
      }
      pts.push_back({d[p].x / d[p].w, d[p].y / d[p].w});
    }
    std::vector<std::uint8_t> keep(pts.size(), 0);
    keep.front() = keep.back() = 1;
    geom2d::douglas_peucker(pts, 0, pts.size() - 1, ctx_.flatten_tolerance, keep);
    bool first = true;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (!keep[i]) continue;
      if (first) {
        path.start = pts[i];
        first = false;
      } else {
        path.segs.emplace_back(LineSeg{pts[i]});
      }
    }
  }

  MapContext& ctx_;
  std::vector<Path2D>& out_;
  std::uint64_t mapped_ = 0;
};

}  // namespace

core::CoreResult<void> map_dxf_entities(std::span<const DxfEntity> entities, MapContext& context,
                                        const DxfPlacement& placement, std::vector<Path2D>& out) {
  Expansion expansion(context.blocks);
  const Placed placed = expansion.of(entities, placement.depth);
  const auto too_many = [&expansion](std::uint64_t bound, std::string_view what) {
    return std::unexpected(core::CoreError::dxf_parse(
        "block inserts expand to more than " + std::to_string(bound) + " " + std::string(what) +
        (expansion.self_inserting() ? " (a block may insert itself)" : "")));
  };
  if (placed.entities > kMaxExpandedEntities) return too_many(kMaxExpandedEntities, "entities");
  if (placed.vertices > kMaxExpandedVertices) return too_many(kMaxExpandedVertices, "vertices");
  Mapper mapper(context, out);
  return mapper.map_list(entities, placement.transform, placement.depth);
}

}  // namespace corvantile::dxf_read
