#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Common.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeHalfSpace.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeWedge.hxx>
#include <BRepTools.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>

#include "fixtures.h"
#include "support/pooled.h"

namespace corvantile::fillet_test {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSpandrel = 1 - kPi / 4;  // the corner a round of radius 1 takes from a right angle

// Picks at the middles of a box's edges: "x", "y" and "z" name the edges
// along each axis; top only: those at z = dz (the vertical ones excepted).
std::vector<Vec3> box_picks(double dx, double dy, double dz, const std::string& axes, bool top_only = false) {
  std::vector<Vec3> out;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      if (axes.find('x') != std::string::npos && (!top_only || b == 1))
        out.push_back({dx / 2, a * dy, b * dz});
      if (axes.find('y') != std::string::npos && (!top_only || b == 1))
        out.push_back({a * dx, dy / 2, b * dz});
      if (axes.find('z') != std::string::npos) out.push_back({a * dx, b * dy, dz / 2});
    }
  return out;
}

// A box with every edge rounded: the inner box grown by a ball.
double rounded_box(double a, double b, double c, double r) {
  const double p = a - 2 * r, q = b - 2 * r, s = c - 2 * r;
  return p * q * s + 2 * r * (p * q + q * s + s * p) + kPi * r * r * (p + q + s) +
         4.0 / 3.0 * kPi * r * r * r;
}

// Largest distance from points of the result's curved faces to a surface
// given by its distance function.
double largest_distance(const TopoDS_Shape& shape, const std::function<double(gp_Pnt)>& distance) {
  double worst = 0.0;
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face f = TopoDS::Face(ex.Current());
    BRepAdaptor_Surface s(f);
    if (s.GetType() == GeomAbs_Plane) continue;
    double u0, u1, v0, v1;
    BRepTools::UVBounds(f, u0, u1, v0, v1);
    for (int i = 0; i <= 10; ++i)
      for (int j = 0; j <= 10; ++j) {
        const gp_Pnt p = s.Value(u0 + (u1 - u0) * i / 10.0, v0 + (v1 - v0) * j / 10.0);
        worst = std::max(worst, distance(p));
      }
  }
  return worst;
}

// The middles of all edges of a solid.
std::vector<Vec3> every_edge(const TopoDS_Shape& s) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(s, TopAbs_EDGE, edges);
  std::vector<Vec3> out;
  for (int i = 1; i <= edges.Extent(); ++i) {
    BRepAdaptor_Curve c(TopoDS::Edge(edges(i)));
    const gp_Pnt m = c.Value(0.5 * (c.FirstParameter() + c.LastParameter()));
    out.push_back({m.X(), m.Y(), m.Z()});
  }
  return out;
}

TopoDS_Shape hexagonal_prism(double r, double h) {
  BRepBuilderAPI_MakePolygon poly;
  for (int i = 0; i < 6; ++i) poly.Add(gp_Pnt(r * std::cos(i * kPi / 3), r * std::sin(i * kPi / 3), 0));
  poly.Close();
  return BRepPrimAPI_MakePrism(BRepBuilderAPI_MakeFace(poly.Wire()).Face(), gp_Vec(0, 0, h)).Shape();
}

// Whole selections rounded in one piece, against the closed form of the
// rolling ball's solid: mitres where two fillets meet on a shared face,
// ball corners where three meet, tangent chains run on.
TEST(BlendFillet, ClosedFormsOfRolledSolids) {
  const double r = 2.0;
  const double R = 10.0, H = 20.0;
  const double rim = kPi * R * R * H - 2 * kPi * ((R - r) * kSpandrel * r * r + r * r * r / 6);
  const double k = std::sqrt(0.5);
  const struct {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    bool chamfer;
    int faces;
    double volume;
  } cases[] = {
      {"one box edge", box(0, 0, 0, 20, 20, 20), {{10, 0, 20}}, false, 7, 8000 - kSpandrel * r * r * 20},
      {"top loop: four mitres", box(0, 0, 0, 20, 20, 20), box_picks(20, 20, 20, "xy", true), false, 10,
       8000 - kSpandrel * r * r * 80 + 4 * r * r * r * (5.0 / 3.0 - kPi / 2)},
      {"all twelve edges: ball corners", box(0, 0, 0, 20, 20, 20), box_picks(20, 20, 20, "xyz"), false, 26,
       rounded_box(20, 20, 20, r)},
      {"top and upright edges", box(0, 0, 0, 20, 20, 20),
       [] {
         auto p = box_picks(20, 20, 20, "xy", true);
         const auto z = box_picks(20, 20, 20, "z");
         p.insert(p.end(), z.begin(), z.end());
         return p;
       }(),
       false, 18,
       20 * (400 - (4 - kPi) * r * r) - 2 * (40 - 4 * r) * kSpandrel * r * r - kPi * r * r * r / 3},
      {"all twelve edges chamfered", box(0, 0, 0, 20, 30, 10), box_picks(20, 30, 10, "xyz"), true, 18,
       6000 - 2 * r * r * 60 + 6 * r * r * r},
      {"rim of four arcs",
       cylinder(0, 0, 0, R, H, 4),
       {{R * k, R * k, H}, {-R * k, R * k, H}, {-R * k, -R * k, H}, {R * k, -R * k, H}},
       false,
       10,
       rim},
      {"one arc of a rim runs on round it", cylinder(0, 0, 0, R, H, 4), {{R * k, R * k, H}}, false, 10, rim},
      {"one half of a rim of two", cylinder(0, 0, 0, R, H, 2), {{0, R, H}}, false, 6, rim},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result got = run(c.solid, c.picks, r, c.chamfer);
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.faces, c.faces);
    EXPECT_NEAR(got.volume, c.volume, 1e-4 * c.volume) << (got.volume - c.volume) / c.volume;
    std::printf("%s: volume %.6f closed form %.6f relative %.3g\n", c.name, got.volume, c.volume,
                (got.volume - c.volume) / c.volume);
  }
}

// Faces at other angles than right ones, corners where the angles differ,
// a mitre at a face's inward corner, a straight edge meeting an arc: the
// change of volume agrees with OpenCASCADE's fillet of the same edges to a
// few parts in a million. A chamfer takes its distance along each face, as
// OpenCASCADE's and the faceted way's do (a ball's contacts would lie
// farther out on a sharp edge).
TEST(BlendFillet, OtherAnglesAgainstTheOracle) {
  // A wedge: its sloping face meets the bottom at 33.7°, the top at 146.3°.
  const TopoDS_Shape wedge = BRepPrimAPI_MakeWedge(20, 10, 15, 5).Shape();
  const TopoDS_Shape hexagon = hexagonal_prism(10, 8);
  const struct {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    bool chamfer;
    int faces;
  } cases[] = {
      {"the wedge's sharp edge", wedge, {{20, 0, 7.5}}, false, 7},
      {"the wedge's sharp edge chamfered", wedge, {{20, 0, 7.5}}, true, 7},
      {"the wedge's blunt edge chamfered", wedge, {{5, 10, 7.5}}, true, 7},
      {"every edge of the wedge: ball corners of unequal angles", wedge, every_edge(wedge), false, 26},
      {"every edge of a hexagonal prism", hexagon, every_edge(hexagon), false, 38},
      {"two edges of an L round its inward corner", ell(), {{12, 0, 5}, {5, 0, 12}}, false, 10},
      {"the top edges of a D: a line meets an arc", d_prism(10, 8), {{0, 0, 8}, {0, 10, 8}}, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double before = volume_of(c.solid);
    const Result got = run(c.solid, c.picks, 1.0, c.chamfer);
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.faces, c.faces);
    const auto oracle = oracle_volume(c.solid, c.picks, 1.0, c.chamfer);
    ASSERT_TRUE(oracle.has_value()) << oracle.error();
    EXPECT_NEAR(got.volume - before, *oracle - before, 1e-5 * std::abs(*oracle - before));
  }
}

// Chamfers of every edge of a convex solid leave what lies on the inner
// side of every chamfer's plane (through the lines a distance d from the
// edge on both its faces): the three chamfers at a corner meet in mitres at
// one point, whatever the angles there.
TEST(BlendFillet, ChamfersOfAConvexSolidCutByTheirPlanes) {
  const TopoDS_Shape wedge = BRepPrimAPI_MakeWedge(20, 10, 15, 5).Shape();
  const double d = 1.0;
  const gp_Pnt inside(5, 3, 7.5);
  TopTools_IndexedDataMapOfShapeListOfShape faces_of;
  TopExp::MapShapesAndAncestors(wedge, TopAbs_EDGE, TopAbs_FACE, faces_of);
  TopoDS_Shape cut = wedge;
  std::vector<Vec3> picks;
  for (int i = 1; i <= faces_of.Extent(); ++i) {
    BRepAdaptor_Curve c(TopoDS::Edge(faces_of.FindKey(i)));
    const double tm = 0.5 * (c.FirstParameter() + c.LastParameter());
    const gp_Pnt m = c.Value(tm);
    picks.push_back({m.X(), m.Y(), m.Z()});
    const gp_Vec t = c.DN(tm, 1).Normalized();
    // On each face, the point a distance d from the edge, into the face.
    std::vector<gp_Pnt> on;
    for (TopTools_ListIteratorOfListOfShape it(faces_of(i)); it.More(); it.Next()) {
      const TopoDS_Face f = TopoDS::Face(it.Value());
      const gp_Vec into = gp_Vec(BRepAdaptor_Surface(f).Plane().Axis().Direction()).Crossed(t).Normalized();
      GProp_GProps props;
      BRepGProp::SurfaceProperties(f, props);
      const gp_Pnt a = m.Translated(d * into);
      const gp_Pnt b = m.Translated(-d * into);
      on.push_back(a.Distance(props.CentreOfMass()) < b.Distance(props.CentreOfMass()) ? a : b);
    }
    const gp_Pln plane(on[0], gp_Dir(gp_Vec(on[0], on[1]).Crossed(t)));
    const TopoDS_Face big = BRepBuilderAPI_MakeFace(plane, -100, 100, -100, 100).Face();
    cut = BRepAlgoAPI_Common(cut, BRepPrimAPI_MakeHalfSpace(big, inside).Solid()).Shape();
  }
  const Result got = run(wedge, picks, d, true);
  ASSERT_EQ(got.error, "");
  EXPECT_TRUE(got.valid);
  EXPECT_NEAR(got.volume, volume_of(cut), 1e-9 * volume_of(cut));
}

// A chamfer between two planes is flat: it comes out as a plane, not as a
// B-spline surface that happens to be flat, whichever way the edge runs.
TEST(BlendFillet, ChamfersBetweenPlanesComeOutAsPlanes) {
  const double across_corners = 10 / std::sqrt(3.0);
  const auto top_edges = [](double r, double h) {
    std::vector<Vec3> out;
    for (int i = 0; i < 6; ++i)
      out.push_back({r * std::cos((i + 0.5) * kPi / 3) * std::cos(kPi / 6),
                     r * std::sin((i + 0.5) * kPi / 3) * std::cos(kPi / 6), h});
    return out;
  };
  const struct {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    int faces;
  } cases[] = {
      {"hexagon 10 across flats, its top edges", hexagonal_prism(across_corners, 20),
       top_edges(across_corners, 20), 14},
      {"hexagon 8 across flats, its top edges", hexagonal_prism(8 / std::sqrt(3.0), 20),
       top_edges(8 / std::sqrt(3.0), 20), 14},
      {"wedge, every edge", BRepPrimAPI_MakeWedge(20, 10, 15, 5).Shape(),
       every_edge(BRepPrimAPI_MakeWedge(20, 10, 15, 5).Shape()), 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result got = run(c.solid, c.picks, 0.5, true);
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.faces, c.faces);
    for (TopExp_Explorer ex(got.shape, TopAbs_FACE); ex.More(); ex.Next())
      EXPECT_EQ(BRepAdaptor_Surface(TopoDS::Face(ex.Current())).GetType(), GeomAbs_Plane);
  }
}

// The rim's fillet is the torus the ball sweeps: ours lies on it within a
// hundredth of a micrometre, and removes what the torus does; OpenCASCADE's
// fillet of the same edges is measured alike.
TEST(BlendFillet, RimFilletLiesOnTheTorus) {
  const double R = 10.0, H = 20.0, r = 2.0;
  const double k = std::sqrt(0.5);
  const TopoDS_Shape solid = cylinder(0, 0, 0, R, H, 4);
  const std::vector<Vec3> picks{
      {R * k, R * k, H}, {-R * k, R * k, H}, {-R * k, -R * k, H}, {R * k, -R * k, H}};
  const double rim = kPi * R * R * H - 2 * kPi * ((R - r) * kSpandrel * r * r + r * r * r / 6);
  const auto torus = [&](gp_Pnt p) {
    const double rho = std::hypot(p.X(), p.Y());
    if (p.Z() < H - r - 1e-9 || rho < R - r - 1e-9) return 0.0;  // the cylinder and the top
    return std::abs(std::hypot(rho - (R - r), p.Z() - (H - r)) - r);
  };
  const Result got = run(solid, picks, r, false);
  ASSERT_EQ(got.error, "");
  const double ours = largest_distance(got.shape, torus);
  EXPECT_LT(ours, 1e-5);
  EXPECT_NEAR(got.volume, rim, 1e-7 * rim);
  const auto oracle = oracle_solid(solid, picks, r, false);
  ASSERT_TRUE(oracle.has_value()) << oracle.error();
  const double theirs = largest_distance(*oracle, torus);
  std::printf(
      "rim fillet: ours %.3g mm from the torus, volume off by %.3g; OpenCASCADE's %.3g mm, off by %.3g\n",
      ours, (got.volume - rim) / rim, theirs, (volume_of(*oracle) - rim) / rim);
}

// The stripes of one selection are swept side by side: whether they close
// on themselves (the rims of a plate's holes), end on a corner ball shared
// with two others (a box's edges) or on a chamfer's corner, the solid is
// the same on one thread as on the whole pool, and of the right volume
// (the oracle's for the rims; the box cut by its chamfers' planes loses
// 48 mm³ of wedges, less 1 mm³ where each corner's three overlap in pairs,
// plus a quarter where all three do).
TEST(BlendFillet, StripesComeOutTheSameOnOneThreadAsOnThePool) {
  struct Case {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    double size;
    bool chamfer;
    std::optional<double> volume;  // none: the oracle's
  };
  const std::vector<Case> cases{
      {"rims of a plate's nine holes", holed_plate(3), top_rim_picks(3), 0.5, false, std::nullopt},
      {"every edge of a box rounded", box(0, 0, 0, 10, 8, 6), box_picks(10, 8, 6, "xyz"), 1.0, false,
       rounded_box(10, 8, 6, 1)},
      {"every edge of a box chamfered", box(0, 0, 0, 10, 8, 6), box_picks(10, 8, 6, "xyz"), 1.0, true,
       480.0 - (48.0 - 8.0 + 8.0 * 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = [&]() -> std::string {
      const Result got = run(c.solid, c.picks, c.size, c.chamfer);
      EXPECT_EQ(got.error, "");
      EXPECT_TRUE(got.valid);
      const auto expected = c.volume ? std::expected<double, std::string>(*c.volume)
                                     : oracle_volume(c.solid, c.picks, c.size, c.chamfer);
      EXPECT_TRUE(expected.has_value());
      if (expected) {
        EXPECT_NEAR(got.volume, *expected, 1e-7 * *expected);
      }
      std::ostringstream out;
      BRepTools::Write(got.shape, out);
      return std::move(out).str();
    };
    const auto [alone, pooled] = same_on_pool::alone_then_pooled(written);
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(alone, pooled);
  }
}

}  // namespace
}  // namespace corvantile::fillet_test
