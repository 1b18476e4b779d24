#include "cli/progress_line.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "cli/streams.h"
#include "core/util/atomic_file.h"
#include "core/util/numfmt.h"
#include "core/util/stop_gate.h"
#include "pipeline/pipeline.h"

namespace corvantile::progress_line {

std::atomic<bool> CANCEL_REQUESTED{false};
std::atomic<bool> PROGRESS_ON_SCREEN{false};

namespace {

constexpr auto kFirstDraw = std::chrono::seconds(1);

// What stops a run: Ctrl-C, and what `kill`, `timeout` and a closed
// terminal send.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr auto kRedraw = std::chrono::milliseconds(100);

}  // namespace

bool take_draw_slot(ProgressLine& line, Clock::time_point now) {
  if (now < line.start || now - line.start < kFirstDraw) return false;
  std::lock_guard guard(line.draw_mutex);
  if (line.last_draw && (now < *line.last_draw || now - *line.last_draw < kRedraw)) return false;
  line.last_draw = now;
  return true;
}

std::string progress_text(std::string_view name, std::string_view stage, double fraction) {
  double percent = fraction * 100.0;
  if (!std::isfinite(percent)) percent = 0.0;
  percent = std::nearbyint(percent);  // the default rounding mode: half to even
  std::string text = "\r\x1b[K";
  text += name;
  text += ": ";
  text += stage;
  text += ' ';
  text += numfmt::fixed(percent, 0);
  text += "% (Ctrl-C to stop)";
  return text;
}

bool print_progress(ProgressLine& line, std::string_view stage, double fraction) {
  if (CANCEL_REQUESTED.load()) return false;
  if (!line.enabled) return true;
  if (!take_draw_slot(line, line.now())) return true;
  std::string text = progress_text(line.name, stage, fraction);
  {
    std::lock_guard err_guard(streams::lock(streams::Stream::Err));
    (void)streams::write_all(streams::Stream::Err, text);
    PROGRESS_ON_SCREEN.store(true);
  }
  return true;
}

progress::ProgressCallback make_callback(std::shared_ptr<ProgressLine> line) {
  return progress::make_callback([line = std::move(line)](std::string_view stage, double fraction) {
    return print_progress(*line, stage, fraction);
  });
}

void on_ctrl_c(int) {
  CANCEL_REQUESTED.store(true);
}

void install_ctrl_c_handler() {
  struct sigaction action {};
  action.sa_handler = on_ctrl_c;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read that waits on a slow input (a pipe) returns so
  // that the reader can see the request to stop.
  action.sa_flags = SA_RESETHAND;
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

namespace {

// The line the exit handler writes, made before the signal can come.
std::array<char, 1024> exit_message{};
std::size_t exit_message_size = 0;

// The end on a stop signal: status 130 and the line, or, once the work was
// saved (`settled`), that status and nothing more to say.
[[noreturn]] void end_on_stop(int settled) {
  atomic_file::remove_pending_files();
  pipeline::end_step_readers();
  if (settled >= 0) ::_exit(settled);
  const char* at = exit_message.data();
  std::size_t left = exit_message_size;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(130);
}

void on_ctrl_c_exit(int) {
  stop_gate::stop();
}

}  // namespace

void install_ctrl_c_exit(std::string_view subject) {
  std::string line = std::string(subject) + ": cancelled\n";
  if (line.size() > exit_message.size()) line = "cancelled\n";
  std::copy(line.begin(), line.end(), exit_message.begin());
  exit_message_size = line.size();
  stop_gate::set_ending(end_on_stop);
  struct sigaction action {};
  action.sa_handler = on_ctrl_c_exit;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

void clear_progress_line() {
  if (!PROGRESS_ON_SCREEN.exchange(false)) return;
  std::lock_guard guard(streams::lock(streams::Stream::Err));
  (void)streams::write_all(streams::Stream::Err, "\r\x1b[K");
}

}  // namespace corvantile::progress_line
