#pragma once

// The template body of `mesh::weld_triangles`; included by weld.h only.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "core/progress.h"
#include "core/util/flat_map.h"

namespace corvantile::mesh {

namespace weld_detail {

inline constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
inline constexpr std::uint32_t kIndexMask = 0xFFFFFFFFu;

// Rounds half away from zero and saturates to the 64-bit range; NaN gives 0.
// Adding the largest double below one half and truncating is exact for
// every double (the sum of a tie rounds up to the next integer, anything
// below a tie stays below it), and avoids a library call per coordinate.
inline std::int64_t round_cell(double q) {
  if (std::isnan(q)) return 0;
  const double a = q + std::copysign(0.49999999999999994, q);
  if (a >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (a <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(a);
}

using flat_map::mix;

inline bool all_finite(const SoupTri& t) {
  for (const Vec3& p : t) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

}  // namespace weld_detail

inline WeldGrid::Cell WeldGrid::cell_of(Vec3 p) const {
  return {weld_detail::round_cell(p.x / t_), weld_detail::round_cell(p.y / t_),
          weld_detail::round_cell(p.z / t_)};
}

inline std::uint64_t WeldGrid::hash_of(const Cell& c) {
  return weld_detail::mix(static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull ^
                          std::rotl(static_cast<std::uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full, 21) ^
                          std::rotl(static_cast<std::uint64_t>(c.z) * 0x165667B19E3779F9ull, 42));
}

inline void WeldGrid::prefetch(std::uint64_t hash) const {
  __builtin_prefetch(slots_.data() + (hash & mask_));
}

inline std::uint32_t WeldGrid::find_or_add(Vec3 p, const Cell& c, std::uint64_t hash) {
  const std::uint64_t tag = hash >> 32;
  std::uint64_t i = hash & mask_;
  while (true) {
    const std::uint64_t s = slots_[i];
    if (s == weld_detail::kEmpty) break;
    if ((s >> 32) == tag) {
      const auto index = static_cast<std::uint32_t>(s & weld_detail::kIndexMask);
      if (cell_of(vertices_[index]) == c) return index;
    }
    i = (i + 1) & mask_;
  }
  return add(p, tag, i);
}

template <typename Source>
WeldRun weld_triangles(WeldGrid& grid, std::size_t n, Source&& source, std::vector<Tri>& out,
                       bool skip_not_finite) {
  // Triangles go through in batches: the cells and hashes of a whole batch
  // are worked out first, so that each lookup can prefetch the slot of a
  // corner a few places ahead. Lookups themselves stay in corner order,
  // which fixes the vertex numbering.
  constexpr std::size_t kBatch = 64;  // divides 4096: stage reports fall on batch starts
  constexpr std::size_t kAhead = 12;
  std::array<SoupTri, kBatch> tris;
  std::array<WeldGrid::Cell, 3 * kBatch> cells;
  std::array<std::uint64_t, 3 * kBatch> hashes;
  std::array<bool, kBatch> keep;
  const bool active = progress::is_active();
  for (std::size_t base = 0; base < n; base += kBatch) {
    // Only a stage report can cancel this thread, so checking at the
    // reports is the same as checking at every triangle.
    if (active && (base & 4095u) == 0) {
      if (progress::progress_stage("weld", static_cast<double>(base) / static_cast<double>(n))) {
        return {WeldRun::Stop::Cancelled, base};
      }
    }
    const std::size_t m = std::min(kBatch, n - base);
    for (std::size_t i = 0; i < m; ++i) {
      source(base + i, tris[i]);
      keep[i] = weld_detail::all_finite(tris[i]);
      if (!keep[i] && !skip_not_finite) return {WeldRun::Stop::NotFinite, base + i};
      for (std::size_t k = 0; k < 3; ++k) {
        cells[3 * i + k] = grid.cell_of(tris[i][k]);
        hashes[3 * i + k] = WeldGrid::hash_of(cells[3 * i + k]);
      }
    }
    const std::size_t corners = 3 * m;
    for (std::size_t j = 0; j < std::min(kAhead, corners); ++j) grid.prefetch(hashes[j]);
    for (std::size_t i = 0; i < m; ++i) {
      std::uint32_t v[3];
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t j = 3 * i + k;
        if (j + kAhead < corners) grid.prefetch(hashes[j + kAhead]);
        if (keep[i]) v[k] = grid.find_or_add(tris[i][k], cells[j], hashes[j]);
      }
      if (keep[i] && v[0] != v[1] && v[1] != v[2] && v[0] != v[2]) out.push_back({v[0], v[1], v[2]});
    }
  }
  return {WeldRun::Stop::Done, n};
}

}  // namespace corvantile::mesh
