#include "core/util/pool.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/fatal.h"

namespace corvantile::pool {

void run_chunks(std::size_t count, const std::function<void(std::size_t)>& chunk) {
  if (count == 0) return;
  if (count == 1) {
    chunk(0);
    return;
  }
  try {
    // One task per chunk: chunks are already sized for scheduling.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t q = r.begin(); q != r.end(); ++q) chunk(q);
        },
        tbb::simple_partitioner());
  } catch (const std::exception& e) {
    fatal::fail(std::string("a parallel chunk failed: ") + e.what());
  }
}

void start() {
  // One task for each thread the pool may run, each waiting until all have
  // come: the scheduler is made and its workers created now. A thread made
  // while another loads a library waits for that load, so workers asked for
  // and left to come on their own could be held back until a load that
  // starts next is done. The wait is bounded: where fewer threads come (a
  // busy machine, a pool bounded elsewhere), the rest come as they would.
  const int threads = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                            tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  if (threads <= 1) return;
  std::atomic<int> arrived{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  tbb::task_group group;
  for (int k = 0; k < threads; ++k)
    group.run([&] {
      arrived.fetch_add(1, std::memory_order_acq_rel);
      while (arrived.load(std::memory_order_acquire) < threads && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    });
  group.wait();
}

void run_items(std::size_t count, const std::function<void(std::size_t)>& item) {
  if (count == 0) return;
  if (count == 1) {
    item(0);
    return;
  }
  std::vector<std::exception_ptr> faults(count);
  run_chunks(count, [&](std::size_t k) {
    try {
      item(k);
    } catch (...) {
      faults[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& f : faults)
    if (f) std::rethrow_exception(f);
}

void run_beside(const std::function<void()>& main, const std::function<void()>& side) {
  tbb::task_group group;
  try {
    group.run([&] { side(); });
    tbb::this_task_arena::isolate([&] { main(); });
    group.wait();
  } catch (const std::exception& e) {
    fatal::fail(std::string("a parallel chunk failed: ") + e.what());
  }
}

void run_isolated(const std::function<void()>& work) {
  tbb::this_task_arena::isolate([&] { work(); });
}

struct Ahead::State {
  std::function<void()> work;
  // Set by the first of a worker and the waiting thread to take the work.
  std::atomic<bool> claimed = false;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr fault;

  void run() {
    try {
      work();
    } catch (...) {
      fault = std::current_exception();
    }
    settle();
  }

  // The work, run or dropped, is over: whoever waits for it goes on.
  void settle() {
    work = nullptr;
    {
      const std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
  }

  void finish() {
    if (!claimed.exchange(true)) {
      run();
      return;
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
  }
};

Ahead::Ahead(std::function<void()> work) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
  // The task holds the state, not the caller's data: where the waiting
  // thread took the work first, the task finds it taken and ends.
  tbb::this_task_arena::enqueue([state = state_] {
    if (!state->claimed.exchange(true)) state->run();
  });
}

Ahead::~Ahead() {
  state_->finish();
}

void Ahead::drop() {
  if (!state_->claimed.exchange(true)) {
    state_->settle();
    return;
  }
  state_->finish();
}

void Ahead::wait() {
  state_->finish();
  if (state_->fault) std::rethrow_exception(std::exchange(state_->fault, nullptr));
}

struct ThreadLimit::Impl {
  tbb::global_control control;
};

ThreadLimit::ThreadLimit(std::size_t threads)
    : impl_(new Impl{
          tbb::global_control(tbb::global_control::max_allowed_parallelism, threads == 0 ? 1 : threads)}) {}

ThreadLimit::~ThreadLimit() = default;

}  // namespace corvantile::pool
