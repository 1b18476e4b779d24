#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ZIP archives in memory: reading entries whole with bounds against zip bombs
// (our own reader of the central directory and local headers, inflating
// through the deflate module), and writing archives with fixed entry settings
// so that the same input gives the same bytes (our own writer too, laid out
// and flagged as libzip 1.7 lays out these settings, with the deflate streams
// zlib gives at memory level 9, so archives keep the bytes they had when
// libzip wrote them). Entry names are
// data: nothing here touches the file system. Bytes travel in std::string /
// std::string_view.
namespace corvantile::zip_io {

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;

// One entry as the central directory describes it.
struct EntryInfo {
  // The stored name taken unchanged when it is valid UTF-8, else decoded from
  // code page 437 (whatever the language-encoding flag says).
  std::string name;
  std::uint64_t size = 0;             // uncompressed, as declared
  std::uint64_t compressed_size = 0;  // as declared
  std::uint16_t method = 0;           // kStored, kDeflate or another code as stored
  bool encrypted = false;
  std::uint32_t crc = 0;

  // The name ends in '/' or '\'.
  bool is_directory() const;
  // Stored or Deflate, and not encrypted: what `Archive::read` can read.
  bool readable() const;
};

// An entry's data as a raw deflate stream already made: the stream, and the
// CRC-32 and length of the data it inflates to. What a writer copies instead
// of compressing the data again.
struct Packed {
  std::string_view deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Bounds of one entry read.
struct ReadLimits {
  std::uint64_t max_size = std::uint64_t{2} << 30;  // uncompressed bytes
  // Uncompressed bytes per compressed byte. Deflate itself cannot exceed
  // about 1032:1, so a higher declared ratio is a forged size. 0: no limit.
  std::uint64_t max_ratio = 1100;
};

struct ReadError {
  enum class Stage {
    Open,  // the entry cannot be opened: encrypted, another method, damaged local header
    Data,  // its data fails: CRC or size mismatch, inflate error, a limit
  };
  Stage stage = Stage::Open;
  std::string message;  // what is wrong, e.g. "CRC-32 does not match"; names no entry
};

// A read-only archive over bytes held by the caller, which must outlive it.
// Not for use by several threads at once.
class Archive {
 public:
  // Reads the end records and the central directory (ZIP64 included; bytes in
  // front of the archive are allowed). Error texts such as "not a ZIP archive
  // (no end of central directory record)".
  static std::expected<Archive, std::string> open(std::string_view bytes);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // All entries in central-directory order; an entry's index is its position.
  const std::vector<EntryInfo>& entries() const;
  // Index of the first entry whose name equals `name` byte for byte.
  std::optional<std::size_t> find(std::string_view name) const;
  // The entry's data whole, inflated and checked against its CRC-32 and
  // declared size. Limits are checked against the declared sizes before
  // anything is allocated, and the data may never run past its declared size.
  std::expected<std::string, ReadError> read(std::size_t index, const ReadLimits& limits = {});
  // Everything `read` checks before it inflates: the entry can be opened,
  // its data lies within the archive and its declared sizes keep the limits.
  std::expected<void, ReadError> check(std::size_t index, const ReadLimits& limits = {}) const;
  // A Deflate entry's stream as it lies in the archive, with the CRC-32 and
  // size the directory declares, when `check` passes it; none for a stored
  // entry or one that fails. Nothing is inflated: the stream is only as
  // sound as a `read` of the entry shows.
  std::optional<Packed> packed(std::size_t index) const;
  // The first two entries (by index, the smaller first) whose local headers
  // and data overlap in the archive: a forged archive that inflates one
  // stream many times. Entries without a readable local header are left
  // out (reading them fails).
  std::optional<std::pair<std::size_t, std::size_t>> overlapping() const;
  // The first entry (by index) whose name, as `entries` gives it, an earlier
  // entry has too, with that earlier entry: (earlier, later). Readers differ
  // in which of the two they take, so one archive would hold two contents.
  std::optional<std::pair<std::size_t, std::size_t>> repeated_name() const;

 private:
  struct Impl;
  std::expected<std::uint64_t, ReadError> data_start(std::size_t index, const ReadLimits& limits) const;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Settings of one entry written. The defaults are the fixed settings of the
// archives this program writes: Deflate at level 6, 1980-01-01 00:00:00,
// a regular file with mode 0644 recorded for a Unix host.
// The memory level of zlib's compressor for Deflate entries, which decides
// the stream's bytes as much as the level does.
inline constexpr int kEntryMemoryLevel = 9;

struct EntryOptions {
  std::uint16_t method = kDeflate;  // kStored or kDeflate
  int level = 6;                    // 1 to 9, for Deflate
  std::uint16_t dos_time = 0x0000;  // MS-DOS time: 00:00:00
  std::uint16_t dos_date = 0x0021;  // MS-DOS date: 1980-01-01
  std::uint32_t unix_mode = 0100644;
};

struct NewEntry {
  std::string_view name;  // UTF-8; non-ASCII names get the language-encoding flag
  std::string_view data;
  EntryOptions options{};
  // For a Deflate entry: the data's stream made already (by this writer at
  // the entry's level, for the same bytes), written as it is in place of
  // `data`, which is then not read.
  std::optional<Packed> packed{};
};

// Writes an archive of the entries in the given order, without comment,
// extra fields or ZIP64 records, and returns its bytes. The entries are
// compressed side by side on the worker pool. Fails (texts starting
// "zip entry {name}: " or "zip finish: ") on a name that is empty, repeated,
// not UTF-8, holds a NUL byte or another control character than a tab or a
// line break ("… Invalid argument") or is 65,536 bytes or longer, on bad options,
// on more than 65,535 entries, and when an entry or the archive would reach
// 4 GiB, which needs ZIP64. Nothing but the limits of the format fails.
std::expected<std::string, std::string> write_archive(std::span<const NewEntry> entries);

}  // namespace corvantile::zip_io
