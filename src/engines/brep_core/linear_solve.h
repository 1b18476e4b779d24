#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace corvantile::brep_core {

// Solves the n×n system a·x = b in place by elimination with partial
// pivoting: b becomes x. False when a pivot is no larger than `min_pivot`.
template <std::size_t N>
bool eliminate(std::array<std::array<double, N>, N>& a, std::array<double, N>& b, double min_pivot) {
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
    if (std::abs(a[piv][c]) <= min_pivot) return false;
    std::swap(a[c], a[piv]);
    std::swap(b[c], b[piv]);
    for (std::size_t r = c + 1; r < N; ++r) {
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < N; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (std::size_t c = N; c-- > 0;) {
    double s = b[c];
    for (std::size_t k = c + 1; k < N; ++k) s -= a[c][k] * b[k];
    b[c] = s / a[c][c];
  }
  return true;
}

}  // namespace corvantile::brep_core
