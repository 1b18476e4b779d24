/*
 * Reports a broken invariant through a replaceable hook, then ends the process. fail() builds the
 * report and runs a copy of the installed hook on the failing thread. A mutex guards the one
 * shared hook, while the recursion flag is per thread.
 */
#include "core/util/fatal.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvantile::fatal {

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

Hook& installed() {
  static Hook h = standard_report;
  return h;
}

// Set while this thread runs the hook: a second fatal error inside it only
// gets the standard report.
thread_local bool in_hook = false;

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

}  // namespace

void standard_report(const Report& report) {
  std::string text = "internal error in thread '" + report.thread + "' at " + report.where.file_name() + ":" +
                     std::to_string(report.where.line()) + ":" + std::to_string(report.where.column()) +
                     ": " + report.message + "\n";
  // A write may take only part of the text: after 40 of 100 bytes, the next starts at offset 40.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

Hook exchange_hook(Hook hook) {
  std::lock_guard lock(hook_mutex());
  Hook previous = std::move(installed());
  installed() = std::move(hook);
  return previous;
}

void fail(std::string message, std::source_location where) {
  Report report{std::move(message), where, current_thread_name()};
  if (in_hook) {
    standard_report(report);
  } else {
    Hook hook;
    {
      // Copied under the mutex but run without it, so a hook may call exchange_hook() without
      // deadlocking.
      std::lock_guard lock(hook_mutex());
      hook = installed();
    }
    in_hook = true;
    // Calling an empty hook would throw.
    if (hook) hook(report);
    in_hook = false;
  }
  // _Exit() needn't flush stdio, so buffered output could be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kExitStatus);
}

}  // namespace corvantile::fatal
