// The feature reader: the feature's tag and the fields of each kind (their
// tables, with the defaults of keys left out, are in record_fields.h).

#include "doc/deserialize.h"
#include "doc/record_fields.h"

namespace corvantile::defaults {

using doc::FlatFields;

// Taken from a default-made record, so it follows the field's own initial value.
double revolve_angle_start() {
  return doc::feature::Revolve{}.angle;
}

// The tag picks the alternative and the other pairs go on in `rest`. Primitives and patterns keep
// a second tagged record flattened into the same object, so their tag is looked for in `rest`;
// other kinds read their named fields from it directly. The first error ends the read and is
// passed up.
ReadResult<doc::Feature> deserialize_feature(const FlatFields& pairs, Mode mode) {
  namespace f = doc::feature;
  namespace fields = doc::fields;
  using fields::Tag;
  FlatFields rest;
  ReadResult<std::size_t> tag =
      doc::find_tag(pairs, Tag<doc::Feature>::key, mode, Tag<doc::Feature>::names, rest);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return fields::read_alternative<doc::Feature>(
      *tag, [&]<typename T>(std::in_place_type_t<T>) -> ReadResult<T> {
        if constexpr (std::is_same_v<T, f::Primitive>) {
          ReadResult<doc::PrimitiveShape> shape = doc::deserialize_primitive(rest, mode);
          if (!shape) return std::unexpected(std::move(shape.error()));
          return T{std::move(*shape)};
        } else if constexpr (std::is_same_v<T, f::Pattern>) {
          // Each search takes one tag out: of a feature tag, a pattern tag and three fields,
          // `rest` gets four pairs and `kind_fields` three.
          FlatFields kind_fields;
          ReadResult<std::size_t> kind = doc::find_tag(rest, Tag<doc::PatternKind>::key, mode,
                                                       Tag<doc::PatternKind>::names, kind_fields);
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
