#pragma once

// The one function every fuzz target defines: reads the bytes through one
// reader and returns 0. A fault shows as a sanitizer report, a timeout or a
// memory limit, never as a return value.

#include <cstddef>
#include <cstdint>

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size);
