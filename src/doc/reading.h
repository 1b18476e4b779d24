#pragma once

// The rules by which every document record and command is read from a
// parsed JSON value tree, on top of the value readers of
// core/options/value_read.h: records with named fields (object form, and
// array form in declaration order), the pairs a record leaves to its
// flattened part, tag searches and points.
//
// Order of errors: the fields' own type errors in the order the pairs are
// walked (an object's keys in byte order), then the first missing required
// field in declaration order, then the errors of the flattened part.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/options/value_read.h"
#include "doc/records.h"

namespace corvantile::doc {

using value_read::Json;
using value_read::Mode;
using value_read::ReadError;
using value_read::ReadResult;

// (key, value) pairs in reading order: an object's members, or what a record
// did not claim of them, handed to its flattened part.
using FlatFields = std::vector<std::pair<std::string_view, const Json*>>;

// The members of an object value as pairs, in its key order.
FlatFields object_pairs(const Json& object);

// One named field of a record: its key, and whether a missing key is the
// missing-field error (else the field keeps the default the record holds).
struct FieldDef {
  std::string_view key;
  bool required = true;
};

// Reads element i of a record: `set(i, value)` returns ReadResult<void>.
// Object form: every pair whose key names a field is read at once; other
// pairs go to `rest` when it is given, else are skipped (and told to the
// active key trace). Then the first missing required field is reported. An
// error of a field's value is placed at its key.
template <typename Set>
ReadResult<void> read_named_fields(const FlatFields& pairs, std::span<const FieldDef> fields, Set&& set,
                                   FlatFields* rest = nullptr) {
  for (const FieldDef& f : fields) value_read::KeyTrace::know(f.key);
  std::array<bool, 32> seen{};  // no record has more fields
  for (const auto& [key, value] : pairs) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    if (i == fields.size()) {
      if (rest != nullptr) {
        rest->emplace_back(key, value);
      } else {
        value_read::KeyTrace::skip(key);
      }
      continue;
    }
    if (seen[i]) return std::unexpected(ReadError{"duplicate field `" + std::string(key) + "`"});
    seen[i] = true;
    const value_read::KeyTrace::Member member(fields[i].key);
    ReadResult<void> r = set(i, *value);
    if (!r) return std::unexpected(value_read::within(std::move(r.error()), fields[i].key));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].required) return std::unexpected(value_read::missing_field(fields[i].key));
  }
  return {};
}

// "{what} with {n} elements" ("1 element" for one).
std::string with_elements(std::string_view what, std::size_t n);

// Array form: the elements fill the fields in declaration order; a required
// field past the end is the invalid-length error naming the field's position
// and "{what} with {n} elements"; elements beyond the fields are the
// over-long message of the mode.
template <typename Set>
ReadResult<void> read_positional_fields(std::span<const Json> elements, Mode mode, std::string_view what,
                                        std::span<const FieldDef> fields, Set&& set) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < elements.size()) {
      const value_read::KeyTrace::Member member(fields[i].key);
      ReadResult<void> r = set(i, elements[i]);
      if (!r) return std::unexpected(value_read::within(std::move(r.error()), fields[i].key));
    } else if (fields[i].required) {
      return std::unexpected(value_read::invalid_length(i, with_elements(what, fields.size())));
    }
  }
  if (elements.size() > fields.size())
    return std::unexpected(value_read::too_long(elements.size(), fields.size(), mode));
  return {};
}

// The elements of an array value.
std::span<const Json> array_elements(const Json& array);

// A plain record: an object of named fields or an array of them; anything
// else is the invalid-type error expecting `what` ("struct FacePoint").
template <typename Set>
ReadResult<void> read_struct(const Json& v, Mode mode, std::string_view what,
                             std::span<const FieldDef> fields, Set&& set) {
  if (v.is_object()) return read_named_fields(object_pairs(v), fields, set);
  if (v.is_array()) return read_positional_fields(array_elements(v), mode, what, fields, set);
  return std::unexpected(value_read::invalid_type(v, what, mode));
}

// The identifier of a tag: a name from `names`, or (when `indexes`) a
// non-negative integer below their count; any other value is the
// invalid-type error expecting "variant identifier".
ReadResult<std::size_t> read_tag(const Json& v, Mode mode, std::span<const std::string_view> names,
                                 bool indexes = true);

// Tag search over pairs: the pair keyed `tag` is identified at once by
// `read_tag` (its error placed at the tag's key); every other pair goes to
// `rest` in order. No tag: the missing-field error naming it.
ReadResult<std::size_t> find_tag(const FlatFields& pairs, std::string_view tag, Mode mode,
                                 std::span<const std::string_view> names, FlatFields& rest);

// A number of a record: any JSON number as a double. A value tree built in
// code may hold what no text gives: a number that is not finite is refused
// ("invalid value: floating point `inf`, expected a finite f64"), since a
// record never holds one.
ReadResult<double> read_finite(const Json& v, Mode mode);

// A point of N numbers: an array of exactly N numbers ("an array of length
// N"; elements "f64"; more elements: the over-long message of the mode).
template <std::size_t N>
ReadResult<std::array<double, N>> read_point(const Json& v, Mode mode) {
  static constexpr std::string_view kWhat = N == 2 ? "an array of length 2" : "an array of length 3";
  std::array<double, N> out{};
  ReadResult<void> r =
      value_read::read_tuple(v, mode, N, kWhat, [&](std::size_t i, const Json& e) -> ReadResult<void> {
        ReadResult<double> d = read_finite(e, mode);
        if (!d) return std::unexpected(std::move(d.error()));
        out[i] = *d;
        return {};
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// The mode of the value lists inside records: always buffered (a direct
// read words its messages as a buffered one does).
inline Mode buffered(Mode m) {
  return m == Mode::Direct ? Mode::Buffered : m;
}

// "invalid type: unit variant, expected {what}": a variant that carries
// fields given by its bare name.
ReadError bare_variant(std::string_view what);

// Stores a read value into `out`, passing an error on.
template <typename T>
ReadResult<void> assign(ReadResult<T>&& r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

}  // namespace corvantile::doc
