/*
 * Cuts, joins, reverses, transposes and fits NURBS curves and surfaces by working on knots and
 * homogeneous poles directly. Cutting rests on knot insertion: a sub-range is taken by splitting,
 * and a split inserts its parameter until the curve can be parted at a pole. A surface keeps its
 * net in one flat array, pole (i, j) at i * v_count + j, and the routines handle the v direction,
 * reaching u by transposing. Joining leaves a break at the meeting knot, which the break removal
 * can later lower. Apart from the knot normalisation, which edits its argument, the operations
 * return new objects.
 */
#include "engines/brep_core/nurbs_ops.h"

#include <algorithm>
#include <cmath>

namespace corvantile::brep_core {

namespace {

HPoint lerp(const HPoint& a, const HPoint& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]),
          a[3] + t * (b[3] - a[3])};
}

// Counts by exact equality, so a parameter that is merely close to a knot counts as absent;
// split_curve snaps t to the knot first for this reason.
std::size_t multiplicity(const std::vector<double>& knots, double t) {
  return static_cast<std::size_t>(std::count(knots.begin(), knots.end(), t));
}

// The comparison is written negated so that a NaN coordinate makes the poles differ.
bool same_hpoint(const HPoint& a, const HPoint& b, double tol) {
  for (std::size_t k = 0; k < 4; ++k)
    if (!(std::abs(a[k] - b[k]) <= tol)) return false;
  return true;
}

// Knot indices s at which an interior knot value starts a run of p + 1 copies.
std::vector<std::size_t> break_starts(const std::vector<double>& knots, int degree) {
  const std::size_t p = static_cast<std::size_t>(degree);
  std::vector<std::size_t> out;
  if (knots.size() < 2 * (p + 1)) return out;
  // These are the ends of the curve's range, and the strict comparisons below keep the clamped end
  // runs out. For degree 2 and knots {0,0,0,1,1,1,2,2,2} only index 3 is returned.
  const double first = knots[p];
  const double last = knots[knots.size() - 1 - p];
  std::size_t i = 0;
  while (i < knots.size()) {
    std::size_t j = i;
    while (j < knots.size() && knots[j] == knots[i]) ++j;
    if (knots[i] > first && knots[i] < last && j - i >= p + 1) out.push_back(i);
    i = j;
  }
  return out;
}

}  // namespace

Vec3 cartesian(const HPoint& h) {
  return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

NurbsCurve with_knot(const NurbsCurve& c, double t) {
  const std::size_t p = static_cast<std::size_t>(c.degree);
  const std::size_t k = knot_span(c.knots, c.degree, t);
  const auto& U = c.knots;
  NurbsCurve out;
  out.degree = c.degree;
  out.knots = U;
  out.knots.insert(out.knots.begin() + static_cast<std::ptrdiff_t>(k) + 1, t);
  out.poles.resize(c.poles.size() + 1);
  for (std::size_t i = 0; i <= k - p; ++i) out.poles[i] = c.poles[i];
  // Only these p poles are blended; those before are copied and those after move up by one.
  // Inserting 0.5 into degree 2 knots {0,0,0,1,1,1} gives k = 2 and a = 0.5 twice, so the poles
  // become P0, the middle of P0 and P1, the middle of P1 and P2, and P2. The unsigned k - p needs
  // a span index of at least p.
  for (std::size_t i = k - p + 1; i <= k; ++i) {
    const double den = U[i + p] - U[i];
    const double a = den > 0.0 ? (t - U[i]) / den : 0.0;
    out.poles[i] = lerp(c.poles[i - 1], c.poles[i], a);
  }
  for (std::size_t i = k + 1; i < out.poles.size(); ++i) out.poles[i] = c.poles[i - 1];
  return out;
}

std::pair<NurbsCurve, NurbsCurve> split_curve(const NurbsCurve& c, double t) {
  const std::size_t p = static_cast<std::size_t>(c.degree);
  // A cut a hair's breadth from a knot is made at the knot: no piece gets a
  // knot interval too short to evaluate.
  const double snap = 1e-10 * (1.0 + std::abs(c.knots.back() - c.knots.front()));
  for (double k : c.knots)
    if (std::abs(k - t) <= snap) t = k;
  // With t at multiplicity p the curve passes through a pole there, so both pieces can copy their
  // poles unchanged. A knot already that full gets no insertion.
  NurbsCurve full = c;
  while (multiplicity(full.knots, t) < p) full = with_knot(full, t);
  // A piece with p + 1 copies of t at its cut end has as many poles as it has knots on its side of
  // t. For degree 2 and {0,0,0,0.5,0.5,1,1,1} both counts are 3 out of 5 poles, so the middle pole
  // goes to both pieces. At a break of p + 1 copies each side takes its own pole.
  std::size_t below = 0;
  std::size_t above = 0;
  for (double k : full.knots) {
    below += k < t ? 1 : 0;
    above += k > t ? 1 : 0;
  }
  NurbsCurve front;
  front.degree = c.degree;
  for (double k : full.knots)
    if (k < t) front.knots.push_back(k);
  front.knots.insert(front.knots.end(), p + 1, t);
  front.poles.assign(full.poles.begin(), full.poles.begin() + static_cast<std::ptrdiff_t>(below));
  NurbsCurve back;
  back.degree = c.degree;
  back.knots.assign(p + 1, t);
  for (double k : full.knots)
    if (k > t) back.knots.push_back(k);
  back.poles.assign(full.poles.end() - static_cast<std::ptrdiff_t>(above), full.poles.end());
  return {std::move(front), std::move(back)};
}

NurbsCurve sub_curve(const NurbsCurve& c, double a, double b) {
  NurbsCurve out = c;
  // Splitting keeps the parameter values, so b still means the same place after the cut at a. A
  // bound at the end of the range needs no cut.
  if (a > out.first()) out = split_curve(out, a).second;
  if (b < out.last()) out = split_curve(out, b).first;
  return out;
}

NurbsCurve reversed_curve(const NurbsCurve& c) {
  NurbsCurve out;
  out.degree = c.degree;
  const double a = c.knots.front();
  const double b = c.knots.back();
  // Mirroring about the middle of the range keeps the knots ascending: {0,0,1,3,3} becomes
  // {0,0,2,3,3}.
  for (auto it = c.knots.rbegin(); it != c.knots.rend(); ++it) out.knots.push_back(a + b - *it);
  out.poles.assign(c.poles.rbegin(), c.poles.rend());
  return out;
}

NurbsCurve elevated_bezier(const NurbsCurve& c) {
  const std::size_t p = static_cast<std::size_t>(c.degree);
  NurbsCurve out;
  out.degree = c.degree + 1;
  out.knots.assign(p + 2, c.knots.front());
  out.knots.insert(out.knots.end(), p + 2, c.knots.back());
  out.poles.resize(p + 2);
  out.poles[0] = c.poles[0];
  out.poles[p + 1] = c.poles[p];
  // Inner pole i takes the share i / (p + 1) from the pole before it and the rest from pole i. A
  // line raised to degree 2 thus gains the middle of its two ends.
  for (std::size_t i = 1; i <= p; ++i)
    out.poles[i] = lerp(c.poles[i], c.poles[i - 1], static_cast<double>(i) / static_cast<double>(p + 1));
  return out;
}

std::optional<NurbsCurve> concatenated(const NurbsCurve& a, const NurbsCurve& b) {
  if (a.degree != b.degree || a.poles.empty() || b.poles.empty()) return std::nullopt;
  if (!(std::abs(a.knots.back() - b.knots.front()) <= 1e-6)) return std::nullopt;
  if (!same_hpoint(a.poles.back(), b.poles.front(), 1e-6)) return std::nullopt;
  const std::size_t d = static_cast<std::size_t>(a.degree);
  NurbsCurve out;
  out.degree = a.degree;
  // The closing p + 1 knots of a give way to the opening ones of b, while both facing poles stay.
  // Degree 1 knots {0,0,1,1} and {1,1,2,2} give {0,0,1,1,2,2} with four poles, which keeps the
  // count at knots minus p + 1.
  out.knots.assign(a.knots.begin(), a.knots.end() - static_cast<std::ptrdiff_t>(d + 1));
  out.knots.insert(out.knots.end(), b.knots.begin(), b.knots.end());
  out.poles = a.poles;
  out.poles.insert(out.poles.end(), b.poles.begin(), b.poles.end());
  return out;
}

void normalize_knots(std::vector<double>& knots) {
  if (knots.empty()) return;
  const double a = knots.front();
  const double len = knots.back() - a;
  // A range of zero length, or one that is NaN, leaves the knots as they were instead of dividing
  // by it.
  if (!(len > 0.0)) return;
  for (double& k : knots) k = (k - a) / len;
  knots.back() = 1.0;
}

NurbsSurface transposed(const NurbsSurface& s) {
  NurbsSurface out;
  out.u_degree = s.v_degree;
  out.v_degree = s.u_degree;
  out.u_knots = s.v_knots;
  out.v_knots = s.u_knots;
  out.u_count = s.v_count;
  out.v_count = s.u_count;
  out.u_closed = s.v_closed;
  out.v_closed = s.u_closed;
  out.poles.resize(s.poles.size());
  for (std::size_t i = 0; i < s.u_count; ++i)
    for (std::size_t j = 0; j < s.v_count; ++j) out.poles[j * s.u_count + i] = s.poles[i * s.v_count + j];
  return out;
}

NurbsCurve surface_row(const NurbsSurface& s, std::size_t i) {
  NurbsCurve out;
  out.degree = s.v_degree;
  out.knots = s.v_knots;
  out.poles.assign(s.poles.begin() + static_cast<std::ptrdiff_t>(i * s.v_count),
                   s.poles.begin() + static_cast<std::ptrdiff_t>((i + 1) * s.v_count));
  return out;
}

NurbsCurve surface_curve_at_v(const NurbsSurface& s, double v) {
  const std::size_t span = knot_span(s.v_knots, s.v_degree, v);
  const auto N = basis_values(s.v_knots, s.v_degree, span, v);
  const std::size_t q = static_cast<std::size_t>(s.v_degree);
  NurbsCurve out;
  out.degree = s.u_degree;
  out.knots = s.u_knots;
  for (std::size_t i = 0; i < s.u_count; ++i) {
    HPoint h{0, 0, 0, 0};
    for (std::size_t b = 0; b <= q; ++b) {
      const HPoint& P = s.poles[i * s.v_count + span - q + b];
      // The sum runs over homogeneous coordinates, weight included, with no division, so the
      // result is still an exact rational curve.
      for (std::size_t k = 0; k < 4; ++k) h[k] += N[b] * P[k];
    }
    out.poles.push_back(h);
  }
  return out;
}

NurbsCurve surface_curve_at_u(const NurbsSurface& s, double u) {
  return surface_curve_at_v(transposed(s), u);
}

NurbsSurface sub_surface_v(const NurbsSurface& s, double a, double b) {
  NurbsSurface out = s;
  out.poles.clear();
  // The rows share one knot vector and are cut at the same parameters, so each yields the same
  // knots and pole count, and overwriting them per row is harmless.
  for (std::size_t i = 0; i < s.u_count; ++i) {
    const NurbsCurve row = sub_curve(surface_row(s, i), a, b);
    out.v_knots = row.knots;
    out.v_count = row.poles.size();
    out.poles.insert(out.poles.end(), row.poles.begin(), row.poles.end());
  }
  out.v_closed = false;
  return out;
}

std::optional<NurbsCurve> interpolated_curve(const std::vector<HPoint>& points,
                                             const std::vector<double>& params) {
  const std::size_t n = points.size();
  if (n < 2 || params.size() != n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i)
    if (!(params[i] > params[i - 1])) return std::nullopt;
  const std::size_t p = std::min<std::size_t>(3, n - 1);
  NurbsCurve out;
  out.degree = static_cast<int>(p);
  out.knots.assign(p + 1, params.front());
  // Each interior knot is the mean of p successive parameters, the first and last left out. Five
  // points at 0, 1, 2, 3, 4 give p = 3 and the single knot 2, so 4 + 1 + 4 = 9 knots for 5 poles.
  for (std::size_t j = 1; j + p < n; ++j) {
    double sum = 0.0;
    for (std::size_t i = j; i < j + p; ++i) sum += params[i];
    out.knots.push_back(sum / static_cast<double>(p));
  }
  out.knots.insert(out.knots.end(), p + 1, params.back());
  // The collocation matrix is banded and totally positive: elimination
  // without pivoting keeps it so.
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t span = knot_span(out.knots, out.degree, params[i]);
    const auto N = basis_values(out.knots, out.degree, span, params[i]);
    for (std::size_t k = 0; k <= p; ++k) a[i][span - p + k] = N[k];
  }
  // The four homogeneous coordinates are four right-hand sides solved against the same matrix.
  std::vector<HPoint> b = points;
  for (std::size_t c = 0; c < n; ++c) {
    if (!(std::abs(a[c][c]) > 1e-300)) return std::nullopt;
    // Entries lie within p of the diagonal, so elimination needs no rows or columns beyond this
    // bound.
    const std::size_t last = std::min(n, c + p + 1);
    for (std::size_t r = c + 1; r < last; ++r) {
      if (a[r][c] == 0.0) continue;
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < last; ++k) a[r][k] -= f * a[c][k];
      for (std::size_t k = 0; k < 4; ++k) b[r][k] -= f * b[c][k];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    const std::size_t last = std::min(n, c + p + 1);
    for (std::size_t k = c + 1; k < last; ++k)
      for (std::size_t d = 0; d < 4; ++d) b[c][d] -= a[c][k] * b[k][d];
    for (std::size_t d = 0; d < 4; ++d) b[c][d] /= a[c][c];
  }
  // The ends are the given points themselves, not their rounding.
  b.front() = points.front();
  b.back() = points.back();
  out.poles = std::move(b);
  return out;
}

std::optional<NurbsCurve> without_breaks(const NurbsCurve& c, double tol) {
  NurbsCurve out = c;
  for (;;) {
    const auto starts = break_starts(out.knots, out.degree);
    if (starts.empty()) return out;
    // Index s serves knots and poles alike: the run starting at knot s has its facing poles at s -
    // 1 and s. Degree 1 {0,0,1,1,2,2} gives s = 2 and becomes {0,0,1,2,2} with three poles. Breaks
    // are searched anew after each removal because the erasure shifts later indices.
    const std::size_t s = starts.front();
    if (s == 0 || s >= out.poles.size()) return std::nullopt;
    if (!same_hpoint(out.poles[s - 1], out.poles[s], tol)) return std::nullopt;
    out.knots.erase(out.knots.begin() + static_cast<std::ptrdiff_t>(s));
    out.poles.erase(out.poles.begin() + static_cast<std::ptrdiff_t>(s));
  }
}

std::optional<NurbsSurface> without_breaks(const NurbsSurface& s, double tol) {
  NurbsSurface out = s;
  for (int dir = 0; dir < 2; ++dir) {
    for (;;) {
      const auto starts = break_starts(out.v_knots, out.v_degree);
      if (starts.empty()) break;
      const std::size_t b = starts.front();
      if (b == 0 || b >= out.v_count) return std::nullopt;
      // The rows share the v knots, so a column can go only if its poles agree with their
      // neighbours in every row.
      for (std::size_t i = 0; i < out.u_count; ++i)
        if (!same_hpoint(out.poles[i * out.v_count + b - 1], out.poles[i * out.v_count + b], tol))
          return std::nullopt;
      std::vector<HPoint> poles;
      for (std::size_t i = 0; i < out.u_count; ++i)
        for (std::size_t j = 0; j < out.v_count; ++j)
          if (j != b) poles.push_back(out.poles[i * out.v_count + j]);
      out.poles = std::move(poles);
      // The count drops only after the net is rebuilt, since the loops above index the old layout
      // with it.
      out.v_count -= 1;
      out.v_knots.erase(out.v_knots.begin() + static_cast<std::ptrdiff_t>(b));
    }
    // The first transposition brings u into the v place for the second pass, and the second
    // restores the original directions.
    out = transposed(out);
  }
  return out;
}

}  // namespace corvantile::brep_core
