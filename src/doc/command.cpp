#include "doc/command.h"

#include <fmt/format.h>

#include "core/io/base64.h"
#include "core/util/json.h"
#include "doc/deserialize.h"
#include "doc/project.h"

namespace corvantile::command {

namespace {

using doc::FieldDef;
using doc::FlatFields;
using value_read::ReadError;

constexpr doc::Mode kMode = doc::Mode::Command;

// ---- member readers ----------------------------------------------------------

template <typename T>
using Reader = ReadResult<T> (*)(const Json&);

ReadResult<std::uint64_t> u64(const Json& v) {
  return value_read::read_u64(v, kMode);
}
ReadResult<std::uint64_t> usize(const Json& v) {
  return value_read::read_usize(v, kMode);
}
ReadResult<std::uint32_t> u32(const Json& v) {
  return value_read::read_u32(v, kMode);
}
ReadResult<double> f64(const Json& v) {
  return doc::read_finite(v, kMode);
}
ReadResult<std::string> text(const Json& v) {
  return value_read::read_string(v, kMode);
}
ReadResult<Json> any(const Json& v) {
  return v;
}
ReadResult<doc::Transform> transform(const Json& v) {
  return doc::deserialize_transform(v, kMode);
}
ReadResult<doc::NodeView> view(const Json& v) {
  return doc::deserialize_node_view(v, kMode);
}
ReadResult<Point2> point(const Json& v) {
  return doc::read_point<2>(v, kMode);
}
ReadResult<doc::BooleanOp> boolean_op(const Json& v) {
  return doc::read_boolean_op(v, kMode);
}

template <typename T>
ReadResult<std::vector<T>> list(const Json& v, Reader<T> read) {
  return value_read::read_list(v, read, kMode);
}

// Stores a required member.
template <typename T>
ReadResult<void> set(T& out, const Json& v, Reader<T> read) {
  return doc::assign(read(v), out);
}
// Stores an optional member: null is none.
template <typename T>
ReadResult<void> set(std::optional<T>& out, const Json& v, Reader<T> read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  ReadResult<T> r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}
template <typename T>
ReadResult<void> set_list(std::vector<T>& out, const Json& v, Reader<T> read) {
  return doc::assign(list(v, read), out);
}

// ---- the ops' members --------------------------------------------------------

// OpDesc<T>: the record's name in messages, its members in order (whether
// each is required), and the reader of member i.
template <typename T>
struct OpDesc;

template <typename T>
struct NodeMakerDesc {
  static constexpr std::array<FieldDef, 6> fields{{{"id", false},
                                                   {"name", false},
                                                   {"view", false},
                                                   {"options", false},
                                                   {"parent", false},
                                                   {"transform", false}}};
  static ReadResult<void> set_member(T& o, std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return set(o.id, v, u64);
      case 1:
        return set(o.name, v, text);
      case 2:
        return set(o.view, v, view);
      case 3:
        return set(o.options, v, any);
      case 4:
        return set(o.parent, v, u64);
      default:
        return set(o.transform, v, transform);
    }
  }
};

template <>
struct OpDesc<op::Import> {
  static constexpr std::string_view name = "Import";
  static constexpr std::array<FieldDef, 8> fields{{{"id", false},
                                                   {"file"},
                                                   {"data", false},
                                                   {"name", false},
                                                   {"view", false},
                                                   {"options", false},
                                                   {"parent", false},
                                                   {"transform", false}}};
  static ReadResult<void> set_member(op::Import& o, std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return set(o.id, v, u64);
      case 1:
        return set(o.file, v, text);
      case 2:
        return doc::assign(read_file_data(v), o.data);
      case 3:
        return set(o.name, v, text);
      case 4:
        return set(o.view, v, view);
      case 5:
        return set(o.options, v, any);
      case 6:
        return set(o.parent, v, u64);
      default:
        return set(o.transform, v, transform);
    }
  }
};
template <>
struct OpDesc<op::AddText> : NodeMakerDesc<op::AddText> {
  static constexpr std::string_view name = "AddText";
};
template <>
struct OpDesc<op::AddSketch> : NodeMakerDesc<op::AddSketch> {
  static constexpr std::string_view name = "AddSketch";
};
template <>
struct OpDesc<op::AddPlane> {
  static constexpr std::string_view name = "AddPlane";
  static constexpr std::array<FieldDef, 4> fields{
      {{"id", false}, {"name", false}, {"parent", false}, {"transform", false}}};
  static ReadResult<void> set_member(op::AddPlane& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.name, v, text);
    if (i == 2) return set(o.parent, v, u64);
    return set(o.transform, v, transform);
  }
};
template <>
struct OpDesc<op::SketchAdd> {
  static constexpr std::string_view name = "SketchAdd";
  static constexpr std::array<FieldDef, 2> fields{{{"id"}, {"shapes"}}};
  static ReadResult<void> set_member(op::SketchAdd& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    return set_list(o.shapes, v, read_shape);
  }
};
template <>
struct OpDesc<op::SketchSet> {
  static constexpr std::string_view name = "SketchSet";
  static constexpr std::array<FieldDef, 3> fields{{{"id"}, {"entity"}, {"shape"}}};
  static ReadResult<void> set_member(op::SketchSet& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.entity, v, u32);
    return set(o.shape, v, read_shape);
  }
};
template <>
struct OpDesc<op::SketchRemove> {
  static constexpr std::string_view name = "SketchRemove";
  static constexpr std::array<FieldDef, 2> fields{{{"id"}, {"entities"}}};
  static ReadResult<void> set_member(op::SketchRemove& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    return set_list(o.entities, v, u32);
  }
};
template <>
struct OpDesc<op::SketchBoolean> {
  static constexpr std::string_view name = "SketchBoolean";
  static constexpr std::array<FieldDef, 4> fields{{{"id"}, {"combine"}, {"a"}, {"b"}}};
  static ReadResult<void> set_member(op::SketchBoolean& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.combine, v, boolean_op);
    return set_list(i == 2 ? o.a : o.b, v, u32);
  }
};
template <>
struct OpDesc<op::SketchTrim> {
  static constexpr std::string_view name = "SketchTrim";
  static constexpr std::array<FieldDef, 3> fields{{{"id"}, {"entity"}, {"point"}}};
  static ReadResult<void> set_member(op::SketchTrim& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.entity, v, u32);
    return set(o.point, v, point);
  }
};
template <>
struct OpDesc<op::SketchOffset> {
  static constexpr std::string_view name = "SketchOffset";
  static constexpr std::array<FieldDef, 3> fields{{{"id"}, {"entities"}, {"distance"}}};
  static ReadResult<void> set_member(op::SketchOffset& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set_list(o.entities, v, u32);
    return set(o.distance, v, f64);
  }
};
template <>
struct OpDesc<op::Group> {
  static constexpr std::string_view name = "Group";
  static constexpr std::array<FieldDef, 3> fields{{{"id", false}, {"name", false}, {"children"}}};
  static ReadResult<void> set_member(op::Group& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.name, v, text);
    return set_list(o.children, v, u64);
  }
};
template <>
struct OpDesc<op::AddFeature> {
  static constexpr std::string_view name = "AddFeature";
  static constexpr std::array<FieldDef, 6> fields{{{"id", false},
                                                   {"name", false},
                                                   {"children", false},
                                                   {"parent", false},
                                                   {"transform", false},
                                                   {"from_sketch", false}}};
  static ReadResult<void> set_member(op::AddFeature& o, std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return set(o.id, v, u64);
      case 1:
        return set(o.name, v, text);
      case 2:
        return set_list(o.children, v, u64);
      case 3:
        return set(o.parent, v, u64);
      case 4:
        return set(o.transform, v, transform);
      default:
        return set(o.from_sketch, v, u64);
    }
  }
};
template <>
struct OpDesc<op::MoveModifier> {
  static constexpr std::string_view name = "MoveModifier";
  static constexpr std::array<FieldDef, 3> fields{{{"layer"}, {"modifier"}, {"index"}}};
  static ReadResult<void> set_member(op::MoveModifier& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.layer, v, u64);
    if (i == 1) return set(o.modifier, v, u64);
    return set(o.index, v, usize);
  }
};
template <>
struct OpDesc<op::MoveLayers> {
  static constexpr std::string_view name = "MoveLayers";
  static constexpr std::array<FieldDef, 3> fields{{{"ids"}, {"parent", false}, {"index", false}}};
  static ReadResult<void> set_member(op::MoveLayers& o, std::size_t i, const Json& v) {
    if (i == 0) return set_list(o.ids, v, u64);
    if (i == 1) return set(o.parent, v, u64);
    return set(o.index, v, usize);
  }
};
template <typename T>
struct IdOnlyDesc {
  static constexpr std::array<FieldDef, 1> fields{{{"id"}}};
  static ReadResult<void> set_member(T& o, std::size_t, const Json& v) { return set(o.id, v, u64); }
};
template <>
struct OpDesc<op::Ungroup> : IdOnlyDesc<op::Ungroup> {
  static constexpr std::string_view name = "Ungroup";
};
template <>
struct OpDesc<op::Delete> : IdOnlyDesc<op::Delete> {
  static constexpr std::string_view name = "Delete";
};
template <>
struct OpDesc<op::Duplicate> {
  static constexpr std::string_view name = "Duplicate";
  static constexpr std::array<FieldDef, 2> fields{{{"id"}, {"new_id", false}}};
  static ReadResult<void> set_member(op::Duplicate& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    return set(o.new_id, v, u64);
  }
};
template <>
struct OpDesc<op::Set> {
  static constexpr std::string_view name = "Set";
  static constexpr std::array<FieldDef, 3> fields{{{"id"}, {"path"}, {"value"}}};
  static ReadResult<void> set_member(op::Set& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.path, v, text);
    return set(o.value, v, any);
  }
};
template <>
struct OpDesc<op::SetProject> {
  static constexpr std::string_view name = "SetProject";
  static constexpr std::array<FieldDef, 2> fields{{{"path"}, {"value"}}};
  static ReadResult<void> set_member(op::SetProject& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.path, v, text);
    return set(o.value, v, any);
  }
};
template <>
struct OpDesc<op::Move> {
  static constexpr std::string_view name = "Move";
  static constexpr std::array<FieldDef, 3> fields{{{"id"}, {"parent", false}, {"index", false}}};
  static ReadResult<void> set_member(op::Move& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.id, v, u64);
    if (i == 1) return set(o.parent, v, u64);
    return set(o.index, v, usize);
  }
};
template <>
struct OpDesc<op::TransformBy> {
  static constexpr std::string_view name = "TransformBy";
  static constexpr std::array<FieldDef, 2> fields{{{"ids"}, {"by"}}};
  static ReadResult<void> set_member(op::TransformBy& o, std::size_t i, const Json& v) {
    if (i == 0) return set_list(o.ids, v, u64);
    return set(o.by, v, read_by);
  }
};
template <>
struct OpDesc<op::AddFont> {
  static constexpr std::string_view name = "AddFont";
  static constexpr std::array<FieldDef, 2> fields{{{"file"}, {"data", false}}};
  static ReadResult<void> set_member(op::AddFont& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.file, v, text);
    return doc::assign(read_file_data(v), o.data);
  }
};
template <>
struct OpDesc<op::RemoveFont> {
  static constexpr std::string_view name = "RemoveFont";
  static constexpr std::array<FieldDef, 1> fields{{{"path"}}};
  static ReadResult<void> set_member(op::RemoveFont& o, std::size_t, const Json& v) {
    return set(o.path, v, text);
  }
};
template <>
struct OpDesc<op::Batch> {
  static constexpr std::string_view name = "Batch";
  static constexpr std::array<FieldDef, 1> fields{{{"commands"}}};
  static ReadResult<void> set_member(op::Batch& o, std::size_t, const Json& v) {
    return set_list(o.commands, v, command_from_content);
  }
};
template <>
struct OpDesc<op::AddNode> {
  static constexpr std::string_view name = "AddNode";
  static constexpr std::array<FieldDef, 2> fields{{{"node"}, {"index", false}}};
  static ReadResult<void> set_member(op::AddNode& o, std::size_t i, const Json& v) {
    if (i == 0) return set(o.node, v, read_node);
    return set(o.index, v, usize);
  }
};
template <>
struct OpDesc<op::Restore> {
  static constexpr std::string_view name = "Restore";
  static constexpr std::array<FieldDef, 2> fields{{{"nodes"}, {"positions"}}};
  static ReadResult<void> set_member(op::Restore& o, std::size_t i, const Json& v) {
    if (i == 0) return set_list(o.nodes, v, read_node);
    return set_list(o.positions, v, usize);
  }
};

// The members of one op: from the pairs other than "op" (object form) or
// from the elements after the op (array form, `elements` set).
template <typename T>
ReadResult<T> read_members(const FlatFields& pairs, const std::span<const Json>* elements) {
  T out{};
  const auto set_member = [&](std::size_t i, const Json& v) { return OpDesc<T>::set_member(out, i, v); };
  const std::string what = "struct variant Command::" + std::string(OpDesc<T>::name);
  if constexpr (std::is_same_v<T, op::AddFeature>) {
    if (elements != nullptr) return std::unexpected(value_read::invalid_type(Json::array(), what, kMode));
    FlatFields rest;
    ReadResult<void> r = doc::read_named_fields(pairs, OpDesc<T>::fields, set_member, &rest);
    if (!r) return std::unexpected(std::move(r.error()));
    ReadResult<doc::Feature> f = defaults::deserialize_feature(rest, kMode);
    if (!f) return std::unexpected(std::move(f.error()));
    out.feature = std::move(*f);
    return out;
  } else {
    ReadResult<void> r = elements != nullptr ? doc::read_positional_fields(*elements, kMode, what,
                                                                           OpDesc<T>::fields, set_member)
                                             : doc::read_named_fields(pairs, OpDesc<T>::fields, set_member);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
}

template <std::size_t... I>
ReadResult<Command> read_op(std::size_t index, const FlatFields& pairs, const std::span<const Json>* elements,
                            std::index_sequence<I...>) {
  ReadResult<Command> out = std::unexpected(ReadError{});
  ((index == I ? (void)(out = [&]() -> ReadResult<Command> {
     auto r = read_members<std::variant_alternative_t<I, Op>>(pairs, elements);
     if (!r) return std::unexpected(std::move(r.error()));
     return Command{Op(std::in_place_index<I>, std::move(*r))};
   }())
               : (void)0),
   ...);
  return out;
}

ReadResult<Command> read_command(const Json& v, bool nested) {
  const auto op_index = [&](const Json& op) -> ReadResult<std::size_t> {
    return doc::read_tag(op, kMode, kOpNames, /*indexes=*/nested);
  };
  constexpr auto kOps = std::make_index_sequence<std::variant_size_v<Op>>{};
  if (v.is_object()) {
    FlatFields rest;
    ReadResult<std::size_t> i = std::unexpected(value_read::missing_field("op"));
    bool found = false;
    for (const auto& [key, value] : doc::object_pairs(v)) {
      if (key != "op") {
        rest.emplace_back(key, value);
        continue;
      }
      found = true;
      i = op_index(*value);
      if (!i) return std::unexpected(std::move(i.error()));
    }
    if (!found) return std::unexpected(value_read::missing_field("op"));
    return read_op(*i, rest, nullptr, kOps);
  }
  if (v.is_array()) {
    std::span<const Json> elements = doc::array_elements(v);
    if (elements.empty()) return std::unexpected(value_read::missing_field("op"));
    ReadResult<std::size_t> i = op_index(elements[0]);
    if (!i) return std::unexpected(std::move(i.error()));
    const std::span<const Json> members = elements.subspan(1);
    return read_op(*i, {}, &members, kOps);
  }
  return std::unexpected(value_read::invalid_type(v, "internally tagged enum Command", kMode));
}

}  // namespace

ReadResult<Command> command_from_value(const Json& v) {
  return read_command(v, /*nested=*/false);
}

ReadResult<Command> command_from_content(const Json& v) {
  return read_command(v, /*nested=*/true);
}

doc::DocResult<std::vector<Command>> parse_commands(std::string_view text) {
  auto parsed = json::parse(text, {.max_depth = project::kMaxJsonDepth, .allow_bom = false});
  if (!parsed) return std::unexpected(doc::DocError::command("bad commands: " + parsed.error()));
  std::vector<Command> out;
  if (!parsed->is_array()) {
    ReadResult<Command> c = command_from_value(*parsed);
    if (!c) return std::unexpected(doc::DocError::command("bad command: " + c.error().message));
    out.push_back(std::move(*c));
    return out;
  }
  out.reserve(parsed->size());
  for (std::size_t n = 0; n < parsed->size(); ++n) {
    ReadResult<Command> c = command_from_value((*parsed)[n]);
    if (!c)
      return std::unexpected(doc::DocError::command(fmt::format("command {}: {}", n + 1, c.error().message)));
    out.push_back(std::move(*c));
  }
  return out;
}

ReadResult<doc::Node> read_node(const Json& v) {
  return doc::read_node(v, kMode);
}

ReadResult<FileData> read_file_data(const Json& v) {
  if (v.is_null()) return FileData{};
  if (!v.is_string()) return std::unexpected(value_read::invalid_type(v, "a string", kMode));
  auto bytes = base64::decode_strict(v.get_ref<const std::string&>());
  if (!bytes) return std::unexpected(ReadError{bytes.error()});
  return std::make_shared<const std::string>(std::move(*bytes));
}

ReadResult<doc::Shape> read_shape(const Json& v) {
  return doc::deserialize_shape(v, kMode);
}

ReadResult<doc::BooleanOp> visit_boolean_op(std::string_view name) {
  const std::size_t i = value_read::find_key(doc::kBooleanOpNames, name);
  if (i == doc::kBooleanOpNames.size())
    return std::unexpected(value_read::unknown_variant(name, doc::kBooleanOpNames));
  return static_cast<doc::BooleanOp>(i);
}

ReadResult<By> read_by(const Json& v) {
  static constexpr std::array<std::string_view, 3> kNames{"translate", "rotate", "scale"};
  const Json* content = nullptr;
  std::string_view name;
  if (v.is_string()) {
    name = v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(value_read::invalid_value(v, "map with a single key", kMode));
    name = v.begin().key();
    content = &v.begin().value();
  } else {
    return std::unexpected(value_read::invalid_type(v, "string or map", kMode));
  }
  const std::size_t i = value_read::find_key(kNames, name);
  if (i == kNames.size()) return std::unexpected(value_read::unknown_variant(name, kNames));
  if (content == nullptr)
    return std::unexpected(doc::bare_variant(i == 0 ? "newtype variant" : "struct variant"));
  const Json& c = *content;
  const auto point3 = [](const Json& e) { return doc::read_point<3>(e, kMode); };
  if (i == 0) {
    ReadResult<Point3> offset = point3(c);
    if (!offset) return std::unexpected(std::move(offset.error()));
    return By(by::Translate{*offset});
  }
  const auto read_fields = [&](std::string_view what, std::span<const FieldDef> fields,
                               auto&& set_member) -> ReadResult<void> {
    if (c.is_object()) return doc::read_named_fields(doc::object_pairs(c), fields, set_member);
    if (c.is_array())
      return doc::read_positional_fields(doc::array_elements(c), kMode, what, fields, set_member);
    return std::unexpected(value_read::invalid_type(c, "struct variant", kMode));
  };
  if (i == 1) {
    by::Rotate r;
    static constexpr std::array<FieldDef, 3> kFields{{{"axis"}, {"degrees"}, {"pivot"}}};
    ReadResult<void> ok =
        read_fields("struct variant By::Rotate", kFields, [&](std::size_t k, const Json& e) {
          if (k == 1) return doc::assign(f64(e), r.degrees);
          return doc::assign(point3(e), k == 0 ? r.axis : r.pivot);
        });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return By(r);
  }
  by::Scale s;
  static constexpr std::array<FieldDef, 2> kFields{{{"factor"}, {"pivot"}}};
  ReadResult<void> ok = read_fields("struct variant By::Scale", kFields, [&](std::size_t k, const Json& e) {
    if (k == 0) return doc::assign(f64(e), s.factor);
    return doc::assign(point3(e), s.pivot);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return By(s);
}

}  // namespace corvantile::command
