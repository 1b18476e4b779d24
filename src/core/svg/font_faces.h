#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which font families a font file holds, asked before a font file is
// accepted into a project or named in a listing.
namespace corvantile::core {

// The family names of the faces in a font file's bytes (TrueType, OpenType
// and their collections): face by face and name by name, names starting
// with '.' left out, then stably sorted by their full Unicode lower-case
// form compared byte by byte, and a name equal to the one just before it
// dropped. Bytes that are no readable font give an empty list; it never
// fails.
std::vector<std::string> load_font_faces(std::string_view bytes);

}  // namespace corvantile::core
