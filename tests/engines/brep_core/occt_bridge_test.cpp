// The crossing to and from OpenCASCADE: solids with poles, apexes and seams
// come back whole, and the meeting curve of two surfaces is the exact curve.
#include "engines/brep_core/occt_bridge.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepLib_CheckCurveOnSurface.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gp_Ax22d.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Pln.hxx>
#include <gp_Sphere.hxx>
#include <gp_Torus.hxx>
#include <gp_Trsf.hxx>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/search.h"

namespace corvantile::brep_core {
namespace {

constexpr double kPi = std::numbers::pi;

double volume(const OcctShape& s) {
  GProp_GProps props;
  BRepGProp::VolumeProperties(occt_shape(s), props, 1e-9);
  return props.Mass();
}

struct Uses {
  int degenerate = 0;
  int twice_in_a_face = 0;  // a seam: one edge used twice by one face
};

Uses uses(const KSolid& s) {
  Uses u;
  for (const KShell& shell : s.shells)
    for (const KFace& f : shell) {
      std::map<std::uint64_t, int> count;
      for (const KWire& w : f.wires)
        for (const KEdge& e : w) {
          if (degenerate_edge(e)) ++u.degenerate;
          count[e.curve.id()] += 1;
        }
      for (const auto& [id, n] : count) u.twice_in_a_face += n > 1 ? 1 : 0;
    }
  return u;
}

// Poles, apexes and seams go in and come out whole: the solid is valid and
// of its closed-form volume, whether closed faces are split in halves or not.
TEST(OcctCrossing, PolesApexesAndSeamsRoundTrip) {
  struct Row {
    const char* name;
    TopoDS_Shape shape;
    double volume;
    int poles;  // degenerated edges of the shape as OpenCASCADE makes it
  };
  const Row rows[] = {
      {"sphere", BRepPrimAPI_MakeSphere(gp_Pnt(1, 2, 3), 5).Shape(), 4.0 / 3.0 * kPi * 125, 2},
      {"cone", BRepPrimAPI_MakeCone(4, 0, 9).Shape(), kPi * 16 * 9 / 3, 1},
      {"cylinder", BRepPrimAPI_MakeCylinder(3, 7).Shape(), kPi * 9 * 7, 0},
      {"torus", BRepPrimAPI_MakeTorus(10, 3).Shape(), 2 * kPi * kPi * 10 * 9, 0},
  };
  for (const Row& r : rows)
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (split ? " split" : " whole"));
      const auto in = import_solid(wrap_shape(r.shape), split);
      ASSERT_TRUE(in.has_value()) << in.error();
      const Uses u = uses(*in);
      if (split) {
        EXPECT_EQ(u.twice_in_a_face, 0);
        EXPECT_GE(u.degenerate, r.poles);
      } else {
        EXPECT_EQ(u.degenerate, r.poles);
        EXPECT_GE(u.twice_in_a_face, 1);
      }
      const auto out = export_solid(*in);
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_TRUE(BRepCheck_Analyzer(occt_shape(*out)).IsValid());
      EXPECT_NEAR(volume(*out), r.volume, 1e-6 * r.volume);
      // Tessellated through the same crossing: every face gets a mesh.
      for (const KShell& shell : in->shells)
        for (const TessFace& f : tessellate(shell, MeshSettings{})) EXPECT_TRUE(f.surface.read().has_value());
    }
}

// A solid of planar faces has nothing to split: asked to split closed
// faces, the import gives the same faces, loops and corners as without,
// placed or not, with a pocket whose faces hold inner loops.
TEST(OcctCrossing, PlanarSolidsAreNotSplit) {
  gp_Trsf turn;
  turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 2, 3)), 0.9);
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(-1, -2, -3), 4, 5, 6).Shape();
  const TopoDS_Shape pocket = BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 10, 10, 4).Shape(),
                                              BRepPrimAPI_MakeBox(gp_Pnt(3, 3, 2), 4, 4, 5).Shape())
                                  .Shape();
  const struct {
    const char* name;
    TopoDS_Shape shape;
    std::size_t faces;
  } rows[] = {
      {"box", box, 6},
      {"turned box", box.Moved(TopLoc_Location(turn)), 6},
      {"box with a pocket", pocket, 11},
  };
  auto corners = [](const KSolid& s) {
    std::vector<std::vector<std::vector<Vec3>>> out;
    for (const KShell& shell : s.shells)
      for (const KFace& f : shell) {
        out.emplace_back();
        for (const KWire& w : f.wires) {
          out.back().emplace_back();
          for (const KEdge& e : w) out.back().back().push_back(e.start().read());
        }
      }
    return out;
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto whole = import_solid(wrap_shape(r.shape), false);
    const auto split = import_solid(wrap_shape(r.shape), true);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    ASSERT_TRUE(split.has_value()) << split.error();
    const auto expected = corners(*whole);
    EXPECT_EQ(expected.size(), r.faces);
    EXPECT_EQ(corners(*split), expected);
  }
}

// A sphere split in halves: the edges the split adds between them (its
// meridians, pole to pole) lie on the sphere as its other edges do, placed
// or not, and go back out as circles.
TEST(OcctCrossing, SplitSphereMeridiansLieOnTheSphere) {
  gp_Trsf turn;
  turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 1, 0)), 0.7);
  gp_Trsf move;
  move.SetTranslation(gp_Vec(-4, 6, 1));
  const TopoDS_Shape ball = BRepPrimAPI_MakeSphere(gp_Pnt(1, 2, 3), 5).Shape();
  const struct {
    const char* name;
    TopoDS_Shape shape;
    gp_Pnt centre;
  } rows[] = {
      {"sphere", ball, gp_Pnt(1, 2, 3)},
      {"placed sphere", ball.Moved(TopLoc_Location(move * turn)), gp_Pnt(1, 2, 3).Transformed(move * turn)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto in = import_solid(wrap_shape(r.shape), true);
    ASSERT_TRUE(in.has_value()) << in.error();
    double worst = 0.0;
    for (const KShell& shell : in->shells)
      for (const KFace& f : shell)
        for (const KWire& w : f.wires)
          for (const KEdge& e : w) {
            const Curve c = e.curve.read();
            for (int k = 0; k <= 40; ++k) {
              const Vec3 p = c.point(c.t0 + (c.t1 - c.t0) * k / 40);
              worst = std::max(worst, std::abs(r.centre.Distance(gp_Pnt(p.x, p.y, p.z)) - 5));
            }
          }
    EXPECT_LE(worst, 1e-9);
    const auto out = export_solid(*in);
    ASSERT_TRUE(out.has_value()) << out.error();
    int circles = 0;
    int others = 0;
    for (TopExp_Explorer x(occt_shape(*out), TopAbs_EDGE); x.More(); x.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(x.Current());
      if (BRep_Tool::Degenerated(e)) continue;
      ++(BRepAdaptor_Curve(e).GetType() == GeomAbs_Circle ? circles : others);
    }
    EXPECT_EQ(others, 0);
    EXPECT_GE(circles, 2);
    EXPECT_TRUE(BRepCheck_Analyzer(occt_shape(*out)).IsValid());
  }
}

// The first surface of a lone face, as the crossing imports it.
Surface surface_of(const TopoDS_Shape& face) {
  return import_solid(wrap_shape(face)).value().shells.at(0).at(0).surface.read();
}

// Meeting curves against closed forms: the curve runs from the leader's
// first point to its last and every point of it lies on the true meeting.
TEST(OcctCrossing, MeetingCurvesAreTheExactCurves) {
  const gp_Ax3 z_axis(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
  const TopoDS_Shape cylinder = BRepBuilderAPI_MakeFace(gp_Cylinder(z_axis, 5), 0, 2 * kPi, -10, 10).Face();
  const TopoDS_Shape level =
      BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 3), gp_Dir(0, 0, 1)), -20, 20, -20, 20).Face();
  const double s = std::sin(kPi / 6);
  const double c = std::cos(kPi / 6);
  const TopoDS_Shape tilted =
      BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 1), gp_Dir(0, s, c)), -20, 20, -20, 20).Face();
  const TopoDS_Shape upright =
      BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(2, 0, 0), gp_Dir(1, 0, 0)), -20, 20, -20, 20).Face();
  const TopoDS_Shape sphere =
      BRepBuilderAPI_MakeFace(gp_Sphere(z_axis, 4), 0, 2 * kPi, -kPi / 2, kPi / 2).Face();
  const TopoDS_Shape torus = BRepBuilderAPI_MakeFace(gp_Torus(z_axis, 8, 2), 0, 2 * kPi, 0, 2 * kPi).Face();
  const double gs = std::sin(kPi / 36);
  const double gc = std::cos(kPi / 36);
  const TopoDS_Shape gentle =
      BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 0.5), gp_Dir(0, gs, gc)), -20, 20, -20, 20).Face();
  struct Row {
    const char* name;
    TopoDS_Shape a;
    TopoDS_Shape b;
    std::function<Vec3(double)> along;  // the true meeting, by a parameter over [0, 1]
    std::function<double(Vec3)> off;    // how far a point lies off it
    double tolerance;
  };
  const Row rows[] = {
      {"plane and cylinder: circle", level, cylinder,
       [](double t) {
         return Vec3{5 * std::cos(0.2 + t), 5 * std::sin(0.2 + t), 3};
       },
       [](Vec3 p) { return std::abs(std::hypot(p.x, p.y) - 5) + std::abs(p.z - 3); }, 1e-9},
      {"tilted plane and cylinder: ellipse", tilted, cylinder,
       [&](double t) {
         const double a = -0.5 + 2 * t;
         const double x = 5 * std::cos(a);
         const double y = 5 * std::sin(a);
         return Vec3{x, y, 1 - y * s / c};
       },
       [&](Vec3 p) { return std::abs(std::hypot(p.x, p.y) - 5) + std::abs(s * p.y + c * (p.z - 1)); }, 1e-9},
      {"two planes: line", level, upright,
       [](double t) {
         return Vec3{2, -4 + 9 * t, 3};
       },
       [](Vec3 p) { return std::abs(p.x - 2) + std::abs(p.z - 3); }, 1e-9},
      {"plane and sphere: circle", level, sphere,
       [](double t) {
         return Vec3{std::sqrt(7.0) * std::cos(1 + 2 * t), std::sqrt(7.0) * std::sin(1 + 2 * t), 3};
       },
       [](Vec3 p) { return std::abs(geom3d::length(p) - 4) + std::abs(p.z - 3); }, 1e-9},
      {"plane and torus: a smooth curve on both", gentle, torus,
       [&](double t) {
         // Points of the meeting near the outer equator, found by bisection
         // on each meridian.
         const double a = 0.3 + 0.8 * t;
         double lo = -0.5;
         double hi = 0.5;
         auto point = [&](double b) {
           const double r = 8 + 2 * std::cos(b);
           return Vec3{r * std::cos(a), r * std::sin(a), 2 * std::sin(b)};
         };
         auto side = [&](double b) {
           const Vec3 q = point(b);
           return gs * q.y + gc * (q.z - 0.5);
         };
         for (int k = 0; k < 200; ++k) {
           const double m = 0.5 * (lo + hi);
           ((side(lo) < 0) == (side(m) < 0) ? lo : hi) = m;
         }
         return point(0.5 * (lo + hi));
       },
       [&](Vec3 p) {
         const double r = std::hypot(p.x, p.y);
         return std::abs(std::hypot(r - 8, p.z) - 2) + std::abs(gs * p.y + gc * (p.z - 0.5));
       },
       1e-6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Polyline leader;
    for (int k = 0; k <= 12; ++k) leader.push_back(r.along(k / 12.0));
    const auto curve = meeting_curve(surface_of(r.a), surface_of(r.b), leader);
    ASSERT_TRUE(curve.has_value());
    EXPECT_TRUE(same_point(curve->point(curve->t0), leader.front(), 1e-9));
    EXPECT_TRUE(same_point(curve->point(curve->t1), leader.back(), 1e-9));
    double worst = 0.0;
    for (int k = 0; k <= 100; ++k)
      worst = std::max(worst, r.off(curve->point(curve->t0 + (curve->t1 - curve->t0) * k / 100)));
    EXPECT_LE(worst, r.tolerance);
  }
  // Fewer than two distinct points: no curve.
  EXPECT_FALSE(
      meeting_curve(surface_of(level), surface_of(cylinder), {{5, 0, 3}, {5, 0, 3 + 1e-7}}).has_value());
}

// A tessellation of some faces: each face meshed gets the mesh of a whole
// tessellation bit for bit, and so do its edges' polylines, whichever of its
// neighbours are meshed beside it (a plane, a cylinder and a sphere share
// edges in these shells); a face left out gets no mesh; and each face's
// box holds its whole mesh.
TEST(OcctCrossing, ChosenFacesMeshAsInAWholeTessellation) {
  const TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 30, 20, 10).Shape();
  const gp_Ax2 upright(gp_Pnt(8, 10, -5), gp_Dir(0, 0, 1));
  const TopoDS_Shape pin = BRepPrimAPI_MakeCylinder(upright, 3, 20).Shape();
  const TopoDS_Shape ball = BRepPrimAPI_MakeSphere(gp_Pnt(22, 10, 10), 4).Shape();
  const TopoDS_Shape holed = BRepAlgoAPI_Cut(BRepAlgoAPI_Cut(block, pin).Shape(), ball).Shape();
  const struct {
    const char* name;
    TopoDS_Shape shape;
  } rows[] = {{"holed block", holed}, {"cone", BRepPrimAPI_MakeCone(4, 1, 9).Shape()}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto in = import_solid(wrap_shape(r.shape), true);
    ASSERT_TRUE(in.has_value()) << in.error();
    const KShell& shell = in->shells.at(0);
    const TessShell whole = tessellate(shell, MeshSettings{});
    const std::size_t n = shell.size();
    ASSERT_EQ(whole.size(), n);
    // Each face alone, every other face, and every face but one.
    std::vector<std::vector<bool>> choices;
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<bool> one(n, false);
      one[k] = true;
      choices.push_back(one);
      one.flip();
      choices.push_back(one);
    }
    std::vector<bool> alternate(n, false);
    for (std::size_t k = 0; k < n; k += 2) alternate[k] = true;
    choices.push_back(alternate);
    for (const auto& chosen : choices) {
      ShellTessellator built(shell);
      const auto& boxes = built.face_boxes();
      ASSERT_EQ(boxes.size(), n);
      const TessShell part = built.tessellate(MeshSettings{}, chosen);
      ASSERT_EQ(part.size(), n);
      for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE("face " + std::to_string(k));
        const OptMesh all = whole[k].surface.read();
        ASSERT_TRUE(all.has_value());
        ASSERT_TRUE(boxes[k].has_value());
        for (const Vec3& p : all->positions) {
          EXPECT_TRUE(p.x >= boxes[k]->lo.x && p.y >= boxes[k]->lo.y && p.z >= boxes[k]->lo.z);
          EXPECT_TRUE(p.x <= boxes[k]->hi.x && p.y <= boxes[k]->hi.y && p.z <= boxes[k]->hi.z);
        }
        const OptMesh some = part[k].surface.read();
        if (!chosen[k]) {
          EXPECT_FALSE(some.has_value());
          continue;
        }
        ASSERT_TRUE(some.has_value());
        EXPECT_TRUE(some->positions == all->positions);
        EXPECT_TRUE(some->triangles == all->triangles);
        for (std::size_t w = 0; w < shell[k].wires.size(); ++w)
          for (std::size_t e = 0; e < shell[k].wires[w].size(); ++e)
            EXPECT_TRUE(part[k].wires[w][e].curve.read() == whole[k].wires[w][e].curve.read());
      }
    }
  }
}

// The faces' boxes are the same boxed side by side on the pool as boxed
// one after another on the calling thread, bit for bit: a plate with a row
// of holes (two faces of many edges, many small ones) and a shell of a few
// faces, below the count the pool is worth handing to.
TEST(OcctCrossing, FaceBoxesSideBySideAsOneByOne) {
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 120, 40, 10).Shape();
  for (int k = 0; k < 9; ++k) {
    const gp_Ax2 axis(gp_Pnt(8 + 13 * k, 12 + 2 * (k % 3), -5), gp_Dir(0, 0, 1));
    plate = BRepAlgoAPI_Cut(plate, BRepPrimAPI_MakeCylinder(axis, 3 + 0.25 * k, 20).Shape()).Shape();
  }
  const struct {
    const char* name;
    TopoDS_Shape shape;
  } rows[] = {{"holed plate", plate}, {"cone", BRepPrimAPI_MakeCone(4, 1, 9).Shape()}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto in = import_solid(wrap_shape(r.shape), true);
    ASSERT_TRUE(in.has_value()) << in.error();
    const KShell& shell = in->shells.at(0);
    std::vector<std::optional<Box>> one_by_one;
    {
      const ItemsInPlace here(true);
      one_by_one = ShellTessellator(shell).face_boxes();
    }
    const ItemsInPlace pool(false);
    const ShellTessellator side_by_side(shell);
    const auto& boxes = side_by_side.face_boxes();
    ASSERT_EQ(boxes.size(), shell.size());
    ASSERT_EQ(one_by_one.size(), shell.size());
    for (std::size_t f = 0; f < shell.size(); ++f) {
      SCOPED_TRACE("face " + std::to_string(f));
      ASSERT_TRUE(boxes[f].has_value() && one_by_one[f].has_value());
      EXPECT_TRUE(boxes[f]->lo == one_by_one[f]->lo && boxes[f]->hi == one_by_one[f]->hi);
    }
  }
}

// A cylinder's side bounded by its two rims alone: no seam, yet it spans
// the whole turn.
TopoDS_Shape unseamed_side(double radius, double height) {
  const gp_Ax3 axis(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
  const Handle(Geom_CylindricalSurface) surface = new Geom_CylindricalSurface(axis, radius);
  BRep_Builder b;
  TopoDS_Face face;
  b.MakeFace(face, surface, 1e-7);
  for (const double z : {0.0, height}) {
    TopoDS_Edge rim =
        BRepBuilderAPI_MakeEdge(gp_Circ(gp_Ax2(gp_Pnt(0, 0, z), gp_Dir(0, 0, 1)), radius)).Edge();
    b.UpdateEdge(rim, new Geom2d_Line(gp_Pnt2d(0, z), gp_Dir2d(1, 0)), face, 1e-7);
    TopoDS_Wire w;
    b.MakeWire(w);
    b.Add(w, z == 0.0 ? rim : TopoDS::Edge(rim.Reversed()));
    b.Add(face, w);
  }
  return face;
}

// Faces that close on themselves are split in halves on import, through a
// seam or, on a closed surface, by spanning it whole without one, and
// whatever shares the shape with them; a shape without such faces comes in
// with the faces it has.
TEST(OcctCrossing, ClosedFacesSplitWhereverTheyLie) {
  const TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 30, 20, 10).Shape();
  const TopoDS_Shape ball = BRepPrimAPI_MakeSphere(gp_Pnt(60, 10, 5), 4).Shape();
  auto pair = [](const TopoDS_Shape& first, const TopoDS_Shape& second) {
    TopoDS_Compound c;
    BRep_Builder b;
    b.MakeCompound(c);
    b.Add(c, first);
    b.Add(c, second);
    return c;
  };
  const TopoDS_Shape pin =
      BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(8, 10, -5), gp_Dir(0, 0, 1)), 3, 20).Shape();
  // A holed block once through the crossing: its hole is in halves already.
  const auto holed = import_solid(wrap_shape(BRepAlgoAPI_Cut(block, pin).Shape()), true);
  ASSERT_TRUE(holed.has_value()) << holed.error();
  const auto holed_out = export_solid(*holed);
  ASSERT_TRUE(holed_out.has_value()) << holed_out.error();
  const struct {
    const char* name;
    TopoDS_Shape shape;
    std::size_t faces;  // once imported with closed faces split
  } rows[] = {
      {"box", block, 6},
      {"box, then a sphere", pair(block, ball), 8},
      {"sphere, then a box", pair(ball, block), 8},
      {"side without a seam", unseamed_side(5, 4), 2},
      {"holed block again", occt_shape(*holed_out), 8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto in = import_solid(wrap_shape(r.shape), true);
    ASSERT_TRUE(in.has_value()) << in.error();
    std::size_t faces = 0;
    for (const KShell& shell : in->shells) faces += shell.size();
    EXPECT_EQ(faces, r.faces);
    EXPECT_EQ(uses(*in).twice_in_a_face, 0);
  }
}

// The import keeps the NURBS of a circle or an elementary surface by its
// definition and its range or patch: cylinders alike but for one of them
// (radius, axis, sense, where angles start, sweep, placement), imported
// one after another, each come in on their own curves and surfaces. Every
// curve runs from its first vertex to its last, and every vertex of a face
// lies on the patch the face came in with.
TEST(OcctCrossing, AlikeCirclesAndSurfacesComeInAsTheirOwn) {
  const gp_Pnt o(0, 0, 0);
  const gp_Dir z(0, 0, 1);
  const gp_Dir x(1, 0, 0);
  struct Case {
    const char* name;
    gp_Ax2 axes;
    double radius;
    double sweep;
  };
  const Case cases[] = {
      {"base", gp_Ax2(o, z, x), 4, 3},
      {"radius", gp_Ax2(o, z, x), 4.5, 3},
      {"angles start elsewhere", gp_Ax2(o, z, gp_Dir(0, 1, 0)), 4, 3},
      {"axis the other way", gp_Ax2(o, gp_Dir(0, 0, -1), x), 4, 3},
      {"sweep", gp_Ax2(o, z, x), 4, 2},
      {"whole", gp_Ax2(o, z, x), 4, 2 * kPi},
      {"moved", gp_Ax2(gp_Pnt(1, 0, 0), z, x), 4, 3},
      {"base again", gp_Ax2(o, z, x), 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TopoDS_Shape solid = BRepPrimAPI_MakeCylinder(c.axes, c.radius, 5, c.sweep).Shape();
    const auto in = import_solid(wrap_shape(solid), false);
    ASSERT_TRUE(in.has_value());
    int edges = 0;
    for (const KShell& shell : in->shells)
      for (const KFace& f : shell) {
        const Surface surface = f.surface.read();
        for (const KWire& w : f.wires)
          for (const KEdge& e : w) {
            if (degenerate_edge(e)) continue;
            const Curve curve = e.curve.read();
            EXPECT_LT(geom3d::length(curve.point(curve.t0) - e.front.read()), 1e-9);
            EXPECT_LT(geom3d::length(curve.point(curve.t1) - e.back.read()), 1e-9);
            const Vec3 p = e.front.read();
            const auto uv = surface_nearest_parameter(*surface.nurbs, p, std::nullopt, 100);
            ASSERT_TRUE(uv.has_value());
            EXPECT_LT(geom3d::length(surface.nurbs->point((*uv)[0], (*uv)[1]) - p), 1e-7);
            ++edges;
          }
      }
    EXPECT_GT(edges, 0);
  }
}

// A solid's shells as they go back out, face by face in the platform's own
// text.
std::string solid_text(const KSolid& solid) {
  const auto out = export_solid(solid);
  if (!out) return std::string("export failed: ") + out.error().text();
  std::string all_faces;
  for (TopExp_Explorer fx(occt_shape(*out), TopAbs_FACE); fx.More(); fx.Next()) {
    std::ostringstream face;
    BRepTools::Write(fx.Current(), face);
    all_faces += face.str();
  }
  return all_faces;
}

// A shape of enough faces has its faces and their edges read side by side
// on the pool ahead of the import: each shell comes in as it does alone,
// read one face after another as the import meets it, with the same loops,
// poles and seams, and goes back out with the same surfaces, curves and
// curves on faces (a seam's on both sides), split in halves or not.
TEST(OcctCrossing, FacesReadAheadComeInAsReadOneByOne) {
  const TopoDS_Shape pocket = BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(gp_Pnt(100, 0, 0), 10, 10, 4).Shape(),
                                              BRepPrimAPI_MakeBox(gp_Pnt(103, 3, 2), 4, 4, 5).Shape())
                                  .Shape();
  const TopoDS_Shape solids[] = {
      BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 0), 5).Shape(),
      BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(20, 0, 0), gp_Dir(0, 0, 1)), 3, 7).Shape(),
      BRepPrimAPI_MakeTorus(gp_Ax2(gp_Pnt(50, 0, 0), gp_Dir(0, 1, 0)), 10, 3).Shape(),
      BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(80, 0, 0), gp_Dir(1, 0, 0)), 4, 0, 9).Shape(),
      BRepPrimAPI_MakeBox(gp_Pnt(0, 30, 0), 4, 5, 6).Shape(),
      pocket,
  };
  TopoDS_Compound all;
  BRep_Builder b;
  b.MakeCompound(all);
  for (const TopoDS_Shape& s : solids) b.Add(all, s);
  // A shell as it goes back out, face by face in the platform's own text.
  const auto text = [](const KShell& shell) {
    KSolid one;
    one.shells.push_back(shell);
    return solid_text(one);
  };
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "whole");
    const auto together = import_solid(wrap_shape(all), split);
    ASSERT_TRUE(together.has_value()) << together.error();
    ASSERT_EQ(together->shells.size(), std::size(solids));
    std::size_t faces = 0;
    for (std::size_t k = 0; k < std::size(solids); ++k) {
      SCOPED_TRACE(k);
      const auto alone = import_solid(wrap_shape(solids[k]), split);
      ASSERT_TRUE(alone.has_value()) << alone.error();
      ASSERT_EQ(alone->shells.size(), 1u);
      const KShell& mine = together->shells[k];
      faces += mine.size();
      KSolid one;
      one.shells.push_back(mine);
      const Uses u = uses(one);
      const Uses expected = uses(*alone);
      EXPECT_EQ(u.degenerate, expected.degenerate);
      EXPECT_EQ(u.twice_in_a_face, expected.twice_in_a_face);
      EXPECT_EQ(text(mine), text(alone->shells[0]));
    }
    // Past the count below which faces are read one by one; each solid alone
    // stays below it.
    EXPECT_GE(faces, 16u);
  }
}

// The meshes of a tessellation, face by face (none for a face left
// without).
std::vector<std::optional<Mesh>> meshes_of(const TessShell& shell) {
  std::vector<std::optional<Mesh>> out;
  for (const TessFace& f : shell) out.push_back(f.surface.read());
  return out;
}

bool same_meshes(const std::vector<std::optional<Mesh>>& a, const std::vector<std::optional<Mesh>>& b) {
  return std::ranges::equal(a, b, [](const std::optional<Mesh>& x, const std::optional<Mesh>& y) {
    if (!x || !y) return !x && !y;
    return x->positions == y->positions && x->triangles == y->triangles;
  });
}

// The carried shell of a shell meshes every face as a tessellation of the
// whole shell does. Brought up to a shell of the same faces with some made
// anew (the faces a boolean leaves as they were keep their handles, the
// ones it makes have new ones), it keeps the kept faces' meshes and meshes
// the new ones alone, to the meshes they had: an edge a new face shares
// with a kept one gets the same points. Box and volume follow.
TEST(OcctCrossing, CarriedShellMeshesOnlyTheFacesMadeAnew) {
  const TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 30, 20, 10).Shape();
  const TopoDS_Shape pin =
      BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(8, 10, -5), gp_Dir(0.2, 0, 1)), 3, 20).Shape();
  const TopoDS_Shape ball = BRepPrimAPI_MakeSphere(gp_Pnt(22, 10, 10), 4).Shape();
  const TopoDS_Shape holed = BRepAlgoAPI_Cut(BRepAlgoAPI_Cut(block, pin).Shape(), ball).Shape();
  const auto in = import_solid(wrap_shape(holed), true);
  ASSERT_TRUE(in.has_value()) << in.error();
  ASSERT_EQ(in->shells.size(), 1u);
  const KShell& shell = in->shells.front();
  const MeshSettings settings{0.05, 0.7853981633974483};

  CarriedShell carried(shell, settings);
  ASSERT_TRUE(carried.holds(shell));
  ShellTessellator whole(shell);
  const auto before = meshes_of(ShellTessellator(shell, carried).tessellate(settings, {}));
  EXPECT_TRUE(same_meshes(before, meshes_of(whole.tessellate(settings, {}))));
  for (const auto& m : before) EXPECT_TRUE(m.has_value());
  // The volume the meshes enclose: the solid's, within their chords.
  GProp_GProps props;
  BRepGProp::VolumeProperties(holed, props);
  ASSERT_TRUE(carried.volume().has_value());
  EXPECT_NEAR(*carried.volume(), props.Mass(), 3e-3 * props.Mass());
  const double volume = *carried.volume();
  const std::optional<Box> box = carried.box();
  ASSERT_TRUE(box.has_value());
  EXPECT_LE(box->lo.x, 1e-6);
  EXPECT_GE(box->hi.x, 30 - 1e-6);
  EXPECT_GE(box->hi.z, 10 - 1e-6);

  // Every other face made anew: the same geometry under a new handle.
  KShell next = shell;
  std::vector<bool> anew(shell.size(), false);
  for (std::size_t f = 0; f < next.size(); f += 2) {
    next[f].surface = Shared<Surface>::make(next[f].surface.read());
    anew[f] = true;
  }
  ASSERT_TRUE(carried.update(next));
  EXPECT_TRUE(carried.holds(next));
  EXPECT_FALSE(carried.holds(shell));
  const auto after = meshes_of(ShellTessellator(next, carried).tessellate(settings, {}));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t f = 0; f < after.size(); ++f) {
    SCOPED_TRACE("face " + std::to_string(f) + (anew[f] ? ", made anew" : ""));
    EXPECT_TRUE(same_meshes({after[f]}, {before[f]}));
  }
  EXPECT_EQ(carried.volume(), volume);
  // Only the chosen faces get their meshes; every edge its polyline.
  std::vector<bool> chosen(next.size(), false);
  chosen[1] = true;
  const TessShell some = ShellTessellator(next, carried).tessellate(settings, chosen);
  for (std::size_t f = 0; f < some.size(); ++f) EXPECT_EQ(some[f].surface.read().has_value(), chosen[f]);
  for (const TessFace& f : some)
    for (const auto& w : f.wires)
      for (const auto& e : w) EXPECT_GE(e.curve.read().size(), 2u);
}

// A shell of parts that share no edge or vertex (a pattern's copies side by
// side, joined as one shell for a boolean) is meshed part by part: each face
// gets the mesh and edge polylines of its part tessellated alone, bit for
// bit, all faces meshed or some, and a face left out gets no mesh.
TEST(OcctCrossing, PartsApartMeshAsEachAlone) {
  const auto moved = [](const TopoDS_Shape& s, double x, double y) {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(x, y, 0));
    return s.Moved(TopLoc_Location(t));
  };
  const TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 30, 20, 10).Shape();
  const TopoDS_Shape holed =
      BRepAlgoAPI_Cut(block,
                      BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(8, 10, -5), gp_Dir(0, 0, 1)), 3, 20).Shape())
          .Shape();
  const TopoDS_Shape parts[] = {
      holed,
      moved(BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 5), 4).Shape(), 50, 0),
      moved(BRepPrimAPI_MakeCone(4, 1, 9).Shape(), 0, 40),
      moved(BRepPrimAPI_MakeTorus(gp_Ax2(gp_Pnt(0, 0, 2), gp_Dir(0, 0, 1)), 5, 1.5).Shape(), 50, 40),
  };
  KShell joined;
  std::vector<KShell> alone;
  for (const TopoDS_Shape& part : parts) {
    const auto in = import_solid(wrap_shape(part), true);
    ASSERT_TRUE(in.has_value()) << in.error();
    ASSERT_EQ(in->shells.size(), 1u);
    alone.push_back(in->shells.front());
    joined.insert(joined.end(), alone.back().begin(), alone.back().end());
  }
  const std::size_t n = joined.size();
  std::vector<bool> alternate(n, false);
  for (std::size_t k = 0; k < n; k += 2) alternate[k] = true;
  for (const std::vector<bool>& chosen : {std::vector<bool>(n, true), alternate}) {
    SCOPED_TRACE(chosen == alternate ? "every other face" : "every face");
    ShellTessellator built(joined);
    const TessShell all = built.tessellate(MeshSettings{}, chosen);
    ASSERT_EQ(all.size(), n);
    std::size_t k = 0;
    for (const KShell& part : alone) {
      const TessShell own = tessellate(part, MeshSettings{});
      ASSERT_EQ(own.size(), part.size());
      for (std::size_t f = 0; f < part.size(); ++f, ++k) {
        SCOPED_TRACE("face " + std::to_string(k));
        const OptMesh mesh = all[k].surface.read();
        if (!chosen[k]) {
          EXPECT_FALSE(mesh.has_value());
          continue;
        }
        const OptMesh want = own[f].surface.read();
        ASSERT_TRUE(mesh.has_value() && want.has_value());
        EXPECT_TRUE(mesh->positions == want->positions);
        EXPECT_TRUE(mesh->triangles == want->triangles);
        for (std::size_t w = 0; w < part[f].wires.size(); ++w)
          for (std::size_t e = 0; e < part[f].wires[w].size(); ++e)
            EXPECT_TRUE(all[k].wires[w][e].curve.read() == own[f].wires[w][e].curve.read());
      }
    }
  }
}

// The closed-form bound on a curve's distance from its curve on a face
// never falls below what the platform's search along the whole edge finds,
// is a rounding error where the two are the same curve, and is given only
// for pairs of its two forms.
TEST(OcctCrossing, AlikeCurvesGapBoundHoldsTheSearchesDistance) {
  const gp_Ax3 base(gp_Pnt(1, 2, 3), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0));
  const Handle(Geom_Surface) plane = new Geom_Plane(base);
  const Handle(Geom_Surface) cylinder = new Geom_CylindricalSurface(base, 5);
  const Handle(Geom_Surface) cone = new Geom_ConicalSurface(base, kPi / 6, 5);
  const Handle(Geom_Surface) sphere = new Geom_SphericalSurface(base, 5);
  const Handle(Geom_Surface) torus = new Geom_ToroidalSurface(base, 10, 2);
  const auto circle = [](gp_Pnt centre, gp_Dir normal, gp_Dir x, double r) -> Handle(Geom_Curve) {
    return new Geom_Circle(gp_Ax2(centre, normal, x), r);
  };
  const auto line = [](gp_Pnt p, gp_Dir d) -> Handle(Geom_Curve) { return new Geom_Line(p, d); };
  const auto line2 = [](double u, double v, double du, double dv) -> Handle(Geom2d_Curve) {
    return new Geom2d_Line(gp_Pnt2d(u, v), gp_Dir2d(du, dv));
  };
  const gp_Dir z(0, 0, 1), x(1, 0, 0), minus_y(0, -1, 0);
  struct Case {
    const char* name;
    Handle(Geom_Surface) surface;
    Handle(Geom_Curve) curve;
    Handle(Geom2d_Curve) on_face;
    double first, last;
    bool alike;  // a pair of one form
    bool same;   // the same curve
  };
  const double half = kPi / 2;
  const Case cases[] = {
      {"circle in a plane", plane, circle({2, 3, 3}, z, x, 4),
       new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(1, 1), gp_Dir2d(1, 0)), 4), 0, half, true, true},
      {"circle in a plane, moved", plane, circle({2, 3, 3}, z, x, 4),
       new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(1, 1 + 1e-6), gp_Dir2d(1, 0)), 4), 0, half, true, false},
      {"circle in a plane, turned", plane, circle({2, 3, 3}, z, x, 4),
       new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(1, 1), gp_Dir2d(std::cos(1e-4), std::sin(1e-4))), 4), 1, 2, true,
       false},
      {"trimmed circle in a plane, moved", plane, new Geom_TrimmedCurve(circle({2, 3, 3}, z, x, 4), 0, half),
       new Geom2d_TrimmedCurve(new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(1 + 1e-6, 1), gp_Dir2d(1, 0)), 4), 0,
                               half),
       0, half, true, false},
      {"line in a plane, apart", plane, line({1, 2, 3}, x), line2(0, 1e-5, 1, 0), -2, 7, true, false},
      {"cylinder's circle", cylinder, circle({1, 2, 6}, z, x, 5), line2(0, 3, 1, 0), 0.5, 4, true, true},
      {"cylinder's circle, turned on", cylinder, circle({1, 2, 6}, z, x, 5), line2(1e-3, 3, 1, 0), 0.5, 4,
       true, false},
      {"cylinder's circle, run back", cylinder, circle({1, 2, 6}, gp_Dir(0, 0, -1), x, 5), line2(0, 3, -1, 0),
       1, 2, true, true},
      {"cylinder's side", cylinder, line({6, 2, 3}, z), line2(0, 0, 0, 1), -1, 9, true, true},
      {"cylinder's side, tilted", cylinder, line({6, 2, 3}, gp_Dir(1e-6, 0, 1)), line2(0, 0, 0, 1), -1, 9,
       true, false},
      {"cone's circle", cone, circle({1, 2, 3 + 2 * std::cos(kPi / 6)}, z, x, 5 + 2 * std::sin(kPi / 6)),
       line2(0, 2, 1, 0), 0, 6, true, true},
      {"sphere's equator, other radius", sphere, circle({1, 2, 3}, z, x, 5.001), line2(0, 0, 1, 0), 2, 3,
       true, false},
      {"sphere's meridian", sphere, circle({1, 2, 3}, minus_y, x, 5), line2(0, 0, 0, 1), -1, 1, true, true},
      {"torus's meridian", torus, circle({11, 2, 3}, minus_y, x, 2), line2(0, 0, 0, 1), 0, 5, true, true},
      {"torus's outer circle", torus, circle({1, 2, 3}, z, x, 12), line2(0, 0, 1, 0), 3, 6, true, true},
      {"a circle on a cylinder's side line", cylinder, circle({1, 2, 6}, z, x, 5), line2(0, 0, 0, 1), 0, 1,
       false, false},
      {"a slanted line on a cylinder", cylinder, circle({1, 2, 6}, z, x, 5),
       line2(0, 3, std::sqrt(0.5), std::sqrt(0.5)), 0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BRep_Builder b;
    TopoDS_Face face;
    b.MakeFace(face, c.surface, 1e-7);
    TopoDS_Edge edge;
    b.MakeEdge(edge, c.curve, 1e-7);
    b.UpdateEdge(edge, c.on_face, face, 1e-7);
    b.Range(edge, c.first, c.last);
    const std::optional<double> bound = alike_curves_gap_bound(edge, face);
    ASSERT_EQ(bound.has_value(), c.alike);
    if (!bound) continue;
    BRepLib_CheckCurveOnSurface search(edge, face);
    search.Perform();
    ASSERT_TRUE(search.IsDone());
    EXPECT_GE(*bound + 1e-12, search.MaxDistance());
    if (c.same)
      EXPECT_LT(*bound, 1e-11);
    else
      EXPECT_GT(search.MaxDistance(), 1e-9);
  }
  // An edge placed elsewhere is left to the search.
  BRep_Builder b;
  TopoDS_Face face;
  b.MakeFace(face, cylinder, 1e-7);
  TopoDS_Edge edge;
  b.MakeEdge(edge, circle({1, 2, 6}, z, x, 5), 1e-7);
  b.UpdateEdge(edge, line2(0, 3, 1, 0), face, 1e-7);
  gp_Trsf shift;
  shift.SetTranslation(gp_Vec(0, 0, 1));
  EXPECT_FALSE(alike_curves_gap_bound(TopoDS::Edge(edge.Moved(TopLoc_Location(shift))), face).has_value());
}

}  // namespace
}  // namespace corvantile::brep_core
