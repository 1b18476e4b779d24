#pragma once

// What the two files of the blend (blend.cpp: the plan, the preparation of
// each vertex and the sweep; blend_finish.cpp: the vertices finished and the
// shell assembled) share: the blender and its records, and the searches and
// walks both make. Nothing else includes it.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/geom/geom3d.h"
#include "engines/brep_core/linear_solve.h"
#include "engines/fillet/blend/blend.h"
#include "engines/fillet/edge_select/edge_select.h"

namespace corvantile::fillet {

using brep_core::Vertex;
using edge_select::oriented_boundary;
using geom3d::cross;
using geom3d::dot;
using geom3d::length;

// A selected edge and what its fillet is made from.
struct BlendEdge {
  EdgeId id = 0;
  FEdge edge;  // as face f0 runs it
  std::size_t f0 = 0;
  std::size_t f1 = 0;
  NurbsSurface s0;
  NurbsSurface s1;
  FilletCurve rail;  // the edge's curve as face f0 runs it
  double t0 = 0.0;
  double t1 = 1.0;
  int side = 1;  // +1 convex (material taken), −1 concave (material added)
};

// One end of a fillet: where its surface is built to, the section forced
// there, and once the surfaces exist, where its two contact curves stop and
// the edge that closes it across.
struct BlendEnd {
  double t_build = 0.0;
  std::optional<BallSection> fixed;
  double v0 = 0.0;  // on row 0 (face f0)
  double v1 = 0.0;  // on the last row (face f1)
  Vertex x0;
  Vertex x1;
  FWire closing;  // from x0 to x1 as the fillet runs it at its start
};

struct Stripe {
  BlendEdge e;
  BlendEnd start;
  BlendEnd end;
  bool closed = false;
  StripeGeometry geometry;
  FEdge contact0;  // along row 0, with the rail
  FEdge contact1;  // along the last row, with the rail
};

// A point of an edge's curve in the curve's stored parameters.
double param_near(const FilletCurve& c, Vec3 p);

// Solves the n × n system a·x = b by elimination with partial pivoting.
template <std::size_t N>
std::optional<std::array<double, N>> solve_square(std::array<std::array<double, N>, N> a,
                                                  std::array<double, N> b) {
  // A pivot that is not a number leaves the solution not finite, refused
  // below like a vanishing one.
  if (!brep_core::eliminate(a, b, 1e-300)) return std::nullopt;
  for (double x : b)
    if (!std::isfinite(x)) return std::nullopt;
  return b;
}

// Where S(u, v) meets T(a, b) for a fixed u: (v, a, b) by Gauss-Newton
// from a start, damped so that it also settles where the two surfaces touch
// (the meeting curve of two fillets that both roll on one face starts so).
std::optional<std::array<double, 3>> meet_at_u(const NurbsSurface& s, double u, const NurbsSurface& t,
                                               std::array<double, 3> x);

// A start for the meeting at s from those already found: along the line
// through the two nearest, or from the nearest along a slope.
std::array<double, 3> guess_from(const std::vector<std::pair<double, std::array<double, 3>>>& solved,
                                 double s, const std::array<double, 3>& slope);

// The distinct edges that end at each vertex, as some face runs them, with
// their faces: in the order of the shell's faces, wires and edges, the
// first use of each edge. Gathered in one walk of the shell, so that asking
// at every end of a selection costs what the selection costs, not what the
// whole shell does.
struct AtVertex {
  FEdge edge;
  std::vector<std::size_t> faces;
};
class EdgesAtVertices {
 public:
  EdgesAtVertices(const FilletShell& shell, const EdgeFaceMap& map) {
    for (const FFace& f : shell)
      brep_core::for_each_boundary_edge(f, [&](const FEdge& e) {
        add(e.front.id(), e, map);
        if (!(e.back == e.front)) add(e.back.id(), e, map);
      });
  }

  std::vector<AtVertex> at(const Vertex& v) const {
    const auto found = at_.find(v.id());
    return found == at_.end() ? std::vector<AtVertex>{} : found->second;
  }

 private:
  void add(std::uint64_t vertex, const FEdge& e, const EdgeFaceMap& map) {
    if (!seen_.insert({vertex, edge_id(e)}).second) return;
    const auto* faces = map.find(edge_id(e));
    at_[vertex].push_back({e, faces ? *faces : std::vector<std::size_t>{}});
  }

  std::map<std::uint64_t, std::vector<AtVertex>> at_;
  std::set<std::pair<std::uint64_t, EdgeId>> seen_;
};

// Whether every loop is continuous and closed.
bool loops_close(const std::vector<FWire>& loops);
bool shares(const std::vector<std::size_t>& a, std::size_t f);
// The face of a two-face list that is not f.
std::size_t other_face(const std::vector<std::size_t>& faces, std::size_t f);

enum class Meeting : std::uint8_t { Smooth, Corner, EndFace, Mitre };

// What happens at one vertex of the selection.
struct VertexPlan {
  Meeting kind = Meeting::Smooth;
  Vertex v;
  std::vector<std::size_t> stripes;  // indices of the stripes ending here
  std::vector<AtVertex> around;      // every edge at the vertex
};

class Blender {
 public:
  Blender(const FilletShell& shell, double r, bool chamfer, SurfaceKinds* kinds,
          const std::set<EdgeId>& short_edges, SourceCurves* sources)
      : shell_(shell),
        map_(edge_select::build_edge_face_map(shell)),
        around_(shell_, map_),
        r_(r),
        chamfer_(chamfer),
        short_edges_(short_edges),
        kinds_(kinds),
        sources_(sources) {}

  bool run(const std::vector<EdgeId>& selected);
  FilletShell result;

 private:
  bool make_edges(const std::vector<EdgeId>& selected);
  bool plan_vertices();
  bool prepare(VertexPlan& plan);
  bool prepare_smooth(VertexPlan& plan);
  bool prepare_corner(VertexPlan& plan);
  bool prepare_extended(VertexPlan& plan);
  // Whether every short edge's fillet ends within the edge at both ends.
  bool short_edges_end_within() const;
  bool sweep();
  bool finish(VertexPlan& plan);
  bool finish_smooth(VertexPlan& plan);
  bool finish_corner(VertexPlan& plan);
  bool finish_chamfer_corner(VertexPlan& plan);
  bool finish_end_face(VertexPlan& plan);
  bool finish_mitre(VertexPlan& plan);
  bool assemble();
  // The elementary surface a stripe sweeps, by how it is made: a ball
  // rolled between two planes sweeps a cylinder about the line of its
  // centres; between a plane and a cylinder or cone standing square to it,
  // a torus about their axis, and a chamfer's segment there a cone about it.
  // Nothing for other stripes, or when a section's centre (a chamfer's
  // ends) leaves that line or those circles.
  std::optional<brep_core::Elementary> swept_kind(const Stripe& s) const;
  // The stripe's contact curves made the line or circle they are on such a
  // surface (a plane's line on a cylinder, a circle about the torus's or the
  // cone's axis), so that they lie on it exactly; false, with them
  // unchanged, where that can't be done.
  bool exact_contacts(const Stripe& s, const brep_core::Elementary& kind) const;

  BlendEnd& end_at(std::size_t s, const Vertex& v, bool second = false) {
    Stripe& st = stripes_[s];
    if (st.closed) return second ? st.end : st.start;
    return st.e.edge.start() == v ? st.start : st.end;
  }
  bool starts_at(std::size_t s, const Vertex& v) const { return stripes_[s].e.edge.start() == v; }
  // Cuts an unselected edge where a fillet's contact meets it near v.
  bool cut_near(const FEdge& e, const Vertex& v, const Vertex& at);
  // The section at parameter t of a stripe, as that stripe's surfaces see it.
  std::optional<BallSection> section_at(const BlendEdge& e, double t, std::optional<UV> h0,
                                        std::optional<UV> h1) const;
  // The same ball position taken over by another stripe: its points and
  // centre kept, its parameters found on that stripe's surfaces.
  std::optional<BallSection> adopted(const BlendEdge& e, Vec3 center, Vec3 on0, Vec3 on1) const;

  const FilletShell& shell_;
  EdgeFaceMap map_;
  EdgesAtVertices around_;
  double r_;
  bool chamfer_;
  const std::set<EdgeId>& short_edges_;
  std::vector<Stripe> stripes_;
  std::map<EdgeId, std::size_t> stripe_of_;
  std::vector<VertexPlan> plans_;
  // Unselected edges cut back: per edge, the new vertex at each old vertex.
  std::map<EdgeId, std::map<std::uint64_t, Vertex>> cuts_;
  std::map<EdgeId, FEdge> cut_edges_;
  // Faces added: the corner pieces.
  std::vector<FFace> corner_faces_;
  // Edges a face gets between two others at a vertex: per face, per vertex.
  std::map<std::size_t, std::map<std::uint64_t, FEdge>> extra_;
  SurfaceKinds* kinds_;
  SourceCurves* sources_;
  // An edge cut back is a piece of the edge's curve: its source goes along.
  void keep_source(const FEdge& old, const FEdge& piece) {
    if (sources_ == nullptr) return;
    if (auto it = sources_->find(old.curve.id()); it != sources_->end()) {
      auto source = it->second;
      sources_->insert_or_assign(piece.curve.id(), std::move(source));
    }
  }
};

// A unit vector square to the unit vector a.
Vec3 square_to(Vec3 a);

}  // namespace corvantile::fillet
