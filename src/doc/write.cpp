/*
 * Serialises document records by walking their field tables and calling a JsonSink, so the record
 * code never knows which form comes out. TextSink appends text with separators and indentation,
 * ValueSink builds a Json tree, and FiniteCheck looks at the numbers alone. Records go through
 * write_value, which opens an object or array, while write_members and write_tagged_members add
 * keys to an object that is already open; this is how nested variants end up flat in one object.
 * Option sets take their own path through write_option. The sinks don't check the order of calls:
 * begin and end must pair up, and each object member needs key() before its value.
 */
#include "doc/write.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "core/options/fields.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"
#include "doc/record_fields.h"

namespace corvantile::doc {

// ---- sinks -----------------------------------------------------------------

TextSink::TextSink(std::string& out, bool pretty, std::size_t depth)
    : out_(out), pretty_(pretty), base_(depth) {}

// Runs ahead of every key and value to place the comma and the line break. In a compact [1,2] the
// first element finds count 0 and adds no comma, the second finds 1 and adds one.
void TextSink::before_value() {
  if (after_key_) {
    // The key has already written the separator and counted the member, so its value must do
    // neither; otherwise "a":1 would gain a comma after the colon.
    after_key_ = false;
    return;
  }
  // A value outside all containers gets no separator and no indentation, even in pretty form, so
  // the caller has to place the first one itself.
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_.push_back(',');
  ++counts_.back();
  if (pretty_) {
    out_.push_back('\n');
    // The innermost open container is already in counts_, so with base_ 1 and one container open
    // its members are indented by 4 spaces.
    out_.append(2 * (base_ + counts_.size()), ' ');
  }
}

void TextSink::open(char c) {
  // Must come before the push, so that the new container counts as a member of its parent and not
  // of itself.
  before_value();
  out_.push_back(c);
  counts_.push_back(0);
}

// Needs an open container, as back() and pop_back() on an empty vector are undefined.
void TextSink::close(char c) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  // An empty container closes on the same line, giving "{}" or "[]". Otherwise the bracket goes
  // one level left of the members, since the count has been popped by now: members at 4 spaces,
  // bracket at 2.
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
  // Set only after before_value() has run for the key itself, which would otherwise clear the flag
  // again.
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
  // The longest std::uint64_t has 20 digits, and std::to_chars writes no terminator, so 24
  // characters always suffice and the result needs no check.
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

// Places a finished scalar or an empty container: as the root when nothing is open, under key_ in
// an object, at the end of an array. A repeated key replaces the earlier value here, whereas
// TextSink would write both.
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
  // The pointer is looked up after put(), because the value was moved into the tree and only its
  // place there may be filled. It stays valid while the container is open, since its parent gains
  // no further members until then.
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
  // Only the pointer goes; the container has been in its parent since it was begun, so nothing
  // needs attaching here.
  open_.pop_back();
}
void ValueSink::end_array() {
  open_.pop_back();
}
void ValueSink::key(std::string_view k) {
  // One key is enough for any depth: begin_object and begin_array have finished with it before a
  // nested key overwrites it.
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
  // Turned to null here so that the tree agrees with the text form.
  put(std::isfinite(x) ? Json(x) : Json(nullptr));
}
void ValueSink::string(std::string_view s) {
  put(Json(std::string(s)));
}

// Moves the tree out, so call it once, after the last container has been closed.
Json ValueSink::take() {
  return std::move(root_);
}

// ---- serialisers -----------------------------------------------------------

// Every record is written from its field table (record_fields.h): its keys
// in order, each field that is not left out at its default, each value by
// its type.

namespace {

using fields::Described;
using fields::Tag;

// ---- option sets: walk the option field tables ----

template <typename T>
inline constexpr bool kAlwaysFalse = false;

// Picks the JSON form at compile time from the exact type and recurses through optionals, vectors
// and described groups. A LayerDepth becomes a two-element array, layer first, not an object.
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
      // Applies to the direct members of OptionsJson alone; an empty optional string in a nested
      // group is still written as null. The return leaves the lambda, so the walk goes on with the
      // next field.
      if constexpr (std::is_same_v<T, options::OptionsJson> &&
                    std::is_same_v<typename F::Type, std::optional<std::string>>) {
        if (!(x.*(f.member))) return;  // an unset name is left out
      }
      s.key(f.key);
      write_option(s, x.*(f.member));
    });
    s.end_object();
  } else {
    // The condition depends on T so that it fails only when this branch is instantiated for a type
    // no case covers.
    static_assert(kAlwaysFalse<T>, "no JSON writer for this option type");
  }
}

// ---- document records: values by type ----

void write_value(JsonSink& s, double x) {
  s.number(x);
}
void write_value(JsonSink& s, bool b) {
  s.boolean(b);
}
void write_value(JsonSink& s, std::uint32_t n) {
  s.integer(n);
}
void write_value(JsonSink& s, std::uint64_t n) {
  s.integer(n);
}
void write_value(JsonSink& s, const std::string& text) {
  s.string(text);
}
void write_value(JsonSink& s, const Boxed<options::OptionsJson>& o) {
  write_option(s, *o);
}
template <typename E>
requires fields::Named<E>
void write_value(JsonSink& s, E e) {
  // The enumerator's value is the index, so the names table must follow the order of the enum.
  s.string(fields::Names<E>::names[static_cast<std::size_t>(e)]);
}
// Declared ahead because these overloads call one another: a vector may hold records that hold
// vectors again.
template <typename T, std::size_t N>
void write_value(JsonSink& s, const std::array<T, N>& a);
template <typename T>
void write_value(JsonSink& s, const std::vector<T>& list);
void write_value(JsonSink& s, const EntityList& list);
template <typename T>
void write_value(JsonSink& s, const std::optional<T>& x);
void write_value(JsonSink& s, const Axis& a);
void write_value(JsonSink& s, const ProfileSeg& seg);
void write_value(JsonSink& s, const Entity& e);
template <Described R>
void write_value(JsonSink& s, const R& record);

// The members of a record, inside an open object.
template <Described R>
void write_members(JsonSink& s, const R& record) {
  fields::for_each_field<R>([&](const auto& f) {
    const auto& value = record.*(f.member);
    // Decided before the key is written, since a key without a value would break the output. A
    // field without this rule is written even at its default.
    if (f.rule.omit_default && fields::is_default(value)) return;
    s.key(f.key);
    write_value(s, value);
  });
}

// The tag and the members of the alternative a tagged record holds.
template <typename Variant>
void write_tagged_members(JsonSink& s, const Variant& v);

// The parts the feature kinds, the primitive feature, the pattern feature
// and a feature node carry flattened: their tag and members.
void write_members(JsonSink& s, const feature::Primitive& p) {
  write_tagged_members(s, p.shape);
}
void write_members(JsonSink& s, const feature::Pattern& p) {
  write_tagged_members(s, p.pattern);
}
// The more specific overload wins over the record template. A feature node with a primitive thus
// puts three tags in one object, for the kind, the feature and the shape, so their keys must not
// clash.
void write_members(JsonSink& s, const kind::Feature& k) {
  write_tagged_members(s, k.feature);
}

template <typename Variant>
void write_tagged_members(JsonSink& s, const Variant& v) {
  s.key(Tag<Variant>::key);
  // The index of the held alternative selects the name, so the names must stand in the order of
  // the variant's types.
  s.string(Tag<Variant>::names[v.index()]);
  std::visit([&](const auto& x) { write_members(s, x); }, v);
}

template <typename T, std::size_t N>
void write_value(JsonSink& s, const std::array<T, N>& a) {
  s.begin_array();
  for (const T& e : a) write_value(s, e);
  s.end_array();
}
template <typename T>
void write_value(JsonSink& s, const std::vector<T>& list) {
  s.begin_array();
  for (const T& e : list) write_value(s, e);
  s.end_array();
}

void write_value(JsonSink& s, const EntityList& list) {
  s.begin_array();
  for (const Entity& e : list) write_value(s, e);
  s.end_array();
}
template <typename T>
void write_value(JsonSink& s, const std::optional<T>& x) {
  if (x) {
    write_value(s, *x);
  } else {
    s.null();
  }
}
template <Described R>
void write_value(JsonSink& s, const R& record) {
  s.begin_object();
  write_members(s, record);
  s.end_object();
}

// "x", "y", or {"line": {"a": …, "b": …}}.
void write_value(JsonSink& s, const Axis& a) {
  if (a.kind != Axis::Kind::Line) {
    s.string(kAxisNames[static_cast<std::size_t>(a.kind)]);
    return;
  }
  s.begin_object();
  s.key(kAxisNames[static_cast<std::size_t>(Axis::Kind::Line)]);
  // The explicit template argument selects the record template; a plain call would choose this
  // same overload again and never end.
  write_value<Axis>(s, a);
  s.end_object();
}

void write_value(JsonSink& s, const ProfileSeg& seg) {
  s.begin_object();
  write_tagged_members(s, seg);
  s.end_object();
}

// The entity's own fields come first, then the shape's tag and members beside them in the same
// object.
void write_value(JsonSink& s, const Entity& e) {
  s.begin_object();
  write_members(s, e);
  write_tagged_members(s, e.shape);
  s.end_object();
}

}  // namespace

void write(JsonSink& s, const Transform& t) {
  write_value(s, t);
}

void write(JsonSink& s, const Shape& shape) {
  s.begin_object();
  write_tagged_members(s, shape);
  s.end_object();
}

void write(JsonSink& s, const Entity& e) {
  write_value(s, e);
}

void write(JsonSink& s, const FacePoint& p) {
  write_value(s, p);
}

void write(JsonSink& s, const EdgeRef& r) {
  write_value(s, r);
}

void write(JsonSink& s, const Profile& p) {
  write_value(s, p);
}

void write(JsonSink& s, const Feature& f) {
  s.begin_object();
  write_tagged_members(s, f);
  s.end_object();
}

void write(JsonSink& s, const options::OptionsJson& o) {
  write_option(s, o);
}

// Opens no object, so the caller must have one open, as write_kind_compact does.
void write_kind_members(JsonSink& s, const NodeKind& k) {
  write_tagged_members(s, k);
}

void write(JsonSink& s, const Node& node) {
  s.begin_object();
  write_members(s, node);
  write_tagged_members(s, node.kind);
  s.end_object();
}

// Walks a free value recursively, keeping unsigned and signed integers apart so that large
// unsigned ones survive. Null and any type without a case of its own end up as null.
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
  // Once false it stays false, whatever numbers follow.
  void number(double x) override { finite_ = finite_ && std::isfinite(x); }
  void string(std::string_view) override {}
  bool finite() const { return finite_; }

 private:
  bool finite_ = true;
};

}  // namespace

// Runs the normal serialiser, so it tests just the numbers that would be written; a field left out
// at its default isn't looked at.
bool all_finite(const Node& node) {
  FiniteCheck check;
  write(check, node);
  return check.finite();
}

// ---- entry points ------------------------------------------------------------

void write_node_pretty(const Node& node, TextSink& sink) {
  // The comma and indentation before the node come from the sink's own state, so successive nodes
  // must go to the same sink.
  write(sink, node);
}

namespace {

// Needs no flush, as the sink appends straight to the string.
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

// Changing a table's key order or omissions changes this text, and with it any key made from it.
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

Json entities_to_value(const EntityList& entities) {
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
  // The view's value is the index, so kNodeViewNames must follow the enum's order.
  return Json(std::string(kNodeViewNames[static_cast<std::size_t>(view)]));
}

}  // namespace corvantile::doc
