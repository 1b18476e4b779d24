#pragma once

// Stop signals against the moments that must not be cut short. A process
// that a stop signal (Ctrl-C, SIGTERM, SIGHUP) ends at once — the editing
// commands — must never end while a file is being put in place, nor report
// an interruption once its work is saved for good:
//
// - its handler calls `stop()`, which ends the process through the ending
//   installed with `set_ending`: at once when nothing holds it;
// - a `CommitSection` holds the ending while a file is put in place: a
//   signal that comes meanwhile ends the process when the (outermost)
//   section ends;
// - `settle(status)` says the outcome is decided (a project saved): a stop
//   signal from then on, or one that a section held, still ends the
//   process, but with that status instead of as interrupted.
//
// Every operation is safe in a signal handler and on any thread (lock-free
// atomic words), so a signal taken by a worker thread while the main thread
// commits waits just the same.

#include <optional>

namespace corvantile::stop_gate {

// What ends the process on a stop signal: `settled` is the status of
// `settle`, or -1 when the work was interrupted. Safe in a signal handler,
// and never returns.
using Ending = void (*)(int settled);
void set_ending(Ending ending) noexcept;

// The body of a stop signal's handler.
void stop() noexcept;

class CommitSection {
 public:
  // Waits for good when another thread is already ending the process.
  CommitSection() noexcept;
  // Ends the process when a stop signal came during the section (the
  // outermost section only).
  ~CommitSection();
  CommitSection(const CommitSection&) = delete;
  CommitSection& operator=(const CommitSection&) = delete;
};

// `status` is 0 or above; the first settle holds.
void settle(int status) noexcept;
std::optional<int> settled_status() noexcept;

}  // namespace corvantile::stop_gate
