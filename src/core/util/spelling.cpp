/*
 * Measures how far apart two words are by an edit-distance table and picks the closest name from a
 * list. Only three rows of the table are kept, so memory grows with the second word alone.
 */
#include "core/util/spelling.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/util/ascii.h"

namespace corvantile::spelling {

std::size_t distance(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) { return ascii::lower(x) == ascii::lower(y); };
  // Three rows of the table: the one before the previous (for swaps), the
  // previous and the current.
  const std::size_t n = b.size();
  std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
  // Turning an empty prefix of `a` into j bytes of `b` takes j insertions.
  for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      std::size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // For "ab" and "ba" this takes `before[0]` + 1 = 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      current[j] = d;
    }
    // Moves the rows on by one; the oldest becomes `current` and is wholly overwritten next round.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[n];
}

std::size_t slip_allowance(std::size_t length) {
  if (length < 3) return 0;
  if (length <= 4) return 1;
  if (length <= 8) return 2;
  return 3;
}

namespace {

bool same_stem(std::string_view a, std::string_view b) {
  const std::size_t stem = std::min(a.size(), b.size());
  // "rotate" and "rotation" have a shorter length of 6, so their first 5 letters are compared.
  return stem >= 5 && ascii::iequals(a.substr(0, stem - 1), b.substr(0, stem - 1));
}

}  // namespace

std::optional<std::size_t> nearest(std::string_view word, std::span<const std::string_view> names,
                                   std::size_t max_edits) {
  std::optional<std::size_t> best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t d = distance(word, names[i]);
    // The strict comparison keeps the earlier of two equally near names.
    if ((d <= max_edits || same_stem(word, names[i])) && d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace corvantile::spelling
