#pragma once

// Field tables: a record's named fields in declaration order, each with its
// key, its member, whether reading requires it and whether writing leaves
// it out at its default, and the codec that reads its value. One table per
// record (`Desc<T>::fields`) drives reading its object and array forms and
// writing it (doc/write.cpp), so a key is spelled in one place only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "doc/reading.h"

namespace corvantile::doc::fields {

// Desc<T>: `fields` (a tuple of `field(...)`), and for records read in array
// form or named in messages `name` ("struct {name}", "struct variant
// {name}").
template <typename T>
struct Desc;

template <typename T>
concept Described = requires {
  Desc<T>::fields;
};

// How a field is read and written.
struct Rule {
  bool required = true;       // a missing key is the missing-field error
  bool omit_default = false;  // written only when it differs from its default
};
// Required on reading, always written.
inline constexpr Rule kRequired{true, false};
// A missing key keeps the record's default; always written.
inline constexpr Rule kDefaulted{false, false};
// A missing key keeps the default; written only when it is not the default
// (none, empty, the identity).
inline constexpr Rule kOmittedAtDefault{false, true};

// Codec<T>::read(value, mode) reads a value of T (specialised for the value
// types of the records; Described records read as plain records).
template <typename T>
struct Codec;

template <typename R, typename T, typename C>
struct Field {
  using Type = T;
  using Codec = C;
  std::string_view key;
  T R::*member;
  Rule rule;
};

// A field read by `C` (by default the codec of its type).
template <typename C = void, typename R, typename T>
constexpr auto field(std::string_view key, T R::*member, Rule rule = kRequired) {
  using Use = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return Field<R, T, Use>{key, member, rule};
}

// ---- walking a table --------------------------------------------------------------

// Calls `fn(field)` for every field in declaration order.
template <Described T, typename Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, Desc<T>::fields);
}

// The keys and whether each is required, for the readers of doc/reading.h.
template <Described T>
inline constexpr auto kFieldDefs = std::apply(
    [](const auto&... f) {
      return std::array<FieldDef, sizeof...(f)>{FieldDef{f.key, f.rule.required}...};
    },
    Desc<T>::fields);

// Reads field number `i` of `out` from `v`.
template <Described T>
ReadResult<void> set_field(T& out, std::size_t i, const Json& v, Mode m) {
  ReadResult<void> r;
  std::size_t n = 0;
  for_each_field<T>([&](const auto& f) {
    if (n++ != i) return;
    using F = std::decay_t<decltype(f)>;
    r = assign(F::Codec::read(v, m), out.*(f.member));
  });
  return r;
}

// Whether a value is its type's default: none, empty, or equal to T{}.
template <typename T>
bool is_default(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return v == T{};
  }
}

// ---- reading records ----------------------------------------------------------------

// A record from pairs (object form); pairs that name no field go to `rest`
// when it is given, else are skipped.
template <Described T>
ReadResult<T> read_named(const FlatFields& pairs, Mode m, FlatFields* rest = nullptr) {
  T out{};
  ReadResult<void> r = read_named_fields(
      pairs, kFieldDefs<T>, [&](std::size_t i, const Json& v) { return set_field(out, i, v, m); }, rest);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// A record from array elements; `what` names it with its form ("struct
// variant Shape::Line").
template <Described T>
ReadResult<T> read_positional(std::span<const Json> elements, Mode m, std::string_view what) {
  T out{};
  ReadResult<void> r =
      read_positional_fields(elements, m, what, kFieldDefs<T>,
                             [&](std::size_t i, const Json& v) { return set_field(out, i, v, m); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// A plain record ("struct {name}"): object or array.
template <Described T>
ReadResult<T> read_plain(const Json& v, Mode m) {
  const std::string what = "struct " + std::string(Desc<T>::name);
  if (v.is_object()) return read_named<T>(object_pairs(v), m);
  if (v.is_array()) return read_positional<T>(array_elements(v), m, what);
  return std::unexpected(value_read::invalid_type(v, what, m));
}

// Alternative `index` of a variant read by `read(tag)` for each type.
template <typename Variant, typename Read, std::size_t... I>
ReadResult<Variant> read_alternative_impl(std::size_t index, Read&& read, std::index_sequence<I...>) {
  ReadResult<Variant> out = std::unexpected(ReadError{});
  ((index == I ? (void)(out = [&]() -> ReadResult<Variant> {
     auto r = read(std::in_place_type<std::variant_alternative_t<I, Variant>>);
     if (!r) return std::unexpected(std::move(r.error()));
     return Variant(std::in_place_index<I>, std::move(*r));
   }())
               : (void)0),
   ...);
  return out;
}

template <typename Variant, typename Read>
ReadResult<Variant> read_alternative(std::size_t index, Read&& read) {
  return read_alternative_impl<Variant>(index, read,
                                        std::make_index_sequence<std::variant_size_v<Variant>>{});
}

// ---- codecs of plain values ------------------------------------------------------------

template <>
struct Codec<double> {
  static ReadResult<double> read(const Json& v, Mode m) { return read_finite(v, m); }
};
template <>
struct Codec<bool> {
  static ReadResult<bool> read(const Json& v, Mode m) { return value_read::read_bool(v, m); }
};
template <>
struct Codec<std::uint32_t> {
  static ReadResult<std::uint32_t> read(const Json& v, Mode m) { return value_read::read_u32(v, m); }
};
template <>
struct Codec<std::uint64_t> {
  static ReadResult<std::uint64_t> read(const Json& v, Mode m) { return value_read::read_u64(v, m); }
};
template <>
struct Codec<std::string> {
  static ReadResult<std::string> read(const Json& v, Mode m) { return value_read::read_string(v, m); }
};
// A point: an array of exactly N numbers.
template <std::size_t N>
struct Codec<std::array<double, N>> {
  static ReadResult<std::array<double, N>> read(const Json& v, Mode m) { return read_point<N>(v, m); }
};
// A free JSON value, taken as it is.
template <>
struct Codec<Json> {
  static ReadResult<Json> read(const Json& v, Mode) { return v; }
};
// An unsigned count or position ("usize" in messages).
struct Usize {
  static ReadResult<std::uint64_t> read(const Json& v, Mode m) { return value_read::read_usize(v, m); }
};

// null: none; anything else read by C.
template <typename C>
struct Optional {
  static auto read(const Json& v, Mode m) {
    return value_read::read_optional(v, [&](const Json& e) { return C::read(e, m); });
  }
};
template <typename T>
struct Codec<std::optional<T>> : Optional<Codec<T>> {};

// An array whose elements C reads.
template <typename C>
struct List {
  static auto read(const Json& v, Mode m) {
    return value_read::read_list(
        v, [&](const Json& e) { return C::read(e, m); }, m);
  }
};
template <typename T>
struct Codec<std::vector<T>> : List<Codec<T>> {};

// A described record: object or array.
template <Described T>
struct Codec<T> {
  static ReadResult<T> read(const Json& v, Mode m) { return read_plain<T>(v, m); }
};

}  // namespace corvantile::doc::fields
