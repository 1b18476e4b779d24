// Volumes of solids: the platform's integral, and the integral of only the
// faces a step made or changed, the others' parts kept by their geometry.

#include <BRepGProp.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <bit>
#include <cmath>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "core/util/pool.h"
#include "kernel/brep.h"
#include "kernel/brep_internal.h"

namespace corvantile::brep {

double exact_volume(const Solid& solid) {
  if (solid.impl().shape().IsNull()) return 0.0;
  return value_or(std::nan(""), [&] {
    GProp_GProps props;
    BRepGProp::VolumeProperties(solid.impl().shape(), props, 1e-9);
    return props.Mass();
  });
}

double integrated_volume(const Solid& solid) {
  if (solid.impl().shape().IsNull()) return 0.0;
  return value_or(std::nan(""), [&] {
    GProp_GProps props;
    BRepGProp::VolumeProperties(solid.impl().shape(), props, Standard_True);
    return props.Mass();
  });
}

namespace {

// A face's geometry as numbers on a grid of 1e-9 (millimetres, radians and
// curve parameters alike): its orientation, its surface (a plane, cylinder,
// cone, sphere or torus: its placement and radii), and each wire with each
// edge in order (orientation, its line, circle or ellipse, its range). Two
// faces of one key bound the same region of one surface within rounding, so
// their parts of a volume integral agree to far below what a volume check
// allows. None for a face placed by a location, on another surface, or with
// an edge of another curve or none (a pole's).
using FaceKey = std::vector<std::int64_t>;
using FaceVolumes = std::map<FaceKey, double>;

bool put(FaceKey& key, double x) {
  if (!std::isfinite(x) || std::abs(x) > 1e9) return false;
  key.push_back(std::llround(x * 1e9));
  return true;
}
bool put(FaceKey& key, const gp_XYZ& p) {
  return put(key, p.X()) && put(key, p.Y()) && put(key, p.Z());
}
bool put(FaceKey& key, const gp_Ax2& a) {
  return put(key, a.Location().XYZ()) && put(key, a.Direction().XYZ()) && put(key, a.XDirection().XYZ());
}
bool put(FaceKey& key, const gp_Ax3& a) {
  key.push_back(a.Direct() ? 1 : 0);
  return put(key, a.Location().XYZ()) && put(key, a.Direction().XYZ()) && put(key, a.XDirection().XYZ());
}

// The numbers that define a plane, cylinder, cone, sphere or torus, its
// placement first, each given to `put`; false for another surface or when
// `put` refuses a number.
template <class Put>
bool put_surface_numbers(const GeomAdaptor_Surface& s, Put&& put) {
  switch (s.GetType()) {
    case GeomAbs_Plane:
      return put(s.Plane().Position());
    case GeomAbs_Cylinder:
      return put(s.Cylinder().Position()) && put(s.Cylinder().Radius());
    case GeomAbs_Cone:
      return put(s.Cone().Position()) && put(s.Cone().RefRadius()) && put(s.Cone().SemiAngle());
    case GeomAbs_Sphere:
      return put(s.Sphere().Position()) && put(s.Sphere().Radius());
    case GeomAbs_Torus:
      return put(s.Torus().Position()) && put(s.Torus().MajorRadius()) && put(s.Torus().MinorRadius());
    default:
      return false;
  }
}

bool put_surface(FaceKey& key, const GeomAdaptor_Surface& s) {
  key.push_back(static_cast<std::int64_t>(s.GetType()));
  return put_surface_numbers(s, [&](const auto& x) { return put(key, x); });
}

bool put_edge(FaceKey& key, const TopoDS_Edge& e) {
  if (BRep_Tool::Degenerated(e)) return false;
  TopLoc_Location loc;
  double first = 0.0;
  double last = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(e, loc, first, last);
  if (c.IsNull() || !loc.IsIdentity()) return false;
  key.push_back(static_cast<std::int64_t>(e.Orientation()));
  const GeomAdaptor_Curve a(c);
  key.push_back(static_cast<std::int64_t>(a.GetType()));
  bool ok = false;
  switch (a.GetType()) {
    case GeomAbs_Line:
      ok = put(key, a.Line().Location().XYZ()) && put(key, a.Line().Direction().XYZ());
      break;
    case GeomAbs_Circle:
      ok = put(key, a.Circle().Position()) && put(key, a.Circle().Radius());
      break;
    case GeomAbs_Ellipse:
      ok = put(key, a.Ellipse().Position()) && put(key, a.Ellipse().MajorRadius()) &&
           put(key, a.Ellipse().MinorRadius());
      break;
    default:
      return false;
  }
  return ok && put(key, first) && put(key, last);
}

std::optional<FaceKey> face_key(const TopoDS_Face& face) {
  TopLoc_Location loc;
  const Handle(Geom_Surface) s = BRep_Tool::Surface(face, loc);
  if (s.IsNull() || !loc.IsIdentity()) return std::nullopt;
  FaceKey key;
  key.push_back(static_cast<std::int64_t>(face.Orientation()));
  if (!put_surface(key, GeomAdaptor_Surface(s))) return std::nullopt;
  for (TopoDS_Iterator w(face); w.More(); w.Next()) {
    if (w.Value().ShapeType() != TopAbs_WIRE) return std::nullopt;
    // A wire starts with a mark no number on the grid takes.
    key.push_back(std::numeric_limits<std::int64_t>::min());
    key.push_back(static_cast<std::int64_t>(w.Value().Orientation()));
    for (TopoDS_Iterator e(w.Value()); e.More(); e.Next()) {
      if (e.Value().ShapeType() != TopAbs_EDGE || !put_edge(key, TopoDS::Edge(e.Value())))
        return std::nullopt;
    }
  }
  return key;
}

// A face's part of the volume integral about `origin`, at the platform's
// fixed quadrature order (as `integrated_volume` takes it); NaN when the
// platform throws.
double face_volume(const TopoDS_Face& face, const gp_Pnt& origin) {
  return value_or(std::nan(""), [&] {
    BRepGProp_Face surface(face);
    BRepGProp_Vinert part;
    part.SetLocation(origin);
    if (TopoDS_Iterator(face).More()) {
      BRepGProp_Domain domain(face);
      part.Perform(surface, domain);
    } else {
      part.Perform(surface);
    }
    return part.Mass();
  });
}

// The exact inputs of one edge's part of a face's volume integral: the
// platform integrates a face edge by edge (for each edge, over the face's
// parameters from the lower bound in u to the edge), each edge's part made
// apart from the others' and the parts added up in the order the face lists
// its edges. An edge's part depends on the face's surface and orientation,
// the bounds of its parameters, the origin, and the edge's orientation, its
// curve on the surface and its range: each as its exact bits, so that two
// edges of one key give the same part to the last bit.
using EdgeKey = std::vector<std::int64_t>;
using EdgeVolumes = std::map<EdgeKey, double>;

void put_bits(EdgeKey& key, double x) {
  key.push_back(std::bit_cast<std::int64_t>(x));
}
void put_bits(EdgeKey& key, const gp_XYZ& p) {
  put_bits(key, p.X());
  put_bits(key, p.Y());
  put_bits(key, p.Z());
}
void put_bits(EdgeKey& key, const gp_Ax3& a) {
  put_bits(key, a.Location().XYZ());
  put_bits(key, a.Direction().XYZ());
  put_bits(key, a.XDirection().XYZ());
  put_bits(key, a.YDirection().XYZ());
}
void put_bits(EdgeKey& key, const gp_Trsf& t) {
  key.push_back(static_cast<std::int64_t>(t.Form()));
  put_bits(key, t.ScaleFactor());
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) put_bits(key, t.HVectorialPart().Value(r, c));
  put_bits(key, t.TranslationPart());
}
void put_bits(EdgeKey& key, const gp_XY& p) {
  put_bits(key, p.X());
  put_bits(key, p.Y());
}

bool put_surface_bits(EdgeKey& key, const GeomAdaptor_Surface& s) {
  key.push_back(static_cast<std::int64_t>(s.GetType()));
  return put_surface_numbers(s, [&](const auto& x) {
    put_bits(key, x);
    return true;
  });
}

// A curve on a surface as its exact bits: a line, a circle or a B-spline
// curve (its degree, poles, weights, knots and multiplicities); false for
// any other kind.
bool put_pcurve_bits(EdgeKey& key, const Handle(Geom2d_Curve) & c) {
  if (c.IsNull()) return false;
  if (c->DynamicType() == STANDARD_TYPE(Geom2d_Line)) {
    const gp_Ax2d a = Handle(Geom2d_Line)::DownCast(c)->Position();
    key.push_back(1);
    put_bits(key, a.Location().XY());
    put_bits(key, a.Direction().XY());
    return true;
  }
  if (c->DynamicType() == STANDARD_TYPE(Geom2d_Circle)) {
    const gp_Circ2d circle = Handle(Geom2d_Circle)::DownCast(c)->Circ2d();
    const gp_Ax22d& a = circle.Axis();
    key.push_back(2);
    put_bits(key, a.Location().XY());
    put_bits(key, a.XDirection().XY());
    put_bits(key, a.YDirection().XY());
    put_bits(key, circle.Radius());
    return true;
  }
  if (c->DynamicType() == STANDARD_TYPE(Geom2d_BSplineCurve)) {
    const auto b = Handle(Geom2d_BSplineCurve)::DownCast(c);
    key.push_back(3);
    key.push_back(b->Degree());
    key.push_back(b->IsPeriodic() ? 1 : 0);
    key.push_back(b->IsRational() ? 1 : 0);
    key.push_back(b->NbPoles());
    for (int i = 1; i <= b->NbPoles(); ++i) {
      put_bits(key, b->Pole(i).XY());
      if (b->IsRational()) put_bits(key, b->Weight(i));
    }
    key.push_back(b->NbKnots());
    for (int i = 1; i <= b->NbKnots(); ++i) {
      put_bits(key, b->Knot(i));
      key.push_back(b->Multiplicity(i));
    }
    return true;
  }
  return false;
}

// The face's part of the volume integral about `origin` from its edges'
// parts: those `source` holds are taken from it, the others integrated one
// edge at a time; every edge's part goes into `kept`. The parts are added
// in the face's order of its edges, as the platform adds them, so the sum
// is `face_volume` to the last bit. None for a face of fewer than
// `kEdgesApart` edges, off the elementary surfaces, with an edge without a
// curve in space or with a curve on the surface of another kind, and where
// an edge's part may hide a part too small for the platform to give (it
// gives none below 1e-30) while the sum passes close enough to zero for
// such a part to count. A face whose edges all give none has none,
// `hidden`: the platform may give it a part below 1e-30 times its edges.
constexpr std::size_t kEdgesApart = 8;
struct EdgesSum {
  double value = 0.0;
  bool hidden = false;
};
std::optional<EdgesSum> face_volume_by_edges(const TopoDS_Face& face, const gp_Pnt& origin,
                                             const EdgeVolumes* source, EdgeVolumes& kept) {
  if (!TopoDS_Iterator(face).More()) return std::nullopt;
  // A face of few edges (a facet, a side of a box) is integrated whole: its
  // edges cost more alone than together, and are few to save.
  std::size_t edges = 0;
  for (TopExp_Explorer x(face, TopAbs_EDGE); x.More() && edges < kEdgesApart; x.Next()) ++edges;
  if (edges < kEdgesApart) return std::nullopt;
  TopLoc_Location loc;
  const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
  if (surface.IsNull()) return std::nullopt;
  EdgeKey prefix;
  prefix.push_back(static_cast<std::int64_t>(face.Orientation()));
  if (!put_surface_bits(prefix, GeomAdaptor_Surface(surface))) return std::nullopt;
  put_bits(prefix, loc.Transformation());
  BRepGProp_Face gface(face);
  double u1 = 0.0;
  double u2 = 0.0;
  double v1 = 0.0;
  double v2 = 0.0;
  gface.Bounds(u1, u2, v1, v2);
  for (double x : {u1, u2, v1, v2}) {
    if (Precision::IsInfinite(x)) return std::nullopt;
    put_bits(prefix, x);
  }
  put_bits(prefix, origin.XYZ());
  std::vector<std::pair<EdgeKey, double>> parts;
  BRep_Builder builder;
  // Each edge alone, as the platform meets it in the face: a copy of the
  // face (its surface, location and orientation) holding a copy of the
  // edge's wire (its location and orientation) that holds the edge as the
  // wire does. The builder places what it adds relative to its container's
  // location and orientation, so each container gets its own once filled.
  for (TopoDS_Iterator w(face, false, false); w.More(); w.Next()) {
    const TopoDS_Shape& in_face = w.Value();
    if (in_face.ShapeType() != TopAbs_WIRE) return std::nullopt;
    for (TopoDS_Iterator e(in_face, false, false); e.More(); e.Next()) {
      if (e.Value().ShapeType() != TopAbs_EDGE) return std::nullopt;
      const TopoDS_Edge& edge = TopoDS::Edge(e.Value());
      TopLoc_Location eloc;
      double first = 0.0;
      double last = 0.0;
      if (BRep_Tool::Curve(edge, eloc, first, last).IsNull()) return std::nullopt;
      TopoDS_Shape wire = in_face.EmptyCopied();
      wire.Location(TopLoc_Location());
      wire.Orientation(TopAbs_FORWARD);
      {
        // Adding marks the edge (shared with the faces integrated side by
        // side) as not free, which it already is: one thread at a time.
        static std::mutex adding;
        std::lock_guard lock(adding);
        builder.Add(wire, edge);
      }
      wire.Location(in_face.Location());
      wire.Orientation(in_face.Orientation());
      TopoDS_Shape alone = face.EmptyCopied();
      alone.Location(TopLoc_Location());
      alone.Orientation(TopAbs_FORWARD);
      builder.Add(alone, wire);
      alone.Location(face.Location());
      alone.Orientation(face.Orientation());
      EdgeKey key = prefix;
      key.push_back(static_cast<std::int64_t>(in_face.Orientation()));
      put_bits(key, in_face.Location().Transformation());
      key.push_back(static_cast<std::int64_t>(edge.Orientation()));
      put_bits(key, edge.Location().Transformation());
      // Its curves on the surface for either way along it (two on a seam).
      for (const TopAbs_Orientation o : {TopAbs_FORWARD, TopAbs_REVERSED}) {
        const Handle(Geom2d_Curve) pcurve =
            BRep_Tool::CurveOnSurface(TopoDS::Edge(edge.Oriented(o)), face, first, last);
        if (!put_pcurve_bits(key, pcurve)) return std::nullopt;
        put_bits(key, first);
        put_bits(key, last);
      }
      const auto known = source != nullptr ? source->find(key) : EdgeVolumes::const_iterator{};
      if (source != nullptr && known != source->end()) {
        parts.emplace_back(std::move(key), known->second);
        continue;
      }
      BRepGProp_Domain domain(TopoDS::Face(alone));
      BRepGProp_Vinert part;
      part.SetLocation(origin);
      part.Perform(gface, domain);
      parts.emplace_back(std::move(key), part.Mass());
    }
  }
  // A part given as none may be one below 1e-30. Added to a sum of at least
  // 1e-6 it changes nothing; added to a sum of zero it is carried on, and
  // the next part of at least 1e-6 absorbs it. So where the sum after such
  // a part is zero or at least 1e-6 at every step, and not zero at the end,
  // it is the platform's.
  double sum = 0.0;
  bool hidden = false;  // whether a part so far was given as none
  bool some = false;    // whether a part so far was given
  for (const auto& [key, part] : parts) {
    hidden = hidden || part == 0.0;
    some = some || part != 0.0;
    sum += part;
    if (hidden && sum != 0.0 && std::abs(sum) < 1e-6) return std::nullopt;
  }
  if (hidden && some && sum == 0.0) return std::nullopt;
  for (auto& [key, part] : parts) kept.insert_or_assign(std::move(key), part);
  return EdgesSum{std::abs(sum) >= 1e-30 ? sum : 0.0, !some};
}

// Solids of more faces than this (a faceted part read from a file) keep no
// parts: their keys would take more memory than the solid's steps save.
constexpr std::size_t kKeptFaceParts = 20000;

// The parts of its own integral the solid keeps, if it has one: its faces'
// and their edges'.
struct KeptParts {
  std::shared_ptr<const FaceVolumes> faces;
  std::shared_ptr<const EdgeVolumes> edges;
};
KeptParts kept_parts(const Solid& solid) {
  // A deferred solid keeps no parts: its volume is its maker's.
  if (solid.impl().maker() != nullptr) return {};
  MeasuredSlot& slot = *solid.impl().measured;
  std::lock_guard lock(slot.mutex);
  if (!slot.volume.has_value() || !same_build(slot.volume_shape, solid.impl().shape())) return {};
  return {slot.face_volumes, slot.edge_volumes};
}

// The volume integral of the faces of the solid's closed shells (the ones
// `integrated_volume` counts), face by face in order; a face whose key the
// source's parts hold takes that part, the others are integrated side by
// side, edge by edge where they may be (`face_volume_by_edges`: the edges
// the source's parts hold are not integrated again). Each face's part is
// kept with the solid by its key, and the parts of the edges of the faces
// integrated edge by edge by theirs (up to `kKeptFaceParts` faces); NaN
// when the platform throws.
double integrate_faces(const Solid& solid, const KeptParts& source) {
  const TopoDS_Shape& shape = solid.impl().shape();
  struct Integral {
    double sum = std::nan("");
    std::shared_ptr<const FaceVolumes> parts;
    std::shared_ptr<const EdgeVolumes> edge_parts;
  };
  const Integral integral = value_or(Integral{}, [&] {
    gp_Pnt origin(0.0, 0.0, 0.0);
    origin.Transform(shape.Location().Transformation());
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer sx(shape, TopAbs_SHELL); sx.More(); sx.Next()) {
      if (!BRep_Tool::IsClosed(sx.Current())) continue;
      for (TopExp_Explorer fx(sx.Current(), TopAbs_FACE); fx.More(); fx.Next())
        faces.push_back(TopoDS::Face(fx.Current()));
    }
    const bool keyed = faces.size() <= kKeptFaceParts;
    const FaceVolumes* known_faces = source.faces.get();
    std::vector<std::optional<FaceKey>> keys(faces.size());
    std::vector<double> parts(faces.size(), 0.0);
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      if (keyed) keys[k] = face_key(faces[k]);
      const auto known =
          known_faces != nullptr && keys[k] ? known_faces->find(*keys[k]) : FaceVolumes::const_iterator{};
      if (known_faces != nullptr && keys[k] && known != known_faces->end()) {
        parts[k] = known->second;
      } else {
        open.push_back(k);
      }
    }
    std::vector<EdgeVolumes> edge_parts(open.size());
    std::vector<char> hidden(faces.size(), 0);
    pool::run_chunks(open.size(), [&](std::size_t q) {
      const TopoDS_Face& face = faces[open[q]];
      const std::optional<EdgesSum> by_edges =
          keyed ? value_or(
                      std::optional<EdgesSum>{},
                      [&] { return face_volume_by_edges(face, origin, source.edges.get(), edge_parts[q]); })
                : std::nullopt;
      if (!by_edges) edge_parts[q].clear();
      parts[open[q]] = by_edges ? by_edges->value : face_volume(face, origin);
      hidden[open[q]] = by_edges && by_edges->hidden ? 1 : 0;
    });
    // A face whose edges all gave none may have a part below 1e-30 times
    // its edges from the platform: as an edge's in a face, it changes
    // nothing where the sum after it is zero or at least 1e-6 at every step
    // and not zero at the end. Where it might, such faces are integrated
    // whole. Their parts are not kept, as they may not be the platform's.
    bool seen = false;
    bool exact = true;
    double sum = 0.0;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      seen = seen || hidden[k] != 0;
      sum += parts[k];
      if (seen && sum != 0.0 && std::abs(sum) < 1e-6) exact = false;
    }
    if (seen && sum == 0.0) exact = false;
    std::vector<std::size_t> whole;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      if (hidden[k] == 0) continue;
      keys[k].reset();
      if (!exact) whole.push_back(k);
    }
    pool::run_chunks(whole.size(),
                     [&](std::size_t q) { parts[whole[q]] = face_volume(faces[whole[q]], origin); });
    auto kept = std::make_shared<FaceVolumes>();
    auto kept_edges = std::make_shared<EdgeVolumes>();
    Integral out;
    out.sum = 0.0;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      out.sum += parts[k];
      if (keys[k]) kept->emplace(std::move(*keys[k]), parts[k]);
    }
    for (EdgeVolumes& e : edge_parts) kept_edges->merge(e);
    out.parts = std::move(kept);
    out.edge_parts = std::move(kept_edges);
    return out;
  });
  MeasuredSlot& slot = *solid.impl().measured;
  std::lock_guard lock(slot.mutex);
  slot.face_volumes = integral.parts;
  slot.edge_volumes = integral.edge_parts;
  return integral.sum;
}

std::optional<double> elementary_volume_from(const Solid& solid, const Solid* source) {
  if (const DeferredSolid* maker = solid.impl().maker()) return maker->volume();
  if (!on_elementary_surfaces(solid)) return std::nullopt;
  const double v = kept_answer<double>(solid, &MeasuredSlot::volume_shape, &MeasuredSlot::volume, [&] {
    return integrate_faces(solid, source != nullptr ? kept_parts(*source) : KeptParts{});
  });
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> elementary_volume(const Solid& solid) {
  return elementary_volume_from(solid, nullptr);
}

double integrated_volume_face_by_face(const Solid& solid) {
  const TopoDS_Shape& shape = solid.impl().shape();
  return value_or(std::nan(""), [&] {
    gp_Pnt origin(0.0, 0.0, 0.0);
    origin.Transform(shape.Location().Transformation());
    double sum = 0.0;
    for (TopExp_Explorer sx(shape, TopAbs_SHELL); sx.More(); sx.Next()) {
      if (!BRep_Tool::IsClosed(sx.Current())) continue;
      for (TopExp_Explorer fx(sx.Current(), TopAbs_FACE); fx.More(); fx.Next())
        sum += face_volume(TopoDS::Face(fx.Current()), origin);
    }
    return sum;
  });
}

std::optional<double> elementary_volume(const Solid& solid, const Solid& source) {
  return elementary_volume_from(solid, &source);
}

}  // namespace corvantile::brep
