#include "cli/streams.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/util/fatal.h"

namespace corvantile::streams {

namespace {

std::atomic<ClosedPipeHandler> g_closed_pipe{nullptr};

int fd_of(Stream s) {
  return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

std::string_view stream_name(Stream s) {
  return s == Stream::Out ? "stdout" : "stderr";
}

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
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void print(Stream s, std::string_view text) {
  std::error_code ec = write_output(s, text);
  if (ec) fatal::fail("failed printing to " + std::string(stream_name(s)) + ": " + ec.message());
}

std::error_code write_output(Stream s, std::string_view bytes) {
  std::error_code ec;
  {
    std::lock_guard guard(lock(s));
    ec = write_all(s, bytes);
  }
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
