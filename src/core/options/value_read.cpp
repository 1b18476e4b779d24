/*
 * Turns single JSON values into numbers, strings, enumeration positions or worded errors, and
 * records the object keys that no field took. A scalar reader returns its value or a ReadError
 * whose text names what was found through `describe`. The error starts without a place and gains
 * keys and list positions from `within` as it passes outwards, until `located` joins place and
 * message. KeyTrace works beside this on a per-thread pointer: Member objects open and close
 * frames, `know` and `skip` add to the innermost one, and closing a frame settles what was skipped
 * in it.
 */
#include "core/options/value_read.h"

#include <algorithm>
#include <limits>

#include "core/util/numfmt.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"

namespace corvantile::value_read {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A string as it is quoted in messages: its first characters only (see
// shown_text::excerpt), double quotes, backslashes and control characters
// escaped; bytes that are not UTF-8 shown as U+FFFD.
std::string quote_text(std::string_view whole) {
  const std::string cut = shown_text::excerpt(whole);
  const std::string_view s = cut;
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    // The loop has no step of its own and relies on `decode` to move `pos` on. Each `continue` in
    // the switch goes on with the while loop, past the append at the end.
    std::optional<char32_t> cp = utf8::decode(s, pos);
    char32_t c = cp.value_or(U'\uFFFD');
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\\u{";
      if (c >= 0x10) out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      out.push_back('}');
      continue;
    }
    utf8::append(out, c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string describe(const Json& v, Mode mode) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return mode == Mode::Command ? "unit value" : "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed storage are printed apart, as 18446744073709551615 does not fit a signed
    // 64-bit integer.
    case Json::value_t::number_unsigned:
      return "integer `" + numfmt::integer(static_cast<unsigned long long>(v.get<std::uint64_t>())) + "`";
    case Json::value_t::number_integer:
      return "integer `" + numfmt::integer(static_cast<long long>(v.get<std::int64_t>())) + "`";
    case Json::value_t::number_float:
      return "floating point `" + numfmt::shortest_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote_text(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

// An empty list gives an empty text and a single name just the quoted name, without "one of".
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

ReadError invalid_type(const Json& found, std::string_view what, Mode mode) {
  return {"invalid type: " + describe(found, mode) + ", expected " + std::string(what)};
}

ReadError invalid_value(const Json& found, std::string_view what, Mode mode) {
  return {"invalid value: " + describe(found, mode) + ", expected " + std::string(what)};
}

ReadError missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`"};
}

ReadError invalid_length(std::size_t n, std::string_view what) {
  return {"invalid length " + numfmt::integer(static_cast<unsigned long long>(n)) + ", expected " +
          std::string(what)};
}

ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return {"unknown variant `" + shown_text::excerpt(name) + "`, expected " + name_list(names)};
}

// Command mode shares the buffered wording. Five elements where three were used give "invalid
// length 5, expected 3 elements in sequence".
ReadError too_long(std::size_t length, std::size_t used, Mode mode) {
  if (mode == Mode::Direct) return invalid_length(length, "fewer elements in array");
  if (used == 1) return invalid_length(length, "1 element in sequence");
  return invalid_length(length,
                        numfmt::integer(static_cast<unsigned long long>(used)) + " elements in sequence");
}

// Integers above 2^53 may be rounded: 9007199254740993 reads as 9007199254740992. A stored NaN or
// infinity passes through unchanged, so finiteness has to be checked by the caller.
ReadResult<double> read_f64(const Json& v, Mode mode) {
  switch (v.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Json::value_t::number_float:
      return v.get<double>();
    default:
      return std::unexpected(invalid_type(v, "f64", mode));
  }
}

namespace {

ReadResult<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view what, Mode mode) {
  std::uint64_t n = 0;
  // Has to be asked first: `is_number_integer` is true for unsigned storage too, and reading a
  // large unsigned value as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    // Parsed text keeps negative integers here; trees built in code may hold
    // non-negative ones as well.
    std::int64_t s = v.get<std::int64_t>();
    // Must come before the cast, which would turn -1 into 18446744073709551615, a value that
    // passes the limit of `read_u64`.
    if (s < 0) return std::unexpected(invalid_value(v, what, mode));
    n = static_cast<std::uint64_t>(s);
  } else {
    return std::unexpected(invalid_type(v, what, mode));
  }
  if (n > max) return std::unexpected(invalid_value(v, what, mode));
  return n;
}

}  // namespace

ReadResult<std::uint32_t> read_u32(const Json& v, Mode mode) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", mode);
  if (!r) return std::unexpected(std::move(r.error()));
  // Cannot lose bits, as `read_unsigned` has already refused anything above the u32 maximum.
  return static_cast<std::uint32_t>(*r);
}

ReadResult<std::uint64_t> read_u64(const Json& v, Mode mode) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", mode);
}

ReadResult<std::uint64_t> read_usize(const Json& v, Mode mode) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize", mode);
}

ReadResult<bool> read_bool(const Json& v, Mode mode) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean", mode));
  return v.get<bool>();
}

ReadResult<std::string> read_string(const Json& v, Mode mode) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", mode));
  return v.get<std::string>();
}

// A linear search in which the first of equal names wins; callers compare the result with the size
// to detect a miss.
std::size_t find_key(std::span<const std::string_view> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return keys.size();
}

ReadResult<std::size_t> read_variant(const Json& v, Mode mode, std::span<const std::string_view> names) {
  if (v.is_string()) {
    const std::string& name = v.get_ref<const std::string&>();
    std::size_t i = find_key(names, name);
    if (i == names.size()) return std::unexpected(unknown_variant(name, names));
    return i;
  }
  if (v.is_object()) {
    // Also refuses an empty object, so `begin()` below points at a member.
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key", mode));
    auto it = v.begin();
    std::size_t i = find_key(names, it.key());
    // The name is checked before the value, so an unknown name with a bad value is reported as an
    // unknown variant.
    if (i == names.size()) return std::unexpected(unknown_variant(it.key(), names));
    const Json& unit = it.value();
    bool empty_object = unit.is_object() && unit.empty();
    // Only null counts as "no value" in direct mode; buffered and command mode take {} as well. In
    // direct mode {} here gives "invalid type: map, expected unit".
    if (!unit.is_null() && !(mode != Mode::Direct && empty_object)) {
      return std::unexpected(invalid_type(unit, "unit", mode));
    }
    return i;
  }
  return std::unexpected(invalid_type(v, "string or map", mode));
}

}  // namespace corvantile::value_read

namespace corvantile::value_read {

namespace {

// Appends one step of a place: ".key" (or "key" first), "[i]".
void append_key(std::string& place, std::string_view key) {
  if (!place.empty()) place += '.';
  place += key;
}

void append_index(std::string& place, std::size_t index) {
  place += '[';
  place += numfmt::integer(static_cast<unsigned long long>(index));
  place += ']';
}

}  // namespace

std::string located(const ReadError& e) {
  if (e.at.empty()) return e.message;
  return "`" + e.at + "`: " + e.message;
}

// Places grow from the inside out. For "[1].radius", the key "shapes" gives "shapes[1].radius"
// with no dot before the bracket, and a further key "sketch" gives "sketch.shapes[1].radius".
ReadError within(ReadError e, std::string_view key) {
  std::string place(key);
  if (!e.at.empty() && e.at.front() != '[') place += '.';
  e.at.insert(0, place);
  return e;
}

ReadError within(ReadError e, std::size_t index) {
  std::string place;
  append_index(place, index);
  if (!e.at.empty() && e.at.front() != '[') place += '.';
  e.at.insert(0, place);
  return e;
}

// Returns a reference to the thread's pointer, so that the constructor and destructor can assign
// through it.
KeyTrace*& KeyTrace::active() {
  thread_local KeyTrace* trace = nullptr;
  return trace;
}

// The one initial frame stands for the value being read itself, so `frames_.back()` is valid even
// when no Member lives.
KeyTrace::KeyTrace() : outer_(active()), frames_(1) {
  active() = this;
}

// Restores the outer trace unconditionally, so nested traces must end in reverse order of their
// start, on the thread that made them.
KeyTrace::~KeyTrace() {
  active() = outer_;
}

std::vector<KeyTrace::Skipped> KeyTrace::take() {
  // The root frame has no Member to close it, so its skipped keys are settled here. Call `take`
  // with no Member alive: open frames hold offsets into the lists cleared below.
  settle();
  // Inner objects settle before outer ones. If the root skips a key (order 0) and a child then
  // skips another (order 1), they settle as 1, 0; sorting restores the order met.
  std::stable_sort(settled_.begin(), settled_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Skipped> out;
  out.reserve(settled_.size());
  for (auto& [order, s] : settled_) out.push_back(std::move(s));
  settled_.clear();
  known_.clear();
  met_ = 0;
  return out;
}

// The trace is remembered, so the destructor closes the frame on the same trace that opened it,
// whichever is active by then.
KeyTrace::Member::Member(std::string_view key) : trace_(active()) {
  if (trace_ != nullptr) trace_->enter(Frame{key, 0, false, 0, 0});
}

KeyTrace::Member::Member(std::size_t index) : trace_(active()) {
  if (trace_ != nullptr) trace_->enter(Frame{{}, index, true, 0, 0});
}

KeyTrace::Member::~Member() {
  if (trace_ != nullptr) trace_->leave();
}

void KeyTrace::know(std::string_view key) {
  KeyTrace* t = active();
  if (t == nullptr) return;
  // Repeats are looked for only among this frame's names; an enclosing object may have a key of
  // the same name. Several records can read one object, and the first mention fixes the order.
  const auto first = t->known_.begin() + static_cast<std::ptrdiff_t>(t->frames_.back().known_begin);
  if (std::find(first, t->known_.end(), key) == t->known_.end()) t->known_.push_back(key);
}

void KeyTrace::know(std::span<const std::string_view> keys) {
  if (active() == nullptr) return;
  for (std::string_view k : keys) know(k);
}

void KeyTrace::skip(std::string_view key) {
  KeyTrace* t = active();
  if (t == nullptr) return;
  t->skipped_.emplace_back(std::string(key), t->met_++);
}

// `known_` and `skipped_` are stacks shared by all frames; the sizes at entry mark where this
// frame's part begins.
void KeyTrace::enter(Frame f) {
  f.known_begin = known_.size();
  f.skipped_begin = skipped_.size();
  frames_.push_back(f);
}

void KeyTrace::leave() {
  // Must run before the frame is popped, as it needs the frame's names and its place.
  settle();
  known_.resize(frames_.back().known_begin);
  frames_.pop_back();
}

void KeyTrace::settle() {
  const Frame& f = frames_.back();
  // The usual case ends here, without copying names or building the place.
  if (skipped_.size() == f.skipped_begin) return;
  // Taken when the object is left, so it also holds names told after a key was skipped.
  std::vector<std::string> known(known_.begin() + static_cast<std::ptrdiff_t>(f.known_begin), known_.end());
  const std::string at = place();
  for (std::size_t i = f.skipped_begin; i < skipped_.size(); ++i)
    settled_.emplace_back(skipped_[i].second, Skipped{at, std::move(skipped_[i].first), known});
  // Inner frames have already removed their entries, so everything from `skipped_begin` on
  // belonged to this frame.
  skipped_.resize(f.skipped_begin);
}

std::string KeyTrace::place() const {
  std::string out;
  // Starts at 1 because the root frame has no name.
  for (std::size_t i = 1; i < frames_.size(); ++i) {
    if (frames_[i].is_index) {
      append_index(out, frames_[i].index);
    } else {
      append_key(out, frames_[i].key);
    }
  }
  return out;
}

}  // namespace corvantile::value_read
