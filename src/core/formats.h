#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile::core {

// How to read an input file.
enum class InputFormat : std::uint8_t { Svg, Dxf, Stl, ThreeMf, Obj, Ply, Gltf, Step };

// The kind of a sketch output file.
enum class VectorFormat : std::uint8_t { Dxf, Svg, Svgz };

// The kind of a solid or mesh output file; Step goes to the STEP writer,
// every other kind to the mesh writers.
enum class MeshFormat : std::uint8_t { Step, Stl, StlAscii, ThreeMf, Obj, Ply, Gltf, Glb };

std::optional<InputFormat> input_format_from_extension(std::string_view ext);
std::optional<InputFormat> detect_input_format(std::string_view content);
std::optional<VectorFormat> vector_format_from_extension(std::string_view ext);
std::optional<MeshFormat> mesh_format_from_extension(std::string_view ext);

// A safe output file and object name; never empty.
std::string sanitize_name(std::string_view text);

}  // namespace corvantile::core
