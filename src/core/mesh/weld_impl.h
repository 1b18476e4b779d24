#pragma once

// The template body of `geom3d::weld_triangles`; included by weld.h only.

#include <algorithm>
#include <array>
#include <cmath>

#include "core/progress.h"

namespace corvantile::geom3d {

namespace weld_detail {

inline bool all_finite(const SoupTri& t) {
  for (const Vec3& p : t) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

}  // namespace weld_detail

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

}  // namespace corvantile::geom3d
