#include "core/solid/shell_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "core/progress.h"
#include "core/step/step_text.h"
#include "core/surfaces/surfaces.h"

namespace corvantile::shell_check {

namespace {

using geom3d::cross;
using geom3d::dot;
using model::Edge;
using model::EdgeKind;
using model::Face;
using model::FaceKind;

// Two points of a face closer than this (mm), seen in its plane, touch.
constexpr double kTouch = 1e-6;
// A vertex farther than this (mm) from its face's plane is off it.
constexpr double kOffPlane = 1e-5;
constexpr std::uint32_t kNoVertex = 0xFFFFFFFFu;

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

Point2 operator-(Point2 a, Point2 b) {
  return {a.x - b.x, a.y - b.y};
}
double cross2(Point2 a, Point2 b) {
  return a.x * b.y - a.y * b.x;
}
double dot2(Point2 a, Point2 b) {
  return a.x * b.x + a.y * b.y;
}

// A point of a loop seen in its face's plane, with the vertex it is (none
// for a point inside an arc) and how far it lies off that plane.
struct LoopPoint {
  Point2 p;
  std::uint32_t vertex = kNoVertex;
  double off = 0.0;
};

double point_segment_distance(Point2 p, Point2 a, Point2 b) {
  const Point2 d = b - a;
  const double len2 = dot2(d, d);
  double t = len2 > 0.0 ? dot2(p - a, d) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const Point2 q{a.x + t * d.x - p.x, a.y + t * d.y - p.y};
  return std::sqrt(dot2(q, q));
}

bool segments_cross(Point2 a, Point2 b, Point2 c, Point2 d) {
  const double d1 = cross2(b - a, c - a);
  const double d2 = cross2(b - a, d - a);
  const double d3 = cross2(d - c, a - c);
  const double d4 = cross2(d - c, b - c);
  return ((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) &&
         ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0));
}

double segment_distance(Point2 a, Point2 b, Point2 c, Point2 d) {
  if (segments_cross(a, b, c, d)) return 0.0;
  return std::min({point_segment_distance(a, c, d), point_segment_distance(b, c, d),
                   point_segment_distance(c, a, b), point_segment_distance(d, a, b)});
}

// Twice the signed area of a closed polygon.
double signed_area(const std::vector<LoopPoint>& loop) {
  double sum = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i) sum += cross2(loop[i].p, loop[(i + 1) % loop.size()].p);
  return sum;
}

// The winding number of `p` against a closed polygon.
int winding(const std::vector<LoopPoint>& loop, Point2 p) {
  int w = 0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Point2 a = loop[i].p;
    const Point2 b = loop[(i + 1) % loop.size()].p;
    if (a.y <= p.y) {
      if (b.y > p.y && cross2(b - a, p - a) > 0.0) ++w;
    } else if (b.y <= p.y && cross2(b - a, p - a) < 0.0) {
      --w;
    }
  }
  return w;
}

struct Segment {
  std::uint32_t loop = 0;
  std::uint32_t index = 0;  // of its start point in the loop
  double lo = 0.0;          // extent along the sweep axis
  double hi = 0.0;
};

// Whether the loops of one plane face, seen in its plane, are simple and
// apart (they may meet only at a vertex they share), the first one turning
// counter-clockwise and the others clockwise inside it.
bool loops_sound(const std::vector<std::vector<LoopPoint>>& loops) {
  if (loops.empty()) return false;
  // A vertex met twice pinches the face: the loops may touch there only
  // when it lies in the face's plane.
  std::vector<std::pair<std::uint32_t, double>> met;
  for (const auto& loop : loops) {
    for (const LoopPoint& q : loop) {
      if (q.vertex != kNoVertex) met.emplace_back(q.vertex, q.off);
    }
  }
  std::sort(met.begin(), met.end());
  for (std::size_t i = 1; i < met.size(); ++i) {
    if (met[i].first == met[i - 1].first && met[i].second > kOffPlane) return false;
  }
  std::vector<Segment> segments;
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    if (loops[l].size() < 3) return false;
    for (const LoopPoint& q : loops[l]) {
      if (!std::isfinite(q.p.x) || !std::isfinite(q.p.y)) return false;
      min_x = std::min(min_x, q.p.x);
      max_x = std::max(max_x, q.p.x);
      min_y = std::min(min_y, q.p.y);
      max_y = std::max(max_y, q.p.y);
    }
  }
  // Sweep along the longer side of the face.
  const bool along_x = max_x - min_x >= max_y - min_y;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const auto& loop = loops[l];
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Point2 a = loop[i].p;
      const Point2 b = loop[(i + 1) % loop.size()].p;
      const double s = along_x ? a.x : a.y;
      const double t = along_x ? b.x : b.y;
      segments.push_back({static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(i),
                          std::min(s, t) - kTouch, std::max(s, t) + kTouch});
    }
  }
  std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    return a.lo < b.lo || (a.lo == b.lo && (a.loop < b.loop || (a.loop == b.loop && a.index < b.index)));
  });
  const auto ends = [&](const Segment& s) {
    const auto& loop = loops[s.loop];
    return std::pair{loop[s.index], loop[(s.index + 1) % loop.size()]};
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const auto [a, b] = ends(s);
    for (std::size_t j = i + 1; j < segments.size() && segments[j].lo <= s.hi; ++j) {
      const Segment& r = segments[j];
      const auto [c, d] = ends(r);
      const std::size_t n = loops[s.loop].size();
      const bool same_loop = r.loop == s.loop;
      if (same_loop && (r.index == (s.index + 1) % n || s.index == (r.index + 1) % n)) {
        // Neighbours meet at their common point and must not fold back
        // over each other there.
        const bool s_first = r.index == (s.index + 1) % n;
        const Point2 far_s = s_first ? a.p : c.p;  // the far end of the earlier one
        const Point2 far_r = s_first ? d.p : b.p;  // the far end of the later one
        const Point2 corner = s_first ? b.p : a.p;
        if (point_segment_distance(far_r, far_s, corner) < kTouch ||
            point_segment_distance(far_s, corner, far_r) < kTouch)
          return false;
        continue;
      }
      // Segments that share a vertex touch there and nowhere else.
      const std::uint32_t shared =
          a.vertex != kNoVertex && (a.vertex == c.vertex || a.vertex == d.vertex)   ? a.vertex
          : b.vertex != kNoVertex && (b.vertex == c.vertex || b.vertex == d.vertex) ? b.vertex
                                                                                    : kNoVertex;
      if (shared != kNoVertex) {
        const Point2 other_s = a.vertex == shared ? b.p : a.p;
        const Point2 other_r = c.vertex == shared ? d.p : c.p;
        if (point_segment_distance(other_s, c.p, d.p) < kTouch ||
            point_segment_distance(other_r, a.p, b.p) < kTouch)
          return false;
        continue;
      }
      if (segment_distance(a.p, b.p, c.p, d.p) < kTouch) return false;
    }
  }
  if (!(signed_area(loops[0]) > 0.0)) return false;
  for (std::size_t l = 1; l < loops.size(); ++l) {
    if (!(signed_area(loops[l]) < 0.0)) return false;
    const Point2 a = loops[l][0].p;
    const Point2 b = loops[l][1].p;
    if (winding(loops[0], {0.5 * (a.x + b.x), 0.5 * (a.y + b.y)}) == 0) return false;
  }
  return true;
}

// The vertex numbers, edge uses and faults of one shell as it is gathered.
class Shell {
 public:
  explicit Shell(std::size_t faces) : bad_(faces, 0) {}

  std::uint32_t vertex(Vec3 p) {
    const auto [it, fresh] =
        ids_.try_emplace(step::grid_key(p.x, p.y, p.z), static_cast<std::uint32_t>(ids_.size()));
    return it->second;
  }

  void line(std::uint32_t face, std::uint32_t a, std::uint32_t b) {
    if (a == b) {
      bad_[face] = 1;
      return;
    }
    uses_.push_back({{0, std::min(a, b), std::max(a, b), 0, 0, 0, 0}, a < b, face});
  }

  // A circle edge is the writer's one edge per circle and pair of ends,
  // run counter-clockwise about its axis.
  void arc(std::uint32_t face, const Edge& e, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t first = e.sense ? a : b;
    const std::uint32_t second = e.sense ? b : a;
    uses_.push_back({{1, first, second, step::grid_micro(e.centre.x), step::grid_micro(e.centre.y),
                      step::grid_micro(e.centre.z), step::grid_micro(e.radius)},
                     e.sense,
                     face});
  }

  void fault(std::uint32_t face) { bad_[face] = 1; }

  std::vector<std::uint32_t> faults() {
    std::sort(uses_.begin(), uses_.end(), [](const Use& a, const Use& b) {
      return a.key < b.key ||
             (a.key == b.key && (a.forward < b.forward || (a.forward == b.forward && a.face < b.face)));
    });
    for (std::size_t i = 0; i < uses_.size();) {
      std::size_t j = i;
      while (j < uses_.size() && uses_[j].key == uses_[i].key) ++j;
      const bool paired = j - i == 2 && uses_[i].forward != uses_[i + 1].forward;
      if (!paired) {
        for (std::size_t k = i; k < j; ++k) bad_[uses_[k].face] = 1;
      }
      i = j;
    }
    std::vector<std::uint32_t> out;
    for (std::size_t f = 0; f < bad_.size(); ++f) {
      if (bad_[f]) out.push_back(static_cast<std::uint32_t>(f));
    }
    return out;
  }

 private:
  struct Use {
    std::array<std::int64_t, 7> key;
    bool forward = true;
    std::uint32_t face = 0;
  };
  struct KeyHash {
    std::size_t operator()(const step::GridKey& k) const { return step::GridKeyHash{}(k); }
  };
  std::unordered_map<step::GridKey, std::uint32_t, KeyHash> ids_;
  std::vector<Use> uses_;
  std::vector<std::uint8_t> bad_;
};

bool usable_normal(Vec3 n) {
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && geom3d::length(n) > 1e-15;
}

// The plane frame of a face's normal.
struct Frame {
  Vec3 u;
  Vec3 w;
  Vec3 n;
  Vec3 origin;
  Point2 operator()(Vec3 p) const { return {dot(u, p), dot(w, p)}; }
  LoopPoint at(Vec3 p, std::uint32_t vertex) const {
    return {(*this)(p), vertex, std::fabs(dot(n, p - origin))};
  }
};

// The frame of the plane the writer puts a face on: through `origin`, square
// to `normal`.
Frame frame_of(Vec3 normal, Vec3 origin) {
  const Vec3 n = (1.0 / geom3d::length(normal)) * normal;
  const auto [u, w] = surfaces::axis_basis(n);
  return {u, w, n, origin};
}

// Points inside an arc, one every 10° of its sweep, seen in the frame.
void arc_points(const Edge& e, const Frame& frame, std::vector<LoopPoint>& out) {
  const Vec3 axis = (1.0 / geom3d::length(e.axis)) * e.axis;
  const Vec3 x = e.start - e.centre;
  const Vec3 y = cross(axis, x);
  const Vec3 to_end = e.end - e.centre;
  double sweep = std::atan2(dot(to_end, y), dot(to_end, x));
  if (!e.sense) sweep = -sweep;
  if (sweep <= 0.0) sweep += 2.0 * std::numbers::pi;
  const int pieces = std::clamp(static_cast<int>(std::ceil(sweep / (std::numbers::pi / 18.0))), 2, 72);
  for (int k = 1; k < pieces; ++k) {
    const double t = (e.sense ? 1.0 : -1.0) * sweep * k / pieces;
    out.push_back(frame.at(e.centre + std::cos(t) * x + std::sin(t) * y, kNoVertex));
  }
}

}  // namespace

std::vector<std::uint32_t> faulty_faces(std::span<const model::Face> faces) {
  Shell shell(faces.size());
  std::vector<std::vector<LoopPoint>> loops;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (progress::progress_tick(i)) break;  // the caller ends the run as cancelled
    const Face& f = faces[i];
    const auto face = static_cast<std::uint32_t>(i);
    const bool plane = f.kind == FaceKind::Plane;
    if (!usable_normal(f.direction) || f.loops.empty()) {
      shell.fault(face);
      continue;
    }
    const Frame frame = frame_of(f.direction, f.point);
    loops.clear();
    for (const auto& loop : f.loops) {
      loops.emplace_back();
      for (const Edge& e : loop) {
        const std::uint32_t a = shell.vertex(e.start);
        const std::uint32_t b = shell.vertex(e.end);
        if (plane) loops.back().push_back(frame.at(e.start, a));
        if (e.kind == EdgeKind::Circle) {
          if (!usable_normal(e.axis)) {
            shell.fault(face);
            continue;
          }
          shell.arc(face, e, a, b);
          if (plane) arc_points(e, frame, loops.back());
        } else {
          shell.line(face, a, b);
        }
      }
    }
    if (plane && !loops_sound(loops)) shell.fault(face);
  }
  return shell.faults();
}

std::vector<std::uint32_t> faulty_faces(const std::vector<Vec3>& vertices,
                                        std::span<const mesh::PlanarFace> faces) {
  Shell shell(faces.size());
  std::vector<std::uint32_t> ids(vertices.size(), kNoVertex);
  const auto id = [&](std::uint32_t v) {
    if (ids[v] == kNoVertex) ids[v] = shell.vertex(vertices[v]);
    return ids[v];
  };
  std::vector<std::vector<LoopPoint>> loops;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (progress::progress_tick(i)) break;  // the caller ends the run as cancelled
    const mesh::PlanarFace& f = faces[i];
    const auto face = static_cast<std::uint32_t>(i);
    if (!usable_normal(f.normal) || f.loops.empty()) {
      shell.fault(face);
      continue;
    }
    const Frame frame = frame_of(f.normal, vertices[f.loops.front().front()]);
    loops.clear();
    for (const auto& loop : f.loops) {
      loops.emplace_back();
      for (std::size_t k = 0; k < loop.size(); ++k) {
        const std::uint32_t a = id(loop[k]);
        shell.line(face, a, id(loop[(k + 1) % loop.size()]));
        loops.back().push_back(frame.at(vertices[loop[k]], a));
      }
    }
    if (!loops_sound(loops)) shell.fault(face);
  }
  return shell.faults();
}

std::vector<std::uint32_t> faulty_faces(const mesh::TriMesh& mesh) {
  Shell shell(mesh.triangles.size());
  std::vector<std::uint32_t> ids(mesh.vertices.size(), kNoVertex);
  const auto id = [&](std::uint32_t v) {
    if (ids[v] == kNoVertex) ids[v] = shell.vertex(mesh.vertices[v]);
    return ids[v];
  };
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (progress::progress_tick(t)) break;  // the caller ends the run as cancelled
    const mesh::Tri& tri = mesh.triangles[t];
    const auto face = static_cast<std::uint32_t>(t);
    const std::uint32_t a = id(tri[0]), b = id(tri[1]), c = id(tri[2]);
    shell.line(face, a, b);
    shell.line(face, b, c);
    shell.line(face, c, a);
    // A triangle is simple unless its corners lie on one line.
    const Vec3 p = mesh.vertices[tri[0]], q = mesh.vertices[tri[1]], r = mesh.vertices[tri[2]];
    const double longest = std::max({geom3d::length(q - p), geom3d::length(r - q), geom3d::length(p - r)});
    if (!(geom3d::length(cross(q - p, r - p)) >= kTouch * longest)) shell.fault(face);
  }
  return shell.faults();
}

bool solid_is_sound(const model::SolidShape& solid) {
  if (!faulty_faces(solid.faces).empty()) return false;
  for (const auto& v : solid.voids) {
    if (!faulty_faces(v).empty()) return false;
  }
  return true;
}

}  // namespace corvantile::shell_check
