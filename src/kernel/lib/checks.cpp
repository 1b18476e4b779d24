#include "kernel/lib/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace corvantile::lib {

namespace {

// Whether every undirected edge is used as often in each direction. Each
// edge is filed under its lower vertex number as its higher one and its
// direction; each vertex's few edges are then sorted and counted. A
// triangle with two equal corners has a self-edge, which no other edge can
// balance.
bool edges_balance(const BodyMesh& mesh) {
  std::size_t vertices = 0;
  for (const auto& t : mesh.triangles)
    for (const std::uint32_t v : t) vertices = std::max<std::size_t>(vertices, std::size_t{v} + 1);
  std::vector<std::size_t> first(vertices + 1, 0);
  for (const auto& t : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k], b = t[(k + 1) % 3];
      if (a == b) return false;
      ++first[std::size_t{std::min(a, b)} + 1];
    }
  }
  for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
  // The higher end times two, plus one for an edge run upwards.
  std::vector<std::uint64_t> ends(3 * mesh.triangles.size());
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (const auto& t : mesh.triangles) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = t[k], b = t[(k + 1) % 3];
        ends[next[std::min(a, b)]++] = (std::uint64_t{std::max(a, b)} << 1) | (a < b ? 1 : 0);
      }
    }
  }
  for (std::size_t v = 0; v < vertices; ++v) {
    const auto begin = ends.begin() + static_cast<std::ptrdiff_t>(first[v]);
    const auto end = ends.begin() + static_cast<std::ptrdiff_t>(first[v + 1]);
    std::sort(begin, end);
    for (auto it = begin; it != end;) {
      // Downward runs sort before upward ones of the same edge.
      auto last = it;
      std::ptrdiff_t balance = 0;
      for (; last != end && (*last >> 1) == (*it >> 1); ++last) balance += (*last & 1) ? 1 : -1;
      if (balance != 0) return false;
      it = last;
    }
  }
  return true;
}

}  // namespace

double winding_number(const BodyMesh& mesh, Vec3 p) {
  double sum = 0.0;
  for (const auto& t : mesh.triangles) {
    const Vec3 a = mesh.positions[t[0]] - p, b = mesh.positions[t[1]] - p, c = mesh.positions[t[2]] - p;
    const double la = geom3d::length(a), lb = geom3d::length(b), lc = geom3d::length(c);
    const double num = geom3d::dot(a, geom3d::cross(b, c));
    const double den =
        la * lb * lc + geom3d::dot(a, b) * lc + geom3d::dot(b, c) * la + geom3d::dot(c, a) * lb;
    sum += 2.0 * std::atan2(num, den);
  }
  return sum / (4.0 * 3.14159265358979323846);
}

double signed_volume(const BodyMesh& mesh) {
  double sum = 0.0;
  for (const auto& t : mesh.triangles) {
    const Vec3 p0 = mesh.positions[t[0]];
    const Vec3 p1 = mesh.positions[t[1]];
    const Vec3 p2 = mesh.positions[t[2]];
    sum += geom3d::dot(p0, geom3d::cross(p1, p2)) / 6.0;
  }
  return sum;
}

namespace {

// The signed volume of a solid's measuring tessellation, and whether it has
// triangles at all.
struct Tessellated {
  double volume = 0.0;
  bool has_triangles = false;
};

// A solid measured before (the result of one step is the operand of the
// next) is not tessellated again.
Tessellated measure_tessellation(const brep::Solid& solid) {
  if (const auto known = solid.measured(kMeasureTolerance))
    return {known->signed_volume, known->has_triangles};
  const BodyMesh mesh = tessellate_solid(solid, kMeasureTolerance);
  const Tessellated t{signed_volume(mesh), !mesh.triangles.empty()};
  solid.remember_measured({kMeasureTolerance, t.volume, t.has_triangles});
  return t;
}

Measure solid_measure(const brep::Solid& solid, Tessellated t) {
  return {brep::all_shells_closed(solid) && t.has_triangles && t.volume > 0.0, std::abs(t.volume)};
}

}  // namespace

double body_volume(const Body& body) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) return std::abs(signed_volume(*mesh));
  return std::abs(measure_tessellation(std::get<brep::Solid>(body)).volume);
}

bool is_closed_mesh(const BodyMesh& mesh) {
  return !mesh.triangles.empty() && edges_balance(mesh) && signed_volume(mesh) > 0.0;
}

bool is_closed_solid(const Body& body) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) return is_closed_mesh(*mesh);
  const auto& solid = std::get<brep::Solid>(body);
  if (!brep::all_shells_closed(solid)) return false;
  const Tessellated t = measure_tessellation(solid);
  return t.has_triangles && t.volume > 0.0;
}

Measure measure_body(const Body& body) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) {
    const double v = signed_volume(*mesh);
    return {!mesh->triangles.empty() && edges_balance(*mesh) && v > 0.0, std::abs(v)};
  }
  const auto& solid = std::get<brep::Solid>(body);
  return solid_measure(solid, measure_tessellation(solid));
}

std::optional<double> volume_exactly(const Body& body) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) return std::abs(signed_volume(*mesh));
  const auto v = brep::elementary_volume(std::get<brep::Solid>(body));
  if (!v) return std::nullopt;
  return std::abs(*v);
}

namespace {

std::optional<Measure> measure_exactly_from(const Body& body, const brep::Solid* source) {
  if (std::holds_alternative<BodyMesh>(body)) return measure_body(body);
  const auto& solid = std::get<brep::Solid>(body);
  const auto v = source != nullptr ? brep::elementary_volume(solid, *source) : brep::elementary_volume(solid);
  if (!v) return std::nullopt;
  return Measure{brep::all_shells_closed(solid) && *v > 0.0, std::abs(*v)};
}

}  // namespace

std::optional<Measure> measure_exactly(const Body& body) {
  return measure_exactly_from(body, nullptr);
}

std::optional<Measure> measure_exactly(const Body& body, const Body& source) {
  return measure_exactly_from(body, std::get_if<brep::Solid>(&source));
}

Measure orient_and_measure(brep::Solid& solid) {
  Tessellated t = measure_tessellation(solid);
  // Turning every face over only changes the sign of the enclosed volume.
  if (t.volume < 0.0) {
    solid = brep::flip_faces(solid);
    t.volume = -t.volume;
  }
  return solid_measure(solid, t);
}

}  // namespace corvantile::lib
