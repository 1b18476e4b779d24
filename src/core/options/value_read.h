#pragma once

// Typed reading of records from a parsed JSON value tree, with the reader
// messages users see ("invalid type: integer `5`, expected a string" …).
//
// Records are read in one of two modes. Direct mode reads a record straight
// from the value tree; buffered mode is the mode of everything read inside a
// tagged record (project nodes and commands) and differs only in the
// expectation of an over-long array and in accepting an empty object in
// place of null in the one-key form of an enumeration. The mode travels as a
// parameter; no copy of the tree is made. Commands are read in buffered mode
// with one difference of wording: their messages name null "unit value".
//
// An object value holds each key once and walks its keys in ascending byte
// order, so the first error met is that of the member whose key sorts first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace corvantile::value_read {

using Json = json::Value;

enum class Mode : std::uint8_t { Direct, Buffered, Command };

// A JSON value handed to a reader in buffered mode: a view of a value that
// outlives the reading.
struct BufferedValue {
  const Json* value = nullptr;
  explicit BufferedValue(const Json& v) : value(&v) {}
  const Json& json() const { return *value; }
};

// One reader message, returned bare; callers put their context in front.
// `at` is where the faulty value stands below the value that was read: the
// keys of the members it is in, joined by '.', with list positions in
// brackets ("shapes[1].radius"); empty for the value itself.
struct ReadError {
  std::string message;
  std::string at;

  ReadError() = default;
  ReadError(std::string m) : message(std::move(m)) {}  // NOLINT(google-explicit-constructor): a bare message
  ReadError(std::string m, std::string place) : message(std::move(m)), at(std::move(place)) {}
  bool operator==(const ReadError&) const = default;
};

// "`{at}`: {message}", or the message alone when the error is at the value
// read.
std::string located(const ReadError& e);

// The error of a member's value as it passes out of the member: its key or
// list position put in front of its place.
ReadError within(ReadError e, std::string_view key);
ReadError within(ReadError e, std::size_t index);

// The keys a reading passed over. While a trace lives it is its thread's
// active trace: the record readers tell it, for every object they read, the
// keys that the object's records have, and every key of the object that no
// field took. A key passed over is settled once the reading has left the
// object, with where the object stands and the keys read there. Nothing is
// kept when no trace is active.
class KeyTrace {
 public:
  struct Skipped {
    std::string at;  // where the object stands, as ReadError::at words it
    std::string key;
    std::vector<std::string> known;  // the keys read there, in the readers' order, without repeats
    bool operator==(const Skipped&) const = default;
  };

  // Becomes the active trace, over the one active before, if any, which
  // becomes active again when this one ends.
  KeyTrace();
  ~KeyTrace();
  KeyTrace(const KeyTrace&) = delete;
  KeyTrace& operator=(const KeyTrace&) = delete;

  // The keys passed over so far, in the order they were met; the trace
  // starts again empty.
  std::vector<Skipped> take();

  // The readers' side. A Member marks the reading of one member of an object
  // (by key, a name kept by reference like those `know` takes) or one
  // element of an array (by position) while it lives.
  class Member {
   public:
    explicit Member(std::string_view key);
    explicit Member(std::size_t index);
    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    KeyTrace* trace_;
  };
  // A key that a record read at the current place has: a name the program
  // holds for its life (a field table's), as it is kept by reference.
  static void know(std::string_view key);
  static void know(std::span<const std::string_view> keys);
  // A key of the object at the current place that no field took.
  static void skip(std::string_view key);
  // Whether a trace is active on this thread (a reader that tells it
  // nothing reads only while none is).
  static bool any_active() { return active() != nullptr; }

 private:
  struct Frame {
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;
    std::size_t known_begin = 0;
    std::size_t skipped_begin = 0;
  };
  static KeyTrace*& active();
  void enter(Frame f);
  void leave();
  // Turns the keys passed over in the innermost frame into Skipped records.
  void settle();
  std::string place() const;

  KeyTrace* outer_;
  std::vector<Frame> frames_;
  std::vector<std::string_view> known_;
  // Key (a copy: the object may be gone before its place is left, as a
  // value made for the reading is), order met.
  std::vector<std::pair<std::string, std::size_t>> skipped_;
  std::vector<std::pair<std::size_t, Skipped>> settled_;
  std::size_t met_ = 0;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

// ---- messages -------------------------------------------------------------

// The {found} text naming a value: "null", "boolean `true`", "integer `-3`",
// "floating point `5.0`", "string \"a\\\"b\"", "sequence", "map".
// Command mode names null "unit value".
std::string describe(const Json& v, Mode mode = Mode::Direct);

// A list of names for the unknown-variant message: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// "invalid type: {found}, expected {what}".
ReadError invalid_type(const Json& found, std::string_view what, Mode mode = Mode::Direct);
// "invalid value: {found}, expected {what}".
ReadError invalid_value(const Json& found, std::string_view what, Mode mode = Mode::Direct);
// "invalid length {n}, expected {what}".
ReadError invalid_length(std::size_t n, std::string_view what);
// "unknown variant `{name}`, expected {names}".
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "missing field `{key}`".
ReadError missing_field(std::string_view key);
// An array of `length` elements of which the reader used `used`: "invalid
// length {length}, expected fewer elements in array" in direct mode, "…
// expected {used} elements in sequence" (or "1 element in sequence") in
// buffered mode.
ReadError too_long(std::size_t length, std::size_t used, Mode mode);

// ---- scalar readers -------------------------------------------------------

// Any number, integers converted to the nearest double ("f64").
ReadResult<double> read_f64(const Json& v, Mode mode = Mode::Direct);
// A non-negative integer up to 4294967295 ("u32").
ReadResult<std::uint32_t> read_u32(const Json& v, Mode mode = Mode::Direct);
// A non-negative integer ("u64").
ReadResult<std::uint64_t> read_u64(const Json& v, Mode mode = Mode::Direct);
// A non-negative integer ("usize"): positions in lists.
ReadResult<std::uint64_t> read_usize(const Json& v, Mode mode = Mode::Direct);
// true or false ("a boolean").
ReadResult<bool> read_bool(const Json& v, Mode mode = Mode::Direct);
// A string ("a string").
ReadResult<std::string> read_string(const Json& v, Mode mode = Mode::Direct);

// An enumeration by name: a string naming one of `names`, or an object with
// exactly one member whose key names one and whose value is null (buffered
// mode also takes an empty object there). Returns the name's position.
ReadResult<std::size_t> read_variant(const Json& v, Mode mode, std::span<const std::string_view> names);

// Position of `key` in `keys` compared byte for byte, or keys.size().
std::size_t find_key(std::span<const std::string_view> keys, std::string_view key);

// ---- composite readers ----------------------------------------------------

// null gives none, anything else is read by `read`.
template <typename Read>
auto read_optional(const Json& v, Read&& read)
    -> ReadResult<std::optional<typename std::invoke_result_t<Read, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Read, const Json&>::value_type;
  if (v.is_null()) return std::optional<T>{};
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>{std::move(*r)};
}

// An array ("a sequence") whose elements are read by `read` in order; the
// first error ends it. `mode` words the message of a value that is no array.
template <typename Read>
auto read_list(const Json& v, Read&& read, Mode mode = Mode::Direct)
    -> ReadResult<std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Read, const Json&>::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", mode));
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const KeyTrace::Member member(i);
    auto r = read(v[i]);
    if (!r) return std::unexpected(within(std::move(r.error()), i));
    out.push_back(std::move(*r));
  }
  return out;
}

// An array of exactly `n` elements, `what` naming it ("a tuple of size 2").
// `set(i, element)` reads element i. Not an array: invalid type; too few:
// invalid length; too many: the over-long message, after the n elements were
// read.
template <typename Set>
ReadResult<void> read_tuple(const Json& v, Mode mode, std::size_t n, std::string_view what, Set&& set) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, what, mode));
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= v.size()) return std::unexpected(invalid_length(i, what));
    const KeyTrace::Member member(i);
    ReadResult<void> r = set(i, v[i]);
    if (!r) return std::unexpected(within(std::move(r.error()), i));
  }
  if (v.size() > n) return std::unexpected(too_long(v.size(), n, mode));
  return {};
}

// A record whose fields all have defaults: an object keyed by `keys`
// (unknown keys skipped) or an array of its fields in order (ending early
// keeps the rest). `what` names the record ("struct VectorOptions").
// `set(i, value)` reads field i. The first error ends the reading.
template <typename Set>
ReadResult<void> read_record(const Json& v, Mode mode, std::string_view what,
                             std::span<const std::string_view> keys, Set&& set) {
  if (v.is_object()) {
    KeyTrace::know(keys);
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::size_t i = find_key(keys, it.key());
      if (i == keys.size()) {
        KeyTrace::skip(it.key());
        continue;
      }
      const KeyTrace::Member member(keys[i]);
      ReadResult<void> r = set(i, it.value());
      if (!r) return std::unexpected(within(std::move(r.error()), keys[i]));
    }
    return {};
  }
  if (v.is_array()) {
    std::size_t used = std::min(v.size(), keys.size());
    for (std::size_t i = 0; i < used; ++i) {
      const KeyTrace::Member member(keys[i]);
      ReadResult<void> r = set(i, v[i]);
      if (!r) return std::unexpected(within(std::move(r.error()), keys[i]));
    }
    if (v.size() > keys.size()) return std::unexpected(too_long(v.size(), keys.size(), mode));
    return {};
  }
  return std::unexpected(invalid_type(v, what, mode));
}

}  // namespace corvantile::value_read
