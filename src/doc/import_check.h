#pragma once

// Whether the bytes of an imported file read as the format the import takes
// them for. The project keeps what it imports and shares it with the
// project, so a file that is not what it claims to be (a configuration file,
// the environment under /proc, a document renamed .stl) is refused before
// it is stored. The tests look at the file's structure as its reader does,
// without building its geometry.

#include <expected>
#include <string>
#include <string_view>

#include "doc/records.h"

namespace corvantile::doc {

// What the kind's files are called in messages: "an STL file", "an SVG
// file", "a 3MF package" …
std::string_view input_kind_article_name(InputKind kind);

// Nothing when the bytes read as the kind, else why they don't, e.g. "a
// binary STL of 12 triangles holds 684 bytes, not 700, and the file isn't
// STL text".
std::expected<void, std::string> check_import_bytes(InputKind kind, std::string_view bytes);

}  // namespace corvantile::doc
