// Kernel shells built for OpenCASCADE's mesher and meshed, whole or some
// of their faces, and the import made ahead with its first shell built.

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
#include "core/util/pool.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/occt_bridge_internal.h"
#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/parallel.h"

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

  // The shell just read as `shell` from `from`, a shape `export_solid`
  // wrote (`faces` its first shell's faces, in the kernel shell's order;
  // `read_from` the edge each kernel edge was read from), copied instead of
  // built again: building it again gives back its faces and edges on the
  // same geometry, which the mesher meshes alike. The meshing copy leaves
  // any mesh of the shape's faces behind.
  BuiltShell(const KShell& shell, const TopoDS_Shape& from, const std::vector<TopoDS_Face>& faces,
             const std::vector<std::pair<std::uint64_t, TopoDS_Edge>>& read_from) {
    built = static_cast<bool>(guarded("tessellate", [&] {
      if (faces.size() != shell.size()) return false;
      TopExp_Explorer x(from, TopAbs_SHELL);
      if (!x.More() || !x.Current().Location().IsIdentity()) return false;
      TopTools_DataMapOfShapeShape copies;
      oshell = TopoDS::Shell(occt_mesh::meshing_copy(x.Current(), &copies));
      // A part's copy, placed and turned as the part.
      const auto copy_of = [&](const TopoDS_Shape& part) {
        return copies.Find(part).Located(part.Location()).Oriented(part.Orientation());
      };
      for (const TopoDS_Face& f : faces) ex.faces.push_back(TopoDS::Face(copy_of(f)));
      for (const auto& [id, e] : read_from) ex.edges.emplace(id, TopoDS::Edge(copy_of(e)));
      return true;
    }));
  }

  Exporter ex;
  TopoDS_Shell oshell;
  bool built = false;
};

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
        TopLoc_Location loc;
        const TopoDS_Face fwd = TopoDS::Face(ex.faces[f].Oriented(TopAbs_FORWARD));
        Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(fwd, loc);
        if (tri.IsNull()) return false;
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
        meshes[f] = std::move(m);
        for (const auto& w : shell[f].wires)
          for (const auto& e : w) {
            if (lines.count(e.curve.id())) continue;
            const TopoDS_Edge oe = ex.edges[e.curve.id()];
            Handle(Poly_PolygonOnTriangulation) poly = BRep_Tool::PolygonOnTriangulation(oe, tri, loc);
            if (poly.IsNull()) continue;
            Polyline pl;
            for (int i = 1; i <= poly->NbNodes(); ++i)
              pl.push_back(vec(tri->Node(poly->Node(i)).Transformed(tr)));
            if (pl.size() < 2) continue;
            const Vec3 front = e.front.read();
            const Vec3 back = e.back.read();
            if (geom3d::length(pl.front() - back) + geom3d::length(pl.back() - front) <
                geom3d::length(pl.front() - front) + geom3d::length(pl.back() - back))
              std::reverse(pl.begin(), pl.end());
            lines.emplace(e.curve.id(), std::move(pl));
          }
        return true;
      });
      (void)got;
    }
  }
  // The tessellated shell mirrors the kernel shell's sharing.
  std::map<std::uint64_t, TessEdge> emap;
  VertexCopies vertex;
  TessShell out;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    TessFace tf;
    tf.flag = shell[f].flag;
    tf.surface = Shared<OptMesh>::make(meshes[f]);
    for (const auto& w : shell[f].wires) {
      Wire<Polyline> tw;
      for (const auto& e : w) {
        auto it = emap.find(e.curve.id());
        if (it == emap.end()) {
          Vertex a = vertex(e.front);
          Vertex b = vertex(e.back);
          auto l = lines.find(e.curve.id());
          Polyline pl = l != lines.end() ? l->second : sample_curve(e.curve.read());
          it = emap.emplace(e.curve.id(), TessEdge{a, b, Shared<Polyline>::make(std::move(pl)), true}).first;
        }
        tw.push_back(e.flag ? it->second : it->second.inverse());
      }
      tf.wires.push_back(std::move(tw));
    }
    out.push_back(std::move(tf));
  }
  return out;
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

// A shell of an import made ahead, built for the mesher and its faces
// boxed as `ShellTessellator` builds and boxes it, waiting for the
// tessellator of that very shell (the same object, told by its address,
// its size and the serial of its first face's surface).
struct BuiltAhead {
  const KShell* shell = nullptr;
  std::uint64_t first_surface = 0;
  std::size_t faces = 0;
  std::shared_ptr<BuiltShell> built;
  std::vector<std::optional<Box>> boxes;
};

std::mutex& built_ahead_mutex() {
  static std::mutex m;
  return m;
}

// One at a time: the last one kept.
std::optional<BuiltAhead>& built_ahead() {
  static std::optional<BuiltAhead> kept;
  return kept;
}

void keep_built_ahead(BuiltAhead ahead) {
  const std::lock_guard lock(built_ahead_mutex());
  built_ahead() = std::move(ahead);
}

std::optional<BuiltAhead> take_built_ahead(const KShell& shell) {
  const std::lock_guard lock(built_ahead_mutex());
  std::optional<BuiltAhead>& kept = built_ahead();
  if (!kept || kept->shell != &shell || kept->faces != shell.size() || shell.empty() ||
      kept->first_surface != shell.front().surface.id())
    return std::nullopt;
  return std::exchange(kept, std::nullopt);
}

}  // namespace

ShellTessellator::ShellTessellator(const KShell& shell) : shell_(&shell) {
  if (std::optional<BuiltAhead> ahead = take_built_ahead(shell)) {
    built_ = std::move(ahead->built);
    boxes_ = std::move(ahead->boxes);
    return;
  }
  auto built = std::make_shared<BuiltShell>(shell);
  boxes_ = face_boxes_of(shell, *built);
  built_ = std::move(built);
}

TessShell ShellTessellator::tessellate(const MeshSettings& settings, const std::vector<bool>& chosen) {
  const bool all = std::find(chosen.begin(), chosen.end(), false) == chosen.end();
  return mesh_built(*shell_, *static_cast<BuiltShell*>(built_.get()), settings,
                    all ? std::vector<bool>{} : chosen);
}

struct ImportAhead::Impl {
  // The faces of the shape imported, shell by shell.
  std::vector<std::vector<TopoDS_Face>> faces;
  // The import and whether closed faces were split in it.
  struct Made {
    Result<KSolid> solid;
    bool divided = false;
    // The first shell built for the mesher (a `BuiltShell`), with its
    // faces' boxes.
    std::shared_ptr<void> built;
    std::vector<std::optional<Box>> boxes;
  };
  Made made;
  bool taken = false;
  // Last: it ends (waiting for the work) before what the work writes.
  std::optional<pool::Ahead> work;
};

ImportAhead::ImportAhead(const OcctShape& shape, bool written) : impl_(std::make_unique<Impl>()) {
  impl_->faces = faces_by_shell(shape.impl().shape);
  impl_->work.emplace([made = &impl_->made, faces = &impl_->faces, shape, written] {
    Impl::Made& m = *made;
    std::vector<std::pair<std::uint64_t, TopoDS_Edge>> read_from;
    m.solid = import_shape(shape, true, m.divided, written ? &read_from : nullptr);
    // The boolean that takes the solid builds its first shell for the mesher
    // before anything else of it.
    if (!m.divided && m.solid && !m.solid->shells.empty()) {
      std::shared_ptr<BuiltShell> built;
      if (written)
        built = std::make_shared<BuiltShell>(m.solid->shells.front(), shape.impl().shape, faces->front(),
                                             read_from);
      if (!built || !built->built) built = std::make_shared<BuiltShell>(m.solid->shells.front());
      m.boxes = face_boxes_of(m.solid->shells.front(), *built);
      m.built = std::move(built);
    }
  });
}

ImportAhead::~ImportAhead() {
  // An import no boolean took is not made for nothing where no worker has
  // begun it yet (the solid's last copy ending before its next boolean).
  if (!impl_->taken) impl_->work->drop();
  impl_->work.reset();
}

std::optional<Result<KSolid>> ImportAhead::take(const OcctShape& shape) {
  if (impl_->taken) return std::nullopt;
  impl_->taken = true;
  impl_->work->wait();
  Impl::Made& m = impl_->made;
  // Where no face was split, the import reads the faces of each shell and
  // nothing else of the shape: a shape of the very same faces in the same
  // shells, each as the shape holds it, imports alike. Whether a face is
  // split depends on the face alone.
  if (m.divided) return std::nullopt;
  const std::vector<std::vector<TopoDS_Face>> faces = faces_by_shell(shape.impl().shape);
  const bool same = std::ranges::equal(faces, impl_->faces, [](const auto& a, const auto& b) {
    return std::ranges::equal(a, b, [](const TopoDS_Face& x, const TopoDS_Face& y) { return x.IsEqual(y); });
  });
  if (!same) return std::nullopt;
  // The shells move out with the solid, each staying where it is.
  if (m.built) {
    const KShell& first = m.solid->shells.front();
    keep_built_ahead(BuiltAhead{&first, first.front().surface.id(), first.size(),
                                std::static_pointer_cast<BuiltShell>(std::move(m.built)),
                                std::move(m.boxes)});
  }
  return std::move(m.solid);
}

}  // namespace corvantile::brep_core
