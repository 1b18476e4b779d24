/*
 * Turns JSON into commands and words what went wrong or went unread. The op's tag becomes an index
 * into `kOpNames`, the same index selects the alternative of the `Op` variant, and that type's
 * `Desc` table says which members to read, so the names and the variant must keep one order. A
 * command file is parsed once and then taken command by command; batches come back into the same
 * reader through a codec. Readers return a `ReadError`, which `CommandFile` turns into a message
 * with the command's number, while a key trace gathers the unread keys for the notes.
 */
#include "doc/command.h"

#include <fmt/format.h>

#include "core/io/base64.h"
#include "core/util/json.h"
#include "core/util/shown_text.h"
#include "core/util/spelling.h"
#include "doc/deserialize.h"
#include "doc/project.h"
#include "doc/record_fields.h"

namespace corvantile::command {

// ---- codecs of the values only commands carry -----------------------------------

struct FileDataCodec {
  // The mode handed in is ignored, here and in the two codecs below: the readers behind them work
  // in `kMode`.
  static ReadResult<FileData> read(const Json& v, doc::Mode) { return read_file_data(v); }
};
struct ByCodec {
  static ReadResult<By> read(const Json& v, doc::Mode) { return read_by(v); }
};
// Commands inside a batch take the nested path of `read_command`. A batch in a batch recurses
// through here; for parsed text the depth limit in `CommandFile::parse` bounds that.
struct CommandCodec {
  static ReadResult<Command> read(const Json& v, doc::Mode) { return command_from_content(v); }
};

}  // namespace corvantile::command

// ---- the ops' members ------------------------------------------------------------

// Each op's table: its name in messages ("struct variant Command::{name}")
// and its members in order. Members left out keep their defaults (none, for
// the optional ones); an optional member given as null is none.
namespace corvantile::doc::fields {

namespace op = command::op;

// Shared by ops that read the same six members; the `Desc` derived from it adds the name. The
// order of a table matters, not just its content: the array form of a command fills the members by
// position, so reordering a table changes what such commands mean.
template <typename T>
struct NodeMakerFields {
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id, kDefaulted), field("name", &T::name, kDefaulted),
                      field("view", &T::view, kDefaulted), field("options", &T::options, kDefaulted),
                      field("parent", &T::parent, kDefaulted), field("transform", &T::transform, kDefaulted));
};
template <typename T>
struct IdOnlyFields {
  // Not defaulted, so the id must be given: {"op": "delete", "id": 3}, or ["delete", 3] in array
  // form.
  static constexpr auto fields = std::make_tuple(field("id", &T::id));
};

template <>
struct Desc<op::Import> {
  using R = op::Import;
  static constexpr std::string_view name = "Import";
  // `file` is the one member that must be given. `data` needs its own codec because the bytes
  // arrive as base64 text.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, kDefaulted), field("file", &R::file),
      field<command::FileDataCodec>("data", &R::data, kDefaulted), field("name", &R::name, kDefaulted),
      field("view", &R::view, kDefaulted), field("options", &R::options, kDefaulted),
      field("parent", &R::parent, kDefaulted), field("transform", &R::transform, kDefaulted));
};
template <>
struct Desc<op::AddText> : NodeMakerFields<op::AddText> {
  static constexpr std::string_view name = "AddText";
};
template <>
struct Desc<op::AddSketch> : NodeMakerFields<op::AddSketch> {
  static constexpr std::string_view name = "AddSketch";
};
// Has a table of its own because it reads no `view` or `options`, which `NodeMakerFields` would
// claim.
template <>
struct Desc<op::AddPlane> {
  using R = op::AddPlane;
  static constexpr std::string_view name = "AddPlane";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id, kDefaulted), field("name", &R::name, kDefaulted),
                      field("parent", &R::parent, kDefaulted), field("transform", &R::transform, kDefaulted));
};
template <>
struct Desc<op::SketchAdd> {
  using R = op::SketchAdd;
  static constexpr std::string_view name = "SketchAdd";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("shapes", &R::shapes));
};
template <>
struct Desc<op::SketchSet> {
  using R = op::SketchSet;
  static constexpr std::string_view name = "SketchSet";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("entity", &R::entity), field("shape", &R::shape));
};
template <>
struct Desc<op::SketchRemove> {
  using R = op::SketchRemove;
  static constexpr std::string_view name = "SketchRemove";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("entities", &R::entities));
};
template <>
struct Desc<op::SketchBoolean> {
  using R = op::SketchBoolean;
  static constexpr std::string_view name = "SketchBoolean";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("combine", &R::combine),
                                                 field("a", &R::a), field("b", &R::b));
};
template <>
struct Desc<op::SketchTrim> {
  using R = op::SketchTrim;
  static constexpr std::string_view name = "SketchTrim";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("entity", &R::entity), field("point", &R::point));
};
template <>
struct Desc<op::SketchOffset> {
  using R = op::SketchOffset;
  static constexpr std::string_view name = "SketchOffset";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("entities", &R::entities), field("distance", &R::distance));
};
template <>
struct Desc<op::Group> {
  using R = op::Group;
  static constexpr std::string_view name = "Group";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, kDefaulted), field("name", &R::name, kDefaulted), field("children", &R::children));
};
// Its feature is read from the pairs the table does not claim.
template <>
struct Desc<op::AddFeature> {
  using R = op::AddFeature;
  static constexpr std::string_view name = "AddFeature";
  // A key listed here is taken from the pairs before the feature sees them, so a new member must
  // not share its key with a setting of a feature.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, kDefaulted), field("name", &R::name, kDefaulted),
      field("children", &R::children, kDefaulted), field("parent", &R::parent, kDefaulted),
      field("transform", &R::transform, kDefaulted), field("from_sketch", &R::from_sketch, kDefaulted));
};
template <>
struct Desc<op::MoveModifier> {
  using R = op::MoveModifier;
  static constexpr std::string_view name = "MoveModifier";
  // The index is required here, while `MoveLayers` and `Move` wrap theirs in `Optional`, where a
  // missing or null index is none.
  static constexpr auto fields = std::make_tuple(field("layer", &R::layer), field("modifier", &R::modifier),
                                                 field<Usize>("index", &R::index));
};
template <>
struct Desc<op::MoveLayers> {
  using R = op::MoveLayers;
  static constexpr std::string_view name = "MoveLayers";
  static constexpr auto fields =
      std::make_tuple(field("ids", &R::ids), field("parent", &R::parent, kDefaulted),
                      field<Optional<Usize>>("index", &R::index, kDefaulted));
};
template <>
struct Desc<op::Ungroup> : IdOnlyFields<op::Ungroup> {
  static constexpr std::string_view name = "Ungroup";
};
template <>
struct Desc<op::Delete> : IdOnlyFields<op::Delete> {
  static constexpr std::string_view name = "Delete";
};
template <>
struct Desc<op::Duplicate> {
  using R = op::Duplicate;
  static constexpr std::string_view name = "Duplicate";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("new_id", &R::new_id, kDefaulted));
};
template <>
struct Desc<op::Set> {
  using R = op::Set;
  static constexpr std::string_view name = "Set";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("path", &R::path), field("value", &R::value));
};
template <>
struct Desc<op::SetProject> {
  using R = op::SetProject;
  static constexpr std::string_view name = "SetProject";
  // Like `Set` but without an id, so in array form the path comes directly after the op.
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("value", &R::value));
};
template <>
struct Desc<op::Move> {
  using R = op::Move;
  static constexpr std::string_view name = "Move";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("parent", &R::parent, kDefaulted),
                                                 field<Optional<Usize>>("index", &R::index, kDefaulted));
};
template <>
struct Desc<op::TransformBy> {
  using R = op::TransformBy;
  static constexpr std::string_view name = "TransformBy";
  static constexpr auto fields =
      std::make_tuple(field("ids", &R::ids), field<command::ByCodec>("by", &R::by));
};
template <>
struct Desc<op::AddFont> {
  using R = op::AddFont;
  static constexpr std::string_view name = "AddFont";
  static constexpr auto fields =
      std::make_tuple(field("file", &R::file), field<command::FileDataCodec>("data", &R::data, kDefaulted));
};
template <>
struct Desc<op::RemoveFont> {
  static constexpr std::string_view name = "RemoveFont";
  static constexpr auto fields = std::make_tuple(field("path", &op::RemoveFont::path));
};
template <>
struct Desc<op::Batch> {
  static constexpr std::string_view name = "Batch";
  // `List` runs the codec on the elements, so a command in a batch is read by the same tables as
  // one standing alone.
  static constexpr auto fields =
      std::make_tuple(field<List<command::CommandCodec>>("commands", &op::Batch::commands));
};
template <>
struct Desc<op::AddNode> {
  using R = op::AddNode;
  static constexpr std::string_view name = "AddNode";
  static constexpr auto fields =
      std::make_tuple(field("node", &R::node), field<Optional<Usize>>("index", &R::index, kDefaulted));
};
template <>
struct Desc<op::Restore> {
  using R = op::Restore;
  static constexpr std::string_view name = "Restore";
  static constexpr auto fields =
      std::make_tuple(field("nodes", &R::nodes), field<List<Usize>>("positions", &R::positions));
};
// The rotation and the scaling of `transform_by`.
template <>
struct Desc<command::by::Rotate> {
  using R = command::by::Rotate;
  // Carries its own "By::" prefix, since `read_by` puts just "struct variant " before the name,
  // whereas `read_members` adds "Command::" itself.
  static constexpr std::string_view name = "By::Rotate";
  static constexpr auto fields =
      std::make_tuple(field("axis", &R::axis), field("degrees", &R::degrees), field("pivot", &R::pivot));
};
template <>
struct Desc<command::by::Scale> {
  using R = command::by::Scale;
  static constexpr std::string_view name = "By::Scale";
  static constexpr auto fields = std::make_tuple(field("factor", &R::factor), field("pivot", &R::pivot));
};

}  // namespace corvantile::doc::fields

namespace corvantile::command {

namespace {

using doc::FlatFields;
using value_read::ReadError;
namespace fields = doc::fields;

// One mode for all readers in this namespace, so values and error messages are treated alike at
// any nesting.
constexpr doc::Mode kMode = doc::Mode::Command;

// The members of one op: from the pairs other than "op" (object form) or
// from the elements after the op (array form, `elements` set).
template <typename T>
ReadResult<T> read_members(const FlatFields& pairs, const std::span<const Json>* elements) {
  // Names the expected form in messages about arrays, such as "struct variant Command::Delete";
  // the named form doesn't use it.
  const std::string what = "struct variant Command::" + std::string(fields::Desc<T>::name);
  if constexpr (std::is_same_v<T, op::AddFeature>) {
    // The array form can't carry a feature, whose settings are found by key among the leftover
    // pairs. The empty array merely gives the message its found type.
    if (elements != nullptr) return std::unexpected(value_read::invalid_type(Json::array(), what, kMode));
    FlatFields rest;
    // The pairs that the table doesn't claim land in `rest` and are then read as the feature. "op"
    // can't be among them, because `read_command` takes it out beforehand.
    ReadResult<T> out = fields::read_named<T>(pairs, kMode, &rest);
    if (!out) return out;
    ReadResult<doc::Feature> f = defaults::deserialize_feature(rest, kMode);
    if (!f) return std::unexpected(std::move(f.error()));
    out->feature = std::move(*f);
    return out;
  } else {
    if (elements != nullptr) return fields::read_positional<T>(*elements, kMode, what);
    return fields::read_named<T>(pairs, kMode);
  }
}

template <std::size_t... I>
ReadResult<Command> read_op(std::size_t index, const FlatFields& pairs, const std::span<const Json>* elements,
                            std::index_sequence<I...>) {
  // A runtime index becomes a compile-time type by folding over all positions: for index 2 just
  // the branch with I == 2 reads its members and the others do nothing. This first value would
  // survive only if no position matched, so `kOpNames` must not be longer than the variant.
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

// "invalid type: {found}, expected internally tagged enum Command", with
// the form a command has: a name of an op given alone shows as the object
// it was meant to be.
ReadError not_a_command(const Json& v) {
  ReadError e = value_read::invalid_type(v, "internally tagged enum Command", kMode);
  std::string_view example = R"({"op": "delete", "id": 3})";
  // Declared outside the block because `example` may view its text until the message is built.
  std::string named;
  // `find_key` answers with the size of the list when nothing matches. A bare "delete" is thus
  // shown as {"op": "delete", …}, while other text, a number or null gets the general example.
  if (v.is_string() && value_read::find_key(kOpNames, v.get_ref<const std::string&>()) < kOpNames.size()) {
    named = R"({"op": ")" + v.get<std::string>() + R"(", …})";
    example = named;
  }
  e.message += R"(; a command is an object with an "op" key, such as )" + std::string(example);
  return e;
}

ReadResult<Command> read_command(const Json& v, bool nested) {
  const auto op_index = [&](const Json& op) -> ReadResult<std::size_t> {
    // The last argument lets the tag reader take indexes for nested commands but not for those at
    // the top of a file.
    return doc::read_tag(op, kMode, kOpNames, /*indexes=*/nested);
  };
  constexpr auto kOps = std::make_index_sequence<std::variant_size_v<Op>>{};
  if (v.is_object()) {
    // No table lists "op", so the trace is told of it here; `unread_key_note` leaves it out again
    // when it lists the keys of a command.
    value_read::KeyTrace::know("op");
    FlatFields rest;
    ReadResult<std::size_t> i = std::unexpected(value_read::missing_field("op"));
    bool found = false;
    // The op may stand anywhere among the keys, so the other pairs are collected first and read
    // after the loop, once their table is known. Should the pairs hold "op" more than once, each
    // must be valid and the last one counts.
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
    // In ["delete", 3] the members are the elements from 3 on. With the op alone the span is empty
    // but the pointer passed on is still set, and it is the pointer that marks the array form.
    const std::span<const Json> members = elements.subspan(1);
    return read_op(*i, {}, &members, kOps);
  }
  return std::unexpected(not_a_command(v));
}

// The op a command value names, read or not: none when it names none.
std::string_view named_op(const Json& v) {
  // Works on values that failed to read as well, so each step is checked: an op that is absent, no
  // string or unknown gives the empty text.
  const Json* op = nullptr;
  if (v.is_object() && v.contains("op")) op = &v["op"];
  if (v.is_array() && !v.empty()) op = &v[0];
  if (op == nullptr || !op->is_string()) return {};
  const std::size_t i = value_read::find_key(kOpNames, op->get_ref<const std::string&>());
  // Returns the entry of `kOpNames` and not the string inside `v`, so the name doesn't depend on a
  // value that `take` clears.
  return i < kOpNames.size() ? kOpNames[i] : std::string_view();
}

// The notes of the keys of one command that no reader took.
void note_unread_keys(value_read::KeyTrace& trace, std::size_t n, const Json& v,
                      std::vector<CommandNote>& notes) {
  for (const value_read::KeyTrace::Skipped& s : trace.take())
    notes.push_back({n, unread_key_note(s, named_op(v))});
}

}  // namespace

// For commands at the top of a file, where the op must be given by name.
ReadResult<Command> command_from_value(const Json& v) {
  return read_command(v, /*nested=*/false);
}

ReadResult<Command> command_from_content(const Json& v) {
  return read_command(v, /*nested=*/true);
}

// `single_` looks at the member and not at the moved-from parameter, so `value_` must be declared
// before it. Anything but an array counts as one command, even a number, which then fails when it
// is taken.
CommandFile::CommandFile(Json value) : value_(std::move(value)), single_(!value_.is_array()) {}

doc::DocResult<CommandFile> CommandFile::parse(std::string_view text) {
  // The depth limit is the one for project JSON, and a leading byte order mark is refused.
  auto parsed = json::parse(text, {.max_depth = project::kMaxJsonDepth, .allow_bom = false});
  if (!parsed) return std::unexpected(doc::DocError::command("bad commands: " + parsed.error()));
  return CommandFile(std::move(*parsed));
}

// Each index can be taken once, because its JSON is replaced by null: a second take fails as "not
// a command". For a list, `i` must lie below its length; for a single command it isn't used to
// find the value.
doc::DocResult<Command> CommandFile::take(std::size_t i, std::vector<CommandNote>* notes) {
  Json& v = single_ ? value_ : value_[i];
  // Each command read under a trace of its own when notes are wanted.
  std::optional<value_read::KeyTrace> trace;
  // The trace has to exist before the reading starts, since the readers report their keys to it
  // through static calls.
  if (notes != nullptr) trace.emplace();
  ReadResult<Command> c = command_from_value(v);
  // Must run before the value is cleared, because the op's name is looked up in it. It runs for a
  // failed read too, so notes can accompany an error. Numbers start at one: index 0 is command 1.
  if (trace) note_unread_keys(*trace, i + 1, v, *notes);
  // What a command was read from is no longer needed.
  v = Json();
  if (c) return std::move(*c);
  if (single_)
    return std::unexpected(doc::DocError::command("bad command: " + value_read::located(c.error())));
  // The third command of a list is reported as "command 3: …", a lone one, above, as "bad command:
  // …" without a number.
  return std::unexpected(
      doc::DocError::command(fmt::format("command {}: {}", i + 1, value_read::located(c.error()))));
}

// All or nothing: the first command that fails ends the reading and the ones before it are
// dropped, but notes already added to `notes` stay there.
doc::DocResult<std::vector<Command>> parse_commands(std::string_view text, std::vector<CommandNote>* notes) {
  doc::DocResult<CommandFile> file = CommandFile::parse(text);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<Command> out;
  out.reserve(file->size());
  for (std::size_t i = 0; i < file->size(); ++i) {
    doc::DocResult<Command> c = file->take(i, notes);
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

std::string_view op_name(const Command& c) {
  // Relies on the names standing in the order of the variant's alternatives, as `read_op` does.
  return kOpNames[c.op.index()];
}

// The sentence has up to two parts: where the key went unread (inside a member, by a named op, or
// just unread), then either one suggested key or a short list of the readable ones.
std::string unread_key_note(const value_read::KeyTrace::Skipped& skipped, std::string_view op) {
  const bool top = skipped.at.empty();
  std::vector<std::string_view> known;
  // Looped by reference on purpose: the views collected in `known` point into `skipped.known`, and
  // a copy would leave them dangling.
  for (const std::string& k : skipped.known) {
    // "op" is dropped just at the top level, where it is the tag; inside a member a key of that
    // name is an ordinary one.
    if (!(top && k == "op")) known.push_back(k);
  }
  std::string out = "`" + shown_text::excerpt(skipped.key) + "`";
  if (!top) {
    out += " in `" + skipped.at + "` isn't read";
  } else if (!op.empty()) {
    out += " isn't read by `" + std::string(op) + "`";
  } else {
    out += " isn't read";
  }
  // The tolerated difference depends on the length of the unread key. A near match ends the note,
  // so the list below is built just when there is nothing to suggest.
  const std::optional<std::size_t> meant =
      spelling::nearest(skipped.key, known, spelling::slip_allowance(skipped.key.size()));
  if (meant) return out + "; did you mean `" + std::string(known[*meant]) + "`?";
  // Few keys are listed; a long list says nothing a reference doesn't.
  constexpr std::size_t kListed = 8;
  if (known.empty() || known.size() > kListed) return out;
  std::string list;
  for (std::size_t i = 0; i < known.size(); ++i) {
    // Joins three keys as "`a`, `b` and `c`": at i = 1 the count 2 isn't 3, which gives a comma;
    // at i = 2 it is, which gives "and".
    if (i > 0) list += i + 1 == known.size() ? " and " : ", ";
    list += "`" + std::string(known[i]) + "`";
  }
  if (top && !op.empty()) return out + ", which reads " + list;
  return out + "; the keys read there are " + list;
}

ReadResult<doc::Node> read_node(const Json& v) {
  return doc::read_node(v, kMode);
}

ReadResult<FileData> read_file_data(const Json& v) {
  // Null counts as no data and gives the same default value as leaving the member out.
  if (v.is_null()) return FileData{};
  if (!v.is_string()) return std::unexpected(value_read::invalid_type(v, "a string", kMode));
  auto bytes = base64::decode_strict(v.get_ref<const std::string&>());
  if (!bytes) return std::unexpected(ReadError{bytes.error()});
  // The decoded bytes are moved into one shared string that can't be changed through this pointer,
  // so handing them on needs no copy of a whole file.
  return std::make_shared<const std::string>(std::move(*bytes));
}

ReadResult<doc::BooleanOp> visit_boolean_op(std::string_view name) {
  const std::size_t i = value_read::find_key(doc::kBooleanOpNames, name);
  if (i == doc::kBooleanOpNames.size())
    return std::unexpected(value_read::unknown_variant(name, doc::kBooleanOpNames));
  // The position is cast straight to the enum, so `kBooleanOpNames` must list the names in the
  // order of the enumerators, counting from zero.
  return static_cast<doc::BooleanOp>(i);
}

ReadResult<By> read_by(const Json& v) {
  // The branches below go by position: 0 takes a bare point, 1 and 2 take members. Reordering the
  // names without the branches would read one motion as another.
  static constexpr std::array<std::string_view, 3> kNames{"translate", "rotate", "scale"};
  const Json* content = nullptr;
  std::string_view name;
  if (v.is_string()) {
    // Text alone is no valid form, but its name is kept so that the error can say what is wrong
    // with it.
    name = v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // Exactly one key may name the motion; this also keeps an empty object from reaching `begin()`
    // below.
    if (v.size() != 1) return std::unexpected(value_read::invalid_value(v, "map with a single key", kMode));
    name = v.begin().key();
    content = &v.begin().value();
  } else {
    return std::unexpected(value_read::invalid_type(v, "string or map", kMode));
  }
  const std::size_t i = value_read::find_key(kNames, name);
  // Checked before the missing content, so an unknown name is reported as unknown, and a known one
  // such as "rotate" as lacking its content.
  if (i == kNames.size()) return std::unexpected(value_read::unknown_variant(name, kNames));
  if (content == nullptr)
    return std::unexpected(doc::bare_variant(i == 0 ? "newtype variant" : "struct variant"));
  const Json& c = *content;
  const auto point3 = [](const Json& e) { return doc::read_point<3>(e, kMode); };
  if (i == 0) {
    // While this object lives, the trace places unread keys under the motion's name; `within` adds
    // the same name to the path of an error. Notes and errors thus point to the same spot.
    const value_read::KeyTrace::Member member(kNames[i]);
    // The offset is the content itself, with no member name around it: {"translate": [1, 2, 3]}.
    ReadResult<Point3> offset = point3(c);
    if (!offset) return std::unexpected(value_read::within(std::move(offset.error()), kNames[i]));
    return By(by::Translate{*offset});
  }
  // The tag argument exists so that the lambda can deduce `T`. Rotation and scaling share this
  // reader because they differ just in their tables, and both accept an object or an array in
  // table order.
  const auto read_fields = [&]<typename T>(std::in_place_type_t<T>) -> ReadResult<By> {
    const value_read::KeyTrace::Member member(kNames[i]);
    ReadResult<T> r = std::unexpected(ReadError{});
    if (c.is_object()) {
      r = fields::read_named<T>(doc::object_pairs(c), kMode);
    } else if (c.is_array()) {
      r = fields::read_positional<T>(doc::array_elements(c), kMode,
                                     "struct variant " + std::string(fields::Desc<T>::name));
    } else {
      r = std::unexpected(value_read::invalid_type(c, "struct variant", kMode));
    }
    if (!r) return std::unexpected(value_read::within(std::move(r.error()), kNames[i]));
    return By(std::move(*r));
  };
  // Position 0 has returned above and unknown names were refused, so what remains after this test
  // is 2, the scaling.
  if (i == 1) return read_fields(std::in_place_type<by::Rotate>);
  return read_fields(std::in_place_type<by::Scale>);
}

}  // namespace corvantile::command
