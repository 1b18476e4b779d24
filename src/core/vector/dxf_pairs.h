#pragma once

// Group-code pairs as the DXF writer writes them: the code right-aligned in
// three characters, a line feed, the value, a line feed. Shared by the
// entity records and the file sections.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/geom/point.h"
#include "core/vector/dxf.h"

namespace corvantile::dxf {

inline void put_code(std::string& out, int code) {
  if (code < 10) {
    out += "  ";
  } else if (code < 100) {
    out += ' ';
  }
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, code);
  out.append(buf, r.ptr);
  out += '\n';
}

inline void pair_text(std::string& out, int code, std::string_view value) {
  put_code(out, code);
  out.append(value);
  out += '\n';
}

inline void pair_texts(std::string& out, std::initializer_list<std::pair<int, std::string_view>> pairs) {
  for (const auto& [code, value] : pairs) pair_text(out, code, value);
}

inline void pair_num(std::string& out, int code, double value) {
  put_code(out, code);
  append_number(out, value);
  out += '\n';
}

inline void pair_int(std::string& out, int code, std::uint64_t value) {
  put_code(out, code);
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
  out += '\n';
}

// A handle: upper-case hexadecimal without leading zeros.
inline void pair_hex(std::string& out, int code, std::uint32_t value) {
  put_code(out, code);
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::transform(buf, r.ptr, buf,
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  out.append(buf, r.ptr);
  out += '\n';
}

// x, y and a zero z under the codes `code`, `code` + 10 and `code` + 20.
inline void pair_point(std::string& out, int code, geom2d::Point2 p) {
  pair_num(out, code, p.x);
  pair_num(out, code + 10, p.y);
  pair_text(out, code + 20, "0.0");
}

}  // namespace corvantile::dxf
