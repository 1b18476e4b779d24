#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/report.h"

// The conversion runner's listing of what one pipeline run produced.
namespace corvantile::bridge {

// A conversion report with its has-warnings flag.
struct PipelineReport {
  core::VectorReport report;
  bool has_warnings = false;
};

// One output file of a run.
struct RunOutputFile {
  std::string file_name;
  std::string name;
  std::vector<std::uint8_t> data;
  PipelineReport report;
};

struct PipelineRun {
  PipelineReport report;
  std::vector<RunOutputFile> files;
  bool has_warnings = false;
  // How the node shows (0 sketch, 1 extrude, 2 solidify, 3 split, 4 section,
  // 5 project, 6 textSketch, 7 extrudedText); carried, never interpreted.
  std::uint8_t pipeline = 0;
};

// The listing of a run that wrote one file: the output's report (bounds,
// notes, counters) with its warning flag, and one file entry holding the
// output itself under the same report.
PipelineRun single_file_results(std::uint8_t pipeline, std::string file_name, core::ConversionOutput output);

}  // namespace corvantile::bridge
