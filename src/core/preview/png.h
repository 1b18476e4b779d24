#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/io/deflate.h"

// PNG encoding of 8-bit RGBA images fed row by row (colour type 6, no
// interlace); each row takes the filter (none, sub or up) with the smallest
// sum of magnitudes, and the image data is compressed as it comes.
namespace corvantile::png {

class Encoder {
 public:
  // Starts an image of the given size (both at least 1).
  static std::expected<Encoder, std::string> start(std::uint32_t width, std::uint32_t height);

  // Adds whole rows (width · 4 bytes each) in order.
  std::expected<void, std::string> add_rows(std::span<const std::uint8_t> rgba);

  // The finished file; fails when not every row was given.
  std::expected<std::string, std::string> finish();

 private:
  Encoder(std::uint32_t width, std::uint32_t height, deflate::ZlibStream stream);
  void flush_chunks(bool all);

  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t rows_done_ = 0;
  deflate::ZlibStream stream_;
  std::string file_;
  std::string compressed_;
  std::string previous_;
  std::string filtered_;
};

}  // namespace corvantile::png
