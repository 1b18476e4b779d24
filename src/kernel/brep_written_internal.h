#pragma once

// What the files of the written form (brep_written*.cpp) share: analytic
// surfaces and the maps between their parameters, the faces of a shell and
// how they meet, and the two passes' entries. Nothing outside them includes
// it.
#include <BRep_Builder.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <TopAbs.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <cstddef>
#include <gp_Ax3.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Trsf2d.hxx>
#include <map>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/brep_written.h"

namespace corvantile::brep {

inline constexpr double kFullTurn = 2.0 * std::numbers::pi;
// Unit directions this close (in length of their difference, about the
// angle between them in radians) count as one.
inline constexpr double kSameDirection = 1e-9;
// The relative difference allowed between the area of a group of faces and
// that of the face made of them.
inline constexpr double kSameMeasure = 1e-7;

enum class Analytic { plane, cylinder, cone, sphere, torus };

// An analytic surface in space, parameterised as the platform's surface of
// its kind over `frame` is.
struct AnalyticSurface {
  Analytic kind = Analytic::plane;
  gp_Ax3 frame;
  double radius = 0.0;      // cylinder, sphere; a cone's at the frame's origin; a torus's major
  double minor = 0.0;       // a torus's tube
  double semi_angle = 0.0;  // a cone's
};

gp_Pnt point_on(const AnalyticSurface& s, double u, double v);
// The periods of the surface's parameters (0: not periodic).
std::pair<double, double> periods_of(Analytic kind);
// Lengths in space of a unit step of each parameter, roughly, for telling
// points of the parameter plane apart at a distance in millimetres.
std::pair<double, double> param_scales(const AnalyticSurface& s);
Handle(Geom_Surface) make_surface(const AnalyticSurface& s);

// (u, v) ↦ (a u + b v + tu, c u + d v + tv), the matrix orthonormal: a
// change of parameters between two parameterisations of one surface.
struct ParamMap {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tu = 0.0, tv = 0.0;

  [[nodiscard]] gp_Pnt2d operator()(const gp_Pnt2d& p) const {
    return {a * p.X() + b * p.Y() + tu, c * p.X() + d * p.Y() + tv};
  }
  // Whether it turns the parameter plane over (the surface's normal the
  // other way round).
  [[nodiscard]] bool turns_over() const { return a * d - b * c < 0.0; }
  // This map after `first`.
  [[nodiscard]] ParamMap after(const ParamMap& first) const {
    return {a * first.a + b * first.c, a * first.b + b * first.d,        c * first.a + d * first.c,
            c * first.b + d * first.d, a * first.tu + b * first.tv + tu, c * first.tu + d * first.tv + tv};
  }
  [[nodiscard]] ParamMap shifted(double du, double dv) const {
    ParamMap m = *this;
    m.tu += du;
    m.tv += dv;
    return m;
  }
  [[nodiscard]] bool is_identity() const {
    return a == 1.0 && b == 0.0 && c == 0.0 && d == 1.0 && tu == 0.0 && tv == 0.0;
  }
  [[nodiscard]] gp_Trsf2d transformation() const {
    gp_Trsf2d t;
    t.SetValues(a, b, tu, c, d, tv);
    return t;
  }
};

// The map from the parameters of `from` to those of `onto` when both are
// one surface (within `tol` mm); none otherwise.
std::optional<ParamMap> param_map(const AnalyticSurface& onto, const AnalyticSurface& from, double tol);

// A face's surface as an analytic one.
struct FaceSurface {
  AnalyticSurface surface;
  // The face's own parameters to the analytic surface's.
  ParamMap to_surface;
  // Whether the face's own surface is that analytic surface.
  bool own = true;
  // The face's own surface (its trimming taken away) and its placement.
  Handle(Geom_Surface) geometry;
  TopLoc_Location location;
};

// The curve a trimmed curve (in space or on a surface) trims, over and
// over; any other curve itself.
Handle(Geom_Curve) untrimmed(const Handle(Geom_Curve) & c);
Handle(Geom2d_Curve) untrimmed(const Handle(Geom2d_Curve) & c);

// The face's surface as an analytic one; none for any other surface.
std::optional<FaceSurface> face_surface_of(const TopoDS_Face& face);

inline bool is_reversed(const TopoDS_Shape& s) {
  return s.Orientation() == TopAbs_REVERSED;
}

// --- the faces of a shell and how they meet -----------------------------------

struct EdgeUse {
  std::size_t face = 0;
  TopAbs_Orientation orientation = TopAbs_FORWARD;  // in the face's own wires
};

struct ShellTopology {
  std::vector<TopoDS_Face> faces;  // as the shell holds them
  std::vector<std::optional<FaceSurface>> surfaces;
  TopTools_IndexedMapOfShape edges;
  std::vector<std::vector<EdgeUse>> uses;  // per edge, in order of use
  // Per face, its edges (numbers into `edges`) in the order of its wires.
  std::vector<std::vector<std::pair<std::size_t, TopAbs_Orientation>>> face_edges;
};

ShellTopology topology_of(const std::vector<TopoDS_Face>& faces, bool with_surfaces);

// A fresh edge of the same curves and vertices: it takes the curves on new
// surfaces, where the solid's own edges (shared with the solid's copies)
// are never written to.
TopoDS_Edge twin_of(const TopoDS_Edge& edge);

// The face with its edges replaced: `instead` is given each edge as the
// face travels it and answers the edge to travel in its place (as the face
// travels it), a null edge to drop it, or nothing to keep it.
template <typename Instead>
TopoDS_Face with_edges(const TopoDS_Face& face, Instead&& instead) {
  const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  TopoDS_Face out = TopoDS::Face(forward.EmptyCopied());
  const BRep_Builder builder;
  for (TopoDS_Iterator w(forward, Standard_False); w.More(); w.Next()) {
    const TopoDS_Shape& old_wire = w.Value();
    TopoDS_Wire wire;
    builder.MakeWire(wire);
    for (TopoDS_Iterator e(old_wire, Standard_False); e.More(); e.Next()) {
      const TopAbs_Orientation travelled = TopAbs::Compose(e.Value().Orientation(), old_wire.Orientation());
      const std::optional<TopoDS_Shape> other = instead(TopoDS::Edge(e.Value().Oriented(travelled)));
      if (!other) {
        builder.Add(wire, e.Value());
      } else if (!other->IsNull()) {
        builder.Add(wire, other->Oriented(TopAbs::Compose(other->Orientation(), old_wire.Orientation())));
      }
    }
    wire.Closed(old_wire.Closed());
    builder.Add(out, wire.Oriented(old_wire.Orientation()));
  }
  return TopoDS::Face(out.Oriented(face.Orientation()));
}

// Twins made for a shell's edges, by edge number.
using TwinEdges = std::map<std::size_t, TopoDS_Edge>;

// Rounds of items of work, taken in order: an item goes in the round after
// the last one holding an earlier item that touches a shape it touches
// (shapes known by their TShape), so no two items of a round touch one
// shape, and each item finds the shapes it touches as the items before it,
// done one by one in order, leave them.
std::vector<std::vector<std::size_t>> rounds_apart(
    const std::vector<std::vector<const TopoDS_TShape*>>& touched);
// An edge and its vertices, as shapes touched.
void add_touched(std::vector<const TopoDS_TShape*>& touched, const TopoDS_Shape& edge);

// --- the passes (brep_written_join.cpp, brep_written_chains.cpp) ------------------

struct JoinedShell {
  std::vector<TopoDS_Face> faces;
  std::size_t joined = 0;
  std::size_t kept_apart = 0;
};

JoinedShell join_faces(const std::vector<TopoDS_Face>& faces);

struct Link {
  TopoDS_Edge edge;  // oriented along the chain
  std::size_t key = 0;
};

class EdgeChains {
 public:
  explicit EdgeChains(std::vector<TopoDS_Face> faces)
      : faces_(std::move(faces)), t_(topology_of(faces_, false)) {}

  // The faces with every chain that checks out as one edge.
  std::vector<TopoDS_Face> joined();
  [[nodiscard]] bool changed() const { return !replaced_.empty(); }

 private:
  // The other edge at the vertex when exactly two edges (no degenerated
  // one) meet there; none otherwise.
  [[nodiscard]] std::optional<std::size_t> next_at(const TopoDS_Vertex& v, std::size_t k) const;
  [[nodiscard]] bool linkable(std::size_t k) const;
  [[nodiscard]] bool same_faces(std::size_t a, std::size_t b) const;
  // An edge along a chain, and whether it runs against its first link.
  struct ChainEdge {
    TopoDS_Edge edge;
    bool reversed = false;
  };
  [[nodiscard]] std::optional<ChainEdge> chain_edge(const std::vector<Link>& chain) const;

  std::vector<TopoDS_Face> faces_;
  ShellTopology t_;
  std::vector<std::vector<std::size_t>> vertex_edges_;
  TopTools_IndexedMapOfShape vertices_;
  std::vector<bool> pole_;  // a degenerated edge ends at the vertex
  // Per face, the edges replaced: key → the chain's edge (null: dropped).
  std::map<std::size_t, std::map<std::size_t, TopoDS_Edge>> replaced_;
};

}  // namespace corvantile::brep
