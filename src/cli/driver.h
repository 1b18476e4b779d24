#pragma once

// The per-input conversion driver: one input of a conversion command from
// its bytes to its written outputs and printed result. It reads the file
// whole, recognises its kind (extension, then content), records it for the
// usage events, refuses what the command cannot do with it, checks the
// output format, builds the option groups, runs the pipeline of the run's
// mode, writes the outputs and prints the result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "cli/conversion_job.h"
#include "cli/output.h"
#include "core/formats.h"

namespace corvantile::driver {

using Path = std::filesystem::path;

// The options that name another output, in the message of an output that is
// its own input.
inline constexpr std::string_view kChooseOutput = "-o or --out-dir";

// A successful input: whether its result carries warnings, and the output
// format's name ("dxf" … "glb"; none for analyze and preview).
struct Converted {
  bool warnings = false;
  std::optional<std::string> format;
};

using InputOutcome = cli_error::Result<Converted>;

// The targets already claimed by earlier inputs of the run: an input never
// writes over an output of the same run.
struct RunTargets {
  std::set<output::FileIdentity> claimed;

  void claim(const Path& target) { claimed.insert(output::file_identity(target)); }
  bool is_claimed(const Path& target) const { return claimed.contains(output::file_identity(target)); }
};

InputOutcome convert_input(const conversion_job::ConversionJob& job, const Path& input,
                           const args::Common& common, const args::VectorArgs& vector,
                           const args::MeshArgs& mesh, RunTargets& targets);

// Whether a command line, before it is parsed, may have a STEP file read:
// a command that converts its inputs (or none), and a word named as a STEP
// file that is neither an option nor the path an option names. A guess that
// only decides whether the STEP reader is started ahead of the parse: a
// reader that is given no file ends at the program's end.
bool may_read_step(std::span<const std::string> words);

// What a whole-file read accepts: files and pipes, or regular files only
// (the files a project takes in: they hold what their size says).
enum class FileKinds : std::uint8_t { FileOrPipe, RegularOnly };

// A file's bytes, whole; fails with "reading {path}" and the system's cause,
// with "reading {path}" over "not a file or a pipe" (unsupported) for a
// device or folder, over "not a regular file" when only those are taken,
// over the bound for a file larger than `max_bytes` (a pipe stops being read
// there), or as cancelled once Ctrl-C was pressed. A pipe without a writer
// reads as empty.
cli_error::Result<std::string> read_whole_file(const Path& path, FileKinds kinds = FileKinds::FileOrPipe,
                                               std::uint64_t max_bytes = core::kMaxFileBytes);

// Writes a preview picture (PNG when the path says png), honouring
// overwrite and dry run; an existing target without overwrite is refused
// (invalidOption).
cli_error::Result<void> write_preview_file(std::string_view svg, const Path& path, unsigned pixel_width,
                                           bool overwrite, bool dry_run);

// The kind of an input: by extension, else by content; none when neither
// tells.
std::optional<core::InputFormat> recognise_kind(const Path& input, std::string_view content);

// Whether a kind is read as a mesh (everything but SVG and DXF).
bool is_mesh_kind(core::InputFormat kind);

// "{target} is the input file itself; choose another output with {choose}"
// and "two outputs of this run would be written to {target}; …", both of
// kind invalidOption.
cli_error::Error same_as_input_error(const Path& target, std::string_view choose = kChooseOutput);
cli_error::Error shared_target_error(const Path& target);

// Refuses an output that is one of the inputs of its command: the same file
// on disk (through links and other names), or the same path when it doesn't
// exist yet. An output never replaces its own input.
cli_error::Result<void> refuse_input_target(const Path& target, std::span<const Path> inputs,
                                            std::string_view choose = kChooseOutput);

}  // namespace corvantile::driver
