#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile::core {

// The largest file read whole (an input, a project, a commands file, an
// imported file): 2 GiB, the bound of one entry of an archive too.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

// How to read an input file.
enum class InputFormat : std::uint8_t { Svg, Dxf, Stl, ThreeMf, Obj, Ply, Gltf, Step };

// The kind of a sketch output file.
enum class VectorFormat : std::uint8_t { Dxf, Svg, Svgz };

// The kind of a solid or mesh output file; Step goes to the STEP writer,
// every other kind to the mesh writers.
enum class MeshFormat : std::uint8_t { Step, Stl, StlAscii, ThreeMf, Obj, Ply, Gltf, Glb };

// An output format as it is chosen (--format, a project's export settings):
// a sketch format or a solid one.
enum class OutputFormat : std::uint8_t { Dxf, Svg, Svgz, Step, Stl, StlAscii, ThreeMf, Obj, Ply, Gltf, Glb };

// The file formats, in one table: the name a format is chosen by (--format,
// the option sets, a project's export settings), the extension of its files,
// the name shown in messages, and what that extension reads and writes as: a
// sketch format has a vector kind, a solid one a mesh kind. A row marked
// `alias` names a format a second time ("stp"); the first row of a format
// gives its name and extension. stl-ascii is only ever chosen by name: the
// extension "stl" finds the binary row first. Every list of formats (the
// command line's, the document's, the help's) is built from this table, in
// its order; the first rows of the output formats come in the order of
// `OutputFormat`. A format read as an input has the name that input format
// is stored by in project files and shown by in the JSON reports
// ("threemf"); the first row that reads as an input format names it (its
// `name` in the usage events, its `display` in the texts).
struct FormatRow {
  std::string_view name;
  std::string_view extension;
  std::string_view display;
  OutputFormat output;
  std::optional<InputFormat> input;  // none for a format that is only written
  std::string_view input_kind;       // the stored name of `input`
  std::optional<VectorFormat> vector;
  std::optional<MeshFormat> mesh;
  bool alias = false;
};

inline constexpr FormatRow kFormats[] = {
    {"dxf", "dxf", "DXF", OutputFormat::Dxf, InputFormat::Dxf, "dxf", VectorFormat::Dxf, std::nullopt},
    {"svg", "svg", "SVG", OutputFormat::Svg, InputFormat::Svg, "svg", VectorFormat::Svg, std::nullopt},
    {"svgz", "svgz", "SVGZ", OutputFormat::Svgz, InputFormat::Svg, "svg", VectorFormat::Svgz, std::nullopt},
    {"step", "step", "STEP", OutputFormat::Step, InputFormat::Step, "step", std::nullopt, MeshFormat::Step},
    {"stl", "stl", "STL", OutputFormat::Stl, InputFormat::Stl, "stl", std::nullopt, MeshFormat::Stl},
    {"stl-ascii", "stl", "ASCII STL", OutputFormat::StlAscii, InputFormat::Stl, "stl", std::nullopt,
     MeshFormat::StlAscii},
    {"3mf", "3mf", "3MF", OutputFormat::ThreeMf, InputFormat::ThreeMf, "threemf", std::nullopt,
     MeshFormat::ThreeMf},
    {"obj", "obj", "OBJ", OutputFormat::Obj, InputFormat::Obj, "obj", std::nullopt, MeshFormat::Obj},
    {"ply", "ply", "PLY", OutputFormat::Ply, InputFormat::Ply, "ply", std::nullopt, MeshFormat::Ply},
    {"gltf", "gltf", "glTF", OutputFormat::Gltf, InputFormat::Gltf, "gltf", std::nullopt, MeshFormat::Gltf},
    {"glb", "glb", "GLB", OutputFormat::Glb, InputFormat::Gltf, "gltf", std::nullopt, MeshFormat::Glb},
    {"stp", "stp", "STEP", OutputFormat::Step, InputFormat::Step, "step", std::nullopt, MeshFormat::Step,
     true},
};

// The first row of a format.
constexpr const FormatRow& format_row(OutputFormat f) {
  for (const FormatRow& row : kFormats) {
    if (!row.alias && row.output == f) return row;
  }
  return kFormats[0];
}
constexpr const FormatRow& format_row(VectorFormat f) {
  for (const FormatRow& row : kFormats) {
    if (!row.alias && row.vector == f) return row;
  }
  return kFormats[0];
}
constexpr const FormatRow& format_row(MeshFormat f) {
  for (const FormatRow& row : kFormats) {
    if (!row.alias && row.mesh == f) return row;
  }
  return format_row(OutputFormat::Step);
}
constexpr const FormatRow& format_row(InputFormat f) {
  for (const FormatRow& row : kFormats) {
    if (!row.alias && row.input == f) return row;
  }
  return kFormats[0];
}

// Which first rows a list of formats takes.
enum class FormatKind : std::uint8_t { Any, Sketch, Solid };

constexpr bool is_kind(const FormatRow& row, FormatKind kind) {
  if (row.alias) return false;
  if (kind == FormatKind::Sketch) return row.vector.has_value();
  if (kind == FormatKind::Solid) return row.mesh.has_value();
  return true;
}

// How many formats of a kind there are.
constexpr std::size_t format_count(FormatKind kind) {
  std::size_t n = 0;
  for (const FormatRow& row : kFormats) n += is_kind(row, kind) ? 1 : 0;
  return n;
}

// The names of the formats of a kind in the table's order. The table lists
// the formats of each kind in the order of its enumeration, so position i
// names code i of `OutputFormat`, `VectorFormat` or `MeshFormat`.
template <FormatKind kind>
constexpr std::array<std::string_view, format_count(kind)> format_names() {
  std::array<std::string_view, format_count(kind)> names{};
  std::size_t i = 0;
  for (const FormatRow& row : kFormats) {
    if (is_kind(row, kind)) names[i++] = row.name;
  }
  return names;
}

// Whether each kind's first rows come in the order of its enumeration, with
// no code left out.
constexpr bool formats_in_code_order() {
  std::size_t output = 0, vector = 0, mesh = 0;
  for (const FormatRow& row : kFormats) {
    if (row.alias) continue;
    if (static_cast<std::size_t>(row.output) != output++) return false;
    if (row.vector && static_cast<std::size_t>(*row.vector) != vector++) return false;
    if (row.mesh && static_cast<std::size_t>(*row.mesh) != mesh++) return false;
  }
  return true;
}
static_assert(formats_in_code_order(), "kFormats lists each kind of format in the order of its codes");

// How many input formats there are: every code up to the highest that a
// row reads as.
constexpr std::size_t input_format_count() {
  std::size_t n = 0;
  for (const FormatRow& row : kFormats) {
    if (row.input) n = std::max(n, static_cast<std::size_t>(*row.input) + 1);
  }
  return n;
}

// Whether every input format code has a row, and every row that reads as
// an input format gives it the same stored name, found on no other.
constexpr bool input_formats_named() {
  for (std::size_t code = 0; code < input_format_count(); ++code) {
    const auto f = static_cast<InputFormat>(code);
    const FormatRow& first = format_row(f);
    if (first.input != f || first.input_kind.empty()) return false;
    for (const FormatRow& row : kFormats) {
      if (row.input && (row.input == f) != (row.input_kind == first.input_kind)) return false;
    }
  }
  return true;
}
static_assert(input_formats_named(), "kFormats names each input format once, the same on all its rows");

// The stored names of the input formats, position i naming code i of
// `InputFormat`: what project files hold and the JSON reports show.
constexpr std::array<std::string_view, input_format_count()> input_kind_names() {
  std::array<std::string_view, input_format_count()> names{};
  for (std::size_t code = 0; code < names.size(); ++code)
    names[code] = format_row(static_cast<InputFormat>(code)).input_kind;
  return names;
}

// The formats of a kind from the `skip`-th on, for prose: "a, b or c".
std::string format_name_list(FormatKind kind, std::size_t skip = 0);

// The output format that files with an extension are written as.
std::optional<OutputFormat> output_format_from_extension(std::string_view ext);

// The names of an input format: the "kind" of the JSON reports ("threemf"),
// the format of the usage events ("3mf") and the name shown in the text of
// an analysis ("3MF").
struct InputFormatNames {
  InputFormat format;
  std::string_view kind;
  std::string_view event;
  std::string_view display;
};
constexpr InputFormatNames input_format_names(InputFormat format) {
  const FormatRow& row = format_row(format);
  return {format, row.input_kind, row.name, row.display};
}

std::optional<InputFormat> input_format_from_extension(std::string_view ext);
std::optional<InputFormat> detect_input_format(std::string_view content);
// Only tests call these two: they check every column of the format table.
std::optional<VectorFormat> vector_format_from_extension(std::string_view ext);
std::optional<MeshFormat> mesh_format_from_extension(std::string_view ext);

// A safe output file and object name; never empty.
std::string sanitize_name(std::string_view text);

}  // namespace corvantile::core
