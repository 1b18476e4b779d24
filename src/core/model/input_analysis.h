#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/formats.h"
#include "core/geom/gaps.h"
#include "core/report.h"

// What `analyze` and `validate` report about one input, built without
// writing anything: for vector art from the cleaned sketch and a second
// look at the SVG tree, for meshes from the per-object statistics.
namespace corvantile::core {

// What a vector-art input holds.
struct VectorAnalysis {
  std::uint64_t elements = 0;
  std::uint64_t closed_profiles = 0;
  std::uint64_t open_paths = 0;
  std::uint64_t text_elements = 0;
  // Font families named by text, each once, in first-seen order.
  std::vector<std::string> fonts;
  std::uint64_t raster_images = 0;
  // Groups with a clip path or a mask.
  std::uint64_t clipped_groups = 0;
  // The joins gap closing with a 1 mm limit would make among the open paths.
  std::vector<gaps::GapRecord> gaps;
  friend bool operator==(const VectorAnalysis&, const VectorAnalysis&) = default;
};

// The analysis of one input.
struct InputAnalysis {
  InputFormat kind = InputFormat::Svg;
  // Vector art: width and height; meshes: the largest x, y and z extents.
  std::vector<double> size_mm;
  // No note of `report` is a warning.
  bool clean = true;
  VectorReport report;
  std::optional<VectorAnalysis> vector;
  std::optional<std::vector<MeshObjectReport>> mesh;
};

}  // namespace corvantile::core
