#include "engines/brep_core/parallel.h"

#include "core/util/pool.h"

namespace corvantile::brep_core {

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& item) {
  if (count == 0) return;
  if (count == 1) {
    item(0);
    return;
  }
  std::vector<std::exception_ptr> faults(count);
  pool::run_chunks(count, [&](std::size_t k) {
    try {
      item(k);
    } catch (...) {
      faults[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& f : faults)
    if (f) std::rethrow_exception(f);
}

}  // namespace corvantile::brep_core
