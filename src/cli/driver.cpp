/*
 * Takes one input of a run from its path to its written and reported result. convert_input reads
 * the whole file, recognises its kind, bundles everything into an Input and hands it to the
 * routine for the job's mode. Those routines check the format, work out the target, call the
 * pipeline, and then write, print and, for some modes, draw a preview picture. RunTargets is
 * shared by the inputs of a run: a target is checked against it before the work and claimed only
 * after the output step succeeded. Ctrl-C is polled while reading and again just before files are
 * written.
 */
#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <set>
#include <string_view>

#include "cli/arg_options.h"
#include "cli/args/definition.h"
#include "cli/cmdline/command.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/report_print.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/progress.h"
#include "pipeline/pipeline.h"

namespace corvantile::driver {

using cli_error::Error;
using conversion_job::ConversionMode;

namespace {

// A bound in the largest binary unit that divides it: "2 GiB", "64 MiB".
std::string binary_size(std::uint64_t bytes) {
  // Divides only while nothing is lost: 2147483648 divides by 1024 three times and gives "2 GiB",
  // while 1536 leaves a remainder at once and stays "1536 bytes". The test for 0 keeps zero in
  // bytes, since it would otherwise divide up to the last unit.
  static constexpr std::array<std::string_view, 4> kUnits{"bytes", "KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + std::string(kUnits[unit]);
}

Error too_large(const Path& path, std::uint64_t max_bytes) {
  return cli_error::unsupported_error("larger than " + binary_size(max_bytes) +
                                      ", the most a file read here may hold")
      .with_context("reading " + cli_error::display_path(path));
}

// Whether a path names a STEP file by its extension.
bool names_step_file(const Path& path) {
  const std::optional<std::string> ext = output::path_extension(path);
  return ext && core::input_format_from_extension(*ext) == core::InputFormat::Step;
}

// The long flags the command named `subject` takes.
std::set<std::string> flags_of(std::string_view subject) {
  // The last command on the path is the subject itself and those before it are its ancestors, so
  // the path must hold at least one command or size() - 1 would wrap. An unknown subject gives an
  // empty set, which makes worded_for name every flag with `solidify`.
  const cmdline::Command& root = args::cli_definition();
  const std::vector<std::string> names{std::string(subject)};
  const auto path = cmdline::command_path(root, names);
  std::set<std::string> flags;
  if (!path) return flags;
  const std::span<const cmdline::Command* const> ancestors = std::span(*path).first(path->size() - 1);
  for (const cmdline::Arg* a : cmdline::effective_args(ancestors, *path->back())) {
    // Positional arguments and options with only a short form have no long name to look up.
    if (!a->long_name.empty()) flags.insert(a->long_name);
  }
  return flags;
}

// Advice names options by their flags (--repair, --decimate 0.25); a flag
// the command that ran doesn't take is named with `solidify`, which takes
// every mesh option: "`solidify --decimate 0.25`".
std::string worded_for(const std::set<std::string>& flags, std::string_view text) {
  // name is looked up in the set, while flag is the text that goes into the sentence, a value
  // after it included.
  return core::reword_flags(text, [&](std::string_view name, std::string_view flag) {
    if (flags.contains(std::string(name))) return std::string(flag);
    return "`solidify " + std::string(flag) + "`";
  });
}

Error advised(core::CoreError e, std::string_view subject) {
  // Only the advice is reworded, not the rest of the error, and the set of flags is built only
  // when there is advice to reword.
  if (!e.advice.empty()) e.advice = worded_for(flags_of(subject), e.advice);
  return Error::core(std::move(e));
}

}  // namespace

cli_error::Result<std::string> read_whole_file(const Path& path, FileKinds kinds, std::uint64_t max_bytes) {
  // A signal can interrupt the open, which is then tried again unless Ctrl-C was the cause. Each
  // return from here on has to close fd itself, as nothing owns it.
  int fd = -1;
  // Without waiting: a pipe with no writer would hold the open for ever.
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0 && errno == EINTR) {
    if (progress_line::CANCEL_REQUESTED.load())
      return std::unexpected(Error::core(core::CoreError::cancelled()));
  }
  if (fd < 0) return std::unexpected(cli_error::reading_error(path, {errno, std::generic_category()}));
  // Files and pipes end; a device such as /dev/zero gives bytes without end.
  // A pipe is read until its writers close it, and one that has no writer
  // reads as empty instead of waiting for one.
  std::string bytes;
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the answer is about the file that will be
  // read even if the path is replaced meanwhile.
  const bool stated = ::fstat(fd, &st) == 0;
  const bool regular = stated && S_ISREG(st.st_mode);
  // A pipe passes only when kinds allows more than regular files. A descriptor that can't be
  // examined is refused in either case.
  if (!regular && (kinds == FileKinds::RegularOnly || !stated || !S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return std::unexpected(cli_error::unsupported_error(kinds == FileKinds::RegularOnly
                                                            ? "not a regular file"
                                                            : "not a file or a pipe")
                               .with_context("reading " + cli_error::display_path(path)));
  }
  // Refuses an oversized file before a byte is read. The check in the loop is still needed for
  // pipes, which have no size, and for files that grow during the read.
  if (regular && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(too_large(path, max_bytes));
  }
  // O_NONBLOCK was only meant for the open. Left on, a read from a pipe whose writer is slow would
  // fail with EAGAIN instead of waiting for data.
  if (!regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (regular && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  // A regular file holds what its size says; one that gives more as it is
  // read (the files under /proc and /sys) is no regular file.
  const std::uint64_t limit =
      kinds == FileKinds::RegularOnly ? static_cast<std::uint64_t>(st.st_size) : max_bytes;
  // Reads in steps of 64 KiB (65536 bytes), so the cancel flag is looked at between steps on a
  // large file too.
  char buf[1 << 16];
  while (true) {
    // Ctrl-C also stops an input that is slow to arrive (a pipe).
    if (progress_line::CANCEL_REQUESTED.load()) {
      ::close(fd);
      return std::unexpected(Error::core(core::CoreError::cancelled()));
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // Goes back to the top of the loop, where the cancel flag is tested, so a read broken off by
      // Ctrl-C ends the function and one broken off by another signal is repeated.
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      std::error_code ec{errno, std::generic_category()};
      ::close(fd);
      return std::unexpected(cli_error::reading_error(path, ec));
    }
    if (n == 0) break;
    // bytes never holds more than limit, because nothing is appended before this test, so the
    // subtraction can't wrap. With a limit of 100 and 90 bytes held, 10 more pass and 11 are
    // refused.
    if (static_cast<std::uint64_t>(n) > limit - bytes.size()) {
      ::close(fd);
      if (kinds == FileKinds::RegularOnly)
        return std::unexpected(
            cli_error::unsupported_error("not a regular file: it gives more bytes than its size")
                .with_context("reading " + cli_error::display_path(path)));
      return std::unexpected(too_large(path, max_bytes));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

namespace {

// What `--preview` renders after a conversion: the input itself.
struct PreviewSource {
  // A view of the input's bytes, like the references below: the string read in convert_input has
  // to outlive this struct.
  std::string_view bytes;
  core::InputFormat kind;
  const args::VectorArgs& vector;
  const args::MeshArgs& mesh;
  const Path& input;
  const conversion_job::PictureSettings& picture;
};

// The picture width in whole pixels: rounded (halves away from zero) and
// kept within 16 to 16384.
unsigned pixel_width(double width) {
  // 800.5 becomes 801, 3 becomes 16 and 20000 becomes 16384. The first test is written as a
  // negation so that NaN, which fails every comparison, also ends at 16 instead of reaching the
  // cast, where it would be undefined.
  double w = std::round(width);
  if (!(w >= 16)) return 16;
  if (w > 16384) return 16384;
  return static_cast<unsigned>(w);
}

// The preview picture of an input as SVG text, with the option groups made
// from the arguments.
cli_error::Result<std::string> render_preview(std::string_view bytes, core::InputFormat kind,
                                              const args::VectorArgs& vector, const args::MeshArgs& mesh,
                                              const args::Common& common, const Path& input,
                                              const conversion_job::PictureSettings& p) {
  // Both the vector and the mesh options are built below, whatever the input's kind; kind goes
  // along to tell the pipeline what the bytes are.
  options::PictureOptions o;
  o.size = p.show_size;
  o.units = arg_options::to_option(p.size_units);
  o.summary = p.show_summary;
  o.legend = p.show_legend;
  o.axes = p.show_axes;
  o.edges = p.edges;
  o.view = arg_options::to_option(p.view);
  o.background = arg_options::to_option(p.background);
  o.width = p.width;
  return cli_error::from_core(
      pipeline::render_preview_svg(bytes, kind, arg_options::sketch_options_from_args(vector, common),
                                   arg_options::mesh_options_from_args(mesh, input, common), o));
}

}  // namespace

cli_error::Result<void> write_preview_file(std::string_view svg, const Path& path, unsigned pixel_width,
                                           bool overwrite, bool dry_run) {
  // The content is made before the dry-run test, so a dry run still reports a picture that can't
  // be produced.
  cli_error::Result<std::string> content =
      cli_error::from_core(pipeline::preview_content(svg, path, pixel_width));
  if (!content) return std::unexpected(std::move(content.error()));
  if (dry_run) return {};
  return output::write_file(path, *content, overwrite);
}

namespace {

cli_error::Result<void> write_preview_picture(const PreviewSource& src, const args::Common& common) {
  // Without a preview path this does nothing and succeeds, so callers needn't test for one.
  if (!common.preview) return {};
  // Drawn from the input's bytes and options, not from the output just written. It is therefore a
  // second pass over the input, and it can fail after the conversion itself succeeded.
  cli_error::Result<std::string> svg =
      render_preview(src.bytes, src.kind, src.vector, src.mesh, common, src.input, src.picture);
  if (!svg) return std::unexpected(std::move(svg.error()));
  if (auto r = write_preview_file(*svg, *common.preview, pixel_width(src.picture.width), common.overwrite,
                                  common.dry_run);
      !r)
    return r;
  if (!common.quiet && !common.json)
    streams::err("preview \u2192 " + cli_error::display_path(*common.preview) + "\n");
  return {};
}

// Ctrl-C reached this input: nothing more is written.
bool cancel_pending() {
  // Either flag is enough: the one kept by the progress code or the one set for the command line.
  return progress::is_cancelled() || progress_line::CANCEL_REQUESTED.load();
}

// An output target must be neither the input nor an output of an earlier
// input of the run.
cli_error::Result<void> claim_target(const output::OutputTarget& target, const Path& input,
                                     RunTargets& targets) {
  // Output without a file has nothing to collide with. This function only checks; the caller
  // records the target with claim once the output step succeeded, so an input that fails doesn't
  // block its name for later ones.
  if (!target.file) return {};
  if (auto r = refuse_input_target(*target.file, std::span(&input, 1)); !r) return r;
  if (targets.is_claimed(*target.file)) return std::unexpected(shared_target_error(*target.file));
  return {};
}

bool any_warning(const core::VectorReport& r) {
  return core::any_warning(r.notes);
}

}  // namespace

std::optional<core::InputFormat> recognise_kind(const Path& input, std::string_view content) {
  // A known extension wins and the content isn't looked at: whatever is in a file named part.svg,
  // it is taken as SVG. Detection from the content is left for names with no extension or an
  // unknown one.
  if (std::optional<std::string> ext = output::path_extension(input)) {
    if (std::optional<core::InputFormat> k = core::input_format_from_extension(*ext)) return k;
  }
  return core::detect_input_format(content);
}

bool is_mesh_kind(core::InputFormat kind) {
  // Everything that isn't SVG or DXF counts as a mesh here, STEP included. A further vector format
  // would have to be added to this test, or it would be sent down the mesh paths.
  return kind != core::InputFormat::Svg && kind != core::InputFormat::Dxf;
}

Error same_as_input_error(const Path& target, std::string_view choose) {
  return cli_error::invalid_option_error(cli_error::display_path(target) +
                                         " is the input file itself; choose another output with " +
                                         std::string(choose));
}

cli_error::Result<void> refuse_input_target(const Path& target, std::span<const Path> inputs,
                                            std::string_view choose) {
  // Stops at the first input that is the target. choose is the wording of the option the message
  // tells the user to change.
  for (const Path& input : inputs) {
    if (output::same_file(target, input)) return std::unexpected(same_as_input_error(target, choose));
  }
  return {};
}

Error shared_target_error(const Path& target) {
  return cli_error::invalid_option_error("two outputs of this run would be written to " +
                                         cli_error::display_path(target) +
                                         "; convert those inputs separately or give them different names");
}

namespace {

// Everything one input of a run needs.
struct Input {
  // Holds references and views only, so an Input is good for a single convert_input call and must
  // not be kept. targets is the one member through which the routines change shared state.
  const conversion_job::ConversionJob& job;
  const Path& path;
  const args::Common& common;
  const args::VectorArgs& vector;
  const args::MeshArgs& mesh;
  RunTargets& targets;
  std::string_view bytes;
  core::InputFormat kind;
  PreviewSource preview;
};

cli_error::Result<output::OutputChoice> check_format(const Input& in, bool wants_solid) {
  // wants_solid says which family of formats the mode can write, solids or sketches. Callers that
  // pass true go on to use mesh_format() of the choice, those that pass false vector_format().
  std::expected<output::OutputChoice, std::string> c =
      output::check_output_format(wants_solid, in.job.format, in.common.output, in.job.subject);
  if (!c) return std::unexpected(cli_error::invalid_option_error(c.error()));
  return *c;
}

// Writes one output and prints its result; then, when asked, the preview
// picture.
InputOutcome finish_single(const Input& in, const output::ExportOutput& out,
                           const output::OutputTarget& target, const output::OutputChoice& choice,
                           bool preview) {
  // Last look at Ctrl-C before writing; the conversion before it may have taken long.
  if (cancel_pending()) return std::unexpected(Error::core(core::CoreError::cancelled()));
  output::OutputItem item{&out, target};
  if (auto r = output::write_outputs(std::span(&item, 1), in.common.overwrite, in.common.dry_run); !r)
    return std::unexpected(std::move(r.error()));
  // Also claimed on a dry run, so two inputs that would share an output are reported there as
  // well.
  if (target.file) in.targets.claim(*target.file);
  if (auto r = report_print::print_result(in.path, in.kind, out, target.file, in.common, std::nullopt); !r)
    return std::unexpected(std::move(r.error()));
  if (preview) {
    if (auto r = write_preview_picture(in.preview, in.common); !r)
      return std::unexpected(std::move(r.error()));
  }
  return Converted{any_warning(out.report), std::string(output::format_extension(choice))};
}

InputOutcome convert_or_validate(const Input& in) {
  const bool mesh_input = is_mesh_kind(in.kind);
  // A mesh asks for a solid format and vector art for a sketch format, so the input's kind decides
  // which formats are accepted.
  cli_error::Result<output::OutputChoice> choice = check_format(in, mesh_input);
  if (!choice) return std::unexpected(std::move(choice.error()));
  output::OutputTarget target = output::output_target(in.path, output::format_extension(*choice), in.common);
  const bool validate = in.job.mode == ConversionMode::Validate;
  // Validation writes no output, so a target that is the input or was used earlier is no reason to
  // refuse it.
  if (!validate) {
    if (auto r = claim_target(target, in.path, in.targets); !r) return std::unexpected(std::move(r.error()));
  }
  if (!mesh_input) {
    options::VectorOptions opts = arg_options::sketch_options_from_args(in.vector, in.common);
    opts.format = choice->vector_format();
    cli_error::Result<output::ExportOutput> out =
        cli_error::from_core(validate ? pipeline::validate_vector(in.bytes, in.kind, opts)
                                      : pipeline::vector_to_sketch(in.bytes, in.kind, opts));
    if (!out) return std::unexpected(std::move(out.error()));
    return finish_single(in, *out, target, *choice, !validate);
  }

  options::MeshOptions opts = arg_options::mesh_options_from_args(in.mesh, in.path, in.common);
  opts.format = choice->mesh_format();
  core::CoreResult<mesh::LoadedMesh> loaded = pipeline::load_mesh(in.bytes, in.kind, opts);
  // A failure on the mesh path goes through advised, so that its advice names flags the user's
  // command really takes.
  if (!loaded) return std::unexpected(advised(std::move(loaded.error()), in.job.subject));
  core::CoreResult<pipeline::SolidExport> exp = pipeline::solid_export(*loaded, opts, !in.common.dry_run);
  if (!exp) return std::unexpected(advised(std::move(exp.error()), in.job.subject));
  {
    // Done before the request is moved into stream_solid_output and before the warning is shown,
    // so that the printed text and the report both carry the reworded flags.
    const std::set<std::string> flags = flags_of(in.job.subject);
    if (exp->step_warning) exp->step_warning = worded_for(flags, *exp->step_warning);
    for (core::Note& note : exp->request.report.notes) note.message = worded_for(flags, note.message);
  }
  // Holds the warning if it has been shown already; print_result receives it to tell it what the
  // user has seen.
  std::optional<std::string> known;
  if (exp->step_warning && !in.common.dry_run && !in.common.quiet && !in.common.json) {
    // Cleared first, or the message would land on the same line as the progress text.
    progress_line::clear_progress_line();
    streams::err(cli_error::display_path(in.path) + ": " + *exp->step_warning + "\n");
    known = exp->step_warning;
  }
  if (cancel_pending()) return std::unexpected(Error::core(core::CoreError::cancelled()));
  // The request is moved from here on, so later lines read the report from out and not from exp.
  cli_error::Result<output::ExportOutput> out =
      output::stream_solid_output(std::move(exp->request), target, in.common.overwrite, in.common.dry_run);
  if (!out) return std::unexpected(std::move(out.error()));
  if (target.file) in.targets.claim(*target.file);
  if (auto r = report_print::print_result(in.path, in.kind, *out, target.file, in.common, known); !r)
    return std::unexpected(std::move(r.error()));
  if (!validate) {
    if (auto r = write_preview_picture(in.preview, in.common); !r)
      return std::unexpected(std::move(r.error()));
  }
  return Converted{any_warning(out->report), std::string(output::format_extension(*choice))};
}

InputOutcome split(const Input& in) {
  if (!is_mesh_kind(in.kind))
    return std::unexpected(
        cli_error::unsupported_error("split only applies to meshes; vector art is always one sketch"));
  cli_error::Result<output::OutputChoice> choice = check_format(in, true);
  if (!choice) return std::unexpected(std::move(choice.error()));
  options::MeshOptions opts = arg_options::mesh_options_from_args(in.mesh, in.path, in.common);
  opts.format = choice->mesh_format();
  cli_error::Result<pipeline::SplitResult> result =
      cli_error::from_core(pipeline::split_file(in.bytes, in.kind, opts));
  if (!result) return std::unexpected(std::move(result.error()));

  // For "in/box.stl" the parts go to "in"; for a plain "box.stl" the parent path is empty and the
  // targets stay relative to the working directory.
  Path dir = in.common.out_dir ? *in.common.out_dir : in.path.parent_path();
  std::vector<output::OutputItem> items;
  std::vector<report_print::SplitPart> parts;
  // Targets of this split alone. claim_target can't find a clash between two parts, because none
  // of them is claimed before all are written.
  std::set<output::FileIdentity> own;
  for (const output::ExportOutput& part : result->parts) {
    Path target =
        dir / (core::sanitize_name(part.name) + "." + std::string(output::format_extension(*choice)));
    // Two parts whose names clean up alike, or a part named like the input,
    // would overwrite each other: refused before anything is written.
    if (!own.insert(output::file_identity(target)).second)
      return std::unexpected(shared_target_error(target));
    if (auto r = claim_target(output::OutputTarget{target}, in.path, in.targets); !r)
      return std::unexpected(std::move(r.error()));
    // items and parts point into result->parts, which must not change size until the report is
    // printed.
    items.push_back({&part, output::OutputTarget{target}});
    parts.push_back({&part, target});
  }
  if (cancel_pending()) return std::unexpected(Error::core(core::CoreError::cancelled()));
  // All parts go to one call, after every target has passed its checks, so a name clash in the
  // last part leaves no earlier part on disk.
  if (auto r = output::write_outputs(items, in.common.overwrite, in.common.dry_run); !r)
    return std::unexpected(std::move(r.error()));
  for (const report_print::SplitPart& p : parts) in.targets.claim(p.path);
  if (auto r = report_print::print_split_result(in.path, in.kind, result->report, parts, in.common); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = write_preview_picture(in.preview, in.common); !r) return std::unexpected(std::move(r.error()));
  // The input has a warning if the report on the whole file or the report of at least one part has
  // one.
  bool warnings = core::any_warning(result->report.notes);
  for (const output::ExportOutput& part : result->parts) warnings = warnings || any_warning(part.report);
  return Converted{warnings, std::string(output::format_extension(*choice))};
}

InputOutcome analyze(const Input& in) {
  // The lambda gives both input kinds one result type, so the error check and the printing below
  // are written once. An early return inside it leaves only the lambda.
  cli_error::Result<report_json::InputAnalysis> analysis =
      [&]() -> cli_error::Result<report_json::InputAnalysis> {
    if (!is_mesh_kind(in.kind))
      return cli_error::from_core(pipeline::vector_analysis(
          in.bytes, in.kind, arg_options::sketch_options_from_args(in.vector, in.common)));
    options::MeshOptions opts = arg_options::mesh_options_from_args(in.mesh, in.path, in.common);
    cli_error::Result<mesh::LoadedMesh> loaded =
        cli_error::from_core(pipeline::load_mesh(in.bytes, in.kind, opts));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return pipeline::mesh_analysis(pipeline::mesh_stats(*loaded), in.kind, loaded->unit_stated);
  }();
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  if (auto r = report_print::print_analysis(in.path, *analysis, in.common); !r)
    return std::unexpected(std::move(r.error()));
  // An analysis that isn't marked clean counts as a result with warnings. No output is written, so
  // there is no extension to pass on.
  return Converted{!analysis->clean, std::nullopt};
}

InputOutcome extrude(const Input& in) {
  if (is_mesh_kind(in.kind))
    return std::unexpected(
        cli_error::unsupported_error("extrude takes vector art (SVG, DXF); a mesh is already a solid"));
  cli_error::Result<output::OutputChoice> choice = check_format(in, true);
  if (!choice) return std::unexpected(std::move(choice.error()));
  options::VectorOptions sketch = arg_options::sketch_options_from_args(in.vector, in.common);
  core::CoreResult<options::ExtrudeOptions> ext =
      arg_options::extrude_options_from_args(in.job.depth, in.path, in.common);
  if (!ext) return std::unexpected(Error::core(std::move(ext.error())));
  ext->format = choice->mesh_format();
  output::OutputTarget target = output::output_target(in.path, output::format_extension(*choice), in.common);
  // Checked before the art is imported, so a bad target is refused without the cost of the
  // conversion.
  if (auto r = claim_target(target, in.path, in.targets); !r) return std::unexpected(std::move(r.error()));
  cli_error::Result<geom2d::VectorSketch> art =
      cli_error::from_core(pipeline::import_vector(in.bytes, in.kind, sketch));
  if (!art) return std::unexpected(std::move(art.error()));
  // The flatten tolerance comes from the sketch options, so the value set for the art also governs
  // the extrusion. The write argument is true even on a dry run; finish_single hands dry_run to
  // the step that writes.
  cli_error::Result<output::ExportOutput> out = cli_error::from_core(
      pipeline::extrude_and_export(*art, *ext, sketch.flatten_tolerance, /*write=*/true));
  if (!out) return std::unexpected(std::move(out.error()));
  return finish_single(in, *out, target, *choice, true);
}

InputOutcome section_or_silhouette(const Input& in) {
  // The two modes differ only in the pipeline call and the name in the refusal. "project" there is
  // the command that runs the silhouette mode.
  const bool section = in.job.mode == ConversionMode::Section;
  if (!is_mesh_kind(in.kind))
    return std::unexpected(cli_error::unsupported_error(std::string(section ? "section" : "project") +
                                                        " takes a mesh; vector art is already a sketch"));
  cli_error::Result<output::OutputChoice> choice = check_format(in, false);
  if (!choice) return std::unexpected(std::move(choice.error()));
  options::MeshOptions mesh_opts = arg_options::mesh_options_from_args(in.mesh, in.path, in.common);
  // Starts from the defaults, and only settings the user gave replace them. These commands have no
  // vector group, so the job's sketch settings and the common name are the sources.
  options::VectorOptions sketch;
  const conversion_job::SketchSettings& s = in.job.sketch;
  if (s.tolerance) sketch.tolerance = *s.tolerance;
  if (s.dxf_version) sketch.dxf_version = arg_options::to_option(*s.dxf_version);
  if (in.common.name) sketch.name = in.common.name;
  sketch.format = choice->vector_format();
  // Without an axis both modes use Z.
  const options::SectionAxis axis = arg_options::to_option(s.axis.value_or(args::AxisArg::Z));
  output::OutputTarget target = output::output_target(in.path, output::format_extension(*choice), in.common);
  if (auto r = claim_target(target, in.path, in.targets); !r) return std::unexpected(std::move(r.error()));
  cli_error::Result<output::ExportOutput> out =
      cli_error::from_core(section ? pipeline::sections_to_sketch(in.bytes, in.kind, mesh_opts,
                                                                  options::SectionOptions{axis, s.at}, sketch)
                                   : pipeline::outline_to_sketch(in.bytes, in.kind, mesh_opts, axis, sketch));
  if (!out) return std::unexpected(std::move(out.error()));
  // No preview picture follows for sections and outlines, hence the false.
  return finish_single(in, *out, target, *choice, false);
}

InputOutcome preview(const Input& in) {
  const conversion_job::PictureSettings& pic = in.job.picture;
  cli_error::Result<std::string> svg =
      render_preview(in.bytes, in.kind, in.vector, in.mesh, in.common, in.path, pic);
  if (!svg) return std::unexpected(std::move(svg.error()));
  // Either the png flag or an output name with a PNG extension selects PNG; otherwise the picture
  // stays SVG. The flag matters where no such name exists, as when writing to standard output.
  const bool png = pic.png || (in.common.output && output::has_png_extension(*in.common.output));
  const unsigned width = pixel_width(pic.width);
  output::OutputTarget target =
      output::output_target(in.path, png ? "preview.png" : "preview.svg", in.common);
  // Without a target file the picture goes to standard output and no message follows. svg may be
  // moved out in this branch because the branch returns; the code below still needs it.
  if (!target.file) {
    std::string bytes;
    if (png) {
      cli_error::Result<std::string> raster = cli_error::from_core(pipeline::rasterize_png(*svg, width));
      if (!raster) return std::unexpected(std::move(raster.error()));
      bytes = std::move(*raster);
    } else {
      bytes = std::move(*svg);
    }
    // write_output reports a failure as an error code that tests true.
    if (std::error_code ec = streams::write_output(streams::Stream::Out, bytes))
      return std::unexpected(cli_error::writing_stdout_error(ec));
    return Converted{};
  }
  if (auto r = claim_target(target, in.path, in.targets); !r) return std::unexpected(std::move(r.error()));
  if (cancel_pending()) return std::unexpected(Error::core(core::CoreError::cancelled()));
  if (auto r = write_preview_file(*svg, *target.file, width, in.common.overwrite, in.common.dry_run); !r)
    return std::unexpected(std::move(r.error()));
  in.targets.claim(*target.file);
  if (!in.common.quiet) {
    progress_line::clear_progress_line();
    streams::err(cli_error::display_path(in.path) + " \u2192 " + cli_error::display_path(*target.file) +
                 output::dry_run_suffix(*target.file, in.common.overwrite, in.common.dry_run) + "\n");
  }
  // The tests run from left to right: open_preview is called only when opening was asked for and a
  // file was really written. quiet comes last, so it silences the message but doesn't stop the
  // picture from being opened.
  if (pic.open && !in.common.dry_run && !inputs::open_preview(*target.file) && !in.common.quiet)
    streams::err(cli_error::display_path(*target.file) +
                 ": not opened; only .svg and .png pictures are opened\n");
  return Converted{};
}

}  // namespace

bool may_read_step(std::span<const std::string> words) {
  // Commands that read no input through `convert_input`, or none as a mesh.
  static constexpr std::array<std::string_view, 7> kOtherCommands = {
      "extrude", "text", "apply", "licenses", "completions", "telemetry", "help"};
  // Options whose value is a path, an output's or a folder's.
  static constexpr std::array<std::string_view, 5> kPathOptions = {"-o", "--output", "-d", "--out-dir",
                                                                   "--preview"};
  const auto among = [](const auto& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  bool command_seen = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.starts_with('-')) {
      // Steps over the option's value, so `-o part.step drawing.svg` gives false although a word
      // ends in .step. A value joined to its option, as in `--output=part.step`, is part of the
      // skipped word already.
      if (among(kPathOptions, w)) ++i;
      continue;
    }
    // The first word that isn't an option is taken as the command. With a bare list of files it is
    // a file, matches no command and goes on to the extension test, so `part.step` alone gives
    // true.
    if (!command_seen) {
      command_seen = true;
      if (among(kOtherCommands, w)) return false;
      // `project` with an action has its own route, but `project part.step` is a conversion and
      // must go on to the extension test.
      if (w == "project" && i + 1 < words.size() && among(args::kProjectActionNames, words[i + 1]))
        return false;
    }
    if (names_step_file(w)) return true;
  }
  return false;
}

InputOutcome convert_input(const conversion_job::ConversionJob& job, const Path& input,
                           const args::Common& common, const args::VectorArgs& vector,
                           const args::MeshArgs& mesh, RunTargets& targets) {
  // A STEP file is read by a helper process: started now (unless it was
  // started before the command line was parsed), its start-up runs beside
  // the reading of the file and all that comes before the read.
  if (job.mode != ConversionMode::Extrude && names_step_file(input)) pipeline::start_step_reader_ahead();
  cli_error::Result<std::string> read = read_whole_file(input);
  if (!read) return std::unexpected(std::move(read.error()));
  // Everything below views this string, so read has to stay alive until the chosen routine has
  // returned.
  const std::string& bytes = *read;
  std::optional<core::InputFormat> kind = recognise_kind(input, bytes);
  if (!kind) return std::unexpected(cli_error::unknown_kind_error(input));
  // Set before the routines run, so the kind and size are known to the telemetry code even if the
  // conversion then fails.
  telemetry::set_current_input(*kind, bytes.size());
  // Filled by position: the order must follow the members of Input and of PreviewSource.
  const Input in{job,    input, common,
                 vector, mesh,  targets,
                 bytes,  *kind, PreviewSource{bytes, *kind, vector, mesh, input, job.picture}};
  // Each case returns and there is no default, so only a value outside the listed modes gets past
  // the switch. fatal::fail must not return, since nothing follows it to supply a result.
  switch (job.mode) {
    case ConversionMode::Convert:
    case ConversionMode::Validate:
      return convert_or_validate(in);
    case ConversionMode::Split:
      return split(in);
    case ConversionMode::Analyze:
      return analyze(in);
    case ConversionMode::Extrude:
      return extrude(in);
    case ConversionMode::Section:
    case ConversionMode::Silhouette:
      return section_or_silhouette(in);
    case ConversionMode::Preview:
      return preview(in);
  }
  fatal::fail("unknown conversion mode " + std::to_string(static_cast<int>(job.mode)));
}

}  // namespace corvantile::driver
