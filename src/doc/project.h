#pragma once

// The project archive (.corvantile): a ZIP archive holding project.json and
// the project's files under "assets/". Reading checks that the project is
// complete and consistent; writing gives the same bytes for the same project
// every time (fixed entry order, Deflate level 6, 1980-01-01 dates, mode
// 0644, no ZIP64).
//
// Asset names are keys of the project's asset map and nothing else: no code
// joins them to a file-system path.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/io/zip_io.h"
#include "core/options/value_read.h"
#include "doc/command.h"
#include "doc/doc_error.h"
#include "doc/node_lookup.h"
#include "doc/records.h"

namespace corvantile::doc {

// A project exports in one of the output formats of the format table, named
// in the project file as the table names it.
using ExportFormat = core::OutputFormat;
inline constexpr auto kExportFormatNames = core::format_names<core::FormatKind::Any>();

struct ExportSettings {
  ExportFormat format = ExportFormat::Step;
  std::optional<std::string> name;
  bool split = false;
  value_read::Json options = value_read::Json::object();
  bool operator==(const ExportSettings&) const = default;
};

// Bytes shared by every copy of a project and never changed.
using SharedBytes = std::shared_ptr<const std::string>;

// The bytes of one file of a project, shared by every copy of the project:
// held in memory, or an entry of the archive the project was read from,
// inflated and checked on first use, so that an action that doesn't use a
// file doesn't inflate it.
class AssetBytes {
 public:
  // The archive a project was read from, kept for the entries not yet used.
  struct Source;

  AssetBytes() = default;
  AssetBytes(SharedBytes bytes);  // NOLINT(google-explicit-constructor): held bytes
  AssetBytes(std::shared_ptr<Source> source, std::size_t entry);

  // The number of bytes (as the archive declares them until loaded).
  std::uint64_t size() const;
  // The bytes when they are in memory; null for an archive entry not yet
  // loaded.
  SharedBytes held() const;
  // The bytes. The first call for an archive entry inflates it and checks
  // its CRC-32 and size; a failure is the Project error "not a Corvantile
  // project: {path}: {reason}", the same on every call.
  DocResult<SharedBytes> load() const;
  // For an archive entry that is a Deflate stream and has been loaded (so
  // its stream is known to inflate to its bytes): the stream as the archive
  // holds it, for a save to copy instead of compressing the bytes again. It
  // lies in the archive's bytes, which live as long as this value. None
  // otherwise.
  std::optional<zip_io::Packed> packed() const;

 private:
  struct Lazy;
  SharedBytes held_;
  std::shared_ptr<Lazy> lazy_;
};

// The document fields of an open project: what a command changes as a unit
// and what a save writes.
struct Document {
  std::string name;
  std::string units = "mm";
  std::vector<Node> nodes;  // in stored order
  std::uint64_t next_id = 1;
  ExportSettings export_settings;
  value_read::Json view;                     // free data of a front end; null when absent
  std::map<std::string, AssetBytes> assets;  // by archive path, byte order
};

// An open project: its document and the history of the commands applied
// since it was made or opened (kept in memory only, never saved).
struct ProjectModel : Document {
  // Double-ended queues: a growing history never moves its entries (each
  // holds two commands of about a kilobyte).
  std::deque<command::HistoryEntry> undo_stack;  // oldest first
  std::deque<command::HistoryEntry> redo_stack;
  std::uint64_t revision = 0;
  std::uint64_t revision_counter = 0;
  // The index of `nodes` that commands keep (see node_lookup.h); not part
  // of the project, never copied. Code that changes `nodes` other than
  // through `command::apply` calls node_lookup.clear() before the next
  // command.
  command::NodeLookup node_lookup;
};

}  // namespace corvantile::doc

namespace corvantile::project {

using doc::ProjectModel;

// Bounds of reading an archive from an untrusted source. The declared sizes
// of all entries together must stay within `max_total_size`, and within
// `max_ratio` times the archive's own size (but `min_total_size` is always
// allowed), checked before anything is inflated; no two entries may share
// their bytes in the archive, and every entry inflates to at most its
// declared size.
struct ReadBudget {
  std::uint64_t max_total_size = std::uint64_t{4} << 30;
  std::uint64_t max_ratio = 100;
  std::uint64_t min_total_size = std::uint64_t{64} << 20;
  std::size_t max_entries = 65535;
};

// What the entries of an archive of `archive_size` bytes may inflate to
// together: `max_ratio` times the archive's size, but at least
// `min_total_size` and at most `max_total_size`. Reading refuses an archive
// whose entries declare more, and saving refuses to write one, so that every
// saved project opens again.
std::uint64_t inflated_bound(std::uint64_t archive_size, const ReadBudget& budget = {});

// The nesting depth of arrays and objects that project.json, command files
// and the values commands build may reach: 128 levels or more are refused.
inline constexpr std::size_t kMaxJsonDepth = 127;

// Opens a project archive held in memory. Every error is DocError kind
// Project: "not a Corvantile project: …" for archive faults, "project.json:
// …" for the document, and the node checks' texts. project.json and the
// fonts are inflated and checked here; the other assets are checked as far
// as that needs no inflating (the archive keeps a copy of the bytes for
// them) and inflated when first loaded; every other entry is inflated and
// checked, then dropped.
doc::DocResult<ProjectModel> read_project(std::string_view archive, const ReadBudget& budget = {});

// The consistency checks of a read project: unique ids below next_id,
// parents that are groups or features, no parent cycles, finite transforms
// with positive scales, the assets of import nodes present.
doc::DocResult<void> check_nodes(const ProjectModel& project);

// The text of project.json, ending in one line feed.
std::string write_project_json(const doc::Document& project);

// The assets a saved archive keeps: fonts under "assets/fonts/" and the
// files of import nodes, in byte order of their paths, loaded; the first
// asset that fails to load fails.
doc::DocResult<std::vector<std::pair<std::string_view, doc::SharedBytes>>> kept_assets(
    const doc::Document& project);

// The archive bytes of a project; an error names what the archive cannot
// hold without ZIP64 (an entry name of 65,536 bytes or more, an entry or
// archive of 4 GiB or more, more than 65,535 entries), or says that the
// files would inflate to more than reading the archive allows
// (`inflated_bound`).
std::expected<std::string, std::string> project_archive(const doc::Document& project);

struct SaveError {
  enum class Kind : std::uint8_t {
    Archive,   // the project does not fit an archive: `text` says why
    Exists,    // the target exists and may not be replaced
    Write,     // creating or writing the file failed: `error`
    ReadOnly,  // the target is a file the process may not write
  };
  Kind kind = Kind::Write;
  std::filesystem::path path;
  std::string text;
  std::error_code error;
};

// The message of a save error: "{path} already exists; pass --overwrite to
// replace it", "writing {path}: {system error}", "{path} is read-only;
// nothing was saved (make it writable, or save a copy elsewhere with -o)",
// or the archive's reason.
std::string display_save_error(const SaveError& e);
// The read-only refusal for a path as shown.
std::string read_only_message(std::string_view shown_path);

struct SaveOptions {
  bool overwrite = false;
  bool dry_run = false;
};

// Builds the archive in memory, then writes it whole through a temporary
// file in the target's folder moved onto the target, so the old file stays
// as it was unless the new one is complete. `same_file`: the target is the
// file the project was read from, which may be replaced without overwrite.
// A file the process may not write (a project made read-only) is not
// replaced, as an editor would not, although its folder would allow it.
// `saved`, when given, is called once the file is in place, before a stop
// signal that came while it was put there is let through
// (atomic_file::PendingFile::commit).
std::expected<void, SaveError> save_project(const doc::Document& project, const std::filesystem::path& target,
                                            bool same_file, const SaveOptions& options,
                                            const std::function<void()>& saved = {});

}  // namespace corvantile::project
