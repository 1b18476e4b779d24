/*
 * Turns the text of SVG attributes and CSS transform properties into numbers, lengths, colours,
 * matrices and path segments. Numeric text is read through a Scanner, a cursor over a string_view
 * whose number() moves pos only on success, so a caller can tell at once whether to go on.
 * Malformed values come back as nullopt, but parse_path_data keeps the segments read before the
 * error and parse_aspect_ratio falls back to a default AspectRatio. Lengths keep their unit until
 * to_user_units resolves them against a dpi, a font size and a percentage base. The functions
 * share no mutable state; the one link between calls is that view_box_transform divides by sizes
 * which parse_view_box has checked to be positive.
 */
#include "core/svg/svg_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/util/ascii.h"
#include "core/util/math_constants.h"

namespace corvantile::svg_values {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A row of the table that parse_color searches by bisection. The rgb value is packed as 0xRRGGBB,
// and names must be lower case and in sorted order or the search misses them.
struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};

// CSS colour keywords, sorted by name.
constexpr std::array<NamedColor, 149> kNamedColors{{
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"transparent", 0x000000},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
}};

// Rounds to the nearest integer within 0 to 255, so 127.5 gives 128. The negated comparison also
// sends NaN to 0, which keeps it away from lround and the narrowing cast.
std::uint8_t clamp_channel(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::lround(v));
}

// Limits v to the range 0 to 1. Written as !(v > 0.0) so that NaN becomes 0 instead of passing
// through.
double clamp01(double v) {
  if (!(v > 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Returns 0 to 15, or -1 for a character that is not a hex digit; parse_hex relies on the -1 to
// reject input before it does any arithmetic.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii::lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes the digits after the '#'. Lengths 3 and 4 hold one digit per channel, 6 and 8 hold two,
// and the fourth channel is alpha; another length gives nullopt.
std::optional<ColorValue> parse_hex(std::string_view h) {
  // Checking the characters first means the lambdas below never see the -1 of hex_value.
  for (char c : h) {
    if (hex_value(c) < 0) return std::nullopt;
  }
  // Multiplying by 17 repeats the digit: 'a' is 10, and 10 * 17 is 170, or 0xAA, so "#abc" equals
  // "#aabbcc".
  auto nib = [&](std::size_t i) { return static_cast<std::uint8_t>(hex_value(h[i]) * 17); };
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint8_t>(hex_value(h[i]) * 16 + hex_value(h[i + 1]));
  };
  ColorValue v;
  switch (h.size()) {
    case 3:
    case 4:
      v.color = {nib(0), nib(1), nib(2)};
      if (h.size() == 4) v.alpha = nib(3) / 255.0;
      return v;
    case 6:
    case 8:
      v.color = {byte(0), byte(2), byte(4)};
      if (h.size() == 8) v.alpha = byte(6) / 255.0;
      return v;
    default:
      return std::nullopt;
  }
}

// Evaluates one channel of an HSL colour, where h is a fraction of a full turn and m1 and m2 are
// the lowest and highest channel levels. The channel rises over the first sixth, stays at m2 up to
// one half, falls until two thirds and then rests at m1.
double hue_to_rgb(double m1, double m2, double h) {
  // A single wrap is enough because parse_color passes a hue in 0 to 1 shifted by at most a third
  // either way.
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

// The arguments of rgb()/hsl(): numbers or percentages separated by commas or
// white space, an optional '/' before the alpha.
struct FuncArg {
  double value = 0.0;
  bool percent = false;
};

// Expects the scanner just past the '(' and consumes the closing ')'. The count is not checked
// against a function here beyond the limit of four; parse_color does that.
std::optional<std::vector<FuncArg>> parse_func_args(Scanner& sc) {
  std::vector<FuncArg> args;
  sc.skip_spaces();
  while (!sc.at_end() && sc.peek() != ')') {
    if (!args.empty()) {
      sc.skip_spaces();
      // A comma or a slash is taken between any two arguments, and neither is required. Only one
      // is consumed, so in "1,,2" the second comma makes number() fail.
      if (!sc.consume(',')) sc.consume('/');
      sc.skip_spaces();
    }
    auto n = sc.number();
    if (!n) return std::nullopt;
    FuncArg a{*n, false};
    if (sc.consume('%')) {
      a.percent = true;
    } else {
      // An angle unit on a hue.
      (void)(sc.consume_word("deg"));
    }
    args.push_back(a);
    sc.skip_spaces();
    // Stops at the fifth argument, so a long list is not collected just to be rejected by the
    // caller.
    if (args.size() > 4) return std::nullopt;
  }
  if (!sc.consume(')')) return std::nullopt;
  return args;
}

// Accepts both ways of writing alpha: "50%" and "0.5" each give 0.5.
double alpha_arg(const FuncArg& a) {
  return clamp01(a.percent ? a.value / 100.0 : a.value);
}

}  // namespace

// The result is a view into the same characters, so it is valid only as long as the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

void Scanner::skip_spaces() {
  while (!at_end() && is_space(text[pos])) ++pos;
}

// Skips at most one comma with the blanks around it. A second comma stays in place and makes the
// next number() fail, so "1,,2" is an error while "1 , 2" and "1 2" are not.
void Scanner::skip_comma_spaces() {
  skip_spaces();
  if (consume(',')) skip_spaces();
}

bool Scanner::consume(char c) {
  if (!at_end() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Matches without regard to case and moves only on a full match. It does not ask for a word
// boundary, so text right after the word is left for the caller. The subtraction requires pos not
// to exceed text.size().
bool Scanner::consume_word(std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  if (!ascii::iequals(text.substr(pos, word.size()), word)) return false;
  pos += word.size();
  return true;
}

// Finds the extent of the number by hand and then lets from_chars convert exactly that range. The
// sign is handled separately because from_chars does not accept a leading '+'. Numbers may touch:
// "1.5.5" reads as 1.5 and then .5, and "10-5" as 10 and then -5.
std::optional<double> Scanner::number() {
  std::size_t i = pos;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::size_t int_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < n && text[i] == '.' && i + 1 < n && is_digit(text[i + 1])) {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  } else if (i < n && text[i] == '.' && int_digits > 0) {
    ++i;  // "5." reads as 5
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  // The exponent is taken only if a digit follows the 'e' and its optional sign. In "2em" the 'm'
  // stops it, so the number is 2 and "em" is left to be read as a unit.
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < n && is_digit(text[j])) {
      while (j < n && is_digit(text[j])) ++j;
      i = j;
    }
  }
  double v = 0.0;
  const char* first = text.data() + digits_start;
  const char* last = text.data() + i;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // A value out of the range of double is refused, so callers only ever receive finite numbers.
  if (ec != std::errc() || ptr != last || !std::isfinite(v)) return std::nullopt;
  // The position is committed here and nowhere earlier, so a failed call leaves the scanner where
  // it was.
  pos = i;
  return negative ? -v : v;
}

// Reads exactly one character, because arc flags may be written without separators: in "0110" two
// calls give false and true, and number() then reads 10.
std::optional<bool> Scanner::flag() {
  if (at_end()) return std::nullopt;
  if (text[pos] == '0' || text[pos] == '1') {
    return text[pos++] == '1';
  }
  return std::nullopt;
}

// The whole trimmed string must be one number, so "12px" gives nullopt rather than 12.
std::optional<double> parse_number(std::string_view s) {
  Scanner sc{trim(s)};
  auto v = sc.number();
  if (!v || !sc.at_end()) return std::nullopt;
  return v;
}

// A blank string gives an empty list, not nullopt, so callers that need a certain count must check
// it. One trailing comma is accepted, since the separator is skipped after each number.
std::optional<std::vector<double>> parse_number_list(std::string_view s) {
  std::vector<double> out;
  Scanner sc{s};
  sc.skip_spaces();
  while (!sc.at_end()) {
    auto v = sc.number();
    if (!v) return std::nullopt;
    out.push_back(*v);
    sc.skip_comma_spaces();
  }
  return out;
}

namespace {

std::optional<LengthUnit> unit_of(std::string_view u) {
  struct U {
    std::string_view name;
    LengthUnit unit;
  };
  static constexpr U kUnits[] = {{"", LengthUnit::None}, {"px", LengthUnit::Px},    {"mm", LengthUnit::Mm},
                                 {"cm", LengthUnit::Cm}, {"in", LengthUnit::In},    {"pt", LengthUnit::Pt},
                                 {"pc", LengthUnit::Pc}, {"q", LengthUnit::Q},      {"em", LengthUnit::Em},
                                 {"ex", LengthUnit::Ex}, {"%", LengthUnit::Percent}};
  for (const U& k : kUnits) {
    if (ascii::iequals(u, k.name)) return k.unit;
  }
  return std::nullopt;
}

// Reads a number and the unit attached to it. A blank is not skipped between them, so "10 px"
// leaves "px" unread and the callers fail on it.
std::optional<Length> scan_length(Scanner& sc) {
  auto v = sc.number();
  if (!v) return std::nullopt;
  std::size_t start = sc.pos;
  if (sc.consume('%')) return Length{*v, LengthUnit::Percent};
  // The full run of letters is taken before the lookup, so "10pxx" is an unknown unit and not 10px
  // followed by stray text.
  while (!sc.at_end() && ((sc.peek() >= 'a' && sc.peek() <= 'z') || (sc.peek() >= 'A' && sc.peek() <= 'Z'))) {
    ++sc.pos;
  }
  auto unit = unit_of(sc.text.substr(start, sc.pos - start));
  if (!unit) return std::nullopt;
  return Length{*v, *unit};
}

}  // namespace

std::optional<Length> parse_length(std::string_view s) {
  Scanner sc{trim(s)};
  auto l = scan_length(sc);
  if (!l || !sc.at_end()) return std::nullopt;
  return l;
}

std::optional<std::vector<Length>> parse_length_list(std::string_view s) {
  std::vector<Length> out;
  Scanner sc{s};
  sc.skip_spaces();
  while (!sc.at_end()) {
    auto l = scan_length(sc);
    if (!l) return std::nullopt;
    out.push_back(*l);
    sc.skip_comma_spaces();
  }
  return out;
}

// Absolute units go through inches, at ctx.dpi units per inch. With a dpi of 96, 72pt gives 72 *
// 96 / 72 = 96 and 2.54cm gives 96 as well.
double to_user_units(const Length& l, const LengthContext& ctx) {
  switch (l.unit) {
    case LengthUnit::None:
    case LengthUnit::Px:
      return l.value;
    case LengthUnit::Mm:
      return l.value * ctx.dpi / 25.4;
    case LengthUnit::Cm:
      return l.value * ctx.dpi / 2.54;
    case LengthUnit::In:
      return l.value * ctx.dpi;
    case LengthUnit::Pt:
      return l.value * ctx.dpi / 72.0;
    case LengthUnit::Pc:
      return l.value * ctx.dpi / 6.0;
    case LengthUnit::Q:
      // A Q is a quarter of a millimetre, so an inch holds 25.4 * 4 = 101.6 of them.
      return l.value * ctx.dpi / 101.6;
    case LengthUnit::Em:
      return l.value * ctx.font_size;
    case LengthUnit::Ex:
      // No font metrics are available here, so an ex is taken as half of the font size.
      return l.value * ctx.font_size / 2.0;
    case LengthUnit::Percent:
      // The caller picks percent_base to suit the axis; 50% of a base of 200 is 100.
      return l.value * ctx.percent_base / 100.0;
  }
  // Reached only if unit holds a value outside the cases above; the number is then returned
  // unscaled.
  return l.value;
}

// Tries three forms in turn: '#' with hex digits, a colour keyword if there is no '(', and
// otherwise an rgb() or hsl() call. Keywords and function names match in either case.
std::optional<ColorValue> parse_color(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  // An ICC colour after an sRGB fallback: "#ff0000 icc-color(...)".
  if (auto sp = s.find_first_of(" \t\r\n"); sp != std::string_view::npos && s[0] == '#') {
    const std::string_view rest = trim(s.substr(sp));
    // The tail is dropped only if it really starts with "icc-color(". Other text stays attached
    // and parse_hex then rejects it, because a blank is not a hex digit.
    if (rest.substr(0, 10) == "icc-color(") s = s.substr(0, sp);
  }
  if (s[0] == '#') return parse_hex(s.substr(1));
  const auto paren = s.find('(');
  if (paren == std::string_view::npos) {
    std::string key(s);
    for (char& c : key) c = ascii::lower(c);
    // Bisection needs the lower-cased key built above, because the table is sorted by lower-case
    // names. lower_bound gives the first name not less than the key, so the equality test
    // afterwards decides whether it was found.
    auto it = std::lower_bound(kNamedColors.begin(), kNamedColors.end(), key,
                               [](const NamedColor& nc, const std::string& k) { return nc.name < k; });
    if (it == kNamedColors.end() || it->name != key) return std::nullopt;
    ColorValue v;
    v.color = {static_cast<std::uint8_t>(it->rgb >> 16), static_cast<std::uint8_t>((it->rgb >> 8) & 0xFF),
               static_cast<std::uint8_t>(it->rgb & 0xFF)};
    // The table has no room for alpha, so this keyword shares the rgb value of black and gets its
    // alpha here.
    if (key == "transparent") v.alpha = 0.0;
    return v;
  }
  const std::string_view fn = trim(s.substr(0, paren));
  Scanner sc{s, paren + 1};
  auto args = parse_func_args(sc);
  if (!args) return std::nullopt;
  sc.skip_spaces();
  // Only blanks may follow the closing parenthesis, so "rgb(1,2,3) x" is refused.
  if (!sc.at_end()) return std::nullopt;
  const auto& a = *args;
  ColorValue v;
  if (ascii::iequals(fn, "rgb") || ascii::iequals(fn, "rgba")) {
    if (a.size() != 3 && a.size() != 4) return std::nullopt;
    // A percentage is scaled to 255 before clamping: 50% gives 127.5, which rounds to 128, and
    // 120% ends at 255.
    auto ch = [](const FuncArg& x) { return clamp_channel(x.percent ? x.value * 255.0 / 100.0 : x.value); };
    v.color = {ch(a[0]), ch(a[1]), ch(a[2])};
    if (a.size() == 4) v.alpha = alpha_arg(a[3]);
    return v;
  }
  if (ascii::iequals(fn, "hsl") || ascii::iequals(fn, "hsla")) {
    if (a.size() != 3 && a.size() != 4) return std::nullopt;
    // fmod keeps the sign of its argument, so a negative hue needs one more turn: -120 becomes
    // 240. After the division h lies between 0 and 1, as hue_to_rgb expects.
    double h = std::fmod(a[0].value, 360.0);
    if (h < 0) h += 360.0;
    h /= 360.0;
    // Saturation and lightness are divided by 100 whether or not a '%' was written.
    const double sat = clamp01(a[1].value / 100.0);
    const double light = clamp01(a[2].value / 100.0);
    // m2 is the highest and m1 the lowest channel level. For hsl(120, 100%, 50%) light is 0.5 and
    // sat is 1, so m2 is 1 and m1 is 0; the hue of 1/3 puts green at m2 and red and blue at m1,
    // giving 0, 255, 0.
    const double m2 = light <= 0.5 ? light * (sat + 1) : light + sat - light * sat;
    const double m1 = light * 2 - m2;
    v.color = {clamp_channel(hue_to_rgb(m1, m2, h + 1.0 / 3.0) * 255.0),
               clamp_channel(hue_to_rgb(m1, m2, h) * 255.0),
               clamp_channel(hue_to_rgb(m1, m2, h - 1.0 / 3.0) * 255.0)};
    if (a.size() == 4) v.alpha = alpha_arg(a[3]);
    return v;
  }
  return std::nullopt;
}

// Parses the transform attribute as a list of functions and multiplies them into one matrix. Names
// are case-sensitive and arguments carry no units, unlike in parse_css_transform. A blank string
// gives the default matrix, not nullopt.
std::optional<geom2d::Affine2> parse_transform(std::string_view s) {
  using geom2d::Affine2;
  Affine2 m;
  Scanner sc{s};
  sc.skip_spaces();
  while (!sc.at_end()) {
    std::size_t start = sc.pos;
    while (!sc.at_end() &&
           ((sc.peek() >= 'a' && sc.peek() <= 'z') || (sc.peek() >= 'A' && sc.peek() <= 'Z'))) {
      ++sc.pos;
    }
    const std::string_view name = s.substr(start, sc.pos - start);
    sc.skip_spaces();
    if (!sc.consume('(')) return std::nullopt;
    double v[6] = {};
    int n = 0;
    sc.skip_spaces();
    while (!sc.at_end() && sc.peek() != ')') {
      // Checked before the write below, since v has room for six values only.
      if (n == 6) return std::nullopt;
      auto x = sc.number();
      if (!x) return std::nullopt;
      v[n++] = *x;
      sc.skip_comma_spaces();
    }
    if (!sc.consume(')')) return std::nullopt;
    Affine2 t;
    if (name == "matrix") {
      if (n != 6) return std::nullopt;
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate") {
      if (n != 1 && n != 2) return std::nullopt;
      t = geom2d::affine2_translate(v[0], n == 2 ? v[1] : 0.0);
    } else if (name == "scale") {
      if (n != 1 && n != 2) return std::nullopt;
      // A single scale factor applies to both axes, whereas a missing second translate argument
      // above means 0.
      t = geom2d::affine2_scale(v[0], n == 2 ? v[1] : v[0]);
    } else if (name == "rotate") {
      if (n == 1) {
        t = geom2d::affine2_rotate(v[0]);
      } else if (n == 3) {
        // Rotation about a centre: move the centre to the origin, rotate, move back. The rightmost
        // matrix acts on a point first, which fixes this nesting.
        t = geom2d::affine2_compose(
            geom2d::affine2_translate(v[1], v[2]),
            geom2d::affine2_compose(geom2d::affine2_rotate(v[0]), geom2d::affine2_translate(-v[1], -v[2])));
      } else {
        return std::nullopt;
      }
    } else if (name == "skewX") {
      if (n != 1) return std::nullopt;
      t = geom2d::affine2_skew_x(v[0]);
    } else if (name == "skewY") {
      if (n != 1) return std::nullopt;
      t = geom2d::affine2_skew_y(v[0]);
    } else {
      return std::nullopt;
    }
    // Each new function goes on the right, so the last one written acts on a point first. With
    // "translate(10) scale(2)" the x value 1 is doubled to 2 and then moved to 12.
    m = geom2d::affine2_compose(m, t);
    sc.skip_comma_spaces();
  }
  // Each argument is finite, but a product may still overflow, as with "scale(1e200)
  // scale(1e200)".
  if (!geom2d::affine2_is_finite(m)) return std::nullopt;
  return m;
}

namespace {

// One argument of a CSS transform function: a number and the unit that
// follows it ("" for none, "%" for a percentage), as written.
struct CssArg {
  double value = 0.0;
  std::string_view unit;
};

// The unit is stored as a view into the scanner's text and is not checked here, because which
// units are allowed depends on the function that takes the argument.
std::optional<CssArg> scan_css_arg(Scanner& sc) {
  auto v = sc.number();
  if (!v) return std::nullopt;
  const std::size_t start = sc.pos;
  if (!sc.consume('%')) {
    while (!sc.at_end() && ((sc.peek() >= 'a' && sc.peek() <= 'z') || (sc.peek() >= 'A' && sc.peek() <= 'Z')))
      ++sc.pos;
  }
  return CssArg{*v, sc.text.substr(start, sc.pos - start)};
}

// A length or percentage argument in user units; `base` is what 100% means.
std::optional<double> css_length(const CssArg& a, const ReferenceBox& box, double base) {
  Length l{a.value, LengthUnit::None};
  if (a.unit == "%") {
    l.unit = LengthUnit::Percent;
  } else if (!a.unit.empty()) {
    auto u = unit_of(a.unit);
    if (!u) return std::nullopt;
    l.unit = *u;
  }
  // The percentage base is passed per call, so the same code serves widths and heights.
  return to_user_units(l, {box.dpi, box.font_size, base});
}

// An angle argument in degrees.
std::optional<double> css_angle(const CssArg& a) {
  // A bare number counts as degrees, which lets the attribute's unitless angles through. For the
  // other units, 100grad, 0.25turn and kPi / 2 rad are each 90 degrees.
  if (a.unit.empty() || ascii::iequals(a.unit, "deg")) return a.value;
  if (ascii::iequals(a.unit, "grad")) return a.value * 0.9;
  if (ascii::iequals(a.unit, "rad")) return a.value * 180.0 / kPi;
  if (ascii::iequals(a.unit, "turn")) return a.value * 360.0;
  return std::nullopt;
}

// A scale argument: a number or a percentage.
std::optional<double> css_factor(const CssArg& a) {
  if (a.unit.empty()) return a.value;
  if (a.unit == "%") return a.value / 100.0;
  return std::nullopt;
}

// Builds the matrix of one function, or nullopt for an unknown name, a wrong number of arguments
// or a unit that does not fit. Names match in either case.
std::optional<geom2d::Affine2> css_function(std::string_view name, const std::vector<CssArg>& a,
                                            const ReferenceBox& box) {
  using geom2d::Affine2;
  const std::size_t n = a.size();
  const auto is = [name](std::string_view want) { return ascii::iequals(name, want); };
  if (is("matrix")) {
    if (n != 6) return std::nullopt;
    double v[6];
    for (std::size_t k = 0; k < 6; ++k) {
      if (!a[k].unit.empty()) return std::nullopt;
      v[k] = a[k].value;
    }
    return Affine2{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  if (is("translate") || is("translateX") || is("translateY")) {
    const bool both = is("translate");
    if (both ? (n != 1 && n != 2) : n != 1) return std::nullopt;
    const bool y_only = is("translateY");
    // A percentage refers to the box side along the axis of movement, so the first argument uses
    // the height only for translateY.
    auto first = css_length(a[0], box, y_only ? box.height : box.width);
    auto second = n == 2 ? css_length(a[1], box, box.height) : std::optional<double>(0.0);
    if (!first || !second) return std::nullopt;
    return y_only ? geom2d::affine2_translate(0.0, *first) : geom2d::affine2_translate(*first, *second);
  }
  if (is("scale") || is("scaleX") || is("scaleY")) {
    const bool both = is("scale");
    if (both ? (n != 1 && n != 2) : n != 1) return std::nullopt;
    auto first = css_factor(a[0]);
    // Without a second argument the first factor is used for both axes; scaleX and scaleY below
    // replace the other axis with 1.
    auto second = n == 2 ? css_factor(a[1]) : first;
    if (!first || !second) return std::nullopt;
    if (is("scaleX")) return geom2d::affine2_scale(*first, 1.0);
    if (is("scaleY")) return geom2d::affine2_scale(1.0, *first);
    return geom2d::affine2_scale(*first, *second);
  }
  if (is("rotate")) {
    // One angle; the attribute's form with a centre is taken too.
    if (n != 1 && n != 3) return std::nullopt;
    auto angle = css_angle(a[0]);
    if (!angle) return std::nullopt;
    if (n == 1) return geom2d::affine2_rotate(*angle);
    auto cx = css_length(a[1], box, box.width);
    auto cy = css_length(a[2], box, box.height);
    if (!cx || !cy) return std::nullopt;
    return geom2d::affine2_compose(
        geom2d::affine2_translate(*cx, *cy),
        geom2d::affine2_compose(geom2d::affine2_rotate(*angle), geom2d::affine2_translate(-*cx, -*cy)));
  }
  if (is("skew")) {
    if (n != 1 && n != 2) return std::nullopt;
    auto ax = css_angle(a[0]);
    auto ay = n == 2 ? css_angle(a[1]) : std::optional<double>(0.0);
    if (!ax || !ay) return std::nullopt;
    // Both tangents go into one matrix, in the argument order of matrix(). This differs from
    // multiplying a skewX by a skewY, which would also change the diagonal. For skew(45deg) the
    // result is x' = x + y and y' = y.
    return Affine2{1.0, std::tan(*ay * kPi / 180.0), std::tan(*ax * kPi / 180.0), 1.0, 0.0, 0.0};
  }
  if (is("skewX") || is("skewY")) {
    if (n != 1) return std::nullopt;
    auto angle = css_angle(a[0]);
    if (!angle) return std::nullopt;
    return is("skewX") ? geom2d::affine2_skew_x(*angle) : geom2d::affine2_skew_y(*angle);
  }
  return std::nullopt;
}

bool is_keyword(std::string_view value, std::string_view word) {
  return ascii::iequals(value, word);
}

// One value of transform-origin: a keyword's fraction of the box along its
// axis ('x', 'y' or '*' for center), or a length.
struct OriginValue {
  char axis = 0;  // 0: a length, else the keyword's axis
  double fraction = 0.0;
  // Set exactly when axis is 0. The code that resolves a value dereferences it on that condition
  // without a further test.
  std::optional<CssArg> length;
};

std::optional<OriginValue> origin_value(std::string_view word) {
  struct K {
    std::string_view name;
    char axis;
    double fraction;
  };
  static constexpr K kKeywords[] = {
      {"left", 'x', 0.0}, {"right", 'x', 1.0}, {"top", 'y', 0.0}, {"bottom", 'y', 1.0}, {"center", '*', 0.5}};
  for (const K& k : kKeywords) {
    if (is_keyword(word, k.name)) return OriginValue{k.axis, k.fraction, std::nullopt};
  }
  Scanner sc{word};
  auto arg = scan_css_arg(sc);
  if (!arg || !sc.at_end()) return std::nullopt;
  return OriginValue{0, 0.0, arg};
}

}  // namespace

// Accepts a CSS transform value. Unlike the attribute parser, it refuses a blank string, takes
// units, resolves percentages against the box and allows no comma between functions.
std::optional<geom2d::Affine2> parse_css_transform(std::string_view s, const ReferenceBox& box) {
  s = trim(s);
  if (is_keyword(s, "none") || is_keyword(s, "initial") || is_keyword(s, "unset")) return geom2d::Affine2{};
  if (s.empty()) return std::nullopt;
  geom2d::Affine2 m;
  Scanner sc{s};
  std::vector<CssArg> args;
  while (!sc.at_end()) {
    const std::size_t start = sc.pos;
    while (!sc.at_end() && ((sc.peek() >= 'a' && sc.peek() <= 'z') || (sc.peek() >= 'A' && sc.peek() <= 'Z')))
      ++sc.pos;
    const std::string_view name = s.substr(start, sc.pos - start);
    // No space between a function's name and its parenthesis.
    if (name.empty() || !sc.consume('(')) return std::nullopt;
    args.clear();
    sc.skip_spaces();
    while (!sc.at_end() && sc.peek() != ')') {
      // No function takes more than six arguments, so a seventh ends the parse early.
      if (args.size() == 6) return std::nullopt;
      auto a = scan_css_arg(sc);
      if (!a) return std::nullopt;
      args.push_back(*a);
      sc.skip_comma_spaces();
    }
    if (!sc.consume(')')) return std::nullopt;
    auto t = css_function(name, args, box);
    if (!t) return std::nullopt;
    // Same order as in parse_transform: functions are applied to a point from the last one written
    // to the first.
    m = geom2d::affine2_compose(m, *t);
    sc.skip_spaces();
  }
  return m;
}

// Resolves one to three blank-separated values to a point. Percentages and keywords are fractions
// of the box's size, and no box position is added, so "right bottom" in a 200 by 100 box gives
// (200, 100).
std::optional<geom2d::Point2> parse_transform_origin(std::string_view s, const ReferenceBox& box) {
  std::vector<OriginValue> values;
  std::size_t i = 0;
  s = trim(s);
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (values.size() == 3) return std::nullopt;
    auto v = origin_value(s.substr(i, j - i));
    if (!v) return std::nullopt;
    values.push_back(*v);
    while (j < s.size() && is_space(s[j])) ++j;
    i = j;
  }
  if (values.empty()) return std::nullopt;
  // An axis that is not mentioned stays at the centre. The single value "top" therefore means half
  // the width and 0, while a single length sets x.
  OriginValue x{'*', 0.5, std::nullopt};
  OriginValue y{'*', 0.5, std::nullopt};
  if (values.size() == 1) {
    (values[0].axis == 'y' ? y : x) = values[0];
  } else {
    x = values[0];
    y = values[1];
    // Two keywords may come in either order ("top left").
    if (x.axis != 0 && y.axis != 0 && (x.axis == 'y' || y.axis == 'x')) std::swap(x, y);
    if (x.axis == 'y' || y.axis == 'x') return std::nullopt;
    // The third value is a length along z, never a keyword or percentage.
    if (values.size() == 3) {
      const OriginValue& z = values[2];
      // The z value is validated but does not affect the 2D result. The axis test must come first,
      // because a keyword has no length to dereference.
      if (z.axis != 0 || z.length->unit == "%" || !css_length(*z.length, box, 0.0)) return std::nullopt;
    }
  }
  const auto resolve = [&box](const OriginValue& v, double base) -> std::optional<double> {
    if (v.axis != 0) return v.fraction * base;
    return css_length(*v.length, box, base);
  };
  auto px = resolve(x, box.width);
  auto py = resolve(y, box.height);
  if (!px || !py) return std::nullopt;
  return geom2d::Point2{*px, *py};
}

// Appends an elliptical arc from (x0, y0) to (x, y) as cubic curves. The input gives end points,
// so the centre and the angles are worked out first. For a quarter circle from (10, 0) to (0, 10)
// with radii 10, large_arc false and sweep true, the centre comes out as (0, 0), the start angle
// as 0 and the sweep as a quarter turn.
void append_arc(svg_tree::PathData& out, double x0, double y0, double rx, double ry, double rotation_deg,
                bool large_arc, bool sweep, double x, double y) {
  // With equal end points the chord has no length and the centre is undetermined, so nothing is
  // drawn.
  if (x0 == x && y0 == y) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0.0 || ry == 0.0 || !std::isfinite(rx) || !std::isfinite(ry)) {
    out.line_to(x, y);
    return;
  }
  // Whole turns are removed before the conversion to radians, which keeps precision for very large
  // angles.
  const double phi = std::fmod(rotation_deg, 360.0) * kPi / 180.0;
  const double cphi = std::cos(phi);
  const double sphi = std::sin(phi);
  // Half of the chord, rotated into the ellipse's own axes. In that frame the chord's midpoint is
  // the origin, the start is (x1p, y1p) and the end is its negative.
  const double dx2 = (x0 - x) / 2.0;
  const double dy2 = (y0 - y) / 2.0;
  const double x1p = cphi * dx2 + sphi * dy2;
  const double y1p = -sphi * dx2 + cphi * dy2;
  const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  // The radii are too small to reach both points, so they grow by the same factor until the chord
  // is a diameter. For a chord of 10 and radii of 2, lambda is 25 / 4 = 6.25, the factor is 2.5
  // and the radii become 5.
  if (lambda > 1.0) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double coef = 0.0;
  if (den > 0.0) {
    const double num = rx2 * ry2 - den;
    // num / den equals 1 / lambda - 1, which is 0 after the enlargement above. Rounding can push
    // it slightly below zero, and the max keeps sqrt from returning NaN.
    coef = std::sqrt(std::max(0.0, num / den));
  }
  // Two ellipses of this size pass through both points; the sign selects the centre that matches
  // the pair of flags.
  if (large_arc == sweep) coef = -coef;
  const double cxp = coef * rx * y1p / ry;
  const double cyp = -coef * ry * x1p / rx;
  // Turns the centre back to the original axes and adds the chord's midpoint, which was the origin
  // of the rotated frame.
  const double cx = cphi * cxp - sphi * cyp + (x0 + x) / 2.0;
  const double cy = sphi * cxp + cphi * cyp + (y0 + y) / 2.0;
  // Start and end as seen from the centre, scaled so that the ellipse becomes the unit circle. The
  // angles below are measured there.
  const double ux = (x1p - cxp) / rx;
  const double uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx;
  const double vy = (-y1p - cyp) / ry;
  const double theta1 = std::atan2(uy, ux);
  double dtheta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // atan2 gives the shorter way round, between -pi and pi. A full turn is added or removed if its
  // direction disagrees with sweep, which must be positive when set and negative when not.
  if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
  if (sweep && dtheta < 0) dtheta += 2 * kPi;
  // Very large coordinates can overflow in the steps above; a straight line still reaches the end
  // point.
  if (!std::isfinite(dtheta) || !std::isfinite(cx) || !std::isfinite(cy)) {
    out.line_to(x, y);
    return;
  }
  // Each cubic covers at most a quarter turn, where the approximation is close. The small
  // subtraction stops rounding from splitting an exact quarter into two pieces.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(dtheta) / (kPi / 2) - 1e-9)));
  const double delta = dtheta / segments;
  // Distance of the control points from the ends along the tangents, for a unit circle. For a
  // quarter turn k is about 0.5523, so the quarter circle of radius 10 gets the control points
  // (10, 5.523) and (5.523, 10).
  const double k = 4.0 / 3.0 * std::tan(delta / 4.0);
  auto map = [&](double ex, double ey) {
    const double px = rx * ex;
    const double py = ry * ey;
    return geom2d::Point2{cphi * px - sphi * py + cx, sphi * px + cphi * py + cy};
  };
  double a = theta1;
  for (int i = 0; i < segments; ++i) {
    // The last piece ends at the computed total angle, so rounding in the repeated additions does
    // not build up.
    const double b = (i + 1 == segments) ? theta1 + dtheta : a + delta;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const geom2d::Point2 c1 = map(ca - k * sa, sa + k * ca);
    const geom2d::Point2 c2 = map(cb + k * sb, sb - k * cb);
    geom2d::Point2 end = map(cb, sb);
    // The last point is the caller's own, so the next segment starts without a gap.
    if (i + 1 == segments) end = {x, y};
    out.cubic_to(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
    a = b;
  }
}

// Reads path commands into segments and stops at the first error, keeping what was read before it.
// A command that fails while reading its arguments adds no segment, because the current point and
// the output change only after read() succeeds.
svg_tree::PathData parse_path_data(std::string_view s) {
  svg_tree::PathData out;
  Scanner sc{s};
  double cx = 0, cy = 0;    // current point
  double sx = 0, sy = 0;    // subpath start
  double lcx = 0, lcy = 0;  // last control point (for S and T)
  char prev = 0;            // previous command (upper case)
  char cmd = 0;
  bool first = true;
  double v[7];
  // The next n numbers (an arc's flags at positions 3 and 4) into v.
  auto read = [&](int n, bool arc = false) {
    for (int k = 0; k < n; ++k) {
      if (arc && (k == 3 || k == 4)) {
        auto f = sc.flag();
        if (!f) return false;
        v[k] = *f ? 1.0 : 0.0;
      } else {
        auto x = sc.number();
        if (!x) return false;
        v[k] = *x;
      }
      sc.skip_comma_spaces();
    }
    return true;
  };
  sc.skip_spaces();
  while (!sc.at_end()) {
    const char c = sc.peek();
    // A letter starts a new command. Without one, the previous command repeats with new arguments,
    // so "L 1 2 3 4" draws two lines.
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos) {
      cmd = c;
      ++sc.pos;
      sc.skip_spaces();
    } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
      break;  // a number without a command
    } else if (cmd == 'M' || cmd == 'm') {
      cmd = cmd == 'M' ? 'L' : 'l';  // further pairs after a move are lines
    }
    // A path must begin with a move; with another command first the result is empty.
    if (first && cmd != 'M' && cmd != 'm') break;
    first = false;
    const bool rel = cmd >= 'a' && cmd <= 'z';
    const char up = static_cast<char>(rel ? cmd - 'a' + 'A' : cmd);
    // Offset for relative commands, taken before the current point changes. All points of one
    // curve are therefore relative to where that curve starts.
    const double ox = rel ? cx : 0.0;
    const double oy = rel ? cy : 0.0;
    bool ok = true;
    switch (up) {
      case 'Z':
        out.close();
        // Closing returns to the start of the subpath, so a relative command after it counts from
        // there.
        cx = sx, cy = sy;
        sc.skip_comma_spaces();
        break;
      case 'M':
        if ((ok = read(2))) {
          // The start of the subpath is recorded along with the current point for a later Z. A
          // leading 'm' acts as an absolute move, since the current point is still (0, 0).
          cx = sx = ox + v[0];
          cy = sy = oy + v[1];
          out.move_to(cx, cy);
        }
        break;
      case 'L':
      case 'H':
      case 'V':
        if ((ok = read(up == 'L' ? 2 : 1))) {
          // H leaves y alone and V leaves x alone. V reads a single number, so its y value is in
          // v[0] and not in v[1].
          if (up != 'V') cx = ox + v[0];
          if (up != 'H') cy = oy + v[up == 'L' ? 1 : 0];
          out.line_to(cx, cy);
        }
        break;
      case 'C':
      case 'S': {
        const int n = up == 'C' ? 6 : 4;
        if (!(ok = read(n))) break;
        double c1x = ox + v[0], c1y = oy + v[1];
        if (up == 'S') {
          c1x = cx, c1y = cy;
          // The first control point of S mirrors the previous one about the current point: at (10,
          // 10) with a last control of (8, 6) it is (12, 14). After anything but C or S it is the
          // current point itself. It must be computed before lcx and lcy are overwritten below.
          if (prev == 'C' || prev == 'S') c1x = 2 * cx - lcx, c1y = 2 * cy - lcy;
        }
        // Counting from the end serves both commands: the second control point is at v[2] and v[3]
        // for C and at v[0] and v[1] for S.
        lcx = ox + v[n - 4], lcy = oy + v[n - 3];
        cx = ox + v[n - 2], cy = oy + v[n - 1];
        out.cubic_to(c1x, c1y, lcx, lcy, cx, cy);
        break;
      }
      case 'Q':
      case 'T': {
        const int n = up == 'Q' ? 4 : 2;
        if (!(ok = read(n))) break;
        if (up == 'Q') {
          lcx = ox + v[0], lcy = oy + v[1];
        } else if (prev == 'Q' || prev == 'T') {
          // The mirrored point is stored as the new last control, so a chain of T commands keeps
          // reflecting from the one before.
          lcx = 2 * cx - lcx, lcy = 2 * cy - lcy;
        } else {
          // With no quadratic before it, the control point coincides with the current point and
          // the curve is a straight line.
          lcx = cx, lcy = cy;
        }
        cx = ox + v[n - 2], cy = oy + v[n - 1];
        out.quad_to(lcx, lcy, cx, cy);
        break;
      }
      case 'A':
        if ((ok = read(7, true))) {
          // The current point is still the arc's start here; it moves only after the segments have
          // been added.
          append_arc(out, cx, cy, v[0], v[1], v[2], v[3] != 0.0, v[4] != 0.0, ox + v[5], oy + v[6]);
          cx = ox + v[5], cy = oy + v[6];
        }
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) break;
    // Set only after a successful command. S and T look at it to decide whether the stored control
    // point may be mirrored.
    prev = up;
  }
  return out;
}

std::optional<svg_tree::Rect> parse_view_box(std::string_view s) {
  auto v = parse_number_list(s);
  if (!v || v->size() != 4) return std::nullopt;
  const auto& n = *v;
  // Requires a positive width and height, which view_box_transform needs because it divides by
  // both.
  if (!(n[2] > 0.0) || !(n[3] > 0.0)) return std::nullopt;
  return svg_tree::Rect{n[0], n[1], n[2], n[3]};
}

// Reads an optional "defer", an alignment and an optional "meet" or "slice". Anything unrecognised
// discards the whole value and returns the default, so a half-read setting never gets out.
AspectRatio parse_aspect_ratio(std::string_view s) {
  AspectRatio ar;
  Scanner sc{trim(s)};
  if (sc.consume_word("defer")) sc.skip_spaces();
  struct A {
    std::string_view name;
    Align align;
  };
  static constexpr A kAligns[] = {{"none", Align::None},         {"xMinYMin", Align::XMinYMin},
                                  {"xMidYMin", Align::XMidYMin}, {"xMaxYMin", Align::XMaxYMin},
                                  {"xMinYMid", Align::XMinYMid}, {"xMidYMid", Align::XMidYMid},
                                  {"xMaxYMid", Align::XMaxYMid}, {"xMinYMax", Align::XMinYMax},
                                  {"xMidYMax", Align::XMidYMax}, {"xMaxYMax", Align::XMaxYMax}};
  bool found = false;
  for (const A& a : kAligns) {
    // Alignment names are compared with case, unlike the "defer" before them. No name is a prefix
    // of another, so the table's order does not matter.
    if (sc.text.substr(sc.pos, a.name.size()) == a.name) {
      ar.align = a.align;
      sc.pos += a.name.size();
      found = true;
      break;
    }
  }
  if (!found) return AspectRatio{};
  sc.skip_spaces();
  if (sc.text.substr(sc.pos) == "slice") {
    ar.slice = true;
  } else if (!sc.at_end() && sc.text.substr(sc.pos) != "meet") {
    return AspectRatio{};
  }
  return ar;
}

// Maps the view box onto a viewport of width by height. A box of 100 by 50 at the origin in a 200
// by 200 viewport has sx = 2 and sy = 4. With meet and centred alignment the scale is 2 and ty is
// (200 - 100) / 2 = 50; with slice it is 4 and tx is (200 - 400) / 2 = -100.
geom2d::Affine2 view_box_transform(const svg_tree::Rect& vb, const AspectRatio& ar, double width,
                                   double height) {
  double sx = width / vb.width;
  double sy = height / vb.height;
  if (ar.align == Align::None) {
    // Without alignment the axes scale independently. The box's corner is moved to the origin
    // first, since the right-hand matrix acts first.
    return geom2d::affine2_compose(geom2d::affine2_scale(sx, sy), geom2d::affine2_translate(-vb.x, -vb.y));
  }
  // The smaller factor fits the whole box inside the viewport; the larger one covers the viewport
  // and lets the box overflow.
  const double s = ar.slice ? std::max(sx, sy) : std::min(sx, sy);
  const double w = vb.width * s;
  const double h = vb.height * s;
  // Brings the scaled corner of the box to the origin. This alone is the XMin and YMin alignment,
  // which is why those cases add nothing in the switches below.
  double tx = -vb.x * s;
  double ty = -vb.y * s;
  switch (ar.align) {
    case Align::XMidYMin:
    case Align::XMidYMid:
    case Align::XMidYMax:
      tx += (width - w) / 2.0;
      break;
    case Align::XMaxYMin:
    case Align::XMaxYMid:
    case Align::XMaxYMax:
      // Places all the spare room on the left. When slicing, width - w may be negative, and the
      // overflow then falls on the left instead.
      tx += width - w;
      break;
    default:
      break;
  }
  switch (ar.align) {
    case Align::XMinYMid:
    case Align::XMidYMid:
    case Align::XMaxYMid:
      ty += (height - h) / 2.0;
      break;
    case Align::XMinYMax:
    case Align::XMidYMax:
    case Align::XMaxYMax:
      ty += height - h;
      break;
    default:
      break;
  }
  return {s, 0.0, 0.0, s, tx, ty};
}

}  // namespace corvantile::svg_values
