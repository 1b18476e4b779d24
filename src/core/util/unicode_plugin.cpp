// The one file that talks to ICU: the plug-in library behind unicode.cpp.
#include "core/util/unicode_plugin.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvantile::unicode {

namespace {

bool is_alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_number(char32_t cp) {
  // ICU gives each code point one general category, so a single lookup decides: U+00BD (one half)
  // is an other number and passes, a letter such as U+0041 does not.
  const int8_t type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The initialisers follow the field order of PluginApi; the first two functions have the same
// type, so swapping them would still compile.
constexpr PluginApi kApi{kPluginVersion, &is_alphabetic, &is_number, &lower};

}  // namespace

}  // namespace corvantile::unicode

extern "C" __attribute__((visibility("default"))) const void* corvantile_unicode_entry() {
  return &corvantile::unicode::kApi;
}
