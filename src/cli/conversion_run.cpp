/*
 * Runs one conversion command over its inputs. input_list() expands directories and refuses bad
 * option combinations and clashing outputs before anything is converted; run_conversion() then
 * converts the inputs in order, with a progress line and usage totals kept along the way. A failed
 * input is printed and the run goes on, while a cancelled one ends the process. The outcome of the
 * inputs shows in the exit status, and an error is returned to the caller just when the input list
 * is refused.
 */
#include "cli/conversion_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>

#include "cli/args/definition.h"
#include "cli/driver.h"
#include "cli/entry.h"
#include "cli/inputs.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/report_print.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/progress.h"
#include "core/util/utf8.h"

namespace corvantile::conversion_run {

namespace {

using cli_error::display_path;
using cli_error::Error;
using conversion_job::ConversionMode;

// stat follows symbolic links, so a link to a directory counts as one. A path that can't be
// examined gives false and is passed on as an ordinary input.
bool names_directory(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first bytes of a file, enough to recognise its kind by content.
std::string file_head(const Path& p) {
  std::string head;
  // Only regular files: opening a pipe would wait for a writer and take its
  // bytes away from the conversion.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return head;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  head.resize(1 << 16);
  // A single read of at most 64 KiB. A failed read leaves an empty head, the same result as for a
  // file that can't be opened.
  ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// The one file an input of a single-output mode will write, when it can be
// told before converting; none for standard output or an input whose kind or
// format the driver will refuse anyway.
std::optional<Path> predicted_target(const Path& input, const conversion_job::ConversionJob& job,
                                     const args::Common& common) {
  std::optional<core::InputFormat> kind;
  if (std::optional<std::string> ext = output::path_extension(input))
    kind = core::input_format_from_extension(*ext);
  // The content is read just when the extension is missing or unknown, so most predictions need
  // not open the file.
  if (!kind) kind = core::detect_input_format(file_head(input));
  if (!kind) return std::nullopt;
  bool mesh = driver::is_mesh_kind(*kind);
  bool wants_solid = false;
  switch (job.mode) {
    case ConversionMode::Convert:
      wants_solid = mesh;
      break;
    case ConversionMode::Extrude:
      if (mesh) return std::nullopt;
      wants_solid = true;
      break;
    case ConversionMode::Section:
    case ConversionMode::Silhouette:
      if (!mesh) return std::nullopt;
      break;
    default:
      // The remaining modes have no single output to predict, so check_targets() skips their
      // inputs.
      return std::nullopt;
  }
  std::expected<output::OutputChoice, std::string> choice =
      output::check_output_format(wants_solid, job.format, common.output, job.subject);
  if (!choice) return std::nullopt;
  return output::output_target(input, output::format_extension(*choice), common).file;
}

// Refuses a run in which an output would replace its own input or two
// inputs would write the same file, before anything is converted.
cli_error::Result<void> check_targets(const std::vector<Path>& inputs,
                                      const conversion_job::ConversionJob& job, const args::Common& common) {
  // The preview is a file of its own, so it is checked against all inputs and before the early
  // return for standard output.
  if (common.preview) {
    if (auto r = driver::refuse_input_target(*common.preview, inputs, "--preview"); !r) return r;
  }
  if (common.stdout_) return {};
  std::set<output::FileIdentity> targets;
  for (const Path& input : inputs) {
    std::optional<Path> target = predicted_target(input, job, common);
    if (!target) continue;
    if (auto r = driver::refuse_input_target(*target, std::span(&input, 1)); !r) return r;
    // Targets are compared by output::file_identity() rather than by path text. An input listed
    // twice is refused here too, since its predicted target repeats.
    if (!targets.insert(output::file_identity(*target)).second)
      return std::unexpected(driver::shared_target_error(*target));
  }
  return {};
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point t0) {
  auto d = std::chrono::steady_clock::now() - t0;
  // Keeps a negative difference from turning into a huge unsigned number.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void hint_and_exit(const args::Common& common, int status) {
  if (!common.json && !common.quiet)
    streams::err("See " + std::string(args::kDocsSite) + "/troubleshooting/ for what to do.\n");
  entry::exit_after_flush(status);
}

cli_error::Result<std::vector<Path>> input_list(const std::vector<Path>& given,
                                                const conversion_job::ConversionJob& job,
                                                const args::Common& common) {
  // Directories are expanded in place, so the order of the arguments is kept. The option checks
  // below count the expanded files: one directory with two files already rules out --output.
  std::vector<Path> inputs;
  for (const Path& path : given) {
    if (!names_directory(path)) {
      inputs.push_back(path);
      continue;
    }
    if (!common.recursive)
      return std::unexpected(cli_error::invalid_option_error(
          display_path(path) + " is a directory; pass --recursive to convert its contents"));
    std::vector<Path> found;
    if (auto r = inputs::expand_directory(path, found); !r) return std::unexpected(std::move(r.error()));
    // An empty directory is a message, not an error. If nothing else was given, the list is empty
    // and the run ends without a failure.
    if (found.empty()) {
      streams::err(display_path(path) + ": no supported files found\n");
      continue;
    }
    // Sorts within this directory alone; files from other arguments keep their place.
    if (found.size() > 1) inputs::sort_paths(found);
    for (Path& f : found) inputs.push_back(std::move(f));
  }
  const bool split = job.mode == ConversionMode::Split;
  if (inputs.size() > 1 && common.output)
    return std::unexpected(cli_error::invalid_option_error(
        "--output only works with a single input; use --out-dir for several"));
  if (split && common.output)
    return std::unexpected(
        cli_error::invalid_option_error("split writes several files; use --out-dir instead of --output"));
  if (split && common.stdout_)
    return std::unexpected(
        cli_error::invalid_option_error("split writes several files, so it can't write to --stdout"));
  if (inputs.size() > 1 && common.stdout_)
    return std::unexpected(cli_error::invalid_option_error(
        "--stdout only works with a single input; use --out-dir for several"));
  // Comes last because it needs the complete list and may have to open files.
  if (auto r = check_targets(inputs, job, common); !r) return std::unexpected(std::move(r.error()));
  return inputs;
}

cli_error::Result<void> run_conversion(const std::vector<Path>& files,
                                       const conversion_job::ConversionJob& job, const args::Common& common,
                                       const args::VectorArgs& vector, const args::MeshArgs& mesh,
                                       std::vector<std::string> options_changed) {
  cli_error::Result<std::vector<Path>> list = input_list(files, job, common);
  if (!list) return std::unexpected(std::move(list.error()));
  const std::vector<Path>& inputs = *list;

  telemetry::ConversionSummary totals;
  totals.options_changed = std::move(options_changed);
  int failures = 0;
  bool warnings = false;
  driver::RunTargets targets;
  const bool draw = !common.json && !common.quiet && streams::is_terminal(streams::Stream::Err);

  // With --json every input, failed or not, is one object on the stream of
  // the mode's reports (the analysis's on standard output); a preview's
  // result is a line either way.
  std::optional<streams::Stream> json_stream;
  if (common.json && job.mode != ConversionMode::Preview)
    json_stream = job.mode == ConversionMode::Analyze ? streams::Stream::Out : streams::Stream::Err;
  const auto print_cancelled = [&](const Path& input) {
    report_print::print_failure(input, Error::core(core::CoreError::cancelled()), json_stream);
  };

  progress_line::install_ctrl_c_handler();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Path& input = inputs[i];
    if (progress_line::CANCEL_REQUESTED.load()) {
      // Ctrl-C came while nothing reported progress: the inputs left are not
      // run, and the run still ends as interrupted.
      print_cancelled(input);
      telemetry::conversion_completed_event(std::move(totals));
      entry::exit_after_flush(130);
    }
    // Without this, the telemetry below could describe a failed input with the format and size of
    // the one before it.
    telemetry::clear_current_input();
    auto t0 = std::chrono::steady_clock::now();
    auto line = std::make_shared<progress_line::ProgressLine>();
    line->name = display_path(input);
    line->start = progress_line::Clock::now();
    line->enabled = draw;

    driver::InputOutcome outcome = [&] {
      progress::ProgressScope scope = progress::install_reporter(progress_line::make_callback(line));
      driver::InputOutcome o = driver::convert_input(job, input, common, vector, mesh, targets);
      // Asked before the reporter is restored. A conversion that finished or failed in another way
      // after a cancel request is thus still treated as cancelled.
      if (progress::is_cancelled()) o = std::unexpected(Error::core(core::CoreError::cancelled()));
      progress::restore_reporter(scope);
      return o;
    }();
    line.reset();
    // Cleared before anything below prints, so that messages don't land on the progress line.
    progress_line::clear_progress_line();

    if (outcome) {
      std::optional<std::string> pipeline = telemetry::pipeline_name(job.mode);
      std::optional<telemetry::CurrentInput> current = telemetry::current_input();
      if (outcome->format && pipeline && current) {
        totals.file_count += 1;
        totals.input_bytes += current->size;
        totals.duration_ms += elapsed_ms(t0);
        // The first counted input sets the pipeline and formats for the whole summary; later ones
        // add to the count, bytes and time.
        if (!totals.pipeline) {
          totals.pipeline = *pipeline;
          totals.input_format = current->format;
          totals.output_format = *outcome->format;
        }
      }
      warnings = warnings || outcome->warnings;
      continue;
    }
    const Error& error = outcome.error();
    // Cancellation ends the whole run, not just this input. Status 130 follows the shell
    // convention for SIGINT, 128 + 2.
    if (cli_error::is_cancelled(error)) {
      print_cancelled(input);
      telemetry::conversion_completed_event(std::move(totals));
      entry::exit_after_flush(130);
    }
    // The input failed before its format was recorded. The extension supplies one, with size 0, so
    // that the failure event below can still be sent.
    if (!telemetry::current_input()) {
      if (std::optional<std::string> ext = output::path_extension(input)) {
        if (std::optional<core::InputFormat> f = core::input_format_from_extension(*ext))
          telemetry::set_current_input(*f, 0);
      }
    }
    std::optional<std::string> pipeline = telemetry::pipeline_name(job.mode);
    std::optional<telemetry::CurrentInput> current = telemetry::current_input();
    std::string code = cli_error::error_code(error);
    if (pipeline && current && code != "cancelled") {
      json::Value p = json::Value::object();
      p["pipeline"] = *pipeline;
      p["input_format"] = current->format;
      p["error_code"] = code;
      telemetry::queue_event("conversion_failed", std::move(p));
    }
    report_print::print_failure(input, error, json_stream);
    ++failures;
  }
  telemetry::conversion_completed_event(std::move(totals));
  // Ctrl-C during the last input, which ran to its end because nothing
  // asked it to stop: the run still ends as interrupted.
  if (progress_line::CANCEL_REQUESTED.load()) entry::exit_after_flush(130);
  // Failures outrank warnings: one failed and one warned input give 1, warnings alone give 2.
  if (failures > 0 || warnings) hint_and_exit(common, failures > 0 ? 1 : 2);
  return {};
}

}  // namespace corvantile::conversion_run
