#pragma once

#include <cstddef>
#include <functional>

namespace corvantile::brep_core {

// Runs `item(k)` for k = 0 … count − 1 on the shared worker pool; each item
// writes only its own result slot, so the results never depend on the
// number of threads. An exception thrown by an item comes back on the
// calling thread once every item is done (the one of the lowest k), as if
// the items had run there in order.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& item);

}  // namespace corvantile::brep_core
