/*
 * Supplies the non-template steps the record readers share: laying out an object or array for
 * walking, resolving a variant tag to its index, and refusing numbers that are not finite. For a
 * tagged record, find_tag takes the record's pairs, gives the index and leaves the other pairs for
 * the variant's own fields. A refused value comes back as a ReadError, which find_tag places at
 * the tag's key.
 */
#include "doc/reading.h"

#include <cmath>

#include "core/util/numfmt.h"

namespace corvantile::doc {

// The pairs borrow keys and values from `object`, which must outlive them unchanged.
FlatFields object_pairs(const Json& object) {
  FlatFields out;
  out.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(it.key(), &it.value());
  return out;
}

// Borrows the array's storage; get_ref throws for another type, so callers test is_array first.
std::span<const Json> array_elements(const Json& array) {
  const auto& elements = array.get_ref<const Json::array_t&>();
  return {elements.data(), elements.size()};
}

std::string with_elements(std::string_view what, std::size_t n) {
  return std::string(what) + " with " + numfmt::integer(static_cast<unsigned long long>(n)) +
         (n == 1 ? " element" : " elements");
}

ReadResult<std::size_t> read_tag(const Json& v, Mode mode, std::span<const std::string_view> names,
                                 bool indexes) {
  if (v.is_string()) {
    const std::string& name = v.get_ref<const std::string&>();
    const std::size_t i = value_read::find_key(names, name);
    if (i == names.size()) return std::unexpected(value_read::unknown_variant(name, names));
    return i;
  }
  // Negative and fractional numbers fall through to the invalid-type error. With 5 names, 4 is
  // taken and 5 is out of range; the test comes before the cast to size_t, so no large value can
  // wrap into range.
  if (indexes && v.is_number_unsigned()) {
    const std::uint64_t i = v.get<std::uint64_t>();
    if (i >= names.size()) {
      return std::unexpected(value_read::invalid_value(
          v, "variant index 0 <= i < " + numfmt::integer(static_cast<unsigned long long>(names.size())),
          mode));
    }
    return static_cast<std::size_t>(i);
  }
  return std::unexpected(value_read::invalid_type(v, "variant identifier", mode));
}

// The walk goes on after the tag is found, to catch a second one and collect the pairs behind it.
// `rest` is appended to, not cleared, and may be partly filled on an error.
ReadResult<std::size_t> find_tag(const FlatFields& pairs, std::string_view tag, Mode mode,
                                 std::span<const std::string_view> names, FlatFields& rest) {
  value_read::KeyTrace::know(tag);
  std::optional<std::size_t> found;
  for (const auto& [key, value] : pairs) {
    if (key != tag) {
      rest.emplace_back(key, value);
      continue;
    }
    if (found) return std::unexpected(ReadError{"duplicate field `" + std::string(tag) + "`"});
    ReadResult<std::size_t> i = read_tag(*value, mode, names);
    if (!i) return std::unexpected(value_read::within(std::move(i.error()), tag));
    found = *i;
  }
  if (!found) return std::unexpected(value_read::missing_field(tag));
  return *found;
}

ReadResult<double> read_finite(const Json& v, Mode mode) {
  ReadResult<double> d = value_read::read_f64(v, mode);
  if (d && !std::isfinite(*d)) return std::unexpected(value_read::invalid_value(v, "a finite f64", mode));
  return d;
}

ReadError bare_variant(std::string_view what) {
  return {"invalid type: unit variant, expected " + std::string(what)};
}

}  // namespace corvantile::doc
