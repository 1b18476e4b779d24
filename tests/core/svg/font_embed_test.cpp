#include "core/svg/font_embed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvantile::font_embed {
namespace {

void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>((v >> 8) & 0xFF);
  b[at + 1] = static_cast<char>(v & 0xFF);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xFFFF);
}

// A font's table directory at `o` with a "head" record and an "OS/2"
// record whose table holds `fs` at byte 8.
std::string font_at(std::string b, std::size_t o, std::uint16_t fs) {
  const std::size_t dir = o + 12, os2 = dir + 32;
  b.resize(std::max(b.size(), os2 + 16), '\0');
  put32(b, o, 0x00010000);
  put16(b, o + 4, 2);
  b.replace(dir, 4, "head");
  b.replace(dir + 16, 4, "OS/2");
  put32(b, dir + 16 + 8, static_cast<std::uint32_t>(os2));
  put16(b, os2 + 8, fs);
  return b;
}

TEST(FontEmbedding, FsTypeDecides) {
  struct Case {
    std::uint16_t fs;
    bool restricted;
  };
  for (const Case c : {Case{0x0002, true}, Case{0x0302, true}, Case{0x0004, false}, Case{0x0008, false},
                       Case{0x0000, false}, Case{0x000A, false}}) {
    EXPECT_EQ(font_embedding_restricted(font_at("", 0, c.fs)), c.restricted) << c.fs;
  }
}

TEST(FontEmbedding, CollectionsAreJudgedByTheirFirstFont) {
  std::string ttc(16, '\0');
  ttc.replace(0, 4, "ttcf");
  put32(ttc, 12, 64);
  std::string restricted = font_at(font_at(ttc, 64, 0x0002), 256, 0x0000);
  EXPECT_TRUE(font_embedding_restricted(restricted));
  std::string allowed = font_at(font_at(ttc, 64, 0x0000), 256, 0x0002);
  EXPECT_FALSE(font_embedding_restricted(allowed));
}

TEST(FontEmbedding, UnreadableTablesPassWithoutReadingOutOfRange) {
  const std::string good = font_at("", 0, 0x0002);
  // Every truncation of a restricted font: once the OS/2 field is cut off
  // the file passes (and is judged later by whether a face can be read).
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(font_fs_type(good.substr(0, n)).has_value(), n >= good.size() - 6) << n;
  }
  // Offsets near the top of the 32-bit range must not wrap.
  std::string wrap = good;
  put32(wrap, 12 + 16 + 8, 0xFFFFFFFA);
  EXPECT_FALSE(font_fs_type(wrap));
  std::string ttc(16, '\0');
  ttc.replace(0, 4, "ttcf");
  put32(ttc, 12, 0xFFFFFFFF);
  EXPECT_FALSE(font_fs_type(ttc));
  // A table count far beyond the file.
  std::string many = good;
  put16(many, 4, 0xFFFF);
  EXPECT_EQ(font_fs_type(many), 0x0002);
  put16(many, 12 + 16, 0);  // no OS/2 tag any more
  EXPECT_FALSE(font_fs_type(many));
}

TEST(FontEmbedding, MutatedDirectoriesStayInRange) {
  // Random bytes written over the directory of a font and of a collection,
  // each read from an exactly sized heap copy: the sanitizers catch any
  // read past the end.
  std::string ttc(16, '\0');
  ttc.replace(0, 4, "ttcf");
  put32(ttc, 12, 16);
  const std::vector<std::string> bases{font_at("", 0, 0x0002), font_at(ttc, 16, 0x0002)};
  std::mt19937 rng(7);
  for (const std::string& base : bases) {
    for (int round = 0; round < 2000; ++round) {
      std::string b = base;
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<char>(rng() & 0xFF);
      b.resize(rng() % (b.size() + 1));
      const auto copy = std::make_unique<char[]>(b.size());
      std::copy(b.begin(), b.end(), copy.get());
      (void)font_fs_type(std::string_view(copy.get(), b.size()));
    }
  }
}

}  // namespace
}  // namespace corvantile::font_embed
