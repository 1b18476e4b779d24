#pragma once

// Hand-made ZIP archives for tests of readers: what our writer never
// produces (foreign name encodings, other methods, forged sizes and CRCs,
// damaged headers, repeated names).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/io/deflate.h"
#include "core/io/zip_io.h"

namespace corvantile::testing {

// A hand-made archive, for what our writer never produces: foreign name
// encodings, other methods, forged sizes, damaged headers.
struct RawEntry {
  std::string name{};     // stored bytes
  std::string content{};  // the uncompressed data
  std::uint16_t method = zip_io::kStored;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc{};   // default: the content's
  std::optional<std::uint64_t> size{};  // default: the content's
  std::string payload{};                // default: the content stored or deflated
  bool zip64 = false;                   // sizes and offset in a ZIP64 extra field
  // The index of an earlier entry whose local header and data this one's
  // central record points at (no data of its own): entries that overlap.
  std::optional<std::size_t> shares{};
};

inline void le(std::string& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string build_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  std::vector<std::size_t> offsets;
  for (const RawEntry& e : entries) {
    std::string payload = e.payload;
    if (payload.empty() && !e.content.empty()) {
      payload = e.method == zip_io::kDeflate ? deflate::compress_raw(e.content).value() : e.content;
    }
    const std::uint32_t crc = e.crc.value_or(deflate::crc32(e.content));
    const std::uint64_t size = e.size.value_or(e.content.size());
    const std::size_t offset = e.shares ? offsets.at(*e.shares) : out.size();
    offsets.push_back(offset);
    const auto header = [&](bool in_directory) {  // the part both headers share, from "version needed"
      const bool wide = in_directory && e.zip64;
      std::string f;
      le(f, 20, 2);
      le(f, e.flags, 2);
      le(f, e.method, 2);
      le(f, 0, 2);
      le(f, 0x21, 2);
      le(f, crc, 4);
      le(f, wide ? 0xFFFFFFFF : payload.size(), 4);
      le(f, wide ? 0xFFFFFFFF : size, 4);
      le(f, e.name.size(), 2);
      le(f, wide ? 28 : 0, 2);
      return f;
    };
    if (!e.shares) out += std::string("PK\x03\x04", 4) + header(false) + e.name + payload;
    central += std::string("PK\x01\x02", 4);
    le(central, 0x0314, 2);
    central += header(true);
    le(central, 0, 2);  // comment length
    le(central, 0, 2);  // disk
    le(central, 0, 2);  // internal attributes
    le(central, 0, 4);  // external attributes
    le(central, e.zip64 ? 0xFFFFFFFF : offset, 4);
    central += e.name;
    if (e.zip64) {
      le(central, 1, 2);
      le(central, 24, 2);
      le(central, size, 8);
      le(central, payload.size(), 8);
      le(central, offset, 8);
    }
  }
  const std::size_t cd_offset = out.size();
  out += central;
  out += std::string("PK\x05\x06", 4);
  le(out, 0, 4);
  le(out, entries.size(), 2);
  le(out, entries.size(), 2);
  le(out, central.size(), 4);
  le(out, cd_offset, 4);
  le(out, 0, 2);
  return out;
}

}  // namespace corvantile::testing
