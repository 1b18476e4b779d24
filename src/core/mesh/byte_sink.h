#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/util/hugepages.h"

// A growing byte buffer for the file writers: text and little-endian binary
// fields appended without a capacity check per byte.
namespace corvantile::mesh_write {

// Writes the decimal digits of v (at most 10) at p; returns their end.
inline char* put_index(char* p, std::uint32_t v) {
  return std::to_chars(p, p + 10, v).ptr;
}

class ByteSink {
 public:
  // `reserve` is the expected size: room is set aside (with huge-page
  // advice) but not touched until it is written.
  explicit ByteSink(std::size_t reserve = 0) { hugepages::reserve(bytes_, reserve); }

  // Room for at least n more bytes; write there, then `commit` the end. The
  // buffer's size grows a chunk at a time, so only bytes about to be
  // written are zero-filled first.
  char* grab(std::size_t n) {
    if (bytes_.size() - size_ < n) bytes_.resize(size_ + std::max(n, kChunk));
    return reinterpret_cast<char*>(bytes_.data()) + size_;
  }
  void commit(const char* end) {
    size_ = static_cast<std::size_t>(end - reinterpret_cast<char*>(bytes_.data()));
  }

  void put(std::string_view s) {
    char* p = grab(s.size());
    std::copy(s.begin(), s.end(), p);
    size_ += s.size();
  }

  static char* put_u32_at(char* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, 4);
    return p + 4;
  }
  static char* put_f32_at(char* p, float v) { return put_u32_at(p, std::bit_cast<std::uint32_t>(v)); }
  static char* put_text_at(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }

  std::size_t size() const { return size_; }
  std::vector<std::uint8_t> take() {
    bytes_.resize(size_);
    size_ = 0;
    return std::move(bytes_);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};

}  // namespace corvantile::mesh_write
