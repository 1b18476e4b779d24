/*
 * Sends text to the two output descriptors with plain system calls, one lock per stream. A printed
 * line passes from `print` through `write_output` to `write_all`; a broken pipe then leads to
 * `closed_pipe` and other errors to `write_failed`. Both take their handler out of its atomic
 * before calling it, so it runs at most once per installation, and both end in `_Exit`.
 */
#include "cli/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace corvantile::streams {

namespace {

std::atomic<ClosedPipeHandler> g_closed_pipe{nullptr};
std::atomic<FailedWriteHandler> g_failed_write{nullptr};

int fd_of(Stream s) {
  return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

// The mutexes are not recursive: a thread that holds one must not print to the same stream.
std::mutex& lock(Stream s) {
  static std::mutex out_lock;
  static std::mutex err_lock;
  return s == Stream::Out ? out_lock : err_lock;
}

std::error_code write_all(Stream s, std::string_view bytes) {
  const int fd = fd_of(s);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    // A zero return sets no errno and makes no progress, so without this the loop could spin
    // forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void print(Stream s, std::string_view text) {
  std::error_code ec = write_output(s, text);
  if (ec) write_failed(s, ec);
}

void set_failed_write_handler(FailedWriteHandler handler) {
  g_failed_write.store(handler);
}

std::string write_failure_text(Stream s, std::error_code ec) {
  return std::string("Error: writing standard ") + (s == Stream::Out ? "output" : "error") + ": " +
         ec.message() + "\n";
}

void write_failed(Stream s, std::error_code ec) {
  const std::string line = write_failure_text(s, ec);
  {
    // Calls `write_all` directly, since `print` would come back here if standard error failed too.
    std::lock_guard guard(lock(Stream::Err));
    (void)write_all(Stream::Err, line);
  }
  // Taken once: a failure while the handler ends the run ends it at once.
  if (FailedWriteHandler h = g_failed_write.exchange(nullptr)) h(1);
  std::_Exit(1);
}

void hold_closed_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // `open` takes the lowest free number, normally `fd` itself because lower ones were filled
    // first; the copy below covers the other case.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

std::error_code write_output(Stream s, std::string_view bytes) {
  std::error_code ec;
  {
    std::lock_guard guard(lock(s));
    ec = write_all(s, bytes);
  }
  // Runs after the lock is released, so a handler can write to this stream without a deadlock.
  if (ec == std::errc::broken_pipe) closed_pipe();
  return ec;
}

bool is_terminal(Stream s) {
  return ::isatty(fd_of(s)) == 1;
}

void set_closed_pipe_handler(ClosedPipeHandler handler) {
  g_closed_pipe.store(handler);
}

void closed_pipe() {
  if (ClosedPipeHandler h = g_closed_pipe.exchange(nullptr)) h();
  std::_Exit(kClosedPipeStatus);
}

}  // namespace corvantile::streams
