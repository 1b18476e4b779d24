#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Progress reporting and cancellation, per thread. Each thread has its own
// reporter: an active flag, a cancelled flag, the last stage name and
// fraction, and an installed callback. A front end installs a callback for
// the length of a scope; long operations below it report through
// `progress_stage` and `progress_tick` and stop when either answers true.
// The callback's "stop" answer is the only way cancellation enters; once
// given, every further check on that thread answers "stop" at once until the
// scope ends.
namespace corvantile::progress {

// Stage name and fraction (within 0..1 unless NaN) in; true to go on, false
// to stop. Shared between threads: it must be safe to call from several
// threads at once.
using ProgressFn = std::function<bool(std::string_view stage, double fraction)>;
using ProgressCallback = std::shared_ptr<const ProgressFn>;

inline ProgressCallback make_callback(ProgressFn fn) {
  return std::make_shared<const ProgressFn>(std::move(fn));
}

class WorkerScope;
struct SharedProgress;

// The reporter state a scope replaced; ending the scope puts it back. Lives
// on the stack of the thread that opened it and is never handed to another
// thread.
class [[nodiscard]] ProgressScope {
 public:
  ProgressScope(ProgressScope&& other) noexcept;
  ProgressScope& operator=(ProgressScope&&) = delete;
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  ~ProgressScope();

 private:
  friend ProgressScope install_reporter(ProgressCallback callback);
  friend void restore_reporter(ProgressScope& scope);
  friend class WorkerScope;
  friend WorkerScope install_worker(const std::shared_ptr<SharedProgress>& shared);
  ProgressScope() = default;

  bool armed_ = false;
  bool saved_active_ = false;
  bool saved_cancelled_ = false;
  ProgressCallback saved_callback_;
};

// Opens a scope on the calling thread: saves the active flag, the cancelled
// flag and the callback, then makes the reporter active, not cancelled and
// reporting to `callback` (which may be empty). The stored stage and
// fraction are kept.
ProgressScope install_reporter(ProgressCallback callback);

// Ends a scope early (its destructor does it otherwise; either runs once):
// puts the saved flags and callback back and lets go of the scope's
// callback. A cancellation inside the scope is forgotten: read
// `is_cancelled` before ending it.
void restore_reporter(ProgressScope& scope);

// Reports a stage and a fraction; true means the work must stop now. The
// fraction is stored as given and passed to the callback clamped to 0..1.
bool progress_stage(std::string_view stage, double fraction);

// The per-element check of long loops; true means the work must stop now.
// Only every 4096th step (step 0 included) re-sends the stored stage and
// fraction to the callback; the others read the cancelled flag.
bool progress_tick(std::uint64_t step);

// The per-item check of a loop over `count` items announcing its own
// fraction; true means the loop must stop. Nothing happens without an active
// reporter; at every 4096th index (0 included) the stage is announced with
// index / count, at the others only the cancelled flag is read.
bool loop_tick(std::string_view stage, std::uint64_t index, std::uint64_t count);

// The check of a loop whose steps differ widely in cost (a search whose
// every step may look at thousands of candidates): each step says how much
// work it did, and the callback is asked again (as `progress_tick` does)
// once 65536 units were spent since it was last asked; in between only the
// cancelled flag is read. True means the loop must stop.
class WorkTicker {
 public:
  bool spend(std::uint64_t units);

 private:
  std::uint64_t since_ = 0;
};

// The calling thread's flags.
bool is_active();
bool is_cancelled();
// Whether the work must stop: the check between the steps of an operation.
// An active reporter with a callback asks it again (the stored stage and
// fraction re-sent, as a tick does), so that a stop asked for since the
// last report is seen here, not only at the next report.
bool cancel_requested();

// The last stage and fraction stored on the calling thread.
struct StageReport {
  std::string stage;
  double fraction = 0.0;
};
// Only tests call it: they read the stage a progress report stored.
StageReport last_stage();

// What a thread hands to the workers of a data-parallel loop: its callback,
// a counter of finished units and a cancel flag shared by every worker.
struct SharedProgress {
  ProgressCallback callback;
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> cancel{false};
};

// On the thread about to start a parallel loop: nothing when its reporter is
// not active or has no callback; else a new record with the callback,
// counter 0 and the thread's cancelled flag.
std::shared_ptr<SharedProgress> share_progress();

// Used by a worker thread around each chunk it runs. While it lives the
// worker's reporter is active, cancelled when the shared flag is set, and
// reports to the shared callback; when it ends, a cancel on the worker is
// copied to the shared flag and the worker's own state comes back.
class [[nodiscard]] WorkerScope {
 public:
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;
  ~WorkerScope();

 private:
  friend WorkerScope install_worker(const std::shared_ptr<SharedProgress>& shared);
  WorkerScope(std::shared_ptr<SharedProgress> shared, ProgressScope scope);

  std::shared_ptr<SharedProgress> shared_;
  ProgressScope scope_;
};

WorkerScope install_worker(const std::shared_ptr<SharedProgress>& shared);

// After the parallel loop, on the thread that shared: a cancel seen by any
// worker cancels this thread too. Returns the thread's cancelled flag.
bool absorb_shared(const std::shared_ptr<SharedProgress>& shared);

}  // namespace corvantile::progress
