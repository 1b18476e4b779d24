#include "core/solid/body_check.h"

#include <cmath>
#include <numbers>
#include <variant>

#include "core/geom/size_fit.h"
#include "core/mesh/prepare.h"
#include "core/mesh/shells.h"
#include "core/solid/shell_check.h"
#include "core/surfaces/surfaces.h"

namespace corvantile::body_check {

namespace {

using geom3d::cross;
using geom3d::dot;
using geom3d::Vec3;
using model::Edge;
using model::EdgeKind;
using model::Face;
using model::FaceKind;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

Vec3 unit(Vec3 v) {
  const double len = geom3d::length(v);
  return len > 0.0 ? (1.0 / len) * v : Vec3{};
}

// The signed angle a circle edge turns through about its own axis: into
// (0, 2π] counter-clockwise, [−2π, 0) clockwise; a full turn when it ends
// where it starts.
double circle_sweep(const Edge& e, Vec3 axis) {
  const Vec3 u = e.start - e.centre;
  const Vec3 w = e.end - e.centre;
  double a = std::atan2(dot(cross(u, w), axis), dot(u, w));
  if (e.sense) {
    if (!(a > 0.0)) a += kTwoPi;
  } else if (!(a < 0.0)) {
    a -= kTwoPi;
  }
  return a;
}

// Half the integral of X × dX along an edge.
Vec3 edge_vector_area(const Edge& e) {
  if (e.kind == EdgeKind::Line) return 0.5 * cross(e.start, e.end);
  const Vec3 axis = unit(e.axis);
  return 0.5 * (cross(e.centre, e.end - e.start) + (e.radius * e.radius * circle_sweep(e, axis)) * axis);
}

// A plane face's part of three times the volume: (X · n) times its area,
// with n its outward normal.
double plane_part(const Face& f) {
  Vec3 n = unit(f.direction);
  if (!f.sense) n = -n;
  Vec3 area{};
  for (const std::vector<Edge>& loop : f.loops) {
    for (const Edge& e : loop) area = area + edge_vector_area(e);
  }
  return dot(f.point, n) * dot(area, n);
}

// A cylindrical face's part of three times the volume. With the surface
// point X(θ, t) = P + r·ρ(θ) + t·a, X · n over the face is r·∮ g(θ) dt
// around its loops (Green's theorem in θ and t, whichever way the face
// looks), where g(θ) = (P·u) sin θ − (P·v) cos θ + r θ: only edges along the
// axis add to it, and θ is followed continuously round each loop.
double cylinder_part(const Face& f) {
  const Vec3 a = unit(f.direction);
  const auto [u, v] = surfaces::axis_basis(a);
  const double r = f.radius;
  const double pu = dot(f.point, u);
  const double pv = dot(f.point, v);
  const auto g = [&](double theta) { return pu * std::sin(theta) - pv * std::cos(theta) + r * theta; };
  double sum = 0.0;
  for (const std::vector<Edge>& loop : f.loops) {
    if (loop.empty()) continue;
    const Vec3 d0 = loop.front().start - f.point;
    double theta = std::atan2(dot(d0, v), dot(d0, u));
    double t = dot(d0, a);
    for (const Edge& e : loop) {
      const Vec3 d = e.end - f.point;
      if (e.kind == EdgeKind::Circle) {
        const Vec3 axis = unit(e.axis);
        theta += circle_sweep(e, axis) * (dot(axis, a) < 0.0 ? -1.0 : 1.0);
      } else {
        const double t_end = dot(d, a);
        sum += g(theta) * (t_end - t);
      }
      t = dot(d, a);
    }
  }
  return r * sum;
}

double shell_volume(const std::vector<Face>& faces) {
  double sum = 0.0;
  for (const Face& f : faces) sum += f.kind == FaceKind::Plane ? plane_part(f) : cylinder_part(f);
  return sum / 3.0;
}

std::string volume_text(double v) {
  return geom2d::format_mm(v) + " mm³";
}

std::optional<std::string> volume_fault(double v, const std::optional<ExpectedVolume>& expected) {
  if (!(v > 0.0)) {
    return v < 0.0 ? "it is turned inside out (volume " + volume_text(v) + ")" : "it encloses no volume";
  }
  if (expected && !(std::abs(v - expected->volume) <= expected->slack)) {
    return "its volume is " + volume_text(v) + " where its outline's area × depth is " +
           volume_text(expected->volume);
  }
  return std::nullopt;
}

}  // namespace

double solid_volume(const model::SolidShape& solid) {
  double v = shell_volume(solid.faces);
  for (const std::vector<Face>& cavity : solid.voids) v += shell_volume(cavity);
  return v;
}

std::optional<std::string> body_fault(const model::ExportBody& body, std::optional<ExpectedVolume> expected) {
  if (const auto* solid = std::get_if<model::SolidShape>(&body.shape)) {
    bool sound = shell_check::faulty_faces(solid->faces).empty();
    for (const std::vector<Face>& cavity : solid->voids)
      sound = sound && shell_check::faulty_faces(cavity).empty();
    if (!sound) {
      return "its faces don't close up into a shell, or their outlines cross, touch or turn the wrong way";
    }
    return volume_fault(solid_volume(*solid), expected);
  }
  if (const auto* part = std::get_if<model::MeshPart>(&body.shape)) {
    mesh::TriMesh mesh{part->vertices, {}};
    mesh.triangles.reserve(part->triangles.size());
    for (const auto& t : part->triangles) mesh.triangles.push_back({t[0], t[1], t[2]});
    if (mesh.triangles.empty() || !mesh::closed_and_oriented(mesh)) {
      return "its triangles don't close up, each edge run once each way";
    }
    return volume_fault(mesh::signed_volume(mesh), expected);
  }
  return std::nullopt;
}

}  // namespace corvantile::body_check
