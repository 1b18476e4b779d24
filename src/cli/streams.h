#pragma once

// Standard output and standard error as the command line writes them: each
// behind its own process-wide lock, written straight to the file descriptor
// (nothing is buffered, so nothing is lost when the process ends at once).
//
// Lines the program prints go through `print`: a failed write ends the run
// with "Error: writing standard output: {reason}" (or standard error) and
// status 1, except that a closed pipe (EPIPE, with SIGPIPE ignored) ends it
// quietly through the closed-pipe handler.

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace corvantile::streams {

enum class Stream : unsigned char { Out, Err };

// The stream's process-wide lock.
std::mutex& lock(Stream s);

// Writes every byte; the caller holds the stream's lock. Returns the system
// error of the first failed write (EINTR is retried).
std::error_code write_all(Stream s, std::string_view bytes);

// Writes text under the stream's lock. A failed write ends the process: a
// closed pipe through the closed-pipe handler, anything else through
// `write_failed`.
void print(Stream s, std::string_view text);
inline void out(std::string_view text) {
  print(Stream::Out, text);
}
inline void err(std::string_view text) {
  print(Stream::Err, text);
}

// Writes bytes under the stream's lock and returns the failure to the caller,
// except a closed pipe, which ends the run quietly as in `print`.
std::error_code write_output(Stream s, std::string_view bytes);

// Whether the stream is a terminal.
bool is_terminal(Stream s);

// What a closed pipe does: by default the process ends with status 141 (the
// status of a process ended by SIGPIPE). The entry point installs its own
// early exit, which sends the queued usage events first.
using ClosedPipeHandler = void (*)();
void set_closed_pipe_handler(ClosedPipeHandler handler);
[[noreturn]] void closed_pipe();

// What a failed write of a printed line does: "Error: writing standard
// output: {reason}" (or "standard error") on standard error, as far as it
// can still be written, and status 1, through the handler the entry point
// installs (which sends the queued usage events first); without one the
// process ends at once.
std::string write_failure_text(Stream s, std::error_code ec);
using FailedWriteHandler = void (*)(int status);
void set_failed_write_handler(FailedWriteHandler handler);
[[noreturn]] void write_failed(Stream s, std::error_code ec);

// Gives each of the three standard streams that is closed a descriptor that
// fails every use (the null device, opened the other way round), so that no
// file the program opens takes its number: a line printed to a closed
// standard output then fails instead of landing in a project being saved.
void hold_closed_streams();

inline constexpr int kClosedPipeStatus = 141;

}  // namespace corvantile::streams
