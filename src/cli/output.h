#pragma once

// What a conversion writes and where: the output-format check, the file
// extension of each format, the target of an output (a file or standard
// output), the writing of outputs under the overwrite and dry-run rules, and
// the dry-run remark of result lines. Every file is written whole through a
// temporary file in its folder (atomic_file), so a failure or Ctrl-C never
// leaves a truncated or empty output behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/enums.h"
#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "core/formats.h"
#include "core/model/export_records.h"
#include "core/report.h"

namespace corvantile::output {

using Path = std::filesystem::path;
using ExportOutput = core::ConversionOutput;

// The outcome of the format check: a sketch (`code` a VectorFormat) or a
// solid or mesh (`code` a MeshFormat).
struct OutputChoice {
  bool solid = false;
  std::uint8_t code = 0;

  core::VectorFormat vector_format() const { return static_cast<core::VectorFormat>(code); }
  core::MeshFormat mesh_format() const { return static_cast<core::MeshFormat>(code); }
  bool operator==(const OutputChoice&) const = default;
};

// The name of a --format value in messages ("dxf" … "glb", "stl-ascii").
std::string_view output_format_name(args::OutputFormat f);

// The extension of a path's final component: the text after its last '.';
// none without a '.', when that '.' is the first character, for ".." or no
// final component, or when the text is not valid UTF-8.
std::optional<std::string> path_extension(const Path& p);

// Decides the format of a conversion's output from --format, the extension
// of -o and whether a solid is wanted; the refusal message otherwise.
std::expected<OutputChoice, std::string> check_output_format(bool wants_solid,
                                                             std::optional<args::OutputFormat> requested,
                                                             const std::optional<Path>& output,
                                                             std::string_view subject);

// "dxf", "svg", "svgz", "step", "stl" (also for ASCII STL), "3mf", "obj",
// "ply", "gltf" or "glb".
std::string_view format_extension(const OutputChoice& choice);

// Where one output goes: a file, or standard output when `file` is empty.
struct OutputTarget {
  std::optional<Path> file;
  bool operator==(const OutputTarget&) const = default;
};

// The input path with its extension replaced (or appended).
Path replace_extension(const Path& input, std::string_view extension);

// --stdout, else -o as given, else the input with the format's extension,
// placed in --out-dir when that is given.
OutputTarget output_target(const Path& input, std::string_view extension, const args::Common& common);

// Whether the extension is "png" in any letter case.
bool has_png_extension(const Path& p);

// Whether anything is at the path (links followed); a failed look-up counts
// as nothing.
bool target_exists(const Path& p);

// What tells one file from another: the file on disk (device and inode)
// when something is at the path, else its absolute path once "." and ".."
// and the links of its existing part are resolved (the path as written,
// normalised, when that fails). Equal identities name the same file; they
// order, so that many targets are checked against each other through a set
// rather than pair by pair.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;  // when nothing is at the path
  auto operator<=>(const FileIdentity&) const = default;
};
FileIdentity file_identity(const Path& p);

// Whether two paths name the same file: the same file on disk when both
// exist, else the same absolute path once "." and ".." are resolved.
bool same_file(const Path& a, const Path& b);

// One output and where it goes.
struct OutputItem {
  const ExportOutput* output = nullptr;
  OutputTarget target;
};

// Writes the outputs in order. A dry run writes and checks nothing. Without
// overwrite every file target is checked first, and an existing one refuses
// the whole list ("{path} already exists; pass --overwrite to replace it").
// Missing folders are created; a failed write carries "writing {path}" and
// leaves the target as it was; files written before a failure stay.
cli_error::Result<void> write_outputs(std::span<const OutputItem> items, bool overwrite, bool dry_run);

// Writes one file whole (creating its folders), with the messages of
// write_outputs.
cli_error::Result<void> write_file(const Path& path, std::string_view bytes, bool overwrite);

// The solid or mesh of a mesh conversion, encoded from its export request
// and written to its target (with the messages of write_outputs; an
// encoding failure or a cancellation carries "writing {path}" and leaves the
// target as it was). STEP text goes out through a 64 KiB buffer while it is
// produced, into a temporary file that replaces the target once whole. A dry run only runs the request (whose
// write flag is clear) and touches nothing. Returns the export result with its report.
cli_error::Result<ExportOutput> stream_solid_output(model::ExportRequest request, const OutputTarget& target,
                                                    bool overwrite, bool dry_run);

// The remark after an output path in result lines: nothing outside a dry
// run; " (dry run, nothing written)"; or " (dry run; exists — would need
// --overwrite)" when the target exists and --overwrite is not given.
std::string dry_run_suffix(const Path& path, bool overwrite, bool dry_run);

}  // namespace corvantile::output
