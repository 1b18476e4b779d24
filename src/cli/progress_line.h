#pragma once

// The command line's progress line and Ctrl-C. While an input converts, the
// progress callback draws one self-overwriting line on standard error,
// "{input}: {stage} {percent}% (Ctrl-C to stop)", no earlier than one second
// after the input started and at most every 100 ms, and answers "stop" once
// Ctrl-C was pressed. The first Ctrl-C only sets a flag (the default action
// comes back, so a second one ends the process).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"

namespace corvantile::progress_line {

using Clock = std::chrono::steady_clock;

// Set by the first Ctrl-C, never cleared.
extern std::atomic<bool> CANCEL_REQUESTED;
// True while a progress line may be on screen.
extern std::atomic<bool> PROGRESS_ON_SCREEN;

struct ProgressLine {
  std::string name;  // the input as shown to the user
  Clock::time_point start;
  bool enabled = false;  // standard error is a terminal, no --quiet, no --json
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  std::mutex draw_mutex;  // taken before the standard-error lock
  std::optional<Clock::time_point> last_draw;
};

// The callback body: false once Ctrl-C was pressed; otherwise draws the line
// when it is due and returns true.
bool print_progress(ProgressLine& line, std::string_view stage, double fraction);

// A progress callback bound to a shared line.
progress::ProgressCallback make_callback(std::shared_ptr<ProgressLine> line);

// Whether a drawing is due at `now` (one whole second after the start, and
// 100 ms after the last drawing); records `now` as the last drawing when it
// is.
bool take_draw_slot(ProgressLine& line, Clock::time_point now);

// The drawn text: carriage return, erase to end of line, then
// "{name}: {stage} {percent}% (Ctrl-C to stop)"; the percent is the fraction
// times 100 rounded half to even.
std::string progress_text(std::string_view name, std::string_view stage, double fraction);

// The interrupt handler and its installation, for Ctrl-C and for SIGTERM and
// SIGHUP alike (SA_RESETHAND: the first signal puts the default action back).
void on_ctrl_c(int signal);
void install_ctrl_c_handler();

// For the work that reports no progress (the project actions, `apply`):
// Ctrl-C, SIGTERM or SIGHUP ends the process at once with status 130 after
// removing the temporary files of the outputs being written and the lock
// files held (atomic_file), so nothing half-written stays, and writes
// "{subject}: cancelled" to standard error. A file being put in place is
// put there first, and once the work is saved (stop_gate::settle) a signal
// ends the process with the status that says so.
void install_ctrl_c_exit(std::string_view subject);

// Erases the progress line when one is on screen (its write errors are
// ignored).
void clear_progress_line();

}  // namespace corvantile::progress_line
