#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// The shared data-parallel worker pool (oneTBB behind this adapter). Loops
// run over chunk indices; each chunk writes only its own result slot, and
// the calling thread blocks until every chunk is done, so results never
// depend on the number of threads or the order in which chunks finish.
namespace corvantile::pool {

// Runs `chunk(q)` for q = 0 … count − 1 on the pool (the calling thread
// takes part) and returns when all are done. An exception thrown by a chunk
// is a broken invariant and ends the process.
void run_chunks(std::size_t count, const std::function<void(std::size_t)>& chunk);

// Sets the pool up now rather than on its first loop: its scheduler loads
// libraries of its own then, and the program's loader takes one library at a
// time. Its threads are made before it returns (waiting a few milliseconds
// at most for them). For a caller about to have another thread load a
// library while loops are to run: the first loops would wait for that load
// to finish, or run with the threads made before it.
void start();

// Runs `item(k)` for k = 0 … count − 1 on the pool like `run_chunks`, but an
// exception thrown by an item comes back on the calling thread once every
// item is done (the one of the lowest k), as if the items had run there in
// order.
void run_items(std::size_t count, const std::function<void(std::size_t)>& item);

// Runs `main` on the calling thread and `side` on the pool beside it, and
// returns when both are done. While `main` waits for loops of its own on the
// pool, the calling thread takes no part of `side`, so `main` is never held
// up behind it; with no worker free, the calling thread runs `side` once
// `main` is done. An exception thrown by either is a broken invariant and
// ends the process.
void run_beside(const std::function<void()>& main, const std::function<void()>& side);

// Runs `work` on the calling thread. While it waits for loops of its own on
// the pool, the thread takes up no other work of the pool, so that nothing
// waiting for what `work` holds (a lock) can be started beneath it on the
// same thread. An exception thrown by `work` comes back to the caller.
void run_isolated(const std::function<void()>& work);

// Work started on the pool now and waited for later (`wait`, or the
// destructor): for a caller with other work to do meanwhile. A worker of
// the pool takes it up when one is free; where none has yet when the wait
// comes, the waiting thread does the work itself, so that no wait hangs on
// a worker. An exception thrown by the work comes back from `wait` (the
// destructor lets it go).
class Ahead {
 public:
  explicit Ahead(std::function<void()> work);
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Returns once the work is done; it does it here if no worker has begun it.
  void wait();
  // For a caller that no longer needs the work: it is never done if no
  // worker has begun it, else this returns once it is done.
  void drop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Limits the pool to `threads` workers (at least 1) while it lives; the
// previous limit comes back when it ends. For tests and benchmarks that
// compare runs with different numbers of threads.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t threads);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvantile::pool
