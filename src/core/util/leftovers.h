#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>

namespace corvantile::leftovers {

// What a costly routine leaves once its answer is handed back (results it no
// longer needs, whose freeing costs a share of its time), kept reachable
// until the routine runs next, which frees them first: whoever waits for an
// answer doesn't pay for the freeing, and a process that runs the routine
// once and ends never does. One slot for each type `T`: at most one run's
// leftovers are held.

template <class T>
struct Slot {
  std::mutex mutex;
  std::unique_ptr<T> kept;
};

// Never destroyed: what it holds at exit is still reachable, not leaked.
template <class T>
Slot<T>& slot() {
  static auto* s = new Slot<T>();
  return *s;
}

// The leftovers kept, taken out for the caller to free.
template <class T>
std::unique_ptr<T> take() {
  Slot<T>& s = slot<T>();
  const std::lock_guard lock(s.mutex);
  return std::move(s.kept);
}

// Keeps `made` as the last run's leftovers; those of a run that ended in
// between (on another thread) are freed here.
template <class T>
void keep(std::unique_ptr<T> made) {
  Slot<T>& s = slot<T>();
  {
    const std::lock_guard lock(s.mutex);
    std::swap(made, s.kept);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The platform's arrays are pointed to from before their first element,
  // which the leak checker doesn't follow: what is kept at exit would read
  // as leaked. Under the checker the last leftovers are freed at exit,
  // before what was made before the first of them was kept (such as the
  // platform's tables they refer to): what is registered later runs first.
  static const bool registered = std::atexit([] { (void)take<T>(); }) == 0;
  (void)registered;
#endif
}

}  // namespace corvantile::leftovers
