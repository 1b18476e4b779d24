// The written form of kernel solids: the faces the kernel splits a patch of
// an analytic surface into joined again, each of its analytic kind, the
// edges along one circle or line joined, of the solid's volume, valid, and
// the solid itself left as it was.
#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Builder.hxx>
#include <BRep_TEdge.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom_Circle.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <cmath>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kernel/brep_occt.h"
#include "kernel/brep_written.h"
#include "kernel/cases/primitive.h"

namespace corvantile::kernel_ops_test {
namespace {

constexpr double kPi = std::numbers::pi;

struct Kinds {
  int planes = 0;
  int cylinders = 0;
  int cones = 0;
  int spheres = 0;
  int tori = 0;
  int others = 0;
  bool operator==(const Kinds&) const = default;
};

Kinds kinds_of(const TopoDS_Shape& shape) {
  Kinds k;
  for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
    switch (BRepAdaptor_Surface(TopoDS::Face(f.Current())).GetType()) {
      case GeomAbs_Plane:
        ++k.planes;
        break;
      case GeomAbs_Cylinder:
        ++k.cylinders;
        break;
      case GeomAbs_Cone:
        ++k.cones;
        break;
      case GeomAbs_Sphere:
        ++k.spheres;
        break;
      case GeomAbs_Torus:
        ++k.tori;
        break;
      default:
        ++k.others;
    }
  }
  return k;
}

std::string shown(const Kinds& k) {
  return std::to_string(k.planes) + " planes, " + std::to_string(k.cylinders) + " cylinders, " +
         std::to_string(k.cones) + " cones, " + std::to_string(k.spheres) + " spheres, " +
         std::to_string(k.tori) + " tori, " + std::to_string(k.others) + " others";
}

double volume(const TopoDS_Shape& shape) {
  GProp_GProps props;
  BRepGProp::VolumeProperties(shape, props);
  return props.Mass();
}

// Edges that have a curve in space.
int edges_in_space(const TopoDS_Shape& shape) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  int n = 0;
  for (int i = 1; i <= edges.Extent(); ++i) n += BRep_Tool::Degenerated(TopoDS::Edge(edges(i))) ? 0 : 1;
  return n;
}

lib::Body primitive(const kernel::PrimitiveShape& shape) {
  auto built = cases::build_primitive(shape, 0.05);
  EXPECT_TRUE(built && built->kind == lib::BuildKind::exact);
  return built ? built->body : lib::Body();
}

// Each primitive as one face per patch; a solid with nothing to join is
// given back itself.
TEST(WrittenForm, PrimitivesComeOutWhole) {
  struct Case {
    const char* name;
    kernel::PrimitiveShape shape;
    Kinds kinds;
    int edges;
    bool unchanged;
  };
  const Case cases[] = {
      // Two circles and the seam.
      {"cylinder", kernel::CylinderShape{5, 10}, {.planes = 2, .cylinders = 1}, 3, false},
      // The seam, of the three arcs the zones met at.
      {"sphere", kernel::SphereShape{10}, {.spheres = 1}, 3, false},
      // The seam round the tube, of four arcs, and the one along it.
      {"torus", kernel::TorusShape{10, 3}, {.tori = 1}, 5, false},
      {"cone", kernel::ConeShape{6, 0, 10}, {.planes = 1, .cones = 1}, 2, true},
      {"frustum", kernel::ConeShape{6, 3, 10}, {.planes = 2, .cones = 1}, 3, true},
      {"box", kernel::BoxShape{{10, 20, 30}}, {.planes = 6}, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lib::Body body = primitive(c.shape);
    const TopoDS_Shape& solid = brep::platform_shape(solid_of(body));
    const brep::WrittenShape written = brep::written_shape(solid);
    EXPECT_EQ(written.kept_apart, 0u);
    EXPECT_EQ(written.shape.IsSame(solid), c.unchanged);
    EXPECT_EQ(kinds_of(written.shape), c.kinds) << shown(kinds_of(written.shape));
    EXPECT_EQ(edges_in_space(written.shape), c.edges);
    EXPECT_TRUE(BRepCheck_Analyzer(written.shape).IsValid());
    EXPECT_NEAR(volume(written.shape), volume(solid), 1e-9 * std::abs(volume(solid)));
    EXPECT_NEAR(std::abs(volume(solid)), cases::primitive_volume(c.shape),
                1e-6 * cases::primitive_volume(c.shape));
  }
}

// The curves each edge carries (in space and on its faces).
std::vector<int> representations(const TopoDS_Shape& shape) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  std::vector<int> out;
  for (int i = 1; i <= edges.Extent(); ++i)
    out.push_back(Handle(BRep_TEdge)::DownCast(edges(i).TShape())->Curves().Extent());
  return out;
}

// The holes' quarters become one face each, the arcs round each hole one
// circle on each side of the plate; the solid the kernel holds is read
// only (its edges carry the curves they did, on the faces they did).
TEST(WrittenForm, HoledPlateLeavesTheSolidAsItWas) {
  const lib::Body plate = holed_plate(3);
  const TopoDS_Shape& solid = brep::platform_shape(solid_of(plate));
  const Kinds before = kinds_of(solid);
  ASSERT_EQ(before, (Kinds{.planes = 6, .cylinders = 36})) << shown(before);
  const std::vector<int> curves = representations(solid);
  const brep::WrittenShape written = brep::written_shape(solid);
  EXPECT_EQ(written.kept_apart, 0u);
  EXPECT_EQ(kinds_of(written.shape), (Kinds{.planes = 6, .cylinders = 9})) << shown(kinds_of(written.shape));
  // The box's 12 edges; per hole its two circles and its seam.
  EXPECT_EQ(edges_in_space(written.shape), 12 + 9 * 3);
  EXPECT_TRUE(BRepCheck_Analyzer(written.shape).IsValid());
  EXPECT_NEAR(volume(written.shape), 60.0 * 60 * 10 - 9 * kPi * 16 * 10, 1e-6);
  EXPECT_EQ(kinds_of(solid), before);
  EXPECT_EQ(representations(solid), curves);
  EXPECT_TRUE(BRepCheck_Analyzer(solid).IsValid());
}

// The written form is the same for the same solid built again: one STEP
// text, entity for entity.
TEST(WrittenForm, SameSolidSameText) {
  const auto data = [](const lib::Body& body) {
    const auto written = brep::step_text(solid_of(body));
    EXPECT_TRUE(written);
    if (!written) return std::string();
    EXPECT_EQ(written->faces_kept_apart, 0u);
    const std::string& text = written->text;
    return std::regex_replace(text.substr(text.find("DATA;")), std::regex("PRODUCT\\('[^']*',\\s*'[^']*'"),
                              "PRODUCT('',''");
  };
  const std::string first = data(holed_plate(2));
  EXPECT_NE(first.find("CYLINDRICAL_SURFACE"), std::string::npos);
  EXPECT_EQ(data(holed_plate(2)), first);
}

// Boxes united side by side: each pair of faces in one plane is one face.
TEST(WrittenForm, FacesAUnionLeavesInOnePlaneAreOne) {
  const auto united = lib::apply_boolean(exact_box({0, 0, 0}, {20, 20, 10}),
                                         exact_box({20, 0, 0}, {20, 20, 10}), lib::BooleanOp::Union);
  ASSERT_TRUE(united && united->kind == lib::BuildKind::exact);
  const TopoDS_Shape& solid = brep::platform_shape(solid_of(united->body));
  ASSERT_GT(kinds_of(solid).planes, 6);
  const brep::WrittenShape written = brep::written_shape(solid);
  EXPECT_EQ(kinds_of(written.shape), (Kinds{.planes = 6})) << shown(kinds_of(written.shape));
  EXPECT_EQ(edges_in_space(written.shape), 12);
  EXPECT_TRUE(BRepCheck_Analyzer(written.shape).IsValid());
  EXPECT_NEAR(volume(written.shape), 8000, 1e-9);
}

// A ball less what lies above a plane off its centre, the plane across the
// sphere's meridians (its poles on the y axis): the rest is one cap on the
// sphere turned to the plane's normal, bounded by one circle.
TEST(WrittenForm, SphereCutOffItsPolesIsOneCap) {
  for (const double height : {2.0, -3.0}) {
    SCOPED_TRACE(height);
    const auto cut = lib::apply_boolean(
        exact_sphere({0, 0, 0}, 10), exact_box({-15, -15, height}, {30, 30, 20}), lib::BooleanOp::Subtract);
    ASSERT_TRUE(cut && cut->kind == lib::BuildKind::exact);
    const TopoDS_Shape& solid = brep::platform_shape(solid_of(cut->body));
    ASSERT_GT(kinds_of(solid).spheres, 1);
    const brep::WrittenShape written = brep::written_shape(solid);
    EXPECT_EQ(written.kept_apart, 0u);
    EXPECT_EQ(kinds_of(written.shape), (Kinds{.planes = 1, .spheres = 1})) << shown(kinds_of(written.shape));
    // The circle and the seam.
    EXPECT_EQ(edges_in_space(written.shape), 2);
    EXPECT_TRUE(BRepCheck_Analyzer(written.shape).IsValid());
    const double h = 10 - height;  // the cap taken off
    EXPECT_NEAR(volume(written.shape), 4000 * kPi / 3 - kPi * h * h * (30 - h) / 3, 1e-6);
  }
}

// A solid of one face: the surface a circle sweeps turned about an axis,
// over the given turn and stretch of the circle.
TopoDS_Shape revolved(const Handle(Geom_Curve) & circle, const gp_Ax1& axis, double v0, double v1) {
  const Handle(Geom_SurfaceOfRevolution) surface = new Geom_SurfaceOfRevolution(circle, axis);
  const TopoDS_Face face = BRepBuilderAPI_MakeFace(surface, 0, 2 * kPi, v0, v1, Precision::Confusion());
  const BRep_Builder builder;
  TopoDS_Shell shell;
  builder.MakeShell(shell);
  builder.Add(shell, face);
  shell.Closed(Standard_True);
  TopoDS_Solid solid;
  builder.MakeSolid(solid);
  builder.Add(solid, shell);
  return volume(solid) < 0 ? solid.Reversed() : TopoDS_Shape(solid);
}

// Faces on surfaces of revolution of circles are written on the torus or
// sphere they are, with the volume they hold.
TEST(WrittenForm, SurfacesOfRevolutionOfCirclesAreTheirAnalyticSurfaces) {
  struct Case {
    const char* name;
    TopoDS_Shape solid;
    Kinds kinds;
    double volume;
  };
  const gp_Ax1 z({0, 0, 0}, {0, 0, 1});
  const Case cases[] = {
      {"ring",
       revolved(new Geom_Circle(gp_Ax2({10, 0, 0}, {0, 1, 0}), 3), z, 0, 2 * kPi),
       {.tori = 1},
       2 * kPi * kPi * 10 * 9},
      // A half circle about its diameter, running from pole to pole.
      {"ball",
       revolved(new Geom_Circle(gp_Ax2({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), 5), z, -kPi / 2, kPi / 2),
       {.spheres = 1},
       4 * kPi * 125 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kinds_of(c.solid).others, 1);
    ASSERT_NEAR(volume(c.solid), c.volume, 1e-6 * c.volume);
    const brep::WrittenShape written = brep::written_shape(c.solid);
    EXPECT_EQ(kinds_of(written.shape), c.kinds) << shown(kinds_of(written.shape));
    EXPECT_TRUE(BRepCheck_Analyzer(written.shape).IsValid());
    EXPECT_NEAR(volume(written.shape), c.volume, 1e-9 * c.volume);
  }
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
