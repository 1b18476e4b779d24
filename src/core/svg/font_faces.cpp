/*
 * Turns the family names of a font's faces into one sorted list for display or checks, pairing
 * each name with a lower-case key while it sorts.
 */
#include "core/svg/font_faces.h"

#include <algorithm>

#include "core/svg/font_db.h"
#include "core/util/unicode.h"

namespace corvantile::core {

std::vector<std::string> load_font_faces(std::string_view bytes) {
  std::vector<std::string> names;
  for (auto& face : font_db::face_family_names(bytes)) {
    for (auto& name : face) {
      if (!name.empty() && name.front() == '.') continue;
      names.push_back(std::move(name));
    }
  }
  if (names.size() > 1) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here; the string moves when the pair is built, after lower has read
    // it.
    for (auto& n : names) keyed.emplace_back(unicode::lower(n), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& k : keyed) names.push_back(std::move(k.second));
  }
  // Only exact neighbours merge: "Arial", "arial", "Arial" share a key and all stay.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace corvantile::core
