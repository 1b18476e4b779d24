/*
 * Builds an image file in memory as rows arrive. Starting writes the signature and header chunk;
 * each added row is filtered against its left pixel or the row above and passed to one zlib
 * stream, whose output gathers in `compressed_` until it is cut into IDAT chunks. Finishing ends
 * that stream, writes what is left and closes the file. Finish once, after the last row, because
 * the file is moved out of the encoder.
 */
#include "core/preview/png.h"

#include <cstdlib>

namespace corvantile::png {

namespace {

// IDAT chunks carry at most this much compressed data each.
constexpr std::size_t kChunk = 1 << 16;

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = out.size();
  out += type;
  out += data;
  // The checksum covers the type and the data but not the length, so `at` is taken after the
  // length is written.
  put_be32(out, deflate::crc32(std::string_view(out).substr(at)));
}

}  // namespace

Encoder::Encoder(std::uint32_t width, std::uint32_t height, deflate::ZlibStream stream)
    : width_(width), height_(height), stream_(std::move(stream)) {}

std::expected<Encoder, std::string> Encoder::start(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return std::unexpected(std::string("image size out of range"));
  }
  auto stream = deflate::ZlibStream::open(6);
  if (!stream) return std::unexpected(stream.error());
  Encoder e(width, height, std::move(*stream));
  e.file_ = "\x89PNG\r\n\x1A\n";
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += '\x08';                // bits per channel
  header += '\x06';                // RGBA
  // The zeros need an explicit count: appending a literal of null characters would stop at the
  // first and add nothing.
  header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
  put_chunk(e.file_, "IHDR", header);
  // The row above the first counts as zeros, so on row 0 the up filter changes nothing, ties with
  // no filter and loses.
  e.previous_.assign(static_cast<std::size_t>(width) * 4, '\0');
  return e;
}

// Without `all`, only full chunks leave: 150000 pending bytes give two of 65536 and keep 18928 for
// later. With `all`, the short rest goes out too.
void Encoder::flush_chunks(bool all) {
  std::size_t at = 0;
  while (compressed_.size() - at >= kChunk || (all && at < compressed_.size())) {
    const std::size_t n = std::min(kChunk, compressed_.size() - at);
    put_chunk(file_, "IDAT", std::string_view(compressed_).substr(at, n));
    at += n;
  }
  compressed_.erase(0, at);
}

std::expected<void, std::string> Encoder::add_rows(std::span<const std::uint8_t> rgba) {
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  // `rows_done_` never passes `height_`, so the subtraction cannot wrap. An empty span is accepted
  // and adds nothing.
  if (rgba.size() % row != 0 || rgba.size() / row > height_ - rows_done_) {
    return std::unexpected(std::string("rows do not fit the image"));
  }
  for (std::size_t start = 0; start < rgba.size(); start += row) {
    const auto* cur = reinterpret_cast<const char*>(rgba.data() + start);
    const char* up = previous_.data();
    // The filter with the smallest sum of the filtered bytes taken as
    // signed values, a common guess at what compresses best.
    long sums[3] = {0, 0, 0};
    for (std::size_t i = 0; i < row; ++i) {
      const auto c = static_cast<std::uint8_t>(cur[i]);
      const auto left = i >= 4 ? static_cast<std::uint8_t>(cur[i - 4]) : std::uint8_t{0};
      const auto above = static_cast<std::uint8_t>(up[i]);
      sums[0] += std::abs(static_cast<std::int8_t>(c));
      sums[1] += std::abs(static_cast<std::int8_t>(static_cast<std::uint8_t>(c - left)));
      sums[2] += std::abs(static_cast<std::int8_t>(static_cast<std::uint8_t>(c - above)));
    }
    // Ties go to the lower filter number: sums 10, 8, 8 pick 1, and three equal sums pick 0.
    const int filter = sums[1] < sums[0] ? (sums[2] < sums[1] ? 2 : 1) : (sums[2] < sums[0] ? 2 : 0);
    filtered_.resize(row + 1);
    filtered_[0] = static_cast<char>(filter);
    for (std::size_t i = 0; i < row; ++i) {
      const auto c = static_cast<std::uint8_t>(cur[i]);
      std::uint8_t v = c;
      if (filter == 1)
        v = static_cast<std::uint8_t>(c - (i >= 4 ? static_cast<std::uint8_t>(cur[i - 4]) : 0));
      if (filter == 2) v = static_cast<std::uint8_t>(c - static_cast<std::uint8_t>(up[i]));
      filtered_[i + 1] = static_cast<char>(v);
    }
    if (auto ok = stream_.write(filtered_, compressed_); !ok) return ok;
    // Keeps the unfiltered row, and only after filtering, since `up` points into this buffer.
    previous_.assign(cur, row);
    ++rows_done_;
    flush_chunks(false);
  }
  return {};
}

std::expected<std::string, std::string> Encoder::finish() {
  if (rows_done_ != height_) return std::unexpected(std::string("not every row was given"));
  if (auto ok = stream_.finish(compressed_); !ok) return std::unexpected(ok.error());
  flush_chunks(true);
  put_chunk(file_, "IEND", {});
  return std::move(file_);
}

}  // namespace corvantile::png
