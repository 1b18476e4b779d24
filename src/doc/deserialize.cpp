/*
 * Turns JSON values into the project's records, handing back either the record or the first error
 * met. Tagged records go in two steps: the tag is looked up in a table of names, and its index
 * then selects the alternative whose fields are read. Entities and nodes have such a record
 * flattened into their own object, so they read their own fields first and pass the leftover pairs
 * on. A node goes furthest, from its own fields to its kind, to a feature and on to a primitive's
 * shape. The functions at the end turn option names into enum values by the same kind of lookup.
 */
#include "doc/deserialize.h"

#include "core/util/utf8.h"
#include "doc/record_fields.h"

namespace corvantile::doc {

namespace {

using fields::Desc;
using fields::Tag;

// A tagged record's variant whose tag was read: its fields from pairs
// (object form) or from the elements after the tag (array form).
template <typename Variant>
ReadResult<Variant> tagged_from_pairs(std::size_t tag, const FlatFields& rest, Mode m) {
  // The index becomes a type here: the lambda is called with the alternative that has this index,
  // so the order of the tag names must be the order of the variant's alternatives.
  return fields::read_alternative<Variant>(
      tag, [&]<typename T>(std::in_place_type_t<T>) { return fields::read_named<T>(rest, m); });
}

template <typename Variant>
ReadResult<Variant> tagged_from_elements(std::size_t tag, std::span<const Json> elements, Mode m) {
  return fields::read_alternative<Variant>(tag, [&]<typename T>(std::in_place_type_t<T>) {
    // Elements are matched by place, so the order of a record's fields in its table is part of the
    // array format. The text names the variant for error messages.
    return fields::read_positional<T>(elements, m, "struct variant " + std::string(Desc<T>::name));
  });
}

// A tagged record that is no flattened part: an object holding its tag, or
// an array whose first element is the tag.
template <typename Variant>
ReadResult<Variant> read_tagged(const Json& v, Mode m) {
  using T = Tag<Variant>;
  if (v.is_object()) {
    FlatFields rest;
    ReadResult<std::size_t> tag = find_tag(object_pairs(v), T::key, m, T::names, rest);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return tagged_from_pairs<Variant>(*tag, rest, m);
  }
  if (v.is_array()) {
    std::span<const Json> elements = array_elements(v);
    // An array without elements has no tag, and is reported like an object that lacks the tag's
    // key.
    if (elements.empty()) return std::unexpected(value_read::missing_field(T::key));
    ReadResult<std::size_t> tag = read_tag(elements[0], m, T::names);
    if (!tag) return std::unexpected(std::move(tag.error()));
    // The tag itself is dropped: of three elements, the last two are the fields.
    return tagged_from_elements<Variant>(*tag, elements.subspan(1), m);
  }
  return std::unexpected(value_read::invalid_type(v, "internally tagged enum " + std::string(T::type), m));
}

}  // namespace

// ---- placement and value lists ---------------------------------------------

ReadResult<Transform> deserialize_transform(const Json& v, Mode mode) {
  return fields::read_plain<Transform>(v, mode);
}

// An axis is a bare name, or an object whose single key is the name. The first two names carry no
// data and may be written either way; the line needs its fields and is accepted only as an object.
ReadResult<Axis> deserialize_axis(const Json& v, Mode mode) {
  const Mode m = buffered(mode);
  constexpr std::string_view kStructVariant = "struct variant";
  const auto axis_of = [](std::size_t i) {
    Axis a;
    // The index is cast straight to the kind, so kAxisNames must list the names in the order of
    // the enumerators.
    a.kind = static_cast<Axis::Kind>(i);
    return a;
  };
  if (v.is_string()) {
    ReadResult<std::size_t> i = read_tag(v, m, kAxisNames, /*indexes=*/false);
    if (!i) return std::unexpected(std::move(i.error()));
    // Index 2 is the line, and a bare string has no room for its fields.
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
    // A name without data may still be written as a key, with null or an empty object as its
    // content.
    if (!content.is_null() && !(content.is_object() && content.empty()))
      return std::unexpected(value_read::invalid_type(content, "unit", m));
    return axis_of(i);
  }
  const value_read::KeyTrace::Member in_line(kAxisNames[i]);
  // Starts as an error because a result must hold something; each branch below replaces it.
  ReadResult<Axis> line = std::unexpected(ReadError{});
  if (content.is_object()) {
    line = fields::read_named<Axis>(object_pairs(content), m);
  } else if (content.is_array()) {
    line = fields::read_positional<Axis>(array_elements(content), m, "struct variant Axis::Line");
  } else {
    line = std::unexpected(value_read::invalid_type(content, kStructVariant, m));
  }
  if (!line) return std::unexpected(value_read::within(std::move(line.error()), kAxisNames[i]));
  // The fields come from the content, while the kind was given by the key, so it is set by hand
  // once the read has succeeded.
  line->kind = Axis::Kind::Line;
  return line;
}

// ---- sketch entities -------------------------------------------------------

ReadResult<std::size_t> shape_tag_from_str(std::string_view name) {
  const std::size_t i = value_read::find_key(kShapeNames, name);
  if (i == kShapeNames.size()) return std::unexpected(value_read::unknown_variant(name, kShapeNames));
  return i;
}

// The bytes are compared as they are, without a copy or a check of their encoding. Only the error
// message needs valid text, so the name is made into UTF-8 there, with bad bytes replaced.
ReadResult<std::size_t> shape_tag_from_bytes(std::span<const std::uint8_t> name) {
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  const std::size_t i = value_read::find_key(kShapeNames, text);
  if (i == kShapeNames.size())
    return std::unexpected(value_read::unknown_variant(utf8::lossy(text), kShapeNames));
  return i;
}

// A shape on its own may be an object or an array with the tag first; inside an entity only the
// object form works, as its pairs are mixed with the entity's.
ReadResult<Shape> deserialize_shape(const Json& v, Mode mode) {
  return read_tagged<Shape>(v, mode);
}

// The shape has no key of its own. Pairs that are not the entity's fields land in `rest`, where
// the tag is found, and what remains goes to the shape: one entity field, a tag and two shape
// fields leave three pairs, then two. An entity without a shape fails at the tag.
ReadResult<Entity> deserialize_entity(const Json& v, Mode mode) {
  if (!v.is_object()) return std::unexpected(value_read::invalid_type(v, "struct Entity", mode));
  FlatFields rest;
  ReadResult<Entity> out = fields::read_named<Entity>(object_pairs(v), mode, &rest);
  if (!out) return out;
  FlatFields shape_fields;
  ReadResult<std::size_t> tag = find_tag(rest, Tag<Shape>::key, mode, Tag<Shape>::names, shape_fields);
  if (!tag) return std::unexpected(std::move(tag.error()));
  ReadResult<Shape> shape = tagged_from_pairs<Shape>(*tag, shape_fields, mode);
  if (!shape) return std::unexpected(std::move(shape.error()));
  out->shape = std::move(*shape);
  return out;
}

// ---- references and profiles ----------------------------------------------

ReadResult<FacePoint> deserialize_face_point(const Json& v, Mode mode) {
  return fields::read_plain<FacePoint>(v, mode);
}

ReadResult<EdgeSignature> deserialize_edge_signature(const Json& v, Mode mode) {
  return fields::read_plain<EdgeSignature>(v, mode);
}

ReadResult<ProfileSeg> deserialize_profile_seg(const Json& v, Mode mode) {
  return read_tagged<ProfileSeg>(v, mode);
}

// Takes pairs instead of a JSON value because the shape lies flattened in its feature's object.
ReadResult<PrimitiveShape> deserialize_primitive(const FlatFields& pairs, Mode mode) {
  FlatFields rest;
  ReadResult<std::size_t> tag =
      find_tag(pairs, Tag<PrimitiveShape>::key, mode, Tag<PrimitiveShape>::names, rest);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return tagged_from_pairs<PrimitiveShape>(*tag, rest, mode);
}

// ---- nodes -------------------------------------------------------------------

ReadResult<NodeKind> deserialize_node_kind(const FlatFields& pairs, Mode mode) {
  FlatFields rest;
  ReadResult<std::size_t> tag = find_tag(pairs, Tag<NodeKind>::key, mode, Tag<NodeKind>::names, rest);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // A feature has a tag of its own among the remaining pairs, so it goes to the feature reader;
  // the other kinds are plain named fields.
  return fields::read_alternative<NodeKind>(*tag, [&]<typename K>(std::in_place_type_t<K>) -> ReadResult<K> {
    if constexpr (std::is_same_v<K, kind::Feature>) {
      ReadResult<Feature> f = defaults::deserialize_feature(rest, mode);
      if (!f) return std::unexpected(std::move(f.error()));
      return K{std::move(*f)};
    } else {
      return fields::read_named<K>(rest, mode);
    }
  });
}

ReadResult<Node> read_node(const Json& v, Mode mode) {
  if (!v.is_object()) return std::unexpected(value_read::invalid_type(v, "struct Node", mode));
  FlatFields rest;
  ReadResult<Node> out = fields::read_named<Node>(object_pairs(v), mode, &rest);
  if (!out) return out;
  // The kind is read from the collected pairs in buffered mode, whereas the node's own fields
  // above use the mode as given.
  ReadResult<NodeKind> k = deserialize_node_kind(rest, buffered(mode));
  if (!k) return std::unexpected(std::move(k.error()));
  out->kind = std::move(*k);
  return out;
}

ReadResult<Node> node_from_value(const Json& v) {
  return read_node(v, Mode::Direct);
}

}  // namespace corvantile::doc

namespace corvantile::options {

namespace {

// The position in the table is the enum's value, so a new name must go in at the place of its
// enumerator. A name not in the table is an error that lists the known ones.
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
doc::ReadResult<doc::InputKind> visit_input_kind(std::string_view name) {
  return by_name<doc::InputKind>(name, doc::kInputKindNames);
}
doc::ReadResult<doc::InputKind> visit_input_kind_owned(std::string name) {
  return visit_input_kind(name);
}

}  // namespace corvantile::options
