#include "kernel_ops/edit/fillet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <utility>

#include "core/util/pool.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/checks.h"
#include "kernel/lib/plane_chain.h"
#include "kernel_ops/lib/boolean.h"
#include "kernel_ops/lib/fallback.h"

namespace corvantile::edit {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;
using lib::CutKind;
using lib::EdgeCut;

namespace {

constexpr double kPickReach = 0.01;               // a pick on an indexed edge or a cut edge
constexpr double kCreaseReach = 2.0;              // a pick near a crease of the fine tessellation
constexpr double kFineTolerance = 0.01;           // the crease search's tessellation
constexpr double kSharpDot = 0.9396926207859084;  // cos 20°
constexpr double kSameNormalDot = 0.999;

Vec3 unit_or_same(Vec3 v) {
  const double l = length(v);
  return l > 0.0 ? (1.0 / l) * v : v;
}

// --- resolving picks -----------------------------------------------------------------

// The cut an index record describes: a line, or a circle when the arcs of
// its group close it; none otherwise.
EdgeCut cut_from_record(const EdgeGrid& grid, std::size_t i) {
  const EdgeIndex& index = grid.index();
  const IndexedEdge& rec = index[i];
  EdgeCut cut;
  if (rec.curve == EdgeCurve::line) {
    cut.kind = CutKind::line;
    cut.a = rec.points.front();
    cut.b = rec.points.back();
    cut.normal1 = rec.normals[0];
    cut.normal2 = rec.normals[1];
    return cut;
  }
  if (rec.curve != EdgeCurve::arc) return cut;
  // A closed chain (a mesh's whole rim) ends where it starts: its circle
  // comes from three points a third of the way apart instead.
  const std::size_t n = rec.points.size();
  const bool closed = n > 3 && rec.points.front() == rec.points.back();
  const Vec3 p0 = rec.points[0];
  const Vec3 pm = rec.points[closed ? n / 3 : n / 2];
  const Vec3 pe = rec.points[closed ? 2 * n / 3 : n - 1];
  const auto circle = circle_through_points(p0, pm, pe);
  if (!circle) return cut;
  double total = 0.0;
  for (const std::size_t g : arc_edge_group(grid, i)) total += index[g].length;
  if (!(std::abs(total - 2.0 * std::numbers::pi * circle->radius) <= 0.01 * std::max(total, 1.0))) return cut;
  const Vec3 nc = unit_or_same(cross(pm - p0, pe - p0));
  const bool first_is_axis = std::abs(dot(rec.normals[0], nc)) >= std::abs(dot(rec.normals[1], nc));
  cut.kind = CutKind::circle;
  cut.a = circle->centre;
  cut.radius = circle->radius;
  cut.b = cut.normal1 = first_is_axis ? rec.normals[0] : rec.normals[1];
  cut.normal2 = first_is_axis ? rec.normals[1] : rec.normals[0];
  cut.outward = dot(rec.mid - circle->centre, cut.normal2) > 0.0;
  return cut;
}

// The creases of the body's tessellation at 0.01 mm, in ascending order of
// their vertex pairs.
std::vector<lib::MeshEdge> creases(const lib::Body& body) {
  const lib::BodyMesh mesh = lib::tessellate_body(body, kFineTolerance);
  const std::vector<Vec3> normals = triangle_normals(mesh);
  std::vector<lib::MeshEdge> out;
  for (const TwoSidedEdge& e : two_sided_edges(mesh)) {
    const Vec3 na = normals[e.t0], nb = normals[e.t1];
    if (!(dot(na, nb) > kSharpDot)) out.push_back({mesh.positions[e.v0], mesh.positions[e.v1], na, nb});
  }
  return out;
}

EdgeCut cut_from_creases(const lib::Body& body, Vec3 pick) {
  EdgeCut cut;
  const std::vector<lib::MeshEdge> edges = creases(body);
  const lib::MeshEdge* near = nullptr;
  double near_d = std::numeric_limits<double>::infinity();
  for (const lib::MeshEdge& e : edges) {
    const double d = segment_distance(pick, e.p0, e.p1, 1e-18);
    if (d < near_d) {
      near_d = d;
      near = &e;
    }
  }
  if (near == nullptr || !(near_d <= kCreaseReach)) return cut;
  const Vec3 p0 = near->p0, p1 = near->p1, na = near->normal_a, nb = near->normal_b;
  std::vector<const lib::MeshEdge*> matching;
  for (const lib::MeshEdge& e : edges) {
    if ((dot(e.normal_a, na) > kSameNormalDot && dot(e.normal_b, nb) > kSameNormalDot) ||
        (dot(e.normal_a, nb) > kSameNormalDot && dot(e.normal_b, na) > kSameNormalDot)) {
      matching.push_back(&e);
    }
  }
  const Vec3 dir = unit_or_same(p1 - p0);
  const auto on_line = [&](const lib::MeshEdge* e) {
    const Vec3 off = cross(e->p0 - p0, dir);
    return std::abs(dot(unit_or_same(e->p1 - e->p0), dir)) > 0.9999 && dot(off, off) < 1e-8;
  };
  // The line over the matching edges on the nearest one's line.
  const auto line_cut = [&] {
    double t_min = std::numeric_limits<double>::infinity(), t_max = -t_min;
    for (const lib::MeshEdge* e : matching) {
      if (!on_line(e)) continue;
      for (const Vec3 p : {e->p0, e->p1}) {
        t_min = std::min(t_min, dot(p - p0, dir));
        t_max = std::max(t_max, dot(p - p0, dir));
      }
    }
    EdgeCut line;
    line.kind = CutKind::line;
    line.a = p0 + t_min * dir;
    line.b = p0 + t_max * dir;
    line.normal1 = na;
    line.normal2 = nb;
    return line;
  };
  if (std::all_of(matching.begin(), matching.end(), on_line)) return line_cut();
  const std::vector<Vec3> on_a = lib::collect_plane_chain(edges, p0, p1, na);
  const std::vector<Vec3> on_b = lib::collect_plane_chain(edges, p0, p1, nb);
  const bool a_axis = on_a.size() >= on_b.size();
  const Vec3 axis = a_axis ? na : nb;
  std::vector<Vec3> points;
  for (const Vec3 p : a_axis ? on_a : on_b) {
    const bool repeated =
        std::any_of(points.begin(), points.end(), [&](Vec3 q) { return dot(p - q, p - q) < 1e-10; });
    if (!repeated) points.push_back(p);
  }
  Vec3 centre{};
  for (const Vec3 p : points) centre = centre + p;
  centre = (1.0 / static_cast<double>(points.size())) * centre;
  double radius = 0.0;
  for (const Vec3 p : points) radius += length(p - centre);
  radius /= static_cast<double>(points.size());
  // Facets of a rounded neighbour can pass for the same pair of faces (a
  // straight edge running on into the arc of an earlier fillet): when the
  // gathered points do not lie on one circle, the edge is the straight part.
  const double slack = std::max(0.01 * radius, 0.05);
  const bool round = std::all_of(points.begin(), points.end(),
                                 [&](Vec3 p) { return std::abs(length(p - centre) - radius) <= slack; });
  if (!round) return line_cut();
  Vec3 m = 0.5 * (p0 + p1) - centre;
  m = unit_or_same(m - dot(m, axis) * axis);
  cut.kind = CutKind::circle;
  cut.a = centre;
  cut.b = cut.normal1 = axis;
  cut.normal2 = a_axis ? nb : na;
  cut.radius = radius;
  cut.outward = dot(m, cut.normal2) > 0.0;
  return cut;
}

// Whether the pick lies on an edge already cut.
bool already_cut(const std::vector<EdgeCut>& done, Vec3 pick) {
  return std::any_of(done.begin(), done.end(), [&](const EdgeCut& c) {
    if (c.kind == CutKind::circle) {
      const Vec3 d = pick - c.a;
      const double h = dot(d, c.b);
      return std::abs(h) < kPickReach && std::abs(length(d - h * c.b) - c.radius) < kPickReach;
    }
    return segment_distance(pick, c.a, c.b) < kPickReach;
  });
}

double cut_length(const EdgeCut& cut) {
  return cut.kind == CutKind::circle ? 2.0 * std::numbers::pi * cut.radius : length(cut.b - cut.a);
}

// The direction a record's polyline leaves its first (`at_front`) or last
// point in: from the three samples there (second order) where they are
// evenly spaced (an exact edge's samples), else along its first segment.
Vec3 leaving(const std::vector<Vec3>& points, bool at_front) {
  const std::size_t n = points.size();
  const Vec3 p0 = points[at_front ? 0 : n - 1];
  const Vec3 p1 = points[at_front ? 1 : n - 2];
  if (n < 3) return unit_or_same(p1 - p0);
  const Vec3 p2 = points[at_front ? 2 : n - 3];
  const double a = length(p1 - p0);
  const double b = length(p2 - p1);
  if (!(std::abs(a - b) <= 0.01 * std::max(a, b))) return unit_or_same(p1 - p0);
  return unit_or_same(-3.0 * p0 + 4.0 * p1 - p2);
}

}  // namespace

std::set<std::size_t> tangent_chain(const EdgeIndex& index, std::set<std::size_t> chosen) {
  return tangent_chain(EdgeGrid(index), std::move(chosen));
}

std::set<std::size_t> tangent_chain(const EdgeGrid& grid, std::set<std::size_t> chosen) {
  constexpr double kRunsOn = 0.9993908270190958;  // cos 2°
  const EdgeIndex& index = grid.index();
  std::vector<std::size_t> todo(chosen.begin(), chosen.end());
  while (!todo.empty()) {
    const IndexedEdge& rec = index[todo.back()];
    todo.pop_back();
    if (rec.points.size() < 2) continue;
    for (const bool front : {true, false}) {
      const Vec3 end = front ? rec.points.front() : rec.points.back();
      const Vec3 out = leaving(rec.points, front);
      // The records with an end there.
      for (const std::size_t j : grid.near(end, 1e-6)) {
        const IndexedEdge& other = index[j];
        if (chosen.contains(j) || other.points.size() < 2) continue;
        for (const bool other_front : {true, false}) {
          const Vec3 q = other_front ? other.points.front() : other.points.back();
          if (!(length(q - end) <= 1e-6)) continue;
          if (!(dot(leaving(other.points, other_front), out) < -kRunsOn)) continue;
          chosen.insert(j);
          todo.push_back(j);
          break;
        }
      }
    }
  }
  return chosen;
}

double removal_per_length(double size, bool chamfer) {
  return chamfer ? size * size * 0.5 : 0.21460183660255172 * size * size;
}

bool convex_edge(const lib::BodyMesh& mesh, Vec3 p, Vec3 n1, Vec3 n2, double size) {
  // Beside the edge, off both faces' planes on the outside of one and the
  // inside of the other: empty at a convex edge, material at a concave one.
  const Vec3 across = unit_or_same(n1 - n2);
  const double reach = std::clamp(0.5 * size, 0.25, 1.0);
  return lib::winding_number(mesh, p + reach * across) < 0.5 &&
         lib::winding_number(mesh, p - reach * across) < 0.5;
}

bool material_past_end(const lib::BodyMesh& mesh, Vec3 end, Vec3 out, Vec3 n1, Vec3 n2, double size) {
  // Just past the end, a little inside the corner between the two faces:
  // empty where the edge ends in the open (a box's corner), material where
  // it runs into a wall (an L's inside corner).
  const Vec3 into = -1.0 * unit_or_same(n1 + n2);
  const double reach = std::clamp(0.1 * size, 0.05, 0.25);
  return lib::winding_number(mesh, end + reach * out + reach * into) > 0.5;
}

EdgeCut resolve_pick(const lib::Body& body, Vec3 pick) {
  const EdgeIndex index = index_body_edges(body);
  if (!index.empty()) {
    const EdgeGrid grid(index);
    const auto [i, d] = nearest_edge(grid, pick);
    if (d <= kPickReach) {
      const EdgeCut cut = cut_from_record(grid, i);
      if (cut.kind != CutKind::none) return cut;
    }
  }
  return cut_from_creases(body, pick);
}

std::expected<lib::Body, SolidError> exact_fillet_attempt(const ExactFillet& exact, const brep::Solid& solid,
                                                          const std::vector<Vec3>& picks, double size,
                                                          bool chamfer) {
  constexpr std::string_view stage = "fillet";
  const lib::Body input{solid};
  // Measured on the input: the picked edges' length, and that each is convex.
  const EdgeIndex index = index_body_edges(input);
  const EdgeGrid grid(index);
  std::set<std::size_t> chosen;
  if (!index.empty()) {
    for (const Vec3 pick : picks) {
      const auto group = arc_edge_group(grid, nearest_edge(grid, pick).first);
      chosen.insert(group.begin(), group.end());
    }
  }
  // Each edge's surfaces tell whether it sticks out; the body's mesh is made
  // only for an edge they don't tell it of.
  std::optional<lib::BodyMesh> mesh;
  for (const std::size_t i : chosen) {
    const IndexedEdge& rec = index[i];
    if (!rec.convex && !mesh) mesh = lib::tessellate_body(input, lib::kMeasureTolerance);
    if (!(rec.convex ? *rec.convex : convex_edge(*mesh, rec.mid, rec.normals[0], rec.normals[1], size))) {
      return std::unexpected(SolidError::refused(std::string(stage), std::string(kConcave)));
    }
  }
  auto made = solid_error::guarded(stage, [&] { return exact(solid, picks, size, chamfer); });
  if (!made) return std::unexpected(std::move(made.error()));
  lib::Body result{std::move(*made)};
  const brep::Solid& made_solid = std::get<brep::Solid>(result);
  // The volumes before and after, measured alike: from the exact surfaces
  // where both bodies lie on elementary ones, else on their tessellations.
  // The result's validity, its exact measure and its box (which the size
  // check of every kernel result reads next) are taken side by side, and
  // with them what a caller writing it as STEP asks for ahead (its text and
  // its tessellation's positions); each is kept with the solid and none
  // depends on another.
  std::optional<double> before = lib::volume_exactly(input);
  std::optional<lib::Measure> after;
  bool valid = false;
  const std::optional<double> written_at =
      brep::all_shells_closed(made_solid) ? lib::StepAhead::tolerance() : std::nullopt;
  pool::run_chunks(written_at ? 5 : 3, [&](std::size_t k) {
    if (k == 0) {
      valid = brep::shells_valid(made_solid);
    } else if (k == 1) {
      if (before) after = lib::measure_exactly(result);
    } else if (k == 2) {
      (void)brep::bounding_box(made_solid);
    } else if (k == 3) {
      brep::write_step_text_ahead(made_solid);
    } else {
      (void)brep::tessellation_positions(made_solid, *written_at);
    }
  });
  if (!before || !after) {
    before = lib::body_volume(input);
    after = lib::measure_body(result);
  }
  const double old_volume = *before;
  const lib::Measure m = *after;
  // The engine rounds the whole tangent chain of a picked edge.
  double total = 0.0;
  for (const std::size_t i : tangent_chain(grid, chosen)) total += index[i].length;
  const double removed = old_volume - m.volume;
  const double e = removal_per_length(size, chamfer);
  if (!m.closed) return std::unexpected(SolidError::rejected(std::string(stage), "not a closed solid"));
  // A solid whose faces, edges and curves on faces do not agree is never
  // kept as exact: it would be written out as a broken file.
  if (!valid) return std::unexpected(SolidError::rejected(std::string(stage), "not a valid solid"));
  if (!(m.volume > 0.5 * old_volume && removed > 0.0 && removed < 3.0 * e * total + 0.5)) {
    return std::unexpected(SolidError::rejected(std::string(stage), "the removed volume is not plausible"));
  }
  return result;
}

solid_error::Result<lib::BuiltBody> faceted_fillet(const lib::Body& body, const std::vector<Vec3>& picks,
                                                   double size, bool chamfer, double tolerance) {
  const double e = removal_per_length(size, chamfer);
  // Edges are cut one by one: a picked edge that runs on smoothly into one
  // that isn't picked would leave a step where its cut ends.
  if (const EdgeIndex index = index_body_edges(body); !index.empty()) {
    const EdgeGrid grid(index);
    std::set<std::size_t> picked;
    for (const Vec3 pick : picks) {
      const auto [i, d] = nearest_edge(grid, pick);
      if (!(d <= kPickReach)) continue;
      const auto group = arc_edge_group(grid, i);
      picked.insert(group.begin(), group.end());
    }
    if (tangent_chain(grid, picked).size() > picked.size())
      return std::unexpected(SolidError::refused("", std::string(kChainNotPicked)));
  }
  lib::Body x = lib::clone(body);
  std::vector<EdgeCut> done;
  for (const Vec3 pick : picks) {
    if (already_cut(done, pick)) continue;
    EdgeCut cut = resolve_pick(x, pick);
    if (cut.kind == CutKind::none) return std::unexpected(SolidError::refused("", "no sharp edge there"));
    done.push_back(cut);
    const lib::BodyMesh surface = lib::tessellate_body(x, lib::kMeasureTolerance);
    if (cut.kind == CutKind::line) {
      const Vec3 d = unit_or_same(cut.b - cut.a);
      cut.closed_at_a = material_past_end(surface, cut.a, -1.0 * d, cut.normal1, cut.normal2, size);
      cut.closed_at_b = material_past_end(surface, cut.b, d, cut.normal1, cut.normal2, size);
    }
    const auto cutter = lib::edge_cutter(cut, size, chamfer, tolerance);
    if (!cutter) return std::unexpected(SolidError::failed("", "can't round that edge"));
    const lib::EdgePoint at = lib::edge_point(cut);
    if (!convex_edge(surface, at.point, at.normal1, at.normal2, size))
      return std::unexpected(SolidError::refused("", std::string(kConcave)));
    const double before = lib::body_volume(x);
    auto cut_body = lib::apply_boolean(x, lib::Body{*cutter}, lib::BooleanOp::Subtract);
    if (!cut_body) return std::unexpected(std::move(cut_body.error()));
    const double after = lib::body_volume(cut_body->body);
    const double expected_length = cut_length(cut);
    const double removed = before - after;
    if (0.2 * e * expected_length > removed) {
      return std::unexpected(
          SolidError::rejected("", "the edge couldn't be rounded: the cut removed almost nothing"));
    }
    if (removed > 3.0 * e * expected_length + 0.5) {
      return std::unexpected(
          SolidError::rejected("", "the edge couldn't be rounded: the cut took away far too much"));
    }
    x = std::move(cut_body->body);
  }
  return lib::BuiltBody{std::move(x), lib::BuildKind::faceted};
}

solid_error::Result<lib::BuiltBody> fillet_edges_with(const ExactFillet& exact, const lib::Body& body,
                                                      const std::vector<Vec3>& picks, double size,
                                                      bool chamfer, double tolerance) {
  if (!std::isfinite(size) || !(size > 0.0))
    return std::unexpected(SolidError::refused("", "a fillet or chamfer needs a positive size"));
  return lib::exact_else_faceted(
      lib::is_exact_solid(body),
      [&] { return exact_fillet_attempt(exact, std::get<brep::Solid>(body), picks, size, chamfer); },
      [&](const SolidError* why) {
        auto faceted = faceted_fillet(body, picks, size, chamfer, tolerance);
        // Where both ways refuse, the exact attempt's own refusal of the
        // input (a concave edge) says best why.
        if (!faceted && why != nullptr && why->kind == solid_error::Kind::Refused && why->detail == kConcave)
          return solid_error::Result<lib::BuiltBody>(std::unexpected(SolidError::refused("", why->detail)));
        return faceted;
      });
}

}  // namespace corvantile::edit
