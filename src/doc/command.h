#pragma once

// Document commands as they are read from command files: one record per
// op, read from a JSON value parsed first. Reading checks form only; whether
// nodes exist or shapes are sound is the applier's matter.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/util/boxed.h"
#include "doc/doc_error.h"
#include "doc/reading.h"
#include "doc/records.h"

namespace corvantile::command {

using doc::Json;
using doc::Point2;
using doc::Point3;
using doc::ReadResult;

// A file's bytes carried by a command, shared by its copies.
using FileData = std::shared_ptr<const std::string>;

namespace by {
struct Translate {
  Point3 offset{};
  bool operator==(const Translate&) const = default;
};
struct Rotate {
  Point3 axis{};
  double degrees = 0.0;
  Point3 pivot{};
  bool operator==(const Rotate&) const = default;
};
struct Scale {
  double factor = 1.0;
  Point3 pivot{};
  bool operator==(const Scale&) const = default;
};
}  // namespace by

// The change "transform_by" applies.
using By = std::variant<by::Translate, by::Rotate, by::Scale>;

struct Command;

namespace op {
struct Import {
  std::optional<std::uint64_t> id;
  std::string file;
  FileData data;  // null: none given
  std::optional<std::string> name;
  std::optional<doc::NodeView> view;
  std::optional<Json> options;
  std::optional<std::uint64_t> parent;
  std::optional<doc::Transform> transform;
};
struct AddText {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::optional<doc::NodeView> view;
  std::optional<Json> options;
  std::optional<std::uint64_t> parent;
  std::optional<doc::Transform> transform;
};
struct AddSketch : AddText {};
struct AddPlane {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::optional<std::uint64_t> parent;
  std::optional<doc::Transform> transform;
};
struct SketchAdd {
  std::uint64_t id = 0;
  std::vector<doc::Shape> shapes;
};
struct SketchSet {
  std::uint64_t id = 0;
  std::uint32_t entity = 0;
  doc::Shape shape;
};
struct SketchRemove {
  std::uint64_t id = 0;
  std::vector<std::uint32_t> entities;
};
struct SketchBoolean {
  std::uint64_t id = 0;
  doc::BooleanOp combine = doc::BooleanOp::Union;
  std::vector<std::uint32_t> a, b;
};
struct SketchTrim {
  std::uint64_t id = 0;
  std::uint32_t entity = 0;
  Point2 point{};
};
struct SketchOffset {
  std::uint64_t id = 0;
  std::vector<std::uint32_t> entities;
  double distance = 0.0;
};
struct Group {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::vector<std::uint64_t> children;
};
struct AddFeature {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::vector<std::uint64_t> children;
  std::optional<std::uint64_t> parent;
  std::optional<doc::Transform> transform;
  std::optional<std::uint64_t> from_sketch;
  doc::Feature feature;
};
struct MoveModifier {
  std::uint64_t layer = 0, modifier = 0, index = 0;
};
struct MoveLayers {
  std::vector<std::uint64_t> ids;
  std::optional<std::uint64_t> parent;
  std::optional<std::uint64_t> index;
};
struct Ungroup {
  std::uint64_t id = 0;
};
struct Duplicate {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> new_id;
};
struct Delete {
  std::uint64_t id = 0;
};
struct Set {
  std::uint64_t id = 0;
  std::string path;
  Json value;
  // With the path "entities": the entity list in place of `value`, sharing
  // the blocks of the sketch it came from (what sketch edits record; a
  // command read from a file has none).
  std::optional<doc::EntityList> entities{};
};
struct SetProject {
  std::string path;
  Json value;
};
struct Move {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent;
  std::optional<std::uint64_t> index;
};
struct TransformBy {
  std::vector<std::uint64_t> ids;
  By by;
};
struct AddFont {
  std::string file;
  FileData data;
};
struct RemoveFont {
  std::string path;
};
struct Batch {
  std::vector<Command> commands;
};
struct AddNode {
  Boxed<doc::Node> node;  // on the heap: a command list of moves doesn't take a node's room per command
  std::optional<std::uint64_t> index;
};
struct Restore {
  std::vector<doc::Node> nodes;
  std::vector<std::uint64_t> positions;
};
}  // namespace op

// The ops in their order: the variant index is the op's index.
using Op = std::variant<op::Import, op::AddText, op::AddSketch, op::AddPlane, op::SketchAdd, op::SketchSet,
                        op::SketchRemove, op::SketchBoolean, op::SketchTrim, op::SketchOffset, op::Group,
                        op::AddFeature, op::MoveModifier, op::MoveLayers, op::Ungroup, op::Duplicate,
                        op::Delete, op::Set, op::SetProject, op::Move, op::TransformBy, op::AddFont,
                        op::RemoveFont, op::Batch, op::AddNode, op::Restore>;

inline constexpr std::array<std::string_view, 26> kOpNames{
    "import",        "add_text",       "add_sketch",   "add_plane",     "sketch_add",  "sketch_set",
    "sketch_remove", "sketch_boolean", "sketch_trim",  "sketch_offset", "group",       "add_feature",
    "move_modifier", "move_layers",    "ungroup",      "duplicate",     "delete",      "set",
    "set_project",   "move",           "transform_by", "add_font",      "remove_font", "batch",
    "add_node",      "restore"};

struct Command {
  Op op;
};

// The outcome of one command: the command as carried out (with what it
// resolved, ready to be applied again to the document it started from), the
// command that reverses it, and the ids of the nodes it created, changed or
// removed, without repeats, in the order first touched.
struct Applied {
  Command redo;
  Command undo;
  std::vector<std::uint64_t> changed;
};

// One step of a project's history.
struct HistoryEntry {
  Command redo;
  Command undo;
  std::string label;
  std::uint64_t revision = 0;
};

// The most bytes a command file may hold, so that reading one (its value
// tree takes several times its size) stays well below the memory of a
// machine; a longer file, or an endless pipe, is refused once this much is
// read.
inline constexpr std::uint64_t kMaxCommandFileBytes = std::uint64_t{64} << 20;

// A note about a command file: the command it is about (from 1) and its
// text.
struct CommandNote {
  std::size_t command = 0;
  std::string text;
  bool operator==(const CommandNote&) const = default;
};

// Reads every command of a command file: one command object or an array of
// them. Failures (DocError kind Command): "bad commands: {error}" for text
// that is not JSON, "bad command: {error}" for a single command,
// "command {n}: {error}" for the n-th of a list (from 1); an error inside a
// command names the field it is in ("command 3: `distance`: invalid type:
// …"). `notes`, when given, gets one note per key that no reader took, from
// the commands read (the one that failed included), as `unread_key_note`
// words it.
doc::DocResult<std::vector<Command>> parse_commands(std::string_view text,
                                                    std::vector<CommandNote>* notes = nullptr);

// A command file whose commands are read one at a time, as they are
// applied: the text is parsed once ("bad commands: {error}" when it is not
// JSON), and each command is read from it only when taken, with the errors
// and notes `parse_commands` gives it, its value let go once read. A run
// that stops at an early command reads (and holds) nothing of the rest.
class CommandFile {
 public:
  static doc::DocResult<CommandFile> parse(std::string_view text);

  // The number of commands: 1 for a file holding one object.
  std::size_t size() const { return single_ ? 1 : value_.size(); }

  // Reads the i-th command (from 0), once; `notes`, when given, gets the
  // notes of its unread keys.
  doc::DocResult<Command> take(std::size_t i, std::vector<CommandNote>* notes = nullptr);

 private:
  explicit CommandFile(Json value);
  Json value_;
  bool single_ = false;
};

// The op's name ("move").
std::string_view op_name(const Command& c);

// The note for a key of a command that no reader took, by where it stood:
// "`translation` in `transform` isn't read; did you mean `translate`?", and
// for a key of the command itself "`translate` isn't read by `move`, which
// reads `id`, `parent` and `index`". The key meant is the nearest known key
// within a slip of the fingers; without one, the keys read there are listed
// when there are few.
std::string unread_key_note(const value_read::KeyTrace::Skipped& skipped, std::string_view op);

// One command at the top of a file: its op is a name.
ReadResult<Command> command_from_value(const Json& v);
// One command nested in a batch: its op is a name or an index 0 to 25.
ReadResult<Command> command_from_content(const Json& v);

// The pieces of commands, in command wording (null is "unit value").
ReadResult<doc::Node> read_node(const Json& v);
ReadResult<FileData> read_file_data(const Json& v);
ReadResult<By> read_by(const Json& v);
// Only tests call it: the unknown-variant message of an op name, tested alone.
// A boolean op by name, "unknown variant …" otherwise.
ReadResult<doc::BooleanOp> visit_boolean_op(std::string_view name);

}  // namespace corvantile::command
