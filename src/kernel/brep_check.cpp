#include "kernel/brep_check.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepCheck_Edge.hxx>
#include <BRepCheck_Face.hxx>
#include <BRepCheck_IndexedDataMapOfShapeResult.hxx>
#include <BRepCheck_ListOfStatus.hxx>
#include <BRepCheck_Result.hxx>
#include <BRepCheck_Shell.hxx>
#include <BRepCheck_Solid.hxx>
#include <BRepCheck_Vertex.hxx>
#include <BRepCheck_Wire.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_Add2dCurve.hxx>
#include <Bnd_Box2d.hxx>
#include <Geom2dAdaptor_Curve.hxx>
#include <Geom2d_Curve.hxx>
#include <GeomAbs_SurfaceType.hxx>
#include <Geom_Curve.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/util/leftovers.h"
#include "core/util/pool.h"

namespace corvantile::brep {

namespace {

using ResultMap = BRepCheck_IndexedDataMapOfShapeResult;

// Every sub-shape of `shape` once per orientation, parents before their
// children, as the analyzer files them (its results are made later).
void file(const TopoDS_Shape& shape, ResultMap& map) {
  if (map.Contains(shape)) return;
  map.Add(shape, Handle(BRepCheck_Result)());
  for (TopoDS_Iterator it(shape); it.More(); it.Next()) file(it.Value(), map);
}

// The analyzer's result for a sub-shape, its own checks made: geometric
// controls on. Each result is checked by one thread at a time (`BySub`),
// so it takes no lock: a result's lock reaches the platform's one lock for
// the error handlers of every thread, which the other work on the pool
// takes too.
Handle(BRepCheck_Result) result_of(const TopoDS_Shape& shape) {
  Handle(BRepCheck_Result) r;
  switch (shape.ShapeType()) {
    case TopAbs_VERTEX:
      r = new BRepCheck_Vertex(TopoDS::Vertex(shape));
      break;
    case TopAbs_EDGE: {
      Handle(BRepCheck_Edge) e = new BRepCheck_Edge(TopoDS::Edge(shape));
      e->GeometricControls(Standard_True);
      r = e;
      break;
    }
    case TopAbs_WIRE: {
      Handle(BRepCheck_Wire) w = new BRepCheck_Wire(TopoDS::Wire(shape));
      w->GeometricControls(Standard_True);
      r = w;
      break;
    }
    case TopAbs_FACE: {
      Handle(BRepCheck_Face) f = new BRepCheck_Face(TopoDS::Face(shape));
      f->GeometricControls(Standard_True);
      r = f;
      break;
    }
    case TopAbs_SHELL:
      r = new BRepCheck_Shell(TopoDS::Shell(shape));
      break;
    case TopAbs_SOLID:
      r = new BRepCheck_Solid(TopoDS::Solid(shape));
      break;
    default:
      break;
  }
  return r;
}

// From how many wires on a face the checks on it take the shortcuts below.
constexpr int kManyWires = 8;

int wire_count(const TopoDS_Shape& face) {
  int n = 0;
  for (TopoDS_Iterator it(face); it.More(); it.Next()) ++n;
  return n;
}

// A face of the face's surface with the given wires only, in that order, as
// they are met exploring `face` (whose orientation and place it keeps).
TopoDS_Face face_with(const TopoDS_Face& face, std::initializer_list<const TopoDS_Wire*> wires) {
  TopoDS_Face out = TopoDS::Face(face.EmptyCopied());
  BRep_Builder b;
  for (const TopoDS_Wire* w : wires) b.Add(out, *w);
  return out;
}

// Whether a wire's check on the face reads no more of the face than it
// would of a face of the same surface holding that wire alone: the surface
// is a plane or a cylinder (on others the walk along a wire takes the
// bounds of the whole face), each wire is met once, and no two wires share
// a vertex. The check looks for the face's seams only to see whether the
// wire's first vertex lies on one, and a seam through a vertex of the wire
// is then an edge of that wire, seen twice in it as in the face.
bool wires_apart(const TopoDS_Face& face) {
  const GeomAbs_SurfaceType type = BRepAdaptor_Surface(face, Standard_False).GetType();
  if (type != GeomAbs_Plane && type != GeomAbs_Cylinder) return false;
  TopTools_MapOfShape wires;
  TopTools_MapOfShape vertices;
  for (TopoDS_Iterator it(face); it.More(); it.Next()) {
    if (it.Value().ShapeType() != TopAbs_WIRE || !wires.Add(it.Value())) return false;
    TopTools_MapOfShape in_wire;
    for (TopExp_Explorer exp(it.Value(), TopAbs_VERTEX); exp.More(); exp.Next())
      if (in_wire.Add(exp.Current()) && !vertices.Add(exp.Current())) return false;
  }
  return true;
}

// One check of a sub-shape's result in the context of another sub-shape
// (both by their index in the map), made on `on`: the context itself, or
// for a vertex or an edge of a face of many wires a face of the same
// surface holding only the first wire through it. A vertex's or an edge's
// check on a face reads no more of the face than its surface, place and
// tolerance, which that face shares, and whether it holds the sub-shape,
// which it finds among the wire's few sub-shapes rather than among all the
// face's.
struct InContext {
  int sub = 0;
  int context = 0;
  TopoDS_Shape on;
};

// The shapes checks were made on where not their context, by sub-shape and
// context.
class MadeOn {
 public:
  MadeOn(const ResultMap& map, const std::vector<InContext>& contexts) {
    for (const InContext& c : contexts)
      if (!c.on.IsSame(map.FindKey(c.context))) on_.emplace(std::pair{c.sub, c.context}, c.on);
  }
  const TopoDS_Shape& on(int sub, int context, const TopoDS_Shape& shape) const {
    const auto made = on_.find(std::pair{sub, context});
    return made == on_.end() ? shape : made->second;
  }

 private:
  std::map<std::pair<int, int>, TopoDS_Shape> on_;
};

// The checks in context the analyzer makes: each edge's vertices on the
// edge, each face's vertices, edges and wires on the face (each sub-shape
// once, in the order met), each solid's shells on the solid.
std::vector<InContext> contexts_of(const ResultMap& map) {
  std::vector<InContext> out;
  auto each = [&](int context, TopAbs_ShapeEnum type, bool once) {
    TopTools_MapOfShape seen;
    const TopoDS_Shape& on = map.FindKey(context);
    for (TopExp_Explorer exp(on, type); exp.More(); exp.Next())
      if (!once || seen.Add(exp.Current())) out.push_back({map.FindIndex(exp.Current()), context, on});
  };
  auto on_face = [&](int context, TopAbs_ShapeEnum type) {
    const TopoDS_Face& face = TopoDS::Face(map.FindKey(context));
    if (wire_count(face) < kManyWires) return each(context, type, true);
    TopTools_DataMapOfShapeShape alone;
    for (TopExp_Explorer w(face, TopAbs_WIRE); w.More(); w.Next()) {
      const TopoDS_Wire& wire = TopoDS::Wire(w.Current());
      const TopoDS_Face holder = face_with(face, {&wire});
      for (TopExp_Explorer v(wire, type); v.More(); v.Next())
        if (!alone.IsBound(v.Current())) alone.Bind(v.Current(), holder);
    }
    TopTools_MapOfShape seen;
    for (TopExp_Explorer exp(face, type); exp.More(); exp.Next())
      if (seen.Add(exp.Current()))
        out.push_back({map.FindIndex(exp.Current()), context,
                       alone.IsBound(exp.Current()) ? alone.Find(exp.Current()) : TopoDS_Shape(face)});
  };
  // A wire's check on a face of many wires, where the wires lie apart on a
  // plane or a cylinder, is made on a face holding that wire alone.
  auto wires_on_face = [&](int context) {
    const TopoDS_Face& face = TopoDS::Face(map.FindKey(context));
    if (wire_count(face) < kManyWires || !wires_apart(face)) return each(context, TopAbs_WIRE, false);
    for (TopExp_Explorer w(face, TopAbs_WIRE); w.More(); w.Next())
      out.push_back({map.FindIndex(w.Current()), context, face_with(face, {&TopoDS::Wire(w.Current())})});
  };
  for (int i = 1; i <= map.Extent(); ++i) {
    switch (map.FindKey(i).ShapeType()) {
      case TopAbs_EDGE:
        each(i, TopAbs_VERTEX, true);
        break;
      case TopAbs_FACE:
        on_face(i, TopAbs_VERTEX);
        on_face(i, TopAbs_EDGE);
        wires_on_face(i);
        break;
      case TopAbs_SOLID:
        each(i, TopAbs_SHELL, false);
        break;
      default:
        break;
    }
  }
  return out;
}

// The box of the curves on the face of the wire's edges, as the face's check
// of its wires takes it (each range clipped to its curve's).
Bnd_Box2d wire_box(const TopoDS_Wire& wire, const TopoDS_Face& face) {
  Bnd_Box2d box;
  Geom2dAdaptor_Curve c;
  for (TopExp_Explorer exp(wire, TopAbs_EDGE); exp.More(); exp.Next()) {
    double first = 0.0;
    double last = 0.0;
    c.Load(BRep_Tool::CurveOnSurface(TopoDS::Edge(exp.Current()), face, first, last));
    first = std::max(first, c.FirstParameter());
    last = std::min(last, c.LastParameter());
    Bnd_Box2d edge_box;
    BndLib_Add2dCurve::Add(c, first, last, 0., edge_box);
    box.Add(edge_box);
  }
  return box;
}

// The point of the wire the face's check classifies against another wire:
// on the first edge of a range and a length that count, the middle of its
// curve on the (forward) face; none where no edge counts.
std::optional<gp_Pnt2d> probe_point(const TopoDS_Wire& wire, const TopoDS_Face& forward) {
  for (TopExp_Explorer exp(wire, TopAbs_EDGE); exp.More(); exp.Next()) {
    const TopoDS_Edge& edge = TopoDS::Edge(exp.Current());
    double first = 0.0;
    double last = 0.0;
    const Handle(Geom2d_Curve) pcurve = BRep_Tool::CurveOnSurface(edge, forward, first, last);
    if (pcurve.IsNull()) return std::nullopt;
    double t = 0.0;
    if (!Precision::IsNegativeInfinite(first) && !Precision::IsPositiveInfinite(last)) {
      t = (first + last) * 0.5;
      if (std::abs(t - first) < Precision::PConfusion()) continue;
      double first3d = 0.0;
      double last3d = 0.0;
      const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first3d, last3d);
      if (curve.IsNull()) continue;
      gp_Pnt start;
      gp_Pnt middle;
      curve->D0(first, start);
      curve->D0((first3d + last3d) / 2., middle);
      if (start.Distance(middle) < Precision::Confusion()) continue;
    } else if (Precision::IsNegativeInfinite(first) && Precision::IsPositiveInfinite(last)) {
      t = 0.;
    } else if (Precision::IsNegativeInfinite(first)) {
      t = last - 1.;
    } else {
      t = first + 1.;
    }
    return pcurve->Value(t);
  }
  return std::nullopt;
}

// Whether the wires of a face of many wires plainly pass the face's check of
// their orientation (BRepCheck_Face::OrientationOfWires): no wire met twice,
// no two wires crossing, one wire (turning so that a point far away lies
// outside it) holding every other, and each other (turning so that a point
// far away lies inside it) holding none. False where that is not plain,
// when the face's own check decides.
//
// Wires meeting at a vertex are left to the face's own check. The check
// classifies a point of each wire against each other wire; here
// a point is only classified against a hole where it lies near the hole's
// box (within the box's size): farther out it is where a point far away
// is, which is inside a hole's side. Only wires whose boxes meet are
// looked at for crossings, as the check itself does.
bool plainly_oriented(const TopoDS_Face& face) {
  if (face.Infinite()) return false;
  const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  std::vector<TopoDS_Wire> wires;
  TopTools_MapOfShape seen;
  for (TopExp_Explorer exp(forward, TopAbs_WIRE); exp.More(); exp.Next()) {
    if (!seen.Add(exp.Current())) return false;
    const TopAbs_Orientation o = exp.Current().Orientation();
    if (o != TopAbs_FORWARD && o != TopAbs_REVERSED) return false;
    wires.push_back(TopoDS::Wire(exp.Current()));
  }
  const std::size_t n = wires.size();
  // Wires that meet at a vertex are left to the face's own check, which
  // places such a vertex by the first edge of the face holding it.
  TopTools_MapOfShape vertices;
  for (const TopoDS_Wire& w : wires) {
    TopTools_MapOfShape in_wire;
    for (TopExp_Explorer exp(w, TopAbs_VERTEX); exp.More(); exp.Next())
      if (in_wire.Add(exp.Current()) && !vertices.Add(exp.Current())) return false;
  }

  // Crossings: each pair of wires whose boxes meet, in the face's order,
  // through the check of a face holding those two.
  std::vector<TopoDS_Wire> own;
  for (TopExp_Explorer exp(face, TopAbs_WIRE); exp.More(); exp.Next())
    own.push_back(TopoDS::Wire(exp.Current()));
  if (own.size() != n) return false;
  std::vector<Bnd_Box2d> boxes;
  boxes.reserve(n);
  for (const TopoDS_Wire& w : own) boxes.push_back(wire_box(w, face));
  struct Span {
    double lo;
    double hi;
    std::size_t wire;
  };
  std::vector<Span> spans;
  std::vector<std::size_t> voids;
  for (std::size_t i = 0; i < n; ++i) {
    if (boxes[i].IsVoid()) {
      voids.push_back(i);
      continue;
    }
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    boxes[i].Get(x0, y0, x1, y1);
    spans.push_back({x0, x1, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.lo < b.lo || (a.lo == b.lo && a.wire < b.wire); });
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t a = 0; a < spans.size(); ++a) {
    const double reach = spans[a].hi + 1e-7 * (1.0 + std::abs(spans[a].hi));
    for (std::size_t b = a + 1; b < spans.size() && spans[b].lo <= reach; ++b) {
      const std::size_t i = std::min(spans[a].wire, spans[b].wire);
      const std::size_t j = std::max(spans[a].wire, spans[b].wire);
      if (!boxes[i].IsOut(boxes[j])) pairs.emplace_back(i, j);
    }
  }
  for (const std::size_t v : voids)
    for (std::size_t k = 0; k < n; ++k)
      if (k != v) pairs.emplace_back(std::min(v, k), std::max(v, k));
  for (const auto& [i, j] : pairs) {
    const Handle(BRepCheck_Face) pair = new BRepCheck_Face(face_with(face, {&own[i], &own[j]}));
    if (pair->IntersectWires() != BRepCheck_NoError) return false;
  }

  // Nesting: each wire alone on the face, classified.
  std::vector<gp_Pnt2d> probes(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::optional<gp_Pnt2d> p = probe_point(wires[k], forward);
    if (!p) return false;
    probes[k] = *p;
  }
  std::vector<std::size_t> by_u(n);
  for (std::size_t k = 0; k < n; ++k) by_u[k] = k;
  std::sort(by_u.begin(), by_u.end(), [&](std::size_t a, std::size_t b) {
    return probes[a].X() < probes[b].X() || (probes[a].X() == probes[b].X() && a < b);
  });
  std::optional<std::size_t> outer;
  for (std::size_t k = 0; k < n; ++k) {
    const TopoDS_Face alone = face_with(forward, {&wires[k]});
    const BRepTopAdaptor_FClass2d classifier(alone, Precision::PConfusion());
    const bool hole = classifier.PerformInfinitePoint() != TopAbs_OUT;
    if (!hole) {
      if (outer) return false;
      outer = k;
      for (std::size_t other = 0; other < n; ++other)
        if (other != k && classifier.Perform(probes[other], Standard_False) != TopAbs_IN) return false;
      continue;
    }
    const Bnd_Box2d box = wire_box(wires[k], forward);
    if (box.IsVoid() || box.IsOpenXmin() || box.IsOpenXmax() || box.IsOpenYmin() || box.IsOpenYmax())
      return false;
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    box.Get(x0, y0, x1, y1);
    const double margin = std::max(x1 - x0, y1 - y0) + 1e-6;
    x0 -= margin;
    y0 -= margin;
    x1 += margin;
    y1 += margin;
    auto from = std::lower_bound(by_u.begin(), by_u.end(), x0,
                                 [&](std::size_t a, double x) { return probes[a].X() < x; });
    for (; from != by_u.end() && probes[*from].X() <= x1; ++from) {
      const std::size_t other = *from;
      if (other == k || probes[other].Y() < y0 || probes[other].Y() > y1) continue;
      if (classifier.Perform(probes[other], Standard_False) == TopAbs_OUT) return false;
    }
  }
  return outer.has_value();
}

// As plainly_oriented, false where the platform throws on the way (the
// face's own check then meets what it meets).
bool wires_plainly_oriented(const TopoDS_Face& face) {
  try {
    return plainly_oriented(face);
  } catch (...) {
    return false;
  }
}

// Whether the result has a status `wanted` picks on `on`. Read once every
// check in context is made, when no thread changes the lists.
bool has_status(const Handle(BRepCheck_Result) & r, const TopoDS_Shape& on,
                bool (*wanted)(BRepCheck_Status)) {
  if (!r->IsStatusOnShape(on)) return false;
  for (const BRepCheck_Status s : r->StatusOnShape(on))
    if (wanted(s)) return true;
  return false;
}

// The face's own checks after those of its edges and wires in its context:
// the orientation of its wires where none of them (nor an edge's curve on
// it) is faulty, else the face is marked unorientable.
void check_face(const ResultMap& map, const MadeOn& made, int face) {
  const TopoDS_Shape& shape = map.FindKey(face);
  bool wires_readable = true;
  for (TopExp_Explorer exp(shape, TopAbs_EDGE); exp.More() && wires_readable; exp.Next()) {
    const int edge = map.FindIndex(exp.Current());
    wires_readable = !has_status(map.FindFromIndex(edge), made.on(edge, face, shape), [](BRepCheck_Status s) {
      return s == BRepCheck_NoCurveOnSurface || s == BRepCheck_InvalidCurveOnSurface ||
             s == BRepCheck_InvalidRange || s == BRepCheck_InvalidCurveOnClosedSurface;
    });
  }
  bool wires_sound = wires_readable;
  for (TopExp_Explorer exp(shape, TopAbs_WIRE); exp.More() && wires_sound; exp.Next()) {
    const int wire = map.FindIndex(exp.Current());
    wires_sound = !has_status(map.FindFromIndex(wire), made.on(wire, face, shape),
                              [](BRepCheck_Status s) { return s != BRepCheck_NoError; });
  }
  const Handle(BRepCheck_Face) result = Handle(BRepCheck_Face)::DownCast(map.FindFromIndex(face));
  if (wires_sound) {
    const TopoDS_Face& f = TopoDS::Face(shape);
    // A face that plainly passes would be given no error, which it has.
    if (wire_count(f) >= kManyWires && wires_plainly_oriented(f)) return;
    result->OrientationOfWires(Standard_True);
  } else {
    result->SetUnorientable();
  }
}

// The analyzer's reading of its results: a sub-shape is valid where its own
// first status is no error, its children are valid, and (for an edge, a face
// or a solid) its sub-shapes of the kinds checked in its context are
// faultless there; the look at a kind stops, valid, at the first sub-shape
// not checked in that context. Each answer is kept by index.
class Reading {
 public:
  Reading(const ResultMap& map, const MadeOn& made)
      : map_(map), made_(made), known_(static_cast<std::size_t>(map.Extent()) + 1, 0) {}

  bool valid(const TopoDS_Shape& shape) {
    const int i = map_.FindIndex(shape);
    signed char& known = known_[static_cast<std::size_t>(i)];
    if (known == 0) known = read(shape, i) ? 1 : -1;
    return known > 0;
  }

 private:
  bool read(const TopoDS_Shape& shape, int i) {
    const Handle(BRepCheck_Result)& r = map_.FindFromIndex(i);
    if (!r.IsNull()) {
      const BRepCheck_ListOfStatus& own = r->Status();
      if (own.IsEmpty() || own.First() != BRepCheck_NoError) return false;
    }
    for (TopoDS_Iterator it(shape); it.More(); it.Next())
      if (!valid(it.Value())) return false;
    switch (shape.ShapeType()) {
      case TopAbs_EDGE:
        return faultless(shape, TopAbs_VERTEX);
      case TopAbs_FACE:
        return faultless(shape, TopAbs_WIRE) && faultless(shape, TopAbs_EDGE) &&
               faultless(shape, TopAbs_VERTEX);
      case TopAbs_SOLID:
        return faultless(shape, TopAbs_SHELL);
      default:
        return true;
    }
  }

  bool faultless(const TopoDS_Shape& shape, TopAbs_ShapeEnum type) const {
    const int context = map_.FindIndex(shape);
    for (TopExp_Explorer exp(shape, type); exp.More(); exp.Next()) {
      const int sub = map_.FindIndex(exp.Current());
      const TopoDS_Shape& on = made_.on(sub, context, shape);
      const Handle(BRepCheck_Result)& r = map_.FindFromIndex(sub);
      if (!r->IsStatusOnShape(on)) return true;
      for (const BRepCheck_Status s : r->StatusOnShape(on))
        if (s != BRepCheck_NoError) return false;
    }
    return true;
  }

  const ResultMap& map_;
  const MadeOn& made_;
  std::vector<signed char> known_;
};

// What an analysis leaves once its answer is read: the results of the
// sub-shapes' checks and the faces some of them were made on. Freeing them
// costs about a quarter of the analysis (a plate through which 400 holes go:
// 86 ms of 330 alone, 250 ms beside the other readings of a boolean's
// result, whose frees contend for the same allocator), paid by whoever waits
// for the answer; a process that checks one solid and ends needn't pay it at
// all. So the last analysis's leftovers are kept reachable until the next
// analysis starts, which frees them first: at most one analysis's are held
// between analyses.
struct AnalysisLeftovers {
  ResultMap map;
  std::vector<InContext> contexts;
  std::optional<MadeOn> made;
};

// The checks in context grouped by the sub-shape whose result they make
// (by its index in the map, each group in the order of `contexts`): one
// group's checks are made one after another, so no two threads touch a
// result at once.
class BySub {
 public:
  BySub(std::size_t subs, const std::vector<InContext>& contexts)
      : start_(subs + 2, 0), order_(contexts.size()) {
    for (const InContext& c : contexts) ++start_[static_cast<std::size_t>(c.sub) + 1];
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < contexts.size(); ++k)
      order_[next[static_cast<std::size_t>(contexts[k].sub)]++] = k;
  }
  // The checks of the sub-shape of index `sub`, as indices into `contexts`.
  std::span<const std::size_t> of(int sub) const {
    const auto i = static_cast<std::size_t>(sub);
    return std::span(order_).subspan(start_[i], start_[i + 1] - start_[i]);
  }

 private:
  std::vector<std::size_t> start_;
  std::vector<std::size_t> order_;
};

// Runs `check(k)` for k = 0 … count − 1 on the pool; false when any of them
// threw.
template <class F>
bool run_checks(std::size_t count, const F& check) {
  std::atomic<bool> threw{false};
  pool::run_chunks(count, [&](std::size_t k) {
    try {
      check(k);
    } catch (...) {
      threw.store(true, std::memory_order_relaxed);
    }
  });
  return !threw.load();
}

}  // namespace

bool analysed_valid(const TopoDS_Shape& shape) {
  // The last analysis's leftovers go before this one's are made.
  (void)leftovers::take<AnalysisLeftovers>();
  auto left = std::make_unique<AnalysisLeftovers>();
  const auto answer = [&](bool valid) {
    leftovers::keep(std::move(left));
    return valid;
  };
  ResultMap& map = left->map;
  file(shape, map);
  const std::size_t n = static_cast<std::size_t>(map.Extent());
  if (!run_checks(n, [&](std::size_t k) {
        const int i = static_cast<int>(k) + 1;
        map.ChangeFromIndex(i) = result_of(map.FindKey(i));
      }))
    return answer(false);
  const std::vector<InContext>& contexts = left->contexts = contexts_of(map);
  const BySub groups(n, contexts);
  const bool checked = run_checks(n, [&](std::size_t k) {
    const int i = static_cast<int>(k) + 1;
    if (map.FindKey(i).ShapeType() == TopAbs_EDGE) {
      // An edge's check of its polygons on triangulations.
      const Handle(BRepCheck_Edge) edge = Handle(BRepCheck_Edge)::DownCast(map.FindFromIndex(i));
      const BRepCheck_Status s = edge->CheckPolygonOnTriangulation(TopoDS::Edge(map.FindKey(i)));
      if (s != BRepCheck_NoError) edge->SetStatus(s);
    }
    for (const std::size_t c : groups.of(i)) map.FindFromIndex(i)->InContext(contexts[c].on);
  });
  if (!checked) return answer(false);
  std::vector<int> faces;
  for (int i = 1; i <= map.Extent(); ++i)
    if (map.FindKey(i).ShapeType() == TopAbs_FACE) faces.push_back(i);
  const MadeOn& made = left->made.emplace(map, contexts);
  if (!run_checks(faces.size(), [&](std::size_t k) { check_face(map, made, faces[k]); }))
    return answer(false);
  const bool ok = Reading(map, made).valid(shape);
  return answer(ok);
}

}  // namespace corvantile::brep
