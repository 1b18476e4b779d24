/*
 * Renames repeated names in one pass, after first collecting all the original names so that no new
 * name takes one that stands later in the list.
 */
#include "core/util/unique_names.h"

#include <map>
#include <set>

#include "core/util/ascii.h"

namespace corvantile::unique_names {

void make_unique(std::vector<std::string>& names, bool ignore_case) {
  auto key = [ignore_case](const std::string& s) { return ignore_case ? ascii::lowered(s) : s; };
  std::set<std::string> originals;
  for (const std::string& n : names) originals.insert(key(n));
  std::set<std::string> taken;
  std::map<std::string, unsigned long long> seen;
  for (std::string& n : names) {
    unsigned long long k = ++seen[key(n)];
    if (k == 1 && !taken.contains(key(n))) {
      taken.insert(key(n));
      continue;
    }
    std::string candidate;
    // For a, a, a-2 the second a skips a-2, an original, and becomes a-3.
    do {
      candidate = n + "-" + std::to_string(k < 2 ? 2 : k);
      ++k;
    } while (taken.contains(key(candidate)) || originals.contains(key(candidate)));
    taken.insert(key(candidate));
    n = std::move(candidate);
  }
}

}  // namespace corvantile::unique_names
