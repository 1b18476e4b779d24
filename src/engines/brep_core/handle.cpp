/*
 * One atomic counter starting from 0 makes 1 the first serial handed out.
 */
#include "engines/brep_core/handle.h"

namespace corvantile::brep_core {

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace corvantile::brep_core
