#include "doc/deserialize.h"

#include "core/options/options_json.h"
#include "core/util/utf8.h"
#include "doc/record_fields.h"

namespace corvantile::doc {

namespace fields {

template <>
struct Desc<Transform> {
  static constexpr std::string_view name = "Transform";
  static constexpr std::array<FieldDef, 3> fields{
      {{"translate", false}, {"rotate", false}, {"scale", false}}};
  static ReadResult<void> set(Transform& o, std::size_t i, const Json& v, Mode m) {
    if (i == 2) return set_f64(o.scale, v, m);
    return set_point(i == 0 ? o.translate : o.rotate, v, m);
  }
};

ReadResult<std::array<Point3, 2>> read_face_normals(const Json& v, Mode m) {
  std::array<Point3, 2> out{};
  ReadResult<void> r = value_read::read_tuple(
      v, m, 2, "an array of length 2", [&](std::size_t i, const Json& e) { return set_point(out[i], e, m); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

ReadResult<ProfileLoop> read_profile_loop(const Json& v, Mode m) {
  return read_plain<ProfileLoop>(v, m);
}

ReadResult<ProfileRegion> read_profile_region(const Json& v, Mode m) {
  return read_plain<ProfileRegion>(v, m);
}

}  // namespace fields

namespace {

using fields::Desc;

// Value lists inside records are always read in buffered mode.
Mode buffered(Mode m) {
  return m == Mode::Direct ? Mode::Buffered : m;
}

template <typename E, std::size_t N>
ReadResult<E> read_value_list(const Json& v, Mode m, const std::array<std::string_view, N>& names) {
  ReadResult<std::size_t> i = value_read::read_variant(v, buffered(m), names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

// A tagged record's variant whose tag was read: its fields from pairs
// (object form) or from the elements after the tag (array form).
template <typename Variant>
ReadResult<Variant> tagged_from_pairs(std::size_t tag, const FlatFields& rest, Mode m) {
  return fields::read_alternative<Variant>(
      tag, [&]<typename T>(std::in_place_type_t<T>) { return fields::read_named<T>(rest, m); });
}

template <typename Variant>
ReadResult<Variant> tagged_from_elements(std::size_t tag, std::span<const Json> elements, Mode m) {
  return fields::read_alternative<Variant>(tag, [&]<typename T>(std::in_place_type_t<T>) {
    return fields::read_positional<T>(elements, m, "struct variant " + std::string(Desc<T>::name));
  });
}

// A tagged record that is no flattened part: an object holding its tag, or
// an array whose first element is the tag.
template <typename Variant, std::size_t N>
ReadResult<Variant> read_tagged(const Json& v, Mode m, std::string_view tag_key,
                                const std::array<std::string_view, N>& names, std::string_view type) {
  if (v.is_object()) {
    FlatFields rest;
    ReadResult<std::size_t> tag = find_tag(object_pairs(v), tag_key, m, names, rest);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return tagged_from_pairs<Variant>(*tag, rest, m);
  }
  if (v.is_array()) {
    std::span<const Json> elements = array_elements(v);
    if (elements.empty()) return std::unexpected(value_read::missing_field(tag_key));
    ReadResult<std::size_t> tag = read_tag(elements[0], m, names);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return tagged_from_elements<Variant>(*tag, elements.subspan(1), m);
  }
  return std::unexpected(value_read::invalid_type(v, "internally tagged enum " + std::string(type), m));
}

ReadResult<options::OptionsJson> read_options(const Json& v) {
  return options::options_from_content(value_read::BufferedValue(v));
}

ReadResult<std::vector<Entity>> read_entities(const Json& v, Mode m) {
  return value_read::read_list(
      v, [&](const Json& e) { return deserialize_entity(e, m); }, m);
}

}  // namespace

// ---- placement and value lists ---------------------------------------------

ReadResult<Transform> deserialize_transform(const Json& v, Mode mode) {
  return fields::read_plain<Transform>(v, mode);
}

ReadResult<NodeView> deserialize_node_view(const Json& v, Mode mode) {
  return read_value_list<NodeView>(v, mode, kNodeViewNames);
}

ReadResult<InputKind> deserialize_input_kind(const Json& v, Mode mode) {
  return read_value_list<InputKind>(v, mode, kInputKindNames);
}

ReadResult<CombineMode> deserialize_combine_mode(const Json& v, Mode mode) {
  return read_value_list<CombineMode>(v, mode, kCombineModeNames);
}

ReadResult<BooleanOp> read_boolean_op(const Json& v, Mode mode) {
  return read_value_list<BooleanOp>(v, mode, kBooleanOpNames);
}

ReadResult<EdgeCurve> deserialize_edge_curve(const Json& v, Mode mode) {
  return read_value_list<EdgeCurve>(v, mode, kEdgeCurveNames);
}

ReadResult<Axis> deserialize_axis(const Json& v, Mode mode) {
  const Mode m = buffered(mode);
  constexpr std::string_view kStructVariant = "struct variant";
  const auto axis_of = [](std::size_t i) {
    Axis a;
    a.kind = static_cast<Axis::Kind>(i);
    return a;
  };
  if (v.is_string()) {
    ReadResult<std::size_t> i = read_tag(v, m, kAxisNames, /*indexes=*/false);
    if (!i) return std::unexpected(std::move(i.error()));
    if (*i == 2) return std::unexpected(bare_variant(kStructVariant));
    return axis_of(*i);
  }
  if (!v.is_object()) return std::unexpected(value_read::invalid_type(v, "string or map", m));
  if (v.size() != 1) return std::unexpected(value_read::invalid_value(v, "map with a single key", m));
  const auto member = v.begin();
  const std::size_t i = value_read::find_key(kAxisNames, member.key());
  if (i == kAxisNames.size()) return std::unexpected(value_read::unknown_variant(member.key(), kAxisNames));
  const Json& content = member.value();
  if (i < 2) {
    if (!content.is_null() && !(content.is_object() && content.empty()))
      return std::unexpected(value_read::invalid_type(content, "unit", m));
    return axis_of(i);
  }
  Axis line = axis_of(2);
  static constexpr std::array<FieldDef, 2> kLine{{{"a"}, {"b"}}};
  const auto set = [&](std::size_t k, const Json& e) {
    return fields::set_point(k == 0 ? line.a : line.b, e, m);
  };
  ReadResult<void> r;
  if (content.is_object()) {
    r = read_named_fields(object_pairs(content), kLine, set);
  } else if (content.is_array()) {
    r = read_positional_fields(array_elements(content), m, "struct variant Axis::Line", kLine, set);
  } else {
    r = std::unexpected(value_read::invalid_type(content, kStructVariant, m));
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return line;
}

// ---- sketch entities -------------------------------------------------------

ReadResult<std::size_t> shape_tag_from_str(std::string_view name) {
  const std::size_t i = value_read::find_key(kShapeNames, name);
  if (i == kShapeNames.size()) return std::unexpected(value_read::unknown_variant(name, kShapeNames));
  return i;
}

ReadResult<std::size_t> shape_tag_from_bytes(std::span<const std::uint8_t> name) {
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  const std::size_t i = value_read::find_key(kShapeNames, text);
  if (i == kShapeNames.size())
    return std::unexpected(value_read::unknown_variant(utf8::lossy(text), kShapeNames));
  return i;
}

ReadResult<Shape> deserialize_shape(const Json& v, Mode mode) {
  return read_tagged<Shape>(v, mode, "type", kShapeNames, "Shape");
}

ReadResult<Entity> deserialize_entity(const Json& v, Mode mode) {
  if (!v.is_object()) return std::unexpected(value_read::invalid_type(v, "struct Entity", mode));
  Entity out;
  FlatFields rest;
  static constexpr std::array<FieldDef, 1> kId{{{"id"}}};
  ReadResult<void> r = read_named_fields(
      object_pairs(v), kId,
      [&](std::size_t, const Json& e) { return assign(value_read::read_u32(e, mode), out.id); }, &rest);
  if (!r) return std::unexpected(std::move(r.error()));
  FlatFields shape_fields;
  ReadResult<std::size_t> tag = find_tag(rest, "type", mode, kShapeNames, shape_fields);
  if (!tag) return std::unexpected(std::move(tag.error()));
  ReadResult<Shape> shape = tagged_from_pairs<Shape>(*tag, shape_fields, mode);
  if (!shape) return std::unexpected(std::move(shape.error()));
  out.shape = std::move(*shape);
  return out;
}

ReadResult<std::vector<Point2>> deserialize_points(const Json& v, Mode mode) {
  return value_read::read_list(
      v, [&](const Json& e) { return read_point<2>(e, mode); }, mode);
}

// ---- references and profiles ----------------------------------------------

ReadResult<FacePoint> deserialize_face_point(const Json& v, Mode mode) {
  return fields::read_plain<FacePoint>(v, mode);
}

ReadResult<EdgeSignature> deserialize_edge_signature(const Json& v, Mode mode) {
  return fields::read_plain<EdgeSignature>(v, mode);
}

ReadResult<std::vector<EdgeRef>> deserialize_edge_refs(const Json& v, Mode mode) {
  return value_read::read_list(
      v, [&](const Json& e) { return fields::read_plain<EdgeRef>(e, mode); }, mode);
}

ReadResult<Profile> deserialize_profile(const Json& v, Mode mode) {
  return fields::read_plain<Profile>(v, mode);
}

ReadResult<ProfileSeg> deserialize_profile_seg(const Json& v, Mode mode) {
  return read_tagged<ProfileSeg>(v, mode, "seg", kProfileSegNames, "ProfileSeg");
}

ReadResult<PrimitiveShape> deserialize_primitive(const FlatFields& pairs, Mode mode) {
  FlatFields rest;
  ReadResult<std::size_t> tag = find_tag(pairs, "shape", mode, kPrimitiveNames, rest);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return tagged_from_pairs<PrimitiveShape>(*tag, rest, mode);
}

// ---- nodes -------------------------------------------------------------------

ReadResult<NodeKind> deserialize_node_kind(const FlatFields& pairs, Mode mode) {
  FlatFields rest;
  ReadResult<std::size_t> tag = find_tag(pairs, "kind", mode, kNodeKindNames, rest);
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: {
      kind::Import k;
      static constexpr std::array<FieldDef, 5> kFields{
          {{"asset"}, {"file"}, {"input"}, {"view"}, {"options", false}}};
      ReadResult<void> r =
          read_named_fields(rest, kFields, [&](std::size_t i, const Json& v) -> ReadResult<void> {
            switch (i) {
              case 0:
                return assign(value_read::read_string(v, mode), k.asset);
              case 1:
                return assign(value_read::read_string(v, mode), k.file);
              case 2:
                return assign(deserialize_input_kind(v, mode), k.input);
              case 3:
                return assign(deserialize_node_view(v, mode), k.view);
              default:
                return assign(read_options(v), k.options);
            }
          });
      if (!r) return std::unexpected(std::move(r.error()));
      return NodeKind(std::move(k));
    }
    case 1: {
      kind::Text k;
      static constexpr std::array<FieldDef, 2> kFields{{{"view"}, {"options", false}}};
      ReadResult<void> r =
          read_named_fields(rest, kFields, [&](std::size_t i, const Json& v) -> ReadResult<void> {
            if (i == 0) return assign(deserialize_node_view(v, mode), k.view);
            return assign(read_options(v), k.options);
          });
      if (!r) return std::unexpected(std::move(r.error()));
      return NodeKind(std::move(k));
    }
    case 2: {
      kind::Sketch k;
      static constexpr std::array<FieldDef, 4> kFields{
          {{"view"}, {"entities", false}, {"next_entity", false}, {"options", false}}};
      ReadResult<void> r =
          read_named_fields(rest, kFields, [&](std::size_t i, const Json& v) -> ReadResult<void> {
            switch (i) {
              case 0:
                return assign(deserialize_node_view(v, mode), k.view);
              case 1:
                return assign(read_entities(v, mode), k.entities);
              case 2:
                return assign(value_read::read_u32(v, mode), k.next_entity);
              default:
                return assign(read_options(v), k.options);
            }
          });
      if (!r) return std::unexpected(std::move(r.error()));
      return NodeKind(std::move(k));
    }
    case 3:
      return NodeKind(kind::Group{});
    case 4:
      return NodeKind(kind::Plane{});
    default: {
      ReadResult<Feature> f = defaults::deserialize_feature(rest, mode);
      if (!f) return std::unexpected(std::move(f.error()));
      return NodeKind(kind::Feature{std::move(*f)});
    }
  }
}

ReadResult<Node> read_node(const Json& v, Mode mode) {
  if (!v.is_object()) return std::unexpected(value_read::invalid_type(v, "struct Node", mode));
  Node out;
  FlatFields rest;
  static constexpr std::array<FieldDef, 5> kFields{
      {{"id"}, {"name"}, {"parent", false}, {"visible", false}, {"transform", false}}};
  ReadResult<void> r = read_named_fields(
      object_pairs(v), kFields,
      [&](std::size_t i, const Json& e) -> ReadResult<void> {
        switch (i) {
          case 0:
            return assign(value_read::read_u64(e, mode), out.id);
          case 1:
            return assign(value_read::read_string(e, mode), out.name);
          case 2:
            return assign(
                value_read::read_optional(e, [&](const Json& x) { return value_read::read_u64(x, mode); }),
                out.parent);
          case 3:
            return assign(value_read::read_bool(e, mode), out.visible);
          default:
            return assign(deserialize_transform(e, mode), out.transform);
        }
      },
      &rest);
  if (!r) return std::unexpected(std::move(r.error()));
  ReadResult<NodeKind> k = deserialize_node_kind(rest, buffered(mode));
  if (!k) return std::unexpected(std::move(k.error()));
  out.kind = std::move(*k);
  return out;
}

ReadResult<Node> node_from_value(const Json& v) {
  return read_node(v, Mode::Direct);
}

}  // namespace corvantile::doc

namespace corvantile::options {

namespace {

template <typename E, std::size_t N>
doc::ReadResult<E> by_name(std::string_view name, const std::array<std::string_view, N>& names) {
  const std::size_t i = value_read::find_key(names, name);
  if (i == names.size()) return std::unexpected(value_read::unknown_variant(name, names));
  return static_cast<E>(i);
}

}  // namespace

doc::ReadResult<doc::NodeView> visit_node_view(std::string_view name) {
  return by_name<doc::NodeView>(name, doc::kNodeViewNames);
}
doc::ReadResult<doc::NodeView> visit_node_view_owned(std::string name) {
  return visit_node_view(name);
}
doc::ReadResult<doc::InputKind> visit_input_kind(std::string_view name) {
  return by_name<doc::InputKind>(name, doc::kInputKindNames);
}
doc::ReadResult<doc::InputKind> visit_input_kind_owned(std::string name) {
  return visit_input_kind(name);
}

}  // namespace corvantile::options
