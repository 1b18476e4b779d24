// The mesher as the program runs it gives the platform's own meshes, planar
// faces triangulated by the platform's Delabella algorithm and every other
// face by its default one: the coarser grid of circles, the healer's wire
// check spared on faces whose wires are clear, the order in which faces are
// meshed and the copy of the shape the meshes are made on change the time
// only, never a node or a triangle of what export and measurement write.
#include "core/occt/occt_mesh.h"

#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_DelabellaMeshAlgoFactory.hxx>
#include <BRepMesh_FaceDiscret.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Plane.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <cmath>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace corvantile;

// The platform's algorithms as this program picks them: its Delabella
// factory's for a planar face, its default factory's for any other.
class PlatformFactory : public IMeshTools_MeshAlgoFactory {
 public:
  Handle(IMeshTools_MeshAlgo)
      GetAlgo(const GeomAbs_SurfaceType type, const IMeshTools_Parameters& parameters) const override {
    if (type == GeomAbs_Plane) return delabella_.GetAlgo(type, parameters);
    return default_.GetAlgo(type, parameters);
  }

 private:
  BRepMesh_DelabellaMeshAlgoFactory delabella_;
  BRepMesh_MeshAlgoFactory default_;
};

// The platform's own mesher over the shape with `PlatformFactory`; whether
// it finished.
bool platform_mesh(const TopoDS_Shape& shape, const IMeshTools_Parameters& params) {
  BRepMesh_IncrementalMesh run;
  run.SetShape(shape);
  run.ChangeParameters() = params;
  Handle(BRepMesh_Context) context = new BRepMesh_Context(params.MeshAlgo);
  context->SetFaceDiscret(new BRepMesh_FaceDiscret(new PlatformFactory));
  run.Perform(context);
  return run.IsDone();
}

// A W × H rectangle with an nx × ny grid of r holes, centred in their cells.
TopoDS_Face holed_face(double w, double h, int nx, int ny, double r) {
  BRepBuilderAPI_MakePolygon outline(gp_Pnt(-w / 2, -h / 2, 0), gp_Pnt(w / 2, -h / 2, 0),
                                     gp_Pnt(w / 2, h / 2, 0), gp_Pnt(-w / 2, h / 2, 0), Standard_True);
  BRepBuilderAPI_MakeFace face(outline.Wire(), Standard_True);
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const gp_Pnt centre(-w / 2 + w / nx * (i + 0.5), -h / 2 + h / ny * (j + 0.5), 0);
      const gp_Circ circle(gp_Ax2(centre, gp_Dir(0, 0, -1)), r);
      face.Add(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circle).Edge()).Wire());
    }
  }
  return face.Face();
}

struct FaceMesh {
  std::vector<double> nodes;  // x, y, z after one another
  std::vector<int> triangles;
};

FaceMesh mesh_of(const TopoDS_Face& face) {
  FaceMesh out;
  TopLoc_Location location;
  const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(face, location);
  if (t.IsNull()) return out;
  for (int i = 1; i <= t->NbNodes(); ++i) {
    const gp_Pnt p = t->Node(i);
    out.nodes.insert(out.nodes.end(), {p.X(), p.Y(), p.Z()});
  }
  for (int i = 1; i <= t->NbTriangles(); ++i) {
    int a = 0, b = 0, c = 0;
    t->Triangle(i).Get(a, b, c);
    out.triangles.insert(out.triangles.end(), {a, b, c});
  }
  return out;
}

TopoDS_Face fresh(const TopoDS_Face& face) {
  return TopoDS::Face(BRepBuilderAPI_Copy(face, Standard_True, Standard_False).Shape());
}

// A disc of radius 10 with a hole of radius 4 whose edge comes within
// `gap` of the disc's rim, between two points of the rim's polygon at the
// boundary's own deflection: there the rim's chords cut across the hole's
// polygon, which the platform's healer mends by dividing both edges more
// finely. The hole's polygon starts at the point nearest the rim.
TopoDS_Face disc_with_grazing_hole(double gap) {
  const double at = 0.1;  // radians, half a step of the rim's polygon
  const gp_Dir out(std::cos(at), std::sin(at), 0);
  const gp_Circ rim(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 10);
  const gp_Pnt centre = gp_Pnt(0, 0, 0).Translated(gp_Vec(out) * (6 - gap));
  const gp_Circ hole(gp_Ax2(centre, gp_Dir(0, 0, -1), out), 4);
  BRepBuilderAPI_MakeFace face(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(rim).Edge()).Wire(),
                               Standard_True);
  face.Add(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(hole).Edge()).Wire());
  return face.Face();
}

TEST(OcctMesh, PlanarFacesMeshAsThePlatformMeshesThem) {
  struct Case {
    std::string name;
    TopoDS_Face face;
  };
  // Hole grids whose node counts make the platform's grid of circles finer
  // than ours, a long strip of holes, and faces too small for the grids to
  // differ. Many nodes lie on one circle: where the triangulation could
  // choose, the choice must be the platform's.
  const Case cases[] = {
      {"8 x 8 holes", holed_face(200, 200, 8, 8, 4)},
      {"40 holes in a strip", holed_face(400, 10, 40, 1, 4)},
      {"one hole", holed_face(20, 20, 1, 1, 4)},
      {"no hole", holed_face(20, 30, 0, 0, 4)},
      {"a hole grazing the rim of a disc", disc_with_grazing_hole(0.001)},
      {"a hole near the rim of a disc", disc_with_grazing_hole(0.5)},
  };
  // The kernel's angular deflection, and the boolean engine's.
  for (const double angle : {0.3, 0.7853981633974483}) {
    IMeshTools_Parameters params;
    params.Deflection = 0.05;
    params.Angle = angle;
    params.Relative = Standard_False;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(angle));
      const TopoDS_Face platform = fresh(c.face);
      ASSERT_TRUE(platform_mesh(platform, params));
      const TopoDS_Face ours = fresh(c.face);
      ASSERT_TRUE(occt_mesh::mesh_shape(ours, params));
      const FaceMesh expected = mesh_of(platform);
      const FaceMesh got = mesh_of(ours);
      ASSERT_FALSE(expected.triangles.empty());
      EXPECT_EQ(got.nodes, expected.nodes);
      EXPECT_EQ(got.triangles, expected.triangles);
    }
  }
}

// An algorithm that gives up on every face as the platform's do on a face
// they can't triangulate: it commits nothing.
class GivesUp : public IMeshTools_MeshAlgo {
 public:
  void Perform(const IMeshData::IFaceHandle&, const IMeshTools_Parameters&,
               const Message_ProgressRange&) override {}
};

// Planar faces meshed by `first` with the classic Delaunay to fall back on,
// other faces as the platform meshes them.
template <class First>
class FallbackFactory : public IMeshTools_MeshAlgoFactory {
 public:
  Handle(IMeshTools_MeshAlgo)
      GetAlgo(const GeomAbs_SurfaceType type, const IMeshTools_Parameters& parameters) const override {
    if (type == GeomAbs_Plane)
      return new occt_mesh::FallingBackAlgo(new First, new occt_mesh::ClassicPlaneMeshAlgo);
    return default_.GetAlgo(type, parameters);
  }

 private:
  BRepMesh_MeshAlgoFactory default_;
};

// A planar face keeps the Delabella triangulation where it is made, and
// gets the platform's classic Delaunay where the Delabella one gives up.
TEST(OcctMesh, PlanarFacesFallBackOnTheClassicDelaunay) {
  IMeshTools_Parameters params;
  params.Deflection = 0.05;
  params.Angle = 0.3;
  params.Relative = Standard_False;
  for (const TopoDS_Face& face : {holed_face(200, 200, 8, 8, 4), holed_face(400, 10, 40, 1, 4)}) {
    const TopoDS_Face swept = fresh(face);
    ASSERT_TRUE(platform_mesh(swept, params));
    const TopoDS_Face classic = fresh(face);
    BRepMesh_IncrementalMesh run(classic, params);
    const FaceMesh by_delabella = mesh_of(swept);
    const FaceMesh by_delaunay = mesh_of(classic);
    ASSERT_FALSE(by_delabella.triangles.empty());
    ASSERT_FALSE(by_delaunay.triangles.empty());
    // The two differ, so the mesh tells which one was made.
    EXPECT_NE(by_delabella.triangles, by_delaunay.triangles);

    const TopoDS_Face kept = fresh(face);
    ASSERT_TRUE(occt_mesh::mesh_with(kept, params, new FallbackFactory<occt_mesh::SweptPlaneMeshAlgo>));
    EXPECT_EQ(mesh_of(kept).nodes, by_delabella.nodes);
    EXPECT_EQ(mesh_of(kept).triangles, by_delabella.triangles);

    const TopoDS_Face fallen = fresh(face);
    ASSERT_TRUE(occt_mesh::mesh_with(fallen, params, new FallbackFactory<GivesUp>));
    EXPECT_EQ(mesh_of(fallen).nodes, by_delaunay.nodes);
    EXPECT_EQ(mesh_of(fallen).triangles, by_delaunay.triangles);
  }
}

// The healer's check of a planar face's wires, spared where the wires are
// clear of one another, still mends a face whose polygons cross: the
// platform's mesh of the disc with the grazing hole is not the one it makes
// without its healer, and ours is the platform's.
TEST(OcctMesh, PlanarFacesWhosePolygonsCrossAreHealedAsThePlatformHealsThem) {
  IMeshTools_Parameters params;
  params.Deflection = 0.05;
  params.Angle = 0.7853981633974483;
  params.Relative = Standard_False;
  const TopoDS_Face face = disc_with_grazing_hole(0.001);
  const TopoDS_Face platform = fresh(face);
  ASSERT_TRUE(platform_mesh(platform, params));
  const TopoDS_Face unhealed = fresh(face);
  BRepMesh_IncrementalMesh bare;
  bare.SetShape(unhealed);
  bare.ChangeParameters() = params;
  Handle(BRepMesh_Context) context = new BRepMesh_Context(params.MeshAlgo);
  context->SetModelHealer(nullptr);
  bare.Perform(context);
  const TopoDS_Face ours = fresh(face);
  ASSERT_TRUE(occt_mesh::mesh_shape(ours, params));
  const FaceMesh expected = mesh_of(platform);
  ASSERT_FALSE(expected.triangles.empty());
  EXPECT_NE(mesh_of(unhealed).nodes, expected.nodes);
  const FaceMesh got = mesh_of(ours);
  EXPECT_EQ(got.nodes, expected.nodes);
  EXPECT_EQ(got.triangles, expected.triangles);
}

// The box 100 × 100 × 10 less an n × n grid of r 4 through holes.
TopoDS_Shape holed_plate(int n) {
  TopoDS_Compound holes;
  BRep_Builder b;
  b.MakeCompound(holes);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const gp_Ax2 axis(gp_Pnt(100.0 / n * (i + 0.5), 100.0 / n * (j + 0.5), -1), gp_Dir(0, 0, 1));
      b.Add(holes, BRepPrimAPI_MakeCylinder(axis, 4, 12).Shape());
    }
  }
  return BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(100, 100, 10).Shape(), holes).Shape();
}

TopoDS_Shape filleted_box() {
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(20, 30, 40).Shape();
  BRepFilletAPI_MakeFillet fillet(box);
  for (TopExp_Explorer e(box, TopAbs_EDGE); e.More(); e.Next()) fillet.Add(3, TopoDS::Edge(e.Current()));
  return fillet.Shape();
}

// A round bar of radius 10 less a through hole of radius 4 whose edge
// comes within a hundredth of the bar's rim: both end faces' polygons cross
// and are mended along the edges they share with the bar's sides.
TopoDS_Shape bar_with_grazing_hole() {
  const double at = 0.1;
  const gp_Dir out(std::cos(at), std::sin(at), 0);
  const gp_Pnt centre = gp_Pnt(0, 0, -1).Translated(gp_Vec(out) * 5.99);
  const TopoDS_Shape hole = BRepPrimAPI_MakeCylinder(gp_Ax2(centre, gp_Dir(0, 0, 1), out), 4, 12).Shape();
  return BRepAlgoAPI_Cut(BRepPrimAPI_MakeCylinder(10, 10).Shape(), hole).Shape();
}

// One solid twice, the second moved and turned over: the two hold the
// same faces, each at a placement of its own.
TopoDS_Shape placed_twice(const TopoDS_Shape& solid) {
  gp_Trsf move;
  move.SetTranslation(gp_Vec(50, 0, 0));
  TopoDS_Compound both;
  BRep_Builder b;
  b.MakeCompound(both);
  b.Add(both, solid);
  b.Add(both, solid.Moved(TopLoc_Location(move)).Reversed());
  return both;
}

// The meshes of the faces of `shape` in the order the explorer meets them.
std::vector<FaceMesh> face_meshes(const TopoDS_Shape& shape) {
  std::vector<FaceMesh> out;
  for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next())
    out.push_back(mesh_of(TopoDS::Face(e.Current())));
  return out;
}

TEST(OcctMesh, ShapesMeshOnTheirMeshingCopyAsThePlatformMeshesItsCopy) {
  struct Case {
    std::string name;
    TopoDS_Shape shape;
  };
  // Faces of many holes among many small ones, seams and poles, spline
  // and toroidal fillets, a cone's apex, and faces shared by two placed
  // solids.
  const Case cases[] = {
      {"plate less 5 x 5 holes", holed_plate(5)},
      {"sphere", BRepPrimAPI_MakeSphere(7).Shape()},
      {"torus", BRepPrimAPI_MakeTorus(10, 3).Shape()},
      {"cone", BRepPrimAPI_MakeCone(5, 0, 9).Shape()},
      {"filleted box", filleted_box()},
      {"a plate placed twice", placed_twice(holed_plate(2))},
      {"a round bar less a hole grazing its rim", bar_with_grazing_hole()},
  };
  // On threads and on one thread, with the edges' polygons and without.
  struct Run {
    bool parallel;
    occt_mesh::EdgePolygons polygons;
    std::string name;
  };
  const Run runs[] = {
      {true, occt_mesh::EdgePolygons::Kept, "on threads"},
      {false, occt_mesh::EdgePolygons::Kept, "on one thread"},
      {true, occt_mesh::EdgePolygons::WhereAFaceFailed, "on threads without the edges' polygons"},
      {true, occt_mesh::EdgePolygons::None, "on threads with no polygons at all"},
  };
  for (const Run& r : runs) {
    IMeshTools_Parameters params;
    params.Deflection = 0.05;
    params.Angle = 0.3;
    params.Relative = Standard_False;
    params.InParallel = r.parallel;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " " + r.name);
      const TopoDS_Shape platform = BRepBuilderAPI_Copy(c.shape, Standard_True, Standard_False).Shape();
      ASSERT_TRUE(platform_mesh(platform, params));
      const TopoDS_Shape ours = occt_mesh::meshing_copy(c.shape);
      ASSERT_TRUE(occt_mesh::mesh_shape(ours, params, r.polygons));
      const std::vector<FaceMesh> expected = face_meshes(platform);
      const std::vector<FaceMesh> got = face_meshes(ours);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t f = 0; f < got.size(); ++f) {
        SCOPED_TRACE("face " + std::to_string(f));
        ASSERT_FALSE(expected[f].triangles.empty());
        EXPECT_EQ(got[f].nodes, expected[f].nodes);
        EXPECT_EQ(got[f].triangles, expected[f].triangles);
      }
      // The copy has parts of its own: the source is left without meshes,
      // and each face at each of its placements has one face of the copy.
      for (const FaceMesh& m : face_meshes(c.shape)) EXPECT_TRUE(m.triangles.empty());
      TopTools_IndexedMapOfShape placed_faces;
      TopExp::MapShapes(c.shape, TopAbs_FACE, placed_faces);
      std::set<const TopoDS_TShape*> copied;
      for (TopExp_Explorer e(ours, TopAbs_FACE); e.More(); e.Next())
        copied.insert(e.Current().TShape().get());
      EXPECT_EQ(copied.size(), static_cast<std::size_t>(placed_faces.Extent()));
    }
  }
}

// Shapes with little or nothing to mesh come out as the platform leaves
// them: the mesher tells a shape's extent from its first face where it
// can, and from its whole box otherwise.
TEST(OcctMesh, ShapesWithLittleToMeshComeOutAsThePlatformLeavesThem) {
  BRep_Builder b;
  const auto compound_of = [&](const std::vector<TopoDS_Shape>& parts) {
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (const TopoDS_Shape& p : parts) b.Add(c, p);
    return TopoDS_Shape(c);
  };
  // A face on a plane with no edge: only the surface gives it extent.
  TopoDS_Face bare_face;
  b.MakeFace(bare_face, new Geom_Plane(gp::XOY()), Precision::Confusion());
  // A face with no surface and no mesh, ahead of a real one.
  TopoDS_Face empty_face;
  b.MakeFace(empty_face);
  struct Case {
    std::string name;
    TopoDS_Shape shape;
    std::size_t meshed;  // faces with triangles
  };
  const Case cases[] = {
      {"an empty compound", compound_of({}), 0},
      {"a lone vertex", BRepBuilderAPI_MakeVertex(gp_Pnt(1, 2, 3)).Shape(), 0},
      {"a lone edge", BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0)).Shape(), 0},
      {"a face with a surface and no edge", bare_face, 0},
      {"a face with neither, then a box", compound_of({empty_face, BRepPrimAPI_MakeBox(1, 2, 3).Shape()}), 6},
      {"a face with neither", empty_face, 0},
  };
  IMeshTools_Parameters params;
  params.Deflection = 0.05;
  params.Angle = 0.3;
  params.Relative = Standard_False;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TopoDS_Shape platform = BRepBuilderAPI_Copy(c.shape, Standard_True, Standard_False).Shape();
    const bool done = platform_mesh(platform, params);
    const TopoDS_Shape ours = occt_mesh::meshing_copy(c.shape);
    EXPECT_EQ(occt_mesh::mesh_shape(ours, params), done);
    const std::vector<FaceMesh> expected = face_meshes(platform);
    const std::vector<FaceMesh> got = face_meshes(ours);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t meshed = 0;
    for (std::size_t f = 0; f < got.size(); ++f) {
      EXPECT_EQ(got[f].nodes, expected[f].nodes);
      EXPECT_EQ(got[f].triangles, expected[f].triangles);
      if (!expected[f].triangles.empty()) ++meshed;
    }
    EXPECT_EQ(meshed, c.meshed);
  }
}

}  // namespace
