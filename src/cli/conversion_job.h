#pragma once

// The per-run record of a conversion command: what the driver does with each
// input (the mode) and the settings the dispatcher gathered once for all of
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/enums.h"

namespace corvantile::conversion_job {

enum class ConversionMode : std::uint8_t {
  Convert = 0,
  Split = 1,
  Analyze = 2,
  Validate = 3,
  Extrude = 4,
  Section = 5,
  Silhouette = 6,
  Preview = 7,
};

struct SketchSettings {
  std::optional<double> tolerance;
  std::optional<args::DxfVersionArg> dxf_version;
  std::vector<double> at;
  std::optional<args::AxisArg> axis;
};

struct PictureSettings {
  double width = 1200;
  args::ViewArg view = args::ViewArg::Iso;
  args::BackgroundArg background = args::BackgroundArg::Light;
  bool show_size = true;
  args::SizeUnits size_units = args::SizeUnits::Mm;
  bool show_summary = true;
  bool show_legend = true;
  bool show_axes = true;
  bool edges = false;
  bool png = false;
  bool open = false;
};

struct ConversionJob {
  std::string subject = "convert";  // the command's name, as in its usage event
  std::string depth = "3";
  SketchSettings sketch;
  PictureSettings picture;
  std::optional<args::OutputFormat> format;
  ConversionMode mode = ConversionMode::Convert;
};

}  // namespace corvantile::conversion_job
