#include "engines/boolean/transversal/shell_pair/face_side.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/pool.h"
#include "engines/boolean/transversal/shell_pair/hashing.h"
#include "engines/brep_core/mesh_collision.h"

namespace corvantile::boolean {

namespace {

using brep_core::UV;
using geom3d::cross;
using geom3d::dot;
using geom3d::length;

// Scan lines across the region in each direction.
constexpr int kScanLines = 9;
// Tolerance of a sample lying on another face, per coordinate (mm).
constexpr double kOnFace = 1e-6;
// A hit this close to a triangle's edge, in barycentric terms, grazes it.
constexpr double kGraze = 1e-7;
// Directions tried before a ray is taken as it comes.
constexpr int kDirections = 24;

// The offset from p to the nearest point of the segment a–b, scaled to
// millimetres; its length is the distance.
UV segment_offset(UV p, UV a, UV b, double su, double sv) {
  const double ax = (a[0] - p[0]) * su;
  const double ay = (a[1] - p[1]) * sv;
  const double gx = (b[0] - a[0]) * su;
  const double gy = (b[1] - a[1]) * sv;
  const double gg = gx * gx + gy * gy;
  double s = gg > 0.0 ? -(ax * gx + ay * gy) / gg : 0.0;
  s = std::clamp(s, 0.0, 1.0);
  return {ax + s * gx, ay + s * gy};
}

double distance_to_loops(UV p, const std::vector<ParamPolygon>& loops, double su, double sv) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& q : loops)
    for (std::size_t i = 0; i < q.size(); ++i) {
      const UV d = segment_offset(p, q[i], q[(i + 1) % q.size()], su, sv);
      best = std::min(best, std::hypot(d[0], d[1]));
    }
  return best;
}

// The distance from p to the loops, as distance_to_loops() gives it, when
// it exceeds `floor`; nothing when it doesn't. The segments are screened by
// their squared distance, which leaves the nearest one's std::hypot to be
// taken: squares more than a billionth apart can't have their hypot in the
// other order, so the distance is the same to the bit.
std::optional<double> distance_beyond(UV p, const std::vector<ParamPolygon>& loops, double su, double sv,
                                      double floor) {
  const double below = floor * floor * (1.0 - 1e-9);
  double least = std::numeric_limits<double>::infinity();
  for (const auto& q : loops)
    for (std::size_t i = 0; i < q.size(); ++i) {
      const UV d = segment_offset(p, q[i], q[(i + 1) % q.size()], su, sv);
      const double dd = d[0] * d[0] + d[1] * d[1];
      if (dd < below) return std::nullopt;
      least = std::min(least, dd);
    }
  // Out of the range where squares order as their roots do: the plain way.
  if (!(least > 1e-200 && least < 1e200)) {
    const double all = distance_to_loops(p, loops, su, sv);
    if (!(all > floor)) return std::nullopt;
    return all;
  }
  const double near = least * (1.0 + 1e-9);
  double best = std::numeric_limits<double>::infinity();
  for (const auto& q : loops)
    for (std::size_t i = 0; i < q.size(); ++i) {
      const UV d = segment_offset(p, q[i], q[(i + 1) % q.size()], su, sv);
      if (d[0] * d[0] + d[1] * d[1] <= near) best = std::min(best, std::hypot(d[0], d[1]));
    }
  if (!(best > floor)) return std::nullopt;
  return best;
}

// The crossings of the line at `at` in direction `axis` (0: a line of
// constant v, crossings in u; 1: constant u, crossings in v).
std::vector<double> scan_crossings(const std::vector<ParamPolygon>& loops, int axis, double at) {
  const std::size_t a = axis == 0 ? 1 : 0;
  const std::size_t b = axis == 0 ? 0 : 1;
  std::vector<double> xs;
  for (const auto& q : loops)
    for (std::size_t i = 0; i < q.size(); ++i) {
      const UV& p0 = q[i];
      const UV& p1 = q[(i + 1) % q.size()];
      if ((p0[a] <= at) == (p1[a] <= at)) continue;
      xs.push_back(p0[b] + (at - p0[a]) * (p1[b] - p0[b]) / (p1[a] - p0[a]));
    }
  std::sort(xs.begin(), xs.end());
  return xs;
}

// Signed crossings of the ray p + t·d with a mesh, or nothing when the ray
// grazes a triangle: passes within a hair of its edges, starts on it, or
// runs in its plane.
std::optional<int> clean_crossings(const brep_core::Mesh& mesh, Vec3 p, Vec3 d) {
  int count = 0;
  for (const auto& tri : mesh.triangles) {
    const Vec3 A = mesh.positions[tri[0]];
    const Vec3 e1 = mesh.positions[tri[1]] - A;
    const Vec3 e2 = mesh.positions[tri[2]] - A;
    const Vec3 n = cross(e1, e2);
    const double nn = length(n);
    if (!(nn > 0.0)) continue;
    const double size = std::max(length(e1), length(e2));
    const double dn = dot(d, n) / nn;
    const double dist = dot(p - A, n) / nn;
    if (std::abs(dn) <= 1e-9) {
      if (std::abs(dist) <= 1e-7 * (1.0 + size)) return std::nullopt;
      continue;
    }
    const double t = -dist / dn;
    if (t < -1e-9 * (1.0 + size)) continue;
    const Vec3 w = p + t * d - A;
    const double d00 = dot(e1, e1);
    const double d01 = dot(e1, e2);
    const double d11 = dot(e2, e2);
    const double d20 = dot(w, e1);
    const double d21 = dot(w, e2);
    const double den = d00 * d11 - d01 * d01;
    if (!(den > 0.0)) continue;
    const double b1 = (d11 * d20 - d01 * d21) / den;
    const double b2 = (d00 * d21 - d01 * d20) / den;
    const double b0 = 1.0 - b1 - b2;
    const double least = std::min({b0, b1, b2});
    if (least < -kGraze) continue;
    if (least <= kGraze || t <= 1e-9 * (1.0 + size)) return std::nullopt;
    count += dn >= 0.0 ? 1 : -1;
  }
  return count;
}

Vec3 ray_direction(Vec3 p, int k) {
  if (k == 0) return ray_direction_of_point(p);
  // A spiral over the sphere: well spread, the same on every run.
  const double z = 1.0 - (2.0 * k - 1.0) / kDirections;
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  const double a = 2.399963229728653 * k;
  return {r * std::cos(a), r * std::sin(a), z};
}

bool inside_box(Vec3 p, Vec3 lo, Vec3 hi, double pad) {
  return p.x >= lo.x - pad && p.x <= hi.x + pad && p.y >= lo.y - pad && p.y <= hi.y + pad &&
         p.z >= lo.z - pad && p.z <= hi.z + pad;
}

// The box of the loops' parameters, as its low and high corners (empty,
// low above high, for no points).
std::array<UV, 2> parameter_box(const std::vector<ParamPolygon>& loops) {
  UV lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  UV hi{-lo[0], -lo[1]};
  for (const auto& q : loops)
    for (const UV& p : q)
      for (std::size_t k = 0; k < 2; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
  return {lo, hi};
}

}  // namespace

bool loops_include(const std::vector<ParamPolygon>& loops, UV p) {
  bool in = false;
  for (const auto& q : loops)
    for (std::size_t i = 0; i < q.size(); ++i) {
      const UV& a = q[i];
      const UV& b = q[(i + 1) % q.size()];
      if ((a[1] > p[1]) == (b[1] > p[1])) continue;
      const double x = a[0] + (p[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
      if (x > p[0]) in = !in;
    }
  return in;
}

bool surface_loops_include(const brep_core::NurbsSurface& surf, const std::vector<ParamPolygon>& loops,
                           UV p) {
  // Parameters of a closed surface repeat: the polygon may lie a period off.
  const double pu = surf.u_closed ? surf.u_last() - surf.u_first() : 0.0;
  const double pv = surf.v_closed ? surf.v_last() - surf.v_first() : 0.0;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b) {
      if ((a != 0 && pu == 0.0) || (b != 0 && pv == 0.0)) continue;
      if (loops_include(loops, {p[0] + a * pu, p[1] + b * pv})) return true;
    }
  return false;
}

std::optional<UV> interior_parameter(const std::vector<ParamPolygon>& loops, double su, double sv) {
  const auto [lo, hi] = parameter_box(loops);
  if (!(hi[0] > lo[0]) || !(hi[1] > lo[1])) return std::nullopt;
  std::optional<UV> best;
  double best_score = 0.0;
  // A point's score is at most its distance to either crossing beside it,
  // which lie on the loops; up to the rounding of the crossings, which
  // `slack` bounds with room to spare.
  const double reach = std::max({std::abs(lo[0]), std::abs(lo[1]), std::abs(hi[0]), std::abs(hi[1]), 1.0});
  for (int axis = 0; axis < 2; ++axis) {
    const std::size_t across = axis == 0 ? 1 : 0;
    const double scale = axis == 0 ? su : sv;
    const double slack = 1e-9 * reach * scale;
    for (int k = 0; k < kScanLines; ++k) {
      // Off the even fractions, so that a line seldom meets a polygon corner.
      const double f = (k + 0.5 + 0.0137) / kScanLines;
      const double at = lo[across] + f * (hi[across] - lo[across]);
      const auto xs = scan_crossings(loops, axis, at);
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        const double mid = 0.5 * (xs[i] + xs[i + 1]);
        // A point that can't score above the best so far is passed over
        // unmeasured.
        if (std::abs(xs[i + 1] - xs[i]) * 0.5 * scale * (1.0 + 1e-9) + slack < best_score) continue;
        const UV p = axis == 0 ? UV{mid, at} : UV{at, mid};
        if (!loops_include(loops, p)) continue;
        if (const auto score = distance_beyond(p, loops, su, sv, best_score)) {
          best_score = *score;
          best = p;
        }
      }
    }
  }
  return best;
}

std::optional<FaceSample> sample_of(const Surface& surface, bool flag,
                                    const std::vector<ParamPolygon>& loops) {
  if (loops.empty()) return std::nullopt;
  const auto [lo, hi] = parameter_box(loops);
  const brep_core::NurbsSurface& s = *surface.nurbs;
  const brep_core::SurfacePoint mid = s.eval(0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]));
  const double su = std::max(length(mid.du), 1e-9);
  const double sv = std::max(length(mid.dv), 1e-9);
  const auto uv = interior_parameter(loops, su, sv);
  if (!uv) return std::nullopt;
  const Vec3 n = s.unit_normal((*uv)[0], (*uv)[1]);
  return FaceSample{s.point((*uv)[0], (*uv)[1]), flag ? n : -n};
}

std::optional<FaceSample> sample_of_mesh(const Surface& surface, bool flag, const brep_core::Mesh& mesh) {
  double best = 0.0;
  std::optional<Vec3> centroid;
  for (const auto& tri : mesh.triangles) {
    const Vec3 a = mesh.positions[tri[0]];
    const Vec3 b = mesh.positions[tri[1]];
    const Vec3 c = mesh.positions[tri[2]];
    const double area = length(cross(b - a, c - a));
    if (area > best) {
      best = area;
      centroid = (1.0 / 3.0) * (a + b + c);
    }
  }
  if (!centroid) return std::nullopt;
  const brep_core::NurbsSurface& s = *surface.nurbs;
  const auto uv = brep_core::surface_nearest_parameter(s, *centroid, std::nullopt, 100);
  if (!uv) return std::nullopt;
  const Vec3 n = s.unit_normal((*uv)[0], (*uv)[1]);
  return FaceSample{s.point((*uv)[0], (*uv)[1]), flag ? n : -n};
}

Result<ShellSides> ShellSides::make(const AltShell& faces, const brep_core::TessShell& tess,
                                    const std::vector<bool>& chosen) {
  ShellSides out;
  double volume = 0.0;
  for (std::size_t k = 0; k < faces.size() && k < tess.size(); ++k) {
    brep_core::OptMesh m = tess[k].surface.read();
    Other o;
    o.surface = faces[k].surface.read();
    o.flag = faces[k].flag;
    o.face = faces[k];
    // An empty box, low corner above the high one, for a face without a
    // mesh: no sample lies in it.
    o.lo = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    o.hi = -o.lo;
    if (!m) {
      if (k < chosen.size() && !chosen[k]) {
        out.faces_.push_back(std::move(o));
        continue;
      }
      return std::unexpected(
          SolidError::failed("", "face " + std::to_string(k) + " has no mesh to cast rays at"));
    }
    for (const Vec3& p : m->positions) {
      o.lo = {std::min(o.lo.x, p.x), std::min(o.lo.y, p.y), std::min(o.lo.z, p.z)};
      o.hi = {std::max(o.hi.x, p.x), std::max(o.hi.y, p.y), std::max(o.hi.z, p.z)};
    }
    volume += (tess[k].flag ? 1.0 : -1.0) * brep_core::signed_volume(*m);
    o.mesh = std::move(*m);
    out.faces_.push_back(std::move(o));
  }
  out.outside_count_ = volume < 0.0 ? 1 : 0;
  return out;
}

const std::optional<std::vector<ParamPolygon>>& ShellSides::polygons_of(std::size_t k) const {
  const std::lock_guard<std::mutex> lock(*polygons_lock_);
  auto it = polygons_.find(k);
  if (it != polygons_.end()) return it->second;
  const Other& o = faces_[k];
  CurvePointCache cache;
  std::optional<std::vector<ParamPolygon>> loops{std::in_place};
  // The curves' points are made on the pool. Placing points runs on the
  // pool too: while this thread waits for the points with the lock held,
  // it must not take up another placing, which would ask for the lock.
  pool::run_isolated([&] {
    for (const AltWire& w : o.face.wires) {
      auto poly = wire_parameter_polygon(o.surface, w, cache);
      if (!poly) {
        loops.reset();
        break;
      }
      loops->push_back(std::move(*poly));
    }
  });
  return polygons_.emplace(k, std::move(loops)).first->second;
}

std::optional<Side> ShellSides::on_face(const FaceSample& s) const {
  for (std::size_t k = 0; k < faces_.size(); ++k) {
    const Other& o = faces_[k];
    // The mesh lies within its chordal tolerance of the face.
    if (!inside_box(s.point, o.lo, o.hi, 0.06)) continue;
    const brep_core::NurbsSurface& surf = *o.surface.nurbs;
    const auto uv = brep_core::surface_nearest_parameter(surf, s.point, std::nullopt, 100);
    if (!uv) continue;
    if (!brep_core::same_point(surf.point((*uv)[0], (*uv)[1]), s.point, kOnFace)) continue;
    Vec3 n = surf.unit_normal((*uv)[0], (*uv)[1]);
    if (!o.flag) n = -n;
    const double c = dot(n, s.normal);
    if (std::abs(c) < 1.0 - 1e-6) continue;
    const auto& loops = polygons_of(k);
    if (!loops) continue;
    if (!surface_loops_include(surf, *loops, *uv)) continue;
    return c > 0.0 ? Side::OnSame : Side::OnOpposite;
  }
  return std::nullopt;
}

Side ShellSides::side_of_point(Vec3 p) const {
  for (int k = 0; k <= kDirections; ++k) {
    const Vec3 d = ray_direction(p, k);
    int count = outside_count_;
    bool clean = true;
    for (const Other& o : faces_) {
      const auto c = clean_crossings(o.mesh, p, d);
      if (!c) {
        clean = false;
        break;
      }
      count += o.flag ? *c : -*c;
    }
    if (clean) return count > 0 ? Side::Inside : Side::Outside;
  }
  // All rays grazed: count the first one as the plain crossing test does.
  int count = outside_count_;
  const Vec3 d = ray_direction(p, 0);
  for (const Other& o : faces_) {
    const int c = brep_core::signed_crossings(o.mesh, p, d, 0);
    count += o.flag ? c : -c;
  }
  return count > 0 ? Side::Inside : Side::Outside;
}

std::vector<AltWire> without_slits(std::vector<AltWire> wires) {
  std::vector<AltWire> out;
  for (AltWire& w : wires) {
    bool changed = true;
    while (changed && w.size() >= 2) {
      changed = false;
      for (std::size_t k = 0; k < w.size(); ++k) {
        const std::size_t next = (k + 1) % w.size();
        if (next == k) break;
        if (w[k].curve.id() != w[next].curve.id() || w[k].flag == w[next].flag) continue;
        if (next > k) {
          w.erase(w.begin() + static_cast<std::ptrdiff_t>(k), w.begin() + static_cast<std::ptrdiff_t>(k) + 2);
        } else {
          w.pop_back();
          w.pop_front();
        }
        changed = true;
        break;
      }
    }
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace corvantile::boolean
