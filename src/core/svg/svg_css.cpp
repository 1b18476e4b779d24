/*
 * Turns CSS text into declarations and matchable rules, and supplies the string tests that the
 * header's matching templates call. parse_stylesheet first strips comments, then cuts the text
 * into preludes and blocks, sends a rule's block to parse_declarations and its comma-separated
 * selectors to parse_selector, and appends one Rule per selector that parses. The steps in between
 * pass views into the comment-free copy, and whatever ends up in a result is copied into its own
 * string. Parsing appends in source order only, so sort_rules has to run once the sheets are in.
 */
#include "core/svg/svg_css.h"

#include <algorithm>

#include "core/svg/svg_values.h"
#include "core/util/ascii.h"

namespace corvantile::svg_css {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Narrows the view without copying, so the result lives only as long as the text behind `s`.
// All-blank input gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_char(char c) {
  // Bytes from 0x80 up count as name characters, which lets UTF-8 names through byte by byte. The
  // cast is needed because plain char may be signed, and such bytes would then compare as
  // negative.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The text without comments.
std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"' || text[i] == '\'') {
      const char q = text[i];
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != q) j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    } else if (text.compare(i, 2, "/*") == 0) {
      const auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      out.push_back(' ');
      i = end + 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Index just past the block that starts with the '{' at `open` (nested
// blocks and strings skipped); the text's size when it never closes.
std::size_t skip_block(std::string_view t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      // Braces inside a string must not count, as in content: "}". An escape moves two characters,
      // so an escaped quote does not end the string; running past the end is harmless because the
      // loops test against the size.
      ++i;
      while (i < t.size() && t[i] != c) i += (t[i] == '\\') ? 2 : 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return t.size();
}

// Reads from `i` and leaves it on the first character that is not part of the name. A backslash
// takes the next character as it stands, so "a\:b" reads as "a:b". An empty result means no name
// was there and `i` has not moved, which callers use as their syntax check.
std::string read_name(std::string_view s, std::size_t& i) {
  std::string out;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[i + 1]);
      i += 2;
    } else if (is_name_char(s[i])) {
      out.push_back(s[i++]);
    } else {
      break;
    }
  }
  return out;
}

// Leaves `i` just past the ']' on success. After a nullopt the position means nothing, and
// parse_selector gives up on the whole selector.
std::optional<AttributeTest> parse_attribute_test(std::string_view s, std::size_t& i) {
  // s[i] is just after '['.
  while (i < s.size() && is_space(s[i])) ++i;
  AttributeTest t;
  t.name = read_name(s, i);
  if (i < s.size() && s[i] == '|') {  // namespace prefix: keep the local name
    ++i;
    t.name = read_name(s, i);
  }
  if (t.name.empty()) return std::nullopt;
  while (i < s.size() && is_space(s[i])) ++i;
  // A bare [name] keeps the default op, Exists.
  if (i < s.size() && s[i] == ']') {
    ++i;
    return t;
  }
  static constexpr struct {
    std::string_view op;
    AttributeTest::Op kind;
  } kOps[] = {{"=", AttributeTest::Op::Equals},     {"~=", AttributeTest::Op::Includes},
              {"|=", AttributeTest::Op::DashMatch}, {"^=", AttributeTest::Op::Prefix},
              {"$=", AttributeTest::Op::Suffix},    {"*=", AttributeTest::Op::Substring}};
  bool found = false;
  for (const auto& o : kOps) {
    if (s.substr(i, o.op.size()) == o.op) {
      t.op = o.kind;
      i += o.op.size();
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    const char q = s[i++];
    // A quoted value may hold blanks or ']', since it runs to the matching quote.
    const auto end = s.find(q, i);
    if (end == std::string_view::npos) return std::nullopt;
    t.value = std::string(s.substr(i, end - i));
    i = end + 1;
  } else {
    t.value = read_name(s, i);
  }
  while (i < s.size() && is_space(s[i])) ++i;
  // Anything left between the value and ']' rejects the test, such as the flag in [type="a" i].
  if (i >= s.size() || s[i] != ']') return std::nullopt;
  ++i;
  return t;
}

// One complex selector; nothing when it uses what this subset lacks.
std::optional<Selector> parse_selector(std::string_view text) {
  // Each pass of the loop reads one compound and the combinator after it. "g > .a rect" gives the
  // compounds g, .a and rect, the combinators Child and Descendant, and a specificity of 0 ids, 1
  // class and 2 types.
  const std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  Selector sel;
  std::size_t i = 0;
  while (i < s.size()) {
    Compound c;
    bool any = false;
    // A bare '*' leaves the type empty, which matches_compound takes as any element, and adds
    // nothing to the specificity.
    if (s[i] == '*') {
      ++i;
      any = true;
      if (i < s.size() && s[i] == '|') {
        ++i;
        c.type = read_name(s, i);
        if (c.type.empty() && i < s.size() && s[i] == '*') ++i;
      }
    } else if (is_name_char(s[i])) {
      c.type = read_name(s, i);
      if (i < s.size() && s[i] == '|') {  // prefix|type: keep the local name
        ++i;
        c.type = read_name(s, i);
      }
      any = true;
      ++sel.specificity.types;
    }
    while (i < s.size()) {
      const char ch = s[i];
      if (ch == '#') {
        ++i;
        std::string id = read_name(s, i);
        if (id.empty()) return std::nullopt;
        c.ids.push_back(std::move(id));
        ++sel.specificity.ids;
      } else if (ch == '.') {
        ++i;
        std::string cls = read_name(s, i);
        if (cls.empty()) return std::nullopt;
        c.classes.push_back(std::move(cls));
        ++sel.specificity.classes;
      } else if (ch == '[') {
        ++i;
        auto t = parse_attribute_test(s, i);
        if (!t) return std::nullopt;
        c.attributes.push_back(std::move(*t));
        ++sel.specificity.classes;
      } else if (ch == ':') {
        ++i;
        // Pseudo-elements fail here as well: in "::before" the name after the first colon is
        // empty, which is not "first-child".
        std::string pseudo = read_name(s, i);
        for (char& pc : pseudo) pc = ascii::lower(pc);
        if (pseudo != "first-child") return std::nullopt;
        c.first_child = true;
        ++sel.specificity.classes;
      } else {
        break;
      }
      any = true;
    }
    // A compound that consumed nothing ends the parse; without this check the loop could stay on
    // the same character forever.
    if (!any) return std::nullopt;
    sel.compounds.push_back(std::move(c));
    // Combinator.
    bool space = false;
    while (i < s.size() && is_space(s[i])) ++i, space = true;
    if (i >= s.size()) break;
    Combinator comb = Combinator::Descendant;
    if (s[i] == '>') {
      comb = Combinator::Child;
      ++i;
    } else if (s[i] == '+') {
      comb = Combinator::Adjacent;
      ++i;
    } else if (s[i] == '~') {
      comb = Combinator::Sibling;
      ++i;
    } else if (!space) {
      return std::nullopt;  // an unknown character inside a compound
    }
    while (i < s.size() && is_space(s[i])) ++i;
    // A trailing combinator is rejected, which keeps `combinators` exactly one shorter than
    // `compounds`. matches_from indexes both on that basis.
    if (i >= s.size()) return std::nullopt;
    sel.combinators.push_back(comb);
  }
  if (sel.compounds.empty()) return std::nullopt;
  return sel;
}

// Splits at `sep` outside quotes and parentheses.
std::vector<std::string_view> split_top(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      ++i;
      while (i < s.size() && s[i] != c) i += (s[i] == '\\') ? 2 : 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ')' must not take the depth below zero, or no later separator would split.
      if (depth > 0) --depth;
    } else if (c == sep && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so "a;" gives "a" and "". Callers drop empty pieces
  // themselves.
  if (start <= s.size()) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::vector<Declaration> parse_declarations(std::string_view text) {
  std::vector<Declaration> out;
  const std::string clean = strip_comments(text);
  for (std::string_view item : split_top(clean, ';')) {
    // Only the first colon separates name from value; later ones stay in the value. An item
    // without a colon is skipped and the rest of the block still counts.
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(item.substr(0, colon));
    std::string_view value = trim(item.substr(colon + 1));
    if (name.empty()) continue;
    Declaration d;
    d.name.reserve(name.size());
    for (char c : name) d.name.push_back(ascii::lower(c));
    // "!important", possibly with blanks after the '!'.
    const auto bang = value.rfind('!');
    // Only a last '!' followed by exactly "important" is cut off: "red ! Important" leaves "red"
    // with the flag set. Any other '!' stays part of the value.
    if (bang != std::string_view::npos) {
      std::string_view tail = trim(value.substr(bang + 1));
      std::string lt;
      for (char c : tail) lt.push_back(ascii::lower(c));
      if (lt == "important") {
        d.important = true;
        value = trim(value.substr(0, bang));
      }
    }
    if (value.empty()) continue;
    d.value = std::string(value);
    out.push_back(std::move(d));
  }
  return out;
}

void parse_stylesheet(std::string_view text, StyleSheet& sheet) {
  const std::string clean = strip_comments(text);
  const std::string_view t = clean;
  std::size_t i = 0;
  // Numbering goes on from the rules already held, so rules of a later sheet rank after those of
  // an earlier one at equal specificity.
  std::size_t order = sheet.rules.size();
  while (i < t.size()) {
    while (i < t.size() && is_space(t[i])) ++i;
    if (i >= t.size()) break;
    // The HTML comment markers are skipped alone; the rules between them are parsed.
    if (t.compare(i, 4, "<!--") == 0) {
      i += 4;
      continue;
    }
    if (t.compare(i, 3, "-->") == 0) {
      i += 3;
      continue;
    }
    if (t[i] == '@') {
      // A statement at-rule ends at ';', a block at-rule after its block.
      std::size_t j = i;
      while (j < t.size() && t[j] != ';' && t[j] != '{') ++j;
      i = (j < t.size() && t[j] == '{') ? skip_block(t, j) : j + 1;
      continue;
    }
    const auto open = t.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = skip_block(t, open);
    const std::string_view prelude = t.substr(i, open - i);
    // Leaves out the closing brace when there is one. In "rect{fill:red}" `open` is 4 and `close`
    // 14, so the body is characters 5 to 12, "fill:red". A block that never closes keeps its text
    // to the end.
    const std::size_t body_end =
        (close > open + 1 && close <= t.size() && t[close - 1] == '}') ? close - 1 : close;
    const std::string_view body = t.substr(open + 1, body_end - (open + 1));
    i = close;
    const std::vector<Declaration> decls = parse_declarations(body);
    if (decls.empty()) continue;
    for (std::string_view sel_text : split_top(prelude, ',')) {
      auto sel = parse_selector(sel_text);
      // A selector that fails drops only itself: "rect, a:hover" still gives the rule for rect.
      if (!sel) continue;
      sheet.rules.push_back(Rule{std::move(*sel), decls, order++});
    }
  }
}

void sort_rules(StyleSheet& sheet) {
  // Ascending, so the strongest rule comes last. Ids are compared first, then classes, then types:
  // one id outranks twelve classes.
  std::stable_sort(sheet.rules.begin(), sheet.rules.end(), [](const Rule& a, const Rule& b) {
    if (a.selector.specificity != b.selector.specificity)
      return a.selector.specificity < b.selector.specificity;
    return a.order < b.order;
  });
}

bool class_list_has(std::string_view list, std::string_view cls) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_space(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !is_space(list[j])) ++j;
    // Compares whole words, so "big" is not found in "bigger small". An empty `cls` never matches.
    if (j > i && list.substr(i, j - i) == cls) return true;
    i = j;
  }
  return false;
}

bool attribute_test_passes(const AttributeTest& test, std::string_view v) {
  const std::string_view want = test.value;
  switch (test.op) {
    // matches_compound has already made sure that the attribute is present.
    case AttributeTest::Op::Exists:
      return true;
    case AttributeTest::Op::Equals:
      return v == want;
    case AttributeTest::Op::Includes:
      // An empty wanted value fails here and in the prefix, suffix and substring tests; a plain
      // string comparison would let those three match every value.
      return !want.empty() && class_list_has(v, want);
    case AttributeTest::Op::DashMatch:
      return v == want ||
             (v.size() > want.size() && v.substr(0, want.size()) == want && v[want.size()] == '-');
    case AttributeTest::Op::Prefix:
      return !want.empty() && v.substr(0, want.size()) == want;
    case AttributeTest::Op::Suffix:
      return !want.empty() && v.size() >= want.size() && v.substr(v.size() - want.size()) == want;
    case AttributeTest::Op::Substring:
      return !want.empty() && v.find(want) != std::string_view::npos;
  }
  return false;
}

}  // namespace corvantile::svg_css
