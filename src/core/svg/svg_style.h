#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/io/xml.h"
#include "core/svg/svg_css.h"
#include "core/svg/svg_tree.h"
#include "core/svg/svg_values.h"

// The styled element tree of an SVG document: its elements with the
// cascaded value of every presentation property (presentation attributes,
// then the rules of the document's style sheets by specificity and order,
// then `style` attributes, then the !important declarations), the id index,
// and the inherited style of an element computed from its parent's.
namespace corvantile::svg_style {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

enum class Tag : std::uint8_t {
  Other,
  Svg,
  G,
  Defs,
  Use,
  Symbol,
  Switch,
  A,
  Path,
  Rect,
  Circle,
  Ellipse,
  Line,
  Polyline,
  Polygon,
  Image,
  Text,
  Tspan,
  TextPath,
  Style,
  ClipPath,
  Mask,
  LinearGradient,
  RadialGradient,
  Stop,
  Pattern,
  ForeignObject,
};

// The presentation properties the reader uses.
enum class Prop : std::uint8_t {
  Fill,
  FillOpacity,
  FillRule,
  Stroke,
  StrokeWidth,
  StrokeOpacity,
  StrokeLinecap,
  StrokeLinejoin,
  StrokeMiterlimit,
  StrokeDasharray,
  StrokeDashoffset,
  Opacity,
  Display,
  Visibility,
  Color,
  ClipPath,
  ClipRule,
  Mask,
  FontFamily,
  FontSize,
  FontWeight,
  FontStyle,
  FontStretch,
  TextAnchor,
  LetterSpacing,
  WordSpacing,
  StopColor,
  StopOpacity,
  Overflow,
  // The CSS transform property, from style sheets and `style` attributes
  // only: the `transform` attribute has the attribute's own syntax and is
  // read as the attribute (the property overrides it).
  Transform,
  TransformOrigin,
  Count,
};

struct Node {
  const xml::Element* element = nullptr;
  Tag tag = Tag::Other;
  int parent = -1;
  int first_child = -1;  // element children only
  int next_sibling = -1;
  int previous_sibling = -1;
  std::uint32_t props_begin = 0;
  std::uint32_t props_end = 0;
};

class Document {
 public:
  // Builds the element tree under the root and runs the cascade.
  explicit Document(const xml::Element& root);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(int i) const { return nodes_[static_cast<std::size_t>(i)]; }

  // The cascaded value of a property on an element (none when nothing sets it).
  std::optional<std::string_view> prop(int i, Prop p) const;
  // A plain attribute (no prefix).
  std::optional<std::string_view> attr(int i, std::string_view name) const;
  // `href`, or `xlink:href` (either namespace form).
  std::optional<std::string_view> href(int i) const;
  std::string_view id(int i) const;

  // The element with this id (the first one in document order).
  std::optional<int> find_id(std::string_view id) const;
  // The element a local reference names: "#id" for `href`, or the text
  // inside url(…) ("url(#id)", quotes allowed). None for anything external.
  std::optional<int> find_href(std::string_view href) const;

 private:
  void build(const xml::Element& root);
  std::vector<Node> nodes_;
  std::vector<std::pair<Prop, std::string_view>> props_;
  std::unordered_map<std::string_view, int> ids_;
  std::deque<std::string> storage_;   // texts of parsed style attributes
  std::vector<svg_css::Rule> rules_;  // kept: declarations point into them
};

// The text between "url(" and ")", with quotes and a leading '#' removed;
// none when the value is not a local url() reference. `rest` receives what
// follows the closing parenthesis.
std::optional<std::string_view> url_id(std::string_view value, std::string_view* rest = nullptr);

struct PaintSpec {
  enum class Kind : std::uint8_t { None, Color, CurrentColor, Url };
  Kind kind = Kind::None;
  svg_values::ColorValue color;
  std::string_view url;  // the id a Url names
  // The fallback after a url(): none, a colour or currentColor.
  Kind fallback = Kind::None;
  svg_values::ColorValue fallback_color;
};

std::optional<PaintSpec> parse_paint(std::string_view value);

// A viewport's size, for percentages.
struct Viewport {
  double width = 100.0;
  double height = 100.0;
  double diagonal() const;
};

// The inherited properties of an element, computed.
struct Style {
  PaintSpec fill{PaintSpec::Kind::Color, {}, {}, PaintSpec::Kind::None, {}};
  double fill_opacity = 1.0;
  svg_tree::FillRule fill_rule = svg_tree::FillRule::NonZero;
  PaintSpec stroke;
  double stroke_width = 1.0;
  double stroke_opacity = 1.0;
  double miter_limit = 4.0;
  svg_tree::LineCap line_cap = svg_tree::LineCap::Butt;
  svg_tree::LineJoin line_join = svg_tree::LineJoin::Miter;
  std::vector<double> dasharray;  // validated: empty, or an even count with a positive sum
  double dash_offset = 0.0;
  svg_values::ColorValue color;
  bool visible = true;
  bool display_hidden = false;  // it or an ancestor has display: none
  svg_tree::FillRule clip_rule = svg_tree::FillRule::NonZero;
  std::string_view font_family;  // as written; empty: the default family
  double font_size = 16.0;
  std::uint16_t font_weight = 400;
  svg_tree::FontStyle font_style = svg_tree::FontStyle::Normal;
  std::uint16_t font_stretch = 5;
  svg_tree::TextAnchor text_anchor = svg_tree::TextAnchor::Start;
  double letter_spacing = 0.0;
  double word_spacing = 0.0;
  bool preserve_space = false;
  double dpi = 96.0;
};

// The style of element `i` given its parent's computed style (or the
// initial style for the root) and the viewport percentages refer to.
Style derive_style(const Style& parent, const Document& doc, int i, const Viewport& vp);

// A length attribute of an element in user units; `fallback` when missing
// or malformed. `axis` picks the percentage base: 'x' width, 'y' height,
// anything else the diagonal.
double length_attr(const Document& doc, int i, std::string_view name, const Style& st, const Viewport& vp,
                   char axis, double fallback);

// The family list of a font-family value: names unquoted, in order.
std::vector<std::string> parse_font_families(std::string_view value);

}  // namespace corvantile::svg_style
