/*
 * Chooses the format and place of a conversion's output and writes it there. check_output_format
 * settles the format, output_target turns it into a path or standard output, and the writing
 * functions share open_pending and commit_pending, which put file content into a pending file
 * before it takes its target's place. write_outputs handles finished buffers as a group and undoes
 * earlier moves on failure, while stream_solid_output feeds an encoder through BufferedSink.
 * Ctrl-C arrives through the shared CANCEL_REQUESTED flag, which is polled while a file is opened
 * and between the files of a group.
 */
#include "cli/output.h"

#include <sys/stat.h>

#include <set>

#include "cli/progress_line.h"
#include "cli/streams.h"
#include "core/util/ascii.h"
#include "core/util/atomic_file.h"
#include "core/util/utf8.h"
#include "pipeline/pipeline.h"

namespace corvantile::output {

namespace {

using args::OutputFormat;

// The final component's name, or empty for "..", "." and no final component.
std::string final_name(const Path& p) {
  std::string name = p.filename().native();
  // A path ending in a slash already has an empty filename(), so only the two dot names need
  // turning into the empty string.
  if (name == ".." || name == ".") return {};
  return name;
}

// The position of the extension's dot in a final component; npos when it
// has none.
std::size_t extension_dot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".png" has none, while "a.tar.gz" gives
  // the dot before "gz".
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

// The code a --format value selects: a VectorFormat code for sketch formats,
// a MeshFormat code for solid formats.
std::uint8_t format_code(OutputFormat f) {
  const core::FormatRow& row = core::format_row(f);
  // Relies on every format row holding a vector or a mesh code; a row with neither would
  // dereference an empty optional.
  return row.vector ? static_cast<std::uint8_t>(*row.vector) : static_cast<std::uint8_t>(*row.mesh);
}

bool is_sketch_format(OutputFormat f) {
  return core::format_row(f).vector.has_value();
}

}  // namespace

std::string_view output_format_name(OutputFormat f) {
  return core::format_row(f).name;
}

std::optional<std::string> path_extension(const Path& p) {
  std::string name = final_name(p);
  std::size_t dot = extension_dot(name);
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  return ext;
}

// Works in two steps: first --format and the extension are reconciled into one format, then that
// format's kind is held against wants_solid. `origin` is filled only when the extension alone
// decided, so a refusal tells the user where an unrequested format came from.
std::expected<OutputChoice, std::string> check_output_format(bool wants_solid,
                                                             std::optional<OutputFormat> requested,
                                                             const std::optional<Path>& output,
                                                             std::string_view subject) {
  std::optional<std::string> ext = output ? path_extension(*output) : std::nullopt;
  std::optional<OutputFormat> ext_format = ext ? core::output_format_from_extension(*ext) : std::nullopt;

  OutputFormat chosen{};
  std::string origin;
  if (!requested) {
    // An unrecognised extension counts the same as none: without --format, a solid written to
    // "part.xyz" becomes STEP and a sketch becomes DXF.
    if (!ext_format) {
      return wants_solid ? OutputChoice{true, static_cast<std::uint8_t>(core::MeshFormat::Step)}
                         : OutputChoice{false, static_cast<std::uint8_t>(core::VectorFormat::Dxf)};
    }
    chosen = *ext_format;
    origin = " (from the output's extension)";
  } else if (ext_format && *ext_format != *requested) {
    // ASCII and binary STL share the "stl" extension, so this mismatch is accepted and the request
    // wins. Any other pair of differing formats is refused, for example --format step with
    // "part.stl".
    if (*requested == OutputFormat::StlAscii && *ext_format == OutputFormat::Stl) {
      chosen = OutputFormat::StlAscii;
    } else {
      return std::unexpected("--format " + std::string(output_format_name(*requested)) +
                             " doesn't match the output's ." + *ext + " extension");
    }
  } else {
    chosen = *requested;
  }

  std::string name(output_format_name(chosen));
  if (is_sketch_format(chosen)) {
    if (!wants_solid) return OutputChoice{false, format_code(chosen)};
    return std::unexpected(std::string(subject) + " writes a solid (" +
                           core::format_name_list(core::FormatKind::Solid) + "), not " + name + origin);
  }
  if (wants_solid) return OutputChoice{true, format_code(chosen)};
  return std::unexpected(std::string(subject) + " writes a sketch (" +
                         core::format_name_list(core::FormatKind::Sketch) + "), not " + name + origin);
}

std::string_view format_extension(const OutputChoice& choice) {
  return choice.solid ? core::format_row(choice.mesh_format()).extension
                      : core::format_row(choice.vector_format()).extension;
}

// "a.b.svg" with "dxf" gives "a.b.dxf", and "logo" gives "logo.dxf". ".svg" becomes ".svg.dxf",
// since its only dot is the leading one. An extension that is not valid UTF-8 is kept and the new
// one appended.
Path replace_extension(const Path& input, std::string_view extension) {
  std::string name = input.filename().native();
  std::size_t dot = extension_dot(name);
  if (dot != std::string::npos && path_extension(input)) name.resize(dot);
  name += '.';
  name += extension;
  return input.parent_path() / name;
}

OutputTarget output_target(const Path& input, std::string_view extension, const args::Common& common) {
  if (common.stdout_) return {};
  if (common.output) return {*common.output};
  Path named = replace_extension(input, extension);
  // Only the file name is carried over, so "in/logo.svg" with --out-dir "out" and "dxf" gives
  // "out/logo.dxf". Inputs of the same name from different folders therefore map to one target.
  if (common.out_dir) return {*common.out_dir / named.filename()};
  return {named};
}

bool has_png_extension(const Path& p) {
  std::optional<std::string> ext = path_extension(p);
  return ext && ascii::iequals(*ext, "png");
}

bool target_exists(const Path& p) {
  struct stat st {};
  // stat follows links, so a link whose destination is missing counts as nothing there.
  return ::stat(p.c_str(), &st) == 0;
}

FileIdentity file_identity(const Path& p) {
  FileIdentity id;
  struct stat st {};
  // Fills the identity only on success. `path` stays empty for a file on disk, so two spellings or
  // hard links of one file compare equal by device and inode alone.
  const auto on_disk = [&id, &st](const Path& at) {
    if (::stat(at.c_str(), &st) != 0) return false;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
  };
  if (on_disk(p)) return id;
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and normalises the rest, so a target
  // that is still to be created can be compared as well.
  Path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  if (ec) {
    id.path = p.lexically_normal().native();
    return id;
  }
  // "missing/../a" names a file that is there once ".." is taken first.
  if (on_disk(canonical)) return id;
  id.path = canonical.native();
  return id;
}

bool same_file(const Path& a, const Path& b) {
  return file_identity(a) == file_identity(b);
}

namespace {

// The temporary file beside `path` (its folders made first), or the FIFO or
// device written into.
cli_error::Result<atomic_file::PendingFile> open_pending(const Path& path, bool overwrite) {
  Path dir = path.parent_path();
  // A bare file name has an empty parent, meaning the current folder, and there is nothing to
  // create.
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(cli_error::Error::io(ec));
  }
  // The callback lets a wait inside create end on Ctrl-C, which comes back as the interrupted
  // error handled below.
  std::expected<atomic_file::PendingFile, std::error_code> file = atomic_file::PendingFile::create(
      path, overwrite, [] { return progress_line::CANCEL_REQUESTED.load(); });
  if (!file) {
    if (file.error() == std::errc::file_exists) return std::unexpected(cli_error::exists_error(path));
    if (file.error() == std::errc::is_a_directory)
      return std::unexpected(cli_error::folder_target_error(path));
    // Ctrl-C before or while a FIFO waited for its reader.
    if (file.error() == std::errc::interrupted && progress_line::CANCEL_REQUESTED.load())
      return std::unexpected(cli_error::Error::core(core::CoreError::cancelled()));
    return std::unexpected(cli_error::writing_error(path, file.error()));
  }
  return std::move(*file);
}

cli_error::Result<void> commit_pending(
    atomic_file::PendingFile& file, const Path& path,
    atomic_file::PendingFile::FolderSync sync = atomic_file::PendingFile::FolderSync::Now) {
  if (std::error_code ec = file.commit({}, sync)) {
    // Reported when a target is found in the way at the moment of the move, even though an earlier
    // look-up may have found none.
    if (ec == std::errc::file_exists) return std::unexpected(cli_error::exists_error(path));
    return std::unexpected(cli_error::writing_error(path, ec));
  }
  return {};
}

}  // namespace

cli_error::Result<void> write_file(const Path& path, std::string_view bytes, bool overwrite) {
  cli_error::Result<atomic_file::PendingFile> file = open_pending(path, overwrite);
  if (!file) return std::unexpected(std::move(file.error()));
  // Returning here skips commit_pending, so the step that puts the file in place never runs after
  // a failed write.
  if (std::error_code ec = file->write(bytes)) return std::unexpected(cli_error::writing_error(path, ec));
  return commit_pending(*file, path);
}

// Goes through the items in passes: look for existing targets, write all pending files, move them
// into place in order, then sync the folders. Errors in the first two passes return before any
// pending file is committed; from the third on, earlier moves have to be withdrawn.
cli_error::Result<void> write_outputs(std::span<const OutputItem> items, bool overwrite, bool dry_run) {
  if (dry_run) return {};
  if (!overwrite) {
    for (const OutputItem& item : items) {
      if (item.target.file && target_exists(*item.target.file))
        return std::unexpected(cli_error::exists_error(*item.target.file));
    }
  }
  auto bytes_of = [](const OutputItem& item) {
    return std::string_view(reinterpret_cast<const char*>(item.output->data.data()),
                            item.output->data.size());
  };
  // All or nothing: every file is written out to its temporary file first,
  // and only then are they moved onto their targets.
  // A stop asked for between two files ends the writing there: those
  // written are taken back as after a failure.
  const auto stopped = [] { return progress_line::CANCEL_REQUESTED.load(); };
  const auto cancelled = [] { return cli_error::Error::core(core::CoreError::cancelled()); };
  // Indexed like `items`. Entries for standard output stay empty, which is how the take-back loop
  // knows to skip them.
  std::vector<std::optional<atomic_file::PendingFile>> pending(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OutputItem& item = items[i];
    if (!item.target.file) continue;
    if (stopped()) return std::unexpected(cancelled());
    cli_error::Result<atomic_file::PendingFile> file = open_pending(*item.target.file, overwrite);
    if (!file) return std::unexpected(std::move(file.error()));
    std::error_code ec = file->write(bytes_of(item));
    // Finishing every file in this pass brings its errors out while no target has been touched.
    if (!ec) ec = file->finish();
    if (ec) return std::unexpected(cli_error::writing_error(*item.target.file, ec));
    pending[i].emplace(std::move(*file));
  }
  // Each folder is synced once, after the last file moved into it.
  std::set<Path> folders;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OutputItem& item = items[i];
    cli_error::Result<void> r;
    if (stopped()) {
      r = std::unexpected(cancelled());
    } else if (!item.target.file) {
      // Standard output is written only in this pass, in its place in the order, after every file
      // has been prepared. Bytes sent there can't be taken back.
      if (std::error_code ec = streams::write_output(streams::Stream::Out, bytes_of(item)))
        r = std::unexpected(cli_error::writing_stdout_error(ec));
    } else {
      r = commit_pending(*pending[i], *item.target.file, atomic_file::PendingFile::FolderSync::Later);
      // The set keeps one entry per folder, so ten files in "out" cost one sync.
      if (r) folders.insert(item.target.file->parent_path());
    }
    if (r) continue;
    // The files moved into place before are taken back; those that
    // replaced a file can't be, and the message names them.
    std::vector<std::string> kept;
    // Stops before i, as the failing item itself was not put in place. If the third of three files
    // fails, the first two are withdrawn; should the second refuse because it replaced a file,
    // `kept` holds just its path.
    for (std::size_t j = 0; j < i; ++j) {
      if (pending[j] && !pending[j]->withdraw())
        kept.push_back(cli_error::display_path(*items[j].target.file));
    }
    if (kept.empty()) return r;
    std::string list;
    for (const std::string& k : kept) list += (list.empty() ? "" : ", ") + k;
    return std::unexpected(std::move(r.error()).with_context("kept " + list +
                                                             " (written before this failure over the file" +
                                                             (kept.size() > 1 ? "s" : "") + " there)"));
  }
  // The moves are complete by now, so a failed sync is reported without withdrawing files. An
  // empty folder is the current one and is shown as ".".
  for (const Path& folder : folders) {
    if (std::error_code ec = atomic_file::sync_folder(folder))
      return std::unexpected(cli_error::writing_error(folder.empty() ? Path(".") : folder, ec));
  }
  return {};
}

namespace {

// The writer's text on its way out: gathered into 64 KiB and handed to a
// pending file or standard output; the first failure is kept and ends the
// run.
class BufferedSink final : public pipeline::OutputSink {
 public:
  // The pointer is borrowed: the pending file must outlive the sink and stay where it is. Null
  // selects standard output.
  explicit BufferedSink(atomic_file::PendingFile* file) : file_(file) { buffer_.reserve(kSize); }

  core::CoreResult<void> write_all(std::string_view bytes) override {
    if (failure_) return std::unexpected(core::CoreError::io(failure_));
    // Flushing first keeps the bytes in order. With 60 KiB gathered, a 10 KiB piece empties the
    // buffer and is then gathered itself, while a 100 KiB piece empties it and goes straight out.
    // At the check below, a piece of 64 KiB or more always finds the buffer empty, so nothing is
    // overtaken.
    if (buffer_.size() + bytes.size() > kSize) {
      if (auto r = flush(); !r) return r;
    }
    if (bytes.size() >= kSize) return put(bytes);
    buffer_.append(bytes);
    return {};
  }

  // The last bytes short of 64 KiB leave the buffer only through this call. Neither the destructor
  // nor stream_solid_output makes it, so that falls to the producer of the text.
  core::CoreResult<void> flush() override {
    if (failure_) return std::unexpected(core::CoreError::io(failure_));
    // This view points into buffer_, so the buffer may be cleared only after put has returned.
    const std::string_view pending = buffer_;
    auto r = put(pending);
    buffer_.clear();
    return r;
  }

  std::error_code failure() const { return failure_; }

 private:
  static constexpr std::size_t kSize = std::size_t{64} << 10;

  core::CoreResult<void> put(std::string_view bytes) {
    if (bytes.empty()) return {};
    failure_ = file_ ? file_->write(bytes) : streams::write_output(streams::Stream::Out, bytes);
    if (failure_) return std::unexpected(core::CoreError::io(failure_));
    return {};
  }

  atomic_file::PendingFile* file_;
  std::string buffer_;
  std::error_code failure_;
};

}  // namespace

cli_error::Result<ExportOutput> stream_solid_output(model::ExportRequest request, const OutputTarget& target,
                                                    bool overwrite, bool dry_run) {
  if (dry_run) {
    core::CoreResult<ExportOutput> out = pipeline::encode(std::move(request));
    if (!out) return std::unexpected(cli_error::Error::core(std::move(out.error())));
    return std::move(*out);
  }
  // Checked before encoding, so an existing target is refused without first doing the work.
  if (target.file && !overwrite && target_exists(*target.file))
    return std::unexpected(cli_error::exists_error(*target.file));
  // The text goes out while it is produced, into a temporary file that takes
  // the target's place only once it is whole.
  std::optional<atomic_file::PendingFile> file;
  if (target.file) {
    cli_error::Result<atomic_file::PendingFile> created = open_pending(*target.file, overwrite);
    if (!created) return std::unexpected(std::move(created.error()));
    file.emplace(std::move(*created));
  }
  // Declared after `file`, so the sink is destroyed before the pending file it points to.
  BufferedSink sink(file ? &*file : nullptr);
  core::CoreResult<ExportOutput> out = pipeline::encode_into(std::move(request), sink);
  if (!out) {
    // A write failure also comes back as an encoding error. The sink's own code is asked first, so
    // that the message names the target or standard output as the place that failed.
    if (sink.failure()) {
      if (target.file) return std::unexpected(cli_error::writing_error(*target.file, sink.failure()));
      return std::unexpected(cli_error::writing_stdout_error(sink.failure()));
    }
    cli_error::Error e = cli_error::Error::core(std::move(out.error()));
    if (target.file) e = std::move(e).with_context("writing " + cli_error::display_path(*target.file));
    return std::unexpected(std::move(e));
  }
  // Reached only after encoding succeeded; on the error returns above, the pending file is never
  // committed.
  if (file) {
    if (auto r = commit_pending(*file, *target.file); !r) return std::unexpected(std::move(r.error()));
  }
  return std::move(*out);
}

std::string dry_run_suffix(const Path& path, bool overwrite, bool dry_run) {
  if (!dry_run) return {};
  std::error_code ec;
  // Asked before existence, because a folder also exists and --overwrite would not help there.
  // With the error code passed in, a failed look-up gives false instead of throwing.
  if (std::filesystem::is_directory(path, ec)) return " (dry run; a folder \u2014 can't be written)";
  if (target_exists(path) && !overwrite) return " (dry run; exists \u2014 would need --overwrite)";
  return " (dry run, nothing written)";
}

}  // namespace corvantile::output
