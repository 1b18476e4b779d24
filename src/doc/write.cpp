#include "doc/write.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "core/options/fields.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"

namespace corvantile::doc {

// ---- sinks -----------------------------------------------------------------

TextSink::TextSink(std::string& out, bool pretty, std::size_t depth)
    : out_(out), pretty_(pretty), base_(depth) {}

void TextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_.push_back(',');
  ++counts_.back();
  if (pretty_) {
    out_.push_back('\n');
    out_.append(2 * (base_ + counts_.size()), ' ');
  }
}

void TextSink::open(char c) {
  before_value();
  out_.push_back(c);
  counts_.push_back(0);
}

void TextSink::close(char c) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && pretty_) {
    out_.push_back('\n');
    out_.append(2 * (base_ + counts_.size()), ' ');
  }
  out_.push_back(c);
}

void TextSink::begin_object() {
  open('{');
}
void TextSink::end_object() {
  close('}');
}
void TextSink::begin_array() {
  open('[');
}
void TextSink::end_array() {
  close(']');
}

void TextSink::key(std::string_view k) {
  before_value();
  json::write_string(k, out_);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextSink::null() {
  before_value();
  out_ += "null";
}

void TextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextSink::integer(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void TextSink::signed_integer(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void TextSink::number(double x) {
  before_value();
  out_ += numfmt::json_float(x);
}

void TextSink::string(std::string_view s) {
  before_value();
  json::write_string(s, out_);
}

void ValueSink::put(Json v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return;
  }
  Json& top = *open_.back();
  if (top.is_object()) {
    top[key_] = std::move(v);
  } else {
    top.push_back(std::move(v));
  }
}

void ValueSink::begin_object() {
  put(Json::object());
  Json* placed = &root_;
  if (!open_.empty()) placed = open_.back()->is_object() ? &(*open_.back())[key_] : &open_.back()->back();
  open_.push_back(placed);
}

void ValueSink::begin_array() {
  put(Json::array());
  Json* placed = &root_;
  if (!open_.empty()) placed = open_.back()->is_object() ? &(*open_.back())[key_] : &open_.back()->back();
  open_.push_back(placed);
}

void ValueSink::end_object() {
  open_.pop_back();
}
void ValueSink::end_array() {
  open_.pop_back();
}
void ValueSink::key(std::string_view k) {
  key_.assign(k);
}
void ValueSink::null() {
  put(Json(nullptr));
}
void ValueSink::boolean(bool b) {
  put(Json(b));
}
void ValueSink::integer(std::uint64_t n) {
  put(Json(n));
}
void ValueSink::signed_integer(std::int64_t n) {
  put(Json(n));
}
void ValueSink::number(double x) {
  put(std::isfinite(x) ? Json(x) : Json(nullptr));
}
void ValueSink::string(std::string_view s) {
  put(Json(std::string(s)));
}

Json ValueSink::take() {
  return std::move(root_);
}

// ---- serialisers -----------------------------------------------------------

namespace {

template <std::size_t N>
void write_point(JsonSink& s, const std::array<double, N>& p) {
  s.begin_array();
  for (double x : p) s.number(x);
  s.end_array();
}

template <std::size_t N>
void member(JsonSink& s, std::string_view k, const std::array<double, N>& p) {
  s.key(k);
  write_point(s, p);
}
void member(JsonSink& s, std::string_view k, double x) {
  s.key(k);
  s.number(x);
}
void member(JsonSink& s, std::string_view k, bool b) {
  s.key(k);
  s.boolean(b);
}
void member(JsonSink& s, std::string_view k, std::string_view text) {
  s.key(k);
  s.string(text);
}
void member_int(JsonSink& s, std::string_view k, std::uint64_t n) {
  s.key(k);
  s.integer(n);
}
template <typename T>
void member_list(JsonSink& s, std::string_view k, const std::vector<T>& list) {
  s.key(k);
  s.begin_array();
  for (const T& e : list) write(s, e);
  s.end_array();
}

template <typename E, std::size_t N>
std::string_view name_of(E e, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(e)];
}

// ---- option sets: walk the field tables ----

template <typename T>
inline constexpr bool kAlwaysFalse = false;

template <typename T>
void write_option(JsonSink& s, const T& x) {
  if constexpr (std::is_same_v<T, double>) {
    s.number(x);
  } else if constexpr (std::is_same_v<T, bool>) {
    s.boolean(x);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    s.integer(x);
  } else if constexpr (std::is_same_v<T, std::string>) {
    s.string(x);
  } else if constexpr (options::Spelled<T>) {
    s.string(options::spelling(x));
  } else if constexpr (std::is_same_v<T, options::LayerDepth>) {
    s.begin_array();
    s.string(x.layer);
    s.number(x.depth);
    s.end_array();
  } else if constexpr (options::fields::IsOptional<T>::value) {
    if (x) {
      write_option(s, *x);
    } else {
      s.null();
    }
  } else if constexpr (options::fields::IsVector<T>::value) {
    s.begin_array();
    for (const auto& e : x) write_option(s, e);
    s.end_array();
  } else if constexpr (options::fields::Described<T>) {
    s.begin_object();
    options::fields::for_each<T>([&](const auto& f) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (std::is_same_v<T, options::OptionsJson> &&
                    std::is_same_v<typename F::Type, std::optional<std::string>>) {
        if (!(x.*(f.member))) return;  // an unset name is left out
      }
      s.key(f.key);
      write_option(s, x.*(f.member));
    });
    s.end_object();
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON writer for this option type");
  }
}

void write_axis(JsonSink& s, const Axis& a) {
  if (a.kind != Axis::Kind::Line) {
    s.string(name_of(a.kind, kAxisNames));
    return;
  }
  s.begin_object();
  s.key("line");
  s.begin_object();
  member(s, "a", a.a);
  member(s, "b", a.b);
  s.end_object();
  s.end_object();
}

void write_shape_members(JsonSink& s, const Shape& shape) {
  member(s, "type", kShapeNames[shape.index()]);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, shape::Line> || std::is_same_v<T, shape::Rect>) {
          member(s, "a", x.a);
          member(s, "b", x.b);
        } else if constexpr (std::is_same_v<T, shape::Arc>) {
          member(s, "start", x.start);
          member(s, "through", x.through);
          member(s, "end", x.end);
        } else if constexpr (std::is_same_v<T, shape::Circle>) {
          member(s, "center", x.center);
          member(s, "radius", x.radius);
        } else {
          s.key("points");
          s.begin_array();
          for (const Point2& p : x.points) write_point(s, p);
          s.end_array();
          member(s, "closed", x.closed);
        }
      },
      shape);
}

void write_seg(JsonSink& s, const ProfileSeg& seg) {
  s.begin_object();
  member(s, "seg", kProfileSegNames[seg.index()]);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, seg::Cubic>) {
          member(s, "c1", x.c1);
          member(s, "c2", x.c2);
        } else if constexpr (std::is_same_v<T, seg::Arc>) {
          member(s, "via", x.via);
        }
        member(s, "to", x.to);
      },
      seg);
  s.end_object();
}

void write_loop(JsonSink& s, const ProfileLoop& loop) {
  s.begin_object();
  member(s, "start", loop.start);
  s.key("segs");
  s.begin_array();
  for (const ProfileSeg& seg : loop.segs) write_seg(s, seg);
  s.end_array();
  s.end_object();
}

void write_signature(JsonSink& s, const EdgeSignature& g) {
  s.begin_object();
  member(s, "curve", name_of(g.curve, kEdgeCurveNames));
  member(s, "dir", g.dir);
  member(s, "mid_rel", g.mid_rel);
  member(s, "length_mm", g.length_mm);
  s.key("face_normals");
  s.begin_array();
  write_point(s, g.face_normals[0]);
  write_point(s, g.face_normals[1]);
  s.end_array();
  member(s, "mid_mm", g.mid_mm);
  member(s, "span_mm", g.span_mm);
  s.end_object();
}

void write_primitive_members(JsonSink& s, const PrimitiveShape& p) {
  member(s, "shape", kPrimitiveNames[p.index()]);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, prim::Box>) {
          member(s, "size", x.size);
        } else if constexpr (std::is_same_v<T, prim::Cylinder>) {
          member(s, "radius", x.radius);
          member(s, "height", x.height);
        } else if constexpr (std::is_same_v<T, prim::Sphere>) {
          member(s, "radius", x.radius);
        } else if constexpr (std::is_same_v<T, prim::Cone>) {
          member(s, "radius", x.radius);
          member(s, "top_radius", x.top_radius);
          member(s, "height", x.height);
        } else {
          member(s, "radius", x.radius);
          member(s, "tube", x.tube);
        }
      },
      p);
}

void write_pattern_members(JsonSink& s, const PatternKind& p) {
  member(s, "pattern", kPatternNames[p.index()]);
  if (const auto* l = std::get_if<pattern::Linear>(&p)) {
    member(s, "direction", l->direction);
    member_int(s, "count", l->count);
    member(s, "spacing", l->spacing);
  } else {
    const auto& c = std::get<pattern::Circular>(p);
    member(s, "origin", c.origin);
    member(s, "axis", c.axis);
    member_int(s, "count", c.count);
    member(s, "angle", c.angle);
  }
}

void write_feature_members(JsonSink& s, const Feature& f) {
  member(s, "feature", kFeatureNames[f.index()]);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, feature::Primitive>) {
          write_primitive_members(s, x.shape);
        } else if constexpr (std::is_same_v<T, feature::Extrude>) {
          member(s, "distance", x.distance);
          member(s, "symmetric", x.symmetric);
          member(s, "draft", x.draft);
          member(s, "combine", name_of(x.combine, kCombineModeNames));
          if (x.region) member(s, "region", *x.region);
          if (x.profile) {
            s.key("profile");
            write(s, *x.profile);
          }
        } else if constexpr (std::is_same_v<T, feature::Revolve>) {
          s.key("axis");
          write_axis(s, x.axis);
          member(s, "angle", x.angle);
          member(s, "combine", name_of(x.combine, kCombineModeNames));
        } else if constexpr (std::is_same_v<T, feature::Boolean>) {
          member(s, "combine", name_of(x.combine, kBooleanOpNames));
        } else if constexpr (std::is_same_v<T, feature::PushPull>) {
          s.key("face");
          write(s, x.face);
          member(s, "distance", x.distance);
        } else if constexpr (std::is_same_v<T, feature::Fillet>) {
          member_list(s, "edges", x.edges);
          member(s, "radius", x.radius);
        } else if constexpr (std::is_same_v<T, feature::Chamfer>) {
          member_list(s, "edges", x.edges);
          member(s, "distance", x.distance);
        } else if constexpr (std::is_same_v<T, feature::Shell>) {
          member(s, "thickness", x.thickness);
          member_list(s, "open", x.open);
        } else if constexpr (std::is_same_v<T, feature::Mirror>) {
          s.key("plane");
          write(s, x.plane);
          member(s, "keep", x.keep);
        } else {
          write_pattern_members(s, x.pattern);
        }
      },
      f);
}

void options_member(JsonSink& s, const options::OptionsJson& o) {
  s.key("options");
  write(s, o);
}

}  // namespace

void write(JsonSink& s, const Transform& t) {
  s.begin_object();
  member(s, "translate", t.translate);
  member(s, "rotate", t.rotate);
  member(s, "scale", t.scale);
  s.end_object();
}

void write(JsonSink& s, const Shape& shape) {
  s.begin_object();
  write_shape_members(s, shape);
  s.end_object();
}

void write(JsonSink& s, const Entity& e) {
  s.begin_object();
  member_int(s, "id", e.id);
  write_shape_members(s, e.shape);
  s.end_object();
}

void write(JsonSink& s, const FacePoint& p) {
  s.begin_object();
  member(s, "point", p.point);
  member(s, "normal", p.normal);
  s.end_object();
}

void write(JsonSink& s, const EdgeRef& r) {
  s.begin_object();
  member_int(s, "node", r.node);
  member_int(s, "index", r.index);
  s.key("signature");
  write_signature(s, r.signature);
  s.end_object();
}

void write(JsonSink& s, const Profile& p) {
  s.begin_object();
  s.key("regions");
  s.begin_array();
  for (const ProfileRegion& region : p.regions) {
    s.begin_object();
    s.key("outer");
    write_loop(s, region.outer);
    if (!region.holes.empty()) {
      s.key("holes");
      s.begin_array();
      for (const ProfileLoop& hole : region.holes) write_loop(s, hole);
      s.end_array();
    }
    s.end_object();
  }
  s.end_array();
  if (!p.plane.is_identity()) {
    s.key("plane");
    write(s, p.plane);
  }
  s.end_object();
}

void write(JsonSink& s, const Feature& f) {
  s.begin_object();
  write_feature_members(s, f);
  s.end_object();
}

void write(JsonSink& s, const options::OptionsJson& o) {
  write_option(s, o);
}

void write_kind_members(JsonSink& s, const NodeKind& k) {
  member(s, "kind", kNodeKindNames[k.index()]);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, kind::Import>) {
          member(s, "asset", x.asset);
          member(s, "file", x.file);
          member(s, "input", name_of(x.input, kInputKindNames));
          member(s, "view", name_of(x.view, kNodeViewNames));
          options_member(s, x.options);
        } else if constexpr (std::is_same_v<T, kind::Text>) {
          member(s, "view", name_of(x.view, kNodeViewNames));
          options_member(s, x.options);
        } else if constexpr (std::is_same_v<T, kind::Sketch>) {
          member(s, "view", name_of(x.view, kNodeViewNames));
          member_list(s, "entities", x.entities);
          member_int(s, "next_entity", x.next_entity);
          options_member(s, x.options);
        } else if constexpr (std::is_same_v<T, kind::Feature>) {
          write_feature_members(s, x.feature);
        }
      },
      k);
}

void write(JsonSink& s, const Node& node) {
  s.begin_object();
  member_int(s, "id", node.id);
  member(s, "name", node.name);
  if (node.parent) member_int(s, "parent", *node.parent);
  member(s, "visible", node.visible);
  s.key("transform");
  write(s, node.transform);
  write_kind_members(s, node.kind);
  s.end_object();
}

void write(JsonSink& s, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      s.boolean(v.get<bool>());
      return;
    case Json::value_t::number_unsigned:
      s.integer(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      s.signed_integer(v.get<std::int64_t>());
      return;
    case Json::value_t::number_float:
      s.number(v.get<double>());
      return;
    case Json::value_t::string:
      s.string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
      s.begin_array();
      for (const Json& e : v) write(s, e);
      s.end_array();
      return;
    case Json::value_t::object:
      s.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        s.key(it.key());
        write(s, it.value());
      }
      s.end_object();
      return;
    default:
      s.null();
      return;
  }
}

namespace {

// Writes nothing; notes whether a number was not finite.
class FiniteCheck final : public JsonSink {
 public:
  void begin_object() override {}
  void end_object() override {}
  void begin_array() override {}
  void end_array() override {}
  void key(std::string_view) override {}
  void null() override {}
  void boolean(bool) override {}
  void integer(std::uint64_t) override {}
  void signed_integer(std::int64_t) override {}
  void number(double x) override { finite_ = finite_ && std::isfinite(x); }
  void string(std::string_view) override {}
  bool finite() const { return finite_; }

 private:
  bool finite_ = true;
};

}  // namespace

bool all_finite(const Node& node) {
  FiniteCheck check;
  write(check, node);
  return check.finite();
}

// ---- entry points ------------------------------------------------------------

void write_node_pretty(const Node& node, TextSink& sink) {
  write(sink, node);
}

namespace {

template <typename Fn>
std::string compact(Fn&& fn) {
  std::string out;
  TextSink sink(out, /*pretty=*/false);
  fn(sink);
  return out;
}

template <typename Fn>
Json value(Fn&& fn) {
  ValueSink sink;
  fn(sink);
  return sink.take();
}

}  // namespace

std::string write_node_compact(const Node& node) {
  return compact([&](JsonSink& s) { write(s, node); });
}

std::string write_kind_compact(const NodeKind& k) {
  return compact([&](JsonSink& s) {
    s.begin_object();
    write_kind_members(s, k);
    s.end_object();
  });
}

std::string write_feature_compact(const Feature& f) {
  return compact([&](JsonSink& s) { write(s, f); });
}

Json node_to_value(const Node& node) {
  return value([&](JsonSink& s) { write(s, node); });
}

Json entity_to_value(const Entity& e) {
  return value([&](JsonSink& s) { write(s, e); });
}

Json entities_to_value(const std::vector<Entity>& entities) {
  return value([&](JsonSink& s) {
    s.begin_array();
    for (const Entity& e : entities) write(s, e);
    s.end_array();
  });
}

Json transform_to_value(const Transform& t) {
  return value([&](JsonSink& s) { write(s, t); });
}

Json node_view_to_value(NodeView view) {
  return Json(std::string(kNodeViewNames[static_cast<std::size_t>(view)]));
}

}  // namespace corvantile::doc
