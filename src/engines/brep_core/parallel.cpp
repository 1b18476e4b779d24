/*
 * Indexed work goes to the shared pool, or through a plain loop while a scope object keeps the
 * calling thread's flag set.
 */
#include "engines/brep_core/parallel.h"

#include <exception>

#include "core/util/pool.h"

namespace corvantile::brep_core {

namespace {

thread_local bool in_place = false;

}  // namespace

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& item) {
  if (!in_place) {
    pool::run_items(count, item);
    return;
  }
  std::exception_ptr first;
  for (std::size_t k = 0; k < count; ++k) {
    try {
      item(k);
    } catch (...) {
      // k ascends, so the first one caught has the lowest k.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

ItemsInPlace::ItemsInPlace(bool in_place_now) : was_(in_place) {
  in_place = was_ || in_place_now;
}

ItemsInPlace::~ItemsInPlace() {
  // Correct only when scopes end in reverse order, on the thread that made them.
  in_place = was_;
}

bool items_in_place() {
  return in_place;
}

}  // namespace corvantile::brep_core
