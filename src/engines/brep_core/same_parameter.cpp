// An edge's tolerances brought up to the distance between its curve in space
// and its curves on surfaces, with that distance kept for the curves' next
// edge: a body that goes through the engine step after step is built for
// OpenCASCADE twice a step (for the mesher, then as the result), and each
// time the edges it keeps unchanged carry the very curves they had before.
#include <BRep_Builder.hxx>
#include <BRep_CurveRepresentation.hxx>
#include <BRep_GCurve.hxx>
#include <BRep_ListIteratorOfListOfCurveRepresentation.hxx>
#include <BRep_TEdge.hxx>
#include <BRep_Tool.hxx>
#include <ShapeAnalysis_Edge.hxx>
#include <ShapeFix_Edge.hxx>
#include <ShapeFix_ShapeTolerance.hxx>
#include <TopoDS_Vertex.hxx>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/brep_core/occt_shape.h"

namespace corvantile::brep_core {

namespace {

// What the deviation of an edge is read from: each of its representations
// in order, as its kind, the objects it holds (by address) and its range.
struct DeviationKey {
  std::vector<std::uint64_t> words;
  // The objects named in `words`, held so that no other object takes their
  // addresses while the key is kept.
  std::vector<Handle(Standard_Transient)> held;
};

std::uint64_t word(const Standard_Transient* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The key of an edge whose curves run on the same parameter and range, none
// placed; nothing for any other edge, or one with a representation other
// than its curve in space and its curves on surfaces.
std::optional<DeviationKey> deviation_key(const TopoDS_Edge& edge) {
  if (!edge.Location().IsIdentity()) return std::nullopt;
  const Handle(BRep_TEdge) te = Handle(BRep_TEdge)::DownCast(edge.TShape());
  if (te.IsNull() || te->Degenerated() || !te->SameParameter() || !te->SameRange()) return std::nullopt;
  DeviationKey key;
  const auto hold = [&](const Handle(Standard_Transient)& h) {
    key.words.push_back(word(h.get()));
    if (!h.IsNull()) key.held.push_back(h);
  };
  for (BRep_ListIteratorOfListOfCurveRepresentation it(te->Curves()); it.More(); it.Next()) {
    const Handle(BRep_CurveRepresentation)& cr = it.Value();
    const Handle(BRep_GCurve) gc = Handle(BRep_GCurve)::DownCast(cr);
    if (gc.IsNull() || !cr->Location().IsIdentity()) return std::nullopt;
    if (cr->IsCurve3D()) {
      key.words.push_back(1);
      hold(cr->Curve3D());
    } else if (cr->IsCurveOnClosedSurface()) {
      key.words.push_back(3);
      hold(cr->PCurve());
      hold(cr->PCurve2());
      hold(cr->Surface());
    } else if (cr->IsCurveOnSurface()) {
      key.words.push_back(2);
      hold(cr->PCurve());
      hold(cr->Surface());
    } else {
      return std::nullopt;
    }
    double first = 0.0;
    double last = 0.0;
    gc->Range(first, last);
    key.words.push_back(std::bit_cast<std::uint64_t>(first));
    key.words.push_back(std::bit_cast<std::uint64_t>(last));
  }
  return key;
}

// Deviations found, by key. Its objects stay alive while they are kept; it
// starts afresh past a bound, so a long session keeps no more than that.
class DeviationMemo {
 public:
  std::optional<double> find(const std::vector<std::uint64_t>& words) {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(words);
    if (it == kept_.end()) return std::nullopt;
    return it->second.deviation;
  }

  void keep(DeviationKey key, double deviation) {
    std::lock_guard lock(mutex_);
    if (kept_.size() >= kBound) kept_.clear();
    kept_.try_emplace(std::move(key.words), Kept{deviation, std::move(key.held)});
  }

 private:
  static constexpr std::size_t kBound = 1 << 16;
  struct Kept {
    double deviation = 0.0;
    std::vector<Handle(Standard_Transient)> held;
  };
  std::mutex mutex_;
  std::map<std::vector<std::uint64_t>, Kept> kept_;
};

DeviationMemo& deviation_memo() {
  static DeviationMemo memo;
  return memo;
}

}  // namespace

void fix_same_parameter(const TopoDS_Edge& edge) {
  std::optional<DeviationKey> key = deviation_key(edge);
  if (!key) {
    ShapeFix_Edge().FixSameParameter(edge);
    return;
  }
  // The platform's fix of an edge that runs on the same parameter and range
  // measures the deviation of its curves on surfaces from its curve in space
  // (at its fixed count of samples), raises its vertices to it and, where it
  // exceeds the edge's own tolerance, the edge and its vertices.
  ShapeAnalysis_Edge sae;
  const TopoDS_Vertex v1 = sae.FirstVertex(edge);
  const TopoDS_Vertex v2 = sae.LastVertex(edge);
  const double tol_first = v1.IsNull() ? 0.0 : BRep_Tool::Tolerance(v1);
  const double tol_last = v2.IsNull() ? 0.0 : BRep_Tool::Tolerance(v2);
  const double tol = BRep_Tool::Tolerance(edge);
  DeviationMemo& memo = deviation_memo();
  double deviation = 0.0;
  if (const auto known = memo.find(key->words)) {
    deviation = *known;
  } else {
    sae.CheckSameParameter(edge, TopoDS_Face(), deviation);
    memo.keep(std::move(*key), deviation);
  }
  ShapeFix_ShapeTolerance sfst;
  if (!v1.IsNull()) sfst.SetTolerance(v1, std::max(deviation, tol_first), TopAbs_VERTEX);
  if (!v2.IsNull()) sfst.SetTolerance(v2, std::max(deviation, tol_last), TopAbs_VERTEX);
  if (deviation > tol) {
    BRep_Builder().UpdateEdge(edge, deviation);
    ShapeFix_Edge().FixVertexTolerance(edge);
  }
}

}  // namespace corvantile::brep_core
