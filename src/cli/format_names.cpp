/*
 * Finds a format's names by using its enum value as the row index of a constant table.
 */
#include "cli/format_names.h"

namespace corvantile::format_names {

namespace {

// Rows must keep the order of core::InputFormat's values.
constexpr InputFormatNames kNames[] = {
    {"svg", "svg", "SVG"}, {"dxf", "dxf", "DXF"}, {"stl", "stl", "STL"},    {"threemf", "3mf", "3MF"},
    {"obj", "obj", "OBJ"}, {"ply", "ply", "PLY"}, {"gltf", "gltf", "glTF"}, {"step", "step", "STEP"},
};

}  // namespace

const InputFormatNames& of(core::InputFormat format) {
  auto i = static_cast<std::size_t>(format);
  return i < std::size(kNames) ? kNames[i] : kNames[0];
}

}  // namespace corvantile::format_names
