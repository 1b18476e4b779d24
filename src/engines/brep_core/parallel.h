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

// While one made with `in_place` true lives, for_each_index on its thread
// runs the items there in order, with the same results and the same
// exception handed back: for work too small to be worth handing to the
// pool, whose hand-offs cost more than they save when the machine is busy.
// Scopes nest; one made with false leaves the thread as it was.
class ItemsInPlace {
 public:
  explicit ItemsInPlace(bool in_place);
  ~ItemsInPlace();
  ItemsInPlace(const ItemsInPlace&) = delete;
  ItemsInPlace& operator=(const ItemsInPlace&) = delete;

 private:
  bool was_;
};

// Whether for_each_index runs its items in place on this thread.
bool items_in_place();

}  // namespace corvantile::brep_core
