#pragma once

// project.json read straight from its text into the document's records,
// without a value tree: the field tables of record_fields.h read from a
// json_scan cursor. It reads what the value readers read, to the same
// records, and takes only texts whose reading it is sure of: the stored
// form as saves write it (any member order, any spacing). Anything else (a
// text that is no valid JSON or holds an error, a key twice, a record in
// array form, a tag by number, a value it has no reader of its own for that
// the value readers would not take …) it leaves to the value tree and the
// value readers, which read it or say what is wrong, in their words.

#include <cstddef>
#include <optional>
#include <string_view>

#include "doc/project.h"

namespace corvantile::doc {

// How the export settings are read from their value (project.cpp's reader).
using ExportReader = ReadResult<ExportSettings> (*)(const Json&);

// The document of a project.json text, for a text this reader takes (see
// above), with nothing of its history; none otherwise. `max_depth` is
// json::parse's limit. The checks that follow reading (units, the nodes'
// consistency) are the caller's.
std::optional<ProjectModel> read_document_text(std::string_view text, std::size_t max_depth,
                                               ExportReader read_export);

}  // namespace corvantile::doc
