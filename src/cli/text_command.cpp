#include "cli/text_command.h"

#include <memory>
#include <vector>

#include "cli/arg_options.h"
#include "cli/args/definition.h"
#include "cli/conversion_run.h"
#include "cli/dispatch.h"
#include "cli/entry.h"
#include "cli/output.h"
#include "cli/report_print.h"
#include "cli/streams.h"
#include "core/util/numfmt.h"
#include "pipeline/pipeline.h"

namespace corvantile::text_command {

std::optional<std::string> first_font_family(std::string_view font_bytes) {
  std::vector<std::string> families = pipeline::font_families(font_bytes);
  if (families.empty()) return std::nullopt;
  return families.front();
}

cli_error::Result<void> run_text(const args::cmd::Text& c, std::optional<args::OutputFormat> top_format) {
  const args::Common& common = c.common;
  std::string prepared = dispatch::prepare_text(c.text);

  auto files = dispatch::read_named_files(c.font_files);
  if (!files) return std::unexpected(std::move(files.error()));
  std::optional<std::string> family = c.vector.font;
  if (!family && !files->empty()) family = first_font_family(files->front().second);
  std::vector<svg::FontData> fonts;
  for (auto& [name, bytes] : *files) fonts.push_back(std::make_shared<const std::string>(std::move(bytes)));

  const bool solid = c.depth.has_value();
  std::expected<output::OutputChoice, std::string> choice =
      output::check_output_format(solid, c.format ? c.format : top_format, common.output, "text");
  if (!choice) return std::unexpected(cli_error::invalid_option_error(choice.error()));

  options::VectorOptions sketch_opts = arg_options::sketch_options_from_args(c.vector, common);
  if (!solid) sketch_opts.format = choice->vector_format();

  options::TextOptions text;
  text.text = prepared;
  text.font = family;
  text.size_mm = c.size;
  text.align = arg_options::to_option(c.align);
  text.letter_spacing = c.letter_spacing;
  text.line_spacing = c.line_spacing;
  core::CoreResult<geom2d::VectorSketch> sketch = pipeline::text_to_sketch(text, sketch_opts, fonts);
  if (!sketch) return std::unexpected(cli_error::Error::core(std::move(sketch.error())));

  const std::string stem = dispatch::text_output_stem(prepared);
  cli_error::Result<output::ExportOutput> out = [&]() -> cli_error::Result<output::ExportOutput> {
    if (!solid) return cli_error::from_core(pipeline::write_vector(*sketch, sketch_opts));
    core::CoreResult<options::ExtrudeOptions> ext =
        arg_options::extrude_options_from_args(numfmt::shortest_plain(*c.depth), std::nullopt, common);
    if (!ext) return std::unexpected(cli_error::Error::core(std::move(ext.error())));
    ext->name = common.name ? *common.name : stem;
    ext->format = choice->mesh_format();
    return cli_error::from_core(
        pipeline::extrude_and_export(*sketch, *ext, sketch_opts.flatten_tolerance, /*write=*/true));
  }();
  if (!out) return std::unexpected(std::move(out.error()));

  output::OutputTarget target;
  if (!common.stdout_) {
    if (common.output) {
      target.file = *common.output;
    } else {
      output::Path name = stem + "." + std::string(output::format_extension(*choice));
      target.file = common.out_dir ? *common.out_dir / name : name;
    }
  }
  output::OutputItem item{&*out, target};
  if (auto r = output::write_outputs(std::span(&item, 1), common.overwrite, common.dry_run); !r) return r;
  if (auto r = report_print::print_result(prepared, core::InputFormat::Svg, *out, target.file, common,
                                          std::nullopt);
      !r)
    return r;
  if (core::any_warning(out->report.notes)) conversion_run::hint_and_exit(common, 2);
  return {};
}

}  // namespace corvantile::text_command
