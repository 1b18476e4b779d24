#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

// Deflate compression and inflation over zlib, and the gzip member framing
// of compressed SVG. Bytes travel in std::string / std::string_view.
namespace corvantile::deflate {

// The container around a deflate stream.
enum class Wrapper {
  Raw,   // bare deflate data (RFC 1951)
  Zlib,  // RFC 1950
  Gzip,  // RFC 1952; members written one after the other are read as one
  Auto,  // gzip when the data starts with 1F 8B, zlib otherwise
};

// A raw deflate stream of the bytes at compression level 0 to 9. Fails only
// on a level outside that range or when memory runs out.
std::expected<std::string, std::string> compress_raw(std::string_view bytes, int level = 6);

// Appends the raw deflate stream of the bytes at compression level 0 to 9 to
// `out`, with zlib's memory level `mem_level` (1 to 9; `compress_raw` uses 8),
// which decides the stream's bytes as much as the level does. `out` grows as
// the stream does, not by the worst case up front. On failure `out` is as it
// was.
std::expected<void, std::string> append_raw(std::string_view bytes, int level, int mem_level,
                                            std::string& out);

// One gzip member framed by us, byte for byte: the header 1F 8B 08 00
// 00 00 00 00 00 FF (deflate, no flags, time 0, no extra flags, system 255),
// the raw deflate stream of the bytes at `level`, then the CRC-32 of the bytes
// and their length modulo 2^32, both 32-bit little-endian.
std::expected<std::string, std::string> gzip_member(std::string_view bytes, int level = 6);

// CRC-32 (the ZIP and gzip polynomial), continuing from `crc`.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

// Whether the bytes start with the gzip magic 1F 8B.
bool is_gzip(std::string_view bytes);

struct InflateError {
  enum class Kind {
    Corrupt,    // the decoder's own message, e.g. "invalid block type", "incorrect data check"
    Truncated,  // "compressed data ends early"
    TooLarge,   // "inflated data exceeds the limit of {max_output} bytes"
    NoMemory,   // "inflate: out of memory"
  };
  Kind kind = Kind::Corrupt;
  std::string message;
};

// Inflates a whole stream. Bytes after the end of the stream (after the last
// gzip member) are ignored, as gzip does. Fails on corrupt data, on data that
// ends early, and as soon as the output would grow beyond `max_output` bytes.
// `size_hint`, when known, is the expected output size (memory is reserved
// for it up to the limit).
std::expected<std::string, InflateError> inflate(std::string_view bytes, Wrapper wrapper,
                                                 std::size_t max_output, std::size_t size_hint = 0);

// Inflates at most `max_output` bytes and returns what decoded cleanly up to
// the limit, the end of the stream or the first fault, whichever comes first.
// Never fails; a broken stream just gives a shorter (maybe empty) result.
std::string inflate_head(std::string_view bytes, Wrapper wrapper, std::size_t max_output);

// A zlib-framed (RFC 1950) deflate stream compressed piece by piece, for
// data too large to hold uncompressed: every call appends the compressed
// bytes produced so far to the caller's buffer.
class ZlibStream {
 public:
  // Fails on a level outside 0 to 9 or when memory runs out.
  static std::expected<ZlibStream, std::string> open(int level);
  // A raw stream (no framing): the same bytes as `append_raw` at this level
  // and memory level makes of all the pieces at once, however they are cut.
  // Fails also on a memory level outside 1 to 9.
  static std::expected<ZlibStream, std::string> open_raw(int level, int mem_level);
  ZlibStream(ZlibStream&&) noexcept;
  ZlibStream& operator=(ZlibStream&&) noexcept;
  ~ZlibStream();

  std::expected<void, std::string> write(std::string_view bytes, std::string& out);
  // Ends the stream; nothing may be written after it.
  std::expected<void, std::string> finish(std::string& out);

 private:
  struct State;
  explicit ZlibStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvantile::deflate
