// Solids tessellated through the platform's mesher: face meshes per shell,
// positions alone, kept with the solid for the next caller.

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_CylinderRangeSplitter.hxx>
#include <BRepMesh_DelaunayBaseMeshAlgo.hxx>
#include <BRepMesh_DelaunayNodeInsertionMeshAlgo.hxx>
#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRep_Tool.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <cmath>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Trsf.hxx>
#include <map>
#include <mutex>
#include <utility>

#include "core/occt/occt_mesh.h"
#include "core/util/leftovers.h"
#include "core/util/pool.h"
#include "kernel/brep.h"
#include "kernel/brep_internal.h"

namespace corvantile::brep {

namespace {

// Points of a face's triangulation with its location applied.
std::optional<PolyMesh> face_mesh(const TopoDS_Face& face) {
  TopLoc_Location loc;
  const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
  if (tri.IsNull() || tri->NbTriangles() == 0) return std::nullopt;
  PolyMesh m;
  const gp_Trsf t = loc.Transformation();
  m.positions.reserve(static_cast<std::size_t>(tri->NbNodes()));
  for (int i = 1; i <= tri->NbNodes(); ++i) m.positions.push_back(from_pnt(tri->Node(i).Transformed(t)));
  m.triangles.reserve(static_cast<std::size_t>(tri->NbTriangles()));
  for (int i = 1; i <= tri->NbTriangles(); ++i) {
    int a = 0, b = 0, c = 0;
    tri->Triangle(i).Get(a, b, c);
    m.triangles.push_back({static_cast<std::uint32_t>(a - 1), static_cast<std::uint32_t>(b - 1),
                           static_cast<std::uint32_t>(c - 1)});
  }
  return m;
}

// Faces below which the platform's worker pool costs more than it saves.
constexpr std::size_t kParallelFaces = 16;

IMeshTools_Parameters mesh_parameters(double tolerance, std::size_t faces) {
  IMeshTools_Parameters p;
  p.Deflection = tolerance;
  p.Angle = kAngularDeflection;
  p.Relative = false;
  p.InParallel = faces >= kParallelFaces;
  return p;
}

using occt_mesh::mesh_shape;
using occt_mesh::mesh_with;
using occt_mesh::SweptPlaneMeshAlgo;

}  // namespace

std::optional<PolyMesh> tessellate_face(const Shape& face, double tolerance) {
  const TopoDS_Shape& f = face.impl().shape;
  if (f.IsNull() || f.ShapeType() != TopAbs_FACE) return std::nullopt;
  silence_platform();
  return value_or(std::optional<PolyMesh>{}, [&] {
    const TopoDS_Face copy = TopoDS::Face(BRepBuilderAPI_Copy(f, Standard_True, Standard_False).Shape());
    mesh_shape(copy, mesh_parameters(tolerance, 1));
    std::optional<PolyMesh> m = face_mesh(copy);
    if (m && !face_flag(copy)) {
      for (auto& t : m->triangles) std::swap(t[1], t[2]);
    }
    return m;
  });
}
namespace {

// The faces of a copy `mesh_copy` meshes (a solid or one shell), per shell.
std::vector<std::vector<TopoDS_Face>> copied_faces(const TopoDS_Shape& copy) {
  if (copy.ShapeType() == TopAbs_SHELL) return {faces_of(copy)};
  return face_lists(copy);
}

// The meshes of the faces of a copy of `shape` (a solid or one shell), in the
// copy's face order per shell; a face the run over the whole shape left
// without a mesh gets one try alone.
void mesh_copy(const TopoDS_Shape& shape, const IMeshTools_Parameters& params,
               std::vector<std::vector<FaceMesh>>& out, std::size_t first_shell) {
  // The faces met before a failure of the platform keep their meshes; the
  // rest have none.
  (void)value_or(false, [&] {
    const TopoDS_Shape copy = occt_mesh::meshing_copy(shape);
    // Only the faces' meshes are read; the edges' polygons are needed only
    // for a face tried again alone.
    mesh_shape(copy, params, occt_mesh::EdgePolygons::WhereAFaceFailed);
    const auto copied = copied_faces(copy);
    for (std::size_t s = 0; s < copied.size() && first_shell + s < out.size(); ++s) {
      auto& shell = out[first_shell + s];
      for (std::size_t f = 0; f < copied[s].size() && f < shell.size(); ++f) {
        const TopoDS_Face& face = copied[s][f];
        std::optional<PolyMesh> m = face_mesh(face);
        if (!m) {
          // A face the whole-shape run left without a mesh gets one try alone.
          m = value_or(std::optional<PolyMesh>{}, [&] {
            mesh_shape(face, params);
            return face_mesh(face);
          });
        }
        shell[f].mesh = std::move(m);
      }
    }
    return true;
  });
}

// Whether no edge belongs to two shells: then each shell meshes as it does
// within the whole solid (an edge's points depend on the faces that use it).
bool shells_apart(const std::vector<TopoDS_Shape>& shells) {
  TopTools_IndexedMapOfShape seen;
  for (const TopoDS_Shape& shell : shells) {
    TopTools_IndexedMapOfShape own;
    TopExp::MapShapes(shell, TopAbs_EDGE, own);
    for (int i = 1; i <= own.Extent(); ++i) {
      const int before = seen.Extent();
      seen.Add(own(i));
      if (seen.Extent() == before) return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// How a solid is meshed: as a whole, or, where its shells share no edge and
// it has faces enough, each shell as a copy of its own side by side (the
// meshes are those of the whole solid's run).
struct MeshRun {
  std::vector<std::vector<TopoDS_Face>> faces;  // per shell, in order
  std::size_t face_count = 0;
  double chord = 0.05;
  std::vector<TopoDS_Shape> shells;
  bool apart = false;
};

MeshRun mesh_run(const TopoDS_Shape& source, double tolerance) {
  MeshRun run;
  run.faces = face_lists(source);
  run.chord = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0.05;
  for (const auto& shell : run.faces) run.face_count += shell.size();
  run.shells = shells_of(source);
  if (run.shells.size() >= 2 && run.shells.size() == run.faces.size() && run.face_count >= kParallelFaces) {
    run.apart = value_or(false, [&] { return shells_apart(run.shells); });
  }
  return run;
}

std::vector<std::vector<FaceMesh>> tessellate_copy(const Solid& solid, double tolerance) {
  std::vector<std::vector<FaceMesh>> out;
  const TopoDS_Shape& source = solid.impl().shape();
  if (source.IsNull()) return out;
  silence_platform();
  const MeshRun run = mesh_run(source, tolerance);
  // Flags come from the source: the copy keeps the structure and order.
  for (const auto& faces : run.faces) {
    auto& shell = out.emplace_back();
    for (const TopoDS_Face& f : faces) shell.push_back(FaceMesh{face_flag(f), std::nullopt});
  }
  if (!run.apart) {
    mesh_copy(source, mesh_parameters(run.chord, run.face_count), out, 0);
    return out;
  }
  pool::run_chunks(run.shells.size(), [&](std::size_t k) {
    mesh_copy(run.shells[k], mesh_parameters(run.chord, run.faces[k].size()), out, k);
  });
  return out;
}

// --- positions without the planar and cylindrical faces' triangles ---------

// The nodes of the planar and cylindrical faces of one meshing run, face by
// face, gathered where the triangulation would begin.
struct PlaneNodes {
  std::mutex mutex;
  // Keyed by the face's shared part, for finding a face again only.
  std::map<const TopoDS_TShape*, std::vector<Vec3>> faces;
};

// The nodes registered for the face, in the order the mesh numbers them.
void sink_nodes(PlaneNodes& sink, const TopoDS_Face& face,
                const Handle(BRepMesh_BaseMeshAlgo::VectorOfPnt) & map) {
  std::vector<Vec3> nodes;
  nodes.reserve(static_cast<std::size_t>(map->Size()));
  for (Standard_Integer i = 0; i < map->Size(); ++i) nodes.push_back(from_pnt(map->Value(i)));
  const std::lock_guard lock(sink.mutex);
  sink.faces[face.TShape().get()] = std::move(nodes);
}

// The algorithm a planar face is meshed with (the platform's Delabella, as
// occt_mesh runs it), stopped where the triangulation would begin. Its face gets no
// triangulation; the nodes registered so far go to `PlaneNodes`. A plane
// has no surface nodes, so these are the boundary's, in the order the mesh
// would number them, and the triangles join them alone. A face that
// registers any other node, or that the platform would move by a
// location, is triangulated after all (where the triangulation gives up,
// the positions come from the full tessellation, which falls back on the
// classic algorithm).
class PlaneNodeAlgo : public SweptPlaneMeshAlgo {
 public:
  explicit PlaneNodeAlgo(PlaneNodes& sink) : sink_(sink) {}

 protected:
  Standard_Integer registerNode(const gp_Pnt& point, const gp_Pnt2d& uv,
                                const BRepMesh_DegreeOfFreedom movability,
                                const Standard_Boolean force) override {
    if (movability != BRepMesh_Frontier) other_nodes_ = true;
    return SweptPlaneMeshAlgo::registerNode(point, uv, movability, force);
  }

  void generateMesh(const Message_ProgressRange& range) override {
    const TopoDS_Face& face = getDFace()->GetFace();
    if (other_nodes_ || !face.Location().IsIdentity()) {
      SweptPlaneMeshAlgo::generateMesh(range);
      return;
    }
    sink_nodes(sink_, face, getNodesMap());
  }

 private:
  PlaneNodes& sink_;
  bool other_nodes_ = false;
};

// The platform's algorithm for a cylindrical face, as its default factory
// makes it.
using CylinderAlgo =
    BRepMesh_DelaunayNodeInsertionMeshAlgo<BRepMesh_CylinderRangeSplitter, BRepMesh_DelaunayBaseMeshAlgo>;

// `CylinderAlgo` stopped where the triangulation would begin. The platform
// triangulates the boundary's nodes, then adds the surface nodes its range
// splitter makes that lie inside the face, registered one after another
// behind the boundary's; here they are registered as it registers them,
// in its order, and all the face's nodes go to `PlaneNodes`. As for a
// plane, a face that registers any node but the boundary's before, that
// the platform would move by a location, or whose surface nodes would go
// in ahead of the triangulation, is triangulated after all.
class CylinderNodeAlgo : public CylinderAlgo {
 public:
  explicit CylinderNodeAlgo(PlaneNodes& sink) : sink_(sink) {}

 protected:
  Standard_Integer registerNode(const gp_Pnt& point, const gp_Pnt2d& uv,
                                const BRepMesh_DegreeOfFreedom movability,
                                const Standard_Boolean force) override {
    if (movability != BRepMesh_Frontier && !surface_nodes_) other_nodes_ = true;
    return CylinderAlgo::registerNode(point, uv, movability, force);
  }

  void generateMesh(const Message_ProgressRange& range) override {
    const TopoDS_Face& face = getDFace()->GetFace();
    if (other_nodes_ || !face.Location().IsIdentity() || IsPreProcessSurfaceNodes()) {
      CylinderAlgo::generateMesh(range);
      return;
    }
    surface_nodes_ = true;
    const Handle(IMeshData::ListOfPnt2d) surface = getRangeSplitter().GenerateSurfaceNodes(getParameters());
    if (!surface.IsNull()) {
      for (IMeshData::ListOfPnt2d::Iterator it(*surface); it.More(); it.Next()) {
        const gp_Pnt2d& uv = it.Value();
        if (getClassifier()->Perform(uv) == TopAbs_IN)
          registerNode(getRangeSplitter().Point(uv), uv, BRepMesh_Free, Standard_False);
      }
    }
    sink_nodes(sink_, face, getNodesMap());
  }

 private:
  PlaneNodes& sink_;
  bool other_nodes_ = false;
  bool surface_nodes_ = false;
};

class PlaneNodeFactory : public IMeshTools_MeshAlgoFactory {
 public:
  explicit PlaneNodeFactory(PlaneNodes& sink) : sink_(sink) {}

  Handle(IMeshTools_MeshAlgo)
      GetAlgo(const GeomAbs_SurfaceType type, const IMeshTools_Parameters& parameters) const override {
    if (type == GeomAbs_Plane && parameters.InternalVerticesMode) return new PlaneNodeAlgo(sink_);
    if (type == GeomAbs_Cylinder && parameters.InternalVerticesMode) return new CylinderNodeAlgo(sink_);
    return platform_.GetAlgo(type, parameters);
  }

 private:
  PlaneNodes& sink_;
  BRepMesh_MeshAlgoFactory platform_;
};

// What making the positions of one copy leaves: the meshed copy and the
// mesher's model of it. Freeing them took a tenth of the positions of a
// plate through which 400 holes go, paid by whoever waits for them.
struct MeshedCopy {
  TopoDS_Shape copy;
  Handle(IMeshData_Model) model;
};

// What a solid's positions leave (`MeshedCopy`, one for each copy meshed),
// kept until the positions of a solid are made next (leftovers.h).
struct PositionsLeftovers {
  std::vector<MeshedCopy> copies;
};

// The positions of the meshes `mesh_copy` makes of `shape`, face by face
// in the copy's order, with the planar and cylindrical faces' nodes from
// `PlaneNodes`, into `out`; false when a face is left without a mesh
// (`mesh_copy` would try it alone) or the platform fails. Only the faces' nodes are read, and no face
// is meshed again: the edges' polygons are left out. The copy and the
// mesher's model go to `left`.
bool positions_copy(const TopoDS_Shape& shape, const IMeshTools_Parameters& params, std::vector<Vec3>& out,
                    MeshedCopy& left) {
  return value_or(false, [&] {
    const TopoDS_Shape copy = left.copy = occt_mesh::meshing_copy(shape);
    PlaneNodes planes;
    mesh_with(copy, params, new PlaneNodeFactory(planes), occt_mesh::EdgePolygons::None, &left.model);
    const auto copied = copied_faces(copy);
    for (const auto& shell : copied) {
      for (const TopoDS_Face& face : shell) {
        if (std::optional<PolyMesh> m = face_mesh(face)) {
          out.insert(out.end(), m->positions.begin(), m->positions.end());
          continue;
        }
        const auto found = planes.faces.find(face.TShape().get());
        if (found == planes.faces.end()) return false;
        out.insert(out.end(), found->second.begin(), found->second.end());
      }
    }
    return true;
  });
}

// The positions `tessellate_copy` would make, in its order, or false.
bool positions_of_copy(const Solid& solid, double tolerance, std::vector<Vec3>& out) {
  const TopoDS_Shape& source = solid.impl().shape();
  if (source.IsNull()) return true;
  silence_platform();
  // The last positions' leftovers go before this one's are made.
  (void)leftovers::take<PositionsLeftovers>();
  auto left = std::make_unique<PositionsLeftovers>();
  const auto answer = [&](bool made) {
    leftovers::keep(std::move(left));
    return made;
  };
  // As `tessellate_copy` meshes: the whole solid, or its shells side by side.
  const MeshRun run = mesh_run(source, tolerance);
  if (!run.apart) {
    left->copies.resize(1);
    return answer(positions_copy(source, mesh_parameters(run.chord, run.face_count), out, left->copies[0]));
  }
  std::vector<std::vector<Vec3>> parts(run.shells.size());
  std::vector<char> made(run.shells.size(), 0);
  left->copies.resize(run.shells.size());
  pool::run_chunks(run.shells.size(), [&](std::size_t k) {
    made[k] = positions_copy(run.shells[k], mesh_parameters(run.chord, run.faces[k].size()), parts[k],
                             left->copies[k])
                  ? 1
                  : 0;
  });
  for (std::size_t k = 0; k < run.shells.size(); ++k) {
    if (made[k] == 0) return answer(false);
    out.insert(out.end(), parts[k].begin(), parts[k].end());
  }
  return answer(true);
}

std::vector<Vec3> positions_of(const std::vector<std::vector<FaceMesh>>& meshes) {
  std::vector<Vec3> out;
  for (const auto& shell : meshes)
    for (const FaceMesh& face : shell)
      if (face.mesh) out.insert(out.end(), face.mesh->positions.begin(), face.mesh->positions.end());
  return out;
}

}  // namespace

std::vector<Vec3> tessellation_positions(const Solid& solid, double tolerance) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.meshes && slot.mesh_tolerance == tolerance) return positions_of(*slot.meshes);
    if (slot.positions && slot.positions_tolerance == tolerance) return *slot.positions;
  }
  std::vector<Vec3> positions;
  if (!positions_of_copy(solid, tolerance, positions))
    return positions_of(*kept_tessellation(solid, tolerance));
  auto kept = std::make_shared<const std::vector<Vec3>>(positions);
  std::lock_guard lock(slot.mutex);
  slot.positions_tolerance = tolerance;
  slot.positions = std::move(kept);
  return positions;
}

std::shared_ptr<const std::vector<std::vector<FaceMesh>>> kept_tessellation(const Solid& solid,
                                                                            double tolerance) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.meshes && slot.mesh_tolerance == tolerance) return slot.meshes;
  }
  // The meshes depend on the faces, their flags and the tolerance alone:
  // the solid and its copies measure, check and export from one run.
  auto made = std::make_shared<const std::vector<std::vector<FaceMesh>>>(tessellate_copy(solid, tolerance));
  std::lock_guard lock(slot.mutex);
  slot.mesh_tolerance = tolerance;
  slot.meshes = made;
  return made;
}

std::vector<std::vector<FaceMesh>> tessellate(const Solid& solid, double tolerance) {
  return *kept_tessellation(solid, tolerance);
}

double signed_volume(const Solid& solid, double tolerance) {
  double sum = 0.0;
  const auto meshes = kept_tessellation(solid, tolerance);
  for (const auto& shell : *meshes) {
    for (const FaceMesh& fm : shell) {
      if (!fm.mesh) continue;
      const auto& p = fm.mesh->positions;
      for (const auto& t : fm.mesh->triangles) {
        const Vec3 a = p[t[0]];
        const Vec3 b = fm.flag ? p[t[1]] : p[t[2]];
        const Vec3 c = fm.flag ? p[t[2]] : p[t[1]];
        sum += geom3d::dot(a, geom3d::cross(b, c)) / 6.0;
      }
    }
  }
  return sum;
}

}  // namespace corvantile::brep
