/*
 * Makes text fit to quote in messages, by escaping control characters or by cutting it to a number
 * of characters. Both walk the text by decoded character, so a multi-byte one is never split.
 */
#include "core/util/shown_text.h"

#include <fmt/format.h>

#include <optional>

#include "core/util/utf8.h"

namespace corvantile::shown_text {

std::string escape(std::string_view text) {
  // Made well-formed first, so the loop below can copy each kept character as its original bytes.
  // A backslash is kept as it is, so the result can't be turned back unambiguously.
  const std::string valid = utf8::lossy(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> cp = utf8::decode(valid, pos);
    if (!cp) break;  // lossy text always decodes
    if (*cp == '\n') {
      out += "\\n";
    } else if (*cp == '\t') {
      out += "\\t";
    } else if (*cp == '\r') {
      out += "\\r";
    } else if (*cp < 0x20 || *cp == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(*cp));
    } else if (*cp >= 0x80 && *cp < 0xA0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(*cp));
    } else {
      out.append(valid, start, pos - start);
    }
  }
  return out;
}

std::string excerpt(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) (void)utf8::decode(text, pos);
  if (pos >= text.size()) return std::string(text);
  return utf8::lossy(text.substr(0, pos)) + "…";
}

}  // namespace corvantile::shown_text
