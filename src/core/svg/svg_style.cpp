/*
 * Turns a parsed XML tree into numbered nodes with cascaded property values, and computes an
 * element's style from its parent's. Building a Document numbers the elements, gathers and sorts
 * the sheet rules, then writes attribute and declaration values over one another in a per-element
 * array where the last write wins. The survivors go into one flat list that each node refers to by
 * a range. derive_style reads that list on top of a copy of the parent's style, so callers must go
 * from the root downwards. Values travel as string views, so the XML tree and the Document must
 * outlive the styles and paints taken from them.
 */
#include "core/svg/svg_style.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/util/ascii.h"

namespace corvantile::svg_style {

namespace {

using svg_values::trim;

struct TagName {
  std::string_view name;
  Tag tag;
};

// Names are compared exactly, including case, so "lineargradient" does not match and becomes
// Tag::Other.
constexpr TagName kTags[] = {
    {"svg", Tag::Svg},
    {"g", Tag::G},
    {"defs", Tag::Defs},
    {"use", Tag::Use},
    {"symbol", Tag::Symbol},
    {"switch", Tag::Switch},
    {"a", Tag::A},
    {"path", Tag::Path},
    {"rect", Tag::Rect},
    {"circle", Tag::Circle},
    {"ellipse", Tag::Ellipse},
    {"line", Tag::Line},
    {"polyline", Tag::Polyline},
    {"polygon", Tag::Polygon},
    {"image", Tag::Image},
    {"text", Tag::Text},
    {"tspan", Tag::Tspan},
    {"textPath", Tag::TextPath},
    {"style", Tag::Style},
    {"clipPath", Tag::ClipPath},
    {"mask", Tag::Mask},
    {"linearGradient", Tag::LinearGradient},
    {"radialGradient", Tag::RadialGradient},
    {"stop", Tag::Stop},
    {"pattern", Tag::Pattern},
    {"foreignObject", Tag::ForeignObject},
};

// The order must follow the enumerators of Prop, because prop_of turns a position in this array
// straight into the enumerator. An entry inserted in just one of the two shifts every property
// after it.
constexpr std::array<std::string_view, static_cast<std::size_t>(Prop::Count)> kPropNames = {
    "fill",
    "fill-opacity",
    "fill-rule",
    "stroke",
    "stroke-width",
    "stroke-opacity",
    "stroke-linecap",
    "stroke-linejoin",
    "stroke-miterlimit",
    "stroke-dasharray",
    "stroke-dashoffset",
    "opacity",
    "display",
    "visibility",
    "color",
    "clip-path",
    "clip-rule",
    "mask",
    "font-family",
    "font-size",
    "font-weight",
    "font-style",
    "font-stretch",
    "text-anchor",
    "letter-spacing",
    "word-spacing",
    "stop-color",
    "stop-opacity",
    "overflow",
    "transform",
    "transform-origin",
};

// Doubles as the test for whether the reader cares about a property at all: none means the
// declaration or attribute is ignored. The `font` shorthand is not in the table and is handled
// apart from it.
std::optional<Prop> prop_of(std::string_view name) {
  for (std::size_t i = 0; i < kPropNames.size(); ++i) {
    if (kPropNames[i] == name) return static_cast<Prop>(i);
  }
  return std::nullopt;
}

Tag tag_of(const xml::Element& e) {
  // An element without a namespace is taken as SVG, so documents that omit the xmlns declaration
  // still work. One from a foreign namespace becomes Other even if its local name is "path".
  if (!e.ns().empty() && e.ns() != kSvgNamespace) return Tag::Other;
  for (const TagName& t : kTags) {
    if (t.name == e.local()) return t.tag;
  }
  return Tag::Other;
}

// Element navigation for selector matching.
struct CssTree {
  // A reference, not a copy: the node list must stay in place while selectors are matched. Indices
  // are not range-checked.
  const std::vector<Node>& nodes;
  std::string_view tag(int i) const { return nodes[static_cast<std::size_t>(i)].element->local(); }
  std::optional<std::string_view> attribute(int i, std::string_view name) const {
    return nodes[static_cast<std::size_t>(i)].element->attribute(name);
  }
  // The nodes mark a missing link with -1, while the selector matcher is given an empty optional.
  std::optional<int> parent(int i) const {
    const int p = nodes[static_cast<std::size_t>(i)].parent;
    return p < 0 ? std::nullopt : std::optional<int>(p);
  }
  std::optional<int> previous_element(int i) const {
    const int p = nodes[static_cast<std::size_t>(i)].previous_sibling;
    return p < 0 ? std::nullopt : std::optional<int>(p);
  }
};

// The key a rule is filed under: its rightmost compound's first id, else
// first class, else type; rules without any go to the universal list.
struct RuleIndex {
  // The keys are views, so the rules given to the constructor must stay alive and unmoved as long
  // as the index is used. The lists hold positions in that rule vector.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_id, by_class, by_type;
  std::vector<std::uint32_t> universal;

  explicit RuleIndex(const std::vector<svg_css::Rule>& rules) {
    for (std::uint32_t r = 0; r < rules.size(); ++r) {
      // The last compound is the one the element itself has to satisfy, so an element lacking its
      // key cannot match the rule. The selector must have at least one compound, since back() on
      // an empty list is undefined.
      const svg_css::Compound& c = rules[r].selector.compounds.back();
      // Each rule is filed once, under the first key found here. For example "g.a#b" goes under id
      // "b" alone, and an element without that id never has to test it.
      if (!c.ids.empty()) {
        by_id[c.ids.front()].push_back(r);
      } else if (!c.classes.empty()) {
        by_class[c.classes.front()].push_back(r);
      } else if (!c.type.empty()) {
        by_type[c.type].push_back(r);
      } else {
        universal.push_back(r);
      }
    }
  }

  // Rules that may match the element, in cascade order.
  void candidates(const xml::Element& e, std::vector<std::uint32_t>& out) const {
    // The caller passes the same vector for every element, so its old content goes but its
    // capacity is reused.
    out.clear();
    out.insert(out.end(), universal.begin(), universal.end());
    auto add = [&](const auto& map, std::string_view key) {
      auto it = map.find(key);
      if (it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    };
    if (!by_id.empty()) {
      if (auto id = e.attribute("id")) add(by_id, *id);
    }
    if (!by_class.empty()) {
      if (auto cls = e.attribute("class")) {
        std::string_view list = *cls;
        std::size_t i = 0;
        while (i < list.size()) {
          while (i < list.size() && svg_values::is_space(list[i])) ++i;
          std::size_t j = i;
          while (j < list.size() && !svg_values::is_space(list[j])) ++j;
          // Each class of the attribute is looked up separately: class="a b" adds the rules filed
          // under "a" and those filed under "b".
          if (j > i) add(by_class, list.substr(i, j - i));
          i = j;
        }
      }
    }
    if (!by_type.empty()) add(by_type, e.local());
    // The lists were appended bucket by bucket, which mixes up precedence. Rule positions rise in
    // cascade order, so sorting them restores it. A class repeated in the attribute, as in "a a",
    // adds its rules twice, and the duplicates are dropped next.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};

using Values = std::array<std::optional<std::string_view>, static_cast<std::size_t>(Prop::Count)>;

constexpr std::string_view kFontStyles[] = {"normal", "italic", "oblique"};
constexpr std::string_view kFontWeights[] = {"normal", "bold", "bolder", "lighter"};
// Ordered from narrowest to widest with "normal" left out of the middle. font_stretch_value relies
// on both the order and the gap.
constexpr std::string_view kFontStretches[] = {"ultra-condensed", "extra-condensed", "condensed",
                                               "semi-condensed",  "semi-expanded",   "expanded",
                                               "extra-expanded",  "ultra-expanded"};

// Expands the `font` shorthand: [style] [variant] [weight] [stretch] size[/line-height] family.
void apply_font_shorthand(std::string_view value, Values& v) {
  // Nothing is written to `v` until both a size and a family have been found, so an incomplete
  // shorthand leaves the earlier values alone.
  value = trim(value);
  std::size_t i = 0;
  std::optional<std::string_view> style, weight, stretch;
  while (i < value.size()) {
    while (i < value.size() && svg_values::is_space(value[i])) ++i;
    std::size_t j = i;
    while (j < value.size() && !svg_values::is_space(value[j])) ++j;
    const std::string_view word = value.substr(i, j - i);
    bool taken = false;
    for (auto s : kFontStyles) {
      if (word == s) style = word, taken = true;
    }
    for (auto w : kFontWeights) {
      if (word == w) weight = word, taken = true;
    }
    for (auto s : kFontStretches) {
      if (word == s) stretch = word, taken = true;
    }
    if (word == "small-caps") taken = true;
    // A word of digits alone is a weight, which is why "700 12px Arial" reads 700 as the weight
    // while "12px" ends the loop and becomes the size.
    if (!taken && !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos) {
      weight = word;
      taken = true;
    }
    // The loop stops with `i` at the start of the first unrecognised word, where the size is read
    // from.
    if (!taken) break;
    i = j;
  }
  // Size, then an optional line height, then the families.
  std::size_t j = i;
  while (j < value.size() && !svg_values::is_space(value[j]) && value[j] != '/') ++j;
  const std::string_view size = value.substr(i, j - i);
  if (size.empty()) return;
  std::size_t k = j;
  // The line height is skipped, not stored. In "bold 12px/1.5 Arial" the size spans positions 5 to
  // 8, the slash is at 9, `k` stops at 13 after "1.5", and the rest trims to "Arial".
  if (k < value.size() && value[k] == '/') {
    ++k;
    while (k < value.size() && svg_values::is_space(value[k])) ++k;
    while (k < value.size() && !svg_values::is_space(value[k])) ++k;
  } else {
    while (k < value.size() && svg_values::is_space(value[k])) ++k;
    // The slash may also stand apart from the size, as in "12px / 1.5 Arial".
    if (k < value.size() && value[k] == '/') {
      ++k;
      while (k < value.size() && svg_values::is_space(value[k])) ++k;
      while (k < value.size() && !svg_values::is_space(value[k])) ++k;
    }
  }
  const std::string_view family = trim(value.substr(std::min(k, value.size())));
  if (family.empty()) return;
  // Parts the shorthand leaves out are set to "normal" rather than skipped, so `font: 12px Arial`
  // also cancels a bold weight from a weaker rule.
  auto set = [&](Prop p, std::string_view s) { v[static_cast<std::size_t>(p)] = s; };
  set(Prop::FontStyle, style.value_or("normal"));
  set(Prop::FontWeight, weight.value_or("normal"));
  set(Prop::FontStretch, stretch.value_or("normal"));
  set(Prop::FontSize, size);
  set(Prop::FontFamily, family);
}

// Overwrites whatever an earlier call stored, so the order of calls is the cascade. Just a view of
// `value` is kept, and its text must outlive `v` and whatever is copied from it.
void apply_declaration(std::string_view name, std::string_view value, Values& v) {
  if (name == "font") {
    apply_font_shorthand(value, v);
    return;
  }
  auto p = prop_of(name);
  if (!p) return;
  // A transform the cascade cannot read is dropped, as CSS drops invalid
  // declarations: what it would have overridden stays.
  if (*p == Prop::Transform && !svg_values::parse_css_transform(value, {})) return;
  if (*p == Prop::TransformOrigin && !svg_values::parse_transform_origin(value, {})) return;
  v[static_cast<std::size_t>(*p)] = value;
}

double clamp01(double v) {
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// A number or a percentage, clamped to 0…1.
std::optional<double> parse_alpha(std::string_view s) {
  // "50%" gives 0.5 and "1.5" is clamped to 1. A value with a real unit, such as "2px", is
  // rejected, and the caller then keeps the inherited opacity.
  auto l = svg_values::parse_length(s);
  if (!l) return std::nullopt;
  if (l->unit == svg_values::LengthUnit::Percent) return clamp01(l->value / 100.0);
  if (l->unit != svg_values::LengthUnit::None) return std::nullopt;
  return clamp01(l->value);
}

// Uses the font size already in `st`, so derive_style must have settled the element's own font
// size before calling this.
std::optional<double> resolve_length(std::string_view s, const Style& st, double percent_base) {
  auto l = svg_values::parse_length(s);
  if (!l) return std::nullopt;
  return svg_values::to_user_units(*l, {st.dpi, st.font_size, percent_base});
}

// Relative sizes refer to the parent, not to the element: the parent's size serves as both the em
// and the percentage base. With a parent at 20 pixels, "larger" gives 24 and "150%" gives 30.
std::optional<double> font_size_value(std::string_view s, double parent_size, double dpi) {
  struct K {
    std::string_view name;
    double px;
  };
  static constexpr K kSizes[] = {{"xx-small", 9}, {"x-small", 10}, {"small", 13},   {"medium", 16},
                                 {"large", 18},   {"x-large", 24}, {"xx-large", 32}};
  for (const K& k : kSizes) {
    if (s == k.name) return k.px;
  }
  if (s == "larger") return parent_size * 1.2;
  if (s == "smaller") return parent_size / 1.2;
  auto l = svg_values::parse_length(s);
  if (!l) return std::nullopt;
  return svg_values::to_user_units(*l, {dpi, parent_size, parent_size});
}

// The relative keywords step from the parent's weight: "bolder" under 400 gives 700, and "lighter"
// under 700 gives 400.
std::optional<std::uint16_t> font_weight_value(std::string_view s, std::uint16_t parent) {
  if (s == "normal") return 400;
  if (s == "bold") return 700;
  if (s == "bolder") {
    if (parent < 350) return 400;
    if (parent < 550) return 700;
    return 900;
  }
  if (s == "lighter") {
    if (parent < 550) return 100;
    if (parent < 750) return 400;
    return 700;
  }
  auto n = svg_values::parse_number(s);
  // The bounds are tested before rounding, so "0.6" is rejected rather than rounded up to 1.
  if (!n || *n < 1.0 || *n > 1000.0) return std::nullopt;
  return static_cast<std::uint16_t>(std::lround(*n));
}

std::optional<std::uint16_t> font_stretch_value(std::string_view s) {
  if (s == "normal") return 5;
  for (std::size_t i = 0; i < std::size(kFontStretches); ++i) {
    // Classes run from 1 to 9 with 5 for "normal", which the list lacks, so entries after the gap
    // shift by one more: "condensed" at index 2 gives 3, "expanded" at index 5 gives 7.
    if (s == kFontStretches[i]) return static_cast<std::uint16_t>(i < 4 ? i + 1 : i + 2);
  }
  auto l = svg_values::parse_length(s);
  if (!l || l->unit != svg_values::LengthUnit::Percent) return std::nullopt;
  // A percentage takes the class of the nearest step: 80% is 5 away from 75 and 7.5 away from
  // 87.5, so it gives 3. The strict comparison below settles a tie for the narrower class.
  static constexpr double kSteps[] = {50, 62.5, 75, 87.5, 100, 112.5, 125, 150, 200};
  std::uint16_t best = 1;
  double best_d = 1e300;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const double d = std::abs(kSteps[i] - l->value);
    if (d < best_d) best_d = d, best = static_cast<std::uint16_t>(i + 1);
  }
  return best;
}

}  // namespace

// The base for percentages tied to neither axis. The division by two makes it equal to the side of
// a square viewport: 100 by 100 gives 100.
double Viewport::diagonal() const {
  return std::sqrt((width * width + height * height) / 2.0);
}

// The nodes keep pointers to the elements under `root`, so the XML tree must outlive this object.
Document::Document(const xml::Element& root) {
  build(root);
}

void Document::build(const xml::Element& root) {
  // Elements in document order, iteratively (documents may nest deeply).
  struct Frame {
    const xml::Element* e;
    int parent;
  };
  std::vector<Frame> stack{{&root, -1}};
  std::vector<int> last_child;  // per node: its last element child so far
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    // Numbers are given when a frame is popped, so they follow document order and a parent's index
    // is always lower than its children's.
    const int index = static_cast<int>(nodes_.size());
    Node n;
    n.element = f.e;
    n.tag = tag_of(*f.e);
    n.parent = f.parent;
    if (f.parent >= 0) {
      const int prev = last_child[static_cast<std::size_t>(f.parent)];
      n.previous_sibling = prev;
      if (prev >= 0) {
        nodes_[static_cast<std::size_t>(prev)].next_sibling = index;
      } else {
        nodes_[static_cast<std::size_t>(f.parent)].first_child = index;
      }
      last_child[static_cast<std::size_t>(f.parent)] = index;
    }
    nodes_.push_back(n);
    last_child.push_back(-1);
    // emplace leaves an existing entry alone, so the first element with a duplicated id keeps it.
    // Empty ids are not indexed.
    if (auto id = f.e->attribute("id"); id && !id->empty()) ids_.emplace(*id, index);
    const auto& kids = f.e->children;
    // Pushed last to first so that the first child is popped first and its whole subtree is
    // numbered before the next sibling. The sibling links above depend on this order.
    for (std::size_t k = kids.size(); k-- > 0;) {
      if (kids[k].is_element()) stack.push_back({kids[k].element, index});
    }
  }
  // Style sheets, in document order.
  svg_css::StyleSheet sheet;
  for (const Node& n : nodes_) {
    if (n.tag != Tag::Style) continue;
    // A missing or blank type counts as CSS. Any other type skips the element's text.
    if (auto type = n.element->attribute("type"); type && !trim(*type).empty() && trim(*type) != "text/css") {
      continue;
    }
    svg_css::parse_stylesheet(n.element->text(), sheet);
  }
  // Must run before the index is built, since from here on a rule's position stands for its
  // precedence.
  svg_css::sort_rules(sheet);
  // The rules are not moved after this: declarations are viewed in place.
  rules_ = std::move(sheet.rules);
  const RuleIndex index(rules_);
  const CssTree tree{nodes_};
  std::vector<std::uint32_t> candidates;
  std::vector<const svg_css::Rule*> matched;
  for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
    const xml::Element& e = *nodes_[static_cast<std::size_t>(i)].element;
    Values v;
    // Presentation attributes.
    for (const xml::Attribute& a : e.attributes) {
      // Presentation attributes carry no prefix, so something like "foo:fill" must not set the
      // fill.
      if (!a.ns().empty() || !a.name->prefix.empty()) continue;
      if (auto p = prop_of(a.local()); p && *p != Prop::Transform) v[static_cast<std::size_t>(*p)] = a.value;
    }
    // Sheet rules, then the style attribute; the normal declarations, then
    // the important ones in the same order.
    matched.clear();
    if (!rules_.empty()) {
      index.candidates(e, candidates);
      for (std::uint32_t r : candidates) {
        // The index has checked one key of the last compound at most, so the whole selector is
        // still tested here. `matched` keeps the candidates' cascade order.
        if (svg_css::matches(rules_[r].selector, tree, i)) matched.push_back(&rules_[r]);
      }
    }
    std::vector<svg_css::Declaration> inline_decls;
    if (auto style = e.attribute("style")) inline_decls = svg_css::parse_declarations(*style);
    // Two passes let importance outrank origin. With a sheet rule `fill: red !important` and
    // style="fill: blue", the first pass stores blue and the second replaces it with red. An
    // important declaration in the style attribute is applied after both.
    for (bool important : {false, true}) {
      for (const svg_css::Rule* r : matched) {
        for (const svg_css::Declaration& d : r->declarations) {
          if (d.important == important) apply_declaration(d.name, d.value, v);
        }
      }
      for (const svg_css::Declaration& d : inline_decls) {
        if (d.important != important) continue;
        // Declarations that apply_declaration would ignore are dropped before their text is
        // stored.
        if (!prop_of(d.name) && d.name != "font") continue;
        // `inline_decls` dies at the end of this iteration while views of its values live on in
        // `props_`, so the text is copied. A deque keeps references to its elements valid when it
        // grows at the end; a vector would move the strings and could leave the views dangling.
        storage_.push_back(d.value);
        apply_declaration(d.name, storage_.back(), v);
      }
    }
    Node& n = nodes_[static_cast<std::size_t>(i)];
    // Each node owns the half-open range from props_begin to props_end of the shared list. An
    // element with nothing set gets an empty range.
    n.props_begin = static_cast<std::uint32_t>(props_.size());
    for (std::size_t p = 0; p < v.size(); ++p) {
      if (v[p]) props_.emplace_back(static_cast<Prop>(p), trim(*v[p]));
    }
    n.props_end = static_cast<std::uint32_t>(props_.size());
  }
}

// Reports what was set on this element alone, without looking at ancestors. Inheritance is the
// business of derive_style.
std::optional<std::string_view> Document::prop(int i, Prop p) const {
  const Node& n = node(i);
  for (std::uint32_t k = n.props_begin; k < n.props_end; ++k) {
    if (props_[k].first == p) return props_[k].second;
  }
  return std::nullopt;
}

std::optional<std::string_view> Document::attr(int i, std::string_view name) const {
  return node(i).element->attribute(name);
}

std::optional<std::string_view> Document::href(int i) const {
  const xml::Element& e = *node(i).element;
  if (const xml::Attribute* a = e.find_attribute(kXlinkNamespace, "href")) return a->value;
  if (auto v = e.attribute("href")) return v;
  // A prefix bound to nothing ("xlink:href" without its declaration).
  if (auto v = e.attribute("xlink:href")) return v;
  return std::nullopt;
}

// An element without an id and one with an empty id both give an empty view.
std::string_view Document::id(int i) const {
  return node(i).element->attribute("id").value_or(std::string_view{});
}

std::optional<int> Document::find_id(std::string_view id) const {
  auto it = ids_.find(id);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// Accepts the "#id" form: "other.svg#a" gives none, and so does a lone "#". A url() value has to
// be unwrapped by url_id first, and its result passed to find_id.
std::optional<int> Document::find_href(std::string_view href) const {
  href = trim(href);
  if (href.size() < 2 || href[0] != '#') return std::nullopt;
  return find_id(href.substr(1));
}

// For `url("#a") red` the result is "a" and `rest` receives "red". `rest` is also written when the
// target turns out not to be local, but stays untouched when the value is no url() or has no
// closing parenthesis.
std::optional<std::string_view> url_id(std::string_view value, std::string_view* rest) {
  value = trim(value);
  if (value.size() < 5 || !ascii::iequals(value.substr(0, 4), "url(")) return std::nullopt;
  const auto close = value.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = trim(value.substr(4, close - 4));
  if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front()) {
    inner = trim(inner.substr(1, inner.size() - 2));
  }
  if (rest) *rest = trim(value.substr(close + 1));
  if (inner.empty() || inner[0] != '#') return std::nullopt;
  return inner.substr(1);
}

// None means the value could not be read, which differs from a paint of kind None: derive_style
// keeps the inherited paint for the former and paints nothing for the latter.
std::optional<PaintSpec> parse_paint(std::string_view value) {
  value = trim(value);
  PaintSpec p;
  if (value == "none") {
    p.kind = PaintSpec::Kind::None;
    return p;
  }
  if (value == "currentColor" || value == "currentcolor") {
    p.kind = PaintSpec::Kind::CurrentColor;
    return p;
  }
  if (value.size() >= 4 && ascii::iequals(value.substr(0, 4), "url(")) {
    std::string_view rest;
    auto id = url_id(value, &rest);
    if (!id) {
      // An external reference is never followed: its fallback, or none.
      const auto close = value.find(')');
      rest = close == std::string_view::npos ? std::string_view{} : trim(value.substr(close + 1));
      p.kind = PaintSpec::Kind::None;
    } else {
      p.kind = PaintSpec::Kind::Url;
      p.url = *id;
    }
    // A fallback that is not understood leaves the default, which is none.
    if (rest == "none" || rest.empty()) {
      p.fallback = PaintSpec::Kind::None;
    } else if (rest == "currentColor" || rest == "currentcolor") {
      p.fallback = PaintSpec::Kind::CurrentColor;
    } else if (auto c = svg_values::parse_color(rest)) {
      p.fallback = PaintSpec::Kind::Color;
      p.fallback_color = *c;
    }
    // With no usable reference the fallback becomes the paint itself: "url(other.svg#g) red" ends
    // as a plain red colour with no fallback left.
    if (p.kind == PaintSpec::Kind::None && p.fallback != PaintSpec::Kind::None) {
      p.kind = p.fallback;
      p.color = p.fallback_color;
      p.fallback = PaintSpec::Kind::None;
    }
    return p;
  }
  if (auto c = svg_values::parse_color(value)) {
    p.kind = PaintSpec::Kind::Color;
    p.color = *c;
    return p;
  }
  return std::nullopt;
}

// Starting from a copy of the parent gives inheritance for free: a property that is missing,
// "inherit" or malformed simply leaves the copied value in place.
Style derive_style(const Style& parent, const Document& doc, int i, const Viewport& vp) {
  Style s = parent;
  const Node& n = doc.node(i);
  if (auto space = n.element->find_attribute(xml::kXmlNamespace, "space")) {
    s.preserve_space = space->value == "preserve";
  } else if (auto sp = n.element->attribute("xml:space")) {
    s.preserve_space = *sp == "preserve";
  }
  // The font size first: lengths in em depend on it.
  if (auto v = doc.prop(i, Prop::FontSize); v && *v != "inherit") {
    // Measured against the parent's size, and stored before the loop so that em lengths of the
    // other properties use the element's own size. Negative sizes are ignored.
    if (auto fs = font_size_value(*v, parent.font_size, s.dpi); fs && *fs >= 0.0) s.font_size = *fs;
  }
  for (int p = 0; p < static_cast<int>(Prop::Count); ++p) {
    const Prop prop = static_cast<Prop>(p);
    if (prop == Prop::FontSize) continue;
    auto v = doc.prop(i, prop);
    if (!v || *v == "inherit") continue;
    const std::string_view val = *v;
    switch (prop) {
      case Prop::Fill:
        if (auto paint = parse_paint(val)) s.fill = *paint;
        break;
      case Prop::Stroke:
        if (auto paint = parse_paint(val)) s.stroke = *paint;
        break;
      case Prop::FillOpacity:
        if (auto a = parse_alpha(val)) s.fill_opacity = *a;
        break;
      case Prop::StrokeOpacity:
        if (auto a = parse_alpha(val)) s.stroke_opacity = *a;
        break;
      case Prop::FillRule:
      case Prop::ClipRule: {
        auto& rule = prop == Prop::FillRule ? s.fill_rule : s.clip_rule;
        if (val == "nonzero") rule = svg_tree::FillRule::NonZero;
        if (val == "evenodd") rule = svg_tree::FillRule::EvenOdd;
        break;
      }
      case Prop::StrokeWidth:
        // Percentages refer to the viewport's diagonal. A negative width is ignored and the
        // inherited one stays.
        if (auto w = resolve_length(val, s, vp.diagonal()); w && *w >= 0.0) s.stroke_width = *w;
        break;
      case Prop::StrokeLinecap:
        if (val == "butt") s.line_cap = svg_tree::LineCap::Butt;
        if (val == "round") s.line_cap = svg_tree::LineCap::Round;
        if (val == "square") s.line_cap = svg_tree::LineCap::Square;
        break;
      case Prop::StrokeLinejoin:
        if (val == "miter" || val == "arcs") s.line_join = svg_tree::LineJoin::Miter;
        if (val == "miter-clip") s.line_join = svg_tree::LineJoin::MiterClip;
        if (val == "round") s.line_join = svg_tree::LineJoin::Round;
        if (val == "bevel") s.line_join = svg_tree::LineJoin::Bevel;
        break;
      case Prop::StrokeMiterlimit:
        if (auto m = svg_values::parse_number(val); m && *m >= 1.0) s.miter_limit = *m;
        break;
      case Prop::StrokeDasharray: {
        if (val == "none") {
          s.dasharray.clear();
          break;
        }
        auto list = svg_values::parse_length_list(val);
        // An unreadable list keeps the inherited dashes, whereas a list that reads but has
        // unusable numbers makes the line solid further down.
        if (!list) break;
        std::vector<double> d;
        double sum = 0.0;
        bool ok = true;
        for (const auto& l : *list) {
          const double x = svg_values::to_user_units(l, {s.dpi, s.font_size, vp.diagonal()});
          // Written as a negated comparison so that NaN fails it too, as it does in the test of
          // the sum. A sum of zero means no dash ever advances along the line, hence the solid
          // stroke.
          if (!(x >= 0.0) || !std::isfinite(x)) ok = false;
          d.push_back(x);
          sum += x;
        }
        if (!ok || !(sum > 0.0) || !std::isfinite(sum)) {
          s.dasharray.clear();
          break;
        }
        // An odd list is repeated once so that dashes and gaps pair up: "5 3 2" becomes 5 3 2 5 3
        // 2. The count is taken first because the vector grows inside the loop.
        if (d.size() % 2 == 1) {
          const std::size_t n0 = d.size();
          for (std::size_t k = 0; k < n0; ++k) d.push_back(d[k]);
        }
        s.dasharray = std::move(d);
        break;
      }
      case Prop::StrokeDashoffset:
        if (auto o = resolve_length(val, s, vp.diagonal())) s.dash_offset = *o;
        break;
      case Prop::Visibility:
        if (val == "visible") s.visible = true;
        if (val == "hidden" || val == "collapse") s.visible = false;
        break;
      case Prop::Color:
        if (auto c = svg_values::parse_color(val)) s.color = *c;
        break;
      case Prop::FontFamily:
        s.font_family = val;
        break;
      case Prop::FontWeight:
        if (auto w = font_weight_value(val, parent.font_weight)) s.font_weight = *w;
        break;
      case Prop::FontStyle:
        if (val == "normal") s.font_style = svg_tree::FontStyle::Normal;
        if (val == "italic") s.font_style = svg_tree::FontStyle::Italic;
        // Compares the first seven characters, so "oblique 10deg" is accepted and its angle
        // dropped.
        if (val.substr(0, 7) == "oblique") s.font_style = svg_tree::FontStyle::Oblique;
        break;
      case Prop::FontStretch:
        if (auto w = font_stretch_value(val)) s.font_stretch = *w;
        break;
      case Prop::TextAnchor:
        if (val == "start") s.text_anchor = svg_tree::TextAnchor::Start;
        if (val == "middle") s.text_anchor = svg_tree::TextAnchor::Middle;
        if (val == "end") s.text_anchor = svg_tree::TextAnchor::End;
        break;
      case Prop::LetterSpacing:
      case Prop::WordSpacing: {
        double& target = prop == Prop::LetterSpacing ? s.letter_spacing : s.word_spacing;
        if (val == "normal") {
          target = 0.0;
        } else if (auto l = resolve_length(val, s, vp.width)) {
          target = *l;
        }
        break;
      }
      default:
        break;  // not inherited: read where used
    }
  }
  // The flag is set here and never cleared, so a descendant cannot undo an ancestor's `display:
  // none`. Visibility differs: a child's "visible" overrides a hidden parent.
  if (auto d = doc.prop(i, Prop::Display); d && *d == "none") s.display_hidden = true;
  return s;
}

// Negative results are passed on as they are, so callers that need a positive size must check it
// themselves.
double length_attr(const Document& doc, int i, std::string_view name, const Style& st, const Viewport& vp,
                   char axis, double fallback) {
  auto v = doc.attr(i, name);
  if (!v) return fallback;
  auto l = svg_values::parse_length(*v);
  if (!l) return fallback;
  const double base = axis == 'x' ? vp.width : (axis == 'y' ? vp.height : vp.diagonal());
  return svg_values::to_user_units(*l, {st.dpi, st.font_size, base});
}

// Reads one name per round: `"Open Sans", Times  New Roman, serif` gives "Open Sans", "Times New
// Roman" and "serif".
std::vector<std::string> parse_font_families(std::string_view value) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (svg_values::is_space(value[i]) || value[i] == ',')) ++i;
    if (i >= value.size()) break;
    std::string name;
    if (value[i] == '"' || value[i] == '\'') {
      const char q = value[i++];
      const auto end = value.find(q, i);
      name = std::string(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      // A quote that is never closed takes the rest of the value as the name. After a closed one,
      // stray text up to the next comma is skipped.
      i = end == std::string_view::npos ? value.size() : end + 1;
      while (i < value.size() && value[i] != ',') ++i;
    } else {
      const auto end = value.find(',', i);
      std::string_view raw =
          value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      // Unquoted names: runs of white space become one blank.
      bool space = false;
      for (char c : trim(raw)) {
        if (svg_values::is_space(c)) {
          space = true;
          continue;
        }
        // The blank is held back until another character follows, so a run of white space adds a
        // single one.
        if (space) name.push_back(' ');
        space = false;
        name.push_back(c);
      }
      i = end == std::string_view::npos ? value.size() : end;
    }
    // Empty names, such as from a pair of quotes with nothing between, are left out, so the result
    // may be an empty list.
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace corvantile::svg_style
