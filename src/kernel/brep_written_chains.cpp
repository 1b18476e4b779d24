// The written form's second pass: chains of edges along one line or circle
// between the same two faces made one edge.

#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <ElCLib.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Line.hxx>
#include <Geom_Surface.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <gp_Ax2.hxx>
#include <gp_Ax22d.hxx>
#include <gp_Circ.hxx>
#include <gp_Circ2d.hxx>
#include <gp_Lin.hxx>
#include <gp_Lin2d.hxx>
#include <gp_Pnt2d.hxx>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/util/pool.h"
#include "kernel/brep_written.h"
#include "kernel/brep_written_internal.h"

namespace corvantile::brep {

namespace {

// --- chains of edges ----------------------------------------------------------------

// An edge's line or circle, untrimmed, with its placement and range.
struct EdgeCurve {
  Handle(Geom_Curve) curve;
  TopLoc_Location location;
  double first = 0.0;
  double last = 0.0;
  std::optional<gp_Lin> line;
  std::optional<gp_Circ> circle;
};

std::optional<EdgeCurve> edge_curve(const TopoDS_Edge& edge) {
  EdgeCurve out;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(edge, out.location, out.first, out.last);
  out.curve = untrimmed(c);
  if (out.curve.IsNull()) return std::nullopt;
  const gp_Trsf place = out.location.Transformation();
  if (const auto l = Handle(Geom_Line)::DownCast(out.curve); !l.IsNull()) {
    out.line = l->Lin().Transformed(place);
  } else if (const auto k = Handle(Geom_Circle)::DownCast(out.curve); !k.IsNull()) {
    out.circle = k->Circ().Transformed(place);
  } else {
    return std::nullopt;
  }
  return out;
}

// The parameter of a point on the base curve.
double base_parameter(const EdgeCurve& base, const gp_Pnt& p) {
  return base.line ? ElCLib::Parameter(*base.line, p) : ElCLib::Parameter(*base.circle, p);
}

double distance_to(const EdgeCurve& base, const gp_Pnt& p) {
  return base.line
             ? base.line->Distance(p)
             : std::abs(gp_Vec(base.circle->Location(), p)
                            .Crossed(gp_Vec(base.circle->Axis().Direction()))
                            .Magnitude() -
                        base.circle->Radius()) +
                   std::abs(gp_Vec(base.circle->Location(), p).Dot(gp_Vec(base.circle->Axis().Direction())));
}

}  // namespace

std::optional<std::size_t> EdgeChains::next_at(const TopoDS_Vertex& v, std::size_t k) const {
  const int i = vertices_.FindIndex(v);
  if (i == 0) return std::nullopt;
  const auto at = static_cast<std::size_t>(i) - 1;
  if (pole_[at] || vertex_edges_[at].size() != 2) return std::nullopt;
  const std::size_t other = vertex_edges_[at][0] == k ? vertex_edges_[at][1] : vertex_edges_[at][0];
  if (other == k) return std::nullopt;
  return other;
}

bool EdgeChains::linkable(std::size_t k) const {
  const std::vector<EdgeUse>& uses = t_.uses[k];
  if (uses.size() != 2 || uses[0].face == uses[1].face) return false;
  const TopoDS_Edge edge = TopoDS::Edge(t_.edges(static_cast<int>(k) + 1));
  if (BRep_Tool::Degenerated(edge)) return false;
  TopoDS_Vertex a, b;
  TopExp::Vertices(edge, a, b);
  return !a.IsNull() && !b.IsNull() && !a.IsSame(b);
}

bool EdgeChains::same_faces(std::size_t a, std::size_t b) const {
  const auto faces = [&](std::size_t k) { return std::minmax(t_.uses[k][0].face, t_.uses[k][1].face); };
  return faces(a) == faces(b);
}

// One edge along the whole chain: the first link's line or circle over the
// chain's range, with that link's curves on the two faces over it. None
// when a link isn't on that line or circle, or its curves on the faces
// don't run on from the first link's.
namespace {

// The curves of the chain's links, and in `tol` the largest tolerance of
// their edges and vertices; none when a link is no line or circle.
std::optional<std::vector<EdgeCurve>> link_curves(const std::vector<Link>& chain, double& tol) {
  std::vector<EdgeCurve> curves;
  tol = Precision::Confusion();
  for (const Link& link : chain) {
    std::optional<EdgeCurve> c = edge_curve(TopoDS::Edge(link.edge.Oriented(TopAbs_FORWARD)));
    if (!c) return std::nullopt;
    curves.push_back(std::move(*c));
    tol = std::max(tol, BRep_Tool::Tolerance(link.edge));
    for (TopExp_Explorer v(link.edge, TopAbs_VERTEX); v.More(); v.Next())
      tol = std::max(tol, BRep_Tool::Tolerance(TopoDS::Vertex(v.Current())));
  }
  return curves;
}

// Whether every link's curve lies on the first one's line or circle.
bool on_one_curve(const std::vector<EdgeCurve>& curves, double tol) {
  const EdgeCurve& base = curves.front();
  for (std::size_t i = 1; i < curves.size(); ++i) {
    const EdgeCurve& c = curves[i];
    if (c.line.has_value() != base.line.has_value()) return false;
    if (base.circle && std::abs(c.circle->Radius() - base.circle->Radius()) > tol) return false;
    for (const double s : {0.0, 0.5, 1.0}) {
      const gp_Pnt p =
          c.curve->Value(c.first + s * (c.last - c.first)).Transformed(c.location.Transformation());
      if (distance_to(base, p) > tol) return false;
    }
  }
  return true;
}

// Each link's stretch of the base curve's parameter, from where the chain
// enters it to where it leaves; none where a link's end lies off the
// stretch its length gives.
std::optional<std::vector<std::pair<double, double>>> link_stretches(const std::vector<Link>& chain,
                                                                     const std::vector<EdgeCurve>& curves,
                                                                     bool base_along, double tol) {
  const EdgeCurve& base = curves.front();
  const double unit = base.circle ? base.circle->Radius() : 1.0;
  std::vector<std::pair<double, double>> stretches;
  double at = base_along ? base.first : base.last;
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const double length = curves[i].last - curves[i].first;
    const double next = base_along ? at + length : at - length;
    if (i > 0) {
      const gp_Pnt p = BRep_Tool::Pnt(TopExp::LastVertex(chain[i].edge, Standard_True));
      double t = base_parameter(base, p);
      if (base.circle) t += kFullTurn * std::round((next - t) / kFullTurn);
      if (std::abs(t - next) * unit > 10.0 * tol) return std::nullopt;
    }
    stretches.emplace_back(at, next);
    at = next;
  }
  return stretches;
}

// The first link's curve on a face, with the face's surface and placement.
struct OnFace {
  Handle(Geom2d_Curve) curve;
  Handle(Geom_Surface) surface;
  TopLoc_Location location;
};

// The first link's curve on each face, which must run on along every
// other link as that link's own curve there does, the face travelling
// every link the chain's way or every link against it; none where one
// doesn't.
std::optional<std::vector<OnFace>> base_on_faces(const ShellTopology& t, const std::vector<Link>& chain,
                                                 const std::vector<EdgeCurve>& curves,
                                                 const std::vector<std::pair<double, double>>& stretches,
                                                 double tol) {
  const TopoDS_Edge base_edge = TopoDS::Edge(chain.front().edge.Oriented(TopAbs_FORWARD));
  const bool base_along = chain.front().edge.Orientation() != TopAbs_REVERSED;
  const EdgeCurve& base = curves.front();
  std::vector<OnFace> on_faces;
  for (const EdgeUse& use : t.uses[chain.front().key]) {
    const TopoDS_Face face = TopoDS::Face(t.faces[use.face].Oriented(TopAbs_FORWARD));
    double f = 0.0, l = 0.0;
    const Handle(Geom2d_Curve) basis = untrimmed(BRep_Tool::CurveOnSurface(base_edge, face, f, l));
    if (basis.IsNull() ||
        (Handle(Geom2d_Line)::DownCast(basis).IsNull() && Handle(Geom2d_Circle)::DownCast(basis).IsNull()))
      return std::nullopt;
    const std::optional<FaceSurface> s = face_surface_of(face);
    const auto [scale_u, scale_v] = s ? param_scales(s->surface) : std::pair{1.0, 1.0};
    const bool base_forward = use.orientation != TopAbs_REVERSED;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const TopoDS_Edge e = TopoDS::Edge(chain[i].edge.Oriented(TopAbs_FORWARD));
      TopAbs_Orientation link_o = TopAbs_INTERNAL;
      for (const EdgeUse& u : t.uses[chain[i].key])
        if (u.face == use.face) link_o = u.orientation;
      const bool link_forward = link_o == TopAbs_FORWARD;
      const bool link_along = chain[i].edge.Orientation() != TopAbs_REVERSED;
      if (link_o == TopAbs_INTERNAL || (base_forward == link_forward) != (base_along == link_along))
        return std::nullopt;
      double fe = 0.0, le = 0.0;
      const Handle(Geom2d_Curve) link = BRep_Tool::CurveOnSurface(e, face, fe, le);
      if (link.IsNull()) return std::nullopt;
      const EdgeCurve& c = curves[i];
      const double middle = 0.5 * (stretches[i].first + stretches[i].second);
      for (const double s01 : {0.0, 0.5, 1.0}) {
        const double te = fe + s01 * (le - fe);
        const gp_Pnt p = c.curve->Value(te).Transformed(c.location.Transformation());
        double tb = base_parameter(base, p);
        if (base.circle) tb += kFullTurn * std::round((middle - tb) / kFullTurn);
        const gp_Pnt2d a = basis->Value(tb);
        const gp_Pnt2d b = link->Value(te);
        if (std::hypot((a.X() - b.X()) * scale_u, (a.Y() - b.Y()) * scale_v) > 10.0 * tol)
          return std::nullopt;
      }
    }
    OnFace& on = on_faces.emplace_back();
    on.curve = basis;
    on.surface = BRep_Tool::Surface(face, on.location);
  }
  return on_faces;
}

// A line or circle on a face whose parameter t' becomes t = sense · t' +
// shift: the same points at the new parameters.
Handle(Geom2d_Curve) reparameterised(const Handle(Geom2d_Curve) & on, double sense, double shift) {
  if (const auto line = Handle(Geom2d_Line)::DownCast(on); !line.IsNull()) {
    const gp_Lin2d l = line->Lin2d();
    return new Geom2d_Line(l.Location().Translated(shift * gp_Vec2d(l.Direction())),
                           gp_Dir2d(sense * gp_Vec2d(l.Direction())));
  }
  const gp_Circ2d c = Handle(Geom2d_Circle)::DownCast(on)->Circ2d();
  const gp_Vec2d x(c.XAxis().Direction());
  const gp_Vec2d y(c.YAxis().Direction());
  const gp_Ax22d turned(c.Location(), gp_Dir2d(std::cos(shift) * x + std::sin(shift) * y),
                        gp_Dir2d(sense * (-std::sin(shift) * x + std::cos(shift) * y)));
  return new Geom2d_Circle(gp_Circ2d(turned, c.Radius()));
}

}  // namespace

std::optional<EdgeChains::ChainEdge> EdgeChains::chain_edge(const std::vector<Link>& chain) const {
  // Whether the chain runs the way the first link's curve does.
  const bool base_along = chain.front().edge.Orientation() != TopAbs_REVERSED;
  double tol = 0.0;
  const std::optional<std::vector<EdgeCurve>> curves = link_curves(chain, tol);
  if (!curves || !on_one_curve(*curves, tol)) return std::nullopt;
  const EdgeCurve& base = curves->front();
  const auto stretches = link_stretches(chain, *curves, base_along, tol);
  if (!stretches) return std::nullopt;
  const double end = stretches->back().second;
  const double lo = base_along ? base.first : end;
  const double hi = base_along ? end : base.last;
  if (base.circle && hi - lo > kFullTurn + 1e-9) return std::nullopt;
  const std::optional<std::vector<OnFace>> on_faces = base_on_faces(t_, chain, *curves, *stretches, tol);
  if (!on_faces) return std::nullopt;
  // A circle's edge runs from 0, turning the way its curve on a plane runs
  // counterclockwise: a file's writer puts a circle on a face that runs
  // clockwise, or over a range past its period's end, as a spline. Its
  // parameter becomes t = sense · t' + shift of the old one's.
  double sense = 1.0;
  double shift = 0.0;
  if (base.circle) {
    for (const OnFace& on : *on_faces)
      if (const auto c = Handle(Geom2d_Circle)::DownCast(on.curve); !c.IsNull() && !c->Circ2d().IsDirect())
        sense = -1.0;
    shift = sense > 0.0 ? lo : hi;
  }
  const auto moved = [&](double t) { return sense * (t - shift); };  // old parameter to new
  const double from = std::min(moved(lo), moved(hi));
  const double to = std::max(moved(lo), moved(hi));
  Handle(Geom_Curve) curve3d = base.curve;
  if (base.circle && (sense < 0.0 || shift != 0.0)) {
    const gp_Circ c = Handle(Geom_Circle)::DownCast(base.curve)->Circ();
    const gp_Vec x =
        std::cos(shift) * gp_Vec(c.XAxis().Direction()) + std::sin(shift) * gp_Vec(c.YAxis().Direction());
    curve3d =
        new Geom_Circle(gp_Ax2(c.Location(), sense * gp_Vec(c.Axis().Direction()), gp_Dir(x)), c.Radius());
  }
  const BRep_Builder builder;
  TopoDS_Edge out;
  builder.MakeEdge(out, curve3d, base.location, tol);
  const TopoDS_Vertex chain_start = TopExp::FirstVertex(chain.front().edge, Standard_True);
  const TopoDS_Vertex chain_end = TopExp::LastVertex(chain.back().edge, Standard_True);
  // The chain's ends at the old parameter's low and high ends.
  const TopoDS_Vertex at_lo = base_along ? chain_start : chain_end;
  const TopoDS_Vertex at_hi = base_along ? chain_end : chain_start;
  builder.Add(out, (sense > 0.0 ? at_lo : at_hi).Oriented(TopAbs_FORWARD));
  builder.Add(out, (sense > 0.0 ? at_hi : at_lo).Oriented(TopAbs_REVERSED));
  builder.Range(out, from, to, Standard_True);
  for (const OnFace& on : *on_faces) {
    Handle(Geom2d_Curve) curve = on.curve;
    if (sense < 0.0 || shift != 0.0) {
      curve = reparameterised(on.curve, sense, shift);
      // The new curve gives the points the old one gave.
      for (const double t : {lo, 0.5 * (lo + hi), hi})
        if (curve->Value(moved(t)).Distance(on.curve->Value(t)) > 1e-9 * std::max(1.0, std::abs(t)))
          return std::nullopt;
    }
    builder.UpdateEdge(out, curve, on.surface, on.location, tol);
    builder.Range(out, on.surface, on.location, from, to);
  }
  if (curve3d->Value(from)
          .Transformed(base.location.Transformation())
          .Distance(base.curve->Value(sense > 0.0 ? lo : hi).Transformed(base.location.Transformation())) >
      1e-9 * std::max(1.0, std::abs(hi)))
    return std::nullopt;
  builder.SameParameter(out, Standard_True);
  builder.SameRange(out, Standard_True);
  if (at_lo.IsSame(at_hi)) out.Closed(Standard_True);
  return ChainEdge{out, sense < 0.0};
}

std::vector<TopoDS_Face> EdgeChains::joined() {
  // The edges at each vertex, degenerated ones marking poles.
  for (std::size_t k = 0; k < t_.uses.size(); ++k) {
    const TopoDS_Edge edge = TopoDS::Edge(t_.edges(static_cast<int>(k) + 1));
    TopoDS_Vertex a, b;
    TopExp::Vertices(edge, a, b);
    for (const TopoDS_Vertex& v : {a, b}) {
      if (v.IsNull()) continue;
      const auto i = static_cast<std::size_t>(vertices_.Add(v)) - 1;
      if (i >= vertex_edges_.size()) {
        vertex_edges_.resize(i + 1);
        pole_.resize(i + 1, false);
      }
      if (BRep_Tool::Degenerated(edge)) pole_[i] = true;
      if (vertex_edges_[i].empty() || vertex_edges_[i].back() != k) vertex_edges_[i].push_back(k);
    }
  }
  std::vector<bool> done(t_.uses.size(), false);
  std::vector<std::vector<Link>> chains;
  for (std::size_t k = 0; k < t_.uses.size(); ++k) {
    if (done[k] || !linkable(k)) continue;
    done[k] = true;
    const TopoDS_Edge edge = TopoDS::Edge(t_.edges(static_cast<int>(k) + 1));
    // Back from the edge's start, then on from its end.
    std::vector<Link> back;
    std::vector<Link> on;
    bool ring = false;
    for (const bool forwards : {false, true}) {
      std::vector<Link>& list = forwards ? on : back;
      TopoDS_Edge at = TopoDS::Edge(edge.Oriented(forwards ? TopAbs_FORWARD : TopAbs_REVERSED));
      std::size_t at_key = k;
      while (true) {
        const TopoDS_Vertex v = TopExp::LastVertex(at, Standard_True);
        const std::optional<std::size_t> next = next_at(v, at_key);
        if (!next) break;
        if (*next == k) {
          ring = true;
          break;
        }
        if (done[*next] || !linkable(*next) || !same_faces(k, *next)) break;
        const TopoDS_Edge n = TopoDS::Edge(t_.edges(static_cast<int>(*next) + 1));
        const TopoDS_Edge along =
            TopoDS::Edge(n.Oriented(TopExp::FirstVertex(n).IsSame(v) ? TopAbs_FORWARD : TopAbs_REVERSED));
        done[*next] = true;
        list.push_back({along, *next});
        at = along;
        at_key = *next;
      }
      if (ring) break;
    }
    std::vector<Link> chain;
    for (auto it = back.rbegin(); it != back.rend(); ++it)
      chain.push_back({TopoDS::Edge(it->edge.Reversed()), it->key});
    chain.push_back({TopoDS::Edge(edge.Oriented(TopAbs_FORWARD)), k});
    for (const Link& l : on) chain.push_back(l);
    if (chain.size() >= 2) chains.push_back(std::move(chain));
  }
  // Each chain's edge is made of its links and their vertices alone: the
  // chains are made on the pool, chains with a vertex in common in rounds
  // apart.
  std::vector<std::vector<const TopoDS_TShape*>> touched(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c)
    for (const Link& link : chains[c]) add_touched(touched[c], link.edge);
  std::vector<std::optional<ChainEdge>> made(chains.size());
  for (const std::vector<std::size_t>& round : rounds_apart(touched))
    pool::run_items(round.size(), [&](std::size_t i) { made[round[i]] = chain_edge(chains[round[i]]); });
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (!made[c]) continue;
    const std::vector<Link>& chain = chains[c];
    for (const EdgeUse& use : t_.uses[chain.front().key]) {
      std::map<std::size_t, TopoDS_Edge>& in_face = replaced_[use.face];
      // In the face, the chain's edge takes the base link's place, in the
      // base link's sense there.
      in_face[chain.front().key] = TopoDS::Edge(
          made[c]->edge.Oriented(made[c]->reversed ? TopAbs::Reverse(use.orientation) : use.orientation));
      for (std::size_t i = 1; i < chain.size(); ++i) in_face[chain[i].key] = TopoDS_Edge();
    }
  }
  if (replaced_.empty()) return faces_;
  std::vector<TopoDS_Face> out = faces_;
  for (const auto& [f, edges] : replaced_) {
    out[f] = with_edges(faces_[f], [&](const TopoDS_Edge& e) -> std::optional<TopoDS_Shape> {
      const int i = t_.edges.FindIndex(e);
      const auto found = i == 0 ? edges.end() : edges.find(static_cast<std::size_t>(i) - 1);
      if (found == edges.end()) return std::nullopt;
      return found->second;
    });
  }
  return out;
}

}  // namespace corvantile::brep
