/*
 * Builds test shapes, encodes them as STL and turns read results into short strings for
 * comparison. Shapes come either as indexed meshes or as soups in which each triangle holds its
 * own corners; soup_of goes from the first to the second, and the two STL writers take the second.
 * Simple shapes number their vertices directly, while many others go through Builder, which merges
 * corners that were computed in different ways. Triangles run counter-clockwise seen from outside,
 * so closed shapes enclose a positive volume unless reversed is applied.
 */
#include "mesh_fixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <utility>

#include "core/mesh/mesh.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_fixtures {

TriMesh cube(Vec3 o, double s) {
  TriMesh m;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the side on each axis: bit 0 is x, bit 1 is y and bit 2 is z, so vertex 5
    // lies at +x, -y, +z.
    m.vertices.push_back({o.x + s * (i & 1), o.y + s * ((i >> 1) & 1), o.z + s * ((i >> 2) & 1)});
  }
  // Two triangles per face, in the order bottom, top, low y, high y, low x, high x. Tests rely on
  // this order when they remove a triangle by position or expect certain vertex numbers after
  // loading.
  m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

// Keeps the order and winding but drops the sharing, so a cube gives 36 corners for its 8
// vertices. The indices are not checked and must be valid.
std::vector<SoupTri> soup_of(const TriMesh& m) {
  std::vector<SoupTri> out;
  for (const Tri& t : m.triangles) out.push_back({m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]});
  return out;
}

// Puts the meshes side by side without welding, so coinciding corners stay separate vertices. For
// two cubes the offset is 8, and the second one's triangle 0 2 3 becomes 8 10 11.
TriMesh concat(const TriMesh& a, const TriMesh& b) {
  TriMesh m = a;
  const auto off = static_cast<std::uint32_t>(a.vertices.size());
  m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const Tri& t : b.triangles) m.triangles.push_back({t[0] + off, t[1] + off, t[2] + off});
  return m;
}

// The axis is z. The tube's centre runs at radius 50 and the tube has radius 15, which makes 2 *
// rings * sides triangles.
TriMesh torus(std::size_t rings, std::size_t sides) {
  TriMesh m;
  const double big = 50.0;
  const double small = 15.0;
  for (std::size_t i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(rings);
    for (std::size_t j = 0; j < sides; ++j) {
      const double v = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(sides);
      // The distance from the z axis, between 35 on the inside and 65 on the outside.
      const double r = big + small * std::cos(v);
      m.vertices.push_back({r * std::cos(u), r * std::sin(u), small * std::sin(v)});
    }
  }
  // Both indices wrap, so the last ring joins the first and each ring closes on itself. With 30
  // rings of 20 sides, at(30, 0) is 0 instead of an index past the end.
  const auto at = [&](std::size_t i, std::size_t j) {
    return static_cast<std::uint32_t>((i % rings) * sides + (j % sides));
  };
  for (std::size_t i = 0; i < rings; ++i) {
    for (std::size_t j = 0; j < sides; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  }
  return m;
}

// Takes the mesh by value, so the caller's own stays as it was. Swapping the last two corners
// flips the facing and keeps the first corner in place.
TriMesh reversed(TriMesh m) {
  for (Tri& t : m.triangles) std::swap(t[1], t[2]);
  return m;
}

namespace {

// Builds a mesh from corner positions, sharing vertices that agree to 1e-9.
class Builder {
 public:
  // Gives the index of the vertex at p and adds it on first sight. Later matches get the first
  // position, not their own slightly different one.
  std::uint32_t vertex(Vec3 p) {
    // Rounding to a grid of 1e-9 makes the corners usable as map keys. The scaled value has to fit
    // a long long, so coordinates must stay below about 9.2e9.
    const std::array<long long, 3> key{std::llround(p.x * 1e9), std::llround(p.y * 1e9),
                                       std::llround(p.z * 1e9)};
    // The vertex count is the index the new vertex will get. If the key exists already,
    // try_emplace leaves the stored index alone.
    const auto [it, fresh] = index_.try_emplace(key, static_cast<std::uint32_t>(mesh_.vertices.size()));
    if (fresh) mesh_.vertices.push_back(p);
    return it->second;
  }
  // Braces evaluate from left to right, so new vertices are numbered in corner order.
  void tri(Vec3 a, Vec3 b, Vec3 c) { mesh_.triangles.push_back({vertex(a), vertex(b), vertex(c)}); }
  // The quad a b c d (counter-clockwise seen from its outside) as two
  // triangles.
  void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    tri(a, b, c);
    tri(a, c, d);
  }
  // Moves the mesh out but leaves index_ filled, so this has to be the last call on a builder;
  // later vertices would get indices into the mesh that is gone.
  TriMesh take() { return std::move(mesh_); }

 private:
  TriMesh mesh_;
  std::map<std::array<long long, 3>, std::uint32_t> index_;
};

// Only x and y of the centre are used; z is the absolute height of the result.
Vec3 at_angle(Vec3 c, double r, double a, double z) {
  return {c.x + r * std::cos(a), c.y + r * std::sin(a), z};
}

}  // namespace

// Cuts each of the six faces into n by n quads, which makes 12 * n * n triangles, or 48 for n = 2.
TriMesh grid_box(Vec3 o, Vec3 size, int n) {
  Builder b;
  // Each face: a corner and two edge vectors whose cross product points out.
  const Vec3 X{size.x, 0, 0}, Y{0, size.y, 0}, Z{0, 0, size.z};
  const std::array<std::array<Vec3, 3>, 6> faces{
      {{o, Y, X}, {o + Z, X, Y}, {o, X, Z}, {o + Y, Z, X}, {o, Z, Y}, {o + X, Y, Z}}};
  for (const auto& [corner, u, v] : faces) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // The casts prevent integer division, which would put every inner point on the corner.
        // Neighbouring faces reach their common edge by different sums, and Builder evens out the
        // rounding.
        auto p = [&](int a, int c) { return corner + (double(a) / n) * u + (double(c) / n) * v; };
        b.quad(p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1));
      }
    }
  }
  return b.take();
}

// Each square cell is a ring of sectors between its hole and its border. The radius must stay
// below half a cell, and sides should be a multiple of 4: then rays hit the four cell corners and
// the points on borders between cells coincide. A 2 by 2 plate with 16 sides has 64 sectors of 6
// triangles and 32 outer wall quads, 448 triangles in all.
TriMesh plate_with_holes(int cols, int rows, double cell, double height, int sides, double radius) {
  Builder b;
  const double half = cell / 2;
  const double plate_x = cols * cell;
  const double plate_y = rows * cell;
  // Tells whether a border segment lies on the outside of the plate, where a wall is needed. A
  // segment between two cells must get none, or walls would stand inside the solid.
  auto on_rim = [&](Vec3 p, Vec3 q) {
    // Compares the sum of both ends with twice the bound, which tests their midpoint. On a plate
    // 20 wide, x = 20 at both ends gives 40 and matches, while the inner border at x = 10 gives 20
    // and does not. The second test makes sure that the segment runs along that side.
    for (const auto& [a, bound] : {std::pair{p.x + q.x, 0.0}, {p.x + q.x, 2 * plate_x}}) {
      if (std::fabs(a - bound) < 1e-9 && std::fabs(p.x - q.x) < 1e-9) return true;
    }
    for (const auto& [a, bound] : {std::pair{p.y + q.y, 0.0}, {p.y + q.y, 2 * plate_y}}) {
      if (std::fabs(a - bound) < 1e-9 && std::fabs(p.y - q.y) < 1e-9) return true;
    }
    return false;
  };
  for (int cx = 0; cx < cols; ++cx) {
    for (int cy = 0; cy < rows; ++cy) {
      const Vec3 c{cell * cx + half, cell * cy + half, 0};
      for (int i = 0; i < sides; ++i) {
        // Starting at 45 degrees aims the first ray at a corner of the cell.
        const double a0 = std::numbers::pi / 4 + 2 * std::numbers::pi * i / sides;
        const double a1 = std::numbers::pi / 4 + 2 * std::numbers::pi * (i + 1) / sides;
        // The distance from the centre to the square border along angle a: half at 0 degrees, and
        // half * 1.414 at 45.
        auto rim = [&](double a) { return half / std::max(std::fabs(std::cos(a)), std::fabs(std::sin(a))); };
        const Vec3 h0 = at_angle(c, radius, a0, 0), h1 = at_angle(c, radius, a1, 0);
        const Vec3 o0 = at_angle(c, rim(a0), a0, 0), o1 = at_angle(c, rim(a1), a1, 0);
        const Vec3 up{0, 0, height};
        // The top runs counter-clockwise seen from above; the bottom uses the same points in the
        // opposite order.
        b.tri(h0 + up, o0 + up, o1 + up);
        b.tri(h0 + up, o1 + up, h1 + up);
        b.tri(h0, o1, o0);
        b.tri(h0, h1, o1);
        b.quad(h1, h0, h0 + up, h1 + up);  // the hole's wall faces its axis
        if (on_rim(o0, o1)) b.quad(o0, o1, o1 + up, o0 + up);
      }
    }
  }
  return b.take();
}

// Stands on z = 0 with a centre vertex in each cap, so every step adds 4 triangles: 64 sides make
// 256.
TriMesh cylinder(double radius, double height, int sides) {
  Builder b;
  const Vec3 c{0, 0, 0};
  const Vec3 up{0, 0, height};
  for (int i = 0; i < sides; ++i) {
    const Vec3 p0 = at_angle(c, radius, 2 * std::numbers::pi * i / sides, 0);
    // The last step ends at 2 pi, where the sine is not exactly 0. Builder's rounding joins that
    // point to the first one, which closes the seam.
    const Vec3 p1 = at_angle(c, radius, 2 * std::numbers::pi * (i + 1) / sides, 0);
    b.tri(c, p1, p0);
    b.tri(c + up, p0 + up, p1 + up);
    b.quad(p0, p1, p1 + up, p0 + up);
  }
  return b.take();
}

// Here rings counts the bands from pole to pole, so it must be at least 2. With 40 rings and 90
// segments there are 180 cap triangles and 38 bands of 180, 7020 in all.
TriMesh uv_sphere(double radius, int rings, int segments) {
  Builder b;
  auto p = [&](int ring, int seg) -> Vec3 {
    // At the poles seg is ignored, so each cap's triangles meet in one vertex.
    if (ring == 0) return {0, 0, -radius};
    if (ring == rings) return {0, 0, radius};
    const double lat = -std::numbers::pi / 2 + std::numbers::pi * ring / rings;
    const double lon = 2 * std::numbers::pi * (seg % segments) / segments;
    return {radius * std::cos(lat) * std::cos(lon), radius * std::cos(lat) * std::sin(lon),
            radius * std::sin(lat)};
  };
  for (int s = 0; s < segments; ++s) {
    b.tri(p(0, 0), p(1, s + 1), p(1, s));
    b.tri(p(rings, 0), p(rings - 1, s), p(rings - 1, s + 1));
    for (int r = 1; r + 1 < rings; ++r) b.quad(p(r, s), p(r, s + 1), p(r + 1, s + 1), p(r + 1, s));
  }
  return b.take();
}

// A block with a row of n square pockets along y, as a soup of 32 * n + 12 triangles. n must be at
// least 2, because the left column is split at the hole before the middle one.
std::vector<SoupTri> lipped_holes(int n) {
  const double pitch = 1.0, h = 0.3, w = 0.75, top = 2.4, lip = 0.001, chamfer = 0.15, floor = 1.0;
  // Half the block's length, which leaves 0.45 between the outermost holes and the ends.
  const double l = n * pitch / 2 + 0.25;
  std::vector<double> centres;
  for (int k = 0; k < n; ++k) centres.push_back((k - (n - 1) / 2.0) * pitch);
  std::vector<SoupTri> tris;
  const auto tri = [&](Vec3 a, Vec3 b, Vec3 c) { tris.push_back({a, b, c}); };
  const auto t = [&](double x, double y) { return Vec3{x, y, top}; };
  const auto b = [&](double x, double y) { return Vec3{x, y, 0.0}; };
  std::vector<double> ys;
  for (const double c : centres) {
    ys.push_back(c - h);
    ys.push_back(c + h);
  }
  std::sort(ys.begin(), ys.end());
  // For an even n this is the upper of the two middle holes: 0.5 when the centres are -0.5 and
  // 0.5.
  const double mid = centres[centres.size() / 2];
  // The strips beyond the first and last hole, fanned into the corners.
  tri(t(-h, ys.back()), t(h, ys.back()), t(w, l));
  tri(t(-w, l), t(-h, ys.back()), t(w, l));
  tri(t(-w, -l), t(h, ys.front()), t(-h, ys.front()));
  tri(t(-w, -l), t(w, -l), t(h, ys.front()));
  // The right column: fans from its two corners, split at the middle hole.
  std::vector<double> up, down;
  for (const double y : ys) {
    // The edge mid + h goes into both lists, so the two fans meet at it. The equality holds
    // because ys got the same sum of the same doubles. For n = 2, up is just 0.8 and down has all
    // four edges, which gives no fan triangle above, one in the middle and three below.
    if (y >= mid + h) up.push_back(y);
    if (y <= mid + h) down.push_back(y);
  }
  // The index is unsigned, so size() - 1 needs a list that is not empty; the shared edge
  // guarantees that for both fans.
  for (std::size_t i = up.size() - 1; i > 0; --i) tri(t(h, up[i - 1]), t(w, l), t(h, up[i]));
  tri(t(w, -l), t(w, l), t(h, mid + h));
  for (std::size_t i = down.size() - 1; i > 0; --i) tri(t(w, -l), t(h, down[i]), t(h, down[i - 1]));
  // The left column, split at the hole before the middle one.
  const double split = centres[centres.size() / 2 - 1] + h;
  // The split edge is again in both lists. Splitting at another hole than on the right makes the
  // two columns differ.
  std::vector<double> low, high;
  for (const double y : ys) {
    if (y <= split) low.push_back(y);
    if (y >= split) high.push_back(y);
  }
  for (std::size_t i = 0; i + 1 < low.size(); ++i) tri(t(-w, -l), t(-h, low[i]), t(-h, low[i + 1]));
  tri(t(-w, -l), t(-h, split), t(-w, l));
  for (std::size_t i = 0; i + 1 < high.size(); ++i) tri(t(-h, high[i]), t(-h, high[i + 1]), t(-w, l));
  // Between the holes.
  for (std::size_t k = 0; k + 1 < centres.size(); ++k) {
    // The flat strip from the upper edge of one hole to the lower edge of the next, 0.4 long.
    const double y0 = centres[k] + h, y1 = centres[k + 1] - h;
    tri(t(-h, y0), t(h, y1), t(-h, y1));
    tri(t(-h, y0), t(h, y0), t(h, y1));
  }
  // The holes: rings turning clockwise seen from above, lip, chamfer, walls
  // and floor.
  for (const double c : centres) {
    const auto ring = [&](double d, double z) {
      return std::array<Vec3, 4>{Vec3{d, c - d, z}, Vec3{-d, c - d, z}, Vec3{-d, c + d, z},
                                 Vec3{d, c + d, z}};
    };
    // Half width and height of the four rings are 0.3 at 2.4, 0.3 at 2.399, 0.15 at 2.249 and 0.15
    // at 1.0. Joining neighbours gives 3 * 4 * 2 = 24 triangles, and the floor adds 2.
    const std::array<std::array<Vec3, 4>, 4> rings{
        ring(h, top), ring(h, top - lip), ring(h - chamfer, top - lip - chamfer), ring(h - chamfer, floor)};
    for (std::size_t r = 0; r + 1 < rings.size(); ++r) {
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t a = k, e = (k + 1) % 4;
        tri(rings[r][a], rings[r + 1][e], rings[r][e]);
        tri(rings[r][a], rings[r + 1][a], rings[r + 1][e]);
      }
    }
    const auto& f = rings[3];
    // The rings turn clockwise, so the floor takes its corners in reverse to face up.
    tri(f[0], f[2], f[1]);
    tri(f[0], f[3], f[2]);
  }
  // The bottom and the four walls.
  tri(b(-w, -l), b(-w, l), b(w, l));
  tri(b(-w, -l), b(w, l), b(w, -l));
  tri(b(w, -l), b(w, l), t(w, l));
  tri(b(w, -l), t(w, l), t(w, -l));
  tri(b(-w, l), b(-w, -l), t(-w, -l));
  tri(b(-w, l), t(-w, -l), t(-w, l));
  tri(b(-w, -l), b(w, -l), t(w, -l));
  tri(b(-w, -l), t(w, -l), t(-w, -l));
  tri(b(w, l), b(-w, l), t(-w, l));
  tri(b(w, l), t(-w, l), t(w, l));
  // Reorders the soup by the mean x of each triangle. Many triangles tie, and a stable sort keeps
  // those in the order built, so the result is the same on each run.
  std::stable_sort(tris.begin(), tris.end(), [](const SoupTri& p, const SoupTri& q) {
    return (p[0].x + p[1].x + p[2].x) / 3 < (q[0].x + q[1].x + q[2].x) / 3;
  });
  return tris;
}

TriMesh false_cylinder_band() {
  const double r = 24.3, height = 8.0, length = 10.0;
  // A point on a circle of radius 24.3 that touches z = 0 at x = 0, with the angle measured from
  // that lowest point. Four profile corners lie on this circle, but the first chord spans 26
  // degrees and the next two only 5 each.
  const auto on = [&](double degrees) {
    const double a = degrees * (std::numbers::pi / 180.0);
    return std::pair{r * std::sin(a), r - r * std::cos(a)};
  };
  // The profile in the xz plane, counter-clockwise seen from +y: the
  // bottom chord, two narrow facets, the right wall, the top, the left wall.
  const std::vector<std::pair<double, double>> profile{
      on(-13), on(13), on(18), on(23), {on(23).first, height}, {on(-13).first, height}};
  Builder b;
  const auto at = [](std::pair<double, double> p, double y) { return Vec3{p.first, y, p.second}; };
  Vec3 centre;
  for (const auto& p : profile) centre = centre + Vec3{p.first, 0, p.second};
  // The mean of the six corners lies inside the convex profile, so both end caps can be fanned
  // from it. Each profile edge then gives a side quad and two cap triangles, 24 triangles in
  // total.
  centre = (1.0 / static_cast<double>(profile.size())) * centre;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const auto p = profile[i], q = profile[(i + 1) % profile.size()];
    b.quad(at(p, length), at(q, length), at(q, 0), at(p, 0));
    b.tri(centre, at(p, 0), at(q, 0));
    b.tri(centre + Vec3{0, length, 0}, at(q, length), at(p, length));
  }
  return b.take();
}

// Makes the surface of the filled boxes in a grid whose planes lie at xs, ys and zs. The lists
// must ascend, or the faces would turn inwards.
TriMesh cells(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
              const std::function<bool(int, int, int)>& filled) {
  // There is one cell fewer than planes, so a list with fewer than two entries gives an empty
  // mesh.
  const int nx = static_cast<int>(xs.size()) - 1, ny = static_cast<int>(ys.size()) - 1,
            nz = static_cast<int>(zs.size()) - 1;
  // The range checks come first, so filled sees valid cell indices only. Cells outside the grid
  // count as empty, which gives the grid's border its faces.
  const auto full = [&](int i, int j, int k) {
    return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && filled(i, j, k);
  };
  const auto p = [&](int i, int j, int k) { return Vec3{xs[i], ys[j], zs[k]}; };
  Builder b;
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nz; ++k) {
        if (!full(i, j, k)) continue;
        // A face is built only towards an empty neighbour, so no walls arise inside the solid: two
        // filled cells side by side give 10 quads, not 12. Cells that touch along just an edge
        // share its vertices, and four faces meet there.
        if (!full(i - 1, j, k)) b.quad(p(i, j, k), p(i, j, k + 1), p(i, j + 1, k + 1), p(i, j + 1, k));
        if (!full(i + 1, j, k))
          b.quad(p(i + 1, j, k), p(i + 1, j + 1, k), p(i + 1, j + 1, k + 1), p(i + 1, j, k + 1));
        if (!full(i, j - 1, k)) b.quad(p(i, j, k), p(i + 1, j, k), p(i + 1, j, k + 1), p(i, j, k + 1));
        if (!full(i, j + 1, k))
          b.quad(p(i, j + 1, k), p(i, j + 1, k + 1), p(i + 1, j + 1, k + 1), p(i + 1, j + 1, k));
        if (!full(i, j, k - 1)) b.quad(p(i, j, k), p(i, j + 1, k), p(i + 1, j + 1, k), p(i + 1, j, k));
        if (!full(i, j, k + 1))
          b.quad(p(i, j, k + 1), p(i + 1, j, k + 1), p(i + 1, j + 1, k + 1), p(i, j + 1, k + 1));
      }
    }
  }
  return b.take();
}

// The zero fill already supplies the normals, the two closing bytes of each record and the rest of
// a short header. A longer header is cut at 80 bytes.
std::string binary_stl(const std::vector<SoupTri>& soup, std::string_view header) {
  std::string out(84 + 50 * soup.size(), '\0');
  std::memcpy(out.data(), header.data(), std::min<std::size_t>(header.size(), 80));
  const auto n = static_cast<std::uint32_t>(soup.size());
  // Copies the count in the machine's byte order, which matches the format on little-endian
  // machines only, as do the floats below.
  std::memcpy(out.data() + 80, &n, 4);
  for (std::size_t i = 0; i < soup.size(); ++i) {
    // Skips the 12 bytes of the normal; the nine floats after it fill 36 of the record's 50 bytes.
    char* r = out.data() + 84 + 50 * i + 12;
    for (const Vec3& p : soup[i]) {
      for (const double c : {p.x, p.y, p.z}) {
        // Binary STL holds 32-bit floats, so 0.1 is stored as about 0.10000000149. Tests that
        // compare exactly need values a float can hold.
        const auto f = static_cast<float>(c);
        std::memcpy(r, &f, 4);
        r += 4;
      }
    }
  }
  return out;
}

// Writes 7 lines per triangle plus the first and last, 86 for a cube. The line end is a parameter
// so that CRLF files can be made as well.
std::string ascii_stl(const std::vector<SoupTri>& soup, std::string_view eol) {
  std::string out = "solid test" + std::string(eol);
  for (const SoupTri& t : soup) {
    out += "  facet normal 0 0 0" + std::string(eol) + "    outer loop" + std::string(eol);
    for (const Vec3& p : t) {
      out += "      vertex " + numfmt::shortest_plain(p.x) + " " + numfmt::shortest_plain(p.y) + " " +
             numfmt::shortest_plain(p.z) + std::string(eol);
    }
    out += "    endloop" + std::string(eol) + "  endfacet" + std::string(eol);
  }
  out += "endsolid test" + std::string(eol);
  return out;
}

// Folds success and failure into one string: the error's text, or the notes joined by " | ". A
// read without notes gives an empty string.
std::string read_outcome(const core::CoreResult<mesh::RawMesh>& read) {
  if (!read) return core::display_core_error(read.error());
  std::string out;
  for (const core::Note& n : read->notes) out += (out.empty() ? "" : " | ") + n.message;
  return out;
}

// Lists objects as id:name:triangles, separated by commas, with the colour added when there is
// one, as in 1:part:12:#010203.
std::string objects_of(const mesh::RawMesh& raw) {
  std::string out;
  for (const mesh::RawMeshObject& o : raw.objects) {
    if (!out.empty()) out += ", ";
    out += o.id + ":" + o.name + ":" + std::to_string(o.triangles.size());
    if (o.colour) out += ":" + mesh::color_hex(*o.colour);
  }
  return out;
}

}  // namespace corvantile::mesh_fixtures
