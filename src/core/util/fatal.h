#pragma once

// Fatal internal errors: a broken invariant that ends the process. Every such
// error goes through one process-wide hook, which the program's entry point
// may replace (to report the error elsewhere too) while keeping the previous
// hook to call first. After the hook returns the process ends with status
// 101.

#include <functional>
#include <source_location>
#include <string>

namespace corvantile::fatal {

inline constexpr int kExitStatus = 101;

// What the hook receives: the message, where the error was raised and the
// name of the thread it was raised on.
struct Report {
  std::string message;
  std::source_location where;
  std::string thread;
};

using Hook = std::function<void(const Report&)>;

// The hook installed at start: writes the standard report to standard error,
// "internal error in thread '{thread}' at {file}:{line}:{column}: {message}".
void standard_report(const Report& report);

// Installs a hook and returns the one it replaces (the standard report at
// start).
Hook exchange_hook(Hook hook);

// Reports a fatal internal error through the installed hook, then ends the
// process with status 101 without running static destructors. Safe to call on
// any thread; a fatal error raised inside the hook only runs the standard
// report and ends the process.
[[noreturn]] void fail(std::string message, std::source_location where = std::source_location::current());

}  // namespace corvantile::fatal
