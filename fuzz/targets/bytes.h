/*
 * Presents the raw input as text without copying, so the buffer must outlive the view.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvantile::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace corvantile::fuzz
