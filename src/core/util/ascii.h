#pragma once

// Case folding of ASCII letters only: A to Z become a to z and every other
// byte, UTF-8 sequences included, stays as it is. For names, keywords and file
// name extensions, never for text shown to people.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantile::ascii {

constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with its ASCII letters lower-cased.
inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace corvantile::ascii
