/*
 * Hollows a body by moving the vertices of its welded mesh to where the inner wall belongs and
 * subtracting the moved copy from the unmoved one. Triangles are first marked open or closed,
 * their planes are then gathered at their corners, and wall_displacement turns the planes met at a
 * corner into one move. Signed volumes are compared before the boolean and again after it.
 */
#include "kernel_ops/edit/shell.h"

#include <cmath>

#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::edit {

namespace {

using lib::Vec3;

// A zero-length vector comes back as it is, so a degenerate triangle's zero normal matches no open
// face and adds nothing to the sums in wall_displacement.
Vec3 unit(Vec3 v) {
  const double len = geom3d::length(v);
  return len > 0 ? Vec3{v.x / len, v.y / len, v.z / len} : v;
}

std::unexpected<solid_error::SolidError> refuse(const char* text) {
  return std::unexpected(solid_error::SolidError::refused("", text));
}

double det3(const std::array<std::array<double, 3>, 3>& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Whether the body is exact with no face but planes: hollowed on meshes, it
// loses nothing of its shape.
bool all_faces_flat(const lib::Body& body) {
  const auto* solid = std::get_if<brep::Solid>(&body);
  if (solid == nullptr) return false;
  for (const auto& shell : brep::face_surfaces(*solid))
    for (const brep::Surface& s : shell)
      if (!s.is_plane()) return false;
  return true;
}

}  // namespace

// Solves the normal equations by Cramer's rule. For a box corner with normals along x, y and z,
// each offset by -2, the matrix is nearly the identity and the corner moves by about (-2, -2, -2).
Vec3 wall_displacement(const std::vector<WallPlane>& planes) {
  std::array<std::array<double, 3>, 3> m{};
  std::array<double, 3> r{};
  for (const WallPlane& p : planes) {
    const std::array<double, 3> n{p.normal.x, p.normal.y, p.normal.z};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) m[i][j] += n[i] * n[j];
      r[i] += p.offset * n[i];
    }
  }
  // A vertex inside a flat face or on a straight edge has fewer than three independent planes;
  // without this term its system would be singular and it would not move at all.
  for (std::size_t i = 0; i < 3; ++i) m[i][i] += 1e-9;
  const double d = det3(m);
  if (!(std::abs(d) >= 1e-30)) return {};
  std::array<double, 3> x{};
  for (std::size_t c = 0; c < 3; ++c) {
    auto mc = m;
    for (std::size_t i = 0; i < 3; ++i) mc[i][c] = r[i];
    x[c] = det3(mc) / d;
  }
  return {x[0], x[1], x[2]};
}

solid_error::Result<lib::BuiltBody> shell_body(const lib::Body& body, double thickness,
                                               const std::vector<kernel::FacePoint>& open_faces) {
  if (!(std::isfinite(thickness) && thickness > 0)) return refuse("a shell needs a wall thickness");
  const lib::BodyMesh outer = lib::weld_mesh(lib::tessellate_body(body, 0.05));
  const std::size_t nt = outer.triangles.size();
  std::vector<Vec3> normals(nt);
  std::vector<char> open(nt, 0);
  for (std::size_t i = 0; i < nt; ++i) {
    const auto& t = outer.triangles[i];
    const Vec3 c0 = outer.positions[t[0]];
    normals[i] = unit(geom3d::cross(outer.positions[t[1]] - c0, outer.positions[t[2]] - c0));
    for (const kernel::FacePoint& f : open_faces) {
      const Vec3 n = unit(f.normal);
      // This tests the plane, not the face's outline: coplanar triangles facing the same way are
      // opened too, even on a separate face.
      if (geom3d::dot(normals[i], n) > 0.9999 && std::abs(geom3d::dot(n, c0 - f.point)) < 0.001) {
        open[i] = 1;
        break;
      }
    }
  }
  bool any_open = false;
  for (char o : open) any_open = any_open || o != 0;
  if (!open_faces.empty() && !any_open) return refuse("a face to leave open isn't a flat face of the body");

  std::vector<std::vector<WallPlane>> planes(outer.positions.size());
  // The inner mesh must stick out through an open face for the subtraction to cut it away. With
  // thickness 2 and an open top, a top corner of a box moves 2 inward on both sides and 2 up.
  const double beyond = std::max(thickness, 1.0);
  for (std::size_t i = 0; i < nt; ++i) {
    const double offset = open[i] != 0 ? beyond : -thickness;
    for (std::uint32_t v : outer.triangles[i]) {
      auto& list = planes[v];
      bool known = false;
      for (const WallPlane& p : list) {
        // A plane counts once per vertex, however many triangles of its face meet there; repeats
        // would give that face more weight in the least squares.
        if (geom3d::dot(p.normal, normals[i]) > 0.99996 && p.offset == offset) {
          known = true;
          break;
        }
      }
      if (!known) list.push_back(WallPlane{normals[i], offset});
    }
  }
  lib::BodyMesh inner{outer.positions, outer.triangles};
  for (std::size_t v = 0; v < inner.positions.size(); ++v) {
    inner.positions[v] = inner.positions[v] + wall_displacement(planes[v]);
  }
  // Signed volumes: an inner wall pushed past the middle turns inside out
  // and encloses a negative volume, which is no room for a hollow.
  const double q = lib::signed_volume(outer);
  const double s = lib::signed_volume(inner);
  if (!(s > 0 && s < q)) return refuse("the walls are too thick for this body");
  const lib::Body inner_body = std::move(inner);
  auto result = lib::apply_boolean(lib::Body(outer), inner_body, lib::BooleanOp::Subtract);
  if (!result) return std::unexpected(result.error());
  const double w = lib::body_volume(result->body);
  // The subtraction can take away no more than the inner mesh encloses, so at least q - s must
  // remain, less 2% of q. A 10 mm cube with closed 1 mm walls has q = 1000, s = 512 and w = 488.
  if (!(w > 0 && w < q && w + 0.02 * q >= q - s))
    return std::unexpected(
        solid_error::SolidError::rejected("", "the shell's walls fold over themselves: make them thinner"));
  lib::BuiltBody out{std::move(result->body), lib::BuildKind::faceted};
  if (all_faces_flat(body)) out.faceted_faces = "its faces are all flat, so none is faceted";
  return out;
}

}  // namespace corvantile::edit
