#pragma once

// The embedding permission a font file declares in its OpenType tables.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvantile::font_embed {

// The fsType value of the font's "OS/2" table (of the first font of a
// collection), or nothing when the tables cannot be read that far. Every
// offset is computed in 64 bits and checked against the length before it is
// read, whatever the file declares.
std::optional<std::uint16_t> font_fs_type(std::string_view bytes);

// Whether the font forbids being kept in a project: fsType & 0x000F is 2
// (restricted licence embedding). A font whose tables cannot be read passes.
bool font_embedding_restricted(std::string_view bytes);

}  // namespace corvantile::font_embed
