/*
 * Checks Base64 encoding against fixed vectors and random bytes, and contrasts two decoders. The
 * lenient one skips what it cannot use and always yields bytes, while the strict one returns
 * either bytes or a message naming the problem. Encoded text must read back the same through both.
 */
#include "core/io/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corvantile::base64 {
namespace {

TEST(Base64, EncodesTheRfcVectors) {
  // The last row reaches both non-alphanumeric symbols: FB FF splits into the six-bit values 62,
  // 63 and 60, which are +, / and 8.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode_lenient(text), bytes) << text;
    auto strict = decode_strict(text);
    ASSERT_TRUE(strict) << text << ": " << strict.error();
    EXPECT_EQ(*strict, bytes);
  }
  // Appending must keep what the buffer already holds.
  std::string out = "data:,";
  encode_append("foo", out);
  EXPECT_EQ(out, "data:,Zm9v");
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::mt19937 rng(7);
  // Lengths 0 to 299 cover all three remainders modulo 3, and so all padding forms. The fixed seed
  // makes a failure repeatable.
  for (std::size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string text = encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decode_lenient(text), bytes);
    auto strict = decode_strict(text);
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(*strict, bytes);
  }
}

TEST(Base64, LenientDecodingOfDataUris) {
  const std::pair<std::string, std::string> cases[] = {
      {"+/8=", "\xFB\xFF"},
      {"-_8", "\xFB\xFF"},           // URL-safe symbols, no padding
      {"Zm9v\r\nYmFy\n", "foobar"},  // line breaks
      {" Z m 9 v ", "foo"},          // spaces anywhere
      {"Zm9vYg", "foob"},            // two trailing symbols give one byte
      {"Zm9vY", "foo"},              // a single trailing symbol gives nothing
      {"Zm9=vYmE=", "fooba"},        // padding in the middle is skipped too
      {"Zh==", "f"},                 // stray low bits are dropped
      {"*#!", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_lenient(text), bytes) << text;
}

TEST(Base64, StrictDecodingErrors) {
  // Leftover bits in the last symbol must be zero. In Zh== the h is 33, binary 100001, and its low
  // four bits are not part of the byte, so only Zg== is accepted for "f".
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Zm9vY===", "Invalid symbol 61, offset 5."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9vYmFyZ", "Invalid input length: 9"},
      {"Zm9", "Invalid padding"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8=", "Zm8=" /* valid */},
      {"Zh==", "Invalid last symbol 104 ('h') at offset 1, decoded as 33."},
      {"Zm9vYmF=", "Invalid last symbol 70 ('F') at offset 6, decoded as 5."},
  };
  for (const auto& [text, message] : cases) {
    auto r = decode_strict(text);
    // A row whose message equals its text marks valid input.
    if (message == text) {
      EXPECT_TRUE(r) << text;
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), message) << text;
    }
  }
  EXPECT_EQ(decode_strict("").value(), "");
}

}  // namespace
}  // namespace corvantile::base64
