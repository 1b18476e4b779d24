/*
 * Pairs each option struct with a compile-time tuple of keys and member pointers, and gives two
 * ways through it: for_each visits the entries in tuple order, and with_field picks one by number.
 * The keys array is built from the same tuple, so position i in keys and field number i in
 * with_field mean the same member, and a reader can find a key in one and store through the other.
 * Having a Record specialization is what makes a type Described, which tells generic code to
 * descend into it. A member added to a struct in options.h stays invisible to this machinery until
 * its tuple gets an entry.
 */
#pragma once

// The field tables of the option records: each record's fields in
// declaration order as (key, member) pairs, and its name in reader
// messages. Readers, writers and the finiteness check all walk these
// tables, so a field is named in one place only.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/options/options.h"

namespace corvantile::options::fields {

template <typename R, typename T>
struct Field {
  using Type = T;
  // A view, not a copy: the tables pass string literals, which live as long as the program.
  std::string_view key;
  T R::*member;
};

// Deduces both the record and the member type from the pointer, so Type is the exact declared
// type: &R::width in VectorOptions gives std::optional<double>.
template <typename R, typename T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

// Left undefined on purpose of the concept below: for a type without a specialization,
// Record<T>::fields is ill-formed, so Described is false instead of a hard error.
template <typename R>
struct Record;

template <>
struct Record<VectorOptions> {
  using R = VectorOptions;
  static constexpr std::string_view what = "struct VectorOptions";
  // Entry order is also the numbering used by keys and with_field; both follow when an entry
  // moves. The key "union" maps to union_ because union is a C++ keyword.
  static constexpr auto fields = std::make_tuple(
      field("units", &R::units), field("scale", &R::scale), field("width", &R::width),
      field("height", &R::height), field("mirror", &R::mirror), field("curves", &R::curves),
      field("origin", &R::origin), field("tolerance", &R::tolerance),
      field("flatten_tolerance", &R::flatten_tolerance), field("close_paths", &R::close_paths),
      field("delete_duplicates", &R::delete_duplicates), field("simplify", &R::simplify),
      field("include_hidden", &R::include_hidden), field("closed_only", &R::closed_only),
      field("close_gaps", &R::close_gaps), field("union", &R::union_), field("offset", &R::offset),
      field("strokes", &R::strokes), field("select", &R::select), field("exclude", &R::exclude),
      field("font", &R::font), field("font_dir", &R::font_dir), field("join_profiles", &R::join_profiles),
      field("layer", &R::layer), field("layer_by", &R::layer_by), field("dxf_version", &R::dxf_version),
      field("name", &R::name), field("format", &R::format));
};

template <>
struct Record<MeshOptions> {
  using R = MeshOptions;
  static constexpr std::string_view what = "struct MeshOptions";
  static constexpr auto fields = std::make_tuple(
      field("units", &R::units), field("scale", &R::scale), field("up", &R::up), field("origin", &R::origin),
      field("object", &R::object), field("merge_distance", &R::merge_distance),
      field("step_tolerance", &R::step_tolerance), field("coplanar_angle", &R::coplanar_angle),
      field("coplanar_distance", &R::coplanar_distance), field("merge_coplanar", &R::merge_coplanar),
      field("simplify_edges", &R::simplify_edges), field("fix_normals", &R::fix_normals),
      field("decimate", &R::decimate), field("decimate_crease", &R::decimate_crease),
      field("min_wall", &R::min_wall), field("repair", &R::repair),
      field("repair_max_hole", &R::repair_max_hole), field("prismatic", &R::prismatic),
      field("surface_body", &R::surface_body), field("name", &R::name), field("format", &R::format));
};

template <>
struct Record<TextOptions> {
  using R = TextOptions;
  static constexpr std::string_view what = "struct TextOptions";
  static constexpr auto fields =
      std::make_tuple(field("text", &R::text), field("font", &R::font), field("size_mm", &R::size_mm),
                      field("align", &R::align), field("letter_spacing", &R::letter_spacing),
                      field("line_spacing", &R::line_spacing));
};

template <>
struct Record<ExtrudeOptions> {
  using R = ExtrudeOptions;
  static constexpr std::string_view what = "struct ExtrudeOptions";
  // The elements of layer_depths are LayerDepth, which has no Record, so code that walks the
  // tables needs its own branch for that type.
  static constexpr auto fields =
      std::make_tuple(field("depth", &R::depth), field("layer_depths", &R::layer_depths),
                      field("name", &R::name), field("format", &R::format));
};

template <>
struct Record<SectionOptions> {
  using R = SectionOptions;
  static constexpr std::string_view what = "struct SectionOptions";
  static constexpr auto fields = std::make_tuple(field("axis", &R::axis), field("at", &R::at));
};

template <>
struct Record<PictureOptions> {
  using R = PictureOptions;
  static constexpr std::string_view what = "struct PictureOptions";
  static constexpr auto fields = std::make_tuple(
      field("size", &R::size), field("units", &R::units), field("summary", &R::summary),
      field("legend", &R::legend), field("axes", &R::axes), field("edges", &R::edges),
      field("view", &R::view), field("background", &R::background), field("width", &R::width));
};

template <>
struct Record<PrintOptions> {
  using R = PrintOptions;
  static constexpr std::string_view what = "struct PrintOptions";
  static constexpr auto fields =
      std::make_tuple(field("arrange", &R::arrange), field("plate_width", &R::plate_width),
                      field("plate_depth", &R::plate_depth), field("spacing", &R::spacing),
                      field("mesh_tolerance", &R::mesh_tolerance));
};

template <>
struct Record<OptionsJson> {
  using R = OptionsJson;
  static constexpr std::string_view what = "struct OptionsJson";
  // Apart from name, these members are Described records themselves, so a recursive walk goes from
  // here into every group.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("sketch", &R::sketch), field("mesh_to_solid", &R::mesh_to_solid),
      field("text", &R::text), field("extrude", &R::extrude), field("section", &R::section),
      field("picture", &R::picture), field("print", &R::print));
};

// Field types that readers, writers and checks take apart.
template <typename T>
struct IsOptional : std::false_type {};
// Matches the plain type only; a const or reference form falls back to false, so callers pass T
// without qualifiers.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
concept Described = requires {
  Record<T>::fields;
};

// The keys of a record in declaration order.
template <Described R>
inline constexpr auto keys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Record<R>::fields);

// Calls `fn(field)` for every field in declaration order.
template <Described R, typename Fn>
constexpr void for_each(Fn&& fn) {
  // The comma fold runs left to right, which gives declaration order. It can't stop early and
  // drops what fn returns, so fn keeps its own state; it must also accept a different Field type
  // on each call.
  std::apply([&](const auto&... f) { (fn(f), ...); }, Record<R>::fields);
}

// Calls `fn(field)` for field number `i` and returns what it returns.
template <Described R, typename Result, typename Fn>
Result with_field(std::size_t i, Fn&& fn) {
  // This value comes back untouched when i is not below the number of fields, so Result must be
  // default constructible.
  Result out{};
  std::size_t n = 0;
  for_each<R>([&](const auto& f) {
    // Tuple entries differ in type and can't be indexed at run time, so a counter walks them all:
    // with i = 2 only the third field reaches fn. fn is still compiled for every field, so each
    // instantiation must return something assignable to Result.
    if (n++ == i) out = fn(f);
  });
  return out;
}

}  // namespace corvantile::options::fields
