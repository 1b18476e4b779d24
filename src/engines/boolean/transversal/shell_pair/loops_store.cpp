#include "engines/boolean/transversal/shell_pair/loops_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/geom/geom3d.h"
#include "core/geom/polyline.h"
#include "engines/boolean/transversal/polyline_construction.h"
#include "engines/boolean/transversal/shell_pair/face_side.h"
#include "engines/boolean/transversal/shell_pair/intersection_curve.h"
#include "engines/boolean/transversal/shell_pair/loops_store_internal.h"
#include "engines/boolean/transversal/shell_pair/trace.h"
#include "engines/brep_core/elementary_meeting.h"
#include "engines/brep_core/mesh_collision.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/parallel.h"

namespace corvantile::boolean {

namespace {

// ---- closed-form meetings along face boundaries ----------------------------

using brep_core::MeetingPart;

// A point lies on a closed-form part of a meeting, or a boundary edge runs
// along one, to within this (mm).
constexpr double kOnPart = 1e-6;

// The elementary surfaces of a pair, where both faces came in as one.
std::optional<std::pair<brep_core::Elementary, brep_core::Elementary>> elementary_pair(const Surface& s0,
                                                                                       const Surface& s1) {
  const auto e0 = brep_core::elementary_of(s0);
  const auto e1 = brep_core::elementary_of(s1);
  if (!e0 || !e1) return std::nullopt;
  return std::pair{*e0, *e1};
}

// Whether an edge's curve runs along the part: five of its points on it.
bool edge_on_part(const AltEdge& e, const MeetingPart& part) {
  return e.curve.inspect([&](const AltCurve& c) {
    if (is_degenerate(c)) return false;
    const auto [t0, t1] = alt_range(c);
    for (int k = 0; k <= 4; ++k)
      if (!(brep_core::distance_to(part, alt_point(c, t0 + (t1 - t0) * k / 4.0)) <= kOnPart)) return false;
    return true;
  });
}

template <class Wires>
bool wires_run_along(const Wires& wires, const MeetingPart& part) {
  for (const auto& w : wires)
    for (const AltEdge& e : w)
      if (edge_on_part(e, part)) return true;
  return false;
}

// What the closed form tells of a pair's meeting: the parts along which the
// surfaces cross inside both faces, where the meshes' crossing lines are
// followed, and those that run along a boundary edge of either face, which
// are put in from the closed form; the meshes' other crossing lines run
// where the surfaces only touch, or along those boundaries, where meshes
// that lie a little inside their surfaces cross by chance.
struct PairMeeting {
  std::vector<MeetingPart> inside;
  std::vector<MeetingPart> along;
};

std::optional<PairMeeting> pair_meeting(const AltFace& f0, const AltFace& f1) {
  const Surface s0 = f0.surface.read();
  const Surface s1 = f1.surface.read();
  const auto e = elementary_pair(s0, s1);
  if (!e) return std::nullopt;
  const auto meeting = brep_core::elementary_meeting(e->first, e->second);
  if (!meeting || meeting->same_surface) return std::nullopt;
  PairMeeting out;
  for (const MeetingPart& part : meeting->parts) {
    if (part.tangent || part.kind == MeetingPart::Kind::point) continue;
    (wires_run_along(f0.wires, part) || wires_run_along(f1.wires, part) ? out.along : out.inside)
        .push_back(part);
  }
  return out;
}

// How far from a crossing part of the meeting the meshes' crossing points
// may lie (mm): a few times the meshes' chordal tolerance.
constexpr double kNearMeeting = 0.5;

bool follows_part(const Polyline& line, const MeetingPart& part) {
  return std::all_of(line.begin(), line.end(),
                     [&](Vec3 p) { return brep_core::distance_to(part, p) <= kNearMeeting; });
}

// Where the surfaces of a pair touch at a point, or pass within this of
// touching (mm), their meeting's loops run together there (or nearly), and
// the meshes' crossing lines can't tell one loop from the other.
constexpr double kNearTouching = 0.02;

// A point inside both faces' meshes' boxes (widened by the distance the
// crossing lines may stray) where the pair's elementary surfaces touch.
std::optional<Vec3> touching_inside(const AltFace& f0, const brep_core::Box& box0, const AltFace& f1,
                                    const brep_core::Box& box1) {
  const auto e = elementary_pair(f0.surface.read(), f1.surface.read());
  if (!e) return std::nullopt;
  const auto within = [](const brep_core::Box& b, Vec3 p) {
    return p.x >= b.lo.x - kNearMeeting && p.x <= b.hi.x + kNearMeeting && p.y >= b.lo.y - kNearMeeting &&
           p.y <= b.hi.y + kNearMeeting && p.z >= b.lo.z - kNearMeeting && p.z <= b.hi.z + kNearMeeting;
  };
  for (const Vec3 p : brep_core::touching_points(e->first, e->second, kNearTouching))
    if (within(box0, p) && within(box1, p)) return p;
  return std::nullopt;
}

// The crossing curves of a pair whose surfaces touch at `touch`, or come
// within a hair of touching there, where the meshes' crossing lines can't
// tell the meeting's two loops apart: each line followed on the meeting's
// closed form and cut where it passes from one loop to the other (at the
// touching point, where the loops' pieces then meet), its own ends left
// where the meshes put them, on the faces' boundaries. Nothing where the
// closed form does not follow the pair.
std::optional<std::vector<CurvePair>> curves_through_touching(const AltFace& f0, const brep_core::Mesh& mesh0,
                                                              const AltFace& f1, const brep_core::Mesh& mesh1,
                                                              Vec3 touch) {
  const Surface s0 = f0.surface.read();
  const Surface s1 = f1.surface.read();
  const auto e = elementary_pair(s0, s1);
  if (!e) return std::nullopt;
  // A sphere touching a cone's side is left to the meshes: divided through
  // the touching point, the cone's face comes out with loops left open.
  using Kind = brep_core::Elementary::Kind;
  if (e->first.kind == Kind::cone || e->second.kind == Kind::cone) return std::nullopt;
  auto lines = polyline_construction::polylines_from_segments(mesh0, mesh1);
  if (!lines) return std::nullopt;
  std::vector<CurvePair> out;
  for (const Polyline& line : *lines) {
    auto pieces = brep_core::through_touching_point(e->first, e->second, touch, line);
    if (!pieces) return std::nullopt;
    for (const Polyline& piece : *pieces) {
      if (piece.size() < 2) return std::nullopt;
      auto c = curve_from_polyline(piece, s0, s1);
      if (!c) return std::nullopt;
      out.push_back(std::move(*c));
    }
  }
  return out;
}

// The stretch of a part that an edge running along it covers, from `from`
// to `to` in rising parameter (for a circle `to` lies at most a turn past
// `from`).
struct Span {
  double from = 0.0;
  double to = 0.0;
};

double turn_ahead(double d, double period) {
  return period > 0.0 ? d - period * std::floor(d / period) : d;
}

Span span_of(const AltEdge& e, const MeetingPart& part) {
  const double period = brep_core::part_period(part);
  const auto [a, m, b] = e.curve.inspect([&](const AltCurve& c) {
    const auto [t0, t1] = alt_range(c);
    return std::array<double, 3>{brep_core::part_parameter(part, alt_point(c, t0)),
                                 brep_core::part_parameter(part, alt_point(c, 0.5 * (t0 + t1))),
                                 brep_core::part_parameter(part, alt_point(c, t1))};
  });
  if (period == 0.0) return Span{std::min(a, b), std::max(a, b)};
  if (brep_core::same_point(e.front.read(), e.back.read())) return Span{a, a + period};
  const double to_mid = turn_ahead(m - a, period);
  const double to_end = turn_ahead(b - a, period);
  if (to_mid < to_end) return Span{a, a + to_end};
  return Span{b, b + turn_ahead(a - b, period)};
}

bool span_holds(const Span& s, double t, double period) {
  constexpr double eps = 1e-12;
  if (period == 0.0) return t >= s.from - eps && t <= s.to + eps;
  return turn_ahead(t - s.from, period) <= s.to - s.from + eps;
}

// Whether the edge, as its loop runs it, goes the way the part's parameter
// rises.
bool runs_rising(const AltEdge& e, const MeetingPart& part) {
  const Span s = span_of(e, part);
  const double start = brep_core::part_parameter(part, e.start().read());
  const double period = brep_core::part_period(part);
  if (period == 0.0) return std::abs(start - s.from) <= std::abs(start - s.to);
  auto apart = [&](double x) {
    const double d = turn_ahead(x, period);
    return std::min(d, period - d);
  };
  return apart(start - s.from) <= apart(start - s.to);
}

// The place of the first edge of the face's loops that runs along the part
// over parameter t.
std::optional<LoopPlace> covering_edge(const FaceLoops<AltCurve>& loops, const MeetingPart& part, double t) {
  const double period = brep_core::part_period(part);
  for (std::size_t l = 0; l < loops.size(); ++l)
    for (std::size_t e = 0; e < loops[l].wire.size(); ++e) {
      const AltEdge& edge = loops[l].wire[e];
      if (edge_on_part(edge, part) && span_holds(span_of(edge, part), t, period)) return LoopPlace{l, e};
    }
  return std::nullopt;
}

// Where the boundary edges of one face that don't run along the part cross
// or touch the other face's surface on it: where their signed distance to
// that surface changes its sign, or comes down to nothing without (a box's
// edge grazing a sphere), to a nanometre.
void crossings_on_part(const FaceLoops<AltCurve>& loops, const brep_core::Elementary& other,
                       const MeetingPart& part, std::vector<double>& out) {
  constexpr int kSamples = 64;
  for (const auto& loop : loops)
    for (const AltEdge& e : loop.wire) {
      if (edge_on_part(e, part)) continue;
      e.curve.inspect([&](const AltCurve& c) {
        if (is_degenerate(c)) return;
        const auto [t0, t1] = alt_range(c);
        auto d = [&](double t) { return brep_core::signed_distance(other, alt_point(c, t)); };
        auto found = [&](double t) {
          const Vec3 p = alt_point(c, t);
          if (brep_core::distance_to(part, p) <= kOnPart) out.push_back(brep_core::part_parameter(part, p));
        };
        std::vector<double> ts;
        std::vector<double> ds;
        for (int k = 0; k <= kSamples; ++k) {
          ts.push_back(t0 + (t1 - t0) * k / kSamples);
          ds.push_back(d(ts.back()));
        }
        // Touchings: a least distance between samples, found by golden
        // sections, where it comes to nothing.
        // (An end's sample counts too: the least distance may lie between
        // it and the next.)
        for (std::size_t k = 0; k <= kSamples; ++k) {
          const std::size_t before = k == 0 ? k : k - 1;
          const std::size_t after = k == kSamples ? k : k + 1;
          if (!(std::abs(ds[k]) <= std::abs(ds[before]) && std::abs(ds[k]) <= std::abs(ds[after]))) continue;
          if ((ds[before] < 0.0) != (ds[k] < 0.0) || (ds[after] < 0.0) != (ds[k] < 0.0)) continue;
          double lo = ts[before];
          double hi = ts[after];
          constexpr double g = 0.6180339887498949;
          for (int it = 0; it < 100 && std::abs(hi - lo) > 1e-15 * (1.0 + std::abs(lo)); ++it) {
            const double x1 = hi - g * (hi - lo);
            const double x2 = lo + g * (hi - lo);
            if (std::abs(d(x1)) <= std::abs(d(x2)))
              hi = x2;
            else
              lo = x1;
          }
          const double t = 0.5 * (lo + hi);
          if (std::abs(d(t)) <= kOnPart) found(t);
        }
        double a = ts[0];
        double da = ds[0];
        for (int k = 1; k <= kSamples; ++k) {
          const double b = ts[static_cast<std::size_t>(k)];
          const double db = ds[static_cast<std::size_t>(k)];
          if ((da < 0.0) != (db < 0.0)) {
            double lo = a;
            double hi = b;
            double dlo = da;
            for (int it = 0; it < 80 && std::abs(hi - lo) > 1e-15 * (1.0 + std::abs(lo)); ++it) {
              const double mid = 0.5 * (lo + hi);
              const double dm = d(mid);
              if ((dm < 0.0) == (dlo < 0.0)) {
                lo = mid;
                dlo = dm;
              } else {
                hi = mid;
              }
            }
            found(0.5 * (lo + hi));
          }
          a = b;
          da = db;
        }
      });
    }
}

// The parameter polygons of a face's stored wires, for telling whether a
// point of its surface lies in it; nothing where a wire finds none.
std::optional<std::vector<ParamPolygon>> face_polygons(const AltFace& face) {
  CurvePointCache cache;
  std::vector<ParamPolygon> out;
  const Surface surface = face.surface.read();
  for (const AltWire& w : face.wires) {
    auto poly = wire_parameter_polygon(surface, w, cache);
    if (!poly) return std::nullopt;
    out.push_back(std::move(*poly));
  }
  return out;
}

bool face_holds(const AltFace& face, const std::optional<std::vector<ParamPolygon>>& polygons, Vec3 p) {
  if (!polygons) return false;
  const Surface surface = face.surface.read();
  const auto uv = brep_core::surface_nearest_parameter(*surface.nurbs, p, std::nullopt, 100);
  return uv && surface_loops_include(*surface.nurbs, *polygons, *uv);
}

// Where the polygonal loops of both faces of the pair start an edge at the
// vertex that their geometric loops hold at p (the two run edge for edge),
// when that is elsewhere: an end of a crossing curve made from the meshes,
// put on the exact boundary in the one and left where the meshes crossed
// in the other. Nothing where a face holds no vertex at p, where the
// polygonal edges start at p already, or where they start at other points.
std::optional<Vec3> polygonal_start_at(const PairContext& cx, Vec3 p) {
  std::optional<Vec3> found;
  for (int k = 0; k < 2; ++k) {
    const std::size_t f = k == 0 ? cx.i : cx.j;
    const FaceLoops<AltCurve>& geo = cx.stores.geo(k)[f];
    const FaceLoops<Polyline>& poly = cx.stores.poly(k)[f];
    bool held = false;
    for (std::size_t l = 0; l < geo.size() && l < poly.size(); ++l) {
      const auto& gw = geo[l].wire;
      const auto& pw = poly[l].wire;
      if (gw.size() != pw.size()) continue;
      for (std::size_t e = 0; e < gw.size(); ++e) {
        if (!brep_core::same_point(gw[e].start().read(), p, kOnPart)) continue;
        const Vec3 start = pw[e].curve.inspect([&](const Polyline& line) {
          return line.empty() ? p : (pw[e].flag ? line.front() : line.back());
        });
        if (found && !brep_core::same_point(*found, start, kOnPart)) return std::nullopt;
        if (!found) found = start;
        held = true;
      }
    }
    if (!held) return std::nullopt;
  }
  if (brep_core::same_point(*found, p, kOnPart)) return std::nullopt;
  return found;
}

// On which side of the other shell the face's surface runs from a point of
// the part along `side` (a direction in the face's tangent plane square to
// the part), where the part runs along the boundary edge at `at` of a face
// of the other shell: inside when `side` points into the other solid's
// wedge there, made by the two faces that share that edge, each judged by
// its outward normal (a face whose tangent plane holds `side` judges
// nothing: the face's surface only touches it there). And inside, Or
// outside; nothing when neither face judges.
std::optional<OpStatus> wedge_side(const PairContext& cx, int shell, std::size_t face, const LoopPlace& at,
                                   const MeetingPart& part, double t, Vec3 side, const AltShell& faces) {
  const Vec3 x = brep_core::part_point(part, t);
  const Vec3 tangent = brep_core::part_tangent(part, t);
  const std::uint64_t curve = cx.stores.geo(shell)[face][at.loop].wire[at.edge].curve.id();
  struct Side {
    Vec3 outward;
    Vec3 into;
  };
  std::vector<Side> sides;
  for (const std::size_t f : cx.stores.geo_index(shell).faces_of_curve(curve)) {
    if (f >= faces.size()) continue;
    for (const auto& loop : cx.stores.geo(shell)[f]) {
      const auto found = std::find_if(loop.wire.begin(), loop.wire.end(),
                                      [&](const AltEdge& e) { return e.curve.id() == curve; });
      if (found == loop.wire.end()) continue;
      const brep_core::NurbsSurface& s = *faces[f].surface.read().nurbs;
      const auto uv = brep_core::surface_nearest_parameter(s, x, std::nullopt, 100);
      if (!uv) return std::nullopt;
      const Vec3 n = s.unit_normal((*uv)[0], (*uv)[1]);
      const Vec3 run = runs_rising(*found, part) ? tangent : -1.0 * tangent;
      sides.push_back(Side{faces[f].flag ? n : -1.0 * n, brep_core::normalized(geom3d::cross(n, run))});
      break;
    }
  }
  if (sides.empty() || sides.size() > 2) return std::nullopt;
  constexpr double eps = 1e-6;
  std::vector<double> judged;
  for (const Side& s : sides) {
    const double a = geom3d::dot(side, s.outward);
    if (std::abs(a) > eps) judged.push_back(a);
  }
  if (judged.empty()) return std::nullopt;
  const bool convex = sides.size() < 2 || geom3d::dot(sides[0].outward, sides[1].into) <= eps;
  const bool inside = convex ? std::all_of(judged.begin(), judged.end(), [](double a) { return a < 0.0; })
                             : std::any_of(judged.begin(), judged.end(), [](double a) { return a < 0.0; });
  return inside ? OpStatus::And : OpStatus::Or;
}

std::vector<double> part_cuts(const PairContext& cx, const MeetingPart& part,
                              const std::pair<brep_core::Elementary, brep_core::Elementary>& e,
                              bool (&along)[2]) {
  const std::size_t faces[2] = {cx.i, cx.j};
  const brep_core::Elementary elementary[2] = {e.first, e.second};
  std::vector<double> cuts;
  for (int k = 0; k < 2; ++k) {
    const FaceLoops<AltCurve>& loops = cx.stores.geo(k)[faces[k]];
    for (const auto& loop : loops)
      for (const AltEdge& edge : loop.wire) {
        along[k] = along[k] || edge_on_part(edge, part);
        for (const Vertex& v : {edge.front, edge.back}) {
          const Vec3 p = v.read();
          if (brep_core::distance_to(part, p) <= kOnPart) cuts.push_back(brep_core::part_parameter(part, p));
        }
      }
    crossings_on_part(loops, elementary[1 - k], part, cuts);
  }
  return cuts;
}

// The stretches of the part between its cuts, each cut once (a circle's by
// its angle round the turn): between neighbouring cuts, a circle's round
// its start (halved where it is cut once). None without a cut.
std::vector<std::pair<double, double>> part_stretches(const MeetingPart& part, std::vector<double> cuts) {
  const double period = brep_core::part_period(part);
  std::sort(cuts.begin(), cuts.end());
  const double same = kOnPart / std::max(part.radius, 1.0);
  std::vector<double> kept;
  for (const double t : cuts)
    if (kept.empty() || t - kept.back() > same) kept.push_back(t);
  if (period > 0.0 && kept.size() > 1 && kept.front() + period - kept.back() <= same) kept.pop_back();
  std::vector<std::pair<double, double>> stretches;
  if (kept.empty()) return stretches;
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) stretches.push_back({kept[k], kept[k + 1]});
  if (period > 0.0) {
    if (kept.size() == 1) {
      stretches.push_back({kept[0], kept[0] + 0.5 * period});
      stretches.push_back({kept[0] + 0.5 * period, kept[0] + period});
    } else {
      stretches.push_back({kept.back(), kept.front() + period});
    }
  }
  return stretches;
}

// A stretch of the part that lies in both faces, and per face whether it
// runs along the face's boundary.
struct MeetingPiece {
  double a;
  double b;
  bool covered[2];
};

// The stretches longer than kOnPart whose middle lies in both faces, along
// a face's boundary or inside it.
std::vector<MeetingPiece> pieces_in_both_faces(const PairContext& cx, const MeetingPart& part,
                                               const std::vector<std::pair<double, double>>& stretches,
                                               const AltShell* const (&shells)[2]) {
  const std::size_t faces[2] = {cx.i, cx.j};
  std::optional<std::vector<ParamPolygon>> polygons[2];
  bool made[2] = {false, false};
  auto inside_face = [&](int k, Vec3 p) {
    if (!made[k]) {
      polygons[k] = face_polygons((*shells[k])[faces[k]]);
      made[k] = true;
    }
    return face_holds((*shells[k])[faces[k]], polygons[k], p);
  };
  std::vector<MeetingPiece> pieces;
  for (const auto& [a, b] : stretches) {
    if (!((b - a) * std::max(part.radius, 1.0) > kOnPart)) continue;
    const double m = 0.5 * (a + b);
    const Vec3 x = brep_core::part_point(part, m);
    MeetingPiece piece{a, b, {false, false}};
    bool in = true;
    for (int k = 0; k < 2 && in; ++k) {
      piece.covered[k] =
          covering_edge(cx.stores.geo(k)[faces[k]], part, brep_core::part_parameter(part, x)).has_value();
      in = piece.covered[k] || inside_face(k, x);
    }
    if (in) pieces.push_back(piece);
  }
  return pieces;
}

// Every end of a piece on a face's boundary made a vertex of its loops.
void cut_loops_at_ends(PairContext& cx, const MeetingPart& part, const std::vector<MeetingPiece>& pieces) {
  for (const MeetingPiece& piece : pieces)
    for (const double t : {piece.a, piece.b}) {
      const Vec3 p = brep_core::part_point(part, t);
      for (int k = 0; k < 2; ++k) {
        if (vertex_at(cx, k, p)) continue;
        if (const auto place = edge_through(cx, k, p)) cut_touched_edge(cx, Touch{k, *place, p, 0.0}, true);
      }
    }
}

// A piece added as an open curve: along both faces' boundaries it joins
// their edges and sets no side; along one face's boundary only, the face
// it crosses takes the side of the other solid's wedge there, and the
// other face the side of the surface it crosses.
Result<void> add_meeting_piece(PairContext& cx, const MeetingPart& part, const MeetingPiece& piece,
                               const AltShell* const (&shells)[2]) {
  const std::size_t faces[2] = {cx.i, cx.j};
  const double period = brep_core::part_period(part);
  const double length = (piece.b - piece.a) * (period > 0.0 ? part.radius : 1.0);
  const int n = std::clamp(static_cast<int>(std::ceil(length / 0.25)), 2, 4096);
  Polyline line;
  for (int k = 0; k <= n; ++k)
    line.push_back(brep_core::part_point(part, piece.a + (piece.b - piece.a) * k / n));
  PolylineIntersectionCurve curve{line, cx.s0.nurbs, cx.s1.nurbs, cx.s0.origin, cx.s1.origin};
  // An end at a vertex an earlier pair's crossing curve put there lies,
  // in the polygonal loops, where the meshes crossed: the polyline ends
  // there, so that both stores find the vertex (the exact curve keeps
  // its own ends).
  for (Vec3* end : {&line.front(), &line.back()})
    if (const auto at = polygonal_start_at(cx, *end)) *end = *at;
  const auto s = from_is_curve(curve);
  if (!s) {
    return std::unexpected(SolidError::failed(
        "closed-form meeting",
        "the middle of the curve from " + point_text(line.front()) + " is on neither surface"));
  }
  OpStatus status[2] = {cx.o1 ? *s : opposite(*s), cx.o0 ? opposite(*s) : *s};
  std::array<bool, 2> keep{false, false};
  if (piece.covered[0] && piece.covered[1]) {
    keep = {true, true};
  } else if (piece.covered[0] != piece.covered[1]) {
    // The face crossed takes the side of the other solid's wedge.
    const int g = piece.covered[0] ? 0 : 1;
    const int f = 1 - g;
    const double m = 0.5 * (piece.a + piece.b);
    const Vec3 x = brep_core::part_point(part, m);
    const Surface& sf = f == 0 ? cx.s0 : cx.s1;
    const auto uv = brep_core::surface_nearest_parameter(*sf.nurbs, x, std::nullopt, 100);
    const auto at = covering_edge(cx.stores.geo(g)[faces[g]], part, brep_core::part_parameter(part, x));
    if (uv && at) {
      const Vec3 side = brep_core::normalized(
          geom3d::cross(sf.nurbs->unit_normal((*uv)[0], (*uv)[1]), brep_core::part_tangent(part, m)));
      if (const auto w =
              wedge_side(cx, g, faces[g], *at, part, brep_core::part_parameter(part, x), side, *shells[g]))
        status[f] = *w;
    }
  }
  return add_open_curve(cx, line, std::move(curve), status[0], status[1], keep);
}

// Puts in a part of the meeting that runs along boundary edges of either
// face, from the closed form: it is cut at every vertex of either face on
// it and where it crosses the other face's boundary, each boundary edge
// through such a point cut there too, and the stretches between that lie
// in both faces (along a face's boundary or inside it) become open curves
// whose ends are vertices of the faces' loops.
Result<void> add_boundary_meeting(PairContext& cx, const MeetingPart& part, const AltShell& shell0,
                                  const AltShell& shell1) {
  const AltShell* const shells[2] = {&shell0, &shell1};
  const auto e = elementary_pair(cx.s0, cx.s1);
  if (!e) return {};
  bool along[2] = {false, false};
  std::vector<double> cuts = part_cuts(cx, part, *e, along);
  if (!along[0] && !along[1]) return {};
  const std::vector<MeetingPiece> pieces =
      pieces_in_both_faces(cx, part, part_stretches(part, std::move(cuts)), shells);
  cut_loops_at_ends(cx, part, pieces);
  for (const MeetingPiece& piece : pieces)
    if (auto added = add_meeting_piece(cx, part, piece, shells); !added) return added;
  return {};
}

// The side each crossing curve of a pair gives as the pair's meshes made
// it, worked out beside the other pairs' curves: add_intersection_curve
// takes it up unless it moves an end of the curve first. Nothing where the
// working out fails: it is then done again in its turn.
std::vector<std::optional<std::optional<OpStatus>>> curves_sides(const std::vector<CurvePair>& found) {
  std::vector<std::optional<std::optional<OpStatus>>> out(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    try {
      out[k] = from_is_curve(found[k].second);
    } catch (...) {
      out[k].reset();
    }
  }
  return out;
}

// `side` is the curve's side where curves_sides has found it.
Result<void> add_intersection_curve(PairContext& cx, const Polyline& meshed, PolylineIntersectionCurve C,
                                    const std::optional<std::optional<OpStatus>>& side = std::nullopt) {
  // An open curve's ends the meshes put near where it leaves a face along an
  // edge tangent to a sphere go there exactly.
  Polyline P = meshed;
  bool moved = false;
  if (!brep_core::same_point(P.front(), P.back()) && C.leader.size() == P.size())
    moved = end_at_touches(cx, P, C);
  const auto s = side && !moved ? *side : from_is_curve(C);
  if (!s) {
    trace_failed("from_is_curve");
    return std::unexpected(SolidError::failed(
        "from_is_curve",
        "the middle of the curve from " + point_text(P.front()) + " is on neither surface's meeting"));
  }
  const OpStatus status0 = cx.o1 ? *s : opposite(*s);
  const OpStatus status1 = cx.o0 ? opposite(*s) : *s;
  const std::size_t n = P.size();
  if (!brep_core::same_point(P.front(), P.back())) {
    // An open curve over a pole (a great circle of a sphere along its
    // meridians) goes in as pieces that end there: a face's boundary runs
    // through the pole as two edges, which the pieces then become.
    const std::vector<double> poles = C.leader.size() == n ? pole_cuts(cx, P) : std::vector<double>{};
    std::vector<double> cuts = poles;
    std::vector<std::optional<Vec3>> cut_points(poles.size());
    if (C.leader.size() == n) add_touch_cuts(cx, P, cuts, cut_points);
    if (cuts.empty()) return add_open_curve(cx, P, std::move(C), status0, status1);
    std::vector<double> at{0.0};
    at.insert(at.end(), cuts.begin(), cuts.end());
    at.push_back(static_cast<double>(n - 1));
    for (std::size_t k = 0; k + 1 < at.size(); ++k) {
      auto piece = curve_piece(P, C, at[k], at[k + 1], false);
      if (!piece) return std::unexpected(piece.error());
      end_at(*piece, k > 0 ? cut_points[k - 1] : std::nullopt,
             k < cut_points.size() ? cut_points[k] : std::nullopt);
      if (auto added = add_open_curve(cx, piece->first, std::move(piece->second), status0, status1); !added)
        return added;
    }
    return {};
  }
  // A closed curve through vertices of the faces (a circle that a face's
  // boundary runs along) goes in as open pieces between those vertices, so
  // that the boundary's edges and the curve's become the same edges.
  // One that touches a boundary edge is also cut at the touching point.
  std::vector<double> cuts = vertex_cuts(cx, P);
  std::vector<std::optional<Vec3>> cut_points(cuts.size());
  if (C.leader.size() == n) add_touch_cuts(cx, P, cuts, cut_points);
  if (!cuts.empty() && C.leader.size() == n) {
    const double last = static_cast<double>(n - 1);
    if (cuts.size() == 1) {
      const double half = std::fmod(cuts.front() + 0.5 * last, last);
      const bool after = half > cuts.front();
      cuts.insert(after ? cuts.end() : cuts.begin(), half);
      cut_points.insert(after ? cut_points.end() : cut_points.begin(), std::nullopt);
    }
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      const std::size_t next = (k + 1) % cuts.size();
      auto piece = curve_piece(P, C, cuts[k], cuts[next], true);
      if (!piece) return std::unexpected(piece.error());
      end_at(*piece, cut_points[k], cut_points[next]);
      if (auto added = add_open_curve(cx, piece->first, std::move(piece->second), status0, status1); !added)
        return added;
    }
    return {};
  }
  const double mid = static_cast<double>(n - 1) * 0.5;
  auto [A, B] = brep_core::cut_polyline(P, mid);
  const Vertex a = Vertex::make(A.front());
  const Vertex b = Vertex::make(B.front());
  const brep_core::Edge<Polyline> wa{a, b, brep_core::Shared<Polyline>::make(std::move(A)), true};
  const brep_core::Edge<Polyline> wb{b, a, brep_core::Shared<Polyline>::make(std::move(B)), true};
  const brep_core::Wire<Polyline> W{wa, wb};
  const double cmid = static_cast<double>(C.leader.size() - 1) * 0.5;
  PolylineIntersectionCurve CB = cut_intersection_curve(C, cmid);
  const Vertex g = Vertex::make(C.leader.front());
  const Vertex h = Vertex::make(CB.leader.front());
  const AltEdge ga{g, h, brep_core::Shared<AltCurve>::make(AltCurve{std::move(C)}), true};
  const AltEdge gb{h, g, brep_core::Shared<AltCurve>::make(AltCurve{std::move(CB)}), true};
  const AltWire G{ga, gb};
  cx.stores.poly0[cx.i].push_back({brep_core::reversed(W), opposite(status0)});
  cx.stores.poly0[cx.i].push_back({W, status0});
  cx.stores.poly1[cx.j].push_back({brep_core::reversed(W), opposite(status1)});
  cx.stores.poly1[cx.j].push_back({W, status1});
  cx.stores.geo0[cx.i].push_back({brep_core::reversed(G), opposite(status0)});
  cx.stores.geo0[cx.i].push_back({G, status0});
  cx.stores.geo1[cx.j].push_back({brep_core::reversed(G), opposite(status1)});
  cx.stores.geo1[cx.j].push_back({G, status1});
  cx.stores.poly0_index.file(cx.i, W);
  cx.stores.poly1_index.file(cx.j, W);
  cx.stores.geo0_index.file(cx.i, G);
  cx.stores.geo1_index.file(cx.j, G);
  for (int k = 0; k < 2; ++k) {
    const std::size_t f = k == 0 ? cx.i : cx.j;
    const PolyStore& poly = cx.stores.poly(k);
    const GeoStore& geo = cx.stores.geo(k);
    for (std::size_t l = poly[f].size() - 2; l < poly[f].size(); ++l)
      cx.stores.poly_index(k).loop_added(f, poly[f][l].wire);
    for (std::size_t l = geo[f].size() - 2; l < geo[f].size(); ++l)
      cx.stores.geo_index(k).loop_added(f, geo[f][l].wire);
  }
  return {};
}

// Each face's mesh of a shell, read once, and its box.
struct ShellMeshes {
  std::vector<brep_core::OptMesh> meshes;
  std::vector<std::optional<brep_core::Box>> boxes;
};

ShellMeshes shell_meshes(const brep_core::TessShell& tess, std::size_t n) {
  ShellMeshes out;
  out.meshes.resize(n);
  for (std::size_t k = 0; k < n && k < tess.size(); ++k) out.meshes[k] = tess[k].surface.read();
  for (const auto& m : out.meshes) out.boxes.push_back(m ? brep_core::mesh_box(*m) : std::nullopt);
  return out;
}

// A face of the first shell and a face of the second.
struct FacePair {
  std::size_t i;
  std::size_t j;
};

// Broad phase: only faces whose meshes' boxes meet can have crossing
// triangles (the crossing test pads a triangle's box by 1e-9 of its size
// at most, less than the pad here), so every other pair adds nothing. The
// pairs row by row, in face order.
std::vector<FacePair> pairs_that_may_cross(const ShellMeshes& m0, const ShellMeshes& m1) {
  std::vector<brep_core::Box> tree_boxes;
  std::vector<std::uint32_t> tree_faces;
  for (std::size_t j = 0; j < m1.boxes.size(); ++j)
    if (m1.boxes[j]) {
      tree_boxes.push_back(*m1.boxes[j]);
      tree_faces.push_back(static_cast<std::uint32_t>(j));
    }
  const brep_core::BoxTree tree(std::move(tree_boxes));
  std::vector<FacePair> pairs;
  std::vector<std::uint32_t> hits;
  std::vector<std::size_t> meeting;
  for (std::size_t i = 0; i < m0.boxes.size(); ++i) {
    if (!m0.boxes[i]) continue;
    const brep_core::Box& b = *m0.boxes[i];
    const double pad = 1e-6 + 1e-6 * geom3d::length(b.hi - b.lo);
    hits.clear();
    tree.query(b, pad, hits);
    meeting.clear();
    for (std::uint32_t h : hits) meeting.push_back(tree_faces[h]);
    std::sort(meeting.begin(), meeting.end());
    for (std::size_t j : meeting) pairs.push_back({i, j});
  }
  return pairs;
}

// What each pair's search found: its intersection curves and their sides,
// its closed-form meeting, or where its surfaces touch inside both faces
// with no closed form to follow there.
struct PairCurves {
  std::vector<std::optional<Result<std::vector<CurvePair>>>> curves;
  std::vector<std::vector<std::optional<std::optional<OpStatus>>>> sides;
  std::vector<std::optional<PairMeeting>> meetings;
  std::vector<std::optional<Vec3>> touching;
};

// The intersection curves of the pairs that may cross, side by side: they
// depend on the two faces' surfaces and meshes alone.
// Where the pair's meeting is known in closed form, the meshes' crossing
// lines are kept only along the parts that cross inside both faces; the
// parts along boundary edges are put in from the closed form. Where the
// surfaces touch inside both faces, the lines are put on the meeting's
// closed form through the touching point; a pair the closed form doesn't
// follow there is declined.
// The four stores and their indexes are made by the first four items,
// beside the pairs' curves: each reads its own shell only.
PairCurves find_pair_curves(LoopsStores& stores, const AltShell& shell0, const brep_core::TessShell& tess0,
                            const ShellMeshes& m0, const AltShell& shell1, const brep_core::TessShell& tess1,
                            const ShellMeshes& m1, const std::vector<FacePair>& pairs) {
  PairCurves found;
  found.curves.resize(pairs.size());
  found.sides.resize(pairs.size());
  found.meetings.resize(pairs.size());
  found.touching.resize(pairs.size());
  auto& [curves, sides, meetings, touching] = found;
  constexpr std::size_t kStores = 4;
  brep_core::for_each_index(kStores + pairs.size(), [&](std::size_t item) {
    if (item < kStores) {
      switch (item) {
        case 0:
          stores.geo0 = face_loops_of_shell(shell0);
          stores.geo0_index = FaceIndex::of(stores.geo0);
          break;
        case 1:
          stores.poly0 = face_loops_of_shell(tess0);
          stores.poly0_index = FaceIndex::of(stores.poly0);
          break;
        case 2:
          stores.geo1 = face_loops_of_shell(shell1);
          stores.geo1_index = FaceIndex::of(stores.geo1);
          break;
        default:
          stores.poly1 = face_loops_of_shell(tess1);
          stores.poly1_index = FaceIndex::of(stores.poly1);
          break;
      }
      return;
    }
    const std::size_t k = item - kStores;
    const auto [i, j] = pairs[k];
    touching[k] = touching_inside(shell0[i], *m0.boxes[i], shell1[j], *m1.boxes[j]);
    if (touching[k]) {
      if (auto through =
              curves_through_touching(shell0[i], *m0.meshes[i], shell1[j], *m1.meshes[j], *touching[k])) {
        sides[k] = curves_sides(*through);
        curves[k] = std::move(*through);
        touching[k].reset();
      }
      return;
    }
    meetings[k] = pair_meeting(shell0[i], shell1[j]);
    const auto keep = [&](const Polyline& line) {
      if (!meetings[k]) return true;
      return std::any_of(meetings[k]->inside.begin(), meetings[k]->inside.end(),
                         [&](const MeetingPart& part) { return follows_part(line, part); });
    };
    curves[k] = intersection_curves(shell0[i].surface.read(), *m0.meshes[i], shell1[j].surface.read(),
                                    *m1.meshes[j], keep);
    if (*curves[k]) sides[k] = curves_sides(**curves[k]);
  });
  return found;
}

// A face without a mesh (other than one left out of the chosen) ends the
// stage at the first pair that holds it, row by row: the stores take the
// curves of the pairs before it. None when every face has one.
std::optional<FacePair> first_pair_without_mesh(const ShellMeshes& m0, const std::vector<bool>& chosen0,
                                                const ShellMeshes& m1, const std::vector<bool>& chosen1) {
  const std::size_t n0 = m0.meshes.size();
  const std::size_t n1 = m1.meshes.size();
  if (n0 == 0 || n1 == 0) return std::nullopt;
  const auto first_gap = [](const std::vector<brep_core::OptMesh>& meshes, const std::vector<bool>& chosen) {
    std::size_t k = 0;
    while (k < meshes.size() && (meshes[k] || (k < chosen.size() && !chosen[k]))) ++k;
    return k;
  };
  const std::size_t i = first_gap(m0.meshes, chosen0);
  const std::size_t j = first_gap(m1.meshes, chosen1);
  if (j < n1) return FacePair{0, i == 0 ? 0 : j};
  if (i < n0) return FacePair{i, 0};
  return std::nullopt;
}

std::string at_pair(std::size_t i, std::size_t j) {
  return "faces " + std::to_string(i) + " and " + std::to_string(j);
}

// The stores take the curves pair by pair, row by row, in face order, up
// to `missing`: first a pair's meeting along boundary edges, then its
// intersection curves.
Result<void> add_pair_curves(LoopsStores& stores, const AltShell& shell0, const AltShell& shell1,
                             const std::vector<FacePair>& pairs, PairCurves& found,
                             const std::optional<FacePair>& missing) {
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto [i, j] = pairs[k];
    if (missing && (i > missing->i || (i == missing->i && j >= missing->j))) break;
    if (found.touching[k]) {
      trace_failed("touching surfaces");
      return std::unexpected(SolidError::refused("", "the surfaces touch at " +
                                                         point_text(*found.touching[k]) +
                                                         ", where their meeting's loops run together")
                                 .within(at_pair(i, j)));
    }
    Result<std::vector<CurvePair>>& curves = *found.curves[k];
    if (!curves) {
      trace_failed("intersection_curves");
      return std::unexpected(curves.error().within("intersection_curves").within(at_pair(i, j)));
    }
    PairContext cx{
        stores, i, j, shell0[i].flag, shell1[j].flag, shell0[i].surface.read(), shell1[j].surface.read()};
    if (found.meetings[k])
      for (const MeetingPart& part : found.meetings[k]->along)
        if (auto added = add_boundary_meeting(cx, part, shell0, shell1); !added)
          return std::unexpected(added.error().within(at_pair(i, j)));
    for (std::size_t c = 0; c < curves->size(); ++c) {
      auto& [polyline, curve] = (*curves)[c];
      if (auto added = add_intersection_curve(cx, polyline, std::move(curve), found.sides[k][c]); !added)
        return std::unexpected(added.error().within(at_pair(i, j)));
    }
  }
  return {};
}

// The edges along the boundary parts, as the stores hold them in the end.
void note_along_edges(LoopsStores& stores, const std::vector<FacePair>& pairs,
                      const std::vector<std::optional<PairMeeting>>& meetings) {
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (!meetings[k] || meetings[k]->along.empty()) continue;
    const std::size_t faces[2] = {pairs[k].i, pairs[k].j};
    for (int shell = 0; shell < 2; ++shell)
      for (const auto& loop : stores.geo(shell)[faces[shell]])
        for (const AltEdge& e : loop.wire)
          for (const MeetingPart& part : meetings[k]->along)
            if (edge_on_part(e, part)) stores.along_edges[shell].insert(e.curve.id());
  }
}

}  // namespace

Result<LoopsStores> create_loops_stores(const AltShell& shell0, const brep_core::TessShell& tess0,
                                        const AltShell& shell1, const brep_core::TessShell& tess1,
                                        const std::vector<bool>& chosen0, const std::vector<bool>& chosen1) {
  LoopsStores stores;
  const ShellMeshes m0 = shell_meshes(tess0, shell0.size());
  const ShellMeshes m1 = shell_meshes(tess1, shell1.size());
  const std::vector<FacePair> pairs = pairs_that_may_cross(m0, m1);
  PairCurves found = find_pair_curves(stores, shell0, tess0, m0, shell1, tess1, m1, pairs);
  const std::optional<FacePair> missing = first_pair_without_mesh(m0, chosen0, m1, chosen1);
  if (auto added = add_pair_curves(stores, shell0, shell1, pairs, found, missing); !added)
    return std::unexpected(std::move(added.error()));
  note_along_edges(stores, pairs, found.meetings);
  if (missing) {
    const std::size_t i = missing->i;
    const bool has0 = m0.meshes[i].has_value() || (i < chosen0.size() && !chosen0[i]);
    return std::unexpected(
        SolidError::failed("", has0 ? "the face of shell 1 has no mesh" : "the face of shell 0 has no mesh")
            .within(at_pair(missing->i, missing->j)));
  }
  return stores;
}

}  // namespace corvantile::boolean
