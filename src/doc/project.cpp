/*
 * Reads a project archive into a model and saves a document as an archive. Reading checks the
 * archive's entries and declared sizes first, then inflates project.json and the fonts, and leaves
 * other assets packed until they are asked for. Both ways of reading project.json end in the same
 * consistency checks. Saving deflates the JSON while it is being written, reuses the packed
 * streams of loaded assets, and refuses an archive that the default reading limits would not
 * accept. The target file is created only after the whole archive has been built.
 */
#include "doc/project.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/io/deflate.h"
#include "core/io/zip_io.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"
#include "core/util/pool.h"
#include "doc/command_checks.h"
#include "doc/command_nodes.h"
#include "doc/command_tree.h"
#include "doc/deserialize.h"
#include "doc/project_text.h"
#include "doc/reading.h"
#include "doc/write.h"

namespace corvantile::doc {

// One opened archive, shared by the assets that still read from it, so its bytes live until the
// last of them is gone. `archive` refers to `bytes`, so the string has to be in its final place
// before the archive is opened and must not change afterwards.
struct AssetBytes::Source {
  std::string bytes;
  std::optional<zip_io::Archive> archive;  // over `bytes`
  zip_io::ReadLimits limits;
  std::mutex mutex;  // the archive reads one entry at a time
};

// The state of an asset left in the archive. `loaded` is empty until the first load and then keeps
// its outcome, an error included, so a failed read isn't tried again.
struct AssetBytes::Lazy {
  std::shared_ptr<Source> source;
  std::size_t entry = 0;
  std::mutex mutex;
  std::optional<DocResult<SharedBytes>> loaded;
};

AssetBytes::AssetBytes(SharedBytes bytes) : held_(std::move(bytes)) {}

AssetBytes::AssetBytes(std::shared_ptr<Source> source, std::size_t entry) : lazy_(std::make_shared<Lazy>()) {
  lazy_->source = std::move(source);
  lazy_->entry = entry;
}

// For a packed asset this is the size the archive declares, so asking for it inflates nothing. An
// asset with neither bytes nor a source has size 0.
std::uint64_t AssetBytes::size() const {
  if (held_) return held_->size();
  if (!lazy_) return 0;
  return lazy_->source->archive->entries()[lazy_->entry].size;
}

// Gives the bytes only if they are in memory already; null means not loaded yet, or a load that
// failed. It may wait for a load in progress but doesn't start one.
SharedBytes AssetBytes::held() const {
  if (held_ || !lazy_) return held_;
  std::lock_guard lock(lazy_->mutex);
  return lazy_->loaded && *lazy_->loaded ? **lazy_->loaded : nullptr;
}

DocResult<SharedBytes> AssetBytes::load() const {
  // An asset without bytes or source takes this way too and gives a null pointer as a success.
  if (held_ || !lazy_) return held_;
  // Held through the read, so that threads asking for the same asset at once inflate it a single
  // time and the later ones find the outcome.
  std::lock_guard lock(lazy_->mutex);
  if (!lazy_->loaded) {
    Source& source = *lazy_->source;
    std::expected<std::string, zip_io::ReadError> data;
    {
      // The second lock, taken inside the asset's own. Other assets of the same archive wait here,
      // and only for the read itself.
      std::lock_guard archive_lock(source.mutex);
      data = source.archive->read(lazy_->entry, source.limits);
    }
    const std::string& name = source.archive->entries()[lazy_->entry].name;
    if (data)
      lazy_->loaded = std::make_shared<const std::string>(std::move(*data));
    else
      lazy_->loaded = std::unexpected(
          DocError::project(fmt::format("not a Corvantile project: {}: {}", name, data.error().message)));
  }
  return *lazy_->loaded;
}

// The stream as it lies in the archive, for saving without compressing again. It is given only
// after a load has succeeded, so data that turned out unreadable isn't copied on.
std::optional<zip_io::Packed> AssetBytes::packed() const {
  if (held_ || !lazy_) return std::nullopt;
  {
    // This lock is let go before the archive's is taken. The answer still holds then, because
    // `loaded` is not changed once it is set.
    std::lock_guard lock(lazy_->mutex);
    if (!lazy_->loaded || !*lazy_->loaded) return std::nullopt;
  }
  std::lock_guard archive_lock(lazy_->source->mutex);
  return lazy_->source->archive->packed(lazy_->entry);
}

}  // namespace corvantile::doc

namespace corvantile::project {

namespace {

using doc::DocError;
using doc::Json;
using doc::Mode;
using doc::ReadResult;

constexpr std::string_view kFormatTag = "corvantile-project";
constexpr std::string_view kAssetsPrefix = "assets/";
constexpr std::string_view kFontsPrefix = "assets/fonts/";

DocError not_a_project(std::string_view reason) {
  return DocError::project(fmt::format("not a Corvantile project: {}", reason));
}

DocError not_a_project(std::string_view name, std::string_view reason) {
  return DocError::project(fmt::format("not a Corvantile project: {}: {}", name, reason));
}

// An asset name that another program could turn into a path outside its
// folder: a "." or ".." component, an empty component, or a backslash.
bool unsafe_asset_name(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return true;
  std::size_t start = 0;
  // The comparison includes the end so that a trailing slash is seen: in "assets/a/" the last part
  // starts at 9, the length of the name, and is empty. For "assets/a" start becomes 9, past the
  // length of 8, and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

struct ArchiveContent {
  std::optional<std::string> document;
  std::map<std::string, doc::AssetBytes> assets;
};

// Goes through the entries twice. The first pass adds up declared sizes and the second reads, so a
// project that is too large is refused before anything is inflated.
doc::DocResult<ArchiveContent> read_entries(std::string_view bytes, const ReadBudget& budget) {
  auto source = std::make_shared<doc::AssetBytes::Source>();
  // The source needs its own copy: assets may read from it long after the caller's `bytes` are
  // gone.
  source->bytes.assign(bytes);
  auto opened = zip_io::Archive::open(source->bytes);
  if (!opened) return std::unexpected(not_a_project(opened.error()));
  source->archive.emplace(std::move(*opened));
  zip_io::Archive& archive = *source->archive;
  const auto& entries = archive.entries();
  if (entries.size() > budget.max_entries) {
    return std::unexpected(not_a_project(
        fmt::format("{} entries are more than the {} a project holds", entries.size(), budget.max_entries)));
  }
  if (auto repeated = archive.repeated_name())
    return std::unexpected(not_a_project(entries[repeated->second].name, "two entries have this name"));
  if (auto shared = archive.overlapping()) {
    return std::unexpected(
        not_a_project(entries[shared->second].name,
                      fmt::format("its data overlaps that of {}, which no archive writer does",
                                  entries[shared->first].name)));
  }
  // Every declared size counts before anything is inflated, a directory's
  // too (it should declare none).
  const std::uint64_t bound = inflated_bound(bytes.size(), budget);
  std::uint64_t total = 0;
  for (const zip_io::EntryInfo& e : entries) {
    // `total` never passes `bound`, so the subtraction can't wrap, whereas total + e.size could.
    // With a bound of 100 and a total of 90, a size of 10 still fits and 11 is refused.
    if (e.size > bound - total) {
      // The message depends on which limit was met: the fixed total, or the lower one that follows
      // from the size of this archive.
      if (bound == budget.max_total_size)
        return std::unexpected(not_a_project(
            e.name, fmt::format("the project's files would exceed {} bytes uncompressed", bound)));
      return std::unexpected(not_a_project(
          e.name,
          fmt::format("the project's files would exceed {} bytes uncompressed, the most an archive of {} "
                      "bytes may hold",
                      bound, bytes.size())));
    }
    total += e.size;
  }
  ArchiveContent out;
  // A single entry may take up the whole total, since the sum of the declared sizes was limited
  // above.
  source->limits.max_size = budget.max_total_size;
  const zip_io::ReadLimits& limits = source->limits;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip_io::EntryInfo& e = entries[i];
    const bool is_asset = !e.is_directory() && e.name.starts_with(kAssetsPrefix);
    if (is_asset && unsafe_asset_name(e.name)) {
      return std::unexpected(
          not_a_project(e.name, "a file name with an empty, \".\" or \"..\" part or a backslash"));
    }
    const auto failed = [&](const zip_io::ReadError& error) {
      // An error of the Open stage is reported without the entry's name; others name the entry.
      if (error.stage == zip_io::ReadError::Stage::Open) return std::unexpected(not_a_project(error.message));
      return std::unexpected(not_a_project(e.name, error.message));
    };
    // An asset that is no font is inflated when something uses it.
    if (is_asset && !e.name.starts_with(kFontsPrefix)) {
      // Checked now, so that what this check finds refuses the project on opening and not at the
      // asset's first use.
      if (auto ok = archive.check(i, limits); !ok) return failed(ok.error());
      out.assets.insert_or_assign(e.name, doc::AssetBytes(source, i));
      continue;
    }
    // Directories and files of unknown names are read as well, though their content is dropped:
    // one that doesn't read makes the whole project fail.
    auto data = archive.read(i, limits);
    if (!data) return failed(data.error());
    if (e.is_directory()) continue;
    if (e.name == "project.json") {
      out.document = std::move(*data);
    } else if (is_asset) {
      out.assets.insert_or_assign(e.name,
                                  doc::AssetBytes(std::make_shared<const std::string>(std::move(*data))));
    }
  }
  return out;
}

// ---- project.json ----------------------------------------------------------

ReadResult<doc::ExportFormat> read_export_format(const Json& v) {
  if (v.is_string() && v.get_ref<const std::string&>() == "stp") return doc::ExportFormat::Step;
  ReadResult<std::size_t> i = value_read::read_variant(v, Mode::Direct, doc::kExportFormatNames);
  if (!i) return std::unexpected(std::move(i.error()));
  // The index found in kExportFormatNames becomes the enum value, so the names have to stay in the
  // order of the enumerators.
  return static_cast<doc::ExportFormat>(*i);
}

ReadResult<doc::ExportSettings> read_export(const Json& v) {
  doc::ExportSettings out;
  // The switch below goes by position in this table, so a field added or moved here has to be
  // added or moved there too. The writer leaves out "name" when there is none, so that field can't
  // be required.
  static constexpr std::array<doc::FieldDef, 4> kFields{
      {{"format", false}, {"name", false}, {"split", false}, {"options", false}}};
  if (!v.is_object()) return std::unexpected(value_read::invalid_type(v, "struct ExportSettings"));
  ReadResult<void> r = doc::read_named_fields(
      doc::object_pairs(v), kFields, [&](std::size_t i, const Json& e) -> ReadResult<void> {
        switch (i) {
          case 0:
            return doc::assign(read_export_format(e), out.format);
          case 1:
            return doc::assign(
                value_read::read_optional(e, [](const Json& x) { return value_read::read_string(x); }),
                out.name);
          case 2:
            return doc::assign(value_read::read_bool(e), out.split);
          default:
            // Only the outer shape is checked; the options inside are kept as raw JSON.
            if (!e.is_object()) return std::unexpected(value_read::invalid_type(e, "a map"));
            out.options = e;
            return {};
        }
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// The nodes, read into a list with room for as many again (up to the cap):
// a node a command adds then takes its place without every node moving into
// a list twice as large, which would hold the project twice over for a
// moment. The room no node takes is never touched, so it costs no memory.
ReadResult<std::vector<doc::Node>> read_nodes(const Json& v) {
  if (!v.is_array()) return std::unexpected(value_read::invalid_type(v, "a sequence"));
  std::vector<doc::Node> out;
  // Ten nodes reserve room for 20 if the cap allows it. Near the cap the doubled figure is cut to
  // the cap, and the outer max keeps room for the nodes at hand even when they are more than that.
  out.reserve(std::max(v.size(), std::min(2 * v.size(), command::kMaxNodes)));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const value_read::KeyTrace::Member member(i);
    ReadResult<doc::Node> node = doc::node_from_value(v[i]);
    if (!node) return std::unexpected(value_read::within(std::move(node.error()), i));
    out.push_back(std::move(*node));
  }
  return out;
}

ReadResult<ProjectModel> read_document(const Json& v) {
  ProjectModel out;
  // As in read_export, positions in this table are the cases of the switch; the last field,
  // "view", is the default case.
  static constexpr std::array<doc::FieldDef, 8> kFields{{{"format"},
                                                         {"version"},
                                                         {"name"},
                                                         {"units"},
                                                         {"next_id"},
                                                         {"nodes"},
                                                         {"export", false},
                                                         {"view", false}}};
  ReadResult<void> r = doc::read_named_fields(doc::object_pairs(v), kFields,
                                              [&](std::size_t i, const Json& e) -> ReadResult<void> {
                                                switch (i) {
                                                  case 0: {
                                                    // The format and version are read into locals and
                                                    // dropped. Only their types matter here, since
                                                    // read_project has compared the values before
                                                    // calling.
                                                    std::string format;
                                                    return doc::assign(value_read::read_string(e), format);
                                                  }
                                                  case 1: {
                                                    std::uint32_t version = 0;
                                                    return doc::assign(value_read::read_u32(e), version);
                                                  }
                                                  case 2:
                                                    return doc::assign(value_read::read_string(e), out.name);
                                                  case 3:
                                                    return doc::assign(value_read::read_string(e), out.units);
                                                  case 4:
                                                    return doc::assign(value_read::read_u64(e), out.next_id);
                                                  case 5:
                                                    return doc::assign(read_nodes(e), out.nodes);
                                                  case 6:
                                                    return doc::assign(read_export(e), out.export_settings);
                                                  default:
                                                    out.view = e;
                                                    return {};
                                                }
                                              });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// ---- consistency -----------------------------------------------------------

// Why the archive of a project is no archive reading takes: its files come
// to more than an archive of its size may inflate to.
std::optional<std::string> beyond_reading(std::uint64_t files, std::uint64_t archive_size) {
  // The default limits count here, not those a caller may pass to read_project.
  const ReadBudget budget;
  const std::uint64_t bound = inflated_bound(archive_size, budget);
  if (files <= bound) return std::nullopt;
  if (bound == budget.max_total_size)
    return fmt::format(
        "the project can't be saved: its files come to {} bytes uncompressed, more than the {} "
        "a project may hold",
        files, bound);
  return fmt::format(
      "the project can't be saved: its files come to {} bytes uncompressed, more than the {} "
      "that an archive of {} bytes may unpack to when it is opened",
      files, bound, archive_size);
}

}  // namespace

// The most an archive of this size may inflate to: its size times the ratio, raised to the floor
// and cut at the total. With a ratio of 100, a floor of 1000 and a total of 50000, 5 bytes allow
// 1000, 200 bytes allow 20000 and 1000 bytes allow 50000.
std::uint64_t inflated_bound(std::uint64_t archive_size, const ReadBudget& budget) {
  // Stays at the maximum when there is no ratio or the product would overflow, so that the total
  // alone decides. project_archive passes the largest size to get just that.
  std::uint64_t by_ratio = std::numeric_limits<std::uint64_t>::max();
  // Dividing first shows whether the product fits without computing it.
  if (budget.max_ratio != 0 && archive_size <= by_ratio / budget.max_ratio)
    by_ratio = archive_size * budget.max_ratio;
  return std::min(budget.max_total_size, std::max(by_ratio, budget.min_total_size));
}

doc::DocResult<void> check_nodes(const ProjectModel& project) {
  const auto& nodes = project.nodes;
  // Filled completely before parents are looked up, because a parent may stand after its child in
  // the list.
  std::unordered_map<std::uint64_t, std::size_t> by_id;
  by_id.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint64_t id = nodes[i].id;
    // Zero is refused as an id just like a repeated one.
    if (id == 0 || by_id.contains(id))
      return std::unexpected(DocError::project(fmt::format("node id {} is used twice", id)));
    // Keeps next_id above the ids in use, so that it is free itself: nodes 3 and 7 need a next_id
    // of at least 8.
    if (id >= project.next_id)
      return std::unexpected(DocError::project(fmt::format("node id {} isn't below next_id", id)));
    by_id.emplace(id, i);
  }
  // Worked out once for the whole list and indexed like `nodes`, which saves walking up the chain
  // from each node.
  const std::vector<bool> loops = command::parent_chain_loops(nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const doc::Node& n = nodes[i];
    if (n.parent) {
      auto it = by_id.find(*n.parent);
      // The parent must exist and be of a kind that takes children. The lookup is tested first, as
      // the right side uses its result.
      if (it == by_id.end() || !command::holds_children(nodes[it->second])) {
        return std::unexpected(DocError::project(
            fmt::format("node {} is inside {}, which isn't a group or feature", n.id, *n.parent)));
      }
      if (loops[i]) return std::unexpected(DocError::project(fmt::format("node {} is inside itself", n.id)));
    }
    if (auto ok = command::check_transform(n.transform); !ok)
      return std::unexpected(DocError::project(fmt::format("node {}: {}", n.id, ok.error().text)));
    if (auto ok = command::check_node(n); !ok)
      return std::unexpected(
          DocError::project(fmt::format("node {}: {}", n.id, doc::display_doc_error(ok.error()))));
    if (const auto* import = std::get_if<doc::kind::Import>(&n.kind)) {
      // Only the presence of the file is checked. Its content may still be packed, and an error in
      // it shows when it is loaded.
      if (!project.assets.contains(import->asset)) {
        return std::unexpected(DocError::project(
            fmt::format("node {} needs {}, which isn't in the project", n.id, import->asset)));
      }
    }
  }
  return {};
}

namespace {

// The checks of a document read from project.json, and its files put in.
doc::DocResult<ProjectModel> checked_model(ProjectModel model,
                                           std::map<std::string, doc::AssetBytes> assets) {
  if (model.units != "mm") return std::unexpected(DocError::project("unknown units " + model.units));
  // Must come before check_nodes, which looks up the files of imports in the model.
  model.assets = std::move(assets);
  if (auto ok = check_nodes(model); !ok) return std::unexpected(std::move(ok.error()));
  return model;
}

}  // namespace

// Tries the direct text reader first and falls back to the value tree. The tag, version and node
// count are tested on the tree before its records are read, so that the error names the real
// cause.
doc::DocResult<ProjectModel> read_project(std::string_view archive, const ReadBudget& budget) {
  auto content = read_entries(archive, budget);
  if (!content) return std::unexpected(std::move(content.error()));
  if (!content->document) return std::unexpected(not_a_project("there is no project.json"));
  // The stored form is read straight from the text; any other text goes the
  // value tree's way, which reads the same records or says what is wrong.
  if (std::optional<ProjectModel> read =
          doc::read_document_text(*content->document, kMaxJsonDepth, &read_export)) {
    // The records are complete, so the text is freed before the checks run.
    content->document.reset();
    return checked_model(std::move(*read), std::move(content->assets));
  }
  auto parsed = json::parse(*content->document, {.max_depth = kMaxJsonDepth, .allow_bom = false});
  // The text is let go of at once: the value tree read from it and the
  // nodes read from that are as large again (a sketch of a million lines
  // writes 200 MB of text).
  content->document.reset();
  if (!parsed) return std::unexpected(DocError::project("project.json: " + parsed.error()));
  const Json& v = *parsed;
  const auto format = v.is_object() ? v.find("format") : v.end();
  // The order of these tests matters: `format` may be used only after it is known not to be the
  // end, which a value that is no object also gives.
  if (!v.is_object() || format == v.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != kFormatTag) {
    return std::unexpected(DocError::project("project.json isn't a Corvantile project"));
  }
  // Comes before the fields are read, since a later format may hold some that would fail there
  // with a less helpful message. Version 1 passes and 2 is refused; a missing or mistyped version
  // is left to read_document.
  if (auto version = v.find("version");
      version != v.end() && version->is_number_unsigned() && version->get<std::uint64_t>() > 1) {
    return std::unexpected(DocError::project(fmt::format(
        "this project was saved by a newer Corvantile (project version {}); update Corvantile to open it",
        version->get<std::uint64_t>())));
  }
  // Counted before read_nodes reserves room and builds records. A value that is no array is left
  // for read_nodes to report.
  if (auto nodes = v.find("nodes");
      nodes != v.end() && nodes->is_array() && nodes->size() > command::kMaxNodes) {
    return std::unexpected(
        DocError::project(fmt::format("project.json: {} nodes are more than the {} a project may hold",
                                      numfmt::integer(static_cast<unsigned long long>(nodes->size())),
                                      numfmt::integer(static_cast<unsigned long long>(command::kMaxNodes)))));
  }
  ReadResult<ProjectModel> model = read_document(v);
  if (!model) return std::unexpected(DocError::project("project.json: " + model.error().message));
  return checked_model(std::move(*model), std::move(content->assets));
}

namespace {

// Writes project.json into `out`, calling `after_node(out)` after each
// node: the writer keeps no part of the text it has written, so the call
// may take it out of `out`.
template <typename AfterNode>
void write_project_json_to(const doc::Document& project, std::string& out, AfterNode&& after_node) {
  doc::TextSink s(out, /*pretty=*/true);
  s.begin_object();
  s.key("format");
  s.string(kFormatTag);
  s.key("version");
  s.integer(1);
  s.key("name");
  s.string(project.name);
  s.key("units");
  s.string(project.units);
  s.key("next_id");
  s.integer(project.next_id);
  s.key("nodes");
  s.begin_array();
  for (const doc::Node& n : project.nodes) {
    doc::write_node_pretty(n, s);
    after_node(out);
  }
  s.end_array();
  const doc::ExportSettings& e = project.export_settings;
  s.key("export");
  s.begin_object();
  s.key("format");
  s.string(core::format_row(e.format).name);
  // Left out when there is none, not written as null.
  if (e.name) {
    s.key("name");
    s.string(*e.name);
  }
  s.key("split");
  s.boolean(e.split);
  s.key("options");
  doc::write(s, e.options);
  s.end_object();
  s.key("view");
  doc::write(s, project.view);
  s.end_object();
  // Everything after the last node's call, this newline included, stays in `out`, and the caller
  // has to take care of it.
  out.push_back('\n');
}

// project.json deflated as the archive writer deflates an entry, a piece
// at a time: the text is never held whole.
struct PackedJson {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// The text is written on the calling thread and deflated on the pool beside
// it, a megabyte at a time, in order; the writer is held up only while a few
// pieces wait, and pieces deflated are written again.
std::expected<PackedJson, std::string> packed_project_json(const doc::Document& project) {
  // The archive writer's level and memory level, so the stream is the one
  // it would make of the whole text.
  auto stream = deflate::ZlibStream::open_raw(zip_io::EntryOptions{}.level, zip_io::kEntryMemoryLevel);
  if (!stream) return std::unexpected("zip finish: " + stream.error());
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kWaiting = 4;
  PackedJson out;
  // While both tasks run, only the deflating one touches `ok`, `out` and `stream`, so they need no
  // lock. The calling function uses them again after the tasks have ended.
  std::expected<void, std::string> ok;
  std::mutex mutex;
  std::condition_variable changed;
  // The mutex guards the two lists and both flags; `changed` is signalled for pieces added, pieces
  // taken and the end of writing.
  std::deque<std::string> waiting;  // written, to be deflated
  std::vector<std::string> spare;   // deflated, to be written again
  bool deflating = false, written = false;

  const auto write_text = [&] {
    std::string piece;
    // A piece is handed over only between nodes, so it runs past one megabyte by up to a node.
    // Twice the size leaves room for that in many cases without growing the string.
    piece.reserve(2 * kPiece);
    const auto hand_over = [&](std::string& text) {
      // Waits while deflating is under way and four pieces are queued. If deflating has not begun
      // it doesn't wait: should that task run only after the writing, waiting here would never
      // end.
      std::unique_lock lock(mutex);
      // Until the pool takes up the deflating, nothing waits for it.
      changed.wait(lock, [&] { return !deflating || waiting.size() < kWaiting; });
      waiting.push_back(std::move(text));
      changed.notify_all();
      // The writer goes on appending to this same string, so it needs an empty one in place of the
      // piece moved away. Cleared pieces are used first, to save allocating a new buffer each
      // time.
      if (spare.empty()) {
        text = std::string();
        text.reserve(2 * kPiece);
      } else {
        text = std::move(spare.back());
        spare.pop_back();
      }
    };
    write_project_json_to(project, piece, [&](std::string& text) {
      if (text.size() >= kPiece) hand_over(text);
    });
    // Hands over what follows the last full piece, including the closing part of the JSON. It has
    // to come before `written` is set, or the end could be taken for reached without it.
    hand_over(piece);
    const std::lock_guard lock(mutex);
    // Without this flag and its signal, the deflating task would wait for another piece forever.
    written = true;
    changed.notify_all();
  };
  const auto deflate_text = [&] {
    std::unique_lock lock(mutex);
    deflating = true;
    for (;;) {
      changed.wait(lock, [&] { return !waiting.empty() || written; });
      // The wait ends with a piece or with `written`, so an empty list here means the end. Pieces
      // still queued when the writing stops are deflated first.
      if (waiting.empty()) return;
      std::string piece = std::move(waiting.front());
      waiting.pop_front();
      changed.notify_all();
      // Deflating runs unlocked so that the writer can go on meanwhile. A single task takes the
      // pieces from the front, which keeps them in the order that the checksum and the stream
      // depend on.
      lock.unlock();
      // After a failure the pieces are still taken but skipped. If the task stopped instead, the
      // writer would wait for good once the queue was full.
      if (ok) {
        // Each call continues from the checksum so far, so the result is that of the whole text.
        out.crc = deflate::crc32(piece, out.crc);
        out.size += piece.size();
        ok = stream->write(piece, out.deflated);
      }
      piece.clear();
      lock.lock();
      spare.push_back(std::move(piece));
    }
  };
  pool::run_beside(write_text, deflate_text);
  // Writes the end of the stream, so it comes after the last piece, and only if no piece failed.
  if (ok) ok = stream->finish(out.deflated);
  if (!ok) return std::unexpected("zip finish: " + ok.error());
  return out;
}

}  // namespace

std::string write_project_json(const doc::Document& project) {
  std::string out;
  // The callback takes nothing out, so the whole text gathers in `out`.
  write_project_json_to(project, out, [](const std::string&) {});
  return out;
}

doc::DocResult<std::vector<std::pair<std::string_view, doc::SharedBytes>>> kept_assets(
    const doc::Document& project) {
  // Names of files that some import uses. An asset that no node imports is left out of a save
  // unless it is a font. The views here and in the result point into the project, so the result
  // must not outlive it.
  std::set<std::string_view> imported;
  for (const doc::Node& n : project.nodes) {
    if (const auto* import = std::get_if<doc::kind::Import>(&n.kind)) imported.insert(import->asset);
  }
  std::vector<std::pair<std::string_view, doc::SharedBytes>> out;
  for (const auto& [path, asset] : project.assets) {
    if (!path.starts_with(kFontsPrefix) && !imported.contains(path)) continue;
    doc::DocResult<doc::SharedBytes> bytes = asset.load();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.emplace_back(path, std::move(*bytes));
  }
  return out;
}

std::expected<std::string, std::string> project_archive(const doc::Document& project) {
  // JSON has no form for infinity or NaN, so such a node is named here before any work is done.
  for (const doc::Node& n : project.nodes) {
    if (!doc::all_finite(n))
      return std::unexpected(
          fmt::format("node {} holds a number that isn't finite, which a project can't keep", n.id));
  }
  // Has to come before the entries are made: packed() gives a stream only for an asset that has
  // been loaded, and this loads each one that is kept.
  auto kept = kept_assets(project);
  if (!kept) return std::unexpected(doc::display_doc_error(kept.error()));
  auto document = packed_project_json(project);
  if (!document) return std::unexpected(std::move(document.error()));
  std::vector<zip_io::NewEntry> entries;
  // The data is left empty because the text was deflated already and exists only as this packed
  // stream.
  entries.push_back({.name = "project.json",
                     .data = {},
                     .options = {},
                     .packed = zip_io::Packed{
                         .deflated = document->deflated, .crc = document->crc, .size = document->size}});
  // Adds up sizes before compression, which is what read_entries adds up when the project is
  // opened.
  std::uint64_t files = document->size;
  for (const auto& [path, bytes] : *kept) {
    // A file unchanged since the project was read keeps the stream it had:
    // a copy instead of a compression on every save.
    entries.push_back(
        {.name = path, .data = *bytes, .packed = project.assets.at(std::string(path)).packed()});
    files += bytes->size();
  }
  // Whatever is saved opens again: what no archive may inflate to is
  // refused before compressing, the rest once the archive's size is known.
  if (auto beyond = beyond_reading(files, std::numeric_limits<std::uint64_t>::max()))
    return std::unexpected(std::move(*beyond));
  auto archive = zip_io::write_archive(entries);
  if (!archive) return archive;
  // Checked again with the real size, as a small archive may inflate to less than the total: files
  // that compress very well can pass the first check and fail here.
  if (auto beyond = beyond_reading(files, archive->size())) return std::unexpected(std::move(*beyond));
  return archive;
}

std::string read_only_message(std::string_view shown_path) {
  return std::string(shown_path) +
         " is read-only; nothing was saved (make it writable, or save a copy elsewhere with -o)";
}

std::string display_save_error(const SaveError& e) {
  switch (e.kind) {
    case SaveError::Kind::Archive:
      return e.text;
    case SaveError::Kind::Exists:
      return e.path.string() + " already exists; pass --overwrite to replace it";
    case SaveError::Kind::ReadOnly:
      return read_only_message(e.path.string());
    case SaveError::Kind::Write:
      break;
  }
  return "writing " + e.path.string() + ": " + e.error.message();
}

namespace {

// Whether the file a save would replace is one this process may not write.
bool read_only_target(const std::filesystem::path& target) {
  const std::filesystem::path real = atomic_file::replaced_file(target);
  struct stat st {};
  // A target that doesn't exist or is no regular file isn't called read-only; the save goes on and
  // reports its own error.
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // AT_EACCESS asks with the effective user, the one that writing would use. Only a refusal for
  // lack of permission counts, not other failures of the call.
  return ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

}  // namespace

std::expected<void, SaveError> save_project(const doc::Document& project, const std::filesystem::path& target,
                                            bool same_file, const SaveOptions& options,
                                            const std::function<void()>& saved) {
  // Saving back to the file the project came from is a replacement that needs no --overwrite.
  const bool replace = options.overwrite || same_file;
  // Refused before the archive is built: a refusal costs nothing.
  if (!options.dry_run && replace && read_only_target(target))
    return std::unexpected(SaveError{SaveError::Kind::ReadOnly, target, {}, {}});
  auto bytes = project_archive(project);
  if (!bytes) return std::unexpected(SaveError{SaveError::Kind::Archive, target, bytes.error(), {}});
  // A dry run still builds the archive, so it reports whatever would stop that, but it doesn't
  // look at whether the target exists or may be written.
  if (options.dry_run) return {};
  struct stat st {};
  if (!replace && ::stat(target.c_str(), &st) == 0)
    return std::unexpected(SaveError{SaveError::Kind::Exists, target, {}, {}});
  const auto failed = [&](std::error_code ec) {
    // A file may appear at the target after the check above. It then gets the same error as one
    // that was there from the start.
    if (ec == std::errc::file_exists) return SaveError{SaveError::Kind::Exists, target, {}, {}};
    return SaveError{SaveError::Kind::Write, target, {}, ec};
  };
  std::expected<atomic_file::PendingFile, std::error_code> file =
      atomic_file::PendingFile::create(target, replace);
  if (!file) return std::unexpected(failed(file.error()));
  if (std::error_code ec = file->write(*bytes)) return std::unexpected(failed(ec));
  // `saved` is handed to the commit alone, so a save that fails earlier, or a dry run, doesn't
  // call it.
  if (std::error_code ec = file->commit(saved)) return std::unexpected(failed(ec));
  return {};
}

}  // namespace corvantile::project
