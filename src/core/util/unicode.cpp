#include "core/util/unicode.h"

#include <algorithm>
#include <expected>

#include "core/util/plugin.h"
#include "core/util/unicode_plugin.h"

namespace corvantile::unicode {

namespace {

// ICU lives in the plug-in library, loaded on the first question about a
// character beyond ASCII: ASCII is answered here, the same as ICU answers it,
// and the program starts without ICU. A program whose plug-in is missing or
// of another version takes no character beyond ASCII for a letter or a
// number and lower-cases ASCII alone.
const PluginApi* api() {
  static const PluginApi* const table = []() -> const PluginApi* {
    auto t = plugin::table<PluginApi>("unicode", kPluginVersion, "the character tables");
    return t ? *t : nullptr;
  }();
  return table;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  const PluginApi* t = api();
  return t != nullptr && t->is_alphabetic(cp);
}

bool is_number(char32_t cp) {
  if (cp < 0x80) return cp >= U'0' && cp <= U'9';
  const PluginApi* t = api();
  return t != nullptr && t->is_number(cp);
}

std::string lower(std::string_view text) {
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const PluginApi* t = ascii ? nullptr : api();
  if (t != nullptr) return t->lower(text);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

}  // namespace corvantile::unicode
