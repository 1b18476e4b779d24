/*
 * Turns the bytes of an SVG or SVGZ document into a render tree whose nodes carry absolute
 * transforms. read_svg inflates and parses the input, then a converter used once measures what
 * nested `use` would expand to, settles the root's size and descends the elements recursively. The
 * inherited style and the accumulated transform travel down as arguments, while finished nodes are
 * appended to the caller's group. The methods share a stack of viewports, the list of elements
 * being converted, caches of clips, gradients and patterns, and a first error message that winds
 * the recursion down. Unused shapes are counted last, from marks the conversion leaves behind.
 */
#include "core/svg/svg_read.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/io/deflate.h"
#include "core/io/xml.h"
#include "core/progress.h"
#include "core/svg/svg_style.h"
#include "core/svg/svg_text.h"
#include "core/svg/svg_values.h"
#include "core/util/utf8.h"

namespace corvantile::svg_read {

namespace {

using geom2d::Affine2;
using svg_style::Prop;
using svg_style::Style;
using svg_style::Tag;
using svg_style::Viewport;
using svg_tree::Group;
using svg_tree::Node;
using svg_tree::PathData;

// Deepest nesting of converted elements (groups, `use` chains, viewports).
constexpr int kMaxDepth = 512;
// Longest `href` chain of a paint server.
constexpr int kMaxHrefChain = 32;

// The tags that shape_data turns into path data. resolve_clip also admits them as clip content and
// unused_shapes counts them, so a new shape needs an entry here as well as a case in shape_data.
bool is_graphic(Tag t) {
  switch (t) {
    case Tag::Path:
    case Tag::Rect:
    case Tag::Circle:
    case Tag::Ellipse:
    case Tag::Line:
    case Tag::Polyline:
    case Tag::Polygon:
      return true;
    default:
      return false;
  }
}

// A tag left out here is skipped with its whole subtree when met as a child, so definitions such
// as `symbol` or `clipPath` are converted only when something refers to them.
bool is_rendered(Tag t) {
  switch (t) {
    case Tag::Svg:
    case Tag::G:
    case Tag::Use:
    case Tag::Switch:
    case Tag::A:
    case Tag::Image:
    case Tag::Text:
      return true;
    default:
      return is_graphic(t);
  }
}

// Reads a number or a percentage and clamps it: "50%" gives 0.5 and "1.7" gives 1. Any other unit
// gives none, and the callers then keep the value they started with. Gradient stop offsets are
// read with it too.
std::optional<double> alpha_value(std::string_view s) {
  auto l = svg_values::parse_length(s);
  if (!l) return std::nullopt;
  double v = l->value;
  if (l->unit == svg_values::LengthUnit::Percent) {
    v /= 100.0;
  } else if (l->unit != svg_values::LengthUnit::None) {
    return std::nullopt;
  }
  return std::clamp(v, 0.0, 1.0);
}

// Conditional processing: requiredExtensions names nothing this reader
// supports; systemLanguage passes for English.
bool passes_conditions(const svg_style::Document& doc, int i) {
  // Presence alone decides; the attribute's value isn't read.
  if (doc.attr(i, "requiredExtensions")) return false;
  if (auto langs = doc.attr(i, "systemLanguage")) {
    std::string_view s = *langs;
    std::size_t k = 0;
    // `k` may equal the size, so the part after the last comma is examined too, and an empty
    // attribute gives one empty part and fails. "fr, en-GB" yields "fr", then "en-GB", which
    // passes; "eng" doesn't, as its third character isn't '-'.
    while (k <= s.size()) {
      std::size_t end = s.find(',', k);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view lang = svg_values::trim(s.substr(k, end - k));
      if (lang.size() >= 2 && (lang[0] == 'e' || lang[0] == 'E') && (lang[1] == 'n' || lang[1] == 'N') &&
          (lang.size() == 2 || lang[2] == '-')) {
        return true;
      }
      k = end + 1;
    }
    return false;
  }
  return true;
}

// An attribute from the first element of an `href` chain that has it.
std::optional<std::string_view> first_in_chain(const svg_style::Document& doc, const std::vector<int>& chain,
                                               std::string_view name) {
  for (int n : chain) {
    if (auto v = doc.attr(n, name)) return v;
  }
  return std::nullopt;
}

// What applies to an element's rendered result as a whole. These values are read from each
// element's own properties by group_attrs and aren't handed down through Style.
struct GroupAttrs {
  double opacity = 1.0;
  std::shared_ptr<const svg_tree::ClipPath> clip;
  bool mask = false;
  bool any() const { return opacity < 1.0 || clip || mask; }
};

// The transform stored is already absolute, and so are those of the nodes below the group. Whoever
// walks the tree must take each leaf's transform alone, as overflows and content_extent do, and
// not multiply along the way.
Group make_group(std::string id, const GroupAttrs& ga, const Affine2& abs) {
  Group g;
  g.id = std::move(id);
  g.opacity = ga.opacity;
  g.clip_path = ga.clip;
  g.has_mask = ga.mask;
  g.abs_transform = abs;
  return g;
}

// Appends a leaf; an element with its own opacity, clip or mask goes into an
// unnamed group that carries them.
void push_leaf(Node leaf, const GroupAttrs& ga, const Affine2& abs, Group& out) {
  if (!ga.any()) {
    out.children.push_back(std::move(leaf));
    return;
  }
  Group g = make_group({}, ga, abs);
  g.children.push_back(std::move(leaf));
  out.children.push_back(Node{std::move(g)});
}

// Whether anything drawn in `g` reaches outside `rect`, measured in the
// space that `back` maps document coordinates into.
bool overflows(const Group& g, const Affine2& back, const svg_tree::Rect& rect) {
  // Slack in proportion to the rectangle, so that rounding in the composed transforms doesn't pass
  // for overflow: 100 by 50 allows 0.00015.
  const double tol = 1e-6 * (std::abs(rect.width) + std::abs(rect.height));
  auto outside = [&](const svg_tree::PathData& d, const Affine2& abs) {
    auto b = svg_tree::path_bounds(d, geom2d::affine2_compose(back, abs));
    return b && (b->x < rect.x - tol || b->y < rect.y - tol || b->x + b->width > rect.x + rect.width + tol ||
                 b->y + b->height > rect.y + rect.height + tol);
  };
  for (const Node& n : g.children) {
    if (const auto* sub = std::get_if<Group>(&n.item)) {
      if (overflows(*sub, back, rect)) return true;
    } else if (const auto* p = std::get_if<svg_tree::Path>(&n.item)) {
      if (outside(p->data, p->abs_transform)) return true;
    } else if (const auto* t = std::get_if<svg_tree::Text>(&n.item)) {
      if (overflows(t->outlines, back, rect)) return true;
    } else if (const auto* im = std::get_if<svg_tree::Image>(&n.item)) {
      svg_tree::PathData box;
      box.move_to(im->view.x, im->view.y);
      box.line_to(im->view.x + im->view.width, im->view.y + im->view.height);
      if (outside(box, im->abs_transform)) return true;
    }
  }
  return false;
}

// Gathers one text element and its nested spans into a flat run of characters. Character positions
// tie the parts together: each character names its span by index, and each positioned entry covers
// a range of characters, so position attributes can be applied once the whole text is known.
struct TextBuild {
  svg_text::Input input;
  // The style and viewport are copies because convert_text resolves the attribute lengths after
  // collect_text has returned. `end` stays 0 until the element's content has been collected, and
  // convert_text passes over an entry left that way as empty.
  struct Positioned {
    int node = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    Style style;
    Viewport viewport;
  };
  std::vector<Positioned> positioned;
  bool prev_collapsible_space = true;  // strips leading white space
  std::vector<bool> collapsible;       // per char: white space that may be stripped at the end
};

// Converts one document once: run() fills the counters, caches and viewport stack and doesn't
// reset them. The document and the options are held by reference and must outlive the converter.
class Converter {
 public:
  Converter(const svg_style::Document& doc, const ReadOptions& options)
      : doc_(doc), opt_(options), drawn_(doc.nodes().size(), 0) {
    initial_.dpi = options.dpi;
    initial_.font_size = options.font_size;
  }

  std::expected<svg_tree::RenderTree, std::string> run();

 private:
  // Keeps the first message, since later ones may only follow from it. A non-empty `error_` is
  // also the signal to stop: convert_element and the loops over children test it, and run() turns
  // it into the failure, so the message must not be empty.
  void fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
  }
  // Counts one more element converted; false (and the parse fails) beyond
  // the bound.
  bool count_element() {
    // The element that reaches the bound still passes: with a bound of 3, the fourth call fails.
    if (++elements_ <= opt_.max_elements) return true;
    fail("the document expands to more than " + std::to_string(opt_.max_elements) + " elements");
    return false;
  }
  // Counts the chords of path data placed by `abs`; false (and the parse
  // fails) once the drawing's chords pass the bound.
  bool count_chords(const PathData& data, const Affine2& abs) {
    if (svg_tree::take_chords(chords_, opt_.max_chords,
                              svg_tree::chord_count(data, abs, opt_.chord_tolerance))) {
      return true;
    }
    fail(too_many_chords(opt_.max_chords));
    return false;
  }
  // Whether one more level of nesting is allowed; the parse fails when not.
  bool depth_allows() {
    // Only tests; the level itself is taken by Enter, so this has to be called before an Enter is
    // made.
    if (depth_ < kMaxDepth) return true;
    fail("the document nests elements more than " + std::to_string(kMaxDepth) + " levels deep");
    return false;
  }
  // The innermost viewport, the base of percentages. The reference points into the vector, so it
  // must not be used after another viewport has been pushed; convert_viewport reads all it needs
  // before it pushes.
  const Viewport& viewport() const { return viewports_.back(); }

  // Both totals saturate. Text raises the two of them: a text element holding "abc" counts as 4
  // elements and 3 bytes of text.
  struct Expansion {
    std::uint64_t elements = 0;
    std::uint64_t text_bytes = 0;
  };
  Expansion expanded_elements() const;
  std::uint64_t unused_shapes() const;

  void convert_children(int parent, const Style& st, const Affine2& abs, Group& out);
  void convert_element(int i, const Style& parent_style, const Affine2& parent_abs, Group& out);
  void convert_use(int i, const Style& st, const Affine2& abs, Group& out);
  void convert_viewport(int target, int i_size, const Style& st, const Affine2& abs, Group& out);
  void convert_image(int i, const Style& st, const Affine2& abs, Group& out);
  void convert_text(int i, const Style& st, const Affine2& abs, Group& out);
  void collect_text(int i, const Style& st, TextBuild& tb);
  void push_text(std::string_view text, const Style& st, std::uint32_t span, TextBuild& tb);

  GroupAttrs group_attrs(int i);
  std::optional<Affine2> local_transform(int i, const Style& st);
  std::shared_ptr<const svg_tree::ClipPath> resolve_clip(int node);
  Style document_style(int node);
  PathData shape_data(int i, const Style& st);
  svg_tree::Path make_path(int i, const Style& st, PathData data, const Affine2& abs);
  std::optional<svg_tree::Paint> resolve_paint(const svg_style::PaintSpec& spec, const Style& st,
                                               double& alpha);
  std::optional<svg_tree::Fill> make_fill(const Style& st);
  std::optional<svg_tree::Stroke> make_stroke(const Style& st);
  std::optional<std::shared_ptr<const svg_tree::Gradient>> resolve_gradient(int node);
  std::shared_ptr<const svg_tree::Pattern> resolve_pattern(int node);
  std::vector<int> href_chain(int node, bool (*accept)(Tag));

  const svg_style::Document& doc_;
  const ReadOptions& opt_;
  Style initial_;
  std::string error_;
  std::size_t elements_ = 0;
  // Running total for the whole drawing, advanced in count_chords and handed to the tree at the
  // end.
  std::uint64_t chords_ = 0;
  int depth_ = 0;
  // The elements on the current path of conversion, innermost last. convert_use searches it to
  // refuse a reference that would lead back into itself.
  std::vector<int> active_;
  // Per element: whether a shape or text element was drawn into the tree.
  std::vector<std::uint8_t> drawn_;
  std::vector<Viewport> viewports_;
  // Finished clips by element index; elements that refer to the same clip share one object.
  std::map<int, std::shared_ptr<const svg_tree::ClipPath>> clips_;
  std::set<int> clips_busy_;
  // The optional inside the map lets a gradient without stops be remembered as such, so it isn't
  // resolved again at each reference. A null in the pattern cache does the same for a tile without
  // area.
  std::map<int, std::optional<std::shared_ptr<const svg_tree::Gradient>>> gradients_;
  std::map<int, std::shared_ptr<const svg_tree::Pattern>> patterns_;
  // Made at the first text element converted and reused for later ones, so a document without text
  // builds none.
  std::unique_ptr<svg_text::Layout> layout_;
};

// Guards the conversion depth and the list of elements being converted.
class Enter {
 public:
  Enter(int& depth, std::vector<int>& active, int node) : depth_(depth), active_(active) {
    ++depth_;
    active_.push_back(node);
  }
  ~Enter() {
    --depth_;
    active_.pop_back();
  }
  // A copy would lower the depth and pop the list a second time. With one object per scope, both
  // are restored on every return path, in reverse order of entry.
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;

 private:
  int& depth_;
  std::vector<int>& active_;
};

// `abs` maps the parent's user space to the document; convert_element adds each child's own
// transform to it. The error is tested between siblings, so a failure deep in the tree ends every
// enclosing loop.
void Converter::convert_children(int parent, const Style& st, const Affine2& abs, Group& out) {
  for (int c = doc_.node(parent).first_child; c >= 0 && error_.empty(); c = doc_.node(c).next_sibling) {
    convert_element(c, st, abs, out);
  }
}

// An opacity that can't be read leaves 1, and a clip or mask reference that finds nothing, or an
// element of another kind, is ignored. Resolving a clip converts its content, so this call can
// recurse into convert_element, can set the error and needs a current viewport.
GroupAttrs Converter::group_attrs(int i) {
  GroupAttrs g;
  if (auto v = doc_.prop(i, Prop::Opacity)) {
    if (auto a = alpha_value(*v)) g.opacity = *a;
  }
  if (auto v = doc_.prop(i, Prop::ClipPath)) {
    if (auto id = svg_style::url_id(*v)) {
      if (auto target = doc_.find_id(*id); target && doc_.node(*target).tag == Tag::ClipPath) {
        g.clip = resolve_clip(*target);
      }
    }
  }
  // A mask is recorded only as a flag; its content isn't converted.
  if (auto v = doc_.prop(i, Prop::Mask)) {
    if (auto id = svg_style::url_id(*v)) {
      if (auto target = doc_.find_id(*id); target && doc_.node(*target).tag == Tag::Mask) g.mask = true;
    }
  }
  return g;
}

// The transform of an element within its parent's user space: the CSS
// `transform` property when the cascade set it, else the `transform`
// attribute, turned about `transform-origin` (whose percentages and keywords
// refer to the viewport the element is in). None without a transform, or
// when it is malformed or not finite.
std::optional<Affine2> Converter::local_transform(int i, const Style& st) {
  const Viewport& vp = viewport();
  const svg_values::ReferenceBox box{vp.width, vp.height, st.dpi, st.font_size};
  std::optional<Affine2> m;
  // The property wins by being set, not by being readable: when it fails to parse, the attribute
  // isn't tried and the element has no transform.
  if (auto css = doc_.prop(i, Prop::Transform)) {
    m = svg_values::parse_css_transform(*css, box);
  } else if (auto t = doc_.attr(i, "transform")) {
    m = svg_values::parse_transform(*t);
  }
  if (!m) return std::nullopt;
  if (auto o = doc_.prop(i, Prop::TransformOrigin)) {
    // The origin is moved to zero, the transform applied, and the origin moved back. With origin
    // (10, 0) and a scale of 2, x = 10 goes to 0, 0 and then 10, so it stays put, while x = 15
    // goes to 5, 10 and then 20.
    if (auto p = svg_values::parse_transform_origin(*o, box); p && (p->x != 0.0 || p->y != 0.0)) {
      m = geom2d::affine2_compose(geom2d::affine2_translate(p->x, p->y),
                                  geom2d::affine2_compose(*m, geom2d::affine2_translate(-p->x, -p->y)));
    }
  }
  // Callers treat none as the identity, so such an element stays where its parent puts it and no
  // infinite or NaN entries reach the bounds of what lies below.
  if (!geom2d::affine2_is_finite(*m)) return std::nullopt;
  return m;
}

// The style an element has from its place in the document, whatever refers to it. The ancestors
// are collected upwards and then derived from the root down, because each step needs its parent's
// finished style. Clip paths and `currentColor` in gradient stops use it, as they inherit from
// where they are defined.
Style Converter::document_style(int node) {
  std::vector<int> chain;
  for (int n = node; n >= 0; n = doc_.node(n).parent) chain.push_back(n);
  Style st = initial_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    st = svg_style::derive_style(st, doc_, *it, viewport());
  return st;
}

// The content is converted from the identity, so its leaves are placed relative to the clip, whose
// own transform is held apart in `transform`. A clip without drawable children still gives an
// object with an empty root, which differs from null: null marks a cycle, and the element that
// referred to it is then treated as unclipped.
std::shared_ptr<const svg_tree::ClipPath> Converter::resolve_clip(int node) {
  if (auto it = clips_.find(node); it != clips_.end()) return it->second;
  if (clips_busy_.count(node)) return nullptr;  // a clip path that clips itself
  // Marked before anything below can refer back. If A is clipped by B and B by A, resolving A
  // enters B, B asks for A and gets null, so B ends without a clip and A is clipped by B. The null
  // itself isn't cached.
  clips_busy_.insert(node);
  auto cp = std::make_shared<svg_tree::ClipPath>();
  cp->id = std::string(doc_.id(node));
  if (auto u = doc_.attr(node, "clipPathUnits"); u && svg_values::trim(*u) == "objectBoundingBox") {
    cp->units = svg_tree::Units::ObjectBoundingBox;
  }
  const Style st = document_style(node);
  cp->transform = local_transform(node, st).value_or(Affine2{});
  if (auto v = doc_.prop(node, Prop::ClipPath)) {
    if (auto id = svg_style::url_id(*v)) {
      if (auto target = doc_.find_id(*id); target && doc_.node(*target).tag == Tag::ClipPath) {
        cp->clip_path = resolve_clip(*target);
      }
    }
  }
  // Only shapes, text and `use` of them take part in a clip.
  for (int c = doc_.node(node).first_child; c >= 0 && error_.empty(); c = doc_.node(c).next_sibling) {
    const Tag t = doc_.node(c).tag;
    if (is_graphic(t) || t == Tag::Text || t == Tag::Use) convert_element(c, st, Affine2{}, cp->root);
  }
  clips_busy_.erase(node);
  std::shared_ptr<const svg_tree::ClipPath> result = std::move(cp);
  clips_.emplace(node, result);
  return result;
}

// The central dispatch: filters the element, derives its style and absolute transform, and hands
// it to the method for its tag. Shapes have no method of their own and fall through to the end.
void Converter::convert_element(int i, const Style& parent_style, const Affine2& parent_abs, Group& out) {
  const svg_style::Node& n = doc_.node(i);
  if (!is_rendered(n.tag) || !error_.empty()) return;
  // The order matters: an element ruled out by its conditions isn't counted, and count_element
  // comes last because it changes the total.
  if (!depth_allows() || !passes_conditions(doc_, i) || !count_element()) return;
  Enter enter(depth_, active_, i);
  const Style st = svg_style::derive_style(parent_style, doc_, i, viewport());
  Affine2 abs = parent_abs;
  // The parent's transform goes on the outside: a point is moved by the element's own transform
  // first and by those of its ancestors after it.
  if (auto m = local_transform(i, st)) abs = geom2d::affine2_compose(parent_abs, *m);
  switch (n.tag) {
    case Tag::G:
    case Tag::A:
    case Tag::Switch: {
      Group g = make_group(std::string(doc_.id(i)), group_attrs(i), abs);
      if (n.tag == Tag::Switch) {
        // The first child whose conditions pass.
        for (int c = n.first_child; c >= 0; c = doc_.node(c).next_sibling) {
          const Tag t = doc_.node(c).tag;
          // An unknown element is passed over, but a `foreignObject` whose conditions pass ends
          // the search with nothing drawn, since it is the chosen child. When it carries
          // requiredExtensions it fails the test, and a following `g` can be taken as the
          // fallback.
          if (t == Tag::Other || !passes_conditions(doc_, c)) continue;
          if (t == Tag::ForeignObject) break;
          convert_element(c, st, abs, g);
          break;
        }
      } else {
        convert_children(i, st, abs, g);
      }
      if (!g.children.empty()) out.children.push_back(Node{std::move(g)});
      return;
    }
    case Tag::Use:
      convert_use(i, st, abs, out);
      return;
    case Tag::Svg:
      convert_viewport(i, i, st, abs, out);
      return;
    case Tag::Image:
      convert_image(i, st, abs, out);
      return;
    case Tag::Text:
      drawn_[static_cast<std::size_t>(i)] = 1;
      convert_text(i, st, abs, out);
      return;
    default:
      break;
  }
  // Marked before the geometry is known: unused_shapes asks whether the conversion reached the
  // element, so a shape that turns out empty doesn't count as unused.
  drawn_[static_cast<std::size_t>(i)] = 1;
  PathData data = shape_data(i, st);
  // An empty shape leaves no node, adds no chords and doesn't cause its clip to be resolved.
  if (data.empty() || !count_chords(data, abs)) return;
  push_leaf(Node{make_path(i, st, std::move(data), abs)}, group_attrs(i), abs, out);
}

// Places the target as if it were a child of the `use`: it inherits the style of the `use` and
// sits in a group that carries the id, opacity, clip and mask of the `use`. A missing or
// unresolved reference draws nothing.
void Converter::convert_use(int i, const Style& st, const Affine2& abs, Group& out) {
  auto href = doc_.href(i);
  if (!href) return;
  auto target = doc_.find_href(*href);
  if (!target) return;
  // A reference to an element being converted (itself or an ancestor) would
  // never end.
  if (std::find(active_.begin(), active_.end(), *target) != active_.end()) return;
  const Tag tt = doc_.node(*target).tag;
  const Viewport& vp = viewport();
  const double x = svg_style::length_attr(doc_, i, "x", st, vp, 'x', 0.0);
  const double y = svg_style::length_attr(doc_, i, "y", st, vp, 'y', 0.0);
  // The shift is innermost, so the transform of the `use` acts on it too: with scale(2) and x =
  // 10, the target's origin lands at 20.
  const Affine2 use_abs = geom2d::affine2_compose(abs, geom2d::affine2_translate(x, y));
  Group g = make_group(std::string(doc_.id(i)), group_attrs(i), use_abs);
  if (tt == Tag::Symbol || tt == Tag::Svg) {
    // Other targets get this check and their Enter from convert_element. These go straight to
    // convert_viewport, so it is done here; the entry also lets a `use` inside the symbol that
    // refers back to it be recognised.
    if (!depth_allows()) return;
    Enter enter(depth_, active_, *target);
    convert_viewport(*target, i, st, use_abs, g);
  } else if (is_rendered(tt)) {
    convert_element(*target, st, use_abs, g);
  }
  if (!g.children.empty()) out.children.push_back(Node{std::move(g)});
}

// A nested `svg`, or a `symbol` or `svg` instantiated by a `use` (`i_size`,
// whose width and height then take precedence).
void Converter::convert_viewport(int target, int i_size, const Style& st, const Affine2& abs, Group& out) {
  const bool via_use = target != i_size;
  // For a nested `svg`, `st` is already its own style. Through a `use` it is that of the `use`,
  // from which the target's has still to be derived.
  const Style tst = via_use ? svg_style::derive_style(st, doc_, target, viewport()) : st;
  const Viewport& vp = viewport();
  double x = 0.0, y = 0.0;
  // The position of a `symbol` isn't read; it starts at the origin the `use` has set.
  if (doc_.node(target).tag == Tag::Svg) {
    x = svg_style::length_attr(doc_, target, "x", tst, vp, 'x', 0.0);
    y = svg_style::length_attr(doc_, target, "y", tst, vp, 'y', 0.0);
  }
  // A size on the `use` is taken first, with the style of the `use`, then the target's own, and
  // without either the whole side of the outer viewport. In a viewport 200 wide, width="50%" gives
  // 100 and no width at all gives 200.
  auto size = [&](std::string_view name, char axis) {
    const double full = axis == 'x' ? vp.width : vp.height;
    if (via_use && doc_.attr(i_size, name))
      return svg_style::length_attr(doc_, i_size, name, st, vp, axis, full);
    return svg_style::length_attr(doc_, target, name, tst, vp, axis, full);
  };
  const double w = size("width", 'x');
  const double h = size("height", 'y');
  // Written as negated comparisons so that NaN is turned away along with zero and negative sizes.
  if (!(w > 0.0) || !(h > 0.0)) return;
  Affine2 t = geom2d::affine2_translate(x, y);
  // Without a readable viewBox the children measure in the outer units. With "0 0 50 50" in a
  // viewport of 100 by 100 they are scaled by 2, and their percentages are then taken of 50, not
  // of 100.
  Viewport inner{w, h};
  if (auto vb_text = doc_.attr(target, "viewBox")) {
    if (auto vb = svg_values::parse_view_box(*vb_text)) {
      const auto ar = svg_values::parse_aspect_ratio(doc_.attr(target, "preserveAspectRatio").value_or(""));
      t = geom2d::affine2_compose(t, svg_values::view_box_transform(*vb, ar, w, h));
      inner = {vb->width, vb->height};
    }
  }
  const Affine2 inner_abs = geom2d::affine2_compose(abs, t);
  Group g = via_use ? make_group({}, {}, inner_abs)
                    : make_group(std::string(doc_.id(target)), group_attrs(target), inner_abs);
  // Pushed only now: the element's own size, style and clip refer to the outer viewport, and only
  // its children to the inner one.
  viewports_.push_back(inner);
  convert_children(target, tst, inner_abs, g);
  viewports_.pop_back();
  if (g.children.empty()) return;
  // A viewport clips what overflows it unless its overflow is visible: the
  // clip is recorded (not applied) when something does overflow.
  const auto overflow = doc_.prop(target, Prop::Overflow);
  // A missing overflow property counts as hidden. A group that already has a clip of its own keeps
  // it, as it holds only one.
  if (!(overflow && (*overflow == "visible" || *overflow == "auto")) && !g.clip_path) {
    // The rectangle is given in the space of `abs`, before the viewBox transform, hence the
    // inverse of `abs` and not of `inner_abs`. When `abs` has no inverse, no clip is recorded.
    if (auto back = geom2d::affine2_invert(abs); back && overflows(g, *back, {x, y, w, h})) {
      auto clip = std::make_shared<svg_tree::ClipPath>();
      clip->viewport = true;
      clip->transform = abs;
      svg_tree::Path rect;
      rect.data.move_to(x, y);
      rect.data.line_to(x + w, y);
      rect.data.line_to(x + w, y + h);
      rect.data.line_to(x, y + h);
      rect.data.close();
      rect.fill = svg_tree::Fill{};
      clip->root.children.push_back(Node{std::move(rect)});
      if (via_use) {
        // The use's group holds the content: clip it there.
        Group inner_group = make_group({}, {}, inner_abs);
        inner_group.clip_path = std::move(clip);
        inner_group.children = std::move(g.children);
        out.children.push_back(Node{std::move(inner_group)});
        return;
      }
      g.clip_path = std::move(clip);
    }
  }
  if (via_use) {
    // Without a clip the unnamed wrapper carries nothing, and the children already hold absolute
    // transforms, so they can move up into the group of the `use` unchanged.
    for (Node& c : g.children) out.children.push_back(std::move(c));
  } else {
    out.children.push_back(Node{std::move(g)});
  }
}

// Records where an image lies and what kind it is; its data isn't decoded. Without an href there
// is no node, and a negative side gives none either, but a missing width or height counts as 0 and
// the image is kept.
void Converter::convert_image(int i, const Style& st, const Affine2& abs, Group& out) {
  auto href = doc_.href(i);
  if (!href || svg_values::trim(*href).empty()) return;
  const Viewport& vp = viewport();
  svg_tree::Image img;
  img.id = std::string(doc_.id(i));
  img.visible = st.visible && !st.display_hidden;
  img.view = {svg_style::length_attr(doc_, i, "x", st, vp, 'x', 0.0),
              svg_style::length_attr(doc_, i, "y", st, vp, 'y', 0.0),
              svg_style::length_attr(doc_, i, "width", st, vp, 'x', 0.0),
              svg_style::length_attr(doc_, i, "height", st, vp, 'y', 0.0)};
  if (img.view.width < 0.0 || img.view.height < 0.0) return;
  const std::string_view h = svg_values::trim(*href);
  if (h.substr(0, 5) == "data:") {
    const std::string_view rest = h.substr(5);
    // "data:image/png;base64,AAAA" gives "image/png". When neither separator is there, the search
    // returns npos, and as a length that takes the whole rest.
    const auto end = rest.find_first_of(";,");
    img.media_type = std::string(svg_values::trim(rest.substr(0, end)));
  } else {
    img.external = true;
  }
  img.abs_transform = abs;
  push_leaf(Node{std::move(img)}, group_attrs(i), abs, out);
}

// Builds the outline in the element's own user space and leaves the transform to the caller.
// Missing attributes take their fallback, and sizes that aren't positive lead to empty data, which
// convert_element drops.
PathData Converter::shape_data(int i, const Style& st) {
  const Viewport& vp = viewport();
  PathData d;
  auto len = [&](std::string_view name, char axis, double fallback) {
    return svg_style::length_attr(doc_, i, name, st, vp, axis, fallback);
  };
  // A corner or ellipse radius; none for "auto", a negative or a malformed
  // value, which take the other radius.
  auto radius = [&](std::string_view name, char axis) -> std::optional<double> {
    if (!doc_.attr(i, name)) return std::nullopt;
    // The fallback of -1 makes an unreadable value fail the test just as a negative one does.
    if (double v = len(name, axis, -1); v >= 0) return v;
    return std::nullopt;
  };
  switch (doc_.node(i).tag) {
    case Tag::Path:
      if (auto v = doc_.attr(i, "d")) d = svg_values::parse_path_data(*v);
      break;
    case Tag::Rect: {
      const double x = len("x", 'x', 0), y = len("y", 'y', 0);
      const double w = len("width", 'x', 0), h = len("height", 'y', 0);
      if (!(w > 0) || !(h > 0)) break;
      // rx and ry: a missing or negative one takes the other's value.
      std::optional<double> rx = radius("rx", 'x');
      std::optional<double> ry = radius("ry", 'y');
      if (!rx) rx = ry;
      if (!ry) ry = rx;
      // Each radius is limited to half its side, so that opposite corners meet at most. A
      // rectangle of 10 by 4 with rx = 8 and no ry has 8 for both, which become 5 and 2.
      const double r_x = std::min(rx.value_or(0.0), w / 2);
      const double r_y = std::min(ry.value_or(0.0), h / 2);
      if (r_x > 0 && r_y > 0) {
        // The outline runs clockwise on the screen from the end of the top left corner, each arc
        // starting at the point just reached. Where a radius is half its side, the straight piece
        // between two corners has no length.
        d.move_to(x + r_x, y);
        d.line_to(x + w - r_x, y);
        svg_values::append_arc(d, x + w - r_x, y, r_x, r_y, 0, false, true, x + w, y + r_y);
        d.line_to(x + w, y + h - r_y);
        svg_values::append_arc(d, x + w, y + h - r_y, r_x, r_y, 0, false, true, x + w - r_x, y + h);
        d.line_to(x + r_x, y + h);
        svg_values::append_arc(d, x + r_x, y + h, r_x, r_y, 0, false, true, x, y + h - r_y);
        d.line_to(x, y + r_y);
        svg_values::append_arc(d, x, y + r_y, r_x, r_y, 0, false, true, x + r_x, y);
      } else {
        d.move_to(x, y);
        d.line_to(x + w, y);
        d.line_to(x + w, y + h);
        d.line_to(x, y + h);
      }
      d.close();
      break;
    }
    case Tag::Circle:
    case Tag::Ellipse: {
      const double cx = len("cx", 'x', 0), cy = len("cy", 'y', 0);
      double rx = 0, ry = 0;
      if (doc_.node(i).tag == Tag::Circle) {
        rx = ry = len("r", 'd', 0);
      } else {
        // rx and ry: a missing one takes the other's value.
        const std::optional<double> ax = radius("rx", 'x');
        const std::optional<double> ay = radius("ry", 'y');
        rx = ax.value_or(ay.value_or(0.0));
        ry = ay.value_or(ax.value_or(0.0));
      }
      if (!(rx > 0) || !(ry > 0)) break;
      // An SVG arc whose ends coincide draws nothing, so a closed ellipse can't be a single arc;
      // it is made of four quarters starting at the rightmost point.
      d.move_to(cx + rx, cy);
      svg_values::append_arc(d, cx + rx, cy, rx, ry, 0, false, true, cx, cy + ry);
      svg_values::append_arc(d, cx, cy + ry, rx, ry, 0, false, true, cx - rx, cy);
      svg_values::append_arc(d, cx - rx, cy, rx, ry, 0, false, true, cx, cy - ry);
      svg_values::append_arc(d, cx, cy - ry, rx, ry, 0, false, true, cx + rx, cy);
      d.close();
      break;
    }
    case Tag::Line:
      d.move_to(len("x1", 'x', 0), len("y1", 'y', 0));
      d.line_to(len("x2", 'x', 0), len("y2", 'y', 0));
      break;
    case Tag::Polyline:
    case Tag::Polygon: {
      auto v = doc_.attr(i, "points");
      if (!v) break;
      // Pairs up to the first malformed number; an odd last number is dropped.
      svg_values::Scanner sc{*v};
      sc.skip_spaces();
      std::vector<double> nums;
      while (!sc.at_end()) {
        auto x = sc.number();
        if (!x) break;
        nums.push_back(*x);
        sc.skip_comma_spaces();
      }
      // Two points are the least that draw a line. With "0,0 10,0 10" five numbers are read, the
      // loop below adds (10, 0), and the fifth has no partner and is left.
      if (nums.size() < 4) break;
      d.move_to(nums[0], nums[1]);
      for (std::size_t k = 2; k + 1 < nums.size(); k += 2) d.line_to(nums[k], nums[k + 1]);
      if (doc_.node(i).tag == Tag::Polygon) d.close();
      break;
    }
    default:
      break;
  }
  // Data that only moves draws nothing.
  bool draws = false;
  for (svg_tree::Verb v : d.verbs) draws |= v != svg_tree::Verb::Move;
  if (!draws) d = PathData{};
  return d;
}

// Lists the element itself and then what its hrefs lead to, nearest first, so that first_in_chain
// prefers an element's own attribute to an inherited one. It ends at an unresolved reference, a
// tag that isn't accepted, a repeated element or the length limit: a to b and back to a gives a,
// b. `accept` is a plain function pointer, so a lambda passed here can't capture.
std::vector<int> Converter::href_chain(int node, bool (*accept)(Tag)) {
  std::vector<int> chain{node};
  int cur = node;
  while (static_cast<int>(chain.size()) < kMaxHrefChain) {
    auto h = doc_.href(cur);
    if (!h) break;
    auto next = doc_.find_href(*h);
    if (!next || !accept(doc_.node(*next).tag)) break;
    if (std::find(chain.begin(), chain.end(), *next) != chain.end()) break;
    chain.push_back(*next);
    cur = *next;
  }
  return chain;
}

// Each attribute is searched along the chain separately, so the units may come from one element
// and x1 from another, while the stops are taken together from a single one. The kind, linear or
// radial, follows the tag of `node` itself. None means that no stops were found and nothing is
// painted.
std::optional<std::shared_ptr<const svg_tree::Gradient>> Converter::resolve_gradient(int node) {
  if (auto it = gradients_.find(node); it != gradients_.end()) return it->second;
  const auto chain =
      href_chain(node, [](Tag t) { return t == Tag::LinearGradient || t == Tag::RadialGradient; });
  auto first_attr = [&](std::string_view name) { return first_in_chain(doc_, chain, name); };
  auto g = std::make_shared<svg_tree::Gradient>();
  g->id = std::string(doc_.id(node));
  // The units have to be settled before the coordinates, because `coord` reads them. Any other
  // value leaves the units as the gradient starts with.
  if (auto u = first_attr("gradientUnits"); u && svg_values::trim(*u) == "userSpaceOnUse") {
    g->units = svg_tree::Units::UserSpaceOnUse;
  }
  if (auto t = first_attr("gradientTransform")) {
    g->transform = svg_values::parse_transform(*t).value_or(Affine2{});
  }
  if (auto sp = first_attr("spreadMethod")) {
    const auto v = svg_values::trim(*sp);
    if (v == "reflect") g->spread = svg_tree::SpreadMethod::Reflect;
    if (v == "repeat") g->spread = svg_tree::SpreadMethod::Repeat;
  }
  const bool radial = doc_.node(node).tag == Tag::RadialGradient;
  // In bounding box units "25%" and "0.25" both give 0.25. In user space with a viewport 200 wide,
  // "25%" gives 50 and a missing x2, whose default fraction is 1, gives 200. Radii take the
  // viewport's diagonal measure as their base.
  auto coord = [&](std::string_view name, double def_fraction, char axis) {
    const Viewport& vp = viewport();
    auto v = first_attr(name);
    std::optional<svg_values::Length> l;
    if (v) l = svg_values::parse_length(*v);
    if (g->units == svg_tree::Units::ObjectBoundingBox) {
      if (!l) return def_fraction;
      return l->unit == svg_values::LengthUnit::Percent ? l->value / 100.0 : l->value;
    }
    const double base = axis == 'x' ? vp.width : (axis == 'y' ? vp.height : vp.diagonal());
    if (!l) return def_fraction * base;
    return svg_values::to_user_units(*l, {opt_.dpi, opt_.font_size, base});
  };
  if (radial) {
    g->coords[0] = coord("cx", 0.5, 'x');
    g->coords[1] = coord("cy", 0.5, 'y');
    g->coords[2] = coord("r", 0.5, 'd');
    // The focus falls back to the centre as resolved just above, so the centre has to come first.
    // Radial coordinates are stored as centre, radius, focus and focal radius; linear ones as
    // start and end point.
    g->coords[3] = first_attr("fx") ? coord("fx", 0.5, 'x') : g->coords[0];
    g->coords[4] = first_attr("fy") ? coord("fy", 0.5, 'y') : g->coords[1];
    g->coords[5] = coord("fr", 0.0, 'd');
  } else {
    g->coords[0] = coord("x1", 0.0, 'x');
    g->coords[1] = coord("y1", 0.0, 'y');
    g->coords[2] = coord("x2", 1.0, 'x');
    g->coords[3] = coord("y2", 0.0, 'y');
  }
  // Stops: from the first element of the chain that has any.
  for (int n : chain) {
    bool any = false;
    double last = 0.0;
    for (int c = doc_.node(n).first_child; c >= 0; c = doc_.node(c).next_sibling) {
      if (doc_.node(c).tag != Tag::Stop) continue;
      any = true;
      svg_tree::GradientStop s;
      if (auto off = doc_.attr(c, "offset")) {
        if (auto a = alpha_value(*off)) s.offset = *a;
      }
      // Offsets never go down: 0, 0.6, 0.4 become 0, 0.6, 0.6.
      s.offset = std::max(s.offset, last);
      last = s.offset;
      // A missing or unreadable stop colour leaves the value this starts with. Its alpha is
      // multiplied by the stop's opacity below: 0.5 and 0.5 give 0.25.
      svg_values::ColorValue color;
      if (auto sc = doc_.prop(c, Prop::StopColor)) {
        if (*sc == "currentColor" || *sc == "currentcolor") {
          color = document_style(c).color;
        } else if (auto cv = svg_values::parse_color(*sc)) {
          color = *cv;
        }
      }
      s.color = color.color;
      s.opacity = color.alpha;
      if (auto so = doc_.prop(c, Prop::StopOpacity)) {
        if (auto a = alpha_value(*so)) s.opacity *= *a;
      }
      g->stops.push_back(s);
    }
    if (any) break;
  }
  std::optional<std::shared_ptr<const svg_tree::Gradient>> result;
  if (!g->stops.empty()) result = std::shared_ptr<const svg_tree::Gradient>(std::move(g));
  gradients_.emplace(node, result);
  return result;
}

// Resolves the tile's rectangle, units and transform; the pattern's content isn't converted. Null,
// which is cached as well, means that the tile has no positive width and height, and the paint
// then draws nothing.
std::shared_ptr<const svg_tree::Pattern> Converter::resolve_pattern(int node) {
  if (auto it = patterns_.find(node); it != patterns_.end()) return it->second;
  const auto chain = href_chain(node, [](Tag t) { return t == Tag::Pattern; });
  auto first_attr = [&](std::string_view name) { return first_in_chain(doc_, chain, name); };
  auto p = std::make_shared<svg_tree::Pattern>();
  p->id = std::string(doc_.id(node));
  if (auto u = first_attr("patternUnits"); u && svg_values::trim(*u) == "userSpaceOnUse") {
    p->units = svg_tree::Units::UserSpaceOnUse;
  }
  if (auto u = first_attr("patternContentUnits"); u && svg_values::trim(*u) == "objectBoundingBox") {
    p->content_units = svg_tree::Units::ObjectBoundingBox;
  }
  if (auto t = first_attr("patternTransform")) {
    p->transform = svg_values::parse_transform(*t).value_or(Affine2{});
  }
  auto num = [&](std::string_view name) {
    auto v = first_attr(name);
    if (!v) return 0.0;
    auto l = svg_values::parse_length(*v);
    if (!l) return 0.0;
    if (l->unit == svg_values::LengthUnit::Percent) return l->value / 100.0;
    return svg_values::to_user_units(*l, {opt_.dpi, opt_.font_size, 100.0});
  };
  p->rect = {num("x"), num("y"), num("width"), num("height")};
  std::shared_ptr<const svg_tree::Pattern> result;
  if (p->rect.width > 0 && p->rect.height > 0) result = std::move(p);
  patterns_.emplace(node, result);
  return result;
}

// `alpha` goes in as the fill or stroke opacity and comes out multiplied by the colour's own
// alpha: 0.5 and 0.5 give 0.25. For a gradient of several stops or a pattern it stays as it was,
// since each stop keeps its own opacity. None means that nothing is painted.
std::optional<svg_tree::Paint> Converter::resolve_paint(const svg_style::PaintSpec& spec, const Style& st,
                                                        double& alpha) {
  using Kind = svg_style::PaintSpec::Kind;
  auto color_paint = [&](Kind kind, const svg_values::ColorValue& c) -> std::optional<svg_tree::Paint> {
    svg_tree::Paint p;
    if (kind == Kind::CurrentColor) {
      p.color = st.color.color;
      alpha *= st.color.alpha;
      return p;
    }
    if (kind == Kind::Color) {
      p.color = c.color;
      alpha *= c.alpha;
      return p;
    }
    return std::nullopt;
  };
  if (spec.kind != Kind::Url) return color_paint(spec.kind, spec.color);
  auto target = doc_.find_id(spec.url);
  // An id that finds nothing, or an element that is no paint server, leads to the fallback at the
  // end. A gradient without stops or a pattern without area doesn't: the paint is then none,
  // whatever the fallback says.
  const Tag t = target ? doc_.node(*target).tag : Tag::Other;
  if (t == Tag::LinearGradient || t == Tag::RadialGradient) {
    auto g = resolve_gradient(*target);
    if (!g) return std::nullopt;  // no stops: paints nothing
    const svg_tree::Gradient& gr = **g;
    svg_tree::Paint p;
    // A single stop has nothing to blend with and becomes a plain colour.
    if (gr.stops.size() == 1) {
      p.color = gr.stops[0].color;
      alpha *= gr.stops[0].opacity;
      return p;
    }
    p.kind =
        t == Tag::LinearGradient ? svg_tree::PaintKind::LinearGradient : svg_tree::PaintKind::RadialGradient;
    p.color = gr.stops[0].color;
    p.gradient = *g;
    return p;
  }
  if (t == Tag::Pattern) {
    auto pat = resolve_pattern(*target);
    if (!pat) return std::nullopt;
    svg_tree::Paint p;
    p.kind = svg_tree::PaintKind::Pattern;
    p.pattern = std::move(pat);
    return p;
  }
  return color_paint(spec.fallback, spec.fallback_color);
}

std::optional<svg_tree::Fill> Converter::make_fill(const Style& st) {
  double alpha = st.fill_opacity;
  auto paint = resolve_paint(st.fill, st, alpha);
  if (!paint) return std::nullopt;
  svg_tree::Fill f;
  f.paint = std::move(*paint);
  f.opacity = alpha;
  f.rule = st.fill_rule;
  return f;
}

std::optional<svg_tree::Stroke> Converter::make_stroke(const Style& st) {
  // A width that is zero, negative, infinite or NaN means no stroke at all, and its paint isn't
  // resolved.
  if (!(st.stroke_width > 0.0) || !std::isfinite(st.stroke_width)) return std::nullopt;
  double alpha = st.stroke_opacity;
  auto paint = resolve_paint(st.stroke, st, alpha);
  if (!paint) return std::nullopt;
  svg_tree::Stroke s;
  s.paint = std::move(*paint);
  s.opacity = alpha;
  s.width = st.stroke_width;
  s.miter_limit = st.miter_limit;
  s.cap = st.line_cap;
  s.join = st.line_join;
  s.dasharray = st.dasharray;
  s.dash_offset = st.dasharray.empty() ? 0.0 : st.dash_offset;
  return s;
}

svg_tree::Path Converter::make_path(int i, const Style& st, PathData data, const Affine2& abs) {
  svg_tree::Path p;
  p.id = std::string(doc_.id(i));
  p.fill = make_fill(st);
  p.stroke = make_stroke(st);
  // A path with neither fill nor stroke stays in the tree as invisible, so it still counts towards
  // chords and the document's extent.
  p.visible = st.visible && !st.display_hidden && (p.fill || p.stroke);
  p.data = std::move(data);
  p.abs_transform = abs;
  return p;
}

// ---- text ----

void Converter::push_text(std::string_view text, const Style& st, std::uint32_t span, TextBuild& tb) {
  // Folds white space while appending. The flag for the last space lives in `tb`, not here, so
  // runs fold across element borders: "a " followed by a tspan holding " b" gives "a b".
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::decode(text, pos);
    // Bytes that don't decode become the replacement character instead of ending the text.
    char32_t c = cp.value_or(U'\uFFFD');
    bool collapsible = false;
    // Done in both modes: with preserved space a line break still turns into a space, but each one
    // is kept.
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (!st.preserve_space && c == ' ') {
      if (tb.prev_collapsible_space) continue;
      collapsible = true;
    }
    tb.prev_collapsible_space = collapsible;
    svg_text::Char ch;
    ch.code = c;
    ch.span = span;
    tb.input.chars.push_back(ch);
    tb.collapsible.push_back(collapsible);
  }
}

// Adds the element's span and its positioned entry before any of its characters and then descends,
// so outer entries stand before inner ones. convert_text relies on that order, as later entries
// overwrite what earlier ones set.
void Converter::collect_text(int i, const Style& st, TextBuild& tb) {
  const std::uint32_t span = static_cast<std::uint32_t>(tb.input.spans.size());
  {
    svg_text::Span s;
    s.font.font_families = svg_style::parse_font_families(st.font_family);
    s.font.font_size = st.font_size;
    s.font.font_weight = st.font_weight;
    s.font.font_style = st.font_style;
    s.font.font_stretch = st.font_stretch;
    s.font.letter_spacing = st.letter_spacing;
    s.font.word_spacing = st.word_spacing;
    s.anchor = st.text_anchor;
    s.fill = make_fill(st);
    s.stroke = make_stroke(st);
    s.visible = st.visible && !st.display_hidden;
    tb.input.spans.push_back(std::move(s));
  }
  // An index and not a reference, because nested calls append to the vector and may move it.
  const std::size_t entry = tb.positioned.size();
  tb.positioned.push_back({i, tb.input.chars.size(), 0, st, viewport()});
  const xml::Element& e = *doc_.node(i).element;
  // Two lists are walked in step: the XML children include pieces of text, those of `doc_` only
  // elements. `child` therefore has to advance for each element, before it is decided whether that
  // element is skipped.
  int child = doc_.node(i).first_child;
  for (const xml::Node& kid : e.children) {
    if (!kid.is_element()) {
      push_text(kid.text, st, span, tb);
      continue;
    }
    const int c = child;
    child = doc_.node(c).next_sibling;
    const Tag t = doc_.node(c).tag;
    if (t != Tag::Tspan && t != Tag::A && t != Tag::TextPath) continue;
    if (!passes_conditions(doc_, c)) continue;
    if (!count_element() || !depth_allows()) return;
    Enter enter(depth_, active_, c);
    const Style cst = svg_style::derive_style(st, doc_, c, viewport());
    collect_text(c, cst, tb);
  }
  tb.positioned[entry].end = tb.input.chars.size();
}

void Converter::convert_text(int i, const Style& st, const Affine2& abs, Group& out) {
  TextBuild tb;
  collect_text(i, st, tb);
  // Trailing white space of the whole element goes.
  while (!tb.input.chars.empty() && tb.collapsible.back()) {
    // Both vectors are indexed by character and have to shrink together.
    tb.input.chars.pop_back();
    tb.collapsible.pop_back();
  }
  const std::size_t count = tb.input.chars.size();
  // Positioning attributes, outer elements first so that inner ones win.
  for (auto& p : tb.positioned) {
    const std::size_t end = std::min(p.end, count);
    if (p.begin >= end) continue;
    // Values go one by one to the characters from the element's first on. Surplus values are
    // dropped, and characters beyond the list keep what an outer element gave them. With x="0 10
    // 20" on a text "abc" whose "bc" is a tspan with x="50", a gets 0, b gets 50 and c keeps 20.
    auto apply = [&](std::string_view name, char axis, auto setter) {
      auto v = doc_.attr(p.node, name);
      if (!v) return;
      auto list = svg_values::parse_length_list(*v);
      if (!list) return;
      const double base = axis == 'x' ? p.viewport.width : p.viewport.height;
      for (std::size_t k = 0; k < list->size() && p.begin + k < end; ++k) {
        setter(tb.input.chars[p.begin + k],
               svg_values::to_user_units((*list)[k], {p.style.dpi, p.style.font_size, base}));
      }
    };
    apply("x", 'x', [](svg_text::Char& c, double v) { c.x = v; });
    apply("y", 'y', [](svg_text::Char& c, double v) { c.y = v; });
    apply("dx", 'x', [](svg_text::Char& c, double v) { c.dx = v; });
    apply("dy", 'y', [](svg_text::Char& c, double v) { c.dy = v; });
    if (auto v = doc_.attr(p.node, "rotate")) {
      if (auto list = svg_values::parse_number_list(*v); list && !list->empty()) {
        for (std::size_t k = p.begin; k < end; ++k) {
          // Unlike the lists above, the last angle carries on to the end of the element: "10 20"
          // over four characters gives 10, 20, 20, 20.
          tb.input.chars[k].rotate = (*list)[std::min(k - p.begin, list->size() - 1)];
        }
      }
    }
  }
  if (!layout_) layout_ = std::make_unique<svg_text::Layout>(opt_.fonts, opt_.default_font_family);
  svg_text::Output laid = layout_->layout(tb.input);
  svg_tree::Text text;
  text.id = std::string(doc_.id(i));
  text.visible = st.visible && !st.display_hidden;
  text.abs_transform = abs;
  text.chunks = std::move(laid.chunks);
  text.outlines.id = text.id;
  text.outlines.abs_transform = abs;
  for (svg_tree::Path& p : laid.paths) {
    // Past the bound the whole text is dropped; the error just set makes the parse fail anyway.
    if (!count_chords(p.data, abs)) return;
    p.abs_transform = abs;
    text.outlines.children.push_back(Node{std::move(p)});
  }
  push_leaf(Node{std::move(text)}, group_attrs(i), abs, out);
}

// ---- document ----

struct Extent {
  double max_x = 0.0;
  double max_y = 0.0;
  bool any = false;
  // The first finite point sets both values outright, so content that lies wholly at negative
  // coordinates isn't reported as reaching 0: a single point (-5, -2) gives -5 and -2.
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    max_x = any ? std::max(max_x, x) : x;
    max_y = any ? std::max(max_y, y) : y;
    any = true;
  }
};

// Extends the extent by everything below the group, in document coordinates. For a path the far
// corner of its bounds is enough, as only the maxima are kept.
void content_extent(const Group& g, Extent& ext) {
  for (const Node& n : g.children) {
    if (const auto* sub = std::get_if<Group>(&n.item)) {
      content_extent(*sub, ext);
    } else if (const auto* p = std::get_if<svg_tree::Path>(&n.item)) {
      if (auto r = svg_tree::path_bounds(p->data, p->abs_transform))
        ext.add(r->x + r->width, r->y + r->height);
    } else if (const auto* im = std::get_if<svg_tree::Image>(&n.item)) {
      // All four corners are tried, because a turned or mirrored image may have any of them
      // furthest to the right or lowest.
      for (double fx : {0.0, 1.0}) {
        for (double fy : {0.0, 1.0}) {
          const auto q = geom2d::apply_point(
              im->abs_transform, {im->view.x + fx * im->view.width, im->view.y + fy * im->view.height});
          ext.add(q.x, q.y);
        }
      }
    } else if (const auto* t = std::get_if<svg_tree::Text>(&n.item)) {
      content_extent(t->outlines, ext);
    }
  }
}

// How many elements the document holds once every `use` is expanded,
// counted without expanding anything (saturating). As in the conversion, a
// `use` of an element being counted (itself or one it is placed in) adds
// nothing. An element's count is kept and reused wherever it is met again,
// unless such a cut `use` reached outside it: then the count holds only
// where it was made, and the element is counted again wherever else it is
// met (two groups that `use` each other expand each other once wherever
// either is placed). Counting stops as soon as a total passes its bound, so
// counting again costs no more than the bound.
// Every byte of text inside text elements counts as one more element, and is
// counted on its own too: each character becomes an outline of its own, and
// a few kilobytes of text placed through nested `use` would otherwise make
// millions of them.
Converter::Expansion Converter::expanded_elements() const {
  // An explicit stack takes the place of recursion, because this runs before the conversion's
  // depth limit applies and a document may nest more deeply than the call stack allows.
  constexpr std::size_t kNotActive = std::numeric_limits<std::size_t>::max();
  const std::size_t n = doc_.nodes().size();
  // Kept counts: elements and text bytes, and whether they are known.
  std::vector<Expansion> kept(n);
  std::vector<std::uint8_t> known(n, 0);
  // The stack place of an element's innermost frame, while it has one.
  std::vector<std::size_t> active(n, kNotActive);
  struct Frame {
    int node;
    // The next child to visit, negative once all have been visited. Only then does the target of a
    // `use` get its turn, after which the frame is finished.
    int child;
    bool target_done;
    Expansion count;
    // The outermost stack place a cut `use` below this frame referred to
    // (its own place when none reached outside it).
    std::size_t reach;
    // The node's place before this frame (it may have an outer one).
    std::size_t outer;
  };
  std::vector<Frame> stack;
  const auto add = [](std::uint64_t& to, std::uint64_t v) {
    // Tested before adding, because an unsigned sum that wrapped round to a small number would
    // pass the bound.
    to = v > std::numeric_limits<std::uint64_t>::max() - to ? std::numeric_limits<std::uint64_t>::max()
                                                            : to + v;
  };
  const auto add_count = [&add](Expansion& to, const Expansion& v) {
    add(to.elements, v.elements);
    add(to.text_bytes, v.text_bytes);
  };
  const auto text_bytes = [&](int i) {
    std::uint64_t bytes = 0;
    const Tag t = doc_.node(i).tag;
    if (t != Tag::Text && t != Tag::Tspan && t != Tag::TextPath && t != Tag::A) return bytes;
    for (const xml::Node& kid : doc_.node(i).element->children) {
      if (!kid.is_element()) bytes += kid.text.size();
    }
    return bytes;
  };
  // Everything counted so far: the document's totals once counting ends.
  Expansion seen;
  const auto push = [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    const std::uint64_t bytes = text_bytes(i);
    Expansion own{1, bytes};
    add(own.elements, bytes);
    add_count(seen, own);
    // `reach` starts as the frame's own place, meaning that nothing below has referred outside it.
    // The node's previous place is saved, as the next line overwrites it.
    stack.push_back({i, doc_.node(i).first_child, false, own, stack.size(), active[k]});
    active[k] = stack.size() - 1;
  };
  push(0);
  while (!stack.empty()) {
    // The running total takes in each element at once, while a frame's count reaches its parent
    // only when the frame ends, so the bound can stop the work midway. The totals returned then
    // say only that a bound was passed, which is all run() asks.
    if (seen.elements > opt_.max_elements || seen.text_bytes > opt_.max_text_bytes) return seen;
    Frame& f = stack.back();
    const std::size_t place = stack.size() - 1;
    int next = -1;
    bool via_use = false;
    if (f.child >= 0) {
      next = f.child;
      // Advanced before descending, so that the frame goes on with the next sibling when it is on
      // top again.
      f.child = doc_.node(f.child).next_sibling;
    } else if (!f.target_done) {
      f.target_done = true;
      if (doc_.node(f.node).tag == Tag::Use) {
        if (const auto href = doc_.href(f.node)) next = doc_.find_href(*href).value_or(-1);
      }
      via_use = true;
    } else {
      const Frame done = f;
      const auto k = static_cast<std::size_t>(done.node);
      stack.pop_back();
      active[k] = done.outer;
      // Suppose A, at place 1, holds a `use` of B, and B at place 3 holds a `use` of A. That last
      // one is cut and gives a reach of 1, which is passed up to B. B isn't kept, since 1 is less
      // than 3, but A is, since 1 is its own place.
      if (done.reach >= place) {
        kept[k] = done.count;
        known[k] = 1;
      }
      if (!stack.empty()) {
        Frame& parent = stack.back();
        add_count(parent.count, done.count);
        parent.reach = std::min(parent.reach, done.reach);
      }
      continue;
    }
    if (next < 0) continue;
    const auto k = static_cast<std::size_t>(next);
    // Only a reference is cut. A plain child may also be active already, when a `use` of it leads
    // to its parent; it is then counted again, as the conversion would place it again, and its
    // frame restores the outer place when it ends.
    if (via_use && active[k] != kNotActive) {
      f.reach = std::min(f.reach, active[k]);
    } else if (known[k]) {
      add_count(f.count, kept[k]);
      add_count(seen, kept[k]);
    } else {
      // This may move the stack's storage, so `f` must not be used after it.
      push(next);
    }
  }
  return seen;
}

// Shapes and text inside <defs> or <symbol> that the conversion never drew.
// Elements come in document order, each after its parent, so one pass
// hands every element the state of its ancestors.
std::uint64_t Converter::unused_shapes() const {
  // Defined means inside a definition that a `use` could place. Elsewhere covers clips, masks,
  // patterns and unknown elements and holds for all that lies below: a `defs` inside a mask stays
  // Elsewhere, so its shapes aren't counted.
  enum State : std::uint8_t { Drawn, Defined, Elsewhere };
  const std::size_t n = doc_.nodes().size();
  std::vector<State> state(n, Drawn);
  std::uint64_t count = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const svg_style::Node& node = doc_.nodes()[i];
    const State up = node.parent >= 0 ? state[static_cast<std::size_t>(node.parent)] : Drawn;
    switch (node.tag) {
      case Tag::Defs:
      case Tag::Symbol:
        state[i] = up == Elsewhere ? Elsewhere : Defined;
        break;
      case Tag::ClipPath:
      case Tag::Mask:
      case Tag::Pattern:
      case Tag::Other:
        state[i] = Elsewhere;
        break;
      default:
        state[i] = up;
        break;
    }
    if (state[i] == Defined && (is_graphic(node.tag) || node.tag == Tag::Text) && !drawn_[i]) ++count;
  }
  return count;
}

// The order is fixed: the expansion check comes before any conversion, the root's size and
// viewport before its children, and the count of unused shapes after them, once the marks are
// complete.
std::expected<svg_tree::RenderTree, std::string> Converter::run() {
  const int root = 0;
  if (doc_.node(root).tag != Tag::Svg) return std::unexpected(std::string("the root element is not <svg>"));
  // Refused before anything is converted: a few kilobytes of nested `use`
  // can stand for billions of elements.
  const Expansion expansion = expanded_elements();
  if (expansion.elements > opt_.max_elements)
    return std::unexpected("the document expands to more than " + std::to_string(opt_.max_elements) +
                           " elements");
  if (expansion.text_bytes > opt_.max_text_bytes)
    return std::unexpected("the document's text expands to more than " + std::to_string(opt_.max_text_bytes) +
                           " characters");
  svg_tree::RenderTree tree;
  for (const xml::Attribute& a : doc_.node(root).element->attributes) {
    tree.root_attributes.emplace_back(std::string(a.qname()), std::string(a.value));
  }
  // The root's style is derived against a default viewport, because the real one depends on the
  // size worked out below and the viewport stack is still empty.
  const Style st = svg_style::derive_style(initial_, doc_, root, Viewport{});
  std::optional<svg_tree::Rect> vb;
  if (auto v = doc_.attr(root, "viewBox")) vb = svg_values::parse_view_box(*v);
  tree.view_box = vb;
  // Width and height: absolute lengths as given; a percentage is taken of
  // the view box; with one side missing, the view box's aspect ratio gives
  // it, with both missing the view box's size.
  auto side = [&](std::string_view name, double vb_size) -> std::optional<double> {
    auto v = doc_.attr(root, name);
    if (!v) return std::nullopt;
    auto l = svg_values::parse_length(*v);
    if (l && l->unit != svg_values::LengthUnit::Percent) {
      const double px = svg_values::to_user_units(*l, {opt_.dpi, st.font_size, 100.0});
      if (px > 0.0 && std::isfinite(px)) return px;
      return std::nullopt;
    }
    // A percentage needs the view box, so without one the side is unknown. With a view box 200
    // wide, "50%" gives 100, and a value that can't be read counts as the whole 200.
    if (!vb) return std::nullopt;
    const double pct = l ? l->value / 100.0 : 1.0;
    if (!(pct > 0.0) || !std::isfinite(pct)) return std::nullopt;
    return vb_size * pct;
  };
  std::optional<double> w = side("width", vb ? vb->width : 0.0);
  std::optional<double> h = side("height", vb ? vb->height : 0.0);
  if (vb) {
    // With a view box of 200 by 100 and a width of 50 alone, the height becomes 25.
    if (w && !h) h = *w * vb->height / vb->width;
    if (h && !w) w = *h * vb->width / vb->height;
    if (!w && !h) w = vb->width, h = vb->height;
  }
  Affine2 root_abs;
  // An unknown side counts as 100 here, so that percentages have a base before the drawing's
  // extent is known.
  Viewport vp{w.value_or(100.0), h.value_or(100.0)};
  if (vb) {
    const auto ar = svg_values::parse_aspect_ratio(doc_.attr(root, "preserveAspectRatio").value_or(""));
    root_abs = svg_values::view_box_transform(*vb, ar, w.value_or(vb->width), h.value_or(vb->height));
    vp = {vb->width, vb->height};
  }
  // Pushed before the root's attributes are read, as resolving its clip converts content that asks
  // for the current viewport.
  viewports_.push_back(vp);
  tree.root = make_group({}, group_attrs(root), root_abs);
  // A root that its own conditions rule out isn't a failure: the tree is returned empty, with this
  // flag set.
  tree.root_ruled_out = !passes_conditions(doc_, root);
  if (!tree.root_ruled_out) {
    Enter enter(depth_, active_, root);
    convert_children(root, st, root_abs, tree.root);
  }
  // Checked before anything is read from the tree, which is incomplete after an error.
  if (!error_.empty()) return std::unexpected(error_);
  tree.unused_shapes = unused_shapes();
  // Without a size of its own, the document reaches to the right and lower
  // edges of what it draws.
  if (!w || !h) {
    // Reached only without a view box, since one would have settled both sides above. The root
    // transform is then the identity, and the extent is in document units.
    Extent ext;
    content_extent(tree.root, ext);
    if (!w) w = (ext.any && ext.max_x > 0.0) ? ext.max_x : 100.0;
    if (!h) h = (ext.any && ext.max_y > 0.0) ? ext.max_y : 100.0;
  }
  tree.width = *w;
  tree.height = *h;
  tree.chords = chords_;
  return tree;
}

}  // namespace

std::string too_many_chords(std::uint64_t max_chords) {
  return "the document's outlines flatten into more than " + std::to_string(max_chords) + " chords";
}

std::expected<svg_tree::RenderTree, std::string> read_svg(std::string_view bytes,
                                                          const ReadOptions& options) {
  // Holds the inflated text for the whole call, because `bytes` is made to view it below while
  // parsing and conversion still go on. The tree that is returned keeps its own copies of ids and
  // attributes.
  std::string inflated;
  // Compression is recognised from the bytes themselves, and inflating stops at a bound, so a
  // small input can't grow without limit.
  if (deflate::is_gzip(bytes)) {
    auto r = deflate::inflate(bytes, deflate::Wrapper::Gzip, options.max_inflated_bytes);
    if (!r) return std::unexpected("compressed SVG: " + r.error().message);
    inflated = std::move(*r);
    bytes = inflated;
  }
  // A stop asked for ends a long parse; the caller's run ends as cancelled.
  auto doc = xml::parse(bytes, {.stop = [] { return progress::cancel_requested(); }});
  if (!doc) return std::unexpected(doc.error());
  const svg_style::Document styled(doc->root());
  Converter conv(styled, options);
  return conv.run();
}

}  // namespace corvantile::svg_read
