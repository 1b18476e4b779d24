/*
 * Turns a core error into the sentence shown to the user, and separately rewrites the option flags
 * named inside a text. The message is picked by the error's kind, with advice or note added in
 * parentheses only for the kinds that use them. The flag rewriting knows nothing of errors: it
 * takes any text and leaves the wording to the caller's function.
 */
#include "core/error.h"

#include <fmt/format.h>

namespace corvantile::core {

namespace {

std::string advice(const CoreError& e) {
  return e.advice.empty() ? std::string() : " (" + e.advice + ")";
}

std::string note(const CoreError& e) {
  return e.note.empty() ? std::string() : " (" + e.note + ")";
}

}  // namespace

std::string display_core_error(const CoreError& e) {
  switch (e.kind) {
    case CoreErrorKind::SvgParse:
      return "could not parse SVG: " + e.text;
    case CoreErrorKind::SvgEmpty:
      // A text given here replaces the whole message, so a note on the same error isn't shown.
      if (!e.text.empty()) return e.text;
      return "no usable geometry (paths/shapes); text needs fonts or outlining" + note(e);
    case CoreErrorKind::DxfParse:
      return "could not parse DXF: " + e.text;
    case CoreErrorKind::NothingSelected:
      return "--select matched nothing; ids and layers in the file: " + e.text;
    case CoreErrorKind::SvgNoClosedProfiles:
      if (!e.text.empty()) return e.text;
      return "SVG has no closed profiles; every path was open and --closed-only dropped them all" + note(e);
    case CoreErrorKind::NoSuchObject:
      return "no object matches '" + e.text + "'; the file has: " + e.available;
    case CoreErrorKind::InvalidOption:
      return "invalid option: " + e.text;
    case CoreErrorKind::MeshParse:
      return "could not parse mesh: " + e.text;
    case CoreErrorKind::MeshEmpty:
      if (!e.text.empty()) return e.text;
      return "mesh contained no triangles";
    case CoreErrorKind::MeshNotWatertight:
      return fmt::format("mesh is not watertight: {} open edges, {} non-manifold edges", e.open_edges,
                         e.nonmanifold_edges) +
             advice(e);
    case CoreErrorKind::Unsupported:
      return "unsupported input: " + e.text + advice(e);
    case CoreErrorKind::Cancelled:
      return "cancelled";
    case CoreErrorKind::Io:
      return "I/O error: " + e.text;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "internal error";
}

std::string reword_flags(
    std::string_view text,
    const std::function<std::string(std::string_view name, std::string_view flag)>& word) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find("--", i);
    if (at == std::string_view::npos) break;
    // The name runs over lowercase letters and dashes, so "--surface-body for" ends at the blank
    // and "--repair," before the comma.
    std::size_t end = at + 2;
    while (end < text.size() && (lower(text[end]) || text[end] == '-')) ++end;
    out.append(text.substr(i, at - i));
    const std::string_view name = text.substr(at + 2, end - at - 2);
    if (name.empty()) {
      out.append(text.substr(at, end - at));
    } else {
      std::size_t value = end;
      // A digit must follow the single blank directly: "--decimate 0.25" goes to `word` whole,
      // while "--repair, or" passes the flag alone.
      if (value + 1 < text.size() && text[value] == ' ' && digit(text[value + 1])) {
        value += 1;
        while (value < text.size() && (digit(text[value]) || text[value] == '.')) ++value;
      }
      out += word(name, text.substr(at, value - at));
      end = value;
    }
    // At least the two dashes are behind `i` now, so the loop ends, and a replacement that itself
    // holds a flag isn't scanned again.
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace corvantile::core
