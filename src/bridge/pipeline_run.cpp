/*
 * Wraps one conversion output as a run with a single file, giving the run and the file the same
 * report and warning flag.
 */
#include "bridge/pipeline_run.h"

#include <utility>

namespace corvantile::bridge {

PipelineRun single_file_results(std::uint8_t pipeline, std::string file_name, core::ConversionOutput output) {
  const bool warnings = core::any_warning(output.report.notes);
  PipelineRun run;
  // Copied here because the file entry below moves the same report away.
  run.report.report = output.report;
  run.report.has_warnings = warnings;
  run.files.push_back({std::move(file_name), std::move(output.name), std::move(output.data),
                       PipelineReport{std::move(output.report), warnings}});
  run.has_warnings = warnings;
  run.pipeline = pipeline;
  return run;
}

}  // namespace corvantile::bridge
