#include "core/util/stop_gate.h"

#include <time.h>

#include <atomic>

namespace corvantile::stop_gate {

namespace {

// The gate's word: the number of open sections in the low bits, and two
// flags above them.
constexpr unsigned kEnding = 1u << 31;
constexpr unsigned kHeldStop = 1u << 30;
constexpr unsigned kSections = kHeldStop - 1;

std::atomic<unsigned> state{0};
std::atomic<int> settled{-1};
std::atomic<Ending> ending{nullptr};

static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<Ending>::is_always_lock_free);

[[noreturn]] void wait_for_the_end() noexcept {
  const timespec pause{0, 10'000'000};
  while (true) ::nanosleep(&pause, nullptr);
}

[[noreturn]] void end_now() noexcept {
  if (Ending e = ending.load()) e(settled.load());
  // No ending installed: nothing asked for one, so there is nothing to do
  // but wait for the thread that ends the process.
  wait_for_the_end();
}

}  // namespace

void set_ending(Ending e) noexcept {
  ending.store(e);
}

void stop() noexcept {
  unsigned s = state.load();
  while (true) {
    if ((s & kEnding) != 0) return;
    const unsigned next = (s & kSections) != 0 ? (s | kHeldStop) : (s | kEnding);
    if (state.compare_exchange_weak(s, next)) {
      if ((next & kEnding) != 0) end_now();
      return;
    }
  }
}

CommitSection::CommitSection() noexcept {
  unsigned s = state.load();
  while (true) {
    // The process is ending on another thread: nothing may start now.
    if ((s & kEnding) != 0) wait_for_the_end();
    if (state.compare_exchange_weak(s, s + 1)) return;
  }
}

CommitSection::~CommitSection() {
  unsigned s = state.load();
  while (true) {
    unsigned next = s - 1;
    const bool end = (next & kSections) == 0 && (next & kHeldStop) != 0;
    if (end) next = (next & ~kHeldStop) | kEnding;
    if (state.compare_exchange_weak(s, next)) {
      if (end) end_now();
      return;
    }
  }
}

void settle(int status) noexcept {
  int unset = -1;
  settled.compare_exchange_strong(unset, status < 0 ? 0 : status);
}

std::optional<int> settled_status() noexcept {
  const int s = settled.load();
  if (s < 0) return std::nullopt;
  return s;
}

}  // namespace corvantile::stop_gate
