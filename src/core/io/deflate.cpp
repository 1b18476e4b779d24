#include "core/io/deflate.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "core/io/byte_order.h"
#include "core/util/hugepages.h"

namespace corvantile::deflate {
namespace {

// zlib counts in `uInt`; larger inputs are fed in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Grows a buffer that the compressor is about to fill, without clearing it first.
void grow_for_output(std::string& s, std::size_t n) {
  s.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

// Appends the raw deflate stream of `bytes` to `out`.
// With `room_for_all` the output gets the whole bound up front (one
// allocation); without, it grows as the stream does, for callers that keep
// `out` long after and would carry the bound's slack.
std::expected<void, std::string> deflate_append(std::string_view bytes, int level, std::string& out,
                                                int mem_level = 8, bool room_for_all = true) {
  if (level < 0 || level > 9) return std::unexpected(fmt::format("deflate: level {} is not 0 to 9", level));
  if (mem_level < 1 || mem_level > 9)
    return std::unexpected(fmt::format("deflate: memory level {} is not 1 to 9", mem_level));
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(std::string("deflate: out of memory"));
  }
  const std::size_t start = out.size();
  // deflateBound is an upper bound for the whole input given at once; the
  // pieces of a huge input add a few bytes each, hence the margin.
  const std::size_t bound = deflateBound(&s, bytes.size()) + 16 * (bytes.size() / kMaxPiece + 1);
  constexpr std::size_t kFirstRoom = std::size_t{64} << 10;
  grow_for_output(out, start + (room_for_all ? bound : std::min(bound, kFirstRoom)));
  std::size_t in_pos = 0;
  std::size_t out_pos = start;
  int rc = Z_OK;
  do {
    const std::size_t piece = std::min(bytes.size() - in_pos, kMaxPiece);
    const bool last = in_pos + piece == bytes.size();
    s.next_in = const_cast<unsigned char*>(bytes_of(bytes) + in_pos);
    s.avail_in = static_cast<uInt>(piece);
    do {
      const std::size_t room = std::min(out.size() - out_pos, kMaxPiece);
      s.next_out = reinterpret_cast<unsigned char*>(out.data() + out_pos);
      s.avail_out = static_cast<uInt>(room);
      rc = ::deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
      out_pos += room - s.avail_out;
      if (rc == Z_STREAM_ERROR) break;
      if (s.avail_out == 0 && out_pos == out.size())
        grow_for_output(out, out.size() + std::max<std::size_t>(4096, (out.size() - start) / 2));
    } while (last ? rc != Z_STREAM_END : s.avail_in > 0);
    in_pos += piece;
  } while (in_pos < bytes.size() && rc != Z_STREAM_ERROR);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) {
    out.resize(start);
    return std::unexpected(std::string("deflate: stream error"));
  }
  out.resize(out_pos);
  return {};
}

int window_bits(Wrapper w) {
  switch (w) {
    case Wrapper::Raw:
      return -MAX_WBITS;
    case Wrapper::Zlib:
      return MAX_WBITS;
    case Wrapper::Gzip:
      return MAX_WBITS + 16;
    case Wrapper::Auto:
      break;
  }
  return MAX_WBITS + 32;
}

struct Outcome {
  std::string out;
  std::optional<InflateError> error;  // none when the stream decoded cleanly
};

InflateError fault(InflateError::Kind kind, std::string message) {
  return InflateError{kind, std::move(message)};
}

// How much deflate data can inflate to at most: 258 bytes from a 2-bit
// code at best, 1032 times the data's size.
constexpr std::size_t kMaxRatio = 1032;

// The scratch window of a stream that is only measured.
constexpr std::size_t kWindow = std::size_t{1} << 18;

// The inflate loop of every entry. `strict_limit`: the output may not
// exceed `max_output` (an error); otherwise decoding just stops there.
// `keep_output` off: the output goes through a small window and only its
// size is counted (`Outcome::out` then holds nothing of it; the count is
// `produced`).
Outcome run_inflate(std::string_view in, Wrapper wrapper, std::size_t max_output, bool strict_limit,
                    std::size_t size_hint, bool keep_output = true, std::size_t* produced_out = nullptr) {
  Outcome r;
  if (wrapper == Wrapper::Auto) wrapper = is_gzip(in) ? Wrapper::Gzip : Wrapper::Zlib;
  z_stream s{};
  if (inflateInit2(&s, window_bits(wrapper)) != Z_OK) {
    r.error = fault(InflateError::Kind::NoMemory, "inflate: out of memory");
    return r;
  }
  // One byte beyond the limit tells an overlong stream from one that ends
  // exactly at the limit.
  const std::size_t ceiling = strict_limit && max_output < SIZE_MAX ? max_output + 1 : max_output;
  std::size_t in_pos = 0;
  std::size_t produced = 0;
  if (!keep_output) grow_for_output(r.out, kWindow);
  for (;;) {
    std::size_t out_piece = 0;
    unsigned char* out_at = nullptr;
    if (keep_output) {
      if (produced == r.out.size()) {
        if (produced >= ceiling) break;
        // The first buffer holds the expected size and one byte more.
        std::size_t grow = produced == 0 && size_hint > 0 && size_hint < SIZE_MAX
                               ? size_hint + 1
                               : std::max<std::size_t>({produced, in.size() * 2, 1 << 16});
        grow_for_output(r.out, produced + std::min(grow, ceiling - produced));
        // A large output is written once, front to back: huge pages spare
        // most of its page faults.
        hugepages::advise(r.out.data() + produced, r.out.size() - produced);
      }
      out_piece = std::min(r.out.size() - produced, kMaxPiece);
      out_at = reinterpret_cast<unsigned char*>(r.out.data() + produced);
    } else {
      if (produced >= ceiling) break;
      out_piece = std::min(kWindow, ceiling - produced);
      out_at = reinterpret_cast<unsigned char*>(r.out.data());
    }
    const std::size_t in_piece = std::min(in.size() - in_pos, kMaxPiece);
    s.next_in = const_cast<unsigned char*>(bytes_of(in) + in_pos);
    s.avail_in = static_cast<uInt>(in_piece);
    s.next_out = out_at;
    s.avail_out = static_cast<uInt>(out_piece);
    const int rc = ::inflate(&s, Z_NO_FLUSH);
    in_pos += in_piece - s.avail_in;
    produced += out_piece - s.avail_out;
    if (rc == Z_STREAM_END) {
      // Another gzip member may follow; anything else after the end is ignored.
      std::string_view rest = in.substr(in_pos);
      if (wrapper == Wrapper::Gzip && is_gzip(rest) && inflateReset(&s) == Z_OK) continue;
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      if (s.avail_out == 0) continue;  // output full: grow
      r.error = fault(InflateError::Kind::Truncated, "compressed data ends early");
    } else if (rc == Z_NEED_DICT) {
      r.error = fault(InflateError::Kind::Corrupt, "compressed data needs a preset dictionary");
    } else if (rc == Z_MEM_ERROR) {
      r.error = fault(InflateError::Kind::NoMemory, "inflate: out of memory");
    } else {
      r.error = fault(InflateError::Kind::Corrupt, s.msg != nullptr ? s.msg : "invalid compressed data");
    }
    break;
  }
  inflateEnd(&s);
  if (produced_out != nullptr) *produced_out = produced;
  r.out.resize(keep_output ? std::min(produced, max_output) : 0);
  if (strict_limit && !r.error && produced > max_output) {
    r.error = fault(InflateError::Kind::TooLarge,
                    fmt::format("inflated data exceeds the limit of {} bytes", max_output));
  }
  return r;
}

}  // namespace

std::expected<std::string, std::string> compress_raw(std::string_view bytes, int level) {
  std::string out;
  if (auto ok = deflate_append(bytes, level, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<void, std::string> append_raw(std::string_view bytes, int level, int mem_level,
                                            std::string& out) {
  return deflate_append(bytes, level, out, mem_level, false);
}

std::expected<std::string, std::string> gzip_member(std::string_view bytes, int level) {
  static constexpr char kHeader[10] = {'\x1F', '\x8B', '\x08', 0, 0, 0, 0, 0, 0, '\xFF'};
  std::string out(kHeader, sizeof kHeader);
  if (auto ok = deflate_append(bytes, level, out); !ok) return std::unexpected(ok.error());
  byte_order::append_le32(out, crc32(bytes));
  byte_order::append_le32(out, static_cast<std::uint32_t>(bytes.size() & 0xFFFFFFFFu));
  return out;
}

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  uLong c = crc;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    c = ::crc32(c, bytes_of(bytes), static_cast<uInt>(piece));
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(c);
}

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '\x1F' && bytes[1] == '\x8B';
}

std::expected<std::string, InflateError> inflate(std::string_view bytes, Wrapper wrapper,
                                                 std::size_t max_output, std::size_t size_hint) {
  // A stream of unknown size that could inflate beyond the limit (a
  // decompression bomb, or just a large drawing) is measured first through
  // a small window: one past the limit refuses it without holding any of
  // it, and a stream within it is then inflated into one buffer of its
  // size.
  if (size_hint == 0 && bytes.size() > max_output / kMaxRatio) {
    std::size_t size = 0;
    Outcome measured = run_inflate(bytes, wrapper, max_output, true, 0, /*keep_output=*/false, &size);
    if (measured.error) return std::unexpected(std::move(*measured.error));
    size_hint = size;
  }
  Outcome r = run_inflate(bytes, wrapper, max_output, true, size_hint);
  if (r.error) return std::unexpected(std::move(*r.error));
  return std::move(r.out);
}

std::string inflate_head(std::string_view bytes, Wrapper wrapper, std::size_t max_output) {
  return run_inflate(bytes, wrapper, max_output, false, 0).out;
}

struct ZlibStream::State {
  z_stream z{};
  bool finished = false;
  ~State() { deflateEnd(&z); }
};

ZlibStream::ZlibStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZlibStream::ZlibStream(ZlibStream&&) noexcept = default;
ZlibStream& ZlibStream::operator=(ZlibStream&&) noexcept = default;
ZlibStream::~ZlibStream() = default;

std::expected<ZlibStream, std::string> ZlibStream::open(int level) {
  if (level < 0 || level > 9) return std::unexpected(fmt::format("deflate: level {} is not 0 to 9", level));
  auto state = std::make_unique<State>();
  // deflateEnd in the state's destructor is harmless on a stream that
  // failed to open.
  if (deflateInit(&state->z, level) != Z_OK) return std::unexpected(std::string("deflate: out of memory"));
  return ZlibStream(std::move(state));
}

std::expected<ZlibStream, std::string> ZlibStream::open_raw(int level, int mem_level) {
  if (level < 0 || level > 9) return std::unexpected(fmt::format("deflate: level {} is not 0 to 9", level));
  if (mem_level < 1 || mem_level > 9)
    return std::unexpected(fmt::format("deflate: memory level {} is not 1 to 9", mem_level));
  auto state = std::make_unique<State>();
  if (deflateInit2(&state->z, level, Z_DEFLATED, -MAX_WBITS, mem_level, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string("deflate: out of memory"));
  return ZlibStream(std::move(state));
}

namespace {

// Runs deflate over the input with `flush` until it has taken all of it
// (and, for Z_FINISH, ended the stream), appending to `out`.
std::expected<void, std::string> pump(z_stream& z, std::string_view bytes, int flush, std::string& out) {
  unsigned char buffer[16384];
  std::size_t in_pos = 0;
  for (;;) {
    const std::size_t piece = std::min(bytes.size() - in_pos, kMaxPiece);
    z.next_in = const_cast<unsigned char*>(bytes_of(bytes) + in_pos);
    z.avail_in = static_cast<uInt>(piece);
    const bool last = in_pos + piece == bytes.size();
    int rc = Z_OK;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      rc = ::deflate(&z, last ? flush : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return std::unexpected(std::string("deflate: stream error"));
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (last && flush == Z_FINISH && rc != Z_STREAM_END));
    in_pos += piece;
    if (last) return {};
  }
}

}  // namespace

std::expected<void, std::string> ZlibStream::write(std::string_view bytes, std::string& out) {
  if (state_->finished) return std::unexpected(std::string("deflate: the stream has ended"));
  return pump(state_->z, bytes, Z_NO_FLUSH, out);
}

std::expected<void, std::string> ZlibStream::finish(std::string& out) {
  if (state_->finished) return std::unexpected(std::string("deflate: the stream has ended"));
  state_->finished = true;
  return pump(state_->z, {}, Z_FINISH, out);
}

}  // namespace corvantile::deflate
