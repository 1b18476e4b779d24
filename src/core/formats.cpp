/*
 * Maps file extensions and file contents to formats, lists format names for prose and turns free
 * text into output names. The extension lookups share one search through kFormats, and each takes
 * its own column of the row found. Content detection tries signatures on the raw bytes, then signs
 * in a decoded head, and ends with a loose fallback; the first match wins, so the order of its
 * tests decides the result.
 */
#include "core/formats.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/util/ascii.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace corvantile::core {

namespace {

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// Whether the head has a line beginning with "v " and one beginning with
// "f ". Lines end at line feeds; their start is all that is looked at, so a
// carriage return before the feed changes nothing.
bool looks_like_obj(std::string_view head) {
  bool vertex = false, face = false;
  std::size_t start = 0;
  // `start` may equal the size when the head is empty or ends in a line feed; substr then gives an
  // empty line, and the failed find ends the loop.
  while (start <= head.size()) {
    const std::string_view line = head.substr(start);
    vertex = vertex || line.starts_with("v ");
    face = face || line.starts_with("f ");
    const std::size_t lf = head.find('\n', start);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return vertex && face;
}

bool is_kept_in_name(char32_t c) {
  if (c == U'-' || c == U'_' || c == U'.' || c == U' ') return true;
  return unicode::is_alphabetic(c) || unicode::is_number(c);
}

}  // namespace

namespace {

const FormatRow* find_extension(std::string_view ext) {
  // Lowering makes "STP" find the "stp" row. The table's extensions have no dot, so ".stp" finds
  // nothing.
  const std::string e = ascii::lowered(ext);
  for (const FormatRow& row : kFormats) {
    if (row.extension == e) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<InputFormat> input_format_from_extension(std::string_view ext) {
  const FormatRow* row = find_extension(ext);
  return row ? row->input : std::nullopt;
}

std::optional<VectorFormat> vector_format_from_extension(std::string_view ext) {
  const FormatRow* row = find_extension(ext);
  return row ? row->vector : std::nullopt;
}

std::optional<MeshFormat> mesh_format_from_extension(std::string_view ext) {
  const FormatRow* row = find_extension(ext);
  return row ? row->mesh : std::nullopt;
}

// Every row has an output format, so only an unknown extension gives nullopt here; the other
// lookups also give it when the row's column is empty.
std::optional<OutputFormat> output_format_from_extension(std::string_view ext) {
  const FormatRow* row = find_extension(ext);
  return row ? std::optional(row->output) : std::nullopt;
}

std::string format_name_list(FormatKind kind, std::size_t skip) {
  std::vector<std::string_view> names;
  for (const FormatRow& row : kFormats) {
    if (is_kind(row, kind)) names.push_back(row.name);
  }
  // The clamp keeps the erase in range: for Sketch, skip 1 leaves "svg or svgz" and skip 5 an
  // empty string.
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(skip, names.size())));
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

std::optional<InputFormat> detect_input_format(std::string_view content) {
  // Signatures on the raw bytes.
  if (content.size() >= 4) {
    if (starts_with_bytes(content, std::string_view("PK\x03\x04", 4))) return InputFormat::ThreeMf;
    if (starts_with_bytes(content, "glTF")) return InputFormat::Gltf;
    if (starts_with_bytes(content, "ply\n")) return InputFormat::Ply;
    if (content.size() >= 5 && starts_with_bytes(content, "ply\r\n")) return InputFormat::Ply;
  }

  // Everything else looks at the first 512 bytes only, decoded as UTF-8 with
  // ill-formed sequences replaced.
  const std::string head = utf8::lossy(content.substr(0, 512));
  const std::string_view trimmed = utf8::trim_leading_white_space(head);
  const auto contains = [&head](std::string_view needle) { return head.find(needle) != std::string::npos; };

  if (trimmed.starts_with("ISO-10303-21")) return InputFormat::Step;
  if (std::string_view(head).starts_with("AutoCAD Binary DXF")) return InputFormat::Dxf;
  if (trimmed.starts_with('0') && contains("SECTION")) return InputFormat::Dxf;
  if (contains("<svg")) return InputFormat::Svg;
  if (contains("<?xml")) return InputFormat::Svg;
  // The gzip signature is tested on the raw content because 0x8b is ill-formed UTF-8 here and
  // would have been replaced in `head`. Any gzip data counts as SVG.
  if (starts_with_bytes(content, "\x1f\x8b")) return InputFormat::Svg;
  if (trimmed.starts_with('{') && contains("\"asset\"")) return InputFormat::Gltf;
  if (looks_like_obj(head)) return InputFormat::Obj;
  // 84 bytes is the smallest binary STL (80-byte header, triangle count).
  if (content.size() >= 84 || trimmed.starts_with("solid")) return InputFormat::Stl;
  return std::nullopt;
}

std::string sanitize_name(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t from = pos;
    // The loop relies on decode moving `pos` forward even when it fails; otherwise it would never
    // end.
    const std::optional<char32_t> c = utf8::decode(text, pos);
    if (c && is_kept_in_name(*c)) {
      kept.append(text.substr(from, pos - from));
    } else {
      // One '_' per character, or per ill-formed byte sequence.
      kept.push_back('_');
    }
  }
  // Only ordinary spaces can be left at the ends now.
  const std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "part";
  const std::size_t last = kept.find_last_not_of(' ');
  std::string_view name = std::string_view(kept).substr(first, last - first + 1);
  // Spaces go before dots, so " ..a/b " becomes "..a_b" and then "a_b". Dots at the end stay, and
  // a name of dots alone becomes "part".
  const std::size_t no_dot = name.find_first_not_of('.');
  if (no_dot == std::string_view::npos) return "part";
  return std::string(name.substr(no_dot));
}

}  // namespace corvantile::core
