// NURBS evaluation, exact knot operations and the Newton searches of the
// engines' B-rep layer, against closed forms: a rational quadratic arc is a
// circle, a swept arc a cylinder, and the searches land where geometry says.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "engines/brep_core/nurbs.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/search.h"

namespace corvantile::brep_core {
namespace {

constexpr double kRoot2 = std::numbers::sqrt2;

// The quarter of the unit circle from (1, 0) to (0, 1) about the z axis, at
// height z, as one rational quadratic span over [0, 1].
NurbsCurve quarter_circle(double z = 0.0) {
  NurbsCurve c;
  c.degree = 2;
  c.knots = {0, 0, 0, 1, 1, 1};
  const double w = kRoot2 / 2;
  c.poles = {{1, 0, z, 1}, {w, w, w * z, w}, {0, 1, z, 1}};
  return c;
}

// The quarter cylinder of radius 1 about the z axis, z from 0 to 2: u along
// the arc, v along the axis.
NurbsSurface quarter_cylinder() {
  NurbsSurface s;
  s.u_degree = 2;
  s.v_degree = 1;
  s.u_knots = {0, 0, 0, 1, 1, 1};
  s.v_knots = {0, 0, 2, 2};
  s.u_count = 3;
  s.v_count = 2;
  for (const HPoint& p : quarter_circle().poles)
    for (double z : {0.0, 2.0}) s.poles.push_back({p[0], p[1], z * p[3], p[3]});
  return s;
}

TEST(Nurbs, RationalArcIsACircle) {
  const NurbsCurve c = quarter_circle(3);
  for (int i = 0; i <= 16; ++i) {
    const double t = i / 16.0;
    const CurvePoint p = c.eval(t);
    SCOPED_TRACE(t);
    EXPECT_NEAR(std::hypot(p.point.x, p.point.y), 1.0, 1e-14);
    EXPECT_NEAR(p.point.z, 3.0, 1e-14);
    // The derivative is tangent: normal to the radius.
    EXPECT_NEAR(geom3d::dot(p.d1, {p.point.x, p.point.y, 0}), 0.0, 1e-13);
  }
  EXPECT_NEAR(c.eval(0.5).point.x, kRoot2 / 2, 1e-15);
  EXPECT_NEAR(c.eval(0.5).point.y, kRoot2 / 2, 1e-15);
  // At the start: 2 · (w1 / w0) · (P1 − P0) = (0, √2, 0).
  const Vec3 d0 = c.eval(0.0).d1;
  EXPECT_NEAR(d0.x, 0.0, 1e-14);
  EXPECT_NEAR(d0.y, kRoot2, 1e-14);
}

TEST(Nurbs, KnotInsertionAndSplitKeepTheCurve) {
  const NurbsCurve c = quarter_circle();
  const NurbsCurve more = with_knot(with_knot(c, 0.3), 0.3);
  const auto [front, back] = split_curve(c, 0.6);
  EXPECT_EQ(more.poles.size(), c.poles.size() + 2);
  EXPECT_DOUBLE_EQ(front.last(), 0.6);
  EXPECT_DOUBLE_EQ(back.first(), 0.6);
  for (int i = 0; i <= 20; ++i) {
    const double t = i / 20.0;
    SCOPED_TRACE(t);
    const Vec3 p = c.eval(t).point;
    EXPECT_TRUE(same_point(more.eval(t).point, p, 1e-14));
    EXPECT_TRUE(same_point((t <= 0.6 ? front : back).eval(t).point, p, 1e-14));
  }
  // Reversed: the same points the other way over the same range.
  const NurbsCurve r = reversed_curve(c);
  EXPECT_TRUE(same_point(r.eval(0.25).point, c.eval(0.75).point, 1e-14));
}

TEST(Nurbs, SurfacePointsNormalsAndIsoCurves) {
  const NurbsSurface s = quarter_cylinder();
  for (double u : {0.0, 0.2, 0.5, 0.9, 1.0})
    for (double v : {0.0, 0.7, 2.0}) {
      SCOPED_TRACE(testing::Message() << u << " " << v);
      const Vec3 p = s.point(u, v);
      EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-14);
      EXPECT_NEAR(p.z, v, 1e-14);
      // The normal is radial, pointing away from the axis (u × v).
      const Vec3 n = s.unit_normal(u, v);
      EXPECT_NEAR(n.x, p.x, 1e-13);
      EXPECT_NEAR(n.y, p.y, 1e-13);
      EXPECT_NEAR(n.z, 0.0, 1e-13);
    }
  // The iso-curve at v = 1.5 is the arc at that height.
  const NurbsCurve iso = surface_curve_at_v(s, 1.5);
  EXPECT_TRUE(same_point(iso.eval(0.5).point, {kRoot2 / 2, kRoot2 / 2, 1.5}, 1e-14));
}

// A B-spline patch whose poles stand over their knot averages (Greville
// points) on the plane z = 0.5 + 2x − 3y reproduces the plane with x = u and
// y = v, whatever its degrees and knots: each pair of degrees, the common
// ones and others, against that closed form, inside spans and on knots.
TEST(Nurbs, PatchesOfEveryDegreeReproduceAPlane) {
  auto clamped = [](int degree, std::vector<double> inner) {
    std::vector<double> k(static_cast<std::size_t>(degree) + 1, 0.0);
    k.insert(k.end(), inner.begin(), inner.end());
    k.insert(k.end(), static_cast<std::size_t>(degree) + 1, 1.0);
    return k;
  };
  auto greville = [](const std::vector<double>& k, int degree) {
    std::vector<double> g;
    for (std::size_t i = 0; i + static_cast<std::size_t>(degree) + 1 < k.size(); ++i) {
      double sum = 0.0;
      for (int r = 1; r <= degree; ++r) sum += k[i + static_cast<std::size_t>(r)];
      g.push_back(sum / degree);
    }
    return g;
  };
  struct Row {
    int p;
    int q;
  };
  const Row rows[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {3, 2}, {1, 3}, {4, 2}, {5, 5}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "degrees " << r.p << " × " << r.q);
    NurbsSurface s;
    s.u_degree = r.p;
    s.v_degree = r.q;
    s.u_knots = clamped(r.p, {0.25, 0.6});
    s.v_knots = clamped(r.q, {0.5});
    const auto gu = greville(s.u_knots, r.p);
    const auto gv = greville(s.v_knots, r.q);
    s.u_count = gu.size();
    s.v_count = gv.size();
    for (double x : gu)
      for (double y : gv) s.poles.push_back({x, y, 0.5 + 2 * x - 3 * y, 1.0});
    for (double u : {0.0, 0.1, 0.25, 0.4, 0.6, 0.93, 1.0})
      for (double v : {0.0, 0.3, 0.5, 0.77, 1.0}) {
        const SurfacePoint sp = s.eval(u, v);
        EXPECT_TRUE(same_point(sp.point, {u, v, 0.5 + 2 * u - 3 * v}, 1e-12)) << u << " " << v;
        EXPECT_TRUE(same_point(sp.du, {1, 0, 2}, 1e-9)) << u << " " << v;
        EXPECT_TRUE(same_point(sp.dv, {0, 1, -3}, 1e-9)) << u << " " << v;
        const HPoint h = s.hpoint(u, v);
        EXPECT_NEAR(h[3], 1.0, 1e-12);
        EXPECT_TRUE(same_point({h[0], h[1], h[2]}, sp.point, 1e-12));
      }
  }
}

TEST(Search, NearestAndExactParametersOnACylinder) {
  const NurbsSurface s = quarter_cylinder();
  struct Row {
    Vec3 p;
    Vec3 nearest;  // the closed form: the point pulled onto radius 1
  };
  const double a = 0.4;
  const Row rows[] = {
      {{2 * std::cos(a), 2 * std::sin(a), 1.2}, {std::cos(a), std::sin(a), 1.2}},
      {{0.5 * std::cos(1.1), 0.5 * std::sin(1.1), 0.3}, {std::cos(1.1), std::sin(1.1), 0.3}},
      {{std::cos(0.05), std::sin(0.05), 1.9}, {std::cos(0.05), std::sin(0.05), 1.9}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.p.x << " " << r.p.y << " " << r.p.z);
    const auto uv = surface_nearest_parameter(s, r.p, std::nullopt, 100);
    ASSERT_TRUE(uv.has_value());
    const Vec3 q = s.point((*uv)[0], (*uv)[1]);
    EXPECT_TRUE(same_point(q, r.nearest, 1e-9)) << q.x << " " << q.y << " " << q.z;
    // The exact search answers only for a point on the surface.
    EXPECT_EQ(surface_exact_parameter(s, r.p, std::nullopt, 100).has_value(),
              same_point(r.p, r.nearest, 1e-9));
  }
}

// A quarter of the unit sphere, the upper half of y ≥ 0: u along the
// longitude from 0 to 180° (two rational spans), v along the latitude from
// the equator (v = 0) to the pole (v = 1). Its last row of poles is the pole
// itself, where u moves the point no more.
NurbsSurface sphere_quarter() {
  NurbsSurface s;
  s.u_degree = 2;
  s.v_degree = 2;
  s.u_knots = {0, 0, 0, 1, 1, 2, 2, 2};
  s.v_knots = {0, 0, 0, 1, 1, 1};
  s.u_count = 5;
  s.v_count = 3;
  const double h = kRoot2 / 2;
  const double x[5] = {1, 1, 0, -1, -1};
  const double y[5] = {0, 1, 1, 1, 0};
  const double wu[5] = {1, h, 1, h, 1};
  const double r[3] = {1, 1, 0};
  const double z[3] = {0, 1, 1};
  const double wv[3] = {1, h, 1};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) {
      const double w = wu[i] * wv[j];
      s.poles.push_back({x[i] * r[j] * w, y[i] * r[j] * w, z[j] * w, w});
    }
  return s;
}

// Points near a pole are found on their own meridian: the search does not
// start from the pole, where every longitude is the same point and the
// search would keep the first one and slide down the wrong meridian.
TEST(Search, ExactParametersNearAPole) {
  const NurbsSurface s = sphere_quarter();
  const double deg = std::numbers::pi / 180;
  for (double lat : {85.0, 89.0, 89.99, 90.0})
    for (double lon : {10.0, 50.0, 120.0, 170.0}) {
      SCOPED_TRACE(testing::Message() << "latitude " << lat << " longitude " << lon);
      const Vec3 p{std::cos(lat * deg) * std::cos(lon * deg), std::cos(lat * deg) * std::sin(lon * deg),
                   std::sin(lat * deg)};
      const auto uv = surface_exact_parameter(s, p, std::nullopt, 100);
      ASSERT_TRUE(uv.has_value());
      EXPECT_TRUE(same_point(s.point((*uv)[0], (*uv)[1]), p, 1e-9));
    }
}

// The normal at a pole is the sphere's there, whichever longitude asks: the
// derivative along the pole vanishes, exactly or but for the rounding of
// its poles that a turned or moved sphere carries (a hair off the pole,
// which would otherwise give the normal its own direction). The pole is at
// the end of v, where the normal is taken inside the patch all the same.
TEST(Nurbs, NormalAtAPole) {
  struct Row {
    const char* name;
    double off;  // of the pole's poles across the axis, unit sphere
  };
  const Row rows[] = {
      {"poles on the pole", 0.0}, {"poles rounded off it", 1e-15}, {"poles further off", 3e-14}};
  for (const Row& r : rows) {
    NurbsSurface s = sphere_quarter();
    for (std::size_t i = 0; i < s.u_count; ++i) {
      HPoint& p = s.poles[i * s.v_count + s.v_count - 1];
      p[0] += r.off * static_cast<double>(i % 2 == 0 ? 1 : -1) * p[3];
      p[1] += r.off * static_cast<double>(i) * p[3];
    }
    for (double u : {0.0, 0.3, 1.0, 1.7, 2.0}) {
      SCOPED_TRACE(testing::Message() << r.name << ", u " << u);
      const Vec3 n = s.unit_normal(u, 1.0);
      EXPECT_NEAR(n.x, 0.0, 1e-5);
      EXPECT_NEAR(n.y, 0.0, 1e-5);
      EXPECT_NEAR(n.z, 1.0, 1e-9);
    }
  }
}

TEST(Search, MeetingOfAPlaneAndACylinder) {
  const NurbsSurface cyl = quarter_cylinder();
  const NurbsSurface plane = plane_patch({0, 0, 0.5}, {1, 0, 0}, {0, 1, 0}, -2, 2, -2, 2);
  // The meeting is the arc at z = 0.5; a point near it projects along the
  // arc's normal plane, and the nearest search finds the same point.
  const Vec3 near{0.75, 0.72, 0.48};
  const auto on = project_on_meeting(plane, cyl, near, {-1, 1, 0});
  ASSERT_TRUE(on.has_value());
  EXPECT_NEAR(std::hypot(on->point.x, on->point.y), 1.0, 1e-9);
  EXPECT_NEAR(on->point.z, 0.5, 1e-9);
  // Within the plane through `near` across the direction (−1, 1, 0): x = y + 0.03.
  EXPECT_NEAR(on->point.x - on->point.y, 0.03, 1e-9);
  const auto nearest = nearest_on_meeting(plane, cyl, {0.7, 0.7, 0.55}, 100);
  ASSERT_TRUE(nearest.has_value());
  EXPECT_TRUE(same_point(nearest->point, {kRoot2 / 2, kRoot2 / 2, 0.5}, 1e-9));
  // Far from every branch of the meeting: nothing.
  EXPECT_FALSE(project_on_meeting(plane, cyl, {5, 5, 5}, {0, 0, 1}).has_value());
}

TEST(Search, CurveMeetsSurfaceAndClosestParameters) {
  // The line y = 0.5, z = 0.3 along x meets the cylinder at x = √0.75.
  NurbsCurve line;
  line.degree = 1;
  line.knots = {0, 0, 2, 2};
  line.poles = {{0, 0.5, 0.3, 1}, {2, 0.5, 0.3, 1}};
  const Curve c{std::make_shared<const NurbsCurve>(line), 0, 2, nullptr};
  const auto m = curve_surface_meeting(c, quarter_cylinder(), {0.9, 0.5, 0.3}, 100);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->t, std::sqrt(0.75), 1e-9);
  // Two skew lines: (t, 0, 0) and (1, s, 1) come closest at t = 1, s = 0.
  const auto closest = closest_parameters(
      [](double t) {
        return CurvePoint{{t, 0, 0}, {1, 0, 0}};
      },
      [](double s) {
        return CurvePoint{{1, s, 1}, {0, 1, 0}};
      },
      0.2, 0.7, 20);
  ASSERT_TRUE(closest.has_value());
  EXPECT_NEAR((*closest)[0], 1.0, 1e-9);
  EXPECT_NEAR((*closest)[1], 0.0, 1e-9);
}

TEST(Search, AdaptiveDivisionHoldsItsTolerance) {
  const NurbsCurve c = quarter_circle();
  for (double tol : {0.05, 0.001}) {
    SCOPED_TRACE(tol);
    const auto pts = divide_adaptive([&](double t) { return c.eval(t).point; }, {0.0, 1.0}, tol, 30);
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts.front(), c.eval(0).point);
    EXPECT_EQ(pts.back(), c.eval(1).point);
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      // The sagitta of a chord of the unit circle: 1 − √(1 − (chord / 2)²).
      const double chord = geom3d::length(pts[k + 1] - pts[k]);
      EXPECT_LE(1.0 - std::sqrt(1.0 - chord * chord / 4), tol * 1.0001);
    }
  }
}

// Each parameter is worked out once: a piece's midpoint that its parent
// measured as a quarter point is taken over, and the point taken over is
// the one of that parameter (every point found lies on the circle, where the
// parameter says).
TEST(Search, AdaptiveDivisionWorksOutEachParameterOnce) {
  const NurbsCurve c = quarter_circle();
  struct Row {
    std::vector<double> breaks;
    double tol;
  };
  const Row rows[] = {{{0.0, 1.0}, 0.05}, {{0.0, 1.0}, 1e-4}, {{0.0, 0.3, 1.0}, 1e-3}, {{0.2, 0.7}, 1e-6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tol);
    std::map<double, int> calls;
    std::map<double, Vec3> given;
    const auto pts = divide_adaptive(
        [&](double t) {
          ++calls[t];
          return given[t] = c.eval(t).point;
        },
        r.breaks, r.tol, 30);
    for (const auto& [t, n] : calls) EXPECT_EQ(n, 1) << "t = " << t;
    ASSERT_GE(pts.size(), 2u);
    for (const Vec3& p : pts) {
      bool found = false;
      for (const auto& [t, q] : given) found = found || q == p;
      EXPECT_TRUE(found) << p.x << " " << p.y;
    }
    // Midpoints taken over still follow the curve: consecutive points keep
    // increasing angle, each step within the tolerance's sagitta.
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      EXPECT_LT(std::atan2(pts[k].y, pts[k].x), std::atan2(pts[k + 1].y, pts[k + 1].x));
      const double chord = geom3d::length(pts[k + 1] - pts[k]);
      EXPECT_LE(1.0 - std::sqrt(1.0 - chord * chord / 4), r.tol * 1.0001);
    }
  }
}

}  // namespace
}  // namespace corvantile::brep_core
