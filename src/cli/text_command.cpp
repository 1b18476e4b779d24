/*
 * Turns the command's text arguments into one prepared string, lays it out with the given fonts as
 * a vector sketch, and writes that sketch or a solid extruded from it. The prepared string serves
 * three purposes: it is the text that is set, the source of the default output name, and the input
 * handed to the result printer. Options, layout and export are all dealt with before the target is
 * chosen, so a failure in any of them leaves no output behind. Helpers return their errors as
 * values, and run_text passes the first one on.
 */
#include "cli/text_command.h"

#include <memory>
#include <vector>

#include "cli/arg_options.h"
#include "cli/args/definition.h"
#include "cli/conversion_run.h"
#include "cli/driver.h"
#include "cli/output.h"
#include "cli/report_print.h"
#include "cli/streams.h"
#include "core/formats.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"
#include "pipeline/pipeline.h"

namespace corvantile::text_command {

std::optional<std::string> first_font_family(std::string_view font_bytes) {
  std::vector<std::string> families = pipeline::font_families(font_bytes);
  // An empty list is checked first because `front` on an empty vector is undefined.
  if (families.empty()) return std::nullopt;
  return families.front();
}

std::string prepare_text(std::span<const std::string> parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\n';
    joined += parts[i];
  }
  std::string out;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // The bounds test keeps a backslash at the very end as it is. There is no way to escape the
    // sequence: two backslashes and an n give one backslash and a line feed.
    if (joined[i] == '\\' && i + 1 < joined.size() && joined[i + 1] == 'n') {
      out += '\n';
      // Steps over the n as well, which would otherwise be copied after the line feed.
      ++i;
    } else {
      out += joined[i];
    }
  }
  return out;
}

std::string text_output_stem(std::string_view prepared) {
  if (prepared.empty()) return core::sanitize_name("text");
  std::string_view first = prepared.substr(0, prepared.find('\n'));
  // The size comparison is true only when a line feed was found, so a carriage return at the end
  // of a one-line text is kept. "Hi\r\nYou" first gives "Hi\r", 3 of 7 characters, and then "Hi".
  if (first.size() < prepared.size() && !first.empty() && first.back() == '\r') first.remove_suffix(1);
  return core::sanitize_name(first);
}

cli_error::Result<std::vector<std::pair<std::string, std::string>>> read_named_files(
    std::span<const std::filesystem::path> paths) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::filesystem::path& p : paths) {
    cli_error::Result<std::string> bytes = driver::read_whole_file(p);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // A file name on Linux can hold any bytes, so it is converted to valid UTF-8 text, possibly
    // with losses; the file itself was opened by its real path.
    std::string name = p.filename().empty() ? std::string("font.ttf") : utf8::lossy(p.filename().native());
    out.emplace_back(std::move(name), std::move(*bytes));
  }
  return out;
}

cli_error::Result<void> run_text(const args::cmd::Text& c, std::optional<args::OutputFormat> top_format) {
  const args::Common& common = c.common;
  std::string prepared = prepare_text(c.text);

  auto files = read_named_files(c.font_files);
  if (!files) return std::unexpected(std::move(files.error()));
  std::optional<std::string> family = c.vector.font;
  // A font named on the command line wins, and otherwise only the first file is asked for its
  // family. This must stay ahead of the loop below, which moves the bytes out of `files`.
  if (!family && !files->empty()) family = first_font_family(files->front().second);
  std::vector<svg::FontData> fonts;
  for (auto& [name, bytes] : *files) fonts.push_back(std::make_shared<const std::string>(std::move(bytes)));

  const bool solid = c.depth.has_value();
  // The command's own format goes before the one given at the top level; whether a depth was given
  // decides which kind of format is acceptable.
  std::expected<output::OutputChoice, std::string> choice =
      output::check_output_format(solid, c.format ? c.format : top_format, common.output, "text");
  if (!choice) return std::unexpected(cli_error::invalid_option_error(choice.error()));

  options::VectorOptions sketch_opts = arg_options::sketch_options_from_args(c.vector, common);
  // `choice` holds a vector format only for a sketch. A solid gets its mesh format on the extrude
  // options further down.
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

  const std::string stem = text_output_stem(prepared);
  // Both branches end in the same result type, so target, writing and printing below needn't know
  // whether a solid was made.
  cli_error::Result<output::ExportOutput> out = [&]() -> cli_error::Result<output::ExportOutput> {
    if (!solid) return cli_error::from_core(pipeline::write_vector(*sketch, sketch_opts));
    // The helper takes the depth as text, so the number is turned back into a plain decimal form
    // first.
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
  // With --stdout the target has no file. Otherwise -o is used as given, and --out-dir only
  // applies to the name built from the stem and the format's extension.
  if (!common.stdout_) {
    if (common.output) {
      target.file = *common.output;
    } else {
      output::Path name = stem + "." + std::string(output::format_extension(*choice));
      target.file = common.out_dir ? *common.out_dir / name : name;
    }
  }
  // Checked before anything is written, since an output path that is also a font file would
  // overwrite the user's font.
  if (target.file) {
    if (auto r = driver::refuse_input_target(*target.file, c.font_files); !r) return r;
  }
  // The item points into `out`, which must therefore outlive the write and is still needed by the
  // printer.
  output::OutputItem item{&*out, target};
  if (auto r = output::write_outputs(std::span(&item, 1), common.overwrite, common.dry_run); !r) return r;
  if (auto r = report_print::print_result(prepared, core::InputFormat::Svg, *out, target.file, common,
                                          std::nullopt);
      !r)
    return r;
  // Comes last so that a result with warnings is still written and reported before the run ends
  // with status 2.
  if (core::any_warning(out->report.notes)) conversion_run::hint_and_exit(common, 2);
  return {};
}

}  // namespace corvantile::text_command
