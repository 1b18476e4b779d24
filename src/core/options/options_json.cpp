/*
 * Converts option records to and from JSON by recursion over member types: read_as and write_as
 * choose a branch per type, and records go through the tables in fields.h. A Json is read in
 * Direct mode and a BufferedValue in Buffered mode, and that mode is handed down into nested
 * values. Whole option sets are also checked for non-finite numbers once read; read_part returns
 * its part without that check. The explicit instantiations near the end decide for which types
 * other source files can link against read_part and field_position.
 */
#include "core/options/options_json.h"

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/options/fields.h"

namespace corvantile::options {

namespace {

namespace vr = value_read;
using vr::Mode;

// Depends on T so that the static_assert fires only when the final else branch is instantiated,
// not whenever the template is parsed.
template <typename T>
inline constexpr bool kAlwaysFalse = false;

// Declared ahead because read_record calls it for each field while it calls read_record for nested
// groups.
template <typename T>
ReadResult<T> read_as(const Json& v, Mode mode);

// [layer, depth]: exactly two elements, a string and a number.
ReadResult<LayerDepth> read_layer_depth(const Json& v, Mode mode) {
  LayerDepth out;
  auto r =
      vr::read_tuple(v, mode, 2, "a tuple of size 2", [&](std::size_t i, const Json& e) -> ReadResult<void> {
        // Element 0 is the layer and the other one the depth; the size of 2 passed to read_tuple
        // is what leaves only these two cases.
        if (i == 0) {
          auto s = vr::read_string(e);
          if (!s) return std::unexpected(std::move(s.error()));
          out.layer = std::move(*s);
        } else {
          auto d = vr::read_f64(e);
          if (!d) return std::unexpected(std::move(d.error()));
          out.depth = *d;
        }
        return {};
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

template <fields::Described R>
ReadResult<R> read_record(const Json& v, Mode mode) {
  // Starts from the defaults in options.h; set overwrites just the fields it is called for, and
  // the rest keep those values.
  R out{};
  auto set = [&](std::size_t i, const Json& e) {
    // The number i counts in fields::keys<R>, the array passed to vr::read_record below, so it
    // selects the matching member here. An error from the field's reader is passed on and the
    // member is left as it was.
    return fields::with_field<R, ReadResult<void>>(i, [&](const auto& f) -> ReadResult<void> {
      using T = typename std::decay_t<decltype(f)>::Type;
      ReadResult<T> x = read_as<T>(e, mode);
      if (!x) return std::unexpected(std::move(x.error()));
      out.*(f.member) = std::move(*x);
      return {};
    });
  };
  ReadResult<void> r = vr::read_record(v, mode, fields::Record<R>::what, fields::keys<R>, set);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

template <typename T>
ReadResult<T> read_as(const Json& v, Mode mode) {
  if constexpr (std::is_same_v<T, double>) {
    return vr::read_f64(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return vr::read_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return vr::read_u32(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return vr::read_string(v);
  } else if constexpr (Spelled<T>) {
    ReadResult<std::size_t> i = vr::read_variant(v, mode, Spellings<T>::names);
    if (!i) return std::unexpected(std::move(i.error()));
    // Works because names lists the spellings in code order: "mm" is at index 2 for VectorUnit,
    // and 2 is VectorUnit::Mm.
    return static_cast<T>(*i);
  } else if constexpr (std::is_same_v<T, LayerDepth>) {
    return read_layer_depth(v, mode);
  } else if constexpr (fields::IsOptional<T>::value) {
    // The inner type goes back through read_as with the same mode, so an optional may hold
    // anything read_as supports.
    return vr::read_optional(v, [&](const Json& e) { return read_as<typename T::value_type>(e, mode); });
  } else if constexpr (fields::IsVector<T>::value) {
    return vr::read_list(v, [&](const Json& e) { return read_as<typename T::value_type>(e, mode); });
  } else if constexpr (fields::Described<T>) {
    return read_record<T>(v, mode);
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON reader for this field type");
  }
}

template <typename T>
Json write_as(const T& x);

template <fields::Described R>
Json write_record(const R& r) {
  Json out = Json::object();
  // Writes every field, defaults included, so the output spells out the full record; an unset
  // optional appears as null.
  fields::for_each<R>([&](const auto& f) { out[std::string(f.key)] = write_as(r.*(f.member)); });
  return out;
}

template <typename T>
Json write_as(const T& x) {
  if constexpr (std::is_same_v<T, double>) {
    // JSON has no notation for infinity or NaN, so such a number becomes null, and a plain double
    // field could not be restored from it. That is why non_finite_problem exists as a separate
    // check.
    return std::isfinite(x) ? Json(x) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Json(x);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return Json(static_cast<std::uint64_t>(x));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(x);
  } else if constexpr (Spelled<T>) {
    return Json(std::string(spelling(x)));
  } else if constexpr (std::is_same_v<T, LayerDepth>) {
    // Mirrors read_layer_depth: layer "top" with depth 2.5 becomes ["top", 2.5].
    return Json::array({Json(x.layer), write_as(x.depth)});
  } else if constexpr (fields::IsOptional<T>::value) {
    return x ? write_as(*x) : Json(nullptr);
  } else if constexpr (fields::IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& e : x) out.push_back(write_as(e));
    return out;
  } else if constexpr (fields::Described<T>) {
    return write_record(x);
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON writer for this field type");
  }
}

template <typename T>
ReadResult<T> from_value(const Json& v) {
  return read_as<T>(v, Mode::Direct);
}
template <typename T>
ReadResult<T> from_content(BufferedValue c) {
  return read_as<T>(c.json(), Mode::Buffered);
}

// Gives the position by the same key order that with_field counts in. The Described constraint
// limits it to types that have a field table.
template <fields::Described R>
std::size_t visit_field(std::string_view key) {
  return vr::find_key(fields::keys<R>, key);
}

}  // namespace

// ---- the option set -------------------------------------------------------

ReadResult<OptionsJson> option_set_from_value(const Json& value) {
  ReadResult<OptionsJson> r = from_value<OptionsJson>(value);
  if (!r) return r;
  // Runs only after a successful read, since it needs a complete set; a bad number becomes a
  // ReadError carrying the dotted key.
  if (auto bad = non_finite_problem(*r)) return std::unexpected(vr::ReadError{std::move(*bad)});
  return r;
}

ReadResult<OptionsJson> options_from_content(BufferedValue content) {
  ReadResult<OptionsJson> r = from_content<OptionsJson>(content);
  if (!r) return r;
  if (auto bad = non_finite_problem(*r)) return std::unexpected(vr::ReadError{std::move(*bad)});
  return r;
}

Json options_to_value(const OptionsJson& options) {
  const OptionsJson copy = options;
  Json out = Json::object();
  // An unset set name is left out altogether, unlike optional fields inside the groups, which
  // write_record stores as null.
  if (copy.name) out["name"] = *copy.name;
  out["sketch"] = sketch_options_to_value(copy.sketch);
  out["mesh_to_solid"] = mesh_options_to_value(copy.mesh_to_solid);
  out["text"] = text_options_to_value(copy.text);
  out["extrude"] = write_record(copy.extrude);
  out["section"] = section_options_to_value(copy.section);
  out["picture"] = write_record(copy.picture);
  out["print"] = write_record(copy.print);
  return out;
}

// ---- parts of a set -------------------------------------------------------

template <typename T>
ReadResult<T> read_part(const Json& value) {
  return from_value<T>(value);
}
template <typename T>
ReadResult<T> read_part(BufferedValue content) {
  return from_content<T>(content);
}
template <typename R>
std::size_t field_position(std::string_view key) {
  return visit_field<R>(key);
}

// Emits both read_part overloads for one type. The template bodies live in this source file, so a
// type needs a line below before other files can link against them.
#define CORVANTILE_OPTION_PART(T)                         \
  template ReadResult<T> read_part<T>(const Json& value); \
  template ReadResult<T> read_part<T>(BufferedValue content);
// Adds field_position, which compiles only for Described types; enumerations and the layer depth
// list therefore use the PART macro alone. OptionsJson gets field_position by itself, as whole
// sets are read by the two functions above that include the finiteness check.
#define CORVANTILE_OPTION_RECORD(R) \
  CORVANTILE_OPTION_PART(R)         \
  template std::size_t field_position<R>(std::string_view key);

CORVANTILE_OPTION_RECORD(VectorOptions)
CORVANTILE_OPTION_RECORD(MeshOptions)
CORVANTILE_OPTION_RECORD(TextOptions)
CORVANTILE_OPTION_RECORD(ExtrudeOptions)
CORVANTILE_OPTION_RECORD(SectionOptions)
CORVANTILE_OPTION_RECORD(PictureOptions)
CORVANTILE_OPTION_RECORD(PrintOptions)
CORVANTILE_OPTION_PART(LengthUnit)
CORVANTILE_OPTION_PART(UpAxis)
CORVANTILE_OPTION_PART(OriginMode)
CORVANTILE_OPTION_PART(core::MeshFormat)
CORVANTILE_OPTION_PART(TextAlign)
CORVANTILE_OPTION_PART(std::vector<LayerDepth>)
template std::size_t field_position<OptionsJson>(std::string_view key);

#undef CORVANTILE_OPTION_RECORD
#undef CORVANTILE_OPTION_PART

// Gives other files a plain function to call, since write_record sits in the unnamed namespace.
Json sketch_options_to_value(const VectorOptions& sketch) {
  return write_record(sketch);
}

Json mesh_options_to_value(const MeshOptions& mesh) {
  return write_record(mesh);
}

Json text_options_to_value(const TextOptions& text) {
  return write_record(text);
}

Json section_options_to_value(const SectionOptions& section) {
  return write_record(section);
}

}  // namespace corvantile::options
