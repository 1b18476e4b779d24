/*
 * Reads the embedding flags straight from the raw bytes of a font: it searches the table directory
 * for one record, follows that record's offset to the value, and the restriction test masks the
 * result.
 */
#include "core/svg/font_embed.h"

namespace corvantile::font_embed {

namespace {

std::uint64_t be16(std::string_view b, std::uint64_t at) {
  return (std::uint64_t{static_cast<unsigned char>(b[at])} << 8) | static_cast<unsigned char>(b[at + 1]);
}

std::uint64_t be32(std::string_view b, std::uint64_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}

}  // namespace

std::optional<std::uint16_t> font_fs_type(std::string_view b) {
  const std::uint64_t n = b.size();
  std::uint64_t o = 0;
  if (n >= 16 && b.starts_with("ttcf")) o = be32(b, 12);
  // Testing o against n first keeps the unsigned n - o from wrapping.
  if (o > n || n - o < 6) return std::nullopt;
  const std::uint64_t tables = be16(b, o + 4);
  for (std::uint64_t i = 0; i < tables; ++i) {
    // Records of 16 bytes follow a 12-byte header, so i = 2 in a plain font gives 12 + 32 = 44.
    const std::uint64_t rec = o + 12 + 16 * i;
    if (rec + 4 > n) break;  // neither this record nor any later one fits
    if (b.substr(rec, 4) != "OS/2") continue;
    if (rec + 12 > n) return std::nullopt;
    const std::uint64_t q = be32(b, rec + 8);
    if (q + 10 > n) return std::nullopt;
    return static_cast<std::uint16_t>(be16(b, q + 8));
  }
  return std::nullopt;
}

bool font_embedding_restricted(std::string_view bytes) {
  const auto fs = font_fs_type(bytes);
  return fs && (*fs & 0x000F) == 2;
}

}  // namespace corvantile::font_embed
