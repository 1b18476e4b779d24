#include "engines/brep_core/nurbs.h"

#include <algorithm>
#include <cmath>

namespace corvantile::brep_core {

namespace {

constexpr int kMaxDegree = 12;

// The span index of t in a flat knot vector, clamped to the valid range.
std::size_t find_span(const std::vector<double>& knots, int degree, double t) {
  const std::size_t p = static_cast<std::size_t>(degree);
  const std::size_t n = knots.size() - p - 2;  // last pole index
  if (t >= knots[n + 1]) return n;
  if (t <= knots[p]) return p;
  auto it = std::upper_bound(knots.begin() + static_cast<std::ptrdiff_t>(p),
                             knots.begin() + static_cast<std::ptrdiff_t>(n + 1), t);
  return static_cast<std::size_t>(it - knots.begin()) - 1;
}

// Basis functions and their first derivatives at t in span i, for degree
// p ≤ Max (Max fixed at compile time lets the low degrees unroll; the
// arithmetic is the same whatever Max is).
template <int Max>
void basis_ders_upto(const std::vector<double>& U, std::size_t i, double t, int p,
                     double N[2][kMaxDegree + 1]) {
  double ndu[Max + 1][Max + 1];
  double left[Max + 1];
  double right[Max + 1];
  ndu[0][0] = 1.0;
  for (int j = 1; j <= p; ++j) {
    left[j] = t - U[i + 1 - static_cast<std::size_t>(j)];
    right[j] = U[i + static_cast<std::size_t>(j)] - t;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      ndu[j][r] = right[r + 1] + left[j - r];
      const double temp = ndu[j][r] != 0.0 ? ndu[r][j - 1] / ndu[j][r] : 0.0;
      ndu[r][j] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    ndu[j][j] = saved;
  }
  for (int j = 0; j <= p; ++j) N[0][j] = ndu[j][p];
  for (int r = 0; r <= p; ++r) {
    double d = 0.0;
    if (p >= 1) {
      if (r >= 1 && ndu[p][r - 1] != 0.0) d += ndu[r - 1][p - 1] / ndu[p][r - 1];
      if (r <= p - 1 && ndu[p][r] != 0.0) d -= ndu[r][p - 1] / ndu[p][r];
      d *= p;
    }
    N[1][r] = d;
  }
}

// The same with the degree fixed at compile time.
template <int P>
void basis_ders_of(const std::vector<double>& U, std::size_t i, double t, double N[2][kMaxDegree + 1]) {
  basis_ders_upto<P>(U, i, t, P, N);
}

void basis_ders(const std::vector<double>& U, std::size_t i, double t, int p, double N[2][kMaxDegree + 1]) {
  switch (p) {
    case 1:
      return basis_ders_of<1>(U, i, t, N);
    case 2:
      return basis_ders_of<2>(U, i, t, N);
    case 3:
      return basis_ders_of<3>(U, i, t, N);
    default:
      return basis_ders_upto<kMaxDegree>(U, i, t, p, N);
  }
}

}  // namespace

CurvePoint NurbsCurve::eval(double t) const {
  const int p = std::min(degree, kMaxDegree);
  const std::size_t span = find_span(knots, p, t);
  double N[2][kMaxDegree + 1];
  basis_ders(knots, span, t, p, N);
  HPoint c0{0, 0, 0, 0};
  HPoint c1{0, 0, 0, 0};
  for (int j = 0; j <= p; ++j) {
    const HPoint& P = poles[span - static_cast<std::size_t>(p) + static_cast<std::size_t>(j)];
    for (int k = 0; k < 4; ++k) {
      c0[static_cast<std::size_t>(k)] += N[0][j] * P[static_cast<std::size_t>(k)];
      c1[static_cast<std::size_t>(k)] += N[1][j] * P[static_cast<std::size_t>(k)];
    }
  }
  const double w = c0[3];
  const Vec3 A{c0[0], c0[1], c0[2]};
  const Vec3 Ad{c1[0], c1[1], c1[2]};
  const Vec3 pt = (1.0 / w) * A;
  return {pt, (1.0 / w) * (Ad - c1[3] * pt)};
}

namespace {

// The basis functions of degree p (P when fixed at compile time, P > 0).
template <int P>
void basis_of_degree(const std::vector<double>& U, std::size_t i, double t, int p,
                     double N[2][kMaxDegree + 1]) {
  if constexpr (P > 0)
    basis_ders_of<P>(U, i, t, N);
  else
    basis_ders(U, i, t, p, N);
}

// The homogeneous point of a surface at (u, v) and, when asked, its two
// first partial derivatives, for degrees p and q. Degrees known at compile
// time (P, Q > 0) unroll the basis functions and the sums; the terms are
// added in the same order either way.
template <bool kDerivatives, int P, int Q>
void weighted_poles(const NurbsSurface& s, int p, int q, double u, double v, HPoint& S, HPoint& Su,
                    HPoint& Sv) {
  if constexpr (P > 0) p = P;
  if constexpr (Q > 0) q = Q;
  const std::size_t su = find_span(s.u_knots, p, u);
  const std::size_t sv = find_span(s.v_knots, q, v);
  double Nu[2][kMaxDegree + 1];
  double Nv[2][kMaxDegree + 1];
  basis_of_degree<P>(s.u_knots, su, u, p, Nu);
  basis_of_degree<Q>(s.v_knots, sv, v, q, Nv);
  S = Su = Sv = HPoint{0, 0, 0, 0};
  for (int a = 0; a <= p; ++a) {
    const std::size_t iu = su - static_cast<std::size_t>(p) + static_cast<std::size_t>(a);
    for (int b = 0; b <= q; ++b) {
      const std::size_t iv = sv - static_cast<std::size_t>(q) + static_cast<std::size_t>(b);
      const HPoint& Pt = s.poles[iu * s.v_count + iv];
      for (std::size_t k = 0; k < 4; ++k) {
        S[k] += Nu[0][a] * Nv[0][b] * Pt[k];
        if constexpr (kDerivatives) {
          Su[k] += Nu[1][a] * Nv[0][b] * Pt[k];
          Sv[k] += Nu[0][a] * Nv[1][b] * Pt[k];
        }
      }
    }
  }
}

template <bool kDerivatives>
void surface_hpoints(const NurbsSurface& s, double u, double v, HPoint& S, HPoint& Su, HPoint& Sv) {
  const int p = std::min(s.u_degree, kMaxDegree);
  const int q = std::min(s.v_degree, kMaxDegree);
  // Planes, and the cylinders, cones, spheres and tori of rational arcs.
  if (p == 1 && q == 1) return weighted_poles<kDerivatives, 1, 1>(s, p, q, u, v, S, Su, Sv);
  if (p == 2 && q == 1) return weighted_poles<kDerivatives, 2, 1>(s, p, q, u, v, S, Su, Sv);
  if (p == 1 && q == 2) return weighted_poles<kDerivatives, 1, 2>(s, p, q, u, v, S, Su, Sv);
  if (p == 2 && q == 2) return weighted_poles<kDerivatives, 2, 2>(s, p, q, u, v, S, Su, Sv);
  if (p == 3 && q == 3) return weighted_poles<kDerivatives, 3, 3>(s, p, q, u, v, S, Su, Sv);
  weighted_poles<kDerivatives, 0, 0>(s, p, q, u, v, S, Su, Sv);
}

}  // namespace

SurfacePoint NurbsSurface::eval(double u, double v) const {
  HPoint S, Su, Sv;
  surface_hpoints<true>(*this, u, v, S, Su, Sv);
  const double w = S[3];
  const Vec3 pt{S[0] / w, S[1] / w, S[2] / w};
  const Vec3 du = (1.0 / w) * (Vec3{Su[0], Su[1], Su[2]} - Su[3] * pt);
  const Vec3 dv = (1.0 / w) * (Vec3{Sv[0], Sv[1], Sv[2]} - Sv[3] * pt);
  return {pt, du, dv};
}

HPoint NurbsSurface::hpoint(double u, double v) const {
  HPoint S, Su, Sv;
  surface_hpoints<false>(*this, u, v, S, Su, Sv);
  return S;
}

std::size_t knot_span(const std::vector<double>& knots, int degree, double t) {
  return find_span(knots, std::min(degree, kMaxDegree), t);
}

std::vector<double> basis_values(const std::vector<double>& knots, int degree, std::size_t span, double t) {
  const int p = std::min(degree, kMaxDegree);
  double N[2][kMaxDegree + 1];
  basis_ders(knots, span, t, p, N);
  return std::vector<double>(N[0], N[0] + p + 1);
}

Vec3 NurbsSurface::unit_normal(double u, double v) const {
  const SurfacePoint s = eval(u, v);
  Vec3 n = geom3d::cross(s.du, s.dv);
  // At a pole or an apex the derivative along it vanishes, but for the
  // rounding of the poles that meet there, whose direction the cross
  // product would take: the normal is taken a little inside the patch,
  // towards its middle, instead.
  const double du = geom3d::length(s.du);
  const double dv = geom3d::length(s.dv);
  if (!(std::min(du, dv) > 1e-9 * std::max(du, dv))) {
    auto inward = [](double t, double first, double last) {
      const double step = (last - first) * 1e-6;
      return t < 0.5 * (first + last) ? std::min(t + step, last) : std::max(t - step, first);
    };
    const SurfacePoint s2 = eval(inward(u, u_first(), u_last()), inward(v, v_first(), v_last()));
    n = geom3d::cross(s2.du, s2.dv);
  }
  return normalized(n);
}

NurbsCurve polyline_bspline(const std::vector<Vec3>& points) {
  NurbsCurve c;
  c.degree = 1;
  const std::size_t n = points.size();
  c.knots.push_back(0.0);
  for (std::size_t i = 0; i < n; ++i)
    c.knots.push_back(n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0);
  c.knots.push_back(1.0);
  for (const Vec3& p : points) c.poles.push_back({p.x, p.y, p.z, 1.0});
  return c;
}

NurbsSurface plane_patch(Vec3 origin, Vec3 x_axis, Vec3 y_axis, double u0, double u1, double v0, double v1) {
  NurbsSurface s;
  s.u_knots = {u0, u0, u1, u1};
  s.v_knots = {v0, v0, v1, v1};
  s.u_count = 2;
  s.v_count = 2;
  for (double u : {u0, u1})
    for (double v : {v0, v1}) {
      const Vec3 p = origin + u * x_axis + v * y_axis;
      s.poles.push_back({p.x, p.y, p.z, 1.0});
    }
  return s;
}

}  // namespace corvantile::brep_core
