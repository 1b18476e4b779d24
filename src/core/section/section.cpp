#include "core/section/section.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/util/checked.h"
#include "core/util/numfmt.h"
#include "core/vector/clean_profiles.h"

namespace corvantile::section {

namespace {

using geom3d::Vec3;
using mesh::TriMesh;

constexpr double kMinGrid = 0.0001;
constexpr double kShortestSegment = 1e-12;
// Positions from which the triangles are bucketed along the axis first.
constexpr std::size_t kIndexedPositions = 4;
// A triangle spanning more buckets than this is checked at every position.
constexpr std::size_t kMaxBucketSpan = 8;

struct Segment {
  Point2 first;
  Point2 second;
};

struct EndKey {
  std::int64_t u = 0;
  std::int64_t v = 0;
  friend auto operator<=>(const EndKey&, const EndKey&) = default;
};

EndKey key_of(Point2 p, double grid) {
  return {checked::saturating_cast<std::int64_t>(std::round(p.x / grid)),
          checked::saturating_cast<std::int64_t>(std::round(p.y / grid))};
}

// One end of a segment under its grid key; `order` is 2 · segment + 0 for
// its first point, + 1 for its second, the order ends were entered in.
struct End {
  EndKey key;
  std::uint64_t order = 0;
};

// The triangles of all meshes numbered in one run, mesh after mesh.
struct TriangleRef {
  const TriMesh* mesh;
  std::size_t index;
};

class Triangles {
 public:
  explicit Triangles(std::span<const TriMesh> meshes) : meshes_(meshes) {
    std::size_t total = 0;
    for (const TriMesh& m : meshes) {
      offsets_.push_back(total);
      total += m.triangles.size();
    }
    offsets_.push_back(total);
  }
  std::size_t size() const { return offsets_.back(); }
  TriangleRef operator[](std::size_t g) const {
    const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), g);
    const auto m = static_cast<std::size_t>(it - offsets_.begin()) - 1;
    return {&meshes_[m], g - offsets_[m]};
  }
  template <typename F>
  void for_each(F&& f) const {
    std::size_t g = 0;
    for (const TriMesh& m : meshes_) {
      for (std::size_t t = 0; t < m.triangles.size(); ++t) f(g++, m, t);
    }
  }

 private:
  std::span<const TriMesh> meshes_;
  std::vector<std::size_t> offsets_;
};

// The triangles a plane across the axis can cut, by buckets of the axis
// range: a triangle sits in every bucket its extent along the axis touches,
// or in the list checked at every position when it spans many buckets or
// has a coordinate that is not a number. Lists hold triangle numbers in
// ascending order, so a query visits triangles in mesh order.
class SlabIndex {
 public:
  SlabIndex(const Triangles& tris, SectionAxis axis, double lo, double hi) {
    const std::size_t n = tris.size();
    buckets_ = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(n))), 1, 4096);
    lo_ = lo;
    width_ = (hi - lo) / static_cast<double>(buckets_);
    if (!(width_ > 0) || !std::isfinite(width_)) {
      buckets_ = 0;
      return;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> span(n);
    std::vector<std::size_t> count(buckets_ + 1, 0);
    tris.for_each([&](std::size_t g, const TriMesh& m, std::size_t t) {
      const auto& tri = m.triangles[t];
      const double a = along(m.vertices[tri[0]], axis);
      const double b = along(m.vertices[tri[1]], axis);
      const double c = along(m.vertices[tri[2]], axis);
      if (std::isnan(a) || std::isnan(b) || std::isnan(c)) {
        span[g] = {1, 0};
        return;
      }
      const std::size_t b0 = bucket(std::min({a, b, c}));
      const std::size_t b1 = bucket(std::max({a, b, c}));
      if (b1 - b0 + 1 > kMaxBucketSpan) {
        span[g] = {1, 0};
        return;
      }
      span[g] = {static_cast<std::uint32_t>(b0), static_cast<std::uint32_t>(b1)};
      for (std::size_t k = b0; k <= b1; ++k) ++count[k + 1];
    });
    for (std::size_t k = 0; k < buckets_; ++k) count[k + 1] += count[k];
    first_ = count;
    entries_.resize(count[buckets_]);
    for (std::size_t g = 0; g < n; ++g) {
      const auto [b0, b1] = span[g];
      if (b0 > b1) {
        always_.push_back(g);
        continue;
      }
      for (std::size_t k = b0; k <= b1; ++k) entries_[count[k]++] = g;
    }
  }

  bool usable() const { return buckets_ > 0; }

  // Calls f(g) for every triangle that may cross the plane at h, in
  // ascending order.
  template <typename F>
  void candidates(double h, F&& f) const {
    const std::size_t k = bucket(h);
    auto it = entries_.begin() + static_cast<std::ptrdiff_t>(first_[k]);
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(first_[k + 1]);
    auto jt = always_.begin();
    while (it != end || jt != always_.end()) {
      if (jt == always_.end() || (it != end && *it < *jt)) {
        f(*it++);
      } else {
        f(*jt++);
      }
    }
  }

 private:
  std::size_t bucket(double x) const {
    const double f = std::floor((x - lo_) / width_);
    if (!(f > 0)) return 0;
    return std::min(checked::saturating_cast<std::size_t>(f), buckets_ - 1);
  }

  std::size_t buckets_ = 0;
  double lo_ = 0.0;
  double width_ = 0.0;
  std::vector<std::size_t> first_;
  std::vector<std::size_t> entries_;
  std::vector<std::size_t> always_;
};

// The cut of one triangle with the plane at h: a segment when exactly two
// of its edges cross the plane at points farther apart than 1e-12.
void cut_triangle(const TriMesh& m, std::size_t t, SectionAxis axis, double h, std::vector<Segment>& out) {
  const auto& tri = m.triangles[t];
  const Vec3 p[3] = {m.vertices[tri[0]], m.vertices[tri[1]], m.vertices[tri[2]]};
  const double d[3] = {along(p[0], axis) - h, along(p[1], axis) - h, along(p[2], axis) - h};
  Point2 hits[3];
  int count = 0;
  for (int e = 0; e < 3; ++e) {
    const int a = e;
    const int b = (e + 1) % 3;
    if ((d[a] > 0) == (d[b] > 0)) continue;
    const double s = d[a] / (d[a] - d[b]);
    const Vec3 q = p[a] + s * (p[b] - p[a]);
    hits[count++] = project(q, axis);
  }
  if (count == 2 && distance(hits[0], hits[1]) > kShortestSegment) out.push_back({hits[0], hits[1]});
}

struct Chain {
  std::vector<Point2> points;
  bool closed = false;
};

// Joins segments whose ends share a grid key into chains, segment by
// segment in order, walking forward from the last point and then backward
// from the first.
std::vector<Chain> chain_segments(std::vector<Segment>& segs, double grid) {
  // A segment whose two ends fall on one grid node joins nothing: the
  // segments on either side meet at that node directly. Kept, it would be
  // walked past and left over as a stray open chain.
  std::erase_if(segs, [grid](const Segment& s) { return key_of(s.first, grid) == key_of(s.second, grid); });
  std::vector<End> ends;
  ends.reserve(2 * segs.size());
  for (std::size_t i = 0; i < segs.size(); ++i) {
    ends.push_back({key_of(segs[i].first, grid), 2 * i});
    ends.push_back({key_of(segs[i].second, grid), 2 * i + 1});
  }
  std::sort(ends.begin(), ends.end(),
            [](const End& a, const End& b) { return a.key != b.key ? a.key < b.key : a.order < b.order; });
  std::vector<bool> visited(segs.size(), false);

  // The far end of the first unvisited segment with an end at `p`.
  auto step = [&](Point2 p) -> std::optional<Point2> {
    const EndKey key = key_of(p, grid);
    auto it = std::lower_bound(ends.begin(), ends.end(), key,
                               [](const End& e, const EndKey& k) { return e.key < k; });
    for (; it != ends.end() && it->key == key; ++it) {
      const std::size_t s = it->order / 2;
      if (visited[s]) continue;
      visited[s] = true;
      return (it->order % 2 == 0) ? segs[s].second : segs[s].first;
    }
    return std::nullopt;
  };

  std::vector<Chain> chains;
  std::vector<Point2> front;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (visited[i]) continue;
    visited[i] = true;
    Chain c;
    c.points = {segs[i].first, segs[i].second};
    while (const auto next = step(c.points.back())) c.points.push_back(*next);
    front.clear();
    Point2 head = c.points.front();
    while (const auto prev = step(head)) {
      front.push_back(*prev);
      head = *prev;
    }
    if (!front.empty()) {
      std::reverse(front.begin(), front.end());
      c.points.insert(c.points.begin(), front.begin(), front.end());
    }
    if (c.points.size() >= 3 && distance(c.points.front(), c.points.back()) <= 2 * grid) {
      c.points.pop_back();
      c.closed = true;
    }
    chains.push_back(std::move(c));
  }
  return chains;
}

}  // namespace

std::string_view axis_letter(SectionAxis axis) {
  switch (axis) {
    case SectionAxis::X:
      return "X";
    case SectionAxis::Y:
      return "Y";
    case SectionAxis::Z:
      break;
  }
  return "Z";
}

Point2 project(const Vec3& p, SectionAxis axis) {
  switch (axis) {
    case SectionAxis::X:
      return {p.y, p.z};
    case SectionAxis::Y:
      return {p.z, p.x};
    case SectionAxis::Z:
      break;
  }
  return {p.x, p.y};
}

double along(const Vec3& p, SectionAxis axis) {
  switch (axis) {
    case SectionAxis::X:
      return p.x;
    case SectionAxis::Y:
      return p.y;
    case SectionAxis::Z:
      break;
  }
  return p.z;
}

std::string format_position(double value) {
  return numfmt::trimmed(value, 3);
}

std::string section_layer_name(SectionAxis axis, double position) {
  return fmt::format("{}_{}", axis_letter(axis), format_position(position));
}

std::vector<TriMesh> body_meshes(std::vector<mesh::PreparedMesh> bodies) {
  std::size_t n = 0;
  for (const mesh::PreparedMesh& b : bodies) n += 1 + b.voids.size();
  std::vector<TriMesh> out;
  out.reserve(n);
  for (mesh::PreparedMesh& b : bodies) {
    out.push_back(std::move(b.outer));
    for (TriMesh& v : b.voids) out.push_back(std::move(v));
  }
  return out;
}

geom2d::Path2D loop_to_path(std::span<const Point2> points, bool closed, std::string_view layer) {
  geom2d::Path2D path;
  path.start = points.front();
  path.segs.reserve(points.size());
  for (std::size_t i = 1; i < points.size(); ++i) path.segs.push_back(geom2d::LineSeg{points[i]});
  if (closed && distance(points.back(), points.front()) > kShortestSegment) {
    path.segs.push_back(geom2d::LineSeg{points.front()});
  }
  path.closed = closed;
  path.layer = std::string(layer);
  return path;
}

core::CoreResult<geom2d::VectorSketch> section_meshes(std::span<const TriMesh> meshes,
                                                      core::VectorReport report, double merge_distance,
                                                      const options::SectionOptions& section,
                                                      const options::VectorOptions& sketch) {
  if (section.at.empty()) {
    return std::unexpected(core::CoreError::invalid_option("give at least one position to section at"));
  }
  const SectionAxis axis = section.axis;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const TriMesh& m : meshes) {
    for (const Vec3& v : m.vertices) {
      const double c = along(v, axis);
      if (std::isnan(c)) continue;
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
  }
  const double grid = std::max(merge_distance, kMinGrid);
  const std::string_view letter = axis_letter(axis);

  const Triangles tris(meshes);
  std::optional<SlabIndex> index;
  if (section.at.size() >= kIndexedPositions) {
    index.emplace(tris, axis, lo, hi);
    if (!index->usable()) index.reset();
  }

  std::vector<geom2d::Path2D> paths;
  std::vector<Segment> segs;
  std::vector<double> outside;
  for (const double p : section.at) {
    if (lo > p || p > hi) {
      outside.push_back(p);
      core::push_warning(report.notes,
                         fmt::format("{}={} is outside the mesh ({} to {}); nothing to cut there", letter,
                                     format_position(p), format_position(lo), format_position(hi)));
      continue;
    }
    const double h = p + 1e-7 * std::max(std::abs(p), 1.0);
    segs.clear();
    if (index) {
      index->candidates(h, [&](std::size_t g) {
        const TriangleRef r = tris[g];
        cut_triangle(*r.mesh, r.index, axis, h, segs);
      });
    } else {
      tris.for_each([&](std::size_t, const TriMesh& m, std::size_t t) { cut_triangle(m, t, axis, h, segs); });
    }
    const std::vector<Chain> chains = chain_segments(segs, grid);
    std::size_t closed = 0;
    for (const Chain& c : chains) closed += c.closed ? 1 : 0;
    const std::size_t open = chains.size() - closed;
    core::push_note(report.notes,
                    fmt::format("{}={}: {} closed loop(s){}", letter, format_position(p), closed,
                                open > 0 ? fmt::format(", {} open chain(s)", open) : std::string()));
    const std::string layer = section_layer_name(axis, p);
    for (const Chain& c : chains) paths.push_back(loop_to_path(c.points, c.closed, layer));
  }
  if (paths.empty()) {
    // Say why there is nothing: the cuts miss the mesh, or cross no triangle.
    std::string why;
    if (!(lo <= hi)) {
      why = "nothing to cut: the mesh has no vertices";
    } else if (outside.size() == section.at.size()) {
      std::string where;
      for (std::size_t i = 0; i < outside.size(); ++i) {
        if (i > 0) where += ", ";
        where += fmt::format("{}={}", letter, format_position(outside[i]));
      }
      why = fmt::format("nothing to cut: {} {} outside the mesh, which spans {} {} to {}", where,
                        outside.size() == 1 ? "is" : "are", letter, format_position(lo), format_position(hi));
    } else {
      why = "nothing to cut: no section position crosses a triangle of the mesh";
    }
    return std::unexpected(core::CoreError::svg_empty(std::move(why)));
  }
  return geom2d::clean_profiles(geom2d::RawSketch{std::move(paths), std::move(report), {}}, sketch);
}

}  // namespace corvantile::section
