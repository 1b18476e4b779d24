#include <cmath>
#include <numbers>

#include "core/geom/geom3d.h"
#include "core/util/overloaded.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

namespace {

using brep_core::cartesian;
using geom3d::cross;
using geom3d::dot;
using geom3d::length;

HPoint homogeneous(Vec3 p, double w) { return {p.x * w, p.y * w, p.z * w, w}; }

// One cross-section: its control points (homogeneous) over a fixed knot
// vector shared by every cross-section of a construction.
using CrossSection = std::function<std::vector<HPoint>(const HPoint& a, const HPoint& b, Vec3 apex)>;

std::vector<HPoint> round_section(const HPoint& A, const HPoint& B, Vec3 M) {
  const double w0 = A[3];
  const double w1 = B[3];
  const Vec3 a = cartesian(A);
  const Vec3 b = cartesian(B);
  const Vec3 ra = a - M;
  const Vec3 rb = b - M;
  const double cr = length(cross(ra, rb));
  // Three points on a line (or two the same) span no circle.
  if (!(cr > 0.0)) return {};
  const double theta = std::atan2(cr, dot(ra, rb));
  const double alpha = 2.0 * (std::numbers::pi - theta);
  const double s = std::sqrt(w0 * w1);
  brep_core::NurbsCurve arc;
  arc.degree = 2;
  arc.knots = {0, 0, 0, 1, 1, 1};
  arc.poles = {HPoint{w0, 0, 0, w0},
               HPoint{std::cos(alpha / 2) * s, std::sin(alpha / 2) * s, 0, std::cos(alpha / 2) * s},
               HPoint{std::cos(alpha) * w1, std::sin(alpha) * w1, 0, w1}};
  for (double k : {0.25, 0.5, 0.75}) arc = brep_core::with_knot(arc, k);
  // The circle through a, M and b, its centre put back into their plane.
  const std::optional<Vec3> O = geom3d::circle_centre(a, M, b);
  if (!O) return {};
  const Vec3 N = (1.0 / cr) * cross(rb, ra);
  const Vec3 O2 = *O + dot(N, a - *O) * N;
  const Vec3 X = a - O2;
  const Vec3 Y = cross(N, X);
  std::vector<HPoint> out;
  for (const HPoint& l : arc.poles) {
    const Vec3 p = l[0] * X + l[1] * Y + l[2] * N + l[3] * O2;
    out.push_back({p.x, p.y, p.z, l[3]});
  }
  return out;
}

// The common frame: per span, boundary curves on both surfaces of equal
// degree, paired poles, an apex interpolated between the sections, one
// cross-section per pair; rows joined span after span.
std::optional<NurbsSurface> fillet_surface(const std::vector<FilletSection>& sections, const NurbsSurface& s0,
                                           const NurbsSurface& s1, std::vector<double> section_knots,
                                           std::size_t rows, const CrossSection& cross_section) {
  if (sections.size() < 2 || rows == 0 || section_knots.size() <= rows) return std::nullopt;
  if (!(section_knots.back() - section_knots.front() > 1e-6)) return std::nullopt;
  std::vector<std::optional<brep_core::NurbsCurve>> row_curves(rows);
  for (std::size_t k = 0; k + 1 < sections.size(); ++k) {
    auto c0 = brep_core::surface_segment_curve(s0, sections[k].uv0, sections[k + 1].uv0);
    auto c1 = brep_core::surface_segment_curve(s1, sections[k].uv1, sections[k + 1].uv1);
    if (!c0 || !c1) return std::nullopt;
    while (c0->degree < c1->degree) c0 = brep_core::elevated_bezier(*c0);
    while (c1->degree < c0->degree) c1 = brep_core::elevated_bezier(*c1);
    const std::size_t K = std::min(c0->poles.size(), c1->poles.size());
    std::vector<std::vector<HPoint>> pieces(rows);
    for (std::size_t i = 0; i < K; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(c0->poles.size() - 1);
      const Vec3 m = i + 1 == c0->poles.size() ? sections[k + 1].apex
                                                : sections[k].apex + t * (sections[k + 1].apex - sections[k].apex);
      const std::vector<HPoint> g = cross_section(c0->poles[i], c1->poles[i], m);
      if (g.size() != rows) return std::nullopt;
      for (std::size_t j = 0; j < rows; ++j) pieces[j].push_back(g[j]);
    }
    for (std::size_t j = 0; j < rows; ++j) {
      brep_core::NurbsCurve piece;
      piece.degree = c0->degree;
      piece.knots = c0->knots;
      for (double& x : piece.knots) x += static_cast<double>(k);
      piece.poles = std::move(pieces[j]);
      if (!row_curves[j]) {
        row_curves[j] = std::move(piece);
      } else {
        row_curves[j] = brep_core::concatenated(*row_curves[j], piece);
        if (!row_curves[j]) return std::nullopt;
      }
    }
  }
  NurbsSurface out;
  const int profile_degree = static_cast<int>(section_knots.size() - rows) - 1;
  out.u_degree = profile_degree;
  out.v_degree = row_curves[0]->degree;
  out.u_knots = std::move(section_knots);
  out.v_knots = row_curves[0]->knots;
  brep_core::normalize_knots(out.u_knots);
  brep_core::normalize_knots(out.v_knots);
  out.u_count = rows;
  out.v_count = row_curves[0]->poles.size();
  for (const auto& rc : row_curves) out.poles.insert(out.poles.end(), rc->poles.begin(), rc->poles.end());
  return out;
}

}  // namespace

std::optional<NurbsSurface> round_fillet_surface(const std::vector<FilletSection>& sections, const NurbsSurface& s0,
                                                 const NurbsSurface& s1) {
  return fillet_surface(sections, s0, s1, {0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1}, 6,
                        [](const HPoint& a, const HPoint& b, Vec3 m) { return round_section(a, b, m); });
}

std::optional<NurbsSurface> chamfer_fillet_surface(const std::vector<FilletSection>& sections,
                                                   const NurbsSurface& s0, const NurbsSurface& s1) {
  return fillet_surface(sections, s0, s1, {0, 0, 1, 1}, 2,
                        [](const HPoint& a, const HPoint& b, Vec3) { return std::vector<HPoint>{a, b}; });
}

std::optional<NurbsSurface> ridge_fillet_surface(const std::vector<FilletSection>& sections, const NurbsSurface& s0,
                                                 const NurbsSurface& s1) {
  return fillet_surface(sections, s0, s1, {0, 0, 0.5, 1, 1}, 3, [](const HPoint& a, const HPoint& b, Vec3 m) {
    return std::vector<HPoint>{a, homogeneous(m, 1.0), b};
  });
}

std::optional<NurbsSurface> custom_fillet_surface(const std::vector<FilletSection>& sections,
                                                  const NurbsSurface& s0, const NurbsSurface& s1,
                                                  const FilletProfile::Custom& profile) {
  if (profile.points.empty()) return std::nullopt;
  return fillet_surface(sections, s0, s1, profile.knots, profile.points.size(),
                        [&](const HPoint& A, const HPoint& B, Vec3 m) {
                          const Vec3 a = cartesian(A);
                          const Vec3 b = cartesian(B);
                          const Vec3 lift = m - 0.5 * (a + b);
                          std::vector<HPoint> out;
                          for (const auto& [x, y] : profile.points) {
                            const double w = (1.0 - x) * A[3] + x * B[3];
                            out.push_back(homogeneous(a + x * (b - a) + y * lift, w));
                          }
                          return out;
                        });
}

std::optional<NurbsSurface> profile_fillet_surface(const FilletProfile& profile,
                                                   const std::vector<FilletSection>& sections,
                                                   const NurbsSurface& s0, const NurbsSurface& s1) {
  return std::visit(Overloaded{
                        [&](const FilletProfile::Round&) { return round_fillet_surface(sections, s0, s1); },
                        [&](const FilletProfile::Chamfer&) { return chamfer_fillet_surface(sections, s0, s1); },
                        [&](const FilletProfile::Ridge&) { return ridge_fillet_surface(sections, s0, s1); },
                        [&](const FilletProfile::Custom& c) { return custom_fillet_surface(sections, s0, s1, c); }},
                    profile.shape);
}

}  // namespace corvantile::fillet
