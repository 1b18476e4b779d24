#pragma once

// The JSON form of option sets and their groups.
//
// Every record reads from an object keyed by field name or from an array of
// its fields in declaration order; a missing key or a short array keeps the
// defaults, unknown keys are skipped, keys and enumeration spellings match
// byte for byte. Each record has a reader over a JSON value (`*_from_value`,
// direct mode) and one over a value inside a project node or command
// (`*_from_content`, buffered mode); see core/options/value_read.h.
//
// Writers build JSON object values holding every field; a number that is not
// finite is written as null and does not read back, which is why option sets
// are checked with `check_finite` before they are stored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/options/options.h"
#include "core/options/value_read.h"

namespace corvantile::options {

using value_read::BufferedValue;
using value_read::Json;
using value_read::ReadResult;

// ---- the option set -------------------------------------------------------

// Reads an option set from a JSON value; an option set that holds a number
// that is not finite (possible only in a value built in code) is refused
// with the text of `non_finite_problem`.
ReadResult<OptionsJson> option_set_from_value(const Json& value);
// Reads the "options" member of a project node or command; the reader's
// message is returned without prefix.
ReadResult<OptionsJson> options_from_content(BufferedValue content);
// The option set as a JSON object value; no "name" member when it has none.
Json options_to_value(const OptionsJson& options);

// ---- parts of a set -------------------------------------------------------

// One part of an option set read alone, by the reader the whole set's
// reader uses for it: a group (VectorOptions, MeshOptions, TextOptions,
// ExtrudeOptions, SectionOptions, PictureOptions, PrintOptions) or an
// element (LengthUnit, UpAxis, OriginMode, core::MeshFormat, TextAlign, a
// list of [layer, depth] pairs as std::vector<LayerDepth>).
template <typename T>
ReadResult<T> read_part(const Json& value);
template <typename T>
ReadResult<T> read_part(BufferedValue content);

// Field index of a key of a record (OptionsJson or one of its groups), in
// declaration order, the key compared byte for byte; the number of fields
// for any other key (which readers skip).
template <typename R>
std::size_t field_position(std::string_view key);

// The `sketch` group as a JSON object value with all 28 fields.
Json sketch_options_to_value(const VectorOptions& sketch);
// The `mesh_to_solid` group as a JSON object value with all 21 fields.
Json mesh_options_to_value(const MeshOptions& mesh);
// The `text` group as a JSON object value with all 6 fields.
Json text_options_to_value(const TextOptions& text);
// The `section` group as a JSON object value: "axis" and "at".
Json section_options_to_value(const SectionOptions& section);

}  // namespace corvantile::options
