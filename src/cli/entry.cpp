#include "cli/entry.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/progress_line.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/util/fatal.h"
#include "pipeline/pipeline.h"

namespace corvantile::entry {

namespace {

void on_closed_pipe() {
  exit_after_flush(streams::kClosedPipeStatus);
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

std::vector<std::string>& words_store() {
  static std::vector<std::string> words;
  return words;
}

void install_fatal_hook() {
  fatal::Hook previous = fatal::exchange_hook({});
  fatal::exchange_hook([previous = std::move(previous)](const fatal::Report& report) {
    telemetry::exception_event(previous, report);
  });
  std::set_terminate(on_terminate);
}

}  // namespace

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void exit_after_flush(int status) {
  telemetry::flush_usage_events();
  exit_now(status);
}

const std::vector<std::string>& command_words() {
  return words_store();
}

int run_main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  ::signal(SIGPIPE, SIG_IGN);
  streams::set_closed_pipe_handler(on_closed_pipe);
  install_fatal_hook();
  pipeline::read_step_in_helper(progress_line::CANCEL_REQUESTED);

  words_store().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli_error::Result<void> result = dispatch::run_command(words_store());
  // Sent before anything of an error is printed.
  telemetry::flush_usage_events();
  if (result) return 0;
  streams::err("Error: " + cli_error::report_form(result.error()) + "\n");
  return 1;
}

}  // namespace corvantile::entry
