/*
 * Checks compression and decompression in raw, zlib and gzip framing, from byte layout to failure
 * handling. Most tests compress generated text, then inflate it with a byte limit and compare, and
 * an outside gzip and Python confirm that the framing is not merely self-consistent. The must()
 * helpers unwrap results so that the tests can chain calls. Two ways of inflating are contrasted:
 * inflate() fails as a whole, while inflate_head() returns whatever prefix it could decode.
 */
#include "core/io/deflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::deflate {
namespace {

// Text-like bytes (compressible) with some noise.
std::string sample(std::size_t n, unsigned seed = 1) {
  // A fixed seed gives the same bytes for the same arguments, which the size and equality checks
  // rely on.
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    s +=
        "<path d=\"M " + std::to_string(rng() % 1000) + " " + std::to_string(rng() % 1000) + " L 3 4 Z\"/>\n";
  }
  // The loop adds whole lines and may overshoot, so the text is cut to exactly n bytes, possibly
  // in the middle of a line.
  s.resize(n);
  return s;
}

// A failure is recorded but does not end the test; the caller goes on with an empty string. The
// message is evaluated only on failure, so error() is not called on a good result.
std::string must(std::expected<std::string, std::string> r) {
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(*r) : std::string();
}

// Same for inflate(), whose error is a struct with a kind and a message rather than a plain
// string.
std::string must(std::expected<std::string, InflateError> r) {
  EXPECT_TRUE(r) << r.error().message;
  return r ? std::move(*r) : std::string();
}

TEST(Deflate, GzipMemberIsFramedByteForByte) {
  const std::string svg = sample(100000);
  const std::string gz = must(gzip_member(svg));
  // A gzip member has 10 header bytes and 8 trailer bytes around its body. Stopping here keeps the
  // substr offsets below in range.
  ASSERT_GT(gz.size(), 18u);
  // The explicit length is needed because the header contains zero bytes, which would end a plain
  // literal early.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
  const std::string trailer = gz.substr(gz.size() - 8);
  const std::uint32_t crc = crc32(svg);
  const std::uint32_t len = static_cast<std::uint32_t>(svg.size());
  // The trailer holds the CRC and then the input length, both least significant byte first, so
  // byte i is the value shifted right by 8 * i.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(trailer[i]), (crc >> (8 * i)) & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(trailer[4 + i]), (len >> (8 * i)) & 0xFF);
  }
  // The body is exactly the raw stream at level 6, and the same input gives the same bytes.
  EXPECT_EQ(gz.substr(10, gz.size() - 18), must(compress_raw(svg, 6)));
  EXPECT_EQ(gz, must(gzip_member(svg)));
  EXPECT_EQ(must(inflate(gz, Wrapper::Gzip, svg.size())), svg);
  EXPECT_EQ(must(inflate(gz, Wrapper::Auto, svg.size())), svg);
}

TEST(Deflate, OutsideToolsAcceptOurGzip) {
  testing::TempDir dir;
  const std::string svg = sample(70000, 3);
  auto file = dir.write("a.svgz", must(gzip_member(svg)));
  // Empty input must still give a complete member that gzip accepts.
  auto empty = dir.write("empty.svgz", must(gzip_member("")));
  testing::RunOptions opts;
  opts.args = {"-t", file.string(), empty.string()};
  auto r = testing::run_program("/usr/bin/gzip", opts);
  EXPECT_EQ(r.status, 0) << r.err;
  dir.write("a.svg", svg);
  auto py = testing::run_python(
      "import gzip,sys\n"
      "a=gzip.decompress(open(sys.argv[1],'rb').read())\n"
      "b=open(sys.argv[2],'rb').read()\n"
      "print('same' if a==b else 'differ')\n",
      {file.string(), (dir / "a.svg").string()});
  EXPECT_EQ(py.out, "same\n") << py.err;
}

TEST(Deflate, RawRoundTripsAtEveryLevel) {
  std::mt19937 rng(5);
  // Random bytes hardly compress, so this input exercises output that is about as large as its
  // source.
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string inputs[] = {"", "a", sample(1 << 20), noise};
  for (const std::string& in : inputs) {
    for (int level : {0, 1, 6, 9}) {
      const std::string z = must(compress_raw(in, level));
      EXPECT_EQ(must(inflate(z, Wrapper::Raw, in.size())), in) << in.size() << " at level " << level;
    }
  }
  EXPECT_LT(must(compress_raw(sample(1 << 20), 6)).size(), (1u << 20) / 3);
  // zlib itself takes -1 as its default level, but compress_raw() refuses it along with 10.
  for (int bad : {-1, 10}) {
    auto r = compress_raw("x", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "deflate: level " + std::to_string(bad) + " is not 0 to 9");
  }
}

TEST(Deflate, ZlibStreamsAndConcatenatedGzipMembers) {
  // The length is given because the stream contains a zero byte.
  const std::string zlib_hello("x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15", 13);
  EXPECT_EQ(must(inflate(zlib_hello, Wrapper::Zlib, 100)), "hello");
  EXPECT_EQ(must(inflate(zlib_hello, Wrapper::Auto, 100)), "hello");
  // A gzip file may hold several members in a row, and their contents are joined.
  const std::string two = must(gzip_member("first ")) + must(gzip_member("second"));
  EXPECT_EQ(must(inflate(two, Wrapper::Gzip, 100)), "first second");
  // Bytes after the last member are ignored, as gzip does.
  EXPECT_EQ(must(inflate(must(gzip_member("data")) + "trailing junk", Wrapper::Gzip, 100)), "data");
}

TEST(Deflate, InflateErrors) {
  const std::string text = sample(50000);
  const std::string raw = must(compress_raw(text));
  const std::string gz = must(gzip_member(text));
  std::string bad_crc = gz;
  // The last 8 bytes are 4 of CRC and 4 of length, so size - 6 falls in the CRC and leaves the
  // length intact.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  std::string bad_len = gz;
  // This hits the third length byte. Flipping its low bit turns 50000 into 115536, while the CRC
  // still matches.
  bad_len[bad_len.size() - 2] ^= 0x01;
  using Kind = InflateError::Kind;
  struct Case {
    const char* what;
    std::string bytes;
    Wrapper wrapper;
    std::size_t limit;
    Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {"truncated raw", raw.substr(0, raw.size() / 2), Wrapper::Raw, 1 << 20, Kind::Truncated,
       "compressed data ends early"},
      {"truncated gzip", gz.substr(0, gz.size() - 4), Wrapper::Gzip, 1 << 20, Kind::Truncated,
       "compressed data ends early"},
      {"empty input", "", Wrapper::Gzip, 100, Kind::Truncated, "compressed data ends early"},
      {"reserved block type", std::string("\x07\x00", 2), Wrapper::Raw, 100, Kind::Corrupt,
       "invalid block type"},
      {"not zlib", "plain text", Wrapper::Zlib, 100, Kind::Corrupt, "incorrect header check"},
      {"crc", bad_crc, Wrapper::Gzip, 1 << 20, Kind::Corrupt, "incorrect data check"},
      {"length", bad_len, Wrapper::Gzip, 1 << 20, Kind::Corrupt, "incorrect length check"},
      {"limit", gz, Wrapper::Gzip, text.size() - 1, Kind::TooLarge,
       "inflated data exceeds the limit of " + std::to_string(text.size() - 1) + " bytes"},
  };
  for (const Case& c : cases) {
    auto r = inflate(c.bytes, c.wrapper, c.limit);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
  // Together with the "limit" row this fixes the boundary: 49999 fails for 50000 bytes of text,
  // 50000 succeeds.
  EXPECT_TRUE(inflate(gz, Wrapper::Gzip, text.size()));  // exactly at the limit
}

TEST(Deflate, BombIsStoppedAtTheLimit) {
  // 64 MiB of zeros deflate to about 64 KiB; only limit + 1 bytes are ever produced.
  const std::string zeros(std::size_t{64} << 20, '\0');
  // The limit below is 1 MiB, a 64th of the real size.
  const std::string bomb = must(compress_raw(zeros, 9));
  EXPECT_LT(bomb.size(), 100000u);
  auto r = inflate(bomb, Wrapper::Raw, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "inflated data exceeds the limit of 1048576 bytes");
}

TEST(Deflate, HeadKeepsWhatDecodedCleanly) {
  const std::string text = sample(200000);
  const std::string gz = must(gzip_member(text));
  // Here the limit is a place to cut, not an error as in inflate().
  EXPECT_EQ(inflate_head(gz, Wrapper::Gzip, 32768), text.substr(0, 32768));
  EXPECT_EQ(inflate_head(gz, Wrapper::Gzip, 1 << 20), text);
  // A stream cut short gives a clean prefix of the text, never more than it holds.
  const std::string cut = inflate_head(gz.substr(0, gz.size() / 2), Wrapper::Gzip, 1 << 20);
  // The lower bound proves that data decoded before the cut is kept; an empty result would also
  // pass as a prefix.
  EXPECT_GT(cut.size(), 1000u);
  EXPECT_LT(cut.size(), text.size());
  EXPECT_EQ(cut, text.substr(0, cut.size()));
  // The magic bytes match but the rest of the header does not, so nothing was decoded.
  EXPECT_EQ(inflate_head("\x1F\x8B garbage", Wrapper::Gzip, 32768), "");
  EXPECT_EQ(inflate_head("", Wrapper::Gzip, 32768), "");
}

TEST(Deflate, Crc32AndMagic) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  // Passing an earlier CRC as the second argument continues it, so two pieces give the same value
  // as the whole string.
  EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
  EXPECT_TRUE(is_gzip("\x1F\x8B"));
  EXPECT_FALSE(is_gzip("\x1F"));
  EXPECT_FALSE(is_gzip("<svg"));
}

}  // namespace
}  // namespace corvantile::deflate
