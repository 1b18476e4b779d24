#include "core/util/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// Work run beside other work on the shared pool: the main part on the
// calling thread, never held up behind the side part, both done on return.
namespace corvantile {
namespace {

// What one run of `run_beside` saw: where each part ran and in what order.
struct Beside {
  std::thread::id main_thread;
  std::thread::id side_thread;
  bool main_done_when_side_began = false;
  bool side_done = false;
  std::vector<int> chunks;  // how often each of main's own chunks ran
};

// `run_beside` with a main part that spreads chunks of its own over the
// pool, which the calling thread waits for.
Beside run_once(std::size_t chunks) {
  Beside seen;
  seen.chunks.assign(chunks, 0);
  std::atomic<bool> main_done{false};
  pool::run_beside(
      [&] {
        seen.main_thread = std::this_thread::get_id();
        pool::run_chunks(chunks, [&](std::size_t k) { ++seen.chunks[k]; });
        main_done = true;
      },
      [&] {
        seen.side_thread = std::this_thread::get_id();
        seen.main_done_when_side_began = main_done;
        seen.side_done = true;
      });
  return seen;
}

TEST(PoolBeside, MainOnTheCallingThreadBothDone) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(threads);
    const pool::ThreadLimit limit(threads);
    for (int run = 0; run < 20; ++run) {
      const Beside seen = run_once(64);
      EXPECT_EQ(seen.main_thread, std::this_thread::get_id());
      EXPECT_TRUE(seen.side_done);
      EXPECT_EQ(seen.chunks, std::vector<int>(64, 1));
      // The calling thread takes the side part only once the main part is
      // done, not while it waits for the main part's own chunks.
      if (seen.side_thread == std::this_thread::get_id()) {
        EXPECT_TRUE(seen.main_done_when_side_began);
      }
    }
  }
}

TEST(PoolBeside, OneThreadRunsTheSideAfterTheMain) {
  const pool::ThreadLimit one(1);
  const Beside seen = run_once(8);
  EXPECT_EQ(seen.side_thread, std::this_thread::get_id());
  EXPECT_TRUE(seen.main_done_when_side_began);
}

// A loop whose items each take a lock and, holding it, wait for a loop of
// their own on the pool (made lazily, as a face's polygons are): a thread
// waiting inside must not start another outer item, which would ask for
// the lock it holds.
TEST(PoolIsolated, AThreadWaitingInsideStartsNoOuterItem) {
  static thread_local bool inside = false;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(threads);
    const pool::ThreadLimit limit(threads);
    std::atomic<int> started_inside{0};
    std::vector<int> inner(64 * 32, 0);
    pool::run_chunks(64, [&](std::size_t k) {
      if (inside) ++started_inside;
      inside = true;
      pool::run_isolated([&] {
        pool::run_chunks(32, [&](std::size_t q) {
          ++inner[k * 32 + q];
          std::this_thread::yield();
        });
      });
      inside = false;
    });
    EXPECT_EQ(started_inside.load(), 0);
    EXPECT_EQ(inner, std::vector<int>(64 * 32, 1));
  }
}

TEST(PoolIsolated, AnExceptionComesBackToTheCaller) {
  EXPECT_THROW(pool::run_isolated([] { throw std::runtime_error("failed inside"); }), std::runtime_error);
  int ran = 0;
  pool::run_isolated([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

// Setting the pool up makes its threads and returns, whatever bounds the
// pool: a bound below the machine's threads must not leave it waiting for
// threads that never come (it would wait out its time limit at every
// start), and loops after it run every chunk once.
TEST(PoolStart, ReturnsUnderEveryBoundAndLoopsRunAfterIt) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(threads);
    const pool::ThreadLimit limit(threads);
    pool::start();
    std::vector<int> ran(64, 0);
    pool::run_chunks(ran.size(), [&](std::size_t k) { ++ran[k]; });
    EXPECT_EQ(ran, std::vector<int>(64, 1));
  }
}

// Work started ahead is done once, whether a worker takes it up or the
// thread that waits does it itself: with one thread there is no worker, and
// the wait, made from inside isolated work as a caller inside a loop of its
// own makes it, must not hang. The work's own loops run whole, and a work
// never waited for is done by the time its holder ends.
TEST(PoolAhead, DoneOnceWhoeverTakesItUp) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(threads);
    const pool::ThreadLimit limit(threads);
    for (int run = 0; run < 20; ++run) {
      for (const bool waited : {true, false}) {
        std::atomic<int> ran{0};
        std::vector<int> chunks(16, 0);
        {
          pool::Ahead ahead([&] {
            pool::run_chunks(chunks.size(), [&](std::size_t k) { ++chunks[k]; });
            ++ran;
          });
          if (waited) {
            pool::run_isolated([&] { ahead.wait(); });
            EXPECT_EQ(ran.load(), 1);
          }
        }
        EXPECT_EQ(ran.load(), 1);
        EXPECT_EQ(chunks, std::vector<int>(16, 1));
      }
    }
  }
}

// Work dropped before any worker began it is never done, not even by a
// loop run after it; begun, it is done once and the drop waits for it.
TEST(PoolAhead, DroppedWorkIsDoneAtMostOnce) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(threads);
    const pool::ThreadLimit limit(threads);
    for (int run = 0; run < 20; ++run) {
      std::atomic<int> ran{0};
      std::atomic<bool> finished{false};
      {
        pool::Ahead ahead([&] {
          ++ran;
          finished = true;
        });
        ahead.drop();
        EXPECT_EQ(ran.load() == 1, finished.load());
      }
      std::vector<int> chunks(64, 0);
      pool::run_chunks(chunks.size(), [&](std::size_t k) { ++chunks[k]; });
      EXPECT_LE(ran.load(), 1);
      // With one thread no worker can have begun it.
      if (threads == 1) {
        EXPECT_EQ(ran.load(), 0);
      }
    }
  }
}

TEST(PoolAhead, AnExceptionComesBackFromTheWait) {
  pool::Ahead ahead([] { throw std::runtime_error("failed ahead"); });
  EXPECT_THROW(ahead.wait(), std::runtime_error);
  EXPECT_NO_THROW(ahead.wait());
}

}  // namespace
}  // namespace corvantile
