#pragma once

// The OpenCASCADE mesher as this program runs it: the platform's own
// algorithms, its Delabella triangulation for planar faces and the healer's
// wire check spared where a face's wires are clear. For the
// files that include OpenCASCADE headers already (the STEP plug-in, the
// kernel's B-rep adapter).

#include <BRepBndLib.hxx>
#include <BRepMeshData_Edge.hxx>
#include <BRepMeshData_Face.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_CustomDelaunayBaseMeshAlgo.hxx>
#include <BRepMesh_DefaultRangeSplitter.hxx>
#include <BRepMesh_DelabellaBaseMeshAlgo.hxx>
#include <BRepMesh_DelaunayBaseMeshAlgo.hxx>
#include <BRepMesh_DelaunayNodeInsertionMeshAlgo.hxx>
#include <BRepMesh_FaceDiscret.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRepMesh_ShapeTool.hxx>
#include <BRepMesh_ShapeVisitor.hxx>
#include <BRep_Builder.hxx>
#include <BRep_ListIteratorOfListOfPointRepresentation.hxx>
#include <BRep_TFace.hxx>
#include <BRep_TVertex.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IMeshData_Edge.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshData_Model.hxx>
#include <IMeshData_PCurve.hxx>
#include <IMeshData_Wire.hxx>
#include <IMeshTools_MeshAlgoFactory.hxx>
#include <IMeshTools_ModelAlgo.hxx>
#include <IMeshTools_ModelBuilder.hxx>
#include <IMeshTools_Parameters.hxx>
#include <IMeshTools_ShapeExplorer.hxx>
#include <NCollection_IncAllocator.hxx>
#include <OSD_Parallel.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gp.hxx>
#include <mutex>
#include <utility>
#include <vector>

namespace corvantile::occt_mesh {

// The platform's Delaunay algorithm for a planar face, as its default
// factory makes it: what a planar face falls back on (`PlaneMeshAlgo`).
using ClassicPlaneAlgo =
    BRepMesh_DelaunayNodeInsertionMeshAlgo<BRepMesh_DefaultRangeSplitter, BRepMesh_DelaunayBaseMeshAlgo>;

// Cells a side of the grid that finds the triangles whose circumcircles a
// new node of a planar face falls in, at most.
inline constexpr Standard_Integer kPlaneCells = 4;

// `ClassicPlaneAlgo` with a coarser grid of circles. The platform sizes the
// grid by the node count (19 × 19 cells for a face of 17,000 nodes), but
// while the nodes go in, the triangles still joined to the frame around the
// face have circles as large as the face: each of them is filed in every
// cell, and every node makes several, so a face with hundreds of holes took
// seconds and hundreds of megabytes. A node's cell lists all the triangles
// whose circles reach it, in the order they were made, whatever the grid:
// the mesh is the same, only the time changes.
class ClassicPlaneMeshAlgo : public ClassicPlaneAlgo {
 protected:
  std::pair<Standard_Integer, Standard_Integer> getCellsCount(const Standard_Integer nodes) override {
    const auto [u, v] = ClassicPlaneAlgo::getCellsCount(nodes);
    return {std::min(u, kPlaneCells), std::min(v, kPlaneCells)};
  }
};

// The platform's Delabella algorithm for a planar face, as its Delabella
// factory makes it: the boundary's nodes triangulated at once by a sweep,
// then the boundary's links put back in and the triangles outside the face
// taken away. Its triangles join the same nodes as the classic algorithm's
// (a plane has no surface nodes), in a fraction of its time on a face with
// many holes.
using SweptPlaneAlgo = BRepMesh_DelaunayNodeInsertionMeshAlgo<
    BRepMesh_DefaultRangeSplitter, BRepMesh_CustomDelaunayBaseMeshAlgo<BRepMesh_DelabellaBaseMeshAlgo>>;

// The least extent (mm) of the nodes of a face that the sweep triangulates:
// it merges nodes that close together and crashes where too few are left
// apart.
inline constexpr double kSweptLeast = 1e-6;

// `SweptPlaneAlgo` without filing the circles of its triangles once they
// are made: they find where surface nodes go in, and a plane has none (its
// range splitter makes no surface node). The mesh is the same. A face whose
// nodes all lie within `kSweptLeast` of each other is left untriangulated,
// for the fallback (`FallingBackAlgo`).
class SweptPlaneMeshAlgo : public SweptPlaneAlgo {
 protected:
  void generateMesh(const Message_ProgressRange& range) override {
    const Handle(VectorOfPnt)& nodes = getNodesMap();
    if (nodes.IsNull() || nodes->Size() < 3) return;
    Bnd_Box box;
    for (Standard_Integer i = 0; i < nodes->Size(); ++i) box.Add(nodes->Value(i));
    if (box.IsVoid() || !(box.SquareExtent() > kSweptLeast * kSweptLeast)) return;
    SweptPlaneAlgo::generateMesh(range);
  }

  void postProcessMesh(BRepMesh_Delaun& mesher, const Message_ProgressRange& range) override {
    if (getRangeSplitter().GenerateSurfaceNodes(getParameters()).IsNull()) return;
    SweptPlaneAlgo::postProcessMesh(mesher, range);
  }
};

// A planar face meshed by `first`, and by `fallback` where `first` leaves it
// without a new mesh (the platform's algorithms give up on a face quietly,
// committing nothing).
class FallingBackAlgo : public IMeshTools_MeshAlgo {
 public:
  FallingBackAlgo(Handle(IMeshTools_MeshAlgo) first, Handle(IMeshTools_MeshAlgo) fallback)
      : first_(std::move(first)), fallback_(std::move(fallback)) {}

  void Perform(const IMeshData::IFaceHandle& face, const IMeshTools_Parameters& params,
               const Message_ProgressRange& range) override {
    TopLoc_Location location;
    const Handle(Poly_Triangulation) before = BRep_Tool::Triangulation(face->GetFace(), location);
    first_->Perform(face, params, range);
    const Handle(Poly_Triangulation) after = BRep_Tool::Triangulation(face->GetFace(), location);
    if (!after.IsNull() && after != before) return;
    face->UnsetStatus(IMeshData_Failure);
    fallback_->Perform(face, params, range);
  }

 private:
  Handle(IMeshTools_MeshAlgo) first_;
  Handle(IMeshTools_MeshAlgo) fallback_;
};

// How this program meshes a planar face: the platform's Delabella
// algorithm, else (where it gives up) its classic Delaunay.
inline Handle(IMeshTools_MeshAlgo) plane_algo() {
  return new FallingBackAlgo(new SweptPlaneMeshAlgo, new ClassicPlaneMeshAlgo);
}

// The platform's factory with `plane_algo` for planar faces.
class MeshAlgoFactory : public IMeshTools_MeshAlgoFactory {
 public:
  Handle(IMeshTools_MeshAlgo)
      GetAlgo(const GeomAbs_SurfaceType type, const IMeshTools_Parameters& parameters) const override {
    if (type == GeomAbs_Plane && parameters.InternalVerticesMode) return plane_algo();
    return platform_.GetAlgo(type, parameters);
  }

 private:
  BRepMesh_MeshAlgoFactory platform_;
};

// Runs `each(f)` for every face number f of the model on the platform's
// pool (as the parameters allow), the faces with the most edges taken first
// (model order among equals): a face with hundreds of holes, met last after
// hundreds of small ones, would keep a run going alone at its end.
template <class Each>
void for_faces_largest_first(const IMeshData_Model& model, const IMeshTools_Parameters& params,
                             const Each& each) {
  const Standard_Integer faces = model.FacesNb();
  // (edges, face), largest first, in model order among equals.
  std::vector<std::pair<Standard_Integer, Standard_Integer>> order;
  order.reserve(static_cast<std::size_t>(std::max(faces, 0)));
  for (Standard_Integer f = 0; f < faces; ++f) {
    const IMeshData::IFaceHandle& face = model.GetFace(f);
    Standard_Integer edges = 0;
    for (Standard_Integer w = 0; w < face->WiresNb(); ++w) edges += face->GetWire(w)->EdgesNb();
    order.emplace_back(edges, f);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  OSD_Parallel::For(
      0, faces, [&](const Standard_Integer k) { each(order[static_cast<std::size_t>(k)].second); },
      !(params.InParallel && faces > 1));
}

// The platform's step that meshes the faces (BRepMesh_FaceDiscret), with
// the faces taken in order of their edge counts, the most first
// (`for_faces_largest_first`). A face's mesh reads only the face and its
// edges, which are meshed before this step, and the platform takes its
// faces in any order on its threads: the order changes when the meshes are
// ready, never what they hold.
class LargestFacesFirst : public IMeshTools_ModelAlgo {
 public:
  explicit LargestFacesFirst(const Handle(IMeshTools_MeshAlgoFactory) & factory) : factory_(factory) {}

 protected:
  Standard_Boolean performInternal(const Handle(IMeshData_Model) & model, const IMeshTools_Parameters& params,
                                   const Message_ProgressRange& range) override {
    if (model.IsNull()) return Standard_False;
    for_faces_largest_first(*model, params,
                            [&](Standard_Integer f) { mesh_face(model->GetFace(f), params); });
    return range.More();
  }

 private:
  // As the platform's step meshes one face.
  void mesh_face(const IMeshData::IFaceHandle& face, const IMeshTools_Parameters& params) const {
    if (face->IsSet(IMeshData_Failure) || face->IsSet(IMeshData_Reused)) return;
    try {
      OCC_CATCH_SIGNALS
      Handle(IMeshTools_MeshAlgo) algo = factory_->GetAlgo(face->GetSurface()->GetType(), params);
      if (algo.IsNull()) {
        face->SetStatus(IMeshData_Failure);
        return;
      }
      algo->Perform(face, params, Message_ProgressRange());
    } catch (Standard_Failure const&) {
      face->SetStatus(IMeshData_Failure);
    }
  }

  Handle(IMeshTools_MeshAlgoFactory) factory_;
};

// The faces of a model that the platform's healer (BRepMesh_ModelHealer)
// is to leave unchecked, held as failed while it runs: its wire check reads
// nothing else of a face (its fixing of the face's boundary runs all the
// same). A face is checked again, as the platform would check it, from the
// moment the healer redoes an edge of it (`release`, from the edge).
class SparedFaces {
 public:
  // Before the healer runs, on one thread.
  void spare(IMeshData_Face* face) {
    face->SetStatus(IMeshData_Failure);
    faces_.push_back(face);
  }
  void open() { open_.store(true, std::memory_order_release); }
  // The healer is redoing an edge of the face (on any thread).
  void release(IMeshData_Face* face) {
    if (!open_.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(faces_.begin(), faces_.end(), face);
    if (it == faces_.end()) return;
    face->UnsetStatus(IMeshData_Failure);
    faces_.erase(it);
  }
  // Once the healer is done: every face is as it was.
  void close() {
    open_.store(false, std::memory_order_release);
    for (IMeshData_Face* face : faces_) face->UnsetStatus(IMeshData_Failure);
    faces_.clear();
  }

 private:
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::vector<IMeshData_Face*> faces_;
};

// The platform's edge of the mesher's model. The healer redoes an edge's
// discretisation through its curves on faces, taken by number (Clear):
// each of those faces is released from `spared` as it does.
class MeshEdge : public BRepMeshData_Edge {
 public:
  MeshEdge(const TopoDS_Edge& edge, const Handle(NCollection_IncAllocator) & store, SparedFaces* spared)
      : BRepMeshData_Edge(edge, store), spared_(spared) {}

  using BRepMeshData_Edge::GetPCurve;
  const IMeshData::IPCurveHandle& GetPCurve(const Standard_Integer index) const override {
    const IMeshData::IPCurveHandle& curve = BRepMeshData_Edge::GetPCurve(index);
    if (!curve.IsNull()) spared_->release(curve->GetFace());
    return curve;
  }

 private:
  SparedFaces* spared_;
};

// The mesher's model of a shape: its faces and edges, each with the wires,
// curves and points the later steps fill in, all in one growing store. The
// steps after the model is built fill it in on several threads, so the
// store takes a lock for each block it hands out; that lock reaches the
// platform's one lock for the error handlers of every thread, which
// whatever else runs on the pool takes too. While the model is built on one
// thread (`SerialModelBuilder`), the store takes no lock.
class MeshModel : public IMeshData_Model {
 public:
  explicit MeshModel(const TopoDS_Shape& shape)
      : IMeshData_Model(shape),
        store_(new NCollection_IncAllocator(IMeshData::MEMORY_BLOCK_SIZE_HUGE)),
        faces_(256, store_),
        edges_(256, store_) {}

  Standard_Real GetMaxSize() const override { return max_size_; }
  void SetMaxSize(Standard_Real size) { max_size_ = size; }

  Standard_Integer FacesNb() const override { return faces_.Size(); }
  const IMeshData::IFaceHandle& AddFace(const TopoDS_Face& face) override {
    return faces_.Append(new (store_) BRepMeshData_Face(face, store_));
  }
  const IMeshData::IFaceHandle& GetFace(const Standard_Integer k) const override { return faces_(k); }

  Standard_Integer EdgesNb() const override { return edges_.Size(); }
  const IMeshData::IEdgeHandle& AddEdge(const TopoDS_Edge& edge) override {
    return edges_.Append(new (store_) MeshEdge(edge, store_, &spared_));
  }
  const IMeshData::IEdgeHandle& GetEdge(const Standard_Integer k) const override { return edges_(k); }

  // From here on the store may be filled from several threads.
  void Share() { store_->SetThreadSafe(true); }

  SparedFaces& spared() { return spared_; }

  DEFINE_STANDARD_RTTI_INLINE(MeshModel, IMeshData_Model)

 private:
  Standard_Real max_size_ = 0.0;
  SparedFaces spared_;
  Handle(NCollection_IncAllocator) store_;
  IMeshData::VectorOfIFaceHandles faces_;
  IMeshData::VectorOfIEdgeHandles edges_;
};

// Whether the shape's box (BRepBndLib::Add without meshes) holds a point,
// told from its first face where that face says so: a face on a surface
// with an edge on a curve adds that curve or the surface's patch to the
// box. Taking the whole box went over every face and edge of the shape,
// each time the shape was meshed. Any other shape has its box taken.
inline bool has_extent(const TopoDS_Shape& shape) {
  const TopExp_Explorer faces(shape, TopAbs_FACE);
  if (faces.More()) {
    const TopoDS_Face& face = TopoDS::Face(faces.Current());
    TopLoc_Location location;
    if (!BRep_Tool::Surface(face, location).IsNull()) {
      for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next())
        if (BRep_Tool::IsGeometric(TopoDS::Edge(e.Current()))) return true;
    }
  }
  Bnd_Box box;
  BRepBndLib::Add(shape, box, Standard_False);
  return !box.IsVoid();
}

// The platform's step that builds the mesher's model (BRepMesh_ModelBuilder),
// on a `MeshModel`: the same faces, wires and edges in the same order, made
// by the platform's own visitor, with no lock taken until the model is
// handed to the steps that run on several threads.
class SerialModelBuilder : public IMeshTools_ModelBuilder {
 protected:
  Handle(IMeshData_Model)
      performInternal(const TopoDS_Shape& shape, const IMeshTools_Parameters& params) override {
    // The platform takes the shape's box to refuse a shape without extent
    // and, in relative mode, to size the model; in absolute mode only the
    // refusal reads it (`has_extent`).
    Standard_Real size = std::max(params.Deflection, params.DeflectionInterior);
    bool extent = false;
    if (params.Relative) {
      Bnd_Box box;
      BRepBndLib::Add(shape, box, Standard_False);
      extent = !box.IsVoid();
      if (extent) BRepMesh_ShapeTool::BoxMaxDimension(box, size);
    } else {
      extent = has_extent(shape);
    }
    if (!extent) {
      SetStatus(Message_Fail1);
      return nullptr;
    }
    Handle(MeshModel) model = new MeshModel(shape);
    model->SetMaxSize(size);
    IMeshTools_ShapeExplorer explorer(shape);
    explorer.Accept(new BRepMesh_ShapeVisitor(model));
    model->Share();
    SetStatus(Message_Done1);
    return model;
  }
};

// Whether the platform's healer leaves the face's discrete boundary as it
// is and its wire check finds no crossing there, told from the points of
// the edges' curves on the face, as the healer reads them.
// The healer first joins each edge's curve to the next one's in a wire at
// their closest ends, copying one end onto the other: here every such copy
// must copy a point onto an equal one, so nothing moves. Its check then
// reports two segments of the boundary (of any wires) only when they cross
// strictly inside both, which segments with an end in common never do, and
// only when their boxes, grown by the confusion distance, meet: here every
// two segments whose boxes, grown by twice that, meet have an end in
// common. A wire of two edges of two points each, alone in its face, the
// healer treats as failed whatever it finds: such a face is never clear.
inline bool boundary_clear(const IMeshData::IFaceHandle& face) {
  struct End {
    const IMeshData_PCurve* curve;
    bool last;
  };
  const auto point = [](const End& e) -> const gp_Pnt2d& {
    auto* c = const_cast<IMeshData_PCurve*>(e.curve);
    return c->GetPoint(e.last ? c->ParametersNb() - 1 : 0);
  };
  const auto same = [](const gp_Pnt2d& a, const gp_Pnt2d& b) { return a.X() == b.X() && a.Y() == b.Y(); };
  // The healer's closest end of `to` to the point, and its closest pair of
  // ends of two curves (an end of `a` first).
  const auto closest = [&](const gp_Pnt2d& p, const IMeshData_PCurve* to) {
    const End first{to, false};
    const End last{to, true};
    const double d1 = p.SquareDistance(point(first));
    const double d2 = p.SquareDistance(point(last));
    return d1 < d2 ? std::pair{first, d1} : std::pair{last, d2};
  };
  struct Pair {
    End a;
    End b;
    double distance;
  };
  const auto closest_pair = [&](const IMeshData_PCurve* a, const IMeshData_PCurve* b) {
    const auto [c1, d1] = closest(point(End{a, false}), b);
    const auto [c2, d2] = closest(point(End{a, true}), b);
    if (d1 - d2 < gp::Resolution()) return Pair{End{a, false}, c1, d1};
    return Pair{End{a, true}, c2, d2};
  };
  const auto other = [](const End& e) { return End{e.curve, !e.last}; };
  const auto is = [](const End& a, const End& b) { return a.curve == b.curve && a.last == b.last; };

  struct Segment {
    gp_XY a;
    gp_XY b;
    double lo_x, hi_x, lo_y, hi_y;
  };
  std::vector<Segment> segments;
  const int wires = face->WiresNb();
  if (wires == 1 && face->GetWire(0)->EdgesNb() == 2) return false;
  try {
    OCC_CATCH_SIGNALS
    for (int w = 0; w < wires; ++w) {
      const IMeshData::IWireHandle& wire = face->GetWire(w);
      const int n = wire->EdgesNb();
      std::vector<const IMeshData_PCurve*> curves;
      for (int e = 0; e < n; ++e) {
        const IMeshData::IPCurveHandle& c =
            wire->GetEdge(e)->GetPCurve(face.get(), wire->GetEdgeOrientation(e));
        if (c.IsNull() || c->IsInternal() || c->ParametersNb() < 2) return false;
        if (std::find(curves.begin(), curves.end(), c.get()) != curves.end()) return false;
        curves.push_back(c.get());
      }
      // The joins, as the healer makes them, copy nothing that differs.
      if (n == 1) {
        if (!same(point(End{curves[0], false}), point(End{curves[0], true}))) return false;
      } else if (n > 1) {
        for (int e = 0; e < n; ++e) {
          const IMeshData_PCurve* prev = curves[static_cast<std::size_t>((e + n - 1) % n)];
          const IMeshData_PCurve* curr = curves[static_cast<std::size_t>(e)];
          const IMeshData_PCurve* next = curves[static_cast<std::size_t>((e + 1) % n)];
          const Pair before = closest_pair(prev, curr);
          // (Copies: onto `to` from `from`.)
          std::vector<std::pair<End, End>> copies;
          if (prev == next) {
            copies.emplace_back(other(before.a), other(before.b));
            copies.emplace_back(before.a, before.b);
          } else {
            const Pair after = closest_pair(next, curr);
            const bool next_first = before.distance - after.distance > gp::Resolution();
            const Pair& major = next_first ? after : before;
            const Pair& minor = next_first ? before : after;
            const IMeshData_PCurve* minor_curve = next_first ? prev : next;
            End second = minor.b;
            End second_from = minor.a;
            if (is(second, major.b)) {
              second = other(second);
              second_from = closest(point(second), minor_curve).first;
            }
            copies.emplace_back(major.b, major.a);
            copies.emplace_back(second, second_from);
          }
          for (const auto& [to, from] : copies)
            if (!same(point(to), point(from))) return false;
        }
      }
      for (const IMeshData_PCurve* c : curves) {
        auto* curve = const_cast<IMeshData_PCurve*>(c);
        for (int k = 1; k < curve->ParametersNb(); ++k) {
          const gp_XY a = curve->GetPoint(k - 1).XY();
          const gp_XY b = curve->GetPoint(k).XY();
          segments.push_back({a, b, std::min(a.X(), b.X()), std::max(a.X(), b.X()), std::min(a.Y(), b.Y()),
                              std::max(a.Y(), b.Y())});
        }
      }
    }
  } catch (Standard_Failure const&) {
    return false;
  }
  // Boxes that meet, in order of their lowest x.
  const double grow = 2.0 * Precision::Confusion();
  std::sort(segments.begin(), segments.end(),
            [](const Segment& p, const Segment& q) { return p.lo_x < q.lo_x; });
  const auto shares_end = [](const Segment& p, const Segment& q) {
    const auto eq = [](const gp_XY& u, const gp_XY& v) { return u.X() == v.X() && u.Y() == v.Y(); };
    return eq(p.a, q.a) || eq(p.a, q.b) || eq(p.b, q.a) || eq(p.b, q.b);
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& p = segments[i];
    for (std::size_t j = i + 1; j < segments.size() && segments[j].lo_x - p.hi_x <= 2.0 * grow; ++j) {
      const Segment& q = segments[j];
      if (q.lo_y - p.hi_y > 2.0 * grow || p.lo_y - q.hi_y > 2.0 * grow) continue;
      if (!shares_end(p, q)) return false;
    }
  }
  return true;
}

// The platform's healer, with its wire check spared on the faces whose
// boundaries are clear (`boundary_clear`): what it would find there is
// known beforehand. On a face with hundreds of holes (a plate a chain of
// cuts went through) the check of every pair of wires took a good part of
// the whole meshing, and on each of the hundreds of small faces beside it
// the check's set-up alone cost more than the test here. A face whose edge
// the healer redoes is checked again as the platform checks it. The faces,
// edges and statuses it leaves are the platform's.
class ClearWiresHealer : public IMeshTools_ModelAlgo {
 public:
  explicit ClearWiresHealer(const Handle(IMeshTools_ModelAlgo) & platform) : platform_(platform) {}

 protected:
  Standard_Boolean performInternal(const Handle(IMeshData_Model) & model, const IMeshTools_Parameters& params,
                                   const Message_ProgressRange& range) override {
    if (platform_.IsNull()) return Standard_True;
    const Handle(MeshModel) ours = Handle(MeshModel)::DownCast(model);
    if (ours.IsNull()) return platform_->Perform(model, params, range);
    SparedFaces& spared = ours->spared();
    // The faces are tested side by side, as they are meshed (the test of a
    // face with hundreds of holes is the longest), then spared in model
    // order.
    const Standard_Integer faces = ours->FacesNb();
    std::vector<char> clear(static_cast<std::size_t>(std::max(faces, 0)), 0);
    for_faces_largest_first(*ours, params, [&](Standard_Integer f) {
      const IMeshData::IFaceHandle& face = ours->GetFace(f);
      clear[static_cast<std::size_t>(f)] = !face->IsSet(IMeshData_Failure) && boundary_clear(face) ? 1 : 0;
    });
    for (Standard_Integer f = 0; f < faces; ++f)
      if (clear[static_cast<std::size_t>(f)] != 0) spared.spare(ours->GetFace(f).get());
    spared.open();
    const Standard_Boolean done = platform_->Perform(model, params, range);
    spared.close();
    return done;
  }

 private:
  Handle(IMeshTools_ModelAlgo) platform_;
};

// A copy of `shape` for the mesher to write into: each sub-shape copied
// once for each placement it has in the whole (as TopExp::MapShapes tells
// them apart), as TopoDS_Shape::EmptyCopied copies it (a face keeps its
// surface, placement and tolerance; an edge its curve representations,
// tolerance and flags; a vertex its point and tolerance), with the face's
// natural restriction, the vertex's points on curves and surfaces and the
// flags of the source, its sub-shapes in the same order, sense and
// placement. The geometry is the source's, shared: the mesher only reads
// it. Polygons and the triangulations of faces on a surface are left
// behind. This is the copy BRepBuilderAPI_Copy(shape, true, false) makes,
// on which the mesher makes the same meshes, without that copy's passes
// over every shape's ancestors, in a fraction of its time. Where `copies`
// is given, it is left holding the copy of each part of the whole, found by
// the part as the whole places it, unplaced and forward.
inline TopoDS_Shape meshing_copy(const TopoDS_Shape& shape, TopTools_DataMapOfShapeShape* copies = nullptr) {
  if (shape.IsNull()) return shape;
  // The copy of each source part at its placement in the whole, unplaced
  // and forward.
  TopTools_DataMapOfShapeShape own;
  TopTools_DataMapOfShapeShape& made = copies != nullptr ? *copies : own;
  BRep_Builder builder;
  const auto copy = [&](const auto& self, const TopoDS_Shape& s,
                        const TopLoc_Location& above) -> TopoDS_Shape {
    const TopLoc_Location placed = above * s.Location();
    const TopoDS_Shape key = s.Located(placed);
    const TopoDS_Shape* found = made.Seek(key);
    if (found == nullptr) {
      TopoDS_Shape part = s.EmptyCopied();
      part.Location(TopLoc_Location());
      part.Orientation(TopAbs_FORWARD);
      if (s.ShapeType() == TopAbs_FACE) {
        const auto* from = static_cast<const BRep_TFace*>(s.TShape().get());
        auto* to = static_cast<BRep_TFace*>(part.TShape().get());
        to->NaturalRestriction(from->NaturalRestriction());
        if (from->Surface().IsNull() && !from->Triangulation().IsNull())
          to->Triangulation(from->Triangulation()->Copy());
      } else if (s.ShapeType() == TopAbs_VERTEX) {
        const auto* from = static_cast<const BRep_TVertex*>(s.TShape().get());
        auto* to = static_cast<BRep_TVertex*>(part.TShape().get());
        for (BRep_ListIteratorOfListOfPointRepresentation it(from->Points()); it.More(); it.Next())
          to->ChangePoints().Append(it.Value());
      }
      for (TopoDS_Iterator it(s, Standard_False, Standard_False); it.More(); it.Next())
        builder.Add(part, self(self, it.Value(), placed));
      part.Closed(s.Closed());
      part.Orientable(s.Orientable());
      part.Infinite(s.Infinite());
      part.Convex(s.Convex());
      part.Checked(s.Checked());
      found = made.Bound(key, part);
    }
    TopoDS_Shape out = *found;
    out.Location(s.Location());
    out.Orientation(s.Orientation());
    return out;
  };
  return copy(copy, shape, TopLoc_Location());
}

// What the mesher leaves on the edges besides the faces' meshes.
enum class EdgePolygons {
  // Each edge's polygons on the meshes of its faces, as the platform
  // leaves them.
  Kept,
  // Those polygons only when a face is left without a mesh: a later run
  // over that face alone reuses them. For callers that read nothing but
  // the faces' meshes; the platform writes the polygons one edge after
  // another once every face is meshed.
  WhereAFaceFailed,
  // No polygons at all: for callers that read nothing but the nodes of the
  // faces' meshes and never mesh a face of the shape again.
  None,
};

// The platform's last step (the edges' polygons), run only when a face of
// the model has no mesh.
class PolygonsWhereAFaceFailed : public IMeshTools_ModelAlgo {
 public:
  explicit PolygonsWhereAFaceFailed(const Handle(IMeshTools_ModelAlgo) & platform) : platform_(platform) {}

 protected:
  Standard_Boolean performInternal(const Handle(IMeshData_Model) & model, const IMeshTools_Parameters& params,
                                   const Message_ProgressRange& range) override {
    if (platform_.IsNull()) return Standard_True;
    for (Standard_Integer f = 0; f < model->FacesNb(); ++f) {
      TopLoc_Location location;
      const Handle(Poly_Triangulation)& mesh =
          BRep_Tool::Triangulation(model->GetFace(f)->GetFace(), location);
      if (mesh.IsNull() || mesh->NbTriangles() == 0) return platform_->Perform(model, params, range);
    }
    return Standard_True;
  }

 private:
  Handle(IMeshTools_ModelAlgo) platform_;
};

// Meshes `shape` as BRepMesh_IncrementalMesh(shape, params) does, through
// `factory`; whether the mesher finished. The mesher's model of the shape
// is handed to `model` where given, for the caller to free when it suits
// it, else freed here.
inline bool mesh_with(const TopoDS_Shape& shape, const IMeshTools_Parameters& params,
                      const Handle(IMeshTools_MeshAlgoFactory) & factory,
                      EdgePolygons polygons = EdgePolygons::Kept, Handle(IMeshData_Model) * model = nullptr) {
  BRepMesh_IncrementalMesh run;
  run.ChangeParameters() = params;
  run.SetShape(shape);
  Handle(BRepMesh_Context) context = new BRepMesh_Context(params.MeshAlgo);
  context->SetModelBuilder(new SerialModelBuilder);
  context->SetModelHealer(new ClearWiresHealer(context->GetModelHealer()));
  context->SetFaceDiscret(new LargestFacesFirst(factory));
  if (polygons == EdgePolygons::WhereAFaceFailed)
    context->SetPostProcessor(new PolygonsWhereAFaceFailed(context->GetPostProcessor()));
  else if (polygons == EdgePolygons::None)
    context->SetPostProcessor(nullptr);
  run.Perform(context);
  if (model != nullptr) *model = context->GetModel();
  return run.IsDone();
}

// Meshes `shape` through `MeshAlgoFactory`.
inline bool mesh_shape(const TopoDS_Shape& shape, const IMeshTools_Parameters& params,
                       EdgePolygons polygons = EdgePolygons::Kept) {
  return mesh_with(shape, params, new MeshAlgoFactory, polygons);
}

}  // namespace corvantile::occt_mesh
