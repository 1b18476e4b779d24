/*
 * Reads ZIP archives from bytes in memory and builds new ones as a string. Opening finds the end
 * record, then turns the central directory into a list of entries; local headers and data are not
 * looked at until an entry is used, when `data_start` checks them against the directory and the
 * caller's limits. The archive holds a view, so the bytes must outlive it. Writing checks all
 * entries first, compresses them in parallel, then lays out headers, data, directory and end
 * record in one pass. ZIP64 is understood when reading but not written.
 */
#include "core/io/zip_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include "core/io/byte_order.h"
#include "core/io/deflate.h"
#include "core/util/pool.h"
#include "core/util/utf8.h"

namespace corvantile::zip_io {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Takes a name that is valid UTF-8 as it is, whatever the entry's flags say, and reads anything
// else as code page 437. A lone byte 0x81 is not valid UTF-8, so it takes table index 1 and
// becomes U+00FC.
std::string decode_name(std::string_view raw) {
  if (utf8::is_valid(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      utf8::append(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

// Whether size > packed * ratio, without overflow; ratio 0 means no limit.
bool exceeds_ratio(std::uint64_t size, std::uint64_t packed, std::uint64_t ratio) {
  // Divides instead of multiplying, as packed * ratio could pass 64 bits. With ratio 100 and 10
  // packed bytes, size 1000 gives quotient 10 and remainder 0 and passes, while 1001 leaves
  // remainder 1 and exceeds. Zero packed bytes allow only size 0.
  if (ratio == 0) return false;
  const std::uint64_t q = size / ratio;
  return q > packed || (q == packed && size % ratio != 0);
}

// Little-endian fields of the archive, read within its bytes.
std::uint64_t le(std::string_view b, std::size_t pos, int n) {
  // Goes from the highest byte down, so the bytes 50 4B give 0x4B50. There is no range check: the
  // caller must know that `pos + n` lies within `b`.
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
  return v;
}

// The position is compared first so that the subtraction cannot wrap; a position past the end just
// gives false.
bool has_signature(std::string_view b, std::size_t pos, std::uint32_t sig) {
  return pos <= b.size() && b.size() - pos >= 4 && le(b, pos, 4) == sig;
}

// Signatures as `le` reads them: 0x04034b50 is stored as the bytes 50 4B 03 04.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
// The sizes cover the fixed part of each record; names, extra fields and comments come after it.
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocator64Size = 20;
constexpr std::size_t kEnd64Size = 56;

// Where the central directory lies, from the end records.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;  // in the file, after the shift below
  std::uint64_t size = 0;
  std::uint64_t shift = 0;  // bytes in front of the archive (a self-extractor stub)
};

// Finds the end record from the back of the file, replaces its values with the ZIP64 ones if a
// locator stands before it, and then works out where the directory really lies. On success the
// directory's range is inside the file and its entry count is plausible for its size.
std::expected<Directory, std::string> find_directory(std::string_view b) {
  const std::string not_zip = "not a ZIP archive (no end of central directory record)";
  if (b.size() < kEndSize) return std::unexpected(not_zip);
  // The end record is the last thing in the file but for a comment of up to 64 KiB.
  const std::size_t lowest = b.size() - kEndSize > 0xFFFF ? b.size() - kEndSize - 0xFFFF : 0;
  // In a file of 100000 bytes the search runs from 99978 down to 34443, which is 65535 lower. The
  // match nearest the end of the file wins.
  std::size_t end = b.size() - kEndSize;
  for (;; --end) {
    // The declared comment must fit in the file, which rules out many chance matches of the
    // signature inside a comment.
    if (has_signature(b, end, kEndSig) && end + kEndSize + le(b, end + 20, 2) <= b.size()) break;
    if (end == lowest) return std::unexpected(not_zip);
  }
  Directory d;
  d.entries = le(b, end + 10, 2);
  d.size = le(b, end + 12, 4);
  d.offset = le(b, end + 16, 4);
  std::uint64_t directory_end = end;  // where the directory should stop
  if (end >= kLocator64Size && has_signature(b, end - kLocator64Size, kLocator64Sig)) {
    // ZIP64: the record sits right before its locator (its stated offset
    // would not see a stub in front of the archive).
    std::uint64_t record = le(b, end - kLocator64Size + 8, 8);
    // Where a record of the usual 56 bytes would start. If the signature is not there, the offset
    // stated in the locator is tried instead.
    const std::size_t expected = end - kLocator64Size >= kEnd64Size ? end - kLocator64Size - kEnd64Size : 0;
    if (!has_signature(b, expected, kEnd64Sig)) {
      if (record >= b.size() || !has_signature(b, static_cast<std::size_t>(record), kEnd64Sig)) {
        return std::unexpected(std::string("damaged ZIP64 end of central directory record"));
      }
    } else {
      record = expected;
    }
    // `record` is below the file size on both paths, so the sum cannot overflow.
    if (record + kEnd64Size > b.size())
      return std::unexpected(std::string("damaged ZIP64 end of central directory record"));
    const auto r = static_cast<std::size_t>(record);
    d.entries = le(b, r + 32, 8);
    d.size = le(b, r + 40, 8);
    d.offset = le(b, r + 48, 8);
    // With ZIP64 the directory stops at this record and not at the ordinary end record.
    directory_end = record;
  }
  // The size is tested first so that the subtraction after it cannot wrap.
  if (d.size > directory_end || d.offset > directory_end - d.size) {
    return std::unexpected(std::string("central directory lies outside the file"));
  }
  // The directory is taken to end right at `directory_end`, and any difference from the stated
  // offset is data in front. With an end of 1500, a size of 200 and a stated offset of 1000, the
  // shift is 300 and the directory starts at 1300.
  d.shift = directory_end - d.size - d.offset;
  d.offset += d.shift;
  // Each entry needs at least 46 bytes, so this also keeps the memory `open` reserves in
  // proportion to the file, whatever count is declared.
  if (d.entries > d.size / kCentralSize) {
    return std::unexpected(std::string("central directory is too small for its entry count"));
  }
  return d;
}

}  // namespace

bool EntryInfo::is_directory() const {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The same two conditions `data_start` tests first. A true result says nothing yet about the local
// header or the data.
bool EntryInfo::readable() const {
  return !encrypted && (method == kStored || method == kDeflate);
}

// `entries` and `local_offsets` run in parallel: index i is the same entry in both. `bytes` is not
// owned.
struct Archive::Impl {
  std::string_view bytes;
  std::vector<EntryInfo> entries;
  std::vector<std::uint64_t> local_offsets;  // in the file, shift included
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// Reads the central directory alone. One damaged record fails the whole archive, since the start
// of the next record depends on the lengths in this one.
std::expected<Archive, std::string> Archive::open(std::string_view bytes) {
  auto dir = find_directory(bytes);
  if (!dir) return std::unexpected(dir.error());
  auto impl = std::make_unique<Impl>();
  impl->bytes = bytes;
  impl->entries.reserve(static_cast<std::size_t>(dir->entries));
  impl->local_offsets.reserve(static_cast<std::size_t>(dir->entries));
  std::size_t pos = static_cast<std::size_t>(dir->offset);
  const std::size_t stop = static_cast<std::size_t>(dir->offset + dir->size);
  for (std::uint64_t k = 0; k < dir->entries; ++k) {
    const auto damaged = [&] {
      return std::unexpected(fmt::format("central directory entry {} is damaged", k + 1));
    };
    // `pos` never passes `stop`, because the length test below is made before the step at the end
    // of the loop; the subtractions rely on that.
    if (stop - pos < kCentralSize || !has_signature(bytes, pos, kCentralSig)) return damaged();
    const std::size_t name_len = le(bytes, pos + 28, 2);
    const std::size_t extra_len = le(bytes, pos + 30, 2);
    const std::size_t comment_len = le(bytes, pos + 32, 2);
    if (stop - pos - kCentralSize < name_len + extra_len + comment_len) return damaged();
    EntryInfo e;
    const auto flags = static_cast<std::uint16_t>(le(bytes, pos + 8, 2));
    e.method = static_cast<std::uint16_t>(le(bytes, pos + 10, 2));
    e.encrypted = (flags & 0x0041) != 0;  // traditional or strong encryption
    e.crc = static_cast<std::uint32_t>(le(bytes, pos + 16, 4));
    e.compressed_size = le(bytes, pos + 20, 4);
    e.size = le(bytes, pos + 24, 4);
    std::uint64_t local = le(bytes, pos + 42, 4);
    e.name = decode_name(bytes.substr(pos + kCentralSize, name_len));
    // ZIP64 extra field: the 64-bit values of the fields saturated above, in this order.
    std::size_t x = pos + kCentralSize + name_len;
    const std::size_t x_end = x + extra_len;
    // A block whose length runs past the extra field ends the walk without an error, and the
    // values read so far stand.
    while (x_end - x >= 4) {
      const std::uint64_t id = le(bytes, x, 2);
      const std::size_t len = le(bytes, x + 2, 2);
      if (x_end - x - 4 < len) break;
      if (id == 0x0001) {
        std::size_t f = x + 4;
        const std::size_t f_end = f + len;
        for (std::uint64_t* field : {&e.size, &e.compressed_size, &local}) {
          // Only saturated fields have a 64-bit value, and these are packed without gaps. If just
          // `compressed_size` is 0xFFFFFFFF, its value is the first 8 bytes of the block, not the
          // second.
          if (*field != 0xFFFFFFFFu) continue;
          if (f_end - f < 8) return damaged();
          *field = le(bytes, f, 8);
          f += 8;
        }
      }
      x += 4 + len;
    }
    impl->entries.push_back(std::move(e));
    // The shift is added once here, so the rest of the code can use the offset directly as an
    // index into `bytes`.
    impl->local_offsets.push_back(local + dir->shift);
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  return Archive(std::move(impl));
}

const std::vector<EntryInfo>& Archive::entries() const {
  return impl_->entries;
}

// Compares the decoded name exactly, case included. Where a name is repeated, the first entry in
// directory order is found.
std::optional<std::size_t> Archive::find(std::string_view name) const {
  const auto& es = impl_->entries;
  auto it = std::find_if(es.begin(), es.end(), [&](const EntryInfo& e) { return e.name == name; });
  if (it == es.end()) return std::nullopt;
  return static_cast<std::size_t>(it - es.begin());
}

// The common gate for `check`, `packed` and `read`: returns where the entry's data begins, after
// making sure that `compressed_size` bytes from there lie in the archive. Callers can therefore
// cut out the data without further tests.
std::expected<std::uint64_t, ReadError> Archive::data_start(std::size_t index,
                                                            const ReadLimits& limits) const {
  using Stage = ReadError::Stage;
  auto fail = [](Stage stage, std::string message) {
    return std::unexpected(ReadError{stage, std::move(message)});
  };
  if (index >= impl_->entries.size()) return fail(Stage::Open, fmt::format("there is no entry {}", index));
  const EntryInfo& e = impl_->entries[index];
  const std::string_view b = impl_->bytes;
  if (e.encrypted) return fail(Stage::Open, "encrypted entries are not supported");
  if (e.method != kStored && e.method != kDeflate) {
    return fail(Stage::Open, fmt::format("compression method {} is not supported", e.method));
  }
  // The local header must be there and agree on the method.
  const std::uint64_t local = impl_->local_offsets[index];
  // The tests run from left to right: the header must lie within the bytes before its signature
  // and method are read.
  if (local > b.size() || b.size() - local < kLocalSize ||
      !has_signature(b, static_cast<std::size_t>(local), kLocalSig) ||
      le(b, static_cast<std::size_t>(local) + 8, 2) != e.method) {
    return fail(Stage::Open, "damaged local header");
  }
  // The name and extra lengths come from the local header, whose extra field may differ in length
  // from the one in the directory. The sizes and CRC used are the directory's.
  const std::uint64_t start = local + kLocalSize + le(b, static_cast<std::size_t>(local) + 26, 2) +
                              le(b, static_cast<std::size_t>(local) + 28, 2);
  if (start > b.size() || b.size() - start < e.compressed_size) {
    return fail(Stage::Data, "entry data runs past the end of the archive");
  }
  // Tested on the declared size, before anything is inflated; `read` then holds the real output to
  // that size.
  if (e.size > limits.max_size) {
    return fail(Stage::Data,
                fmt::format("uncompressed size {} exceeds the limit of {} bytes", e.size, limits.max_size));
  }
  if (exceeds_ratio(e.size, e.compressed_size, limits.max_ratio)) {
    return fail(Stage::Data, fmt::format("{} bytes packed into {} exceed the compression ratio limit of {}:1",
                                         e.size, e.compressed_size, limits.max_ratio));
  }
  return start;
}

// Makes the tests that need no decompression. An entry that passes can still fail in `read` on its
// stream, its real length or its CRC-32.
std::expected<void, ReadError> Archive::check(std::size_t index, const ReadLimits& limits) const {
  auto start = data_start(index, limits);
  if (!start) return std::unexpected(std::move(start.error()));
  return {};
}

std::optional<Packed> Archive::packed(std::size_t index) const {
  // The largest size and ratio 0 switch both limits off, leaving the structural checks. Nothing is
  // inflated here, so limits on the output are up to whoever inflates the stream.
  const ReadLimits unbounded{.max_size = std::numeric_limits<std::uint64_t>::max(), .max_ratio = 0};
  auto start = data_start(index, unbounded);
  if (!start || impl_->entries[index].method != kDeflate) return std::nullopt;
  const EntryInfo& e = impl_->entries[index];
  // The stream is a view into the archive's bytes, and the CRC-32 and size are what the directory
  // declares.
  return Packed{
      impl_->bytes.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(e.compressed_size)),
      e.crc, e.size};
}

// Looks for two entries that claim the same bytes, taking each one's range from its local header
// to the end of its data. Gives one pair of indices, the smaller first, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> Archive::overlapping() const {
  const std::string_view b = impl_->bytes;
  struct Span {
    std::uint64_t begin, end;
    std::size_t index;
  };
  std::vector<Span> spans;
  spans.reserve(impl_->entries.size());
  for (std::size_t i = 0; i < impl_->entries.size(); ++i) {
    const std::uint64_t local = impl_->local_offsets[i];
    // An entry without a readable local header fails when it is read.
    if (local > b.size() || b.size() - local < kLocalSize ||
        !has_signature(b, static_cast<std::size_t>(local), kLocalSig))
      continue;
    const std::uint64_t start = local + kLocalSize + le(b, static_cast<std::size_t>(local) + 26, 2) +
                                le(b, static_cast<std::size_t>(local) + 28, 2);
    spans.push_back({local, start + impl_->entries[i].compressed_size, i});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) {
    return x.begin != y.begin ? x.begin < y.begin : x.index < y.index;
  });
  // After sorting by start, comparing neighbours is enough: if no range starts before its
  // predecessor ends, no two can meet. For 0-100, 100-180 and 150-200 the third starts before 180
  // and is reported with the second. Entries sharing one local header are caught too, as a range
  // is at least 30 bytes long.
  for (std::size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].begin < spans[k - 1].end)
      return std::pair{std::min(spans[k - 1].index, spans[k].index),
                       std::max(spans[k - 1].index, spans[k].index)};
  }
  return std::nullopt;
}

// Sorts indices instead of entries, by name and then by position, so equal names become neighbours
// with the earlier entry first.
std::optional<std::pair<std::size_t, std::size_t>> Archive::repeated_name() const {
  const auto& es = impl_->entries;
  std::vector<std::size_t> order(es.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return es[x].name != es[y].name ? es[x].name < es[y].name : x < y;
  });
  std::optional<std::pair<std::size_t, std::size_t>> first;
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (es[order[k]].name != es[order[k - 1]].name) continue;
    // Keeps the pair whose second entry comes earliest in the directory. For the names a, b, b, a
    // the pairs are (0, 3) and (1, 2), and (1, 2) is returned.
    if (!first || order[k] < first->second) first = std::pair{order[k - 1], order[k]};
  }
  return first;
}

// Returns the entry's data only if its length and CRC-32 both match the directory. A failure
// yields an error and no partial data.
std::expected<std::string, ReadError> Archive::read(std::size_t index, const ReadLimits& limits) {
  using Stage = ReadError::Stage;
  auto fail = [](Stage stage, std::string message) {
    return std::unexpected(ReadError{stage, std::move(message)});
  };
  auto start = data_start(index, limits);
  if (!start) return std::unexpected(std::move(start.error()));
  const EntryInfo& e = impl_->entries[index];
  const std::string_view b = impl_->bytes;
  const std::string_view packed =
      b.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(e.compressed_size));
  std::string out;
  if (e.method == kStored) {
    if (e.compressed_size != e.size) return fail(Stage::Data, "stored size differs from the declared size");
    out.assign(packed);
  } else {
    // The declared size is both the limit and the reserve hint. Output that would go past it ends
    // the inflation at once, and `data_start` has already held that size to the caller's limits.
    auto inflated = deflate::inflate(packed, deflate::Wrapper::Raw, static_cast<std::size_t>(e.size),
                                     static_cast<std::size_t>(e.size));
    if (!inflated) {
      if (inflated.error().kind == deflate::InflateError::Kind::TooLarge) {
        return fail(Stage::Data, "data longer than the declared size");
      }
      return fail(Stage::Data, inflated.error().message);
    }
    // The inflater accepts a stream that ends below its limit, so a short result has to be caught
    // here.
    if (inflated->size() != e.size) return fail(Stage::Data, "data shorter than the declared size");
    out = std::move(*inflated);
  }
  // Taken over the uncompressed bytes, for stored and deflated entries alike.
  if (deflate::crc32(out) != e.crc) return fail(Stage::Data, "CRC-32 does not match");
  return out;
}

namespace {

// The highest 32-bit value is itself excluded by the >= tests, because in a size or offset field
// it marks a value kept in the ZIP64 extra field, as `open` reads it.
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;

// The length of an entry's data.
std::uint64_t data_size(const NewEntry& e) {
  // For an entry handed in packed this is the uncompressed size that came with it, not the length
  // of its stream.
  return e.packed ? e.packed->size : e.data.size();
}

// Checks what can be told from one entry alone. The functions that write headers rely on it: a
// name length that fits 16 bits, a data size that fits 32, and a known method.
std::expected<void, std::string> check_entry(const NewEntry& e) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("zip entry {}: {}", e.name, why));
  };
  if (e.name.empty()) return fail("the name is empty");
  if (e.name.find('\0') != std::string_view::npos) return fail("the name holds a NUL byte");
  if (!utf8::is_valid(e.name)) return fail("the name is not UTF-8");
  if (e.name.size() > 0xFFFF) return fail("a name of 65536 bytes or more does not fit an entry");
  if (e.options.method != kStored && e.options.method != kDeflate) {
    return fail(fmt::format("compression method {} is not stored (0) or deflate (8)", e.options.method));
  }
  // The level matters for a packed entry too, since `general_flags` derives its bits from it.
  if (e.options.method == kDeflate && (e.options.level < 1 || e.options.level > 9)) {
    return fail(fmt::format("deflate level {} is not 1 to 9", e.options.level));
  }
  if (e.packed && e.options.method != kDeflate) return fail("a packed stream needs the deflate method");
  if (data_size(e) >= kZip32Limit) return fail("4 GiB or more needs ZIP64, which this writer does not write");
  return {};
}

using byte_order::append_le16;
using byte_order::append_le32;

// A name of ASCII alone goes without the language-encoding flag.
bool plain_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A control character other than a tab or a line break: such a name reads
// as code page 437, not as UTF-8, and is refused as libzip refused it.
bool has_control_byte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
}

// The general-purpose flags: bit 11 for a UTF-8 name beyond ASCII, and for
// deflate the level class in bits 1-2 (fast below 3, maximum above 7).
std::uint16_t general_flags(const NewEntry& e) {
  // Levels 1 and 2 give 0x0004, 3 to 7 add nothing, 8 and 9 give 0x0002. A name beyond ASCII at
  // level 9 gives 0x0802.
  std::uint16_t flags = plain_name(e.name) ? 0 : 0x0800;
  if (e.options.method == kDeflate) {
    if (e.options.level < 3)
      flags |= 0x0004;
    else if (e.options.level > 7)
      flags |= 0x0002;
  }
  return flags;
}

// Version 2.0 for deflate and for folders, 1.0 for everything else.
std::uint16_t version_needed(const NewEntry& e) {
  // The value is ten times the version. A trailing '/' is what marks a folder here; a backslash
  // does not count, unlike in `EntryInfo::is_directory`.
  return e.options.method == kDeflate || e.name.ends_with('/') ? 20 : 10;
}

// The fields a local header and its central record both hold, from the
// version needed to the CRC-32.
void put_shared_fields(const NewEntry& e, std::uint32_t crc, std::string& out) {
  // One function writes these for both records, so the two cannot disagree. The CRC-32 is known
  // before the header is written, as the streams are finished first, so no data descriptor has to
  // follow the data.
  append_le16(out, version_needed(e));
  append_le16(out, general_flags(e));
  append_le16(out, e.options.method);
  append_le16(out, e.options.dos_time);
  append_le16(out, e.options.dos_date);
  append_le32(out, crc);
}

// The high byte names the system. 3 for Unix is what makes readers take the upper half of the
// external attributes as a file mode.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix, version 6.3

// What `append_entry` learns about an entry and the central directory needs later, when the stream
// itself is gone.
struct Written {
  std::uint64_t offset = 0;  // of the local header
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
};

// An entry's data as it goes into the archive, with its CRC-32: its deflate
// stream (made here, or handed in) or the data itself.
struct Stream {
  std::string made;  // a stream compressed here
  // May point into `made` of the same object, so a Stream must not be moved or copied once it is
  // filled.
  std::string_view bytes;
  std::uint32_t crc = 0;
};

// Fills in one of three ways: a packed entry's stream and CRC-32 are taken over as given, a stored
// entry is viewed in place, and only a deflate entry with plain data is compressed into `made`. In
// the first two cases the caller's data must stay alive until it has been copied out.
std::expected<void, std::string> make_stream(const NewEntry& e, Stream& s) {
  if (e.packed) {
    s.bytes = e.packed->deflated;
    s.crc = e.packed->crc;
    return {};
  }
  s.crc = deflate::crc32(e.data);
  if (e.options.method != kDeflate) {
    s.bytes = e.data;
    return {};
  }
  // Memory level 9: the streams archives have always carried.
  if (auto ok = deflate::append_raw(e.data, e.options.level, kEntryMemoryLevel, s.made); !ok)
    return std::unexpected("zip finish: " + ok.error());
  // Set after compression has finished, since `made` may move its buffer while it grows.
  s.bytes = s.made;
  return {};
}

// The local header and data of one entry, appended to `out`.
Written append_entry(const NewEntry& e, const Stream& s, std::string& out) {
  Written w;
  // Taken before anything is appended, so it is the position of the signature that follows.
  w.offset = out.size();
  w.crc = s.crc;
  w.packed = s.bytes.size();
  append_le32(out, 0x04034b50);
  put_shared_fields(e, w.crc, out);
  // The 0 never leaves this code: a stream that long also brings `out` to the limit, and
  // `write_archive` fails right after this call.
  append_le32(out, w.packed < kZip32Limit ? w.packed : 0);
  append_le32(out, data_size(e));
  append_le16(out, static_cast<std::uint32_t>(e.name.size()));
  append_le16(out, 0);  // no extra field
  out.append(e.name);
  out.append(s.bytes);
  return w;
}

// Repeats the entry's fields for the directory and adds its mode and the offset of its local
// header. The order of the calls is the record's layout, 46 bytes before the name.
void append_central_record(const NewEntry& e, const Written& w, std::string& out) {
  append_le32(out, 0x02014b50);
  append_le16(out, kMadeByUnix);
  put_shared_fields(e, w.crc, out);
  append_le32(out, w.packed);
  append_le32(out, data_size(e));
  append_le16(out, static_cast<std::uint32_t>(e.name.size()));
  append_le16(out, 0);  // extra field
  append_le16(out, 0);  // comment
  append_le16(out, 0);  // disk
  append_le16(out, 0);  // internal attributes
  // The mode goes into the upper 16 bits: 0100644 octal, or 0x81A4, becomes 0x81A40000. Widening
  // first keeps the shift clear of the sign bit.
  append_le32(out, static_cast<std::uint64_t>(e.options.unix_mode) << 16);
  // Fits 32 bits, because `write_archive` gives up as soon as the output reaches the limit.
  append_le32(out, w.offset);
  out.append(e.name);
}

constexpr std::string_view kTooLarge = "zip finish: the archive reaches 4 GiB, which needs ZIP64";

}  // namespace

// Builds the archive or fails as a whole; no partial archive is returned. All names and options
// are checked before any compression starts.
std::expected<std::string, std::string> write_archive(std::span<const NewEntry> entries) {
  if (entries.size() > 0xFFFF)
    return std::unexpected(
        fmt::format("zip finish: {} entries are more than 65535, which needs ZIP64", entries.size()));
  for (const NewEntry& e : entries) {
    if (auto ok = check_entry(e); !ok) return std::unexpected(ok.error());
  }
  // Holds views of the names in `entries` and compares them byte by byte, so names that differ in
  // case alone are both accepted.
  std::unordered_set<std::string_view> names;
  for (const NewEntry& e : entries) {
    if (has_control_byte(e.name))
      return std::unexpected(fmt::format("zip entry {}: Invalid argument", e.name));
    if (!names.insert(e.name).second)
      return std::unexpected(fmt::format("zip entry {}: File already exists", e.name));
  }

  // Sized up front and not resized afterwards: `bytes` may point into `made` of the same element,
  // and the parallel calls write into these slots.
  std::vector<Stream> streams(entries.size());
  std::vector<std::expected<void, std::string>> made(entries.size());
  // Call k touches only slot k of both vectors, so the calls need no lock between them.
  pool::run_chunks(entries.size(), [&](std::size_t k) { made[k] = make_stream(entries[k], streams[k]); });
  // Goes through the results in entry order, so the error reported does not depend on which call
  // failed first.
  for (auto& m : made)
    if (!m) return std::unexpected(std::move(m.error()));
  std::string out;
  std::vector<Written> written;
  written.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Each stream is dropped once copied.
    written.push_back(append_entry(entries[k], streams[k], out));
    // Swapping with an empty string gives the memory back, which clear() would not promise. The
    // stream's `bytes` may dangle from here on; the directory is built from `written` instead.
    std::string().swap(streams[k].made);
    // Tested after each entry, so a too large archive ends early and the offsets recorded so far
    // fit 32 bits.
    if (out.size() >= kZip32Limit) return std::unexpected(std::string(kTooLarge));
  }
  // The directory follows the last entry and the end record follows the directory, so
  // `find_directory` computes a shift of 0 for these archives.
  const std::uint64_t directory_at = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) append_central_record(entries[i], written[i], out);
  const std::uint64_t directory_size = out.size() - directory_at;
  append_le32(out, 0x06054b50);
  append_le16(out, 0);  // this disk
  append_le16(out, 0);  // the directory's disk
  // The count is written twice: entries on this disk, then entries in all. They are equal, as the
  // archive is a single piece.
  append_le16(out, static_cast<std::uint32_t>(entries.size()));
  append_le16(out, static_cast<std::uint32_t>(entries.size()));
  append_le32(out, directory_size);
  append_le32(out, directory_at);
  append_le16(out, 0);  // no comment
  // The directory and end record count towards the limit as well. This also rejects a directory
  // size or offset that did not fit the 32-bit fields just written.
  if (out.size() >= kZip32Limit) return std::unexpected(std::string(kTooLarge));
  return out;
}

}  // namespace corvantile::zip_io
