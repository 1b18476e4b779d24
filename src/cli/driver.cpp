#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/arg_options.h"
#include "cli/output.h"
#include "cli/pipelines.h"
#include "cli/progress_line.h"
#include "cli/report_print.h"
#include "cli/telemetry.h"
#include "core/progress.h"

namespace corvantile::driver {

namespace {

using cli_error::Error;
using conversion_job::ConversionMode;

cli_error::Result<std::string> read_whole(const Path& path) {
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    if (progress_line::CANCEL_REQUESTED.load())
      return std::unexpected(Error::core(core::CoreError::cancelled()));
  }
  if (fd < 0) return std::unexpected(cli_error::reading_error(path, {errno, std::generic_category()}));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    // Ctrl-C also stops an input that is slow to arrive (a pipe).
    if (progress_line::CANCEL_REQUESTED.load()) {
      ::close(fd);
      return std::unexpected(Error::core(core::CoreError::cancelled()));
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec{errno, std::generic_category()};
      ::close(fd);
      return std::unexpected(cli_error::reading_error(path, ec));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// What `--preview` renders after a conversion: the input itself.
struct PreviewSource {
  std::string_view bytes;
  core::InputFormat kind;
  const args::VectorArgs& vector;
  const args::MeshArgs& mesh;
  const Path& input;
  const conversion_job::PictureSettings& picture;
};

cli_error::Result<void> write_preview_picture(const PreviewSource&, const args::Common& common) {
  if (!common.preview) return {};
  return std::unexpected(not_available("preview pictures"));
}

// Ctrl-C reached this input: nothing more is written.
bool cancel_pending() {
  return progress::is_cancelled() || progress_line::CANCEL_REQUESTED.load();
}

// An output target must be neither the input nor an output of an earlier
// input of the run.
cli_error::Result<void> claim_target(const output::OutputTarget& target, const Path& input,
                                     RunTargets& targets) {
  if (!target.file) return {};
  if (output::same_file(*target.file, input)) return std::unexpected(same_as_input_error(*target.file));
  for (const Path& earlier : targets.claimed) {
    if (output::same_file(*target.file, earlier)) return std::unexpected(shared_target_error(*target.file));
  }
  return {};
}

bool any_warning(const core::VectorReport& r) {
  return core::any_warning(r.notes);
}

}  // namespace

std::optional<core::InputFormat> recognise_kind(const Path& input, std::string_view content) {
  if (std::optional<std::string> ext = output::path_extension(input)) {
    if (std::optional<core::InputFormat> k = core::input_format_from_extension(*ext)) return k;
  }
  return core::detect_input_format(content);
}

bool is_mesh_kind(core::InputFormat kind) {
  return kind != core::InputFormat::Svg && kind != core::InputFormat::Dxf;
}

Error same_as_input_error(const Path& target) {
  return cli_error::invalid_option_error(
      cli_error::display_path(target) +
      " is the input file itself; choose another output with -o or --out-dir");
}

Error shared_target_error(const Path& target) {
  return cli_error::invalid_option_error("two outputs of this run would be written to " +
                                         cli_error::display_path(target) +
                                         "; convert those inputs separately or give them different names");
}

Error not_available(std::string what) {
  return cli_error::unsupported_error("not available in this build yet: " + std::move(what));
}

InputOutcome convert_input(const conversion_job::ConversionJob& job, const Path& input,
                           const args::Common& common, const args::VectorArgs& vector,
                           const args::MeshArgs& mesh, RunTargets& targets) {
  cli_error::Result<std::string> read = read_whole(input);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string& bytes = *read;
  std::optional<core::InputFormat> kind_opt = recognise_kind(input, bytes);
  if (!kind_opt) return std::unexpected(cli_error::unknown_kind_error(input));
  const core::InputFormat kind = *kind_opt;
  telemetry::set_current_input(kind, bytes.size());
  const PreviewSource preview{bytes, kind, vector, mesh, input, job.picture};
  const bool mesh_input = is_mesh_kind(kind);

  auto check_format = [&](bool wants_solid) -> cli_error::Result<output::OutputChoice> {
    std::expected<output::OutputChoice, std::string> c =
        output::check_output_format(wants_solid, job.format, common.output, job.subject);
    if (!c) return std::unexpected(cli_error::invalid_option_error(c.error()));
    return *c;
  };

  switch (job.mode) {
    case ConversionMode::Convert:
    case ConversionMode::Validate: {
      cli_error::Result<output::OutputChoice> choice = check_format(mesh_input);
      if (!choice) return std::unexpected(std::move(choice.error()));
      output::OutputTarget target = output::output_target(input, output::format_extension(*choice), common);
      if (auto r = claim_target(target, input, targets); !r) return std::unexpected(std::move(r.error()));
      if (mesh_input) return std::unexpected(not_available("mesh and STEP conversions"));

      options::VectorOptions opts = arg_options::sketch_options_from_args(vector, common);
      opts.format = choice->vector_format();
      cli_error::Result<output::ExportOutput> out = pipelines::vector_to_sketch(bytes, kind, opts);
      if (!out) return std::unexpected(std::move(out.error()));
      if (cancel_pending()) return std::unexpected(Error::core(core::CoreError::cancelled()));
      output::OutputItem item{&*out, target};
      if (auto r = output::write_outputs(std::span(&item, 1), common.overwrite, common.dry_run); !r)
        return std::unexpected(std::move(r.error()));
      if (target.file) targets.claimed.push_back(*target.file);
      if (auto r = report_print::print_result(input, kind, *out, target.file, common, std::nullopt); !r)
        return std::unexpected(std::move(r.error()));
      if (job.mode == ConversionMode::Convert) {
        if (auto r = write_preview_picture(preview, common); !r) return std::unexpected(std::move(r.error()));
      }
      return Converted{any_warning(out->report), std::string(output::format_extension(*choice))};
    }
    case ConversionMode::Split: {
      if (!mesh_input)
        return std::unexpected(
            cli_error::unsupported_error("split only applies to meshes; vector art is always one sketch"));
      cli_error::Result<output::OutputChoice> choice = check_format(true);
      if (!choice) return std::unexpected(std::move(choice.error()));
      return std::unexpected(not_available("mesh splits"));
    }
    case ConversionMode::Analyze:
      return std::unexpected(not_available(mesh_input ? "mesh analyses" : "vector-art analyses"));
    case ConversionMode::Extrude: {
      if (mesh_input)
        return std::unexpected(
            cli_error::unsupported_error("extrude takes vector art (SVG, DXF); a mesh is already a solid"));
      cli_error::Result<output::OutputChoice> choice = check_format(true);
      if (!choice) return std::unexpected(std::move(choice.error()));
      core::CoreResult<options::ExtrudeOptions> ext =
          arg_options::extrude_options_from_args(job.depth, input, common);
      if (!ext) return std::unexpected(Error::core(std::move(ext.error())));
      return std::unexpected(not_available("extrusions"));
    }
    case ConversionMode::Section:
    case ConversionMode::Silhouette: {
      const bool section = job.mode == ConversionMode::Section;
      if (!mesh_input)
        return std::unexpected(cli_error::unsupported_error(std::string(section ? "section" : "project") +
                                                            " takes a mesh; vector art is already a sketch"));
      cli_error::Result<output::OutputChoice> choice = check_format(false);
      if (!choice) return std::unexpected(std::move(choice.error()));
      return std::unexpected(not_available(section ? "sections" : "silhouettes"));
    }
    case ConversionMode::Preview:
      return std::unexpected(not_available("preview pictures"));
  }
  return std::unexpected(not_available("this conversion"));
}

}  // namespace corvantile::driver
