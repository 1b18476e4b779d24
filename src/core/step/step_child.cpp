#include "core/step/step_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/util/hugepages.h"
#include "core/util/plugin.h"

extern char** environ;

namespace corvantile::step_child {

namespace {

// The program's Ctrl-C flag, once installed.
const std::atomic<bool>* cancel_flag = nullptr;

core::CoreError failure(std::string why) {
  return core::CoreError::mesh_parse("could not read STEP: " + std::move(why));
}

std::string hex_double(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Readers whose whole answer was taken while their process was still
// ending (0: a free slot). The end of a process with the modelling library
// loaded (its threads, its mappings) takes milliseconds, which the program
// spends on the answer instead of waiting; `wait_for_readers` reaps them.
// Plain atomics, so that a reap at any exit needs no lock.
std::array<std::atomic<pid_t>, 16> ending_readers{};

// Readers at work on a file (0: a free slot), for `end_readers`.
std::array<std::atomic<pid_t>, 16> working_readers{};

// Lists a reader at work while it lives.
class Working {
 public:
  explicit Working(pid_t pid) {
    for (std::atomic<pid_t>& slot : working_readers) {
      pid_t free = 0;
      if (slot.compare_exchange_strong(free, pid)) {
        slot_ = &slot;
        return;
      }
    }
  }
  ~Working() {
    if (slot_ != nullptr) slot_->store(0);
  }
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

bool keep_ending(pid_t pid) {
  for (std::atomic<pid_t>& slot : ending_readers) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return true;
  }
  return false;
}

// Writes all of `bytes`; false once the reader has gone.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string helper_path() {
  return plugin::beside_program(kHelperName);
}

namespace {

// A reader started ahead of its file: its process and this side's ends of
// its two pipes.
struct Started {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

std::expected<Started, core::CoreError> start_reader() {
  const std::string path = helper_path();
  if (::access(path.c_str(), X_OK) != 0)
    return std::unexpected(failure("its reader program " + path + " is missing; reinstall Corvantile"));
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(failure(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    close_fd(in[0]);
    close_fd(in[1]);
    return std::unexpected(failure(std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string name(kHelperName);
  char* argv[] = {name.data(), nullptr};
  pid_t pid = -1;
  // The reader meshes on its worker threads as soon as it has loaded the
  // modelling library: its heaps are kept from growing and shrinking.
  hugepages::ChildEnvironment environment({hugepages::kHugePageHeap, hugepages::kHeapSlack});
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environment.get());
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in[0]);
  close_fd(out[1]);
  if (spawned != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    return std::unexpected(
        failure("its reader program " + path + " did not start: " + std::strerror(spawned)));
  }
  return Started{pid, in[1], out[0]};
}

// The reader started ahead (`start_ahead`), taken by the next read; its
// process id published last, as the claim on all three.
std::atomic<pid_t> ahead_pid{0};
std::atomic<int> ahead_in{-1}, ahead_out{-1};

std::optional<Started> take_ahead() {
  const pid_t pid = ahead_pid.exchange(0);
  if (pid <= 0) return std::nullopt;
  return Started{pid, ahead_in.exchange(-1), ahead_out.exchange(-1)};
}

}  // namespace

void start_ahead() {
  // Only the program that reads through the helper starts one.
  if (cancel_flag == nullptr || ahead_pid.load() != 0) return;
  auto started = start_reader();
  if (!started) return;  // the read says why, when there is one
  ahead_in.store(started->in);
  ahead_out.store(started->out);
  ahead_pid.store(started->pid);
}

core::CoreResult<step_read::StepMesh> read_in_helper(std::string_view bytes, double step_tolerance,
                                                     double merge_distance) {
  std::optional<Started> reader = take_ahead();
  // Readers of earlier files have ended long since.
  wait_for_readers();
  if (!reader) {
    auto started = start_reader();
    if (!started) return std::unexpected(std::move(started.error()));
    reader = *started;
  }
  const pid_t pid = reader->pid;
  const Working working(pid);
  int answer = reader->out;
  // The tolerances open what the reader is given, one line before the file.
  std::string head = hex_double(step_tolerance) + " " + hex_double(merge_distance) + "\n";
  // The file goes in from a thread of its own while the answer is read, so
  // neither side can wait on the other.
  std::thread feed([fd = reader->in, head = std::move(head), bytes] {
    if (write_all(fd, head)) (void)write_all(fd, bytes);
    ::close(fd);
  });
  // A stop asked for of this process alone (SIGTERM, SIGHUP: Ctrl-C reaches
  // the reader too) ends the reader, whose answer then ends short.
  std::atomic<bool> answered{false};
  std::thread watch([&answered, pid] {
    while (!answered.load()) {
      if (cancel_flag != nullptr && cancel_flag->load()) {
        ::kill(pid, SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::optional<core::CoreResult<step_read::StepMesh>> result = step_read::read_step_result(answer);
  answered.store(true);
  watch.join();
  close_fd(answer);
  feed.join();
  // A whole answer is the reader's last act: it is taken as it is, and the
  // reader's end is waited for later.
  if (result && !(cancel_flag != nullptr && cancel_flag->load()) && keep_ending(pid))
    return std::move(*result);
  int status = 0;
  reap(pid, status);
  const bool cancel_set = cancel_flag != nullptr && cancel_flag->load();
  if (cancel_set || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT))
    return std::unexpected(core::CoreError::cancelled());
  if (result && WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::move(*result);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return std::unexpected(failure("the reader stopped on signal " + std::to_string(sig) + " (" +
                                   strsignal(sig) + "); the file is damaged or uses records it can't take"));
  }
  return std::unexpected(
      failure("the reader ended with status " + std::to_string(WEXITSTATUS(status)) + " without a result"));
}

void wait_for_readers() {
  // A reader started ahead and never given a file ends at the end of its
  // input, without a word.
  if (const std::optional<Started> unused = take_ahead()) {
    int in = unused->in, out = unused->out, status = 0;
    close_fd(in);
    close_fd(out);
    reap(unused->pid, status);
  }
  for (std::atomic<pid_t>& slot : ending_readers) {
    const pid_t pid = slot.exchange(0);
    int status = 0;
    if (pid > 0) reap(pid, status);
  }
}

void end_readers() noexcept {
  for (std::atomic<pid_t>& slot : working_readers) {
    if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGKILL);
  }
}

void install(const std::atomic<bool>& cancel) {
  cancel_flag = &cancel;
  step_read::set_step_reader(&read_in_helper);
}

}  // namespace corvantile::step_child
