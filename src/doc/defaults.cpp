// The feature reader: the feature's tag and the fields of each kind, with
// the defaults of keys left out.

#include "doc/deserialize.h"
#include "doc/record_fields.h"

namespace corvantile::doc::fields {

template <>
struct Desc<feature::Extrude> {
  static constexpr std::array<FieldDef, 6> fields{{{"distance"},
                                                   {"symmetric", false},
                                                   {"draft", false},
                                                   {"combine", false},
                                                   {"region", false},
                                                   {"profile", false}}};
  static ReadResult<void> set(feature::Extrude& o, std::size_t i, const Json& v, Mode m) {
    switch (i) {
      case 0:
        return set_f64(o.distance, v, m);
      case 1:
        return set_bool(o.symmetric, v, m);
      case 2:
        return set_f64(o.draft, v, m);
      case 3:
        return assign(deserialize_combine_mode(v, m), o.combine);
      case 4:
        return assign(value_read::read_optional(v, [&](const Json& e) { return read_point<2>(e, m); }),
                      o.region);
      default:
        return assign(value_read::read_optional(v, [&](const Json& e) { return deserialize_profile(e, m); }),
                      o.profile);
    }
  }
};
template <>
struct Desc<feature::Revolve> {
  static constexpr std::array<FieldDef, 3> fields{{{"axis", false}, {"angle", false}, {"combine", false}}};
  static ReadResult<void> set(feature::Revolve& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(deserialize_axis(v, m), o.axis);
    if (i == 1) return set_f64(o.angle, v, m);
    return assign(deserialize_combine_mode(v, m), o.combine);
  }
};
template <>
struct Desc<feature::Boolean> {
  static constexpr std::array<FieldDef, 1> fields{{{"combine"}}};
  static ReadResult<void> set(feature::Boolean& o, std::size_t, const Json& v, Mode m) {
    return assign(read_boolean_op(v, m), o.combine);
  }
};
template <>
struct Desc<feature::PushPull> {
  static constexpr std::array<FieldDef, 2> fields{{{"face"}, {"distance"}}};
  static ReadResult<void> set(feature::PushPull& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(deserialize_face_point(v, m), o.face);
    return set_f64(o.distance, v, m);
  }
};
template <>
struct Desc<feature::Fillet> {
  static constexpr std::array<FieldDef, 2> fields{{{"edges"}, {"radius"}}};
  static ReadResult<void> set(feature::Fillet& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(deserialize_edge_refs(v, m), o.edges);
    return set_f64(o.radius, v, m);
  }
};
template <>
struct Desc<feature::Chamfer> {
  static constexpr std::array<FieldDef, 2> fields{{{"edges"}, {"distance"}}};
  static ReadResult<void> set(feature::Chamfer& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(deserialize_edge_refs(v, m), o.edges);
    return set_f64(o.distance, v, m);
  }
};
template <>
struct Desc<feature::Shell> {
  static constexpr std::array<FieldDef, 2> fields{{{"thickness"}, {"open", false}}};
  static ReadResult<void> set(feature::Shell& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return set_f64(o.thickness, v, m);
    return assign(value_read::read_list(
                      v, [&](const Json& e) { return deserialize_face_point(e, m); }, m),
                  o.open);
  }
};
template <>
struct Desc<feature::Mirror> {
  static constexpr std::array<FieldDef, 2> fields{{{"plane"}, {"keep", false}}};
  static ReadResult<void> set(feature::Mirror& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(deserialize_face_point(v, m), o.plane);
    return set_bool(o.keep, v, m);
  }
};
template <>
struct Desc<pattern::Linear> {
  static constexpr std::array<FieldDef, 3> fields{{{"direction", false}, {"count"}, {"spacing", false}}};
  static ReadResult<void> set(pattern::Linear& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return set_point(o.direction, v, m);
    if (i == 1) return assign(value_read::read_u32(v, m), o.count);
    return set_f64(o.spacing, v, m);
  }
};
template <>
struct Desc<pattern::Circular> {
  static constexpr std::array<FieldDef, 4> fields{
      {{"origin", false}, {"axis", false}, {"count"}, {"angle", false}}};
  static ReadResult<void> set(pattern::Circular& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return set_point(o.origin, v, m);
    if (i == 1) return set_point(o.axis, v, m);
    if (i == 2) return assign(value_read::read_u32(v, m), o.count);
    return set_f64(o.angle, v, m);
  }
};

}  // namespace corvantile::doc::fields

namespace corvantile::defaults {

using doc::FlatFields;

double revolve_angle_start() {
  return doc::feature::Revolve{}.angle;
}

ReadResult<doc::Feature> deserialize_feature(const FlatFields& pairs, Mode mode) {
  namespace f = doc::feature;
  namespace fields = doc::fields;
  FlatFields rest;
  ReadResult<std::size_t> tag = doc::find_tag(pairs, "feature", mode, doc::kFeatureNames, rest);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return fields::read_alternative<doc::Feature>(
      *tag, [&]<typename T>(std::in_place_type_t<T>) -> ReadResult<T> {
        if constexpr (std::is_same_v<T, f::Primitive>) {
          ReadResult<doc::PrimitiveShape> shape = doc::deserialize_primitive(rest, mode);
          if (!shape) return std::unexpected(std::move(shape.error()));
          return T{std::move(*shape)};
        } else if constexpr (std::is_same_v<T, f::Pattern>) {
          FlatFields kind_fields;
          ReadResult<std::size_t> kind =
              doc::find_tag(rest, "pattern", mode, doc::kPatternNames, kind_fields);
          if (!kind) return std::unexpected(std::move(kind.error()));
          ReadResult<doc::PatternKind> p = fields::read_alternative<doc::PatternKind>(
              *kind,
              [&]<typename K>(std::in_place_type_t<K>) { return fields::read_named<K>(kind_fields, mode); });
          if (!p) return std::unexpected(std::move(p.error()));
          return T{std::move(*p)};
        } else {
          return fields::read_named<T>(rest, mode);
        }
      });
}

}  // namespace corvantile::defaults
