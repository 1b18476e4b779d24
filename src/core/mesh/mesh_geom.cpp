/*
 * Locates points against triangle meshes, tests two meshes for crossing and rebuilds meshes from
 * chosen triangles. The point test looks for contact with each triangle and otherwise decides by
 * ray parity. The crossing test narrows the work in stages, from whole boxes to a grid to pairs of
 * triangles, and only the last stage can answer yes. The rebuilding functions renumber vertices
 * through a table as long as the old vertex list. Nothing is kept between calls, and only the
 * compaction changes the mesh it is given.
 */
#include "core/mesh/mesh_geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/geom/geom3d.h"

namespace corvantile::mesh {

Vec3 triangle_normal(const mesh::TriMesh& mesh, std::size_t t) {
  const mesh::Tri& tri = mesh.triangles[t];
  const Vec3 a = mesh.vertices[tri[0]];
  return normalized(cross(mesh.vertices[tri[1]] - a, mesh.vertices[tri[2]] - a));
}

mesh::TriMesh extract_submesh(const mesh::TriMesh& mesh, std::span<const std::uint64_t> triangles) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> renumber(mesh.vertices.size(), kNone);
  mesh::TriMesh out;
  out.triangles.reserve(triangles.size());
  for (const std::uint64_t t : triangles) {
    // A copy, because its corners are overwritten with the new numbers. If {7, 3, 9} comes first
    // it becomes {0, 1, 2}, and a later triangle that uses vertex 3 gets 1 again.
    mesh::Tri tri = mesh.triangles[t];
    for (std::uint32_t& v : tri) {
      if (renumber[v] == kNone) {
        renumber[v] = static_cast<std::uint32_t>(out.vertices.size());
        out.vertices.push_back(mesh.vertices[v]);
      }
      v = renumber[v];
    }
    out.triangles.push_back(tri);
  }
  return out;
}

namespace {

// Of unit length up to rounding, with no zero component, so the ray never runs parallel to a face
// that lies in an axis plane.
constexpr Vec3 kRay{0.8017589394660398, 0.4728347593607879, 0.36552687086795255};

// Whether p lies within `tol` of the triangle a b c: of its plane, and
// inside its edges with the same slack. A triangle without area holds no
// point.
bool on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c, double tol) {
  const auto beside = [tol](double v, double s, double t, double u) {
    return v < std::min({s, t, u}) - tol || v > std::max({s, t, u}) + tol;
  };
  // Cheap rejection by the triangle's bounding box, widened by the tolerance, before any cross
  // product.
  if (beside(p.x, a.x, b.x, c.x) || beside(p.y, a.y, b.y, c.y) || beside(p.z, a.z, b.z, c.z)) return false;
  const Vec3 n = cross(b - a, c - a);
  const double area2 = length(n);
  // The normal is not normalized, so the dot product is the distance to the plane times area2, and
  // the tolerance is scaled to match. With legs of 2 at a right angle area2 is 4, and a point 1e-9
  // above the plane gives 4e-9 against a limit of 4e-8.
  if (!(area2 > 0.0) || std::fabs(dot(n, p - a)) > tol * area2) return false;
  const auto inside_edge = [&](Vec3 s, Vec3 e) {
    // The left side is the distance from the edge, positive inwards, times the edge length and
    // area2. Reversing the winding flips n as well, so either corner order works.
    return dot(cross(e - s, p - s), n) >= -tol * area2 * length(e - s);
  };
  return inside_edge(a, b) && inside_edge(b, c) && inside_edge(c, a);
}

}  // namespace

PointSide point_side(Vec3 p, const mesh::TriMesh& mesh) {
  std::uint64_t crossings = 0;
  for (const mesh::Tri& tri : mesh.triangles) {
    const Vec3 a = mesh.vertices[tri[0]], b = mesh.vertices[tri[1]], c = mesh.vertices[tri[2]];
    if (on_triangle(p, a, b, c, 1e-8)) return PointSide::OnSurface;
    const std::optional<double> t = geom3d::ray_hit(p, kRay, a, b, c, 1e-12);
    // Only hits ahead of the point count. The parity is valid only once all triangles have been
    // seen, because a later one may still hold the point; a mesh without triangles gives Outside.
    if (t && *t > 1e-9) ++crossings;
  }
  return crossings % 2 == 1 ? PointSide::Inside : PointSide::Outside;
}

namespace {

constexpr double kHuge = std::numeric_limits<double>::infinity();

// Six times the signed volume of the tetrahedron a b c d: positive when d
// lies on the side of the plane a b c that its normal points to.
double orient(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  return dot(cross(b - a, c - a), d - a);
}

// Whether the segment p q passes through the inside of the triangle a b c:
// its ends strictly on either side of the triangle's plane, and the line
// strictly inside all three of its edges.
bool segment_crosses(Vec3 p, Vec3 q, Vec3 a, Vec3 b, Vec3 c) {
  const double sp = orient(a, b, c, p);
  const double sq = orient(a, b, c, q);
  // Strict signs make an end that lies in the plane, or a segment within it, count as no crossing.
  if (!((sp > 0 && sq < 0) || (sp < 0 && sq > 0))) return false;
  const double e0 = orient(p, q, a, b);
  const double e1 = orient(p, q, b, c);
  const double e2 = orient(p, q, c, a);
  // The common sign depends on which way the segment runs, so both are accepted. For the triangle
  // (0,0,0), (1,0,0), (0,1,0) and a segment from (0.25,0.25,1) down to (0.25,0.25,-1) the values
  // are -0.5, -1 and -0.5.
  return (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
}

bool triangles_cross(const std::array<Vec3, 3>& t, const std::array<Vec3, 3>& u) {
  for (std::size_t k = 0; k < 3; ++k) {
    // Both directions are needed: a small triangle's edge can pierce a large one whose own edges
    // all miss the small one.
    if (segment_crosses(t[k], t[(k + 1) % 3], u[0], u[1], u[2])) return true;
    if (segment_crosses(u[k], u[(k + 1) % 3], t[0], t[1], t[2])) return true;
  }
  return false;
}

std::array<Vec3, 3> corners(const mesh::TriMesh& m, const mesh::Tri& t) {
  return {m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]};
}

geom3d::Box3 box_of(const std::array<Vec3, 3>& t) {
  geom3d::Box3 b{t[0], t[0]};
  for (const Vec3& p : t) {
    b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
    b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
  }
  return b;
}

// Touching counts as overlap, so the flat box of a triangle in an axis plane is not lost.
bool overlap(const geom3d::Box3& a, const geom3d::Box3& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

geom3d::Box3 mesh_box(const mesh::TriMesh& m) {
  // Starts inside out so that the first triangle sets every bound. Without triangles it stays so
  // and overlaps no finite box, which ends the crossing test early.
  geom3d::Box3 b{{kHuge, kHuge, kHuge}, {-kHuge, -kHuge, -kHuge}};
  for (const mesh::Tri& t : m.triangles) {
    const geom3d::Box3 tb = box_of(corners(m, t));
    b.min = {std::min(b.min.x, tb.min.x), std::min(b.min.y, tb.min.y), std::min(b.min.z, tb.min.z)};
    b.max = {std::max(b.max.x, tb.max.x), std::max(b.max.y, tb.max.y), std::max(b.max.z, tb.max.z)};
  }
  return b;
}

}  // namespace

bool meshes_cross(const mesh::TriMesh& a, const mesh::TriMesh& b) {
  // Only triangles in the box both meshes share can cross; they go into a
  // grid of about as many cells as there are of them, and each cell's
  // triangles of one mesh are tried against its triangles of the other.
  const geom3d::Box3 ba = mesh_box(a);
  const geom3d::Box3 bb = mesh_box(b);
  if (!overlap(ba, bb)) return false;
  const geom3d::Box3 shared{
      {std::max(ba.min.x, bb.min.x), std::max(ba.min.y, bb.min.y), std::max(ba.min.z, bb.min.z)},
      {std::min(ba.max.x, bb.max.x), std::min(ba.max.y, bb.max.y), std::min(ba.max.z, bb.max.z)}};
  struct Entry {
    std::uint64_t cell;
    std::uint32_t triangle;
    std::uint8_t mesh;
    // Sorting by cell and then by mesh puts a's triangles before b's within each cell; the sweep
    // below depends on this.
    bool operator<(const Entry& o) const {
      return cell != o.cell ? cell < o.cell : mesh != o.mesh ? mesh < o.mesh : triangle < o.triangle;
    }
  };
  std::vector<std::pair<std::uint8_t, std::uint32_t>> kept;
  for (std::uint8_t which = 0; which < 2; ++which) {
    const mesh::TriMesh& m = which == 0 ? a : b;
    for (std::size_t t = 0; t < m.triangles.size(); ++t) {
      if (overlap(box_of(corners(m, m.triangles[t])), shared))
        kept.emplace_back(which, static_cast<std::uint32_t>(t));
    }
  }
  if (kept.empty()) return false;
  const Vec3 size = shared.max - shared.min;
  const double largest = std::max({size.x, size.y, size.z});
  // Cells per axis: at most 64, fewer for few triangles.
  const double per_axis = std::clamp(std::cbrt(static_cast<double>(kept.size())), 1.0, 64.0);
  // Cells are cubes sized by the longest side. With 1000 kept triangles and a shared box of 50 by
  // 20 by 10, per_axis is 10 and the cell 5. A shared box that is a single point would give size 0
  // and a division by zero, hence the 1.
  const double cell = largest > 0.0 ? largest / per_axis : 1.0;
  const auto index = [&](double v, double lo) {
    const double i = std::floor((v - lo) / cell);
    // The clamp pulls parts outside the shared box into the grid and keeps each index within the 6
    // bits it has in the key. It preserves order, so two triangles whose boxes overlap still get a
    // cell in common.
    return static_cast<std::uint64_t>(std::clamp(i, 0.0, 63.0));
  };
  std::vector<Entry> entries;
  for (const auto& [which, t] : kept) {
    const mesh::TriMesh& m = which == 0 ? a : b;
    const geom3d::Box3 tb = box_of(corners(m, m.triangles[t]));
    // A triangle is entered in every cell its box covers, so a pair may be tried more than once,
    // which cannot change a yes or no answer. Cell (2, 1, 3) has the key 8192 + 64 + 3 = 8259.
    for (std::uint64_t x = index(tb.min.x, shared.min.x); x <= index(tb.max.x, shared.min.x); ++x) {
      for (std::uint64_t y = index(tb.min.y, shared.min.y); y <= index(tb.max.y, shared.min.y); ++y) {
        for (std::uint64_t z = index(tb.min.z, shared.min.z); z <= index(tb.max.z, shared.min.z); ++z)
          entries.push_back({(x << 12) | (y << 6) | z, t, which});
      }
    }
  }
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    while (end < entries.size() && entries[end].cell == entries[i].cell) ++end;
    // From i to split lie a's triangles, from split to end b's; a cell with triangles of one mesh
    // only makes no pairs.
    std::size_t split = i;
    while (split < end && entries[split].mesh == 0) ++split;
    for (std::size_t j = i; j < split; ++j) {
      const std::array<Vec3, 3> t = corners(a, a.triangles[entries[j].triangle]);
      const geom3d::Box3 tb = box_of(t);
      for (std::size_t k = split; k < end; ++k) {
        const std::array<Vec3, 3> u = corners(b, b.triangles[entries[k].triangle]);
        if (overlap(tb, box_of(u)) && triangles_cross(t, u)) return true;
      }
    }
    i = end;
  }
  return false;
}

std::size_t count_shared(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::size_t shared = 0;
  // Steps past the smaller number each time, which is only right for ascending lists: 1, 4, 7 and
  // 4, 5, 7 share 2.
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      ++shared;
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return shared;
}

void compact_mesh(mesh::TriMesh& mesh, const std::vector<std::uint8_t>& keep) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> renumber(mesh.vertices.size(), kNone);
  std::vector<mesh::Tri> triangles;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (!keep[t]) continue;
    triangles.push_back(mesh.triangles[t]);
    // The 0 is only a mark for a vertex in use; the next pass replaces it with the final number.
    // Vertices 2, 5 and 9 become 0, 1 and 2, whatever order the triangles name them in.
    for (const std::uint32_t v : mesh.triangles[t]) renumber[v] = 0;
  }
  std::vector<Vec3> vertices;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    if (renumber[v] == kNone) continue;
    renumber[v] = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back(mesh.vertices[v]);
  }
  for (mesh::Tri& tri : triangles) {
    for (std::uint32_t& v : tri) v = renumber[v];
  }
  mesh.vertices = std::move(vertices);
  mesh.triangles = std::move(triangles);
}

}  // namespace corvantile::mesh
