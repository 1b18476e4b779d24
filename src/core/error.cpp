#include "core/error.h"

#include <fmt/format.h>

namespace corvantile::core {

namespace {

std::string advice(const CoreError& e) {
  return e.advice.empty() ? std::string() : " (" + e.advice + ")";
}

}  // namespace

std::string display_core_error(const CoreError& e) {
  switch (e.kind) {
    case CoreErrorKind::SvgParse:
      return "could not parse SVG: " + e.text;
    case CoreErrorKind::SvgEmpty:
      if (!e.text.empty()) return e.text;
      return "no usable geometry (paths/shapes); text needs fonts or outlining";
    case CoreErrorKind::DxfParse:
      return "could not parse DXF: " + e.text;
    case CoreErrorKind::NothingSelected:
      return "--select matched nothing; ids and layers in the file: " + e.text;
    case CoreErrorKind::SvgNoClosedProfiles:
      if (!e.text.empty()) return e.text;
      return "SVG has no closed profiles; every path was open and --closed-only dropped them all";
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
  return "internal error";
}

}  // namespace corvantile::core
