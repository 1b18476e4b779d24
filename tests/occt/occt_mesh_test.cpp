// The mesher as the program runs it gives the platform's own meshes: the
// coarser grid of circles for planar faces changes the time only, never a
// node or a triangle of what export and measurement write.
#include "core/occt/occt_mesh.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Circ.hxx>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace corvantile;

// A W × H rectangle with an nx × ny grid of r holes, centred in their cells.
TopoDS_Face holed_face(double w, double h, int nx, int ny, double r) {
  BRepBuilderAPI_MakePolygon outline(gp_Pnt(-w / 2, -h / 2, 0), gp_Pnt(w / 2, -h / 2, 0), gp_Pnt(w / 2, h / 2, 0),
                                     gp_Pnt(-w / 2, h / 2, 0), Standard_True);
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
      BRepMesh_IncrementalMesh run(platform, params);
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

}  // namespace
