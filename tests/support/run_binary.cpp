/*
 * Spawns a program with its three standard streams on pipes and collects what it writes until it
 * ends or its time is up. The constructor starts the child, and wait() or wait_for_stderr() then
 * drives pump(), which feeds stdin and drains both outputs in one poll loop, so neither side
 * blocks for good on a full pipe. Both callers add to the same result_, so text read while waiting
 * for a message is still in the final result. The run_* functions build options and go through
 * run_program().
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace corvantile::testing {

namespace {

// Starts from an empty map instead of the test's own environment, so only the variables set here
// reach the child. The caller's entries come last and therefore win: {"LANG", "C"} replaces
// C.UTF-8, and {"PATH", nullopt} leaves the child without PATH.
std::vector<std::string> child_environment(const RunOptions& options, const std::filesystem::path& cwd) {
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) {
    env["PATH"] = path;
  } else {
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  }
  env["LANG"] = "C.UTF-8";
  env["HOME"] = (cwd / ".home").string();
  env["CORVANTILE_CONFIG_DIR"] = (cwd / ".config").string();
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  for (const auto& [key, value] : options.env) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Child::Child(const std::string& program, const RunOptions& options) : stdin_data_(options.stdin_data) {
  std::filesystem::path cwd = options.cwd.empty() ? std::filesystem::current_path() : options.cwd;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps the pipe ends out of this child and of others spawned meanwhile; a stray
  // copy of a write end would hold back end-of-file. The dup2 actions below make descriptors 0, 1
  // and 2 without that flag, so those survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the signal mask are inherited through exec, so both are reset here;
  // otherwise a SIGINT sent by a test could be ignored or stay blocked in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_s, so it must be complete before this loop and outlive the spawn
  // call; the same holds for env_s.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = child_environment(options, cwd);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Returns the error number instead of setting errno, which is why strerror gets rc. The child's
  // pipe ends are closed here in either case: while this process held a write end, reading would
  // never reach end-of-file.
  int rc = ::posix_spawnp(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(in_pipe[1]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  in_fd_ = in_pipe[1];
  set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
  set_nonblocking(in_fd_);
  // With nothing to send, closing at once lets a child that reads stdin see end-of-file instead of
  // waiting.
  if (stdin_data_.empty()) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
}

Child::~Child() {
  // A child that wait() has not reaped is killed and reaped here, so a test that leaves early
  // keeps neither a running process nor a zombie.
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {out_fd_, err_fd_, in_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Child::signal(int sig) {
  // Once the child is reaped its pid may belong to another process, so done_ blocks the call.
  if (!done_ && pid_ > 0) ::kill(pid_, sig);
}

// Moves whatever is ready between the pipes and the buffers; false once both
// output pipes are closed.
bool Child::pump(int timeout_ms) {
  pollfd fds[3];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (in_fd_ >= 0) fds[n++] = {in_fd_, POLLOUT, 0};
  // Unsent stdin alone does not keep the loop going; the outputs decide.
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int rc = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (rc < 0 && errno == EINTR) return true;
  char buf[65536];
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_fd_) {
      // A pipe may take only part of the data: if 65536 of 100000 bytes go through, the next round
      // offers the remaining 34464. Closing after the last byte gives the child its end-of-file.
      ssize_t w = ::write(in_fd_, stdin_data_.data() + stdin_written_, stdin_data_.size() - stdin_written_);
      if (w > 0) stdin_written_ += static_cast<std::size_t>(w);
      if (w < 0 || stdin_written_ == stdin_data_.size()) {
        ::close(in_fd_);
        in_fd_ = -1;
      }
      continue;
    }
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      (fds[i].fd == out_fd_ ? result_.out : result_.err).append(buf, static_cast<std::size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (fds[i].fd == out_fd_) {
        ::close(out_fd_);
        out_fd_ = -1;
      } else {
        ::close(err_fd_);
        err_fd_ = -1;
      }
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (result_.err.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // The last pump may both deliver the text and close the pipes, so the buffer is searched once
    // more.
    if (!pump(20)) return result_.err.find(text) != std::string::npos;
  }
  return true;
}

RunResult Child::wait() {
  // The child can be reaped only once, so later calls return the stored result.
  if (done_) return result_;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      // The loop below still reaps the killed child, so a timeout normally also shows SIGKILL in
      // term_signal, with status left at -1.
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    if (!pump(50)) break;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  done_ = true;
  if (WIFEXITED(status)) {
    result_.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.term_signal = WTERMSIG(status);
  }
  return result_;
}

RunResult run_program(const std::string& program, const RunOptions& options) {
  Child child(program, options);
  return child.wait();
}

std::string corvantile_binary() {
  return CORVANTILE_BIN;
}

std::string telemetry_test_binary() {
  return CORVANTILE_TELEMETRY_TEST_BIN;
}

RunResult run_corvantile(const RunOptions& options) {
  return run_program(corvantile_binary(), options);
}

RunResult run_corvantile(std::vector<std::string> args, std::filesystem::path cwd) {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = std::move(cwd);
  return run_corvantile(options);
}

RunResult run_python(const std::string& script, std::vector<std::string> args, std::filesystem::path cwd) {
  RunOptions options;
  options.args = {"-c", script};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = std::move(cwd);
  return run_program(CORVANTILE_PYTHON, options);
}

}  // namespace corvantile::testing
