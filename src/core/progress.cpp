/*
 * Keeps one progress reporter per thread and lets its callback stop the work. Installing a scope
 * swaps in a callback and fresh flags, and ending it swaps the old ones back, so scopes must end
 * in reverse order of opening. The stage, tick and cancel checks all end in the same reporting
 * step, which calls the callback and records a refusal in the thread's cancelled flag. For
 * parallel loops, a shared record carries the callback and a cancel flag to the workers, and their
 * cancellation returns through it to the starting thread.
 */
#include "core/progress.h"

#include <source_location>
#include <utility>

#include "core/util/fatal.h"

namespace corvantile::progress {

namespace {

// The two flags that hot loops read sit in their own trivially constructed
// thread-locals, so reading them needs no initialisation guard.
thread_local bool t_active = false;
thread_local bool t_cancelled = false;

struct Slots {
  std::string stage;
  double fraction = 0.0;
  ProgressCallback callback;
  // A callback call is running on this thread: the callback slot is in use.
  bool in_call = false;
};

Slots& slots() {
  thread_local Slots s;
  return s;
}

// Swapping the slot during a call could release the function that is still running, so both
// installing and restoring check this first. The default argument records the caller's position.
void check_not_in_call(const Slots& s, std::source_location where = std::source_location::current()) {
  if (s.in_call) fatal::fail("a progress callback changed the reporter of its own thread", where);
}

}  // namespace

// Disarms the source, so of the two destructors only the new scope's puts the state back.
ProgressScope::ProgressScope(ProgressScope&& other) noexcept
    : armed_(std::exchange(other.armed_, false)),
      saved_active_(other.saved_active_),
      saved_cancelled_(other.saved_cancelled_),
      saved_callback_(std::move(other.saved_callback_)) {}

ProgressScope::~ProgressScope() {
  restore_reporter(*this);
}

ProgressScope install_reporter(ProgressCallback callback) {
  Slots& s = slots();
  check_not_in_call(s);
  ProgressScope scope;
  scope.armed_ = true;
  scope.saved_active_ = t_active;
  scope.saved_cancelled_ = t_cancelled;
  scope.saved_callback_ = std::exchange(s.callback, std::move(callback));
  t_active = true;
  t_cancelled = false;
  return scope;
}

void restore_reporter(ProgressScope& scope) {
  if (!scope.armed_) return;
  scope.armed_ = false;
  Slots& s = slots();
  check_not_in_call(s);
  t_active = scope.saved_active_;
  t_cancelled = scope.saved_cancelled_;
  // The scope's own callback is released here, when `installed` goes.
  ProgressCallback installed = std::exchange(s.callback, std::move(scope.saved_callback_));
}

bool progress_stage(std::string_view stage, double fraction) {
  if (!t_active) return false;
  // Once cancelled, the callback is not asked again and the stored stage stays at the last one
  // reported.
  if (t_cancelled) return true;
  Slots& s = slots();
  if (s.stage != stage) s.stage.assign(stage);
  s.fraction = fraction;
  if (!s.callback) return false;
  // NaN fails both comparisons and reaches the callback unchanged.
  double sent = fraction;
  if (sent < 0.0) sent = 0.0;
  if (sent > 1.0) sent = 1.0;
  // A callback may itself report progress. Restoring the earlier value, not false, keeps the outer
  // call marked as running when the inner one returns.
  const bool was_in_call = std::exchange(s.in_call, true);
  const bool go_on = (*s.callback)(s.stage, sent);
  s.in_call = was_in_call;
  if (!go_on) {
    t_cancelled = true;
    return true;
  }
  return false;
}

bool progress_tick(std::uint64_t step) {
  if (!t_active) return false;
  if ((step & 0xFFFu) != 0) return t_cancelled;
  if (t_cancelled) return true;
  const Slots& s = slots();
  // progress_stage keeps an equal stage name without copying it.
  return progress_stage(s.stage, s.fraction);
}

bool loop_tick(std::string_view stage, std::uint64_t index, std::uint64_t count) {
  if (!t_active) return false;
  if ((index & 0xFFFu) != 0) return t_cancelled;
  // An empty loop reports 0 instead of dividing zero by zero.
  const double fraction = count == 0 ? 0.0 : static_cast<double>(index) / static_cast<double>(count);
  return progress_stage(stage, fraction);
}

bool WorkTicker::spend(std::uint64_t units) {
  if (!t_active) return false;
  constexpr std::uint64_t kUnitsPerCheck = std::uint64_t{1} << 16;
  // A step's own cost counts as one unit more than it says.
  if (units < kUnitsPerCheck - 1 - since_) {
    since_ += units + 1;
    return t_cancelled;
  }
  since_ = 0;
  return progress_tick(0);
}

bool is_active() {
  return t_active;
}

bool is_cancelled() {
  return t_cancelled;
}

bool cancel_requested() {
  return progress_tick(0);
}

StageReport last_stage() {
  const Slots& s = slots();
  return {s.stage, s.fraction};
}

std::shared_ptr<SharedProgress> share_progress() {
  if (!t_active) return nullptr;
  const Slots& s = slots();
  if (!s.callback) return nullptr;
  auto shared = std::make_shared<SharedProgress>();
  shared->callback = s.callback;
  shared->cancel.store(t_cancelled, std::memory_order_relaxed);
  return shared;
}

WorkerScope::WorkerScope(std::shared_ptr<SharedProgress> shared, ProgressScope scope)
    : shared_(std::move(shared)), scope_(std::move(scope)) {}

// The flag must be read here, before the member scope is destroyed and overwrites it. It is only
// ever raised, so a worker that ends normally cannot clear another's cancel.
WorkerScope::~WorkerScope() {
  if (shared_ && scope_.armed_ && t_cancelled) shared_->cancel.store(true, std::memory_order_relaxed);
  // scope_ ends after this body and brings the worker's own state back.
}

// Without a shared record the scope is unarmed, and the thread keeps its own reporter.
WorkerScope install_worker(const std::shared_ptr<SharedProgress>& shared) {
  if (!shared) return WorkerScope(nullptr, ProgressScope());
  ProgressScope scope = install_reporter(shared->callback);
  // Has to follow the install, which resets the flag; a worker starting after a cancel then stops
  // at its first check.
  t_cancelled = shared->cancel.load(std::memory_order_relaxed);
  return WorkerScope(shared, std::move(scope));
}

bool absorb_shared(const std::shared_ptr<SharedProgress>& shared) {
  if (shared && shared->cancel.load(std::memory_order_relaxed)) t_cancelled = true;
  return t_cancelled;
}

}  // namespace corvantile::progress
