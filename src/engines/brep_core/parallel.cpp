#include "engines/brep_core/parallel.h"

#include "core/util/pool.h"

namespace corvantile::brep_core {

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& item) {
  pool::run_items(count, item);
}

}  // namespace corvantile::brep_core
