#include "core/svg/font_faces.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/svg/font_db.h"

namespace corvantile::core {

namespace {

// Full Unicode lower-casing (root locale, so no language's special rules).
std::string unicode_lower(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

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
    for (auto& n : names) keyed.emplace_back(unicode_lower(n), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& k : keyed) names.push_back(std::move(k.second));
  }
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace corvantile::core
