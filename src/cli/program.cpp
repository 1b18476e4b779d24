#include "cli/program.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/driver.h"
#include "cli/entry.h"
#include "cli/progress_line.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/util/fatal.h"
#include "pipeline/pipeline.h"

namespace corvantile::program {

namespace {

void on_closed_pipe() {
  entry::exit_after_flush(streams::kClosedPipeStatus);
}

// An exception that nothing caught, or any other std::terminate, is a fatal
// internal error like every other.
[[noreturn]] void on_terminate() {
  std::string message = "terminate called";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  fatal::fail(message);
}

void install_fatal_hook() {
  fatal::Hook previous = fatal::exchange_hook({});
  fatal::exchange_hook([previous = std::move(previous)](const fatal::Report& report) {
    telemetry::exception_event(previous, report);
  });
  std::set_terminate(on_terminate);
}

}  // namespace

int run_main(int argc, char** argv) {
  streams::hold_closed_streams();
  pthread_setname_np(pthread_self(), "main");
  ::signal(SIGPIPE, SIG_IGN);
  streams::set_closed_pipe_handler(on_closed_pipe);
  streams::set_failed_write_handler(entry::exit_after_flush);
  install_fatal_hook();
  pipeline::read_step_in_helper(progress_line::CANCEL_REQUESTED);

  entry::keep_command_words(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // A small STEP file's conversion waits mostly on its reader's start-up,
  // which runs beside the parse when the reader is started first.
  if (driver::may_read_step(entry::command_words())) pipeline::start_step_reader_ahead();
  cli_error::Result<void> result = dispatch::run_command(entry::command_words());
  // Sent before anything of an error is printed.
  telemetry::flush_usage_events();
  if (result) return 0;
  streams::err("Error: " + cli_error::report_form(result.error()) + "\n");
  return 1;
}

}  // namespace corvantile::program
