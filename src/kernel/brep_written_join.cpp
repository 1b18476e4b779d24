// The written form's first pass: groups of faces on one analytic surface
// joined into one face, in rounds of groups that touch nothing in common.

#include <BRepCheck_Analyzer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Pnt2d.hxx>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "core/util/pool.h"
#include "kernel/brep_written.h"
#include "kernel/brep_written_internal.h"

namespace corvantile::brep {

namespace {

// --- areas ------------------------------------------------------------------------

// W with dW/dv the area of the surface per unit of (u, v): the area of a
// region of the parameter plane is −∮ W(v) du round its boundary.
double area_primitive(const AnalyticSurface& s, double v) {
  switch (s.kind) {
    case Analytic::plane:
      return v;
    case Analytic::cylinder:
      return s.radius * v;
    case Analytic::cone:
      return s.radius * v + 0.5 * std::sin(s.semi_angle) * v * v;
    case Analytic::sphere:
      return s.radius * s.radius * std::sin(v);
    case Analytic::torus:
      return s.minor * (s.radius * v + s.minor * std::sin(v));
  }
  return 0.0;
}

// −∫ W(v) du along the curve from `first` to `last`, its points carried by
// `map` onto the surface's parameters: Gauss–Legendre of 8 points over each
// half of each span of a spline between its knots (over halves of the
// whole range for other curves).
double boundary_area(const AnalyticSurface& s, const ParamMap& map, const Handle(Geom2d_Curve) & curve,
                     double first, double last) {
  static constexpr double kNodes[] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                      -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                      0.7966664774136267,  0.9602898564975363};
  static constexpr double kWeights[] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                        0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                        0.2223810344533745, 0.1012285362903763};
  std::vector<double> breaks{std::min(first, last)};
  if (const auto spline = Handle(Geom2d_BSplineCurve)::DownCast(untrimmed(curve)); !spline.IsNull())
    for (int k = 1; k <= spline->NbKnots(); ++k)
      if (const double t = spline->Knot(k); t > breaks.front() && t < std::max(first, last))
        breaks.push_back(t);
  breaks.push_back(std::max(first, last));
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    for (int h = 0; h < 2; ++h) {
      const double lo = breaks[i] + 0.5 * h * (breaks[i + 1] - breaks[i]);
      const double half = 0.25 * (breaks[i + 1] - breaks[i]);
      const double mid = lo + half;
      for (int n = 0; n < 8; ++n) {
        gp_Pnt2d p;
        gp_Vec2d d;
        curve->D1(mid + half * kNodes[n], p, d);
        const gp_Pnt2d q = map(p);
        const double du = map.a * d.X() + map.b * d.Y();
        sum += kWeights[n] * area_primitive(s, q.Y()) * du * half;
      }
    }
  }
  return last >= first ? -sum : sum;
}

// --- joining a group of faces ---------------------------------------------------

// One use of an edge by the face being made, in the made face's own wires.
struct Piece {
  TopoDS_Edge edge;  // oriented as the face uses it
  std::size_t key = 0;
  Handle(Geom2d_Curve) curve;  // on the made face's surface
  double first = 0.0;
  double last = 0.0;
  bool degenerated = false;
  gp_Pnt2d start;
  gp_Pnt2d end;
  TopoDS_Vertex from;
  TopoDS_Vertex to;
};

Piece piece_of(const TopoDS_Edge& edge, std::size_t key, Handle(Geom2d_Curve) curve, double first,
               double last) {
  Piece p;
  p.edge = edge;
  p.key = key;
  p.curve = std::move(curve);
  p.first = first;
  p.last = last;
  p.degenerated = BRep_Tool::Degenerated(edge);
  const gp_Pnt2d a = p.curve->Value(first);
  const gp_Pnt2d b = p.curve->Value(last);
  const bool forward = edge.Orientation() != TopAbs_REVERSED;
  p.start = forward ? a : b;
  p.end = forward ? b : a;
  p.from = TopExp::FirstVertex(edge, Standard_True);
  p.to = TopExp::LastVertex(edge, Standard_True);
  return p;
}

// An arc of a cap's rim: an edge the group shares with the other faces, as
// the group's face travels it in the shell, with its circle and range.
struct CapArc {
  std::size_t key = 0;
  TopoDS_Edge edge;
  gp_Circ circle;
  double first = 0.0;
  double last = 0.0;
};

class GroupJoin {
 public:
  GroupJoin(const ShellTopology& shell, const std::vector<std::size_t>& group, const TwinEdges& twins)
      : shell_(shell), group_(group), twins_(twins) {}
  // The twins made for the face, beside those it was given.
  [[nodiscard]] const TwinEdges& new_twins() const { return new_twins_; }

  // The face the group makes, oriented as the group's faces are; none when
  // it can't be made or doesn't check out, or when a file's reader would
  // take it for another face (`declined`).
  std::optional<TopoDS_Face> join();
  [[nodiscard]] bool declined() const { return declined_; }

 private:
  bool map_faces();
  bool place_faces();
  bool gather_pieces();
  bool chain_wires();
  [[nodiscard]] gp_Vec2d heading(const Piece& p, bool at_end) const;
  [[nodiscard]] bool poles_readable() const;
  std::optional<TopoDS_Face> build();
  [[nodiscard]] bool same_area(const TopoDS_Face& face, const AnalyticSurface& on) const;
  std::optional<TopoDS_Face> join_as_cap();
  // The group's boundary as arcs of circles; none when an edge of it is no
  // arc or is not met by two faces.
  [[nodiscard]] std::optional<std::vector<CapArc>> cap_rim() const;
  // Whether the group's faces face away from their surface's centre, all
  // alike; none when they differ.
  [[nodiscard]] std::optional<bool> faces_away() const;
  [[nodiscard]] bool on_curves() const;
  TopoDS_Edge twin(std::size_t key);
  [[nodiscard]] double gap(const gp_Pnt2d& p, const gp_Pnt2d& q) const {
    return std::hypot((p.X() - q.X()) * scales_.first, (p.Y() - q.Y()) * scales_.second);
  }
  // The curve of the edge on group face `f` (its k-th member), carried onto
  // the made face's surface.
  Handle(Geom2d_Curve)
      carried(std::size_t member, const TopoDS_Edge& edge, double& first, double& last) const;

  const ShellTopology& shell_;
  const std::vector<std::size_t>& group_;
  const TwinEdges& twins_;
  TwinEdges new_twins_;
  bool declined_ = false;
  AnalyticSurface surface_;
  std::pair<double, double> periods_{};
  std::pair<double, double> scales_{};
  double tolerance_ = Precision::Confusion();
  std::vector<ParamMap> maps_;                    // per member: its parameters to the made face's
  std::vector<bool> turned_;                      // per member: its map turns the plane over
  bool reversed_ = false;                         // the made face's orientation
  bool turned_frame_ = false;                     // the surface's frame turned from the first member's
  std::map<std::size_t, std::size_t> member_of_;  // face number → member
  std::vector<Piece> pieces_;
  std::vector<std::vector<std::size_t>> wires_;
  // Edges that are the made face's seam: key → (forward curve, reversed curve).
  std::map<std::size_t, std::pair<Handle(Geom2d_Curve), Handle(Geom2d_Curve)>> seams_;
};

TopoDS_Edge GroupJoin::twin(std::size_t key) {
  if (const auto found = twins_.find(key); found != twins_.end()) return found->second;
  const auto [at, fresh] = new_twins_.emplace(key, TopoDS_Edge());
  if (fresh) at->second = twin_of(TopoDS::Edge(shell_.edges(static_cast<int>(key) + 1)));
  return at->second;
}

// Whether every piece's curve on the made face's surface runs along its
// edge's curve in space, within the edge's tolerance.
bool GroupJoin::on_curves() const {
  for (const Piece& piece : pieces_) {
    if (piece.degenerated) continue;
    double first = 0.0, last = 0.0;
    const Handle(Geom_Curve) curve = BRep_Tool::Curve(piece.edge, first, last);
    if (curve.IsNull()) return false;
    const double tol = 2.0 * BRep_Tool::Tolerance(piece.edge) + Precision::Confusion();
    for (const double s : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const double t = piece.first + s * (piece.last - piece.first);
      const gp_Pnt2d uv = piece.curve->Value(t);
      if (point_on(surface_, uv.X(), uv.Y()).Distance(curve->Value(t)) > tol) return false;
    }
  }
  return true;
}

// Whether the made face encloses the area its members do, each member's
// taken in its own parameters, and lies on their side of the surface.
bool GroupJoin::same_area(const TopoDS_Face& face, const AnalyticSurface& on) const {
  double members = 0.0;
  double sizes = 0.0;
  for (const std::size_t f : group_) {
    const FaceSurface& s = *shell_.surfaces[f];
    const TopoDS_Face forward = TopoDS::Face(shell_.faces[f].Oriented(TopAbs_FORWARD));
    double area = 0.0;
    for (const auto& [k, o] : shell_.face_edges[f]) {
      const TopoDS_Edge edge = TopoDS::Edge(shell_.edges(static_cast<int>(k) + 1).Oriented(o));
      double first = 0.0, last = 0.0;
      const Handle(Geom2d_Curve) curve = BRep_Tool::CurveOnSurface(edge, forward, first, last);
      if (curve.IsNull()) return false;
      const double part = boundary_area(s.surface, s.to_surface, curve, first, last);
      area += o == TopAbs_REVERSED ? -part : part;
    }
    if (s.to_surface.turns_over()) area = -area;
    if (!(area > 0.0)) return false;
    members += area;
    sizes += std::abs(area);
  }
  const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
  double made = 0.0;
  for (TopExp_Explorer x(forward, TopAbs_EDGE); x.More(); x.Next()) {
    double first = 0.0, last = 0.0;
    const Handle(Geom2d_Curve) curve =
        BRep_Tool::CurveOnSurface(TopoDS::Edge(x.Current()), forward, first, last);
    if (curve.IsNull()) return false;
    const double part = boundary_area(on, ParamMap{}, curve, first, last);
    made += x.Current().Orientation() == TopAbs_REVERSED ? -part : part;
  }
  return made > 0.0 && std::abs(made - members) <= kSameMeasure * sizes;
}

Handle(Geom2d_Curve) GroupJoin::carried(std::size_t member, const TopoDS_Edge& edge, double& first,
                                        double& last) const {
  const TopoDS_Face face = TopoDS::Face(shell_.faces[group_[member]].Oriented(TopAbs_FORWARD));
  const Handle(Geom2d_Curve) own = BRep_Tool::CurveOnSurface(edge, face, first, last);
  if (own.IsNull()) return own;
  if (maps_[member].is_identity()) return own;
  Handle(Geom2d_Curve) moved = Handle(Geom2d_Curve)::DownCast(own->Copy());
  moved->Transform(maps_[member].transformation());
  return moved;
}

bool GroupJoin::map_faces() {
  const FaceSurface& first = *shell_.surfaces[group_[0]];
  surface_ = first.surface;
  periods_ = periods_of(surface_.kind);
  scales_ = param_scales(surface_);
  for (const std::size_t f : group_) {
    tolerance_ = std::max(tolerance_, BRep_Tool::Tolerance(shell_.faces[f]));
    for (const auto& [k, o] : shell_.face_edges[f])
      tolerance_ =
          std::max(tolerance_, BRep_Tool::Tolerance(TopoDS::Edge(shell_.edges(static_cast<int>(k) + 1))));
  }
  for (std::size_t m = 0; m < group_.size(); ++m) {
    const FaceSurface& s = *shell_.surfaces[group_[m]];
    const std::optional<ParamMap> onto = param_map(surface_, s.surface, 2.0 * tolerance_);
    if (!onto) return false;
    maps_.push_back(onto->after(s.to_surface));
    turned_.push_back(maps_.back().turns_over());
    const bool reversed = is_reversed(shell_.faces[group_[m]]) != turned_.back();
    if (m == 0) reversed_ = reversed;
    if (reversed != reversed_) return false;
    member_of_[group_[m]] = m;
  }
  return true;
}

// Places the members on the made face's parameter plane: each shifted by
// whole periods into one window of each periodic parameter, which a file's
// reader takes the surface's parameters in (from 0 to the period). The
// window of the turn starts where a member starts and none runs across it,
// the surface's frame turned to start there; a torus's tube turns from its
// outer equator, where no member may run across the window's start. The
// members then meet across their shared edges where they meet in space,
// and the edges on the window's ends are the made face's seam.
bool GroupJoin::place_faces() {
  const auto [pu, pv] = periods_;
  if (pu == 0.0 && pv == 0.0) return true;
  struct Range {
    double lo_u = std::numeric_limits<double>::infinity();
    double hi_u = -std::numeric_limits<double>::infinity();
    double lo_v = std::numeric_limits<double>::infinity();
    double hi_v = -std::numeric_limits<double>::infinity();
  };
  std::vector<Range> ranges(group_.size());
  // Edges inside the group (both uses by members), each as its own range.
  std::vector<Range> inner;
  for (std::size_t m = 0; m < group_.size(); ++m) {
    for (const auto& [k, o] : shell_.face_edges[group_[m]]) {
      double first = 0.0, last = 0.0;
      const Handle(Geom2d_Curve) curve =
          carried(m, TopoDS::Edge(shell_.edges(static_cast<int>(k) + 1).Oriented(o)), first, last);
      if (curve.IsNull()) return false;
      const std::vector<EdgeUse>& uses = shell_.uses[k];
      const bool is_inner = uses.size() == 2 && uses[0].face == group_[m] &&
                            member_of_.contains(uses[1].face) &&
                            (uses[1].face != group_[m] || uses[1].orientation != o);
      Range edge_range;
      for (int i = 0; i <= 8; ++i) {
        const gp_Pnt2d p = curve->Value(first + i * (last - first) / 8.0);
        for (Range* r : {&ranges[m], &edge_range}) {
          r->lo_u = std::min(r->lo_u, p.X());
          r->hi_u = std::max(r->hi_u, p.X());
          r->lo_v = std::min(r->lo_v, p.Y());
          r->hi_v = std::max(r->hi_v, p.Y());
        }
      }
      if (is_inner) inner.push_back(edge_range);
    }
  }
  constexpr double kSlack = 1e-7;
  // The whole periods that bring a member's middle into the window from
  // `start`; none when the member then runs out of it.
  const auto periods_in = [](double lo, double hi, double start, double period) -> std::optional<double> {
    const double k = std::floor((0.5 * (lo + hi) - start) / period);
    if (lo - k * period < start - kSlack || hi - k * period > start + period + kSlack) return std::nullopt;
    return k;
  };
  // A window's start: where a member starts and none runs across, and
  // where the members leave a gap below it if they can (a face that
  // doesn't go all the way round needs no seam). Where they go all the way
  // round, a start the members meet across at points alone (a band pinched
  // to a point) rather than along an edge: the face then needs no seam
  // either, where one would cut it into two wires that touch.
  const auto window_start = [&](double period, bool along_u,
                                std::vector<double> candidates) -> std::optional<double> {
    const auto lo = [&](const Range& r) { return along_u ? r.lo_u : r.lo_v; };
    const auto hi = [&](const Range& r) { return along_u ? r.hi_u : r.hi_v; };
    const auto on_line = [&](const Range& r, double start) {
      const double k = std::round((lo(r) - start) / period);
      return std::abs(lo(r) - start - k * period) <= kSlack && std::abs(hi(r) - start - k * period) <= kSlack;
    };
    for (const Range& r : ranges) candidates.push_back(lo(r));
    std::optional<double> fitting;
    std::optional<double> seamless;
    for (const double start : candidates) {
      bool fits = true;
      bool gap = true;
      for (const Range& r : ranges) {
        const std::optional<double> k = periods_in(lo(r), hi(r), start, period);
        if (!k) {
          fits = false;
          break;
        }
        if (std::abs(hi(r) - *k * period - (start + period)) <= kSlack) gap = false;
      }
      if (!fits) continue;
      if (gap) return start;
      if (!fitting) fitting = start;
      if (!seamless && std::ranges::none_of(inner, [&](const Range& r) { return on_line(r, start); }))
        seamless = start;
    }
    return seamless ? seamless : fitting;
  };
  double start_u = 0.0;
  if (pu > 0.0) {
    const std::optional<double> found = window_start(pu, true, {});
    if (!found) return false;
    start_u = *found;
  }
  double start_v = 0.0;
  if (pv > 0.0) {
    // The tube's own start first: its outer equator.
    const std::optional<double> found = window_start(pv, false, {0.0});
    if (!found) return false;
    start_v = *found;
  }
  for (std::size_t m = 0; m < group_.size(); ++m) {
    const double ku = pu > 0.0 ? *periods_in(ranges[m].lo_u, ranges[m].hi_u, start_u, pu) : 0.0;
    const double kv = pv > 0.0 ? *periods_in(ranges[m].lo_v, ranges[m].hi_v, start_v, pv) : 0.0;
    maps_[m] = maps_[m].shifted(-ku * pu - start_u, -kv * pv);
  }
  if (start_u != 0.0) {
    // The frame turned by start_u about its axis, keeping its handedness.
    const gp_Ax3& f = surface_.frame;
    const gp_Vec x = std::cos(start_u) * gp_Vec(f.XDirection()) + std::sin(start_u) * gp_Vec(f.YDirection());
    gp_Ax3 turned(f.Location(), f.Direction(), gp_Dir(x));
    if (!f.Direct()) turned.YReverse();
    surface_.frame = turned;
    turned_frame_ = true;
  }
  return true;
}

// The pieces of the made face's boundary: every use of an edge by a member
// but the edges two members share, which drop out where the members meet
// across them and become the seam where the surface closes on itself there.
bool GroupJoin::gather_pieces() {
  for (std::size_t m = 0; m < group_.size(); ++m) {
    const std::size_t f = group_[m];
    for (const auto& [k, o] : shell_.face_edges[f]) {
      const std::vector<EdgeUse>& uses = shell_.uses[k];
      const TopoDS_Edge edge = TopoDS::Edge(shell_.edges(static_cast<int>(k) + 1));
      std::size_t in_group = 0;
      for (const EdgeUse& u : uses) in_group += member_of_.contains(u.face) ? 1 : 0;
      const bool shared = uses.size() == 2 && in_group == 2 && uses[0].face != uses[1].face;
      if (uses.size() > 2) return false;
      double first = 0.0, last = 0.0;
      const Handle(Geom2d_Curve) curve = carried(m, TopoDS::Edge(edge.Oriented(o)), first, last);
      if (curve.IsNull()) return false;
      const TopAbs_Orientation made = turned_[m] ? TopAbs::Reverse(o) : o;
      if (!shared) {
        pieces_.push_back(piece_of(TopoDS::Edge(edge.Oriented(made)), k, curve, first, last));
        if (uses.size() == 2 && uses[0].face == uses[1].face) {
          auto& seam = seams_[k];
          (made == TopAbs_FORWARD ? seam.first : seam.second) = curve;
        }
        continue;
      }
      // A shared edge is taken once, from the member that uses it first.
      if (uses[0].face != f) continue;
      const std::size_t other = member_of_.at(uses[1].face);
      double f1 = 0.0, l1 = 0.0;
      const TopAbs_Orientation o1 = uses[1].orientation;
      const Handle(Geom2d_Curve) across = carried(other, TopoDS::Edge(edge.Oriented(o1)), f1, l1);
      if (across.IsNull()) return false;
      const TopAbs_Orientation made1 = turned_[other] ? TopAbs::Reverse(o1) : o1;
      if (made1 == made) return false;
      const auto [pu, pv] = periods_;
      const double tol = 2.0 * BRep_Tool::Tolerance(edge) + Precision::Confusion();
      std::optional<std::pair<double, double>> jump;
      for (const double s : {0.0, 0.5, 1.0}) {
        const gp_Pnt2d a = curve->Value(first + s * (last - first));
        const gp_Pnt2d b = across->Value(f1 + s * (l1 - f1));
        const double du = a.X() - b.X();
        const double dv = a.Y() - b.Y();
        const double ku = pu > 0.0 ? std::round(du / pu) : 0.0;
        const double kv = pv > 0.0 ? std::round(dv / pv) : 0.0;
        if (gap(gp_Pnt2d(du - ku * pu, dv - kv * pv), gp_Pnt2d(0.0, 0.0)) > 1e3 * tol) return false;
        if (point_on(surface_, a.X(), a.Y()).Distance(point_on(surface_, b.X(), b.Y())) > tol) return false;
        if (jump && (jump->first != ku || jump->second != kv)) return false;
        jump = std::pair{ku, kv};
      }
      if (jump->first == 0.0 && jump->second == 0.0) continue;
      pieces_.push_back(piece_of(TopoDS::Edge(edge.Oriented(made)), k, curve, first, last));
      pieces_.push_back(piece_of(TopoDS::Edge(edge.Oriented(made1)), k, across, f1, l1));
      seams_[k] = made == TopAbs_FORWARD ? std::pair{curve, across} : std::pair{across, curve};
    }
  }
  for (const auto& [k, seam] : seams_)
    if (seam.first.IsNull() || seam.second.IsNull()) return false;
  return !pieces_.empty();
}

// The way a piece runs on the parameter plane (its units scaled to
// lengths) as it leaves its start, or arrives at its end: the chord over
// its first or last hundredth.
gp_Vec2d GroupJoin::heading(const Piece& p, bool at_end) const {
  const bool forward = p.edge.Orientation() != TopAbs_REVERSED;
  const double step = 0.01 * (p.last - p.first);
  const double from_t = at_end ? (forward ? p.last - step : p.first + step) : (forward ? p.first : p.last);
  const double to_t = at_end ? (forward ? p.last : p.first) : (forward ? p.first + step : p.last - step);
  const gp_Pnt2d a = p.curve->Value(from_t);
  const gp_Pnt2d b = p.curve->Value(to_t);
  return {(b.X() - a.X()) * scales_.first, (b.Y() - a.Y()) * scales_.second};
}

// The pieces in closed wires, each piece followed by one that starts where
// it ends, in space and on the surface. Where the boundary passes a point
// twice, the wire turns there as far left as it can: the face lies on the
// left of its wires.
bool GroupJoin::chain_wires() {
  std::vector<bool> used(pieces_.size(), false);
  const double close = 100.0 * tolerance_ + 1e-6;
  for (std::size_t s = 0; s < pieces_.size(); ++s) {
    if (used[s]) continue;
    std::vector<std::size_t> wire{s};
    used[s] = true;
    std::size_t at = s;
    for (std::size_t steps = 0;; ++steps) {
      if (steps > pieces_.size()) return false;
      std::vector<std::size_t> next;
      const auto consider = [&](std::size_t p) {
        if (pieces_[p].from.IsSame(pieces_[at].to) && gap(pieces_[p].start, pieces_[at].end) <= close)
          next.push_back(p);
      };
      consider(s);
      for (std::size_t p = 0; p < pieces_.size(); ++p)
        if (!used[p]) consider(p);
      if (next.empty()) return false;
      std::size_t chosen = next.front();
      if (next.size() > 1) {
        const gp_Vec2d in = heading(pieces_[at], true);
        double best = -std::numeric_limits<double>::infinity();
        double second = best;
        for (const std::size_t p : next) {
          const gp_Vec2d out = heading(pieces_[p], false);
          const double turn = std::atan2(in.Crossed(out), in.Dot(out));
          if (turn > best) {
            second = best;
            best = turn;
            chosen = p;
          } else if (turn > second) {
            second = turn;
          }
        }
        if (best - second <= 1e-6) return false;
      }
      if (chosen == s) break;
      used[chosen] = true;
      wire.push_back(chosen);
      at = chosen;
    }
    wires_.push_back(std::move(wire));
  }
  return true;
}

// Whether the made face's poles are as a file's reader takes them. A file
// holds no edges at poles: a reader puts them back between the edges that
// meet there, and it may take the face for the other side of its boundary
// where a curve other than a meridian runs into a pole, or, on a face
// with a pole, where the seam meets a curve other than a parallel or a
// meridian.
bool GroupJoin::poles_readable() const {
  // Curves along one parameter alone.
  const auto along = [](const Piece& p, bool meridian) {
    const gp_Pnt2d m = p.curve->Value(0.5 * (p.first + p.last));
    const auto c = [&](const gp_Pnt2d& q) { return meridian ? q.X() : q.Y(); };
    return std::abs(c(p.start) - c(m)) <= 1e-9 && std::abs(c(p.end) - c(m)) <= 1e-9;
  };
  const bool poles = std::ranges::any_of(pieces_, [](const Piece& p) { return p.degenerated; });
  if (!poles) return true;
  for (const std::vector<std::size_t>& wire : wires_) {
    const std::size_t n = wire.size();
    const auto at = [&](std::size_t i) -> const Piece& { return pieces_[wire[i % n]]; };
    for (std::size_t i = 0; i < n; ++i) {
      const Piece& p = at(i);
      const Piece& after = at(i + 1);
      if (p.degenerated == after.degenerated) {
        // Two curves meet: on the seam, a seam or a parallel beside it.
        const bool p_seam = seams_.contains(p.key);
        const bool after_seam = seams_.contains(after.key);
        if (p.degenerated || p_seam == after_seam) continue;
        // A meridian meeting the seam away from a pole runs on along it
        // (the boundary of a face whose members end on the seam's
        // meridian, as where box corners cut a sphere): a reader puts
        // both on the seam's side it reaches them from.
        const Piece& other = p_seam ? after : p;
        if (!along(other, false) && !along(other, true)) return false;
        continue;
      }
      // A pole and a curve meet: the curve is a meridian.
      if (!along(p.degenerated ? after : p, true)) return false;
    }
  }
  return true;
}

// Twice the signed area the wire encloses on the made face's parameter
// plane, its pieces sampled.
double wire_area(const std::vector<Piece>& wire) {
  double area = 0.0;
  gp_Pnt2d prev = wire.front().start;
  for (const Piece& piece : wire) {
    const bool forward = piece.edge.Orientation() != TopAbs_REVERSED;
    for (int i = 1; i <= 8; ++i) {
      const double s = i / 8.0;
      const double t = forward ? piece.first + s * (piece.last - piece.first)
                               : piece.last - s * (piece.last - piece.first);
      const gp_Pnt2d q = piece.curve->Value(t);
      area += prev.X() * q.Y() - q.X() * prev.Y();
      prev = q;
    }
  }
  return area;
}

std::optional<TopoDS_Face> GroupJoin::build() {
  const FaceSurface& first = *shell_.surfaces[group_[0]];
  Handle(Geom_Surface) surface;
  TopLoc_Location location;
  if (first.own && !turned_frame_) {
    surface = Handle(Geom_Surface)::DownCast(first.geometry->Copy());
    location = first.location;
  } else {
    surface = make_surface(surface_);
  }
  if (surface.IsNull()) return std::nullopt;
  const BRep_Builder builder;
  // Runs of degenerated edges at one pole become one edge across the run
  // (each wire read from a piece that starts no run).
  std::vector<std::vector<Piece>> wires;
  for (std::vector<std::size_t> wire : wires_) {
    const auto starts_run = [&](std::size_t i) {
      const std::size_t before = wire[(i + wire.size() - 1) % wire.size()];
      return pieces_[wire[i]].degenerated && pieces_[before].degenerated;
    };
    std::size_t first_piece = 0;
    while (first_piece < wire.size() && starts_run(first_piece)) ++first_piece;
    if (first_piece == wire.size()) return std::nullopt;
    std::rotate(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(first_piece), wire.end());
    std::vector<Piece> out;
    for (const std::size_t p : wire) {
      const Piece& piece = pieces_[p];
      if (!out.empty() && piece.degenerated && out.back().degenerated && out.back().to.IsSame(piece.from)) {
        Piece& run = out.back();
        const gp_Vec2d along(run.start, piece.end);
        if (along.Magnitude() <= Precision::PConfusion()) return std::nullopt;
        TopoDS_Edge pole;
        builder.MakeEdge(pole);
        builder.Add(pole, run.from.Oriented(TopAbs_FORWARD));
        builder.Add(pole, piece.to.Oriented(TopAbs_REVERSED));
        builder.Degenerated(pole, Standard_True);
        builder.UpdateEdge(pole, std::max(BRep_Tool::Tolerance(run.edge), BRep_Tool::Tolerance(piece.edge)));
        run.curve = new Geom2d_Line(run.start, gp_Dir2d(along));
        run.first = 0.0;
        run.last = along.Magnitude();
        run.end = piece.end;
        run.to = piece.to;
        run.edge = pole;
        run.key = static_cast<std::size_t>(-1) - p;  // a key of its own
        continue;
      }
      out.push_back(piece);
      out.back().edge = TopoDS::Edge(twin(piece.key).Oriented(piece.edge.Orientation()));
    }
    wires.push_back(std::move(out));
  }
  // Outer wires (running round their region counterclockwise) first.
  std::vector<bool> outer;
  for (const std::vector<Piece>& wire : wires) outer.push_back(wire_area(wire) > 0.0);
  std::vector<std::size_t> order(wires.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_partition(order, [&](std::size_t i) { return outer[i]; });
  double face_tolerance = Precision::Confusion();
  for (const std::size_t f : group_)
    face_tolerance = std::max(face_tolerance, BRep_Tool::Tolerance(shell_.faces[f]));
  TopoDS_Face face;
  builder.MakeFace(face, surface, location, face_tolerance);
  for (const std::size_t i : order) {
    TopoDS_Wire w;
    builder.MakeWire(w);
    for (const Piece& piece : wires[i]) builder.Add(w, piece.edge);
    w.Closed(Standard_True);
    builder.Add(face, w);
  }
  for (const std::vector<Piece>& wire : wires) {
    for (const Piece& piece : wire) {
      const double tol = BRep_Tool::Tolerance(piece.edge);
      if (const auto seam = seams_.find(piece.key); seam != seams_.end()) {
        builder.UpdateEdge(piece.edge, seam->second.first, seam->second.second, surface, location, tol);
      } else {
        builder.UpdateEdge(piece.edge, piece.curve, surface, location, tol);
      }
      builder.Range(piece.edge, surface, location, piece.first, piece.last);
    }
  }
  face.Orientation(reversed_ ? TopAbs_REVERSED : TopAbs_FORWARD);
  return face;
}

std::optional<TopoDS_Face> GroupJoin::join() {
  if (!map_faces()) return std::nullopt;
  if (surface_.kind == Analytic::sphere)
    if (std::optional<TopoDS_Face> cap = join_as_cap()) return cap;
  if (!place_faces() || !gather_pieces() || !chain_wires()) return std::nullopt;
  if (!poles_readable()) {
    declined_ = true;
    return std::nullopt;
  }
  std::optional<TopoDS_Face> face = build();
  if (!face || !on_curves() || !BRepCheck_Analyzer(*face, Standard_False).IsValid() ||
      !same_area(*face, surface_))
    return std::nullopt;
  return face;
}

// A sphere's group bounded all round by arcs of one circle, as the cap it
// is, the way a file's reader takes a sphere's face best: on the sphere
// turned to the circle's axis, where the circle is a parallel, with a seam
// along the meridian from a vertex of the circle to the pole inside.
std::optional<std::vector<CapArc>> GroupJoin::cap_rim() const {
  std::vector<CapArc> ring;
  for (const std::size_t f : group_) {
    for (const auto& [k, o] : shell_.face_edges[f]) {
      const std::vector<EdgeUse>& uses = shell_.uses[k];
      const TopoDS_Edge edge = TopoDS::Edge(shell_.edges(static_cast<int>(k) + 1));
      if (BRep_Tool::Degenerated(edge)) continue;
      if (uses.size() != 2) return std::nullopt;
      const bool inside = member_of_.contains(uses[0].face) && member_of_.contains(uses[1].face);
      if (inside) continue;
      TopLoc_Location at;
      double first = 0.0, last = 0.0;
      const Handle(Geom_Circle) circle =
          Handle(Geom_Circle)::DownCast(untrimmed(BRep_Tool::Curve(edge, at, first, last)));
      if (circle.IsNull()) return std::nullopt;
      const TopAbs_Orientation travelled = is_reversed(shell_.faces[f]) ? TopAbs::Reverse(o) : o;
      ring.push_back({k, TopoDS::Edge(edge.Oriented(travelled)),
                      circle->Circ().Transformed(at.Transformation()), first, last});
    }
  }
  return ring;
}

std::optional<bool> GroupJoin::faces_away() const {
  std::optional<bool> away;
  for (const std::size_t f : group_) {
    const FaceSurface& s = *shell_.surfaces[f];
    const bool a = (s.surface.frame.Direct() != s.to_surface.turns_over()) != is_reversed(shell_.faces[f]);
    if (away && *away != a) return std::nullopt;
    away = a;
  }
  return away;
}

// The latitude on the sphere about `centre` (radius r) of the parallel the
// arcs make: one whole circle about an axis through the centre, away from
// the poles. None for arcs of another circle.
std::optional<double> rim_latitude(const std::vector<CapArc>& ring, const gp_Pnt& centre, double r,
                                   double tolerance) {
  const gp_Circ& c0 = ring.front().circle;
  const gp_Dir z = c0.Axis().Direction();
  double turn = 0.0;
  for (const CapArc& a : ring) {
    if (a.circle.Location().Distance(c0.Location()) > tolerance ||
        std::abs(a.circle.Radius() - c0.Radius()) > tolerance ||
        gp_Vec(a.circle.Axis().Direction()).Crossed(gp_Vec(z)).Magnitude() > kSameDirection)
      return std::nullopt;
    turn += a.last - a.first;
  }
  const gp_Vec off(centre, c0.Location());
  if ((off - off.Dot(gp_Vec(z)) * gp_Vec(z)).Magnitude() > tolerance || std::abs(turn - kFullTurn) > 1e-9)
    return std::nullopt;
  const double v0 = std::asin(std::clamp(off.Dot(gp_Vec(z)) / r, -1.0, 1.0));
  if (std::abs(v0) > 0.5 * std::numbers::pi - 1e-6) return std::nullopt;
  return v0;
}

// Whether the arc's circle turns about `z` (rather than against it).
bool turns_with(const CapArc& a, const gp_Dir& z) {
  return gp_Vec(a.circle.Axis().Direction()).Dot(gp_Vec(z)) > 0.0;
}

// The way round the axis `z` the faces travel the rim, all alike: seen
// from outside the faces, counterclockwise round the cap they bound. None
// when they differ.
std::optional<bool> rim_turns_positive(const std::vector<CapArc>& ring, const gp_Dir& z) {
  std::optional<bool> positive;
  for (const CapArc& a : ring) {
    const bool p = turns_with(a, z) == (a.edge.Orientation() != TopAbs_REVERSED);
    if (positive && *positive != p) return std::nullopt;
    positive = p;
  }
  return positive;
}

// The arc's ends as the cap's own wire runs it: round the parallel the way
// its latitude rises to the pole on its left, east for the north cap, west
// for the south.
bool forward_in_cap(const CapArc& a, const gp_Dir& z, bool north) {
  return turns_with(a, z) == north;
}
std::pair<TopoDS_Vertex, TopoDS_Vertex> ends_in_cap(const CapArc& a, const gp_Dir& z, bool north) {
  const TopoDS_Edge e =
      TopoDS::Edge(a.edge.Oriented(forward_in_cap(a, z, north) ? TopAbs_FORWARD : TopAbs_REVERSED));
  return std::pair{TopExp::FirstVertex(e, Standard_True), TopExp::LastVertex(e, Standard_True)};
}

// The arcs in the cap's order, from a vertex of the circle round and back
// to it; none where they don't chain so.
std::optional<std::vector<std::size_t>> rim_order(const std::vector<CapArc>& ring, const gp_Dir& z,
                                                  bool north) {
  std::vector<std::size_t> order{0};
  std::vector<bool> used(ring.size(), false);
  used[0] = true;
  while (order.size() < ring.size()) {
    const TopoDS_Vertex end = ends_in_cap(ring[order.back()], z, north).second;
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < ring.size(); ++i)
      if (!used[i] && ends_in_cap(ring[i], z, north).first.IsSame(end)) {
        if (next) return std::nullopt;
        next = i;
      }
    if (!next) return std::nullopt;
    used[*next] = true;
    order.push_back(*next);
  }
  if (!ends_in_cap(ring[order.back()], z, north)
           .second.IsSame(ends_in_cap(ring[order.front()], z, north).first))
    return std::nullopt;
  return order;
}

// Whether every curve on the cap lies on its edge's curve in space, within
// twice the edge's tolerance.
bool cap_curves_on_edges(const TopoDS_Face& face, const AnalyticSurface& cap) {
  for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
    const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
    if (BRep_Tool::Degenerated(edge)) continue;
    double first = 0.0, last = 0.0, pf = 0.0, pl = 0.0;
    const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    const Handle(Geom2d_Curve) on = BRep_Tool::CurveOnSurface(edge, face, pf, pl);
    if (curve.IsNull() || on.IsNull()) return false;
    for (const double s : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const gp_Pnt2d uv = on->Value(pf + s * (pl - pf));
      if (point_on(cap, uv.X(), uv.Y()).Distance(curve->Value(first + s * (last - first))) >
          2.0 * BRep_Tool::Tolerance(edge) + Precision::Confusion())
        return false;
    }
  }
  return true;
}

std::optional<TopoDS_Face> GroupJoin::join_as_cap() {
  const std::optional<std::vector<CapArc>> rim = cap_rim();
  if (!rim || rim->empty()) return std::nullopt;
  const std::vector<CapArc>& ring = *rim;
  const gp_Pnt centre = surface_.frame.Location();
  const double r = surface_.radius;
  const gp_Circ& c0 = ring.front().circle;
  const gp_Dir z = c0.Axis().Direction();
  const std::optional<double> latitude = rim_latitude(ring, centre, r, tolerance_);
  if (!latitude) return std::nullopt;
  const double v0 = *latitude;
  const std::optional<bool> away = faces_away();
  const std::optional<bool> positive = rim_turns_positive(ring, z);
  if (!away || !positive) return std::nullopt;
  const bool north = *positive == *away;
  const std::optional<std::vector<std::size_t>> order = rim_order(ring, z, north);
  if (!order) return std::nullopt;
  const TopoDS_Vertex v_start = ends_in_cap(ring[order->front()], z, north).first;
  const gp_Pnt p0 = BRep_Tool::Pnt(v_start);
  const gp_Vec radial = gp_Vec(c0.Location(), p0);
  if (radial.Magnitude() <= tolerance_) return std::nullopt;
  AnalyticSurface cap{Analytic::sphere, gp_Ax3(centre, z, gp_Dir(radial)), r};
  const gp_Vec x(cap.frame.XDirection());
  const gp_Vec y(cap.frame.YDirection());
  const BRep_Builder builder;
  const Handle(Geom_Surface) surface = make_surface(cap);
  const double tol = tolerance_;
  // The pole and the seam up (or down) to it from the circle's vertex.
  const double pole_v = north ? 0.5 * std::numbers::pi : -0.5 * std::numbers::pi;
  TopoDS_Vertex pole;
  builder.MakeVertex(pole, point_on(cap, 0.0, pole_v), tol);
  const Handle(Geom_Circle) meridian =
      new Geom_Circle(gp_Ax2(centre, gp_Dir(x.Crossed(gp_Vec(z))), gp_Dir(x)), r);
  TopoDS_Edge seam;
  builder.MakeEdge(seam, meridian, tol);
  builder.Add(seam, (north ? v_start : pole).Oriented(TopAbs_FORWARD));
  builder.Add(seam, (north ? pole : v_start).Oriented(TopAbs_REVERSED));
  builder.Range(seam, north ? v0 : pole_v, north ? pole_v : v0, Standard_True);
  TopoDS_Edge pole_edge;
  builder.MakeEdge(pole_edge);
  builder.Add(pole_edge, pole.Oriented(TopAbs_FORWARD));
  builder.Add(pole_edge, pole.Oriented(TopAbs_REVERSED));
  builder.Degenerated(pole_edge, Standard_True);
  builder.UpdateEdge(pole_edge, tol);
  TopoDS_Face face;
  builder.MakeFace(face, surface, TopLoc_Location(), tol);
  TopoDS_Wire wire;
  builder.MakeWire(wire);
  for (const std::size_t i : *order)
    builder.Add(
        wire,
        twin(ring[i].key).Oriented(forward_in_cap(ring[i], z, north) ? TopAbs_FORWARD : TopAbs_REVERSED));
  builder.Add(wire, seam.Oriented(north ? TopAbs_FORWARD : TopAbs_REVERSED));
  builder.Add(wire, pole_edge);
  builder.Add(wire, seam.Oriented(north ? TopAbs_REVERSED : TopAbs_FORWARD));
  wire.Closed(Standard_True);
  builder.Add(face, wire);
  // Each arc on the parallel: u = φ + t or φ − t as it turns with the axis
  // or against it, φ the turn of its circle's start; the middle of its
  // stretch of u within (0, 2π).
  for (const CapArc& a : ring) {
    const double sense = turns_with(a, z) ? 1.0 : -1.0;
    const gp_Vec xa(a.circle.XAxis().Direction());
    double phi = std::atan2(xa.Dot(y), xa.Dot(x));
    const double mid = phi + sense * 0.5 * (a.first + a.last);
    phi -= kFullTurn * std::floor(mid / kFullTurn);
    const TopoDS_Edge edge = twin(a.key);
    builder.UpdateEdge(edge, new Geom2d_Line(gp_Pnt2d(phi, v0), gp_Dir2d(sense, 0.0)), surface,
                       TopLoc_Location(), BRep_Tool::Tolerance(edge));
    builder.Range(edge, surface, TopLoc_Location(), a.first, a.last);
  }
  builder.UpdateEdge(seam, new Geom2d_Line(gp_Pnt2d(kFullTurn, 0.0), gp_Dir2d(0.0, 1.0)),
                     new Geom2d_Line(gp_Pnt2d(0.0, 0.0), gp_Dir2d(0.0, 1.0)), surface, TopLoc_Location(),
                     tol);
  builder.UpdateEdge(
      pole_edge,
      new Geom2d_Line(gp_Pnt2d(north ? kFullTurn : 0.0, pole_v), gp_Dir2d(north ? -1.0 : 1.0, 0.0)), surface,
      TopLoc_Location(), tol);
  builder.Range(pole_edge, surface, TopLoc_Location(), 0.0, kFullTurn);
  face.Orientation(*away ? TopAbs_FORWARD : TopAbs_REVERSED);
  if (!cap_curves_on_edges(face, cap)) return std::nullopt;
  if (!BRepCheck_Analyzer(face, Standard_False).IsValid() || !same_area(face, cap)) return std::nullopt;
  return face;
}

// --- groups of a shell ------------------------------------------------------------

std::size_t root_of(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The faces of each group of neighbours on one surface (on its same side),
// groups in order of their first face, faces in shell order.
std::vector<std::vector<std::size_t>> surface_groups(const ShellTopology& t) {
  std::vector<std::size_t> parent(t.faces.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (std::size_t k = 0; k < t.uses.size(); ++k) {
    const std::vector<EdgeUse>& uses = t.uses[k];
    if (uses.size() != 2 || uses[0].face == uses[1].face) continue;
    const std::optional<FaceSurface>& a = t.surfaces[uses[0].face];
    const std::optional<FaceSurface>& b = t.surfaces[uses[1].face];
    if (!a || !b) continue;
    const TopoDS_Edge edge = TopoDS::Edge(t.edges(static_cast<int>(k) + 1));
    if (BRep_Tool::Degenerated(edge)) continue;
    const double tol = 2.0 * std::max(BRep_Tool::Tolerance(edge), Precision::Confusion());
    const std::optional<ParamMap> m = param_map(a->surface, b->surface, tol);
    if (!m) continue;
    const bool side_a = is_reversed(t.faces[uses[0].face]) != a->to_surface.turns_over();
    const bool side_b = is_reversed(t.faces[uses[1].face]) != (b->to_surface.turns_over() != m->turns_over());
    if (side_a != side_b) continue;
    const std::size_t ra = root_of(parent, uses[0].face);
    const std::size_t rb = root_of(parent, uses[1].face);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::size_t, std::size_t> group_of_root;
  for (std::size_t f = 0; f < t.faces.size(); ++f) {
    const std::size_t r = root_of(parent, f);
    const auto [at, fresh] = group_of_root.emplace(r, groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(f);
  }
  return groups;
}

bool worth_joining(const ShellTopology& t, const std::vector<std::size_t>& group) {
  if (!t.surfaces[group.front()]) return false;
  return group.size() > 1 || !t.surfaces[group.front()]->own;
}

// The groups to join in rounds. A group reads and adds to the twins of its
// own edges alone, and adds its edges' vertices to new edges: groups that
// share no edge and no vertex touch nothing in common.
std::vector<std::vector<std::size_t>> rounds_of(const ShellTopology& t,
                                                const std::vector<std::vector<std::size_t>>& groups) {
  std::vector<std::vector<const TopoDS_TShape*>> touched(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const std::size_t f : groups[g])
      for (const auto& [k, o] : t.face_edges[f]) add_touched(touched[g], t.edges(static_cast<int>(k) + 1));
  return rounds_apart(touched);
}

}  // namespace

JoinedShell join_faces(const std::vector<TopoDS_Face>& faces) {
  const ShellTopology t = topology_of(faces, true);
  JoinedShell out;
  std::vector<std::optional<TopoDS_Face>> made(faces.size());
  std::vector<bool> taken(faces.size(), false);
  std::vector<std::vector<std::size_t>> groups;
  for (std::vector<std::size_t>& group : surface_groups(t))
    if (worth_joining(t, group)) groups.push_back(std::move(group));
  struct Outcome {
    std::optional<TopoDS_Face> face;
    TwinEdges new_twins;
    bool declined = false;
  };
  std::vector<Outcome> outcomes(groups.size());
  TwinEdges twins;
  for (const std::vector<std::size_t>& round : rounds_of(t, groups)) {
    pool::run_items(round.size(), [&](std::size_t i) {
      Outcome& outcome = outcomes[round[i]];
      GroupJoin join(t, groups[round[i]], twins);
      outcome.face = join.join();
      outcome.declined = join.declined();
      if (outcome.face) outcome.new_twins = join.new_twins();
    });
    for (const std::size_t g : round)
      if (outcomes[g].face) twins.insert(outcomes[g].new_twins.begin(), outcomes[g].new_twins.end());
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Outcome& outcome = outcomes[g];
    if (!outcome.face) {
      if (groups[g].size() > 1 && !outcome.declined) ++out.kept_apart;
      continue;
    }
    made[groups[g].front()] = std::move(outcome.face);
    for (const std::size_t f : groups[g]) taken[f] = true;
    ++out.joined;
  }
  // The other faces travel the twins where they met the joined ones.
  std::vector<bool> touched(faces.size(), false);
  for (const auto& [k, twin] : twins)
    for (const EdgeUse& u : t.uses[k]) touched[u.face] = true;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (made[f]) {
      out.faces.push_back(*made[f]);
    } else if (taken[f]) {
      continue;
    } else if (touched[f]) {
      out.faces.push_back(with_edges(faces[f], [&](const TopoDS_Edge& e) -> std::optional<TopoDS_Shape> {
        const auto found = twins.find(static_cast<std::size_t>(t.edges.FindIndex(e)) - 1);
        if (found == twins.end()) return std::nullopt;
        return found->second.Oriented(e.Orientation());
      }));
    } else {
      out.faces.push_back(faces[f]);
    }
  }
  return out;
}

}  // namespace corvantile::brep
