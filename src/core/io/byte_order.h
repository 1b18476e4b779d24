#pragma once

#include <cstdint>
#include <string>

// Little-endian fields appended to a byte string, as the ZIP and gzip
// formats store their numbers.
namespace corvantile::byte_order {

// The low 16 bits of `v`, least significant byte first.
inline void append_le16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// The low 32 bits of `v`, least significant byte first.
inline void append_le32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace corvantile::byte_order
