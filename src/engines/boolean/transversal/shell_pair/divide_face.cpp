#include "engines/boolean/transversal/shell_pair/divide_face.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/util/bounded_memo.h"
#include "core/util/overloaded.h"
#include "engines/boolean/transversal/shell_pair/face_side.h"
#include "engines/boolean/transversal/shell_pair/hashing.h"
#include "engines/boolean/transversal/shell_pair/trace.h"
#include "engines/brep_core/parallel.h"

namespace corvantile::boolean {

namespace {

// On a surface closed in a direction, the parameter is taken in the period
// nearest to the hint, so a wire that crosses the seam stays connected.
brep_core::UV unwrap(const brep_core::NurbsSurface& s, brep_core::UV uv, brep_core::UV hint) {
  auto near = [](double x, double h, double period) {
    if (!(period > 0.0)) return x;
    return x + period * std::round((h - x) / period);
  };
  if (s.u_closed) uv[0] = near(uv[0], hint[0], s.u_last() - s.u_first());
  if (s.v_closed) uv[1] = near(uv[1], hint[1], s.v_last() - s.v_first());
  return uv;
}

brep_core::UV in_domain(const brep_core::NurbsSurface& s, brep_core::UV uv) {
  auto wrap = [](double x, double a, double b) {
    const double period = b - a;
    if (!(period > 0.0)) return x;
    return x - period * std::floor((x - a) / period);
  };
  if (s.u_closed) uv[0] = wrap(uv[0], s.u_first(), s.u_last());
  if (s.v_closed) uv[1] = wrap(uv[1], s.v_first(), s.v_last());
  return uv;
}

// A curve's points as face division walks it: the curve divided to 0.05 mm
// between its breaks (an intersection curve between its leader's points).
std::vector<Vec3> divided_curve(const AltEdge& e) {
  const AltCurve c = e.curve.read();
  return std::visit(Overloaded{[](const brep_core::Curve& k) {
                                 return brep_core::divide_adaptive([&](double t) { return k.point(t); },
                                                                   k.breaks(), 0.05, 30);
                               },
                               [](const PolylineIntersectionCurve& i) {
                                 std::vector<double> breaks;
                                 for (std::size_t k = 0; k < i.leader.size(); ++k)
                                   breaks.push_back(static_cast<double>(k));
                                 return brep_core::divide_adaptive(
                                     [&](double t) { return intersection_point(i, t); }, breaks, 0.05, 100);
                               }},
                    c);
}

// The stretch of a face's parameters that a pole or an apex spans, as
// travelled; nothing for another edge.
std::optional<std::array<brep_core::UV, 2>> degenerate_span(const AltEdge& e) {
  auto span = e.curve.inspect([](const AltCurve& c) -> std::optional<std::array<brep_core::UV, 2>> {
    const auto* input = std::get_if<brep_core::Curve>(&c);
    if (input == nullptr || !input->degenerate) return std::nullopt;
    return std::array<brep_core::UV, 2>{(*input->degenerate)[0], (*input->degenerate)[1]};
  });
  if (span && !e.flag) std::swap((*span)[0], (*span)[1]);
  return span;
}

// Below this area (mm²) a loop bounds nothing.
constexpr double kNoArea = 1e-6;

// Square millimetres per unit of parameter area, at the middle of the
// polygon's box.
double area_scale(const brep_core::NurbsSurface& s, const ParamPolygon& poly) {
  if (poly.empty()) return 1.0;
  double lo[2] = {poly.front()[0], poly.front()[1]};
  double hi[2] = {lo[0], lo[1]};
  for (const auto& p : poly)
    for (std::size_t k = 0; k < 2; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  const brep_core::SurfacePoint sp = s.eval(0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]));
  const double scale = geom3d::length(geom3d::cross(sp.du, sp.dv));
  return scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
}

}  // namespace

std::optional<brep_core::UV> search_surface_parameter(const Surface& surface, Vec3 p,
                                                      std::optional<brep_core::UV> hint) {
  const brep_core::NurbsSurface& s = *surface.nurbs;
  std::optional<brep_core::UV> start;
  if (hint) start = in_domain(s, *hint);
  std::optional<brep_core::UV> uv;
  if (start) uv = brep_core::surface_exact_parameter(s, p, start, 100);
  if (!uv && start) uv = brep_core::surface_nearest_parameter(s, p, start, 100);
  if (!uv) uv = brep_core::surface_exact_parameter(s, p, std::nullopt, 100);
  if (!uv) uv = brep_core::surface_nearest_parameter(s, p, std::nullopt, 100);
  if (!uv) return std::nullopt;
  return hint ? unwrap(s, *uv, *hint) : *uv;
}

namespace {

// The parameter polygon of a wire whose curves' points are all in the
// cache; the error's stage is the trace label of the search that failed
// (none for a wire without edges). It writes no trace line: it may run on a
// worker thread.
Result<ParamPolygon> polygon_of_wire(const Surface& surface, const AltWire& wire,
                                     const CurvePointCache& cache, bool turned = false) {
  auto unplaced = [](std::string_view label, Vec3 p) {
    return std::unexpected(
        SolidError::failed(std::string(label), "no point of the face's surface found for " + point_text(p)));
  };
  if (wire.empty()) return std::unexpected(SolidError::failed("", "a loop without edges"));
  const Vec3 start = wire.front().start().read();
  // A wire that starts at a pole, as a curve leaves it, starts where the
  // pole's edge that closes the wire ends its stretch: on the meridian the
  // curve leaves by. Any other parameter of the pole would start the search
  // for the curve's next point off that meridian, where it may stay stuck
  // at the pole.
  const auto lead = degenerate_span(wire.front());
  const auto closing = degenerate_span(wire.back());
  const auto first = lead      ? std::optional<brep_core::UV>((*lead)[0])
                     : closing ? std::optional<brep_core::UV>((*closing)[1])
                               : search_surface_parameter(surface, start, std::nullopt);
  if (!first) return unplaced("parameter of the wire's start", start);
  // A wire that passes through a pole without its edge (the pole's stretch
  // lies in another loop, a curve through the pole having cut the face
  // there) starts at its next vertex instead: any parameter of the pole
  // would do as the start, and the search for the next point could stay at
  // the pole off the meridian the wire leaves by.
  if (!lead && !closing && !turned && wire.size() > 1) {
    const brep_core::SurfacePoint sp = surface.nurbs->eval((*first)[0], (*first)[1]);
    const double du = geom3d::length(sp.du);
    const double dv = geom3d::length(sp.dv);
    if (std::min(du, dv) <= 1e-9 * std::max(du, dv)) {
      AltWire next = wire;
      next.push_back(next.front());
      next.pop_front();
      return polygon_of_wire(surface, next, cache, true);
    }
  }
  ParamPolygon poly{*first};
  for (const AltEdge& e : wire) {
    // A pole or an apex: the parameters run along its stretch while the
    // point stays put; the stretch follows on from where the wire stands.
    if (const auto span = degenerate_span(e)) {
      const brep_core::UV from = (*span)[0];
      const brep_core::UV to = (*span)[1];
      const brep_core::UV shift{poly.back()[0] - from[0], poly.back()[1] - from[1]};
      const bool along_u = std::abs(to[0] - from[0]) >= std::abs(to[1] - from[1]);
      // Across the span only the running parameter moves.
      poly.back() = along_u ? brep_core::UV{poly.back()[0], from[1]} : brep_core::UV{from[0], poly.back()[1]};
      poly.push_back(along_u ? brep_core::UV{to[0] + shift[0], to[1]}
                             : brep_core::UV{to[0], to[1] + shift[1]});
      continue;
    }
    const std::vector<Vec3>& pts = cache.at(e.curve.id());
    const std::size_t m = pts.size();
    if (m <= 1) continue;
    for (std::size_t k = 1; k < m; ++k) {
      const Vec3 p = e.flag ? pts[k] : pts[m - 1 - k];
      const auto uv = search_surface_parameter(surface, p, poly.back());
      if (!uv) return unplaced("parameter along the wire", p);
      poly.push_back(*uv);
    }
  }
  return poly;
}

// Points of input curves and parameter polygons of wires of input curves,
// kept across booleans. An imported curve or surface shares its NURBS with
// every later import of the same definition (brep_core's import), so the
// hole wires of a plate a chain of cuts goes through come back at every
// step on the same NURBS. What is kept is keyed by everything its making
// reads: the NURBS (held, so that no other takes its address while kept;
// they never change), the curves' ranges and senses, a pole's stretch and
// the wire's start. The memo starts afresh past a bound.
struct InputMemo {
  using Key = std::vector<std::uint64_t>;
  using Held = std::vector<std::shared_ptr<const void>>;
  template <class Value>
  using Table = memo::BoundedMemo<Value, 1 << 14, Held>;

  Table<std::vector<Vec3>> points;
  Table<ParamPolygon> polygons;
};

InputMemo& input_memo() {
  static InputMemo memo;
  return memo;
}

std::uint64_t word(const void* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

std::uint64_t word(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// What an input curve's points and polygons read of it: its NURBS and
// range; none for an intersection curve (read in place, not copied).
struct InputRead {
  std::shared_ptr<const brep_core::NurbsCurve> nurbs;
  double t0 = 0.0;
  double t1 = 0.0;
};

std::optional<InputRead> input_read(const AltEdge& e) {
  return e.curve.inspect([](const AltCurve& c) -> std::optional<InputRead> {
    const auto* input = std::get_if<brep_core::Curve>(&c);
    if (input == nullptr || !input->nurbs) return std::nullopt;
    return InputRead{input->nurbs, input->t0, input->t1};
  });
}

// The key of an input curve's points; none for an intersection curve.
std::optional<InputMemo::Key> points_key(const AltEdge& e, InputMemo::Held& held) {
  const std::optional<InputRead> input = input_read(e);
  if (!input) return std::nullopt;
  held.push_back(input->nurbs);
  return InputMemo::Key{word(input->nurbs.get()), word(input->t0), word(input->t1)};
}

// The key of a wire's parameter polygon on the surface; none for a wire
// with an intersection curve.
std::optional<InputMemo::Key> polygon_key(const Surface& surface, const AltWire& wire,
                                          InputMemo::Held& held) {
  if (!surface.nurbs || wire.empty()) return std::nullopt;
  held.push_back(surface.nurbs);
  const Vec3 start = wire.front().start().read();
  InputMemo::Key key{word(surface.nurbs.get()), word(start.x), word(start.y), word(start.z)};
  for (const AltEdge& e : wire) {
    const std::optional<InputRead> input = input_read(e);
    if (!input) return std::nullopt;
    held.push_back(input->nurbs);
    key.insert(key.end(), {word(input->nurbs.get()), word(input->t0), word(input->t1), e.flag ? 1u : 0u});
    if (const auto span = degenerate_span(e))
      key.insert(key.end(),
                 {2, word((*span)[0][0]), word((*span)[0][1]), word((*span)[1][0]), word((*span)[1][1])});
    else
      key.push_back(3);
  }
  return key;
}

// `polygon_of_wire`, kept for a wire of input curves.
Result<ParamPolygon> kept_polygon_of_wire(const Surface& surface, const AltWire& wire,
                                          const CurvePointCache& cache) {
  InputMemo::Held held;
  std::optional<InputMemo::Key> key = polygon_key(surface, wire, held);
  if (key)
    if (std::optional<ParamPolygon> kept = input_memo().polygons.find(*key)) return std::move(*kept);
  Result<ParamPolygon> poly = polygon_of_wire(surface, wire, cache);
  if (key && poly) input_memo().polygons.keep(std::move(*key), *poly, std::move(held));
  return poly;
}

// The trace line of a wire that found no polygon.
void trace_unplaced(const SolidError& error) {
  if (!error.stage.empty()) trace_failed(error.stage);
}

// Fills the cache with the points of every curve of the wires that it does
// not hold yet (a pole or an apex has none), the curves divided side by side.
void fill_curve_points(const std::vector<const AltWire*>& wires, CurvePointCache& cache) {
  std::vector<const AltEdge*> missing;
  std::set<std::uint64_t> seen;
  for (const AltWire* w : wires)
    for (const AltEdge& e : *w)
      if (!degenerate_span(e) && !cache.contains(e.curve.id()) && seen.insert(e.curve.id()).second)
        missing.push_back(&e);
  std::vector<std::vector<Vec3>> points(missing.size());
  brep_core::for_each_index(missing.size(), [&](std::size_t k) {
    InputMemo::Held held;
    std::optional<InputMemo::Key> key = points_key(*missing[k], held);
    if (key)
      if (std::optional<std::vector<Vec3>> kept = input_memo().points.find(*key)) {
        points[k] = std::move(*kept);
        return;
      }
    points[k] = divided_curve(*missing[k]);
    if (key) input_memo().points.keep(std::move(*key), points[k], std::move(held));
  });
  for (std::size_t k = 0; k < missing.size(); ++k)
    cache.emplace(missing[k]->curve.id(), std::move(points[k]));
}

}  // namespace

Result<ParamPolygon> wire_parameter_polygon(const Surface& surface, const AltWire& wire,
                                            CurvePointCache& cache) {
  fill_curve_points({&wire}, cache);
  Result<ParamPolygon> poly = kept_polygon_of_wire(surface, wire, cache);
  if (!poly) trace_unplaced(poly.error());
  return poly;
}

double polygon_area(const ParamPolygon& q) {
  double a = 0.0;
  const std::size_t n = q.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p0 = q[i];
    const auto& p1 = q[(i + 1) % n];
    a += (p0[0] + p1[0]) * (p1[1] - p0[1]);
  }
  return 0.5 * a;
}

bool polygon_includes(const ParamPolygon& q, brep_core::UV p) {
  for (const auto& v : q)
    if (std::abs(v[0] - p[0]) <= 1e-6 && std::abs(v[1] - p[1]) <= 1e-6) return true;
  const double theta = 2.0 * std::numbers::pi * pair_hash(p[0], p[1]);
  const double dx = std::cos(theta);
  const double dy = std::sin(theta);
  int w = 0;
  const std::size_t n = q.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double ax = q[i][0] - p[0];
    const double ay = q[i][1] - p[1];
    const double bx = q[(i + 1) % n][0] - p[0];
    const double by = q[(i + 1) % n][1] - p[1];
    const double A = dx * ay - dy * ax;
    const double B = dx * by - dy * bx;
    const double t = (ax * by - ay * bx) / (B - A);
    if (std::abs(t) <= 1e-6 && A * B < 0) return true;
    if (t > 0) {
      if (A <= 0 && B > 0) w += 1;
      if (A >= 0 && B < 0) w -= 1;
    }
  }
  return w > 0;
}

namespace {

// The faces the crossing curves touched (a loop of theirs has a side), and
// per touched face its loops' polygons in the surface's parameters, up to
// the first that could not be made. The polygons are made face by face side
// by side; each depends on its own face and the curves' points alone.
struct TouchedFaces {
  std::vector<std::size_t> faces;
  std::vector<std::vector<Result<ParamPolygon>>> polygons;
};

TouchedFaces touched_faces(const AltShell& faces, const GeoStore& store, std::size_t count,
                           CurvePointCache& cache) {
  TouchedFaces out;
  std::vector<const AltWire*> wires;
  for (std::size_t k = 0; k < count; ++k) {
    bool any = false;
    for (const auto& l : store[k]) any = any || l.status != OpStatus::Unknown;
    if (!any) continue;
    out.faces.push_back(k);
    for (const auto& l : store[k]) wires.push_back(&l.wire);
  }
  fill_curve_points(wires, cache);
  out.polygons.resize(out.faces.size());
  brep_core::for_each_index(out.faces.size(), [&](std::size_t t) {
    const std::size_t k = out.faces[t];
    const Surface surface = faces[k].surface.read();
    for (const auto& l : store[k]) {
      out.polygons[t].push_back(kept_polygon_of_wire(surface, l.wire, cache));
      if (!out.polygons[t].back()) break;
    }
  });
  return out;
}

// A face no curve touched, with the store's copies of its wires: they carry
// the splits and the replaced edges that its neighbours see too.
void add_whole_face(const AltFace& face, const FaceLoops<AltCurve>& loops, FacesClassification& out) {
  AltFace whole = face;
  std::vector<AltWire> store_wires;
  for (const auto& l : loops) store_wires.push_back(l.wire);
  whole.wires = without_slits(std::move(store_wires));
  if (!whole.wires.empty()) out.push(whole, OpStatus::Unknown);
}

// A loop of a cut face: its polygon, the store's loop and its area.
struct AreaLoop {
  ParamPolygon polygon;
  const StoreLoop<AltCurve>* loop;
  double area;
};

// The loops of a cut face, each outer loop (of positive area) the first of
// a face of its own, the holes apart; loops without area are left out.
struct LoopsByArea {
  std::vector<std::vector<AreaLoop>> prefaces;
  std::vector<AreaLoop> holes;
};

Result<LoopsByArea> loops_by_area(const FaceLoops<AltCurve>& loops, std::vector<Result<ParamPolygon>>& polys,
                                  const Surface& surface, std::size_t k) {
  LoopsByArea out;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const auto& l = loops[i];
    Result<ParamPolygon>& poly = polys[i];
    if (!poly) {
      trace_unplaced(poly.error());
      return std::unexpected(poly.error().within("face " + std::to_string(k)));
    }
    // The area in square millimetres, near enough: the parameters' own
    // units (an angle on a sphere) would make a small real face look like
    // a loop that runs there and back, which has none.
    const double area = polygon_area(*poly) * area_scale(*surface.nurbs, *poly);
    if (std::abs(area) < kNoArea) continue;
    if (area > 0)
      out.prefaces.push_back({AreaLoop{std::move(*poly), &l, area}});
    else
      out.holes.push_back(AreaLoop{std::move(*poly), &l, area});
  }
  return out;
}

// Each hole put in the face of the outer loop it belongs to. Loops nest
// (an annulus inside a larger face): a hole belongs to the smallest outer
// loop that holds it and more, else to the first that holds it, whose area
// it may cancel (the face is then dropped).
void place_holes(LoopsByArea& loops) {
  for (auto& hole : loops.holes) {
    const brep_core::UV p = hole.polygon.front();
    std::vector<AreaLoop>* home = nullptr;
    for (auto& pf : loops.prefaces) {
      if (pf.empty() || !(pf.front().area > -hole.area + kNoArea) || !polygon_includes(pf.front().polygon, p))
        continue;
      if (home == nullptr || pf.front().area < home->front().area) home = &pf;
    }
    if (home != nullptr) {
      home->push_back(std::move(hole));
      continue;
    }
    for (auto& pf : loops.prefaces) {
      if (pf.empty() || !polygon_includes(pf.front().polygon, p)) continue;
      if (std::abs(pf.front().area + hole.area) < kNoArea)
        pf.clear();
      else
        pf.push_back(std::move(hole));
      break;
    }
  }
}

// A new face whose sample is still to be taken: the sample depends on its
// surface and its polygons alone, so the samples are taken side by side
// once every face is cut.
struct PendingSample {
  std::uint64_t id;
  const Surface* surface;
  bool flag;
  std::vector<ParamPolygon> polygons;
};

// The faces a cut face becomes, one per outer loop with its holes, each
// with the side of its first loop that has one.
void add_cut_faces(const AltFace& face, const Surface& surface,
                   const std::vector<std::vector<AreaLoop>>& prefaces, FacesClassification& out,
                   std::vector<PendingSample>& pending) {
  for (const auto& pf : prefaces) {
    if (pf.empty()) continue;
    AltFace nf;
    OpStatus s = OpStatus::Unknown;
    for (const auto& entry : pf) {
      nf.wires.push_back(entry.loop->wire);
      if (s == OpStatus::Unknown) s = entry.loop->status;
    }
    nf.wires = without_slits(std::move(nf.wires));
    if (nf.wires.empty()) continue;
    nf.surface = brep_core::Shared<Surface>::make(surface);
    nf.flag = face.flag;
    std::vector<ParamPolygon> face_polygons;
    for (const auto& entry : pf) face_polygons.push_back(entry.polygon);
    pending.push_back({nf.surface.id(), &surface, face.flag, std::move(face_polygons)});
    out.push(nf, s);
  }
}

// The samples of the new faces, taken side by side.
void add_samples(const std::vector<PendingSample>& pending, FacesClassification& out) {
  std::vector<std::optional<FaceSample>> samples(pending.size());
  brep_core::for_each_index(pending.size(), [&](std::size_t t) {
    const PendingSample& p = pending[t];
    samples[t] = sample_of(*p.surface, p.flag, p.polygons);
  });
  for (std::size_t t = 0; t < pending.size(); ++t)
    if (samples[t]) out.samples.insert_or_assign(pending[t].id, *samples[t]);
}

}  // namespace

Result<FacesClassification> divide_faces(const AltShell& faces, const GeoStore& store,
                                         CurvePointCache& cache) {
  const std::size_t count = std::min(faces.size(), store.size());
  TouchedFaces touched = touched_faces(faces, store, count, cache);
  FacesClassification out;
  std::vector<PendingSample> pending;
  std::deque<Surface> surfaces;
  std::size_t next = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const AltFace& face = faces[k];
    const FaceLoops<AltCurve>& loops = store[k];
    if (next == touched.faces.size() || touched.faces[next] != k) {
      add_whole_face(face, loops, out);
      continue;
    }
    const Surface& surface = surfaces.emplace_back(face.surface.read());
    Result<LoopsByArea> sorted = loops_by_area(loops, touched.polygons[next++], surface, k);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    place_holes(*sorted);
    add_cut_faces(face, surface, sorted->prefaces, out, pending);
  }
  add_samples(pending, out);
  return out;
}

}  // namespace corvantile::boolean
