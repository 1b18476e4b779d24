#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The subset of CSS that SVG files use: declaration blocks of `style`
// attributes and `<style>` sheets whose rules have simple selectors (type,
// universal, .class, #id, [attribute] tests, :first-child) joined by
// descendant, child, adjacent-sibling and general-sibling combinators.
// At-rules (@import, @media, @font-face …) are skipped; nothing is ever
// fetched. A selector using anything else never matches.
namespace corvantile::svg_css {

struct Declaration {
  std::string name;  // lower case
  std::string value;
  bool important = false;
};

// The declarations of a block ("fill: red; stroke: blue !important"), in
// order; malformed declarations are skipped.
std::vector<Declaration> parse_declarations(std::string_view text);

enum class Combinator : std::uint8_t { Descendant, Child, Adjacent, Sibling };

struct AttributeTest {
  enum class Op : std::uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
  std::string name;
  Op op = Op::Exists;
  std::string value;
};

struct Compound {
  std::string type;  // empty: any element
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
  bool first_child = false;
};

struct Specificity {
  std::uint32_t ids = 0;
  std::uint32_t classes = 0;  // classes, attribute tests and pseudo-classes
  std::uint32_t types = 0;
  friend auto operator<=>(const Specificity&, const Specificity&) = default;
};

// Compounds from left to right; `combinators[i]` joins compounds i and i+1.
struct Selector {
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;
  Specificity specificity;
};

struct Rule {
  Selector selector;
  std::vector<Declaration> declarations;
  std::size_t order = 0;  // position among all rules of all sheets
};

struct StyleSheet {
  std::vector<Rule> rules;
};

// Parses a sheet and appends its rules (one per selector of a selector list)
// to `sheet`, numbering them after the rules already there.
void parse_stylesheet(std::string_view text, StyleSheet& sheet);

// Orders rules by specificity, then by order (the cascade's order).
void sort_rules(StyleSheet& sheet);

// Selector matching over any element tree. `Tree` provides, for an element
// handle `Id`:
//   std::string_view tag(Id);  std::optional<std::string_view> attribute(Id, std::string_view);
//   std::optional<Id> parent(Id);  std::optional<Id> previous_element(Id);
template <class Tree, class Id>
bool matches_compound(const Compound& c, const Tree& t, Id e);

template <class Tree, class Id>
bool matches(const Selector& s, const Tree& t, Id e);

// ---- implementation of the templates ----

bool class_list_has(std::string_view list, std::string_view cls);
bool attribute_test_passes(const AttributeTest& test, std::string_view value);

template <class Tree, class Id>
bool matches_compound(const Compound& c, const Tree& t, Id e) {
  if (!c.type.empty() && t.tag(e) != c.type) return false;
  for (const std::string& id : c.ids) {
    auto v = t.attribute(e, "id");
    if (!v || *v != id) return false;
  }
  if (!c.classes.empty()) {
    auto v = t.attribute(e, "class");
    if (!v) return false;
    for (const std::string& cls : c.classes) {
      if (!class_list_has(*v, cls)) return false;
    }
  }
  for (const AttributeTest& a : c.attributes) {
    auto v = t.attribute(e, a.name);
    if (!v || !attribute_test_passes(a, *v)) return false;
  }
  if (c.first_child && t.previous_element(e)) return false;
  return true;
}

namespace detail {
enum class Result { Matched, FailsLocally, FailsCompletely };

// Matching from the right with backtracking. A descendant combinator whose
// left side matches no ancestor makes every enclosing descendant search fail
// at once (moving the right side further up cannot help), and every match is
// held to a budget of steps, so crafted sheets cannot make matching
// exponential.
template <class Tree, class Id>
Result matches_from(const Selector& s, std::size_t index, const Tree& t, Id e, int& budget) {
  if (--budget < 0) return Result::FailsCompletely;
  if (!matches_compound(s.compounds[index], t, e)) return Result::FailsLocally;
  if (index == 0) return Result::Matched;
  switch (s.combinators[index - 1]) {
    case Combinator::Child: {
      auto p = t.parent(e);
      if (!p) return Result::FailsCompletely;
      return matches_from(s, index - 1, t, *p, budget);
    }
    case Combinator::Descendant: {
      for (auto p = t.parent(e); p; p = t.parent(*p)) {
        const Result r = matches_from(s, index - 1, t, *p, budget);
        if (r != Result::FailsLocally) return r;
      }
      return Result::FailsCompletely;
    }
    case Combinator::Adjacent: {
      auto p = t.previous_element(e);
      if (!p) return Result::FailsLocally;
      return matches_from(s, index - 1, t, *p, budget);
    }
    case Combinator::Sibling: {
      for (auto p = t.previous_element(e); p; p = t.previous_element(*p)) {
        const Result r = matches_from(s, index - 1, t, *p, budget);
        if (r != Result::FailsLocally) return r;
      }
      return Result::FailsLocally;
    }
  }
  return Result::FailsLocally;
}
}  // namespace detail

template <class Tree, class Id>
bool matches(const Selector& s, const Tree& t, Id e) {
  if (s.compounds.empty()) return false;
  int budget = 100000;
  return detail::matches_from(s, s.compounds.size() - 1, t, e, budget) == detail::Result::Matched;
}

}  // namespace corvantile::svg_css
