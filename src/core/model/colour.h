#pragma once

#include <cstdint>
#include <string>

// The colours that travel with bodies and sketch layers to the writers.
namespace corvantile::model {

// A body's colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A layer that carries a colour, for writers that colour layers.
struct LayerColor {
  std::string name;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const LayerColor&, const LayerColor&) = default;
};

}  // namespace corvantile::model
