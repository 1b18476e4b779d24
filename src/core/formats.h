#pragma once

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

// The file formats, in one table: the name a format is chosen by (--format,
// the option sets), the extension of its files and what that extension reads
// and writes as. A row marked `alias` names a format a second time ("stp");
// the first row of a format gives its name and extension. stl-ascii is only
// ever chosen by name: the extension "stl" finds the binary row first.
struct FormatRow {
  std::string_view name;
  std::string_view extension;
  InputFormat input;
  std::optional<VectorFormat> vector;
  std::optional<MeshFormat> mesh;
  bool alias = false;
};

inline constexpr FormatRow kFormats[] = {
    {"dxf", "dxf", InputFormat::Dxf, VectorFormat::Dxf, std::nullopt},
    {"svg", "svg", InputFormat::Svg, VectorFormat::Svg, std::nullopt},
    {"svgz", "svgz", InputFormat::Svg, VectorFormat::Svgz, std::nullopt},
    {"step", "step", InputFormat::Step, std::nullopt, MeshFormat::Step},
    {"stl", "stl", InputFormat::Stl, std::nullopt, MeshFormat::Stl},
    {"stl-ascii", "stl", InputFormat::Stl, std::nullopt, MeshFormat::StlAscii},
    {"3mf", "3mf", InputFormat::ThreeMf, std::nullopt, MeshFormat::ThreeMf},
    {"obj", "obj", InputFormat::Obj, std::nullopt, MeshFormat::Obj},
    {"ply", "ply", InputFormat::Ply, std::nullopt, MeshFormat::Ply},
    {"gltf", "gltf", InputFormat::Gltf, std::nullopt, MeshFormat::Gltf},
    {"glb", "glb", InputFormat::Gltf, std::nullopt, MeshFormat::Glb},
    {"stp", "stp", InputFormat::Step, std::nullopt, MeshFormat::Step, true},
};

// The first row of a format.
constexpr const FormatRow& format_row(VectorFormat f) {
  for (const FormatRow& row : kFormats) {
    if (row.vector == f) return row;
  }
  return kFormats[0];
}
constexpr const FormatRow& format_row(MeshFormat f) {
  for (const FormatRow& row : kFormats) {
    if (row.mesh == f) return row;
  }
  return kFormats[3];
}

// The names of the solid and mesh formats in the order of `MeshFormat`.
constexpr std::array<std::string_view, 8> mesh_format_names() {
  std::array<std::string_view, 8> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = format_row(static_cast<MeshFormat>(i)).name;
  return names;
}

// The names of an input format: the "kind" of the JSON reports ("threemf"),
// the format of the usage events ("3mf") and the name shown in the text of
// an analysis ("3MF").
struct InputFormatNames {
  std::string_view kind;
  std::string_view event;
  std::string_view display;
};
const InputFormatNames& input_format_names(InputFormat format);

std::optional<InputFormat> input_format_from_extension(std::string_view ext);
std::optional<InputFormat> detect_input_format(std::string_view content);
std::optional<VectorFormat> vector_format_from_extension(std::string_view ext);
std::optional<MeshFormat> mesh_format_from_extension(std::string_view ext);

// A safe output file and object name; never empty.
std::string sanitize_name(std::string_view text);

}  // namespace corvantile::core
