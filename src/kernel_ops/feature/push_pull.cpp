/*
 * Moves a flat face by building a slab on it and adding the slab to the body or cutting it out.
 * push_pull_face checks the distance, then offers two routes to exact_else_faceted: one finds the
 * solid's planar face, sweeps it and uses the exact boolean, the other collects the coplanar
 * triangles around the point, traces their outline and extrudes that as a prism. Both take the
 * same unit normal and signed distance, whose sign picks union or subtraction.
 */
#include "kernel_ops/feature/push_pull.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/feature/profile.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"
#include "kernel_ops/lib/fallback.h"

namespace corvantile::feature {

namespace {

using geom3d::cross;
using geom3d::dot;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::unexpected<solid_error::SolidError> refuse(const char* text) {
  return std::unexpected(solid_error::SolidError::refused("", text));
}

// Smaller of a and b with a NaN passed over.
double min_number(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return std::min(a, b);
}

// The foot of p on the line is clamped to the segment, so beyond an end the distance is to that
// end. The 1e-24 floor keeps a zero-length edge from dividing by zero; it then counts as the point
// e.
double edge_distance(Vec3 p, Vec3 e, Vec3 f) {
  const Vec3 d = f - e;
  const double t = std::clamp(dot(p - e, d) / std::max(dot(d, d), 1e-24), 0.0, 1.0);
  return geom3d::length(p - (e + t * d));
}

Vec3 unit_or_same(Vec3 v) {
  const double sq = dot(v, v);
  if (!(sq > 0)) return v;
  const double len = std::sqrt(sq);
  return {v.x / len, v.y / len, v.z / len};
}

// The faceted path: the coplanar region of the welded mesh around the point
// extruded as a prism and combined with the body's mesh.
solid_error::Result<lib::BuiltBody> push_pull_faceted(const lib::Body& body, Vec3 point, Vec3 n, double d) {
  const char* no_face = "push/pull needs a flat face there";
  const lib::BodyMesh m = lib::tessellate_body(body, 0.05);
  // Welding gives neighbouring triangles the same vertex indices, which the edge lookup and the
  // outline below depend on.
  const lib::BodyMesh w = lib::weld_mesh(m);
  const std::size_t nt = w.triangles.size();
  std::vector<char> flagged(nt, 0);
  std::size_t seed = nt;
  double seed_distance = kInf;
  bool seed_nan = true;
  for (std::size_t i = 0; i < nt; ++i) {
    const auto& t = w.triangles[i];
    const Vec3 p0 = w.positions[t[0]], p1 = w.positions[t[1]], p2 = w.positions[t[2]];
    const Vec3 normal = unit_or_same(cross(p1 - p0, p2 - p0));
    if (!(dot(normal, n) > 0.9999 && std::abs(dot(p0 - point, n)) < 0.001)) continue;
    flagged[i] = 1;
    const double dist = point_triangle_distance(point, p0, p1, p2);
    // NaN after every number; the lower index wins a tie.
    const bool better =
        seed == nt || (seed_nan && !std::isnan(dist)) || (!std::isnan(dist) && dist < seed_distance);
    if (better) {
      seed = i;
      seed_distance = dist;
      seed_nan = std::isnan(dist);
    }
  }
  if (seed == nt) return refuse(no_face);

  // The smaller index goes in the high 32 bits, so 3 to 7 and 7 to 3 give the same key and both
  // triangles at an edge are found under it.
  auto edge_key = [](std::uint32_t a, std::uint32_t b) {
    return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
  };
  // Only flagged triangles are entered, so the flood fill from the seed cannot leave the plane,
  // and a coplanar face that shares no edge with the region stays out of it.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> edges;
  for (std::size_t i = 0; i < nt; ++i) {
    if (flagged[i] == 0) continue;
    const auto& t = w.triangles[i];
    for (std::size_t k = 0; k < 3; ++k)
      edges[edge_key(t[k], t[(k + 1) % 3])].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<char> visited(nt, 0);
  std::vector<std::uint32_t> stack{static_cast<std::uint32_t>(seed)};
  std::vector<std::uint32_t> region;
  visited[seed] = 1;
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    region.push_back(t);
    const auto& tri = w.triangles[t];
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::uint32_t o : edges[edge_key(tri[k], tri[(k + 1) % 3])]) {
        if (visited[o] == 0) {
          visited[o] = 1;
          stack.push_back(o);
        }
      }
    }
  }
  // Directed boundary edges: an edge met both ways is inside the region.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> boundary;
  for (std::uint32_t t : region) {
    const auto& tri = w.triangles[t];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
      // Neighbours with the same winding run along their shared edge in opposite directions. For
      // triangles 0,1,2 and 0,2,3, the edge 0 to 2 cancels 2 to 0, leaving the outline 0, 1, 2, 3.
      if (auto it = boundary.find({b, a}); it != boundary.end()) {
        boundary.erase(it);
      } else {
        ++boundary[{a, b}];
      }
    }
  }
  // Each start vertex keeps one successor. Where two outlines touch at a vertex, one of them loses
  // its way on, its walk finds no next edge there and the face is refused.
  std::map<std::uint32_t, std::uint32_t> next;
  for (const auto& [e, count] : boundary) next[e.first] = e.second;
  std::vector<std::vector<Vec3>> loops;
  while (!next.empty()) {
    const std::uint32_t s = next.begin()->first;
    std::vector<Vec3> loop{w.positions[s]};
    std::uint32_t at = s;
    while (true) {
      auto it = next.find(at);
      if (it == next.end()) return refuse(no_face);
      const std::uint32_t to = it->second;
      // Erasing each edge as it is followed ends the walk and leaves only untraced outlines for
      // the next round.
      next.erase(it);
      if (to == s) break;
      loop.push_back(w.positions[to]);
      at = to;
    }
    if (loop.size() >= 3) loops.push_back(std::move(loop));
  }
  if (loops.empty()) return refuse(no_face);

  // The helper axis is switched when n lies close to x, so the cross product cannot vanish. u, v
  // and n form a right-handed frame, which keeps a loop that is counter-clockwise seen from
  // outside counter-clockwise in the flat polygon.
  const Vec3 a = std::abs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = unit_or_same(cross(n, a));
  const Vec3 v = cross(n, u);
  std::vector<Polygon> flat;
  for (const auto& loop : loops) {
    auto& f = flat.emplace_back();
    for (const Vec3& p : loop) f.push_back({dot(p - point, u), dot(p - point, v)});
  }
  // The polygon set starts with its outline: the region is connected, so its
  // one counter-clockwise loop goes first, the holes after it.
  std::stable_sort(flat.begin(), flat.end(), [](const Polygon& x, const Polygon& y) {
    return polygon_area_moment(x).area > polygon_area_moment(y).area;
  });
  // A cut starts at the full depth and ends 0.01 beyond the face, so no skin is left on it. For d
  // = -5 the prism is 5.01 high and its base lies 5 behind the face; for d = 5 it is 5 high and
  // starts on the face.
  const double h = d > 0 ? d : 0.01 - d;
  auto prism = mesh_boolean::extrude(flat, h);
  const mesh_boolean::Solid solid = prism ? std::move(*prism) : mesh_boolean::Solid();
  const Vec3 o = point + std::min(0.0, d) * n;
  const lib::Body slab = lib::from_boolean_solid(
      mesh_boolean::transform(solid, {u.x, u.y, u.z, v.x, v.y, v.z, n.x, n.y, n.z, o.x, o.y, o.z}));
  if (!lib::is_closed_solid(slab))
    return std::unexpected(solid_error::SolidError::failed("", "push/pull couldn't sweep that face"));
  auto r = lib::apply_boolean(lib::Body(m), slab, d > 0 ? lib::BooleanOp::Union : lib::BooleanOp::Subtract);
  if (!r) return std::unexpected(r.error());
  return lib::BuiltBody{std::move(r->body), lib::BuildKind::faceted};
}

}  // namespace

// m is the unnormalised normal, so s is the signed height divided by the length of m. For the
// corners (0,0,0), (2,0,0), (0,2,0) and p = (0.5, 0.5, 3), mm is 16, s is 0.75 and the distance is
// sqrt(16 * 0.5625) = 3.
double point_triangle_distance(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 m = cross(b - a, c - a);
  const double mm = dot(m, m);
  if (mm < 1e-24) return kInf;
  const double s = dot(p - a, m) / mm;
  const Vec3 q = p - s * m;
  if (dot(cross(b - a, q - a), m) >= -1e-12 && dot(cross(c - b, q - b), m) >= -1e-12 &&
      dot(cross(a - c, q - c), m) >= -1e-12)
    return std::sqrt(mm * s * s);
  return min_number(min_number(edge_distance(p, a, b), edge_distance(p, b, c)), edge_distance(p, c, a));
}

std::optional<brep::Shape> find_planar_face(const brep::Solid& solid, Vec3 point, Vec3 normal) {
  std::optional<brep::Shape> chosen;
  double best = kInf;
  for (const brep::Shape& face : brep::solid_faces(solid)) {
    auto surface = brep::face_surface(face);
    if (!surface || !surface->is_plane()) continue;
    std::optional<Vec3> sn = surface->normal(0.5, 0.5);
    if (!sn) continue;
    // The surface's own normal ignores which side the body is on; the face's flag tells whether it
    // must be turned round to point outward.
    const Vec3 outward = brep::face_flag(face) ? *sn : -1.0 * *sn;
    if (dot(outward, normal) < 0.999) continue;
    const std::optional<brep::PolyMesh> mesh = brep::tessellate_face(face, 0.05);
    // One candidate that cannot be meshed ends the whole search, since it might have been the
    // nearest; push_pull_face then treats the exact way as failed.
    if (!mesh) return std::nullopt;
    double dist = kInf;
    for (const auto& t : mesh->triangles) {
      dist = min_number(dist, point_triangle_distance(point, mesh->positions[t[0]], mesh->positions[t[1]],
                                                      mesh->positions[t[2]]));
    }
    if (dist < 0.01 && (!chosen || dist < best)) {
      chosen = face;
      best = dist;
    }
  }
  if (!chosen) return std::nullopt;
  auto copy = brep::copy_face(*chosen);
  if (!copy) return std::nullopt;
  return *copy;
}

solid_error::Result<lib::BuiltBody> push_pull_face(const lib::Body& body, Vec3 point, Vec3 normal,
                                                   double distance) {
  if (!(std::isfinite(distance) && std::abs(distance) > 1e-6))
    return refuse("a push or pull needs a distance");
  // The sweep multiplies the normal by the distance, so only a unit normal makes the distance a
  // length in mm.
  const Vec3 n = unit_or_same(normal);
  const lib::BooleanOp op = distance > 0 ? lib::BooleanOp::Union : lib::BooleanOp::Subtract;
  // The exact way: the face swept as a solid slab and the exact boolean of
  // the body and the slab.
  const auto exact = [&]() -> solid_error::Result<lib::Body> {
    constexpr const char* stage = "push/pull";
    // std::get throws on a mesh body, so this lambda may run only when is_exact_solid holds, the
    // condition handed to exact_else_faceted below.
    auto face = find_planar_face(std::get<brep::Solid>(body), point, n);
    if (!face) return std::unexpected(solid_error::SolidError::refused(stage, "no planar face there"));
    // The sweep and its orientation report platform faults as errors.
    auto swept = brep::sweep_face(*face, distance * n);
    if (!swept) return std::unexpected(std::move(swept.error()).within(stage));
    auto r = lib::apply_boolean(body, brep::orient_outward(*swept), op);
    if (!r) return std::unexpected(std::move(r.error()).within(stage));
    // apply_boolean can succeed by falling back to meshes itself. Such a result is turned down
    // here, so that the faceted route builds its own slab, with the 0.01 overlap for a cut.
    if (r->kind != lib::BuildKind::exact)
      return std::unexpected(solid_error::SolidError::failed(stage, "the boolean was made on meshes"));
    return std::move(r->body);
  };
  return lib::exact_else_faceted(lib::is_exact_solid(body), exact, [&](const solid_error::SolidError*) {
    return push_pull_faceted(body, point, n, distance);
  });
}

}  // namespace corvantile::feature
