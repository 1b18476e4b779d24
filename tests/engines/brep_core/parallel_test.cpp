// Items handed to the pool or kept in place on the calling thread: the same
// slots filled, the same exception handed back once every item has run.
#include "engines/brep_core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvantile::brep_core {
namespace {

// Runs eight items, those at 2 and 5 throwing their own index, under a scope
// made with `in_place`; what each slot got and the message handed back.
struct Outcome {
  std::vector<int> slots;
  std::string thrown;
};

Outcome run_throwing(bool in_place) {
  const ItemsInPlace scope(in_place);
  Outcome out;
  out.slots.assign(8, -1);
  try {
    for_each_index(out.slots.size(), [&](std::size_t k) {
      if (k == 2 || k == 5) throw std::runtime_error(std::to_string(k));
      out.slots[k] = static_cast<int>(k);
    });
  } catch (const std::runtime_error& e) {
    out.thrown = e.what();
  }
  return out;
}

TEST(ItemsInPlace, EveryItemRunsAndTheLowestFaultComesBackEitherWay) {
  const std::vector<int> expected{0, 1, -1, 3, 4, -1, 6, 7};
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "on the pool");
    const Outcome o = run_throwing(in_place);
    EXPECT_EQ(o.slots, expected);
    EXPECT_EQ(o.thrown, "2");
  }
}

TEST(ItemsInPlace, ItemsRunInOrderOnTheCallingThread) {
  const ItemsInPlace scope(true);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> next{0};
  std::vector<int> order(64, -1);
  std::vector<std::thread::id> ran(64);
  for_each_index(order.size(), [&](std::size_t k) {
    order[k] = next++;
    ran[k] = std::this_thread::get_id();
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(order[k], static_cast<int>(k));
    EXPECT_EQ(ran[k], caller);
  }
}

TEST(ItemsInPlace, ScopesNestAndStayOnTheirThread) {
  EXPECT_FALSE(items_in_place());
  {
    const ItemsInPlace off(false);
    EXPECT_FALSE(items_in_place());
  }
  {
    const ItemsInPlace outer(true);
    EXPECT_TRUE(items_in_place());
    {
      // An inner scope for a larger piece of work doesn't hand the outer
      // one's items back to the pool.
      const ItemsInPlace inner(false);
      EXPECT_TRUE(items_in_place());
    }
    EXPECT_TRUE(items_in_place());
    bool elsewhere = true;
    std::thread([&] { elsewhere = items_in_place(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(items_in_place());
}

}  // namespace
}  // namespace corvantile::brep_core
