// Kernel shells built for OpenCASCADE's mesher and meshed, whole or some
// of their faces, and the shell a chain of booleans carries from one to the
// next.

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_Add3dCurve.hxx>
#include <Bnd_Box.hxx>
#include <IMeshData_Model.hxx>
#include <IMeshTools_ModelAlgo.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/mesh/mesh_edges.h"
#include "core/occt/occt_mesh.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/occt_bridge_internal.h"
#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/parallel.h"
#include "engines/brep_core/plane_patch.h"

namespace corvantile::brep_core {

namespace {

Polyline sample_curve(const Curve& c) {
  Polyline out;
  const auto breaks = c.breaks();
  for (std::size_t k = 0; k + 1 < breaks.size(); ++k)
    for (int i = 0; i < 8; ++i) out.push_back(c.point(breaks[k] + (breaks[k + 1] - breaks[k]) * i / 8.0));
  out.push_back(c.point(c.t1));
  return out;
}

// The mesher's face stage for the chosen faces only: the others are marked
// as already meshed, which the face stage and the storing of edge polygons
// pass over. Everything before it (the edges' division over the whole
// shell, the healing of face boundaries) runs as for a full tessellation.
class ChosenFaceDiscret : public IMeshTools_ModelAlgo {
 public:
  ChosenFaceDiscret(Handle(IMeshTools_ModelAlgo) faces, std::set<const TopoDS_TShape*> chosen)
      : faces_(std::move(faces)), chosen_(std::move(chosen)) {}

 protected:
  Standard_Boolean performInternal(const Handle(IMeshData_Model) & model,
                                   const IMeshTools_Parameters& parameters,
                                   const Message_ProgressRange& range) override {
    for (Standard_Integer k = 0; k < model->FacesNb(); ++k) {
      const IMeshData::IFaceHandle& f = model->GetFace(k);
      if (!chosen_.contains(f->GetFace().TShape().get())) f->SetStatus(IMeshData_Reused);
    }
    return faces_->Perform(model, parameters, range);
  }

 private:
  Handle(IMeshTools_ModelAlgo) faces_;
  std::set<const TopoDS_TShape*> chosen_;
};

// The box of a face from its surface over its parameters (its edges for a
// plane) and from its edges' curves, each grown by its tolerance.
std::optional<Box> face_box(const TopoDS_Face& face) {
  Bnd_Box b;
  BRepBndLib::Add(face, b, false);
  // A plane's box is its edges' already.
  if (BRepAdaptor_Surface(face, false).GetType() != GeomAbs_Plane)
    for (TopExp_Explorer x(face, TopAbs_EDGE); x.More(); x.Next()) {
      const TopoDS_Edge& e = TopoDS::Edge(x.Current());
      if (BRep_Tool::IsGeometric(e)) BndLib_Add3dCurve::Add(BRepAdaptor_Curve(e), BRep_Tool::Tolerance(e), b);
    }
  if (b.IsVoid() || b.IsOpen()) return std::nullopt;
  return Box{vec(b.CornerMin()), vec(b.CornerMax())};
}

// A kernel shell built as OpenCASCADE's, for the mesher; `built` is false
// when the building failed.
struct BuiltShell {
  explicit BuiltShell(const KShell& shell) {
    built = static_cast<bool>(guarded("tessellate", [&] {
      oshell = ex.shell(shell);
      return true;
    }));
  }

  Exporter ex;
  TopoDS_Shell oshell;
  bool built = false;
};

// The mesh the mesher left on a face, in its surface's sense; none where it
// left none.
std::optional<Mesh> mesh_of(const TopoDS_Face& face) {
  TopLoc_Location loc;
  const TopoDS_Face fwd = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(fwd, loc);
  if (tri.IsNull()) return std::nullopt;
  const gp_Trsf tr = loc.Transformation();
  Mesh m;
  for (int i = 1; i <= tri->NbNodes(); ++i) m.positions.push_back(vec(tri->Node(i).Transformed(tr)));
  for (int i = 1; i <= tri->NbTriangles(); ++i) {
    int a = 0;
    int b = 0;
    int c = 0;
    tri->Triangle(i).Get(a, b, c);
    m.triangles.push_back({static_cast<std::uint32_t>(a - 1), static_cast<std::uint32_t>(b - 1),
                           static_cast<std::uint32_t>(c - 1)});
  }
  return m;
}

// The polyline of the edge on the mesh of `face` in the direction of the
// kernel edge `e` (from its front to its back); none where the mesh has
// none or it has fewer than two points.
std::optional<Polyline> line_of(const TopoDS_Edge& oe, const TopoDS_Face& face, const KEdge& e) {
  TopLoc_Location loc;
  const TopoDS_Face fwd = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(fwd, loc);
  if (tri.IsNull()) return std::nullopt;
  Handle(Poly_PolygonOnTriangulation) poly = BRep_Tool::PolygonOnTriangulation(oe, tri, loc);
  if (poly.IsNull()) return std::nullopt;
  const gp_Trsf tr = loc.Transformation();
  Polyline pl;
  for (int i = 1; i <= poly->NbNodes(); ++i) pl.push_back(vec(tri->Node(poly->Node(i)).Transformed(tr)));
  if (pl.size() < 2) return std::nullopt;
  const Vec3 front = e.front.read();
  const Vec3 back = e.back.read();
  if (geom3d::length(pl.front() - back) + geom3d::length(pl.back() - front) <
      geom3d::length(pl.front() - front) + geom3d::length(pl.back() - back))
    std::reverse(pl.begin(), pl.end());
  return pl;
}

// The signed volume under a face's mesh, its triangles turned by the
// face's orientation flag.
double volume_under(const Mesh& m, bool flag) {
  double sum = 0.0;
  const auto& p = m.positions;
  for (const auto& t : m.triangles) {
    const Vec3 a = p[t[0]];
    const Vec3 b = flag ? p[t[1]] : p[t[2]];
    const Vec3 c = flag ? p[t[2]] : p[t[1]];
    sum += geom3d::dot(a, geom3d::cross(b, c)) / 6.0;
  }
  return sum;
}

// The shell's faces in groups that share no edge and no vertex (a
// pattern's copies side by side), each group's in shell order; one group
// when the faces all hang together.
std::vector<std::vector<std::size_t>> face_groups(const KShell& shell) {
  // Faces joined through the curves and vertices of their edges.
  mesh_edges::UnionFind sets(shell.size());
  std::map<std::uint64_t, std::uint32_t> first_curve;
  std::map<std::uint64_t, std::uint32_t> first_vertex;
  const auto join = [&](std::map<std::uint64_t, std::uint32_t>& first, std::uint64_t id, std::uint32_t f) {
    const auto [it, fresh] = first.emplace(id, f);
    if (!fresh) sets.unite(f, it->second);
  };
  for (std::uint32_t f = 0; f < shell.size(); ++f)
    for (const auto& w : shell[f].wires)
      for (const auto& e : w) {
        join(first_curve, e.curve.id(), f);
        join(first_vertex, e.front.id(), f);
        join(first_vertex, e.back.id(), f);
      }
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::uint32_t, std::size_t> group_of_set;
  for (std::uint32_t f = 0; f < shell.size(); ++f) {
    const auto [it, fresh] = group_of_set.emplace(sets.find(f), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(f);
  }
  return groups;
}

// The mesher run over `shape` at the settings, the faces outside `chosen`
// (TShapes; every face when empty) left without a mesh.
void mesh_shape(const TopoDS_Shape& shape, const MeshSettings& settings,
                const std::set<const TopoDS_TShape*>* chosen) {
  // The mesher shares out faces and edges as the pool does items, and keeps
  // them in place when the pool's items are.
  // The platform's algorithms with the coarser grid of circles for planar
  // faces (occt_mesh): a planar face with many holes, such as a plate a
  // chain of cuts goes through, is meshed in a fraction of the time, to the
  // same mesh.
  BRepMesh_IncrementalMesh mesher;
  mesher.SetShape(shape);
  IMeshTools_Parameters& p = mesher.ChangeParameters();
  p.Deflection = settings.chordal;
  p.Angle = settings.angular;
  p.Relative = false;
  p.InParallel = !items_in_place();
  Handle(BRepMesh_Context) context = new BRepMesh_Context(p.MeshAlgo);
  // (Runs side by side on the pool each build their model without a lock.)
  context->SetModelBuilder(new occt_mesh::SerialModelBuilder);
  context->SetModelHealer(new occt_mesh::ClearWiresHealer(context->GetModelHealer()));
  Handle(IMeshTools_ModelAlgo) faces = new BRepMesh_FaceDiscret(new occt_mesh::MeshAlgoFactory);
  if (chosen != nullptr) faces = new ChosenFaceDiscret(faces, *chosen);
  context->SetFaceDiscret(faces);
  mesher.Perform(context);
}

// The tessellated shell of `shell`, sharing its edges and vertices as the
// kernel shell does: each face's mesh as `face_mesh(f)` gives it, each
// edge's polyline as `edge_line(id)` gives it (an edge without one sampled
// from its curve).
template <class FaceMesh, class EdgeLine>
TessShell assemble_shell(const KShell& shell, FaceMesh&& face_mesh, EdgeLine&& edge_line) {
  std::map<std::uint64_t, TessEdge> emap;
  VertexCopies vertex;
  TessShell out;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    TessFace tf;
    tf.flag = shell[f].flag;
    tf.surface = face_mesh(f);
    for (const auto& w : shell[f].wires) {
      Wire<Polyline> tw;
      for (const auto& e : w) {
        auto it = emap.find(e.curve.id());
        if (it == emap.end()) {
          Vertex a = vertex(e.front);
          Vertex b = vertex(e.back);
          std::optional<Shared<Polyline>> line = edge_line(e.curve.id());
          Shared<Polyline> pl =
              line ? std::move(*line) : Shared<Polyline>::make(sample_curve(e.curve.read()));
          it = emap.emplace(e.curve.id(), TessEdge{a, b, std::move(pl), true}).first;
        }
        tw.push_back(e.flag ? it->second : it->second.inverse());
      }
      tf.wires.push_back(std::move(tw));
    }
    out.push_back(std::move(tf));
  }
  return out;
}

// The meshes of the built shell's faces (those `chosen` when it isn't
// empty) and the polylines of their edges, as the kernel shell's
// tessellation. Groups of faces that share no edge or vertex are meshed
// side by side, each as a shell of its own over the same faces: the mesher
// divides an edge by the faces along it and meshes a face within its own
// boundary, so every mesh and polyline is the one a run over the whole
// shell gives.
TessShell mesh_built(const KShell& shell, BuiltShell& made, const MeshSettings& settings,
                     const std::vector<bool>& chosen) {
  Exporter& ex = made.ex;
  const TopoDS_Shell& oshell = made.oshell;
  bool built = made.built;
  if (built) {
    std::set<const TopoDS_TShape*> faces;
    for (std::size_t f = 0; f < ex.faces.size() && f < chosen.size(); ++f)
      if (chosen[f]) faces.insert(ex.faces[f].TShape().get());
    const std::set<const TopoDS_TShape*>* only = chosen.empty() ? nullptr : &faces;
    const auto groups =
        ex.faces.size() == shell.size() ? face_groups(shell) : std::vector<std::vector<std::size_t>>{};
    if (groups.size() < 2) {
      built = static_cast<bool>(guarded("tessellate", [&] {
        mesh_shape(oshell, settings, only);
        return true;
      }));
    } else {
      std::vector<char> done(groups.size(), 0);
      for_each_index(groups.size(), [&](std::size_t g) {
        done[g] = static_cast<bool>(guarded("tessellate",
                                            [&] {
                                              TopoDS_Shell part;
                                              BRep_Builder b;
                                              b.MakeShell(part);
                                              for (std::size_t f : groups[g]) b.Add(part, ex.faces[f]);
                                              mesh_shape(part, settings, only);
                                              return true;
                                            }))
                      ? 1
                      : 0;
      });
      built = std::find(done.begin(), done.end(), 0) == done.end();
    }
  }
  // Meshes and boundary polylines, face by face.
  std::vector<OptMesh> meshes(shell.size());
  std::map<std::uint64_t, Polyline> lines;
  if (built && ex.faces.size() == shell.size()) {
    for (std::size_t f = 0; f < shell.size(); ++f) {
      auto got = guarded("mesh", [&] {
        std::optional<Mesh> m = mesh_of(ex.faces[f]);
        if (!m) return false;
        meshes[f] = std::move(*m);
        for (const auto& w : shell[f].wires)
          for (const auto& e : w) {
            if (lines.count(e.curve.id())) continue;
            if (std::optional<Polyline> pl = line_of(ex.edges[e.curve.id()], ex.faces[f], e))
              lines.emplace(e.curve.id(), std::move(*pl));
          }
        return true;
      });
      (void)got;
    }
  }
  return assemble_shell(
      shell, [&](std::size_t f) { return Shared<OptMesh>::make(meshes[f]); },
      [&](std::uint64_t id) -> std::optional<Shared<Polyline>> {
        auto l = lines.find(id);
        if (l == lines.end()) return std::nullopt;
        return Shared<Polyline>::make(l->second);
      });
}

}  // namespace

TessShell tessellate(const KShell& shell, const MeshSettings& settings) {
  BuiltShell built(shell);
  return mesh_built(shell, built, settings, {});
}

namespace {

// The boxes of the built shell's faces (`ShellTessellator::face_boxes`).
std::vector<std::optional<Box>> face_boxes_of(const KShell& shell, const BuiltShell& built) {
  std::vector<std::optional<Box>> boxes(shell.size());
  // Each face's box reads that face and its edges alone: the faces are
  // boxed side by side (the faces of a plate a chain of cuts went through
  // bound hundreds of edges each).
  if (built.built && built.ex.faces.size() == shell.size()) {
    for_each_index(shell.size(), [&](std::size_t f) {
      auto b = guarded("box", [&] { return face_box(built.ex.faces[f]); });
      if (b) boxes[f] = *b;
    });
  }
  return boxes;
}

// A face's identity: its surface, its orientation, and each wire's edges
// with their directions in order. A boolean hands on the kernel's handles
// of what it leaves as it was, so a face it leaves alone keeps its key.
using FaceKey = std::vector<std::uint64_t>;

FaceKey key_of(const KFace& f) {
  FaceKey key{f.surface.id(), f.flag ? 1u : 0u};
  for (const auto& w : f.wires) {
    key.push_back(w.size());
    for (const auto& e : w) key.push_back(2 * e.curve.id() + (e.flag ? 1 : 0));
  }
  return key;
}

// The edges of each wire of a face, each wire's sorted: a wire's identity
// whatever edge it starts from.
std::vector<std::vector<std::uint64_t>> wire_sets(const KFace& f) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto& w : f.wires) {
    auto& ids = out.emplace_back();
    for (const auto& e : w) ids.push_back(e.curve.id());
    std::sort(ids.begin(), ids.end());
  }
  return out;
}

// Whether the face lies on a plane.
bool on_plane(const KFace& f) {
  const Surface s = f.surface.read();
  if (s.elementary) return s.elementary->kind == Elementary::Kind::plane;
  const std::optional<Elementary> e = elementary_of(s);
  return e && e->kind == Elementary::Kind::plane;
}

}  // namespace

struct CarriedShell::Impl {
  struct Face {
    // The platform's face; none for a planar face whose mesh was patched
    // from the one it was made from (`mesh_with_holes`).
    TopoDS_Face face;
    std::optional<Box> box;
    Shared<OptMesh> mesh;
    std::optional<double> part;
    // For the faces made from this one: whether it is planar, its surface
    // and orientation, and its wires' edges.
    bool plane = false;
    std::shared_ptr<const NurbsSurface> nurbs;
    bool flag = true;
    std::vector<std::vector<std::uint64_t>> wires;
  };
  MeshSettings settings;
  // The platform's vertices, edges and surfaces made so far, by the kernel's
  // serials; it builds the new faces on them.
  Exporter ex;
  // The shell's faces in order, and the same by key.
  std::vector<std::shared_ptr<const Face>> faces;
  std::map<FaceKey, std::shared_ptr<const Face>> by_key;
  // Each edge's polyline on the mesh of a face along it.
  std::map<std::uint64_t, Shared<Polyline>> lines;
  bool held = false;

  void clear() {
    ex = Exporter();
    faces.clear();
    by_key.clear();
    lines.clear();
    held = false;
  }

  bool update(const KShell& shell);
  // The new faces built and meshed by the platform, their polylines added
  // to `next_lines`; false when the platform fails.
  bool build_and_mesh(const KShell& shell, const std::vector<std::size_t>& fresh,
                      std::vector<std::shared_ptr<const Face>>& next,
                      std::map<std::uint64_t, Shared<Polyline>>& next_lines);
};

namespace {

// The entry of a new face of `shell` at `f`, less its platform face and mesh.
CarriedShell::Impl::Face described(const KFace& f) {
  CarriedShell::Impl::Face out;
  out.plane = on_plane(f);
  out.nurbs = f.surface.read().nurbs;
  out.flag = f.flag;
  out.wires = wire_sets(f);
  return out;
}

}  // namespace

bool CarriedShell::Impl::build_and_mesh(const KShell& shell, const std::vector<std::size_t>& fresh,
                                        std::vector<std::shared_ptr<const Face>>& next,
                                        std::map<std::uint64_t, Shared<Polyline>>& next_lines) {
  if (fresh.empty()) return true;
  // The new faces built on what was built before, and meshed together in
  // shell order. An edge they share with a kept face is divided by its own
  // curve alone (the edges the export makes keep to their curves on the
  // faces, on the same parameter), so it gets the points the kept face's
  // mesh has along it.
  std::vector<TopoDS_Face> built(fresh.size());
  const bool made = static_cast<bool>(guarded("carry", [&] {
    std::vector<const KFace*> faces_made;
    for (std::size_t f : fresh) faces_made.push_back(&shell[f]);
    TopoDS_Compound container;
    ex.builder.MakeCompound(container);
    ex.faces.clear();
    ex.add_faces(faces_made, container, false);
    if (ex.faces.size() != fresh.size()) return false;
    for (std::size_t k = 0; k < fresh.size(); ++k) built[k] = ex.faces[k];
    ex.faces.clear();
    mesh_shape(container, settings, nullptr);
    return true;
  }));
  if (!made) return false;
  // Boxes, meshes and parts of the new faces, side by side.
  std::vector<Face> made_faces(fresh.size());
  for_each_index(fresh.size(), [&](std::size_t k) {
    Face out = described(shell[fresh[k]]);
    out.face = built[k];
    if (auto b = guarded("box", [&] { return face_box(out.face); })) out.box = *b;
    auto m = guarded("mesh", [&] { return mesh_of(out.face); });
    if (m && *m) out.part = volume_under(**m, shell[fresh[k]].flag);
    out.mesh = Shared<OptMesh>::make(m ? std::move(*m) : std::nullopt);
    made_faces[k] = std::move(out);
  });
  for (std::size_t k = 0; k < fresh.size(); ++k)
    next[fresh[k]] = std::make_shared<const Face>(std::move(made_faces[k]));
  // The polylines of their edges not known yet, from the first of them in
  // shell order whose mesh has one.
  for (std::size_t k = 0; k < fresh.size(); ++k)
    for (const auto& w : shell[fresh[k]].wires)
      for (const auto& e : w) {
        const std::uint64_t id = e.curve.id();
        if (next_lines.contains(id)) continue;
        auto pl = guarded("mesh", [&] { return line_of(ex.edges[id], built[k], e); });
        if (pl && *pl) next_lines.emplace(id, Shared<Polyline>::make(std::move(**pl)));
      }
  return true;
}

bool CarriedShell::Impl::update(const KShell& shell) {
  std::vector<FaceKey> keys(shell.size());
  std::vector<std::shared_ptr<const Face>> next(shell.size());
  std::vector<std::size_t> fresh;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    keys[f] = key_of(shell[f]);
    if (auto it = by_key.find(keys[f]); it != by_key.end())
      next[f] = it->second;
    else
      fresh.push_back(f);
  }
  // The faces that go, in the order the shell held them.
  std::set<const Face*> staying;
  for (const auto& f : next)
    if (f) staying.insert(f.get());
  std::vector<const Face*> going;
  for (const auto& f : faces)
    if (!staying.contains(f.get())) going.push_back(f.get());
  // A new planar face that is a face going with new holes cut in it (every
  // wire of that face, and more) has that face's mesh patched; the others
  // are built and meshed by the platform.
  struct Patch {
    std::size_t face;
    const Face* from;
    std::vector<std::size_t> holes;  // its wires that the face going lacks
  };
  std::vector<Patch> patches;
  std::vector<std::size_t> whole;
  for (std::size_t f : fresh) {
    const Face d = described(shell[f]);
    const Face* from = nullptr;
    bool one = true;
    if (d.plane)
      for (const Face* g : going)
        if (g->plane && g->nurbs == d.nurbs && g->flag == d.flag && g->mesh.read()) {
          one = from == nullptr;
          from = g;
        }
    std::vector<std::size_t> holes;
    bool keeps = from != nullptr && one;
    if (keeps) {
      for (const auto& w : from->wires)
        keeps = keeps && std::find(d.wires.begin(), d.wires.end(), w) != d.wires.end();
      for (std::size_t w = 0; w < d.wires.size(); ++w)
        if (std::find(from->wires.begin(), from->wires.end(), d.wires[w]) == from->wires.end())
          holes.push_back(w);
    }
    if (keeps && !holes.empty() && holes.front() != 0)
      patches.push_back({f, from, std::move(holes)});
    else
      whole.push_back(f);
  }
  // Each edge's polyline: kept where a kept face gave it.
  std::map<std::uint64_t, Shared<Polyline>> next_lines;
  for (std::size_t f = 0; f < shell.size(); ++f)
    for (const auto& w : shell[f].wires)
      for (const auto& e : w)
        if (auto it = lines.find(e.curve.id()); it != lines.end()) next_lines.emplace(it->first, it->second);
  if (!build_and_mesh(shell, whole, next, next_lines)) {
    clear();
    return false;
  }
  // The patches, with the new holes' polylines from the faces just meshed;
  // a face that can't be patched is built and meshed after all.
  std::vector<std::size_t> unpatched;
  for (const Patch& p : patches) {
    const KFace& face = shell[p.face];
    std::vector<Polyline> holes;
    bool known = true;
    for (std::size_t w : p.holes) {
      Polyline loop;
      for (const auto& e : face.wires[w]) {
        const auto it = next_lines.find(e.curve.id());
        if (it == next_lines.end()) {
          known = false;
          break;
        }
        Polyline pl = it->second.read();
        if (!e.flag) std::reverse(pl.begin(), pl.end());
        loop.insert(loop.end(), pl.begin(), pl.end());
      }
      holes.push_back(std::move(loop));
    }
    std::optional<Mesh> patched;
    if (known)
      patched = p.from->mesh.inspect([&](const OptMesh& before) { return mesh_with_holes(*before, holes); });
    if (!patched) {
      unpatched.push_back(p.face);
      continue;
    }
    Face out = described(face);
    out.box = p.from->box;
    out.part = volume_under(*patched, face.flag);
    out.mesh = Shared<OptMesh>::make(std::move(patched));
    next[p.face] = std::make_shared<const Face>(std::move(out));
  }
  std::sort(unpatched.begin(), unpatched.end());
  if (!build_and_mesh(shell, unpatched, next, next_lines)) {
    clear();
    return false;
  }
  // What the shell no longer holds goes, and with a face that goes, its
  // mesh's polygons on the edges it leaves to other faces.
  (void)guarded("carry", [&] {
    for (const Face* gone : going) {
      if (gone->face.IsNull()) continue;
      TopLoc_Location loc;
      const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(gone->face, loc);
      if (tri.IsNull()) continue;
      for (TopExp_Explorer x(gone->face, TopAbs_EDGE); x.More(); x.Next())
        ex.builder.UpdateEdge(TopoDS::Edge(x.Current()), Handle(Poly_PolygonOnTriangulation)(), tri, loc);
    }
    return true;
  });
  std::map<FaceKey, std::shared_ptr<const Face>> next_keys;
  std::set<std::uint64_t> curves;
  std::set<std::uint64_t> vertices;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    next_keys.emplace(std::move(keys[f]), next[f]);
    for (const auto& w : shell[f].wires)
      for (const auto& e : w) {
        curves.insert(e.curve.id());
        vertices.insert(e.front.id());
        vertices.insert(e.back.id());
      }
  }
  std::erase_if(ex.edges, [&](const auto& kv) { return !curves.contains(kv.first); });
  std::erase_if(ex.conics, [&](const auto& kv) { return !curves.contains(kv.first); });
  std::erase_if(ex.on_elementary, [&](std::uint64_t id) { return !curves.contains(id); });
  std::erase_if(ex.vertices, [&](const auto& kv) { return !vertices.contains(kv.first); });
  faces = std::move(next);
  by_key = std::move(next_keys);
  lines = std::move(next_lines);
  held = true;
  return true;
}

CarriedShell::CarriedShell(const KShell& shell, const MeshSettings& settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  impl_->update(shell);
}

CarriedShell::~CarriedShell() = default;

bool CarriedShell::update(const KShell& shell) {
  return impl_->update(shell);
}

bool CarriedShell::holds(const KShell& shell) const {
  if (!impl_->held || impl_->faces.size() != shell.size()) return false;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    auto it = impl_->by_key.find(key_of(shell[f]));
    if (it == impl_->by_key.end() || it->second != impl_->faces[f]) return false;
  }
  return true;
}

std::optional<double> CarriedShell::volume() const {
  if (!impl_->held) return std::nullopt;
  double sum = 0.0;
  for (const auto& f : impl_->faces) {
    if (!f->part) return std::nullopt;
    sum += *f->part;
  }
  return sum;
}

std::optional<Box> CarriedShell::box() const {
  if (!impl_->held || impl_->faces.empty()) return std::nullopt;
  std::optional<Box> out;
  for (const auto& f : impl_->faces) {
    if (!f->box) return std::nullopt;
    if (!out) {
      out = *f->box;
      continue;
    }
    out->lo = {std::min(out->lo.x, f->box->lo.x), std::min(out->lo.y, f->box->lo.y),
               std::min(out->lo.z, f->box->lo.z)};
    out->hi = {std::max(out->hi.x, f->box->hi.x), std::max(out->hi.y, f->box->hi.y),
               std::max(out->hi.z, f->box->hi.z)};
  }
  return out;
}

ShellTessellator::ShellTessellator(const KShell& shell) : shell_(&shell) {
  auto built = std::make_shared<BuiltShell>(shell);
  boxes_ = face_boxes_of(shell, *built);
  built_ = std::move(built);
}

ShellTessellator::ShellTessellator(const KShell& shell, const CarriedShell& carried)
    : shell_(&shell), carried_(&carried) {
  boxes_.reserve(shell.size());
  for (const auto& f : carried.impl_->faces) boxes_.push_back(f->box);
}

TessShell ShellTessellator::tessellate(const MeshSettings& settings, const std::vector<bool>& chosen) {
  const bool all = std::find(chosen.begin(), chosen.end(), false) == chosen.end();
  if (carried_ == nullptr)
    return mesh_built(*shell_, *static_cast<BuiltShell*>(built_.get()), settings,
                      all ? std::vector<bool>{} : chosen);
  // The carried meshes of the chosen faces, the carried polylines of every
  // edge (an edge without one sampled from its curve), sharing the kernel
  // shell's vertices as a tessellation does.
  const CarriedShell::Impl& c = *carried_->impl_;
  return assemble_shell(
      *shell_,
      [&](std::size_t f) {
        return all || chosen[f] ? c.faces[f]->mesh : Shared<OptMesh>::make(std::nullopt);
      },
      [&](std::uint64_t id) -> std::optional<Shared<Polyline>> {
        auto l = c.lines.find(id);
        if (l == c.lines.end()) return std::nullopt;
        return l->second;
      });
}

}  // namespace corvantile::brep_core
