#include "core/step/step_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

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

core::CoreResult<step_read::StepMesh> read_in_helper(std::string_view bytes, double step_tolerance,
                                                double merge_distance) {
  // Readers of earlier files have ended long since.
  wait_for_readers();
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
  std::string tol = hex_double(step_tolerance), merge = hex_double(merge_distance);
  std::string name(kHelperName);
  char* argv[] = {name.data(), tol.data(), merge.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in[0]);
  close_fd(out[1]);
  if (spawned != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    return std::unexpected(
        failure("its reader program " + path + " did not start: " + std::strerror(spawned)));
  }
  // The file goes in from a thread of its own while the answer is read, so
  // neither side can wait on the other.
  std::thread feed([fd = in[1], bytes] {
    (void)write_all(fd, bytes);
    ::close(fd);
  });
  std::optional<core::CoreResult<step_read::StepMesh>> result = step_read::read_step_result(out[0]);
  close_fd(out[0]);
  feed.join();
  // A whole answer is the reader's last act: it is taken as it is, and the
  // reader's end is waited for later.
  if (result && !(cancel_flag != nullptr && cancel_flag->load()) && keep_ending(pid)) return std::move(*result);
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
  for (std::atomic<pid_t>& slot : ending_readers) {
    const pid_t pid = slot.exchange(0);
    int status = 0;
    if (pid > 0) reap(pid, status);
  }
}

void install(const std::atomic<bool>& cancel) {
  cancel_flag = &cancel;
  step_read::set_step_reader(&read_in_helper);
}

}  // namespace corvantile::step_child
