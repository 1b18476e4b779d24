#include "doc/records.h"

#include "core/util/utf8.h"

namespace corvantile::doc {

bool Transform::is_identity() const {
  return scale == 1.0 && translate == Point3{0.0, 0.0, 0.0} && rotate == Point3{0.0, 0.0, 0.0};
}

std::string file_stem_or_part(std::string_view path) {
  // Trailing separators and "." components name no file of their own.
  for (;;) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.") || path.ends_with("\\.")) {
      path.remove_suffix(1);
      if (path.empty()) break;
    } else {
      break;
    }
  }
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return "part";
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return utf8::lossy(stem);
}

}  // namespace corvantile::doc
